#!/usr/bin/env python3
"""Writes the sample game's sounds into Resources/sounds/ (run once; the output is committed).

background.wav: a quiet four-second chord that loops without a seam (every partial and the slow
swell complete whole cycles in the loop). note-1.wav ... note-5.wav: short plucked notes of a
pentatonic scale, which a mouse press picks by where it lands. 16-bit mono at 22050 Hz.
"""
import math
import os
import struct
import wave

RATE = 22050
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "Resources", "sounds")


def write(name, samples):
    path = os.path.join(OUT, name)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, round(s * 32767)))) for s in samples))
    print("%s: %d bytes" % (path, os.path.getsize(path)))


def background(seconds=4.0, level=0.1):
    n = int(RATE * seconds)
    # A minor triad with a fifth above; each frequency is a whole number of cycles per loop.
    partials = [(110.0, 1.0), (130.75, 0.7), (164.75, 0.6), (220.0, 0.35)]
    total = sum(a for _, a in partials)
    out = []
    for i in range(n):
        t = i / RATE
        swell = 0.75 + 0.25 * math.sin(2 * math.pi * t / seconds)
        s = sum(a * math.sin(2 * math.pi * f * t) for f, a in partials) / total
        out.append(level * swell * s)
    return out


def note(frequency, seconds=0.35, level=0.6):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        attack = min(1.0, t / 0.005)
        decay = math.exp(-t * 9.0)
        s = math.sin(2 * math.pi * frequency * t) + 0.3 * math.sin(4 * math.pi * frequency * t)
        out.append(level * attack * decay * s / 1.3)
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    write("background.wav", background())
    for k, frequency in enumerate([523.25, 587.33, 659.25, 783.99, 880.0], start=1):
        write("note-%d.wav" % k, note(frequency))


if __name__ == "__main__":
    main()
