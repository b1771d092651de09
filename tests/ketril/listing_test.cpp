// The listing of small handmade files, compared whole with the expected
// text: run as `ketril song.mid` in a scratch directory.
#include "ketril_test_util.h"

using namespace ketril_test;

namespace {

// One case holds both the input and the text expected for it. The entries are filled by position,
// so a new field or a changed order means going through the whole table and the tests below that
// build a case themselves.
struct ListingCase {
    const char *name;
    // Used twice: written into the file's header chunk and expected back in the "Midi Format"
    // line.
    int format;
    // Track data from the first delta-time on, without chunk name or length, which smf() adds. An
    // End of Track is not added, so the data has to bring its own. The number of entries becomes
    // the track count in the header and in the "Number of Tracks" line.
    std::vector<Bytes> tracks;
    // Has to end with the newline after "End of Song", because the counter lines are appended
    // directly behind it.
    std::string listing;             // between the header lines and the counters
    // The key is the track number counted from 1, not the channel. A note on adds 1, a note off or
    // a note on with velocity 0 takes 1 away: two notes left sounding in track 2 give {2, 2}, a
    // lone note off in track 1 gives {1, -1}. counters() looks up keys 0 to 32, so a key outside
    // that range would be passed over without a failure.
    std::map<int, int> counts;       // note counters that end nonzero
};

// Builds the file, runs the program on it and compares exit status, standard error and standard
// output. The case name is attached to each check, since many cases pass through here and a
// failure would otherwise not tell which one it was.
void expect_listing(const ListingCase &c)
{
    // A fresh directory per call lets all cases use the same file name without seeing each other's
    // file; it is removed when the function returns.
    ScratchDir dir;
    dir.write("song.mid", smf(c.format, c.tracks));
    // The status stays -1 if the child could not be started or was ended by a signal such as the
    // 60 second alarm, so the check for 0 also catches a crash or a hang.
    Result r = run_ketril({"song.mid"}, dir.path());
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, copyright) << c.name;
    EXPECT_EQ(r.out, listing_head(c.format, static_cast<int>(c.tracks.size())) + c.listing +
                         counters(c.counts))
        << c.name;
}

