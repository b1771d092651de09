// status.h - midiplay's status line: the song's length from its tempo map,
// and the line that shows where the song is while it plays or renders.
#pragma once

#include <stdio.h>

#include "koru.h"
#include "vpc_program.h"

// The time one play of a loaded (not yet played) song takes by its tempo
// map, in ns: its tracks read as the sequencer reads them, every tick
// at the rate the sequencer gives the tempo then in force, the first event
// one timer period after the start.
vpc::ns_t song_length(const MIDI *song);

// The status line on a terminal: the position in the current play, the
// length of one play and the play, as in "0:05.3 of 1:04.0, play 1 of 2".
// Every state is written whole and ends with a newline; the next one goes
// back up over it.  So the line is ended at every moment, whatever ends
// the program: the song's end, ESC, an error, or a signal that stops the
// process where it stands.
struct StatusLine {
    FILE *out;            // null: no line (not a terminal)
    vpc::ns_t length;     // of one play
    long plays;
    long play;            // the play shown
    vpc::ns_t play_start; // when it began
    bool shown;           // a state is on the terminal

    // The first state, at the song's start `now`.
    void start(FILE *to, vpc::ns_t song_length, long song_plays, vpc::ns_t now);
    // At virtual time `now`: a new play is shown at once, the current one
    // when `due`.
    void update(vpc::ns_t now, bool due);
    // A new play has begun that update() has not yet taken in.
    bool new_play() const;
    // The last state: the whole song when it ended by itself (`whole`),
    // otherwise where it was stopped.
    void finish(vpc::ns_t now, bool whole);

private:
    // The play under way when update() has not yet taken it in, else 0.
    long next_play() const;
    void show(vpc::ns_t position);
};
