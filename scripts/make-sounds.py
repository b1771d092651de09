#!/usr/bin/env python3
"""Makes the sample sounds of sounds/: short 8-bit mono WAV files.

Run from anywhere: python3 scripts/make-sounds.py
The output is deterministic (the noise comes from a fixed-seed generator),
so running it again gives the same bytes.
"""
import math
import os
import wave

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sounds")


class Noise:
    """A small linear congruential generator: the same noise every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 23) * 2.0 - 1.0


def write(name, rate, samples):
    """samples: floats in -1..1, stored as unsigned 8-bit, 128 = silence."""
    data = bytes(max(0, min(255, int(round(128 + 127 * s)))) for s in samples)
    with wave.open(os.path.join(OUT, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(data)


def boom(rate=11025, seconds=0.6):
    noise = Noise(1)
    out = []
    for i in range(int(rate * seconds)):
        t = i / rate
        freq = 110 * math.exp(-3 * t) + 40
        env = math.exp(-6 * t)
        out.append(env * (0.8 * math.sin(2 * math.pi * freq * t) + 0.2 * noise.next()))
    return out


def ping(rate=22050, seconds=0.4):
    out = []
    for i in range(int(rate * seconds)):
        t = i / rate
        env = math.exp(-10 * t) * min(1.0, t * 2000)
        out.append(env * 0.9 * math.sin(2 * math.pi * 1320 * t))
    return out


def chirp(rate=11025, seconds=0.5):
    out = []
    phase = 0.0
    for i in range(int(rate * seconds)):
        t = i / rate
        freq = 300 + 2400 * t / seconds
        phase += 2 * math.pi * freq / rate
        env = math.sin(math.pi * t / seconds)
        out.append(0.7 * env * math.sin(phase))
    return out


def hat(rate=22050, seconds=0.15):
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
    os.makedirs(OUT, exist_ok=True)
    write("boom.wav", 11025, boom())
    write("ping.wav", 22050, ping())
    write("chirp.wav", 11025, chirp())
    write("hat.wav", 22050, hat())


if __name__ == "__main__":
    main()