// Lines starting with '<' come from events that use running status. Delta-times add up within a
// track: 0x81 0x00 is 1 * 128 + 0 = 128, which takes track 2 from tick 96 to 224, and 0x83 0x60 is
// 3 * 128 + 96 = 480. Where tracks are due at the same tick, the lower track number lists all its
// due events first, so the order of the expected lines differs from the order of the bytes in the
// file.
const ListingCase listing_cases[] = {
    {"two tracks due at the same tick, running status, velocity 0",
     1,
     {cat({bytes({0x00, 0xFF, 0x03, 0x05}), text("Piano"),
           bytes({0x00, 0xC0, 0x00,
                  0x00, 0x90, 0x3C, 0x40,
                  0x60, 0x3C, 0x00}),       // running status, velocity 0
           eot()}),
      bytes({0x00, 0x90, 0x30, 0x50,
             0x60, 0xB0, 0x07, 0x64,
             0x00, 0x80, 0x30, 0x00,
             0x81, 0x00, 0x91, 0x40, 0x50,  // delta 128: tick 224
             0x00, 0x41, 0x50,              // running status note on
             0x00, 0xFF, 0x2F, 0x00})},
     " 00000000: tr:01 TRACK NAME: 'Piano'\n"
     " 00000000: tr:01 LOAD INST   ch:00 inst:000 (Acoustic Grand Piano)\n"
     " 00000000: tr:01 NOTE ON  ch:00 note:60\n"
     " 00000000: tr:02 NOTE ON  ch:00 note:48\n"
     "<00000096: tr:01 NOTE OFF ch:00 note:60\n"
     " 00000096: tr:01 TRACK END: [left: 01]\n"
     " 00000096: tr:02 CTRL CHANGE Main volume       value:100 \n"
     " 00000096: tr:02 NOTE OFF ch:00 note:48\n"
     " 00000224: tr:02 NOTE ON  ch:01 note:64\n"
     "<00000224: tr:02 NOTE ON  ch:01 note:65\n"
     " 00000224: tr:02 TRACK END: [left: 00]\n"
     "End of Song\n",
     {{2, 2}}},

    {"running status at the very start of a track is a note off",
     0,
     {cat({bytes({0x00, 0x3C, 0x40}), eot()})},
     "<00000000: tr:01 NOTE OFF ch:00 note:60\n"
     " 00000000: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {{1, -1}}},

    {"a first delta-time byte of 96 is passed over",
     0,
     {cat({bytes({0x60, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}), eot()})},
     " 00000000: tr:01 NOTE ON  ch:00 note:60\n"
     " 00000096: tr:01 NOTE OFF ch:00 note:60\n"
     " 00000096: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"program change, channel pressure, pitch bend, polyphonic pressure",
     0,
     {cat({bytes({0x00, 0xC5, 0x28,
                  0x00, 0xCF, 0x7F,
                  0x00, 0xD2, 0x40,
                  0x00, 0xE1, 0x00, 0x40,
                  0x00, 0x20, 0x40,         // pitch bend, running status
                  0x00, 0xA4, 0x3C, 0x20,
                  0x00, 0x99, 0x24, 0x64,
                  0x05, 0x89, 0x24, 0x40}),
           eot()})},
     " 00000000: tr:01 LOAD INST   ch:05 inst:040 (Violin)\n"
     " 00000000: tr:01 LOAD INST   ch:15 inst:127 (Gunshot)\n"
     " 00000000: tr:01 CHNL PRESS ch:02 press:064 \n"
     " 00000000: tr:01 PITCH BEND ch:01 \n"
     "<00000000: tr:01 PITCH BEND ch:01 \n"
     " 00000000: tr:01 POLY AFTERTOUCH ch:04 \n"
     " 00000000: tr:01 NOTE ON  ch:09 note:36\n"
     " 00000005: tr:01 NOTE OFF ch:09 note:36\n"
     " 00000005: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"system exclusive, also with 0xF7 as its length byte",
     0,
     {cat({bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
                  0x00, 0xF0, 0xF7,
                  0x00, 0xF0, 0x01, 0xF7}),
           eot()})},
     " 00000000: tr:01 SYSEX: bytes: 0x7e 0x7f 0x09 0x01 0xf7 \n"
     " 00000000: tr:01 SYSEX: bytes: \n"
     " 00000000: tr:01 SYSEX: bytes: 0xf7 \n"
     " 00000000: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"every system status",
     0,
     {cat({bytes({0x00, 0xF2, 0x01, 0x02,
                  0x00, 0xF3, 0x05,
                  0x00, 0xF6,
                  0x00, 0xF8,
                  0x00, 0xFA,
                  0x00, 0xFB,
                  0x00, 0xFC,
                  0x00, 0xFE,
                  0x00, 0xF1,               // the next five leave the line open
                  0x00, 0xF4,
                  0x00, 0xF5,
                  0x00, 0xF7,
                  0x00, 0xF9,
                  0x00, 0xFD}),
           eot()})},
     " 00000000: tr:01 SONG POSN \n"
     " 00000000: tr:01 SONG SELCT \n"
     " 00000000: tr:01 TUNE REQUEST \n"
     " 00000000: tr:01 RTM: Timing Clock Message \n"
     " 00000000: tr:01 RTM: Start message \n"
     " 00000000: tr:01 RTM: Continue message \n"
     " 00000000: tr:01 RTM: Stop message \n"
     " 00000000: tr:01 RTM: Active Sensing message \n"
     " 00000000: tr:01  00000000: tr:01  00000000: tr:01  00000000: tr:01 "
     " 00000000: tr:01  00000000: tr:01  00000000: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"every meta kind",
     0,
     {cat({bytes({0x00, 0xFF, 0x01, 0x00}),
           bytes({0x00, 0xFF, 0x02, 0x03}), text("(c)"),
           bytes({0x00, 0xFF, 0x03, 0x04}), text("Bass"),
           bytes({0x00, 0xFF, 0x04, 0x05}), text("Piano"),
           bytes({0x00, 0xFF, 0x05, 0x02}), text("la"),
           bytes({0x00, 0xFF, 0x06, 0x05}), text("Intro"),
           bytes({0x00, 0xFF, 0x07, 0x03}), text("cue"),
           bytes({0x00, 0x01, 0x02}), text("hi"),   // running status: another meta event
           bytes({0x00, 0xFF, 0x20, 0x01, 0x05,
                  0x00, 0xFF, 0x21, 0x01, 0x00,
                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                  0x00, 0xFF, 0x54, 0x05, 0x60, 0x00, 0x03, 0x00, 0x00,
                  0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
                  0x00, 0xFF, 0x59, 0x02, 0xFF, 0x00,
                  0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41,
                  0x00, 0xFF, 0x00, 0x02, 0x00, 0x01,
                  0x00, 0xFF, 0x4B, 0x00}),
           eot()})},
     " 00000000: tr:01 TEXT EVENT: ''\n"
     " 00000000: tr:01 COPYRIGHT: '(c)'\n"
     " 00000000: tr:01 TRACK NAME: 'Bass'\n"
     " 00000000: tr:01 INSTRUMENT: 'Piano'\n"
     " 00000000: tr:01 LYRIC: 'la'\n"
     " 00000000: tr:01 MARKING: 'Intro'\n"
     " 00000000: tr:01 CUE POINT: 'cue'\n"
     "<00000000: tr:01 TEXT EVENT: 'hi'\n"
     " 00000000: tr:01 CHANNEL PREFIX: 0x05 \n"
     " 00000000: tr:01 CHANNEL SELECTOR: 0x00 \n"
     " 00000000: tr:01 SET TEMPO: tempo = 500000\n"
     " 00000000: tr:01 SMPTE: 0x60 0x00 0x03 0x00 0x00 \n"
     " 00000000: tr:01 TIME SIG: 0x04 0x02 0x18 0x08 \n"
     " 00000000: tr:01 KEY SIG: 0xff 0x00 \n"
     " 00000000: tr:01 SEQUENCER: 0x00 0x00 0x41 \n"
     " 00000000: tr:01 UNKNOWN META EVENT 0x00: 0x00 0x01 \n"
     " 00000000: tr:01 UNKNOWN META EVENT 0x4b: \n"
     " 00000000: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"three tracks end one by one, the last with End of Song",
     1,
     {bytes({0x00, 0xFF, 0x2F, 0x00}),
      bytes({0x00, 0xFF, 0x01, 0x01, 'a', 0x83, 0x60, 0xFF, 0x2F, 0x00}),  // ends at 480
      bytes({0x00, 0xFF, 0x01, 0x01, 'b', 0x10, 0xFF, 0x2F, 0x00})},
     " 00000000: tr:01 TRACK END: [left: 02]\n"
     " 00000000: tr:02 TEXT EVENT: 'a'\n"
     " 00000000: tr:03 TEXT EVENT: 'b'\n"
     " 00000016: tr:03 TRACK END: [left: 01]\n"
     " 00000480: tr:02 TRACK END: [left: 00]\n"
     "End of Song\n",
     {}},

    {"a program number of 128 or more names no instrument",
     0,
     {cat({bytes({0x00, 0xC3, 0x80, 0x00, 0xC3, 0xFF, 0x00, 0x93, 0x3C, 0x40}), eot()})},
     " 00000000: tr:01 LOAD INST   ch:03 inst:128 (unknown)\n"
     " 00000000: tr:01 LOAD INST   ch:03 inst:255 (unknown)\n"
     " 00000000: tr:01 NOTE ON  ch:03 note:60\n"
     " 00000000: tr:01 TRACK END: [left: 00]\n"
     "End of Song\n",
     {{1, 1}}},
};

