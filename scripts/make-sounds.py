#!/usr/bin/env python3
"""Makes the sample sounds of sounds/: short 8-bit mono WAV files.

Run from anywhere: python3 scripts/make-sounds.py [DIR]  (default: sounds/)
The output is deterministic (the noise comes from a fixed-seed generator),
so running it again gives the same bytes.

All four are made at one rate, RATE: zimpa mixes its sounds at the first
one's rate, so each plays at its own pitch whichever comes first.  Their
peak levels (distance from the midpoint 128, in 8-bit steps) add up to
127 above and 128 below the midpoint at most, so the four mixed together
never saturate, however they overlap.
"""
import math
import os
import sys
import wave

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sounds")
RATE = 22050
# Peak level of each sound: 40 + 32 + 30 + 25 = 127.
PEAKS = {"boom.wav": 40, "ping.wav": 32, "chirp.wav": 30, "hat.wav": 25}


class Noise:
    """A small linear congruential generator: the same noise every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 23) * 2.0 - 1.0


def write(out, name, samples):
    """samples: floats, scaled so that the largest is PEAKS[name] steps
    from the midpoint, stored as unsigned 8-bit, 128 = silence."""
    peak = PEAKS[name]
    scale = peak / max(abs(s) for s in samples)
    # Truncation towards the midpoint keeps every sample within the peak.
    data = bytes(128 + int(s * scale) for s in samples)
    with wave.open(os.path.join(out, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(data)


def boom(rate=RATE, seconds=0.6):
    noise = Noise(1)
    out = []
    for i in range(int(rate * seconds)):
        t = i / rate
        freq = 110 * math.exp(-3 * t) + 40
        env = math.exp(-6 * t)
        out.append(env * (0.8 * math.sin(2 * math.pi * freq * t) + 0.2 * noise.next()))
    return out


def ping(rate=RATE, seconds=0.4):
    out = []
    for i in range(int(rate * seconds)):
        t = i / rate
        env = math.exp(-10 * t) * min(1.0, t * 2000)
        out.append(env * 0.9 * math.sin(2 * math.pi * 1320 * t))
    return out


def chirp(rate=RATE, seconds=0.5):
    out = []
    phase = 0.0
    for i in range(int(rate * seconds)):
        t = i / rate
        freq = 300 + 2400 * t / seconds
        phase += 2 * math.pi * freq / rate
        env = math.sin(math.pi * t / seconds)
        out.append(0.7 * env * math.sin(phase))
    return out


def hat(rate=RATE, seconds=0.15):
    noise = Noise(7)
    out = []
    prev = 0.0
    for i in range(int(rate * seconds)):
        t = i / rate
        n = noise.next()
        high = n - prev   # a simple high-pass: the difference of two samples
        prev = n
        out.append(0.6 * math.exp(-30 * t) * high)
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    os.makedirs(out, exist_ok=True)
    write(out, "boom.wav", boom())
    write(out, "ping.wav", ping())
    write(out, "chirp.wav", chirp())
    write(out, "hat.wav", hat())


if __name__ == "__main__":
    main()
