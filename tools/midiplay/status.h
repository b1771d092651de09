// status.h - midiplay's status line: the song's length from its tempo map,
// and the line that shows where the song is while it plays.
#pragma once

#include "koru.h"

// The time one play of a loaded (not yet played) song takes by its tempo
// map, in seconds: its tracks read as the sequencer reads them, every tick
// at the rate the sequencer gives the tempo then in force, the first event
// one timer period after the start.
double song_seconds(const MIDI *song);

// The status line on a terminal: "\r" and position, length and play,
// for example "\r0:05.3 of 1:04.0, play 1 of 2  ".
void print_status(FILE *out, double position, double length, long play, long plays);
