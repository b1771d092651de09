#!/usr/bin/env python3
"""Writes songs/koru-theme.mid, the project's own demo song.

A format 0 Standard MIDI File, 96 ticks per quarter note: sixteen bars in
A minor (Am F C G) with a lead (program 81, saw lead), a picked bass
(program 33), string pads (program 48) and drums on channel 10; it speeds
up from 112 to 126 quarter notes a minute in bar 9.  Deterministic: the
same file every run.

    python3 songs/make-song.py [OUT.mid]
"""
import struct
import sys

DIV = 96
Q = DIV            # quarter note
E = DIV // 2       # eighth note

events = []        # (tick, order, bytes)


def add(tick, data, order=1):
    events.append((tick, order, bytes(data)))


def note(tick, ch, n, length, vel=100):
    add(tick, [0x90 | ch, n, vel])
    add(tick + length, [0x80 | ch, n, 0], order=0)


def tempo(tick, bpm):
    us = round(60_000_000 / bpm)
    add(tick, [0xFF, 0x51, 0x03, (us >> 16) & 0xFF, (us >> 8) & 0xFF, us & 0xFF], order=0)


LEAD, BASS, PAD, DRUMS = 0, 1, 2, 9
BAR = 4 * Q

# Chords per bar: root (bass) and the pad's triad.
CHORDS = [
    (45, [57, 60, 64]),   # Am
    (41, [53, 57, 60]),   # F
    (48, [55, 60, 64]),   # C
    (43, [55, 59, 62]),   # G
]

# Lead lines, one per bar of a four-bar phrase: (beat offset in eighths, note, eighths long).
PHRASE_A = [
    [(0, 69, 2), (2, 72, 2), (4, 76, 3), (7, 74, 1)],
    [(0, 72, 3), (3, 69, 1), (4, 65, 2), (6, 69, 2)],
    [(0, 67, 2), (2, 72, 2), (4, 76, 2), (6, 79, 2)],
    [(0, 74, 4), (4, 71, 2), (6, 67, 2)],
]
PHRASE_B = [
    [(0, 76, 1), (1, 77, 1), (2, 76, 2), (4, 72, 2), (6, 69, 2)],
    [(0, 77, 2), (2, 76, 2), (4, 72, 4)],
    [(0, 79, 2), (2, 76, 1), (3, 72, 1), (4, 79, 2), (6, 84, 2)],
    [(0, 83, 3), (3, 79, 1), (4, 74, 4)],
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "songs/koru-theme.mid"
    add(0, [0xFF, 0x03, 10] + list(b"KORU theme"), order=0)
    tempo(0, 112)
    add(0, [0xC0 | LEAD, 81])
    add(0, [0xC0 | BASS, 33])
    add(0, [0xC0 | PAD, 48])
    add(0, [0xB0 | PAD, 7, 90])
    add(0, [0xB0 | BASS, 7, 120])
    bars = 16
    for bar in range(bars):
        t0 = bar * BAR
        if bar == 8:
            tempo(t0, 126)
        root, triad = CHORDS[bar % 4]
        # Pad: the whole bar.
        for n in triad:
            note(t0, PAD, n, BAR - 4, 70)
        # Bass: root on the beats, octave on the off-beats.
        for e in range(8):
            n = root if e % 2 == 0 else root + 12
            note(t0 + e * E, BASS, n, E - 6, 105 if e % 2 == 0 else 85)
        # Lead: phrase A, then B, then A and B again (rests in bars 0-1).
        if bar >= 2:
            phrase = PHRASE_A if (bar // 4) % 2 == 0 else PHRASE_B
            for off, n, length in phrase[bar % 4]:
                note(t0 + off * E, LEAD, n, length * E - 8, 110)
        # Drums: kick 1 and 3, snare 2 and 4, closed hi-hat eighths,
        # crash on every fourth bar, a tom fill at the end of bar 7 and 15.
        for beat in range(4):
            t = t0 + beat * Q
            note(t, DRUMS, 36 if beat % 2 == 0 else 38, E, 120 if beat % 2 == 0 else 110)
        for e in range(8):
            if bar % 8 == 7 and e >= 6:
                continue
            note(t0 + e * E, DRUMS, 42, E // 2, 80 if e % 2 else 95)
        if bar % 4 == 0:
            note(t0, DRUMS, 49, 2 * Q, 110)
        if bar % 8 == 7:
            for i, n in enumerate((50, 48, 45, 41)):
                note(t0 + 3 * Q + i * (Q // 4), DRUMS, n, Q // 4, 115)
    end = bars * BAR
    # Last chord rings for a bar.
    note(end, PAD, 57, BAR, 80)
    note(end, BASS, 33, BAR, 110)
    note(end, DRUMS, 49, BAR, 110)
    note(end, DRUMS, 36, E, 120)
    end += BAR

    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    last = 0
    for tick, _, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(end - last) + bytes([0xFF, 0x2F, 0x00])
    with open(out, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIV))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


if __name__ == "__main__":
    main()