// The checks in expect_listing do not end the test, so a case that fails leaves the later ones to
// run and report too.
TEST(KetrilListing, HandmadeFilesListAsExpected)
{
    for (const ListingCase &c : listing_cases)
        expect_listing(c);
}

// One control change per controller row, each text exactly as listed.
TEST(KetrilListing, EveryControllerRow)
{
    // The two data bytes of a control change and the text expected after "CTRL CHANGE ". Trailing
    // spaces belong to the text, as the comparison is exact.
    struct Row {
        int contr, value;
        const char *text;
    };
    // Controller 122 depends on its value: 127 and 0 have texts of their own, while 64 lists
    // nothing after the prefix. A controller without a name shows channel and number instead, the
    // channel being 3 from status 0xB3. Rows 8, 63, 70 and 121 sit directly beside named
    // controllers, so a range that is off by one shows up.
    const Row rows[] = {
        {0, 1, "Bank Select       value:001 "},
        {1, 2, "Modulation Wheel  value:002 "},
        {2, 3, "Breath Controller value:003 "},
        {3, 4, "Undefined         value:004 "},
        {4, 5, "Foot Controller   value:005 "},
        {5, 6, "Portamento time   value:006 "},
        {6, 7, "Data entry MSB    value:007 "},
        {7, 100, "Main volume       value:100 "},
        {64, 127, "Sustain           value:127 "},
        {65, 0, "Portamento        value:000 "},
        {66, 64, "Sostenuto Pedal   value:064 "},
        {67, 65, "Soft Pedal        value:065 "},
        {68, 1, "Data increment    value:001 "},
        {69, 2, "Data decrement    value:002 "},
        {122, 127, "LOCAL ON "},
        {122, 0, "LOCAL OFF"},
        {122, 64, ""},
        {123, 5, "ALL NOTES OFF "},
        {124, 0, "OMNI OFF "},
        {125, 0, "OMNI ON "},
        {126, 1, "MONO ON "},
        {127, 0, "POLY ON "},
        {10, 64, "ch:03 contr:010   value:064 "},
        {8, 9, "ch:03 contr:008   value:009 "},
        {63, 1, "ch:03 contr:063   value:001 "},
        {70, 12, "ch:03 contr:070   value:012 "},
        {121, 0, "ch:03 contr:121   value:000 "},
    };
    // The inner braces make one empty track. With a plain {} there would be no track, and
    // tracks[0] in the loop would be out of range.
    ListingCase c{"controllers", 0, {{}}, "", {}};
    for (const Row &row : rows) {
        // The status byte is repeated for each row, so no line is marked as running status, and
        // the delta-time of 0 keeps all of them at tick 0.
        Bytes ev = bytes({0x00, 0xB3, row.contr, row.value});
        c.tracks[0].insert(c.tracks[0].end(), ev.begin(), ev.end());
        // Event and expected line are added in the same pass, which keeps file and listing in step
        // when rows are added or moved.
        c.listing += std::string(" 00000000: tr:01 CTRL CHANGE ") + row.text + "\n";
    }
    // End of Track goes in after the loop because it closes the track; events placed behind it
    // would not belong to the listing. With a single track, none is left afterwards, hence "[left:
    // 00]".
    Bytes end = eot();
    c.tracks[0].insert(c.tracks[0].end(), end.begin(), end.end());
    c.listing += " 00000000: tr:01 TRACK END: [left: 00]\nEnd of Song\n";
    expect_listing(c);
}

