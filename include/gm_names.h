/* gm_names.h - the 128 General MIDI instrument names, as ketril prints them
 * after a program change.  Indexed by program number 0 to 127. */
#ifndef GM_NAMES_H
#define GM_NAMES_H

#include "portable.h"

/* Turns a program number into a printable name by plain array lookup, with position as the only
   key: 57 / 8 = 7 remainder 1 gives the second entry of the group that starts at 56, "Trombone".
   The lookup has no range check, so an index must already lie in 0 to 127. This size fixes the
   array's length: an extra name fails to compile, but a lost one leaves a null pointer at the end.
   A dropped comma does the same, since adjacent literals join and every later name moves down one.
   Being static, the table is separate in each source file that includes it. */
#define GM_PROGRAMS 128

/* General MIDI program names, program 0 first, in eight families of eight. */
static const CHAR *const gm_inst[GM_PROGRAMS] = {
    /* 0 - 7: pianos */
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano",
    "Honky-Tonk Piano", "Rhodes Piano", "Chorused Piano", "Harpsichord",
    "Clavinet",
    /* 8 - 15: chromatic percussion */
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba",
    "Xylophone", "Tubular Bells", "Dulcimer",
    /* 16 - 23: organs */
    "Hammond Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    /* 24 - 31: guitars */
    "Acoustic Nylon Guitar", "Acoustic Steel Guitar", "Electric Jazz Guitar",
    "Electric Clean Guitar", "Electric Muted Guitar", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics",
    /* 32 - 39: basses */
    "Acoustic Bass", "Electric Bass Fingered", "Electric Bass Picked",
    "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1",
    "Synth Bass 2",
    /* 40 - 47: strings */
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings",
    "Pizzicato Strings", "Orchestral Harp", "Timpani",
    /* 48 - 55: ensembles */
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1",
    "Synth Strings 2", "Choir Aahs", "Voice oohs", "Synth Voice",
    "Orchestra Hit",
    /* 56 - 63: brass */
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn",
    "Brass Section", "Synth Brass 1", "Synth Brass 2",
    /* 64 - 71: reeds */
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe",
    "English Horn", "Bassoon", "Clarinet",
    /* 72 - 79: pipes */
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Bottle Blow", "Shakuhashi",
    "Whistle", "Ocarina",
    /* 80 - 87: synth leads */
    "Synth lead 1 - Sq wave lead", "Synth lead 2 - Sawtooth Wave",
    "Synth lead 3 - Caliope lead", "Synth lead 4 - Chiff lead",
    "Synth lead 5 - Charang", "Synth lead 6 - Solo Synth Voice",
    "Synth lead 7 - Bright Saw Wave", "Synth lead 8 - Brass and Lead",
    /* 88 - 95: synth pads */
    "Synth pad 1 - Fantasia Pad", "Synth pad 2 - Warm Pad",
    "Synth pad 3 - Poly Synth Pad", "Synth pad 4 - Space Voice Pad",
    "Synth pad 5 - Bowed Glass Pad", "Synth pad 6 - Metal Pad",
    "Synth pad 7 - Halo Pad", "Synth pad 8 - Sweep Pad",
    /* 96 - 103: synth effects */
    "Synth SFX 1 - Ice Rain", "Synth SFX 2 - Soundtrack",
    "Synth SFX 3 - Crystal", "Synth SFX 4 - Athmosphere",
    "Synth SFX 5 - Brightness", "Synth SFX 6 - Goblin",
    "Synth SFX 7 - Echo drops", "Synth SFX 8 - Star Theme",
    /* 104 - 111: ethnic */
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle",
    "Shanai",
    /* 112 - 119: percussive */
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum",
    "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    /* 120 - 127: sound effects */
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

#endif
