#!/usr/bin/python3
"""Forges HRPT and CHRPT minor frames from the frame word tables, independently of the C++
reader: words as numpy arrays, packed most significant bit first with numpy.packbits, and the
expected sections, line outputs and statistics computed with numpy.

usage: hrpt_forge.py OUTDIR"""
import sys
import numpy as np

out = sys.argv[1]
SYNC = [0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095]
KINDS = {
    # words, channels, packed bytes, shifts, sections (1-based first, last)
    "hrpt": (11090, 5, 13864, [0] * 5, {
        "sync": (1, 6), "id": (7, 8), "time": (9, 12), "telemetry": (13, 22), "space": (53, 102),
        "spare": (624, 750), "earth": (751, 10990), "aux": (10991, 11090), "backscan": (23, 52),
        "syncdelta": (103, 103), "tip": (104, 623), "header": (1, 103)}),
    "chrpt": (22180, 10, 27726, [0, 0, 2, 0, -2, 0, -4, 2, -2, -2], {
        "sync": (1, 6), "id": (7, 8), "time": (9, 12), "telemetry": (13, 22), "space": (93, 192),
        "spare": (193, 1600), "earth": (1601, 22080), "aux": (22081, 22180), "backscan": (23, 32),
        "syncdelta": (33, 92), "tip": None, "header": (1, 103)}),
}
RGB = dict(channels=[0, 1, 3], offsets=[10, 0, 50], divisors=[4, 1, 2])


def pack(words, size):
    bits = ((words[:, None] >> np.arange(9, -1, -1)) & 1).astype(np.uint8).ravel()
    packed = np.packbits(bits)
    return np.concatenate([packed, np.zeros(size - len(packed), np.uint8)])


def positions(first, step, count, reverse, samples):
    p = first + 0.5 + np.arange(count) * (-step if reverse else step)
    idx = np.trunc(p).astype(np.int64)
    return np.where((p > -1) & (p < samples), idx, -1)


for kind, (nwords, channels, packed_size, shifts, sections) in KINDS.items():
    rng = np.random.default_rng(32 + nwords)
    words = rng.integers(0, 1024, nwords, dtype=np.int64)
    words[:6] = SYNC
    # identification: minor frame 2, frame kind 9, header flag 1, bits 1 and 9 set
    words[6] = (2 << 7) | (9 << 3) | 1 | 2 | (1 << 9)
    day, ms = 152, 45045123
    words[8:12] = [day << 1, (ms >> 20) & 0x7F, (ms >> 10) & 0x3FF, ms & 0x3FF]
    words.astype("<u2").tofile(f"{out}/{kind}_unpacked.bin")
    for minor in range(4):
        w = words.copy()
        w[6] = (w[6] & ~(3 << 7)) | (minor << 7)
        pack(w, packed_size).tofile(f"{out}/{kind}_packed{minor}.bin")
    with open(f"{out}/{kind}_sections.txt", "w") as f:
        for name, span in sections.items():
            f.write(f"{name} {-1 if span is None else (span[0] - 1) * 2} {0 if span is None else (span[1] - span[0] + 1) * 2}\n")
    e0 = sections["earth"][0] - 1
    earth = words[e0:e0 + 2048 * channels].reshape(2048, channels)

    def sample(s, c):
        s = np.asarray(s)
        pos = s + shifts[c]
        ok = (s >= 0) & (pos >= 0) & (pos < 2048)
        return np.where(ok, earth[np.clip(pos, 0, 2047), c], 0)

    def scale(v, offset, divisor):
        v = np.maximum(v - offset, 0)
        return v // divisor if divisor >= 2 else v

    for name, (first, step, count, reverse) in {"fwd": (0.0, 1.5, 1400, False), "rev": (2047.0, 1.0, 2100, True)}.items():
        idx = positions(first, step, count, reverse, 2048)
        rgb = np.full(count, 0xFF000000, np.uint64)
        for k in range(3):
            v = np.minimum(scale(sample(idx, RGB["channels"][k]), RGB["offsets"][k], RGB["divisors"][k]), 255)
            rgb |= v.astype(np.uint64) << (8 * (2 - k))
        rgb.astype("<u4").tofile(f"{out}/{kind}_rgb_{name}.bin")
        np.minimum(scale(sample(idx, channels - 1), 3, 1), 255).astype(np.uint8).tofile(f"{out}/{kind}_bytes_{name}.bin")
        sample(idx, 1).astype("<u2").tofile(f"{out}/{kind}_values_{name}.bin")
    with open(f"{out}/{kind}_stats.txt", "w") as f:
        for c in range(channels):
            v = sample(np.arange(2048), c)
            hist = np.bincount(v, minlength=1024)
            f.write(f"{v.min()} {v.max()} {len(v)} {' '.join(map(str, hist))}\n")
