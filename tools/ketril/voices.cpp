/* voices.cpp - ketril's voice allocation model and note statistics.
 *
 * Sounding notes are spread first-fit over 18 voices; a note that finds
 * no free voice goes to the lowest free entry of a 576-entry waiting list
 * and stays there until its note-off (no promotion, no displacement).
 * NoteCount[trk] keeps each track's balance of note-ons over note-offs. */
#include "ketril.h"

VOICE voice[NUM_VOICES];
VOICE waiting[NUM_WAITING];
INT   NotePlaying;
INT   NoteCount[MAX_TRACKS + 1];

/* One past the highest waiting entry that Add_To_Waiting has filled and
 * that may still be on: the searches for a note stop there.  Entries are
 * only ever put on by Add_To_Waiting, so the bound never misses one. */
static INT waiting_top;

INT get_free_voice(VOID)
{
    for (INT i = 0; i < NUM_VOICES; i++)
        if (voice[i].on == 0)
            return i;
    return -1;
}

INT find_voice(BYTE channel, INT note)
{
    for (INT i = 0; i < NUM_VOICES; i++)
        if (voice[i].on == 1 && voice[i].chan == channel && voice[i].freq == (UINT)note)
            return i;
    return -1;
}

INT Add_To_Waiting(BYTE chan, INT note, INT track)
{
    for (INT i = 0; i < NUM_WAITING; i++) {
        if (waiting[i].on == 0) {
            waiting[i].on = 1;
            waiting[i].chan = chan;
            waiting[i].freq = (UINT)note;
            waiting[i].track = (UINT)track;
            if (i >= waiting_top)
                waiting_top = i + 1;
            return i;
        }
    }
    return -1;
}

/* The track is not compared: a note-off in any track releases the note. */
INT Kill_On_Waiting(BYTE chan, INT note, INT track)
{
    (void)track;
    for (INT i = 0; i < waiting_top; i++) {
        if (waiting[i].on == 1 && waiting[i].chan == chan && waiting[i].freq == (UINT)note) {
            waiting[i].on = 0;
            while (waiting_top > 0 && waiting[waiting_top - 1].on == 0)
                waiting_top--;
            return i;
        }
    }
    return -1;
}

VOID note_on_model(MIDI *song, BYTE channel, INT note, INT track)
{
    NoteCount[track + 1] += 1;
    INT sbvoice = get_free_voice();
    if (sbvoice >= 0) {
        voice[sbvoice].on = 1;
        voice[sbvoice].chan = channel;
        voice[sbvoice].freq = (UINT)note;
        voice[sbvoice].track = (UINT)track;
        voice[sbvoice].inst = song->instrument[channel];
        NotePlaying += 1;
    } else if (Add_To_Waiting(channel, note, track) >= 0) {
        NotePlaying += 1;
    }
    /* else: voices and waiting list full; the note is recorded nowhere */
}

VOID note_off_model(BYTE channel, INT note, INT track)
{
    NoteCount[track + 1] -= 1;
    INT sbvoice = find_voice(channel, note);
    if (sbvoice >= 0) {
        voice[sbvoice].on = 0;
        NotePlaying -= 1;
    } else if (Kill_On_Waiting(channel, note, track) >= 0) {
        NotePlaying -= 1;
    }
}

/* Controller 123: the counters of every track and all 18 voices are
 * cleared; the waiting list and NotePlaying are left as they are. */
VOID all_notes_off_model(VOID)
{
    for (INT k = 0; k <= MAX_TRACKS; k++)
        NoteCount[k] = 0;
    for (INT i = 0; i < NUM_VOICES; i++)
        voice[i].on = 0;
}
