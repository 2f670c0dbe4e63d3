#!/usr/bin/env python3
"""The reference WAV of busy_servers.sh and the check of one recording.
  busy_servers.py reference FILE.wav    the four notes as the program plays them
  busy_servers.py check RECORDING NAME  the program's four notes and aplay's four
"""
import struct
import sys

RATE = 48000
TICK_MS = 2048 / 1193180 * 1000
SOUNDED_MS = 122 * TICK_MS  # 209.40 ms
SILENT_MS = 17 * TICK_MS  # 29.18 ms
DIVISORS = [1004, 847, 677, 1129]  # d f (start tune), a c (end tune)
HZ = [1193180 / d for d in DIVISORS]


def reference(path):
    samples = [0] * (RATE // 10)
    for tune in (HZ[:2], HZ[2:]):
        for hz in tune:
            count = round(SOUNDED_MS * RATE / 1000)
            samples += [6000 if int(2 * i * hz / RATE) % 2 == 0 else -6000 for i in range(count)]
            samples += [0] * round(SILENT_MS * RATE / 1000)
        samples += [0] * (RATE * 3 // 10)
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    open(path, "wb").write(header + data)


def read_samples(path):
    data = open(path, "rb").read()
    if data[:4] == b"RIFF":
        at = 12
        while at + 8 <= len(data) and data[at:at + 4] != b"data":
            at += 8 + struct.unpack("<I", data[at + 4:at + 8])[0]
        data = data[at + 8:]
    return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


def parts_of(samples):
    """The sounded parts: start, end, Hz (as tests/sound/stream_test.cc finds them)."""
    parts = []
    i = 0
    n = len(samples)
    while i < n:
        if abs(samples[i]) <= 500:
            i += 1
            continue
        start = last = i
        sign = 1 if samples[i] > 0 else -1
        flips = 0
        first_flip = last_flip = 0
        while i < n and i - last < 8:
            if abs(samples[i]) > 500:
                last = i
                s = 1 if samples[i] > 0 else -1
                if s != sign:
                    if flips == 0:
                        first_flip = i
                    last_flip = i
                    flips += 1
                    sign = s
            i += 1
        hz = (flips - 1) / 2 / ((last_flip - first_flip) / RATE) if flips > 1 else 0
        parts.append((start, last + 1, hz))
        i = last + 1
    return parts


def judge(parts):
    """Empty when four parts are whole, else what is wrong."""
    if len(parts) != 4:
        return "%d parts" % len(parts)
    wrong = []
    for k, (start, end, hz) in enumerate(parts):
        if abs(hz - HZ[k]) > HZ[k] * 0.02:
            wrong.append("note %d at %.0f Hz" % (k + 1, hz))
        if abs((end - start) * 1000 / RATE - SOUNDED_MS) > 6:
            wrong.append("note %d %.1f ms" % (k + 1, (end - start) * 1000 / RATE))
    for k in (1, 3):
        gap = (parts[k][0] - parts[k - 1][1]) * 1000 / RATE
        if abs(gap - SILENT_MS) > 6:
            wrong.append("gap before note %d %.1f ms" % (k + 1, gap))
    return ", ".join(wrong)


def text(parts):
    return " ".join("%.1fms@%.0fHz" % ((e - s) * 1000 / RATE, hz) for s, e, hz in parts)


def check(path, name):
    parts = parts_of(read_samples(path))
    # The program's four notes come first, then aplay's, after a pause of
    # more than 1.2 s (longer than any inside the program's run).
    split = len(parts)
    for k in range(1, len(parts)):
        if (parts[k][0] - parts[k - 1][1]) * 1000 / RATE > 1200:
            split = k
            break
    program, player = parts[:split], parts[split:]
    p, a = judge(program), judge(player)
    print("%s: program %s%s; aplay %s%s" % (name, "whole" if not p else "NOT whole: " + p,
                                             "" if not p else " [" + text(program) + "]",
                                             "whole" if not a else "NOT whole: " + a,
                                             "" if not a else " [" + text(player) + "]"), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "reference":
        reference(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