// Lines longer than any line buffer: 700 bytes of system exclusive data
// and a text of 255 characters come out whole.
TEST(KetrilListing, LongLinesComeOutWhole)
{
    // The byte after 0xF0 stands where a length would, yet 700 data bytes follow a 0 here and all
    // are expected in the line: the data runs up to 0xF7, whatever that byte says.
    ListingCase c{"long lines", 0, {bytes({0x00, 0xF0, 0x00})}, "", {}};
    std::string sysex = " 00000000: tr:01 SYSEX: bytes: ";
    for (int i = 0; i < 700; i++) {
        // The remainder keeps the data between 0x00 and 0x6f, so no byte can be taken for the
        // closing 0xF7. The values start again at i = 112, and the last one, i = 699, is 699 - 672
        // = 27, listed as 0x1b.
        c.tracks[0].push_back(static_cast<unsigned char>(i % 0x70));
        // One entry such as "0x1b " takes five characters and the terminating null, which fits in
        // 8. Over 700 bytes this makes 3500 characters on one line.
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02x ", i % 0x70);
        sysex += hex;
    }
    // The closing byte is listed like the data before it, so the expected line ends with "0xf7 "
    // before its newline.
    c.tracks[0].push_back(0xF7);
    c.listing = sysex + "0xf7 \n";
    // A lyric event whose length is the single byte 0xFF, 255, the largest value one byte can
    // hold. The string below has to be exactly that long, or the reader would take the following
    // event for text or the rest of the text for events.
    Bytes t = bytes({0x00, 0xFF, 0x05, 0xFF});
    std::string lyric(255, 'z');
    t.insert(t.end(), lyric.begin(), lyric.end());
    c.tracks[0].insert(c.tracks[0].end(), t.begin(), t.end());
    Bytes end = eot();
    c.tracks[0].insert(c.tracks[0].end(), end.begin(), end.end());
    c.listing += " 00000000: tr:01 LYRIC: '" + lyric + "'\n" +
                 " 00000000: tr:01 TRACK END: [left: 00]\nEnd of Song\n";
    expect_listing(c);
}

