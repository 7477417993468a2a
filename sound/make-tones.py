#!/usr/bin/python3
"""Writes the end-of-job sounds of this folder: short tones made here, 16 kHz 16-bit mono.

pass.wav  two short rising beeps
error.wav three low buzzing pulses

Run it again only to change them: the WAV files are checked in.
"""
import math
import os
import struct
import wave

RATE = 16000


def tone(freqs, ms, volume=0.45, harmonics=(1.0,)):
    n = int(RATE * ms / 1000)
    out = []
    for i in range(n):
        t = i / RATE
        f = freqs[0] + (freqs[-1] - freqs[0]) * i / max(1, n - 1)
        v = sum(a * math.sin(2 * math.pi * f * (k + 1) * t) for k, a in enumerate(harmonics))
        v /= sum(harmonics)
        # 5 ms fade in and out: no clicks
        edge = min(i, n - 1 - i) / (RATE * 0.005)
        out.append(volume * v * min(1.0, edge))
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


write("pass.wav", tone([880], 110) + silence(50) + tone([1320], 160))
buzz = tone([220], 150, 0.5, (1.0, 0.6, 0.4, 0.3))
write("error.wav", buzz + silence(70) + buzz + silence(70) + buzz)
