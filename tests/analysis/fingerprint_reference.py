#!/usr/bin/env python3
"""Reference values for the fingerprint tests, computed the slow and plain way.

Standard library only: a direct DFT in 64-bit floats over the bins of the 33
bands (no FFT library), the periodic Hann window, the band edges from the
configuration, and the bits, weak bits and loud bits of each step from one
frame to the next. The inputs are rounded to 32-bit floats as the program
receives them. fingerprint_test.cpp pins what this prints; the margins it
prints tell how far each pinned bit is from flipping.

    python3 tests/analysis/fingerprint_reference.py
"""

import math
import struct

N, HOP, RATE = 2048, 64, 5512
MIN_HZ, MAX_HZ, FLOOR_DB = 300.0, 2000.0, -90.0


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def band_edges():
    width = RATE / N
    ratio = MAX_HZ / MIN_HZ
    edges = [round_half_away(MIN_HZ * ratio ** (k / 33) / width) for k in range(33)]
    edges.append(round_half_away((ratio * MIN_HZ) / width))
    return [min(max(e, 1), N // 2) for e in edges]


EDGES = band_edges()
WINDOW = [f32(0.5 - 0.5 * math.cos(2 * math.pi * i / N)) for i in range(N)]
NORM = N * sum(w * w for w in WINDOW)
COS = [math.cos(2 * math.pi * i / N) for i in range(N)]
SIN = [math.sin(2 * math.pi * i / N) for i in range(N)]


def band_energies(frame):
    x = [f32(frame[i] * WINDOW[i]) for i in range(N)]
    energies = []
    for b in range(33):
        lo, hi = EDGES[b], min(max(EDGES[b + 1], EDGES[b] + 1), N // 2 + 1)
        e = 0.0
        for k in range(lo, hi):
            re = im = 0.0
            for n in range(N):
                j = (k * n) % N
                re += x[n] * COS[j]
                im -= x[n] * SIN[j]
            e += re * re + im * im
        energies.append(e)
    return energies


def fingerprint(signal, frames):
    """(sub-fingerprint, weak bits, loud, smallest |d|, smallest gap between the
    8th and 9th weakest strengths) for the first `frames` steps."""
    out = []
    prev = None
    for f in range(frames + 1):
        e = band_energies(signal[f * HOP:f * HOP + N])
        logs = [math.log(v + 1e-12) for v in e]
        if prev is not None:
            d = [(logs[j] - logs[j + 1]) - (prev[j] - prev[j + 1]) for j in range(32)]
            sub = sum(1 << j for j in range(32) if d[j] > 0)
            order = sorted(range(32), key=lambda j: (abs(d[j]), j))
            strengths = sorted(abs(v) for v in d)
            gaps = min(strengths[i + 1] - strengths[i] for i in range(8))
            loud_power = 2 * sum(e) / NORM
            out.append((sub, order[:8], loud_power > 10 ** (FLOOR_DB / 10), min(abs(v) for v in d), gaps,
                        10 * math.log10(loud_power) if loud_power > 0 else float("-inf")))
        prev = logs
    return out


def noise(count, state=12345, amplitude=0.5):
    out = []
    for _ in range(count):
        state = (state * 1664525 + 1013904223) % 2 ** 32
        out.append(f32(amplitude * ((state >> 8) / 2 ** 23 - 1.0)))
    return out


def sine(count, hz, amplitude):
    return [f32(amplitude * math.sin(2 * math.pi * hz * i / RATE)) for i in range(count)]


def show(name, rows):
    print(name)
    for sub, weak, loud, margin, gap, db in rows:
        print(f"  0x{sub:08X} weak {weak} loud {int(loud)}  power {db:.3f} dB  min|d| {margin:.3g}  weak gap {gap:.3g}")


if __name__ == "__main__":
    print("edges", EDGES)
    show("noise, 6 steps", fingerprint(noise(N + 6 * HOP), 6))
    show("1000 Hz at -85 dBFS", fingerprint(sine(N + HOP, 1000.0, 10 ** (-85 / 20)), 1))
    show("1000 Hz at -89 dBFS", fingerprint(sine(N + HOP, 1000.0, 10 ** (-89 / 20)), 1))