// All 128 program names, program 0 first.
TEST(KetrilListing, EveryInstrumentName)
{
    // The index is the program number, so the order matters: entry 40 is "Violin" and entry 127
    // "Gunshot". The spelling has to match the program's own table letter for letter, odd
    // spellings included.
    static const char *const names[128] = {
        "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano",
        "Honky-Tonk Piano", "Rhodes Piano", "Chorused Piano", "Harpsichord", "Clavinet",
        "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone",
        "Tubular Bells", "Dulcimer",
        "Hammond Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ",
        "Accordion", "Harmonica", "Tango Accordion",
        "Acoustic Nylon Guitar", "Acoustic Steel Guitar", "Electric Jazz Guitar",
        "Electric Clean Guitar", "Electric Muted Guitar", "Overdriven Guitar",
        "Distortion Guitar", "Guitar Harmonics",
        "Acoustic Bass", "Electric Bass Fingered", "Electric Bass Picked", "Fretless Bass",
        "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
        "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings",
        "Orchestral Harp", "Timpani",
        "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
        "Choir Aahs", "Voice oohs", "Synth Voice", "Orchestra Hit",
        "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section",
        "Synth Brass 1", "Synth Brass 2",
        "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn",
        "Bassoon", "Clarinet",
        "Piccolo", "Flute", "Recorder", "Pan Flute", "Bottle Blow", "Shakuhashi", "Whistle",
        "Ocarina",
        "Synth lead 1 - Sq wave lead", "Synth lead 2 - Sawtooth Wave",
        "Synth lead 3 - Caliope lead", "Synth lead 4 - Chiff lead", "Synth lead 5 - Charang",
        "Synth lead 6 - Solo Synth Voice", "Synth lead 7 - Bright Saw Wave",
        "Synth lead 8 - Brass and Lead",
        "Synth pad 1 - Fantasia Pad", "Synth pad 2 - Warm Pad", "Synth pad 3 - Poly Synth Pad",
        "Synth pad 4 - Space Voice Pad", "Synth pad 5 - Bowed Glass Pad",
        "Synth pad 6 - Metal Pad", "Synth pad 7 - Halo Pad", "Synth pad 8 - Sweep Pad",
        "Synth SFX 1 - Ice Rain", "Synth SFX 2 - Soundtrack", "Synth SFX 3 - Crystal",
        "Synth SFX 4 - Athmosphere", "Synth SFX 5 - Brightness", "Synth SFX 6 - Goblin",
        "Synth SFX 7 - Echo drops", "Synth SFX 8 - Star Theme",
        "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
        "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom",
        "Synth Drum", "Reverse Cymbal",
        "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring",
        "Helicopter", "Applause", "Gunshot",
    };
    ListingCase c{"instrument names", 0, {{}}, "", {}};
    for (int p = 0; p < 128; p++) {
        // The channel cycles through 0 to 15 while the program counts up; p % 16 fits in the low
        // four bits, so the OR leaves 0xC0 intact. Program 40 becomes 0xC8 0x28 and is expected as
        // "ch:08 inst:040 (Violin)".
        Bytes ev = bytes({0x00, 0xC0 | (p % 16), p});
        c.tracks[0].insert(c.tracks[0].end(), ev.begin(), ev.end());
        // The longest name has 31 characters and makes a line of 78, newline included. A name too
        // long for the buffer would be cut by snprintf, and the comparison would then fail.
        char line[128];
        snprintf(line, sizeof line, " 00000000: tr:01 LOAD INST   ch:%02d inst:%03d (%s)\n",
                 p % 16, p, names[p]);
        c.listing += line;
    }
    // One End of Track closes the 128 events. No notes were played, so the counts stay empty and
    // all counters are expected to be 0.
    Bytes end = eot();
    c.tracks[0].insert(c.tracks[0].end(), end.begin(), end.end());
    c.listing += " 00000000: tr:01 TRACK END: [left: 00]\nEnd of Song\n";
    expect_listing(c);
}

}  // namespace
