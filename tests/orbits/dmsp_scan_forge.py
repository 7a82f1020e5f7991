#!/usr/bin/python3
"""Forges DMSP scans frame by frame from the frame layout and resamples each one, written out
step by step independently of the C++ classes: frame classification, sample unpacking, the
fine-channel decision, the view-angle and mapping tables, the positions from the phase
counters, the lookup and the resampling into one fine and one smooth line of 3072 samples.

usage: dmsp_scan_forge.py OUT  -- writes the fixture OUT (tests/orbits/dmsp_scan_lines.bin)

Fixture: b"DMSPSCAN", u32 case count; per case: u8 name length, name, u32 frame count, per
frame 20 bytes and its kind (u8), then i8 fine channel, u8 built (0 when no line was
computed: both lines zero), 3072 fine samples, 3072 smooth samples."""
import math
import random
import struct
import sys

SAMPLES = 3072
MAX_FRAMES = 581
MAX_POSITIONS = 15 * MAX_FRAMES
LOOKUP = 45200

# --- Frames ------------------------------------------------------------------------------------


def start(thermal):
    return bytearray([0x2B, 0x3F if thermal else 0x3E] + [0] * 18)


def linesync(phase, code, direction_bits, quarters, thermal=False):
    b = start(thermal)
    b[2:14] = bytes([0xFB, 0x07] * 6)
    b[14] = phase & 0xFC
    b[15] = ((phase & 3) << 6) | ((code & 0x0F) << 2)
    raw = quarters & 0x3F
    b[16] = ((raw >> 2) << 4) | ((direction_bits & 3) << 2) | (raw & 3)
    return b


def subsync(thermal=False):
    b = start(thermal)
    b[2:14] = bytes([0x07, 0xFB] * 6)
    return b


def blank(thermal=False):
    b = start(thermal)
    b[2:16] = bytes([0, 0, 0, 1, 3, 0, 0, 0, 1, 3, 0, 0, 0, 1])
    return b


def image(rng, counter, thermal):
    b = start(thermal)
    for i in range(15):
        b[2 + i] = rng.randrange(64) << 2
    for s in range(3):
        value = rng.randrange(256)
        for piece in range(4):
            b[2 + 5 * s + piece] |= (value >> (6 - 2 * piece)) & 3
    b[17] = counter
    b[18], b[19] = rng.randrange(256), rng.randrange(256)
    return b


def classify(b):
    if len(b) < 20 or b[0] != 0x2B or (b[1] & 0xFE) != 0x3E:
        return 4
    if bytes(b[2:16]) == bytes([0, 0, 0, 1, 3, 0, 0, 0, 1, 3, 0, 0, 0, 1]):
        return 0
    if bytes(b[2:14]) == bytes([0x07, 0xFB] * 6) and (b[14] & 3) == 0 and (b[15] & 3) == 0:
        return 1
    if bytes(b[2:14]) == bytes([0xFB, 0x07] * 6) and (b[14] & 3) == 0 and (b[15] & 3) == 0:
        return 2
    return 3


# --- The scan's resampling -----------------------------------------------------------------------


def view_angle(alpha):
    return math.atan(math.sin(alpha) / (850.0 / 6378.388 + 1 - math.cos(alpha)))


def view_angles():
    theta = math.asin(0.00008309309499516179)
    w = view_angle(theta)
    v = [0.0] * SAMPLES
    v[1535] = view_angle(theta / 2)
    v[1536] = view_angle(-theta / 2)
    for i in range(1, 1536):
        v[1535 - i] = (i + 0.5) * w
        v[1536 + i] = -(i + 0.5) * w
    return v


def scaled(value):
    """Integer part of value x 100 + 200 + 0.5, or None when it is no number."""
    x = value * 100 + 200 + 0.5
    return math.trunc(x) if math.isfinite(x) else None


def mapping(angles, x, c, s):
    table = []
    for v in angles:
        arg = (x * 0.0009855 + v) / s
        table.append(scaled((math.acos(arg) - c) / 0.00619606) if -1 <= arg <= 1 else None)
    return table


def divide(a, b):
    if b != 0:
        return a / b
    return math.nan if a == 0 else math.copysign(math.inf, a)


def positions(p, n, phase):
    if n < 2:
        return None
    p = list(p[:n]) + [0, 0]  # counters beyond the scan read as 0
    j = next((k for k in range(1, n) if p[k] <= 150), None)
    if j is None:
        return None
    v = p[j] - 20
    for m in range(j - 1, -1, -1):
        if v >= 1:
            if p[m] == 241:
                p[m] = v
            v = p[m] - 20
        else:
            p[m] = 240
            v += 150
    if p[0] == 240:
        d, b, e = phase - p[1] + 20, 170 - p[1], 170
    else:
        d, b = phase - p[0], 150 - p[0]
        e = 150 - p[0] + (p[2] + 150 if p[1] == 240 else p[1])
    f = -divide(float(d), e)

    def interval(k):
        if k + 1 >= n:
            return 0
        if p[k + 1] == 240:
            return 0 if k + 2 >= n else p[k + 2] - p[k] + 300
        return p[k + 1] - p[k] + 150

    out = []
    for k in range(1, n):
        c, stepped = p[k], False
        for o in range(1, 142, 10):
            if o >= c:
                f += 1
                b, stepped, e, c = -c, True, interval(k), 240
            if len(out) < MAX_POSITIONS:
                out.append(0.0 if e == 0 else (o + b) / e + f)
        if p[k] == 240:
            b += 150
        else:
            e, b = interval(k), 150 - p[k]
            if not stepped:
                f += 1
    return out


def lookup(pos, n, lowest):
    table = [None] * LOOKUP
    fill = 0
    for k in range(min(len(pos), min(15 * n, MAX_POSITIONS) - 1)):
        s = scaled(pos[k])
        if s is None or s < 0 or s > LOOKUP - 1:
            continue
        if k == 0:
            lowest = s
        if s < fill:
            continue
        for t in range(fill, s + 1):
            table[t] = k
        fill = s + 1
    return table, lowest, fill - 1


def fine_channel(frames, n):
    ones = sum(1 for b in frames[:n] if b[1] & 1)
    zeros = min(n, len(frames)) - ones
    if zeros > n * 2 // 3 and zeros > ones:
        return 0
    if ones > n * 2 // 3 and ones > zeros:
        return 1
    return -1


def build(frames, angles):
    """The fine channel, whether lines were computed, and the fine and smooth lines."""
    first = frames[0]
    direction = {0x00: 0, 0x0C: 1}.get(first[16] & 0x0C)
    raw = ((first[16] >> 4) << 2) | (first[16] & 3)
    x = (raw - 64 if raw & 0x20 else raw) * 0.25
    code = (first[15] >> 2) & 0x0F
    phase = (first[14] & 0xFC) | (first[15] >> 6)
    assert direction is not None and code != 0
    images = [b for b in frames[:MAX_FRAMES] if classify(b) == 3]
    n = len(images)
    counters = [b[17] for b in images]
    fine = [b[2 + i] >> 2 for b in images for i in range(15)]
    smooth = []
    for b in images:
        for s in range(3):
            q = b[2 + 5 * s:6 + 5 * s]
            smooth.append(((q[0] & 3) << 6) | ((q[1] & 3) << 4) | ((q[2] & 3) << 2) | (q[3] & 3))
    channel = fine_channel(frames, n)
    fine_line, smooth_line = bytearray(SAMPLES), bytearray(SAMPLES)
    pos = positions(counters, n, phase)
    if pos is None:
        return channel, False, fine_line, smooth_line
    table, lowest, highest = lookup(pos, n, 32000)
    fine_table = mapping(angles, x, 0.22332, 1.009673 if direction == 0 else -1.009673)
    smooth_table = mapping(angles, x, 0.22115, 1.009673 if direction == 0 else -1.009673)

    def at(t):
        if t is None or t < lowest or t > highest:
            return None
        return table[t]

    for i in range(SAMPLES):
        k = at(fine_table[i])
        value = 64 if channel == 1 else 0
        if k is not None and 0 <= k < 15 * n:
            value = 64 - fine[k] if channel == 1 else fine[k]
        fine_line[SAMPLES - 1 - i] = value
        mask = 255 if channel == 0 else 0
        k = at(smooth_table[i])
        smooth_line[SAMPLES - 1 - i] = smooth[k // 5] ^ mask if k is not None and 0 <= k // 5 < 3 * n else mask
    return channel, True, fine_line, smooth_line


# --- The forged scans -----------------------------------------------------------------------------


def cycle_counters(n, start, length):
    """The counter of each 150-unit frame for a phase cycle of the given length (above 150):
    where in the frame the cycle wraps, 1 to 150, or 240 for a frame without a wrap."""
    out, t = [], start
    for j in range(n):
        frame_start = 150 * j
        while t < frame_start:
            t += length
        out.append(int(t - frame_start) + 1 if t < frame_start + 150 else 240)
    return out


def scan(rng, images, counters, phase=0x64, code=9, direction_bits=0, quarters=-5, thermal=lambda i: False,
         subsync_at=2, blanks=80):
    frames = [linesync(phase, code, direction_bits, quarters, thermal(-1))]
    for i in range(images):
        if i == subsync_at:
            frames.append(subsync(thermal(-1)))
        frames.append(image(rng, counters[i], thermal(i)))
    if images <= subsync_at:
        frames.append(subsync(thermal(-1)))
    frames += [blank(thermal(-1)) for _ in range(blanks)]
    return frames


def cases():
    rng = random.Random(150)
    out = []
    c = cycle_counters(490, 37, 151.3)
    out.append(("visible, direction 0, negative offset", scan(rng, 490, c)))
    c = cycle_counters(488, 120, 152.9)
    out.append(("thermal, direction 1", scan(rng, 488, c, phase=0xA7, code=3, direction_bits=3, quarters=13,
                                              thermal=lambda i: True, subsync_at=0)))
    # Unknown counters (241) and a damaged one before the first usable counter.
    c = cycle_counters(486, 75, 150.7)
    c[0:4] = [241, 241, 180, 241]
    out.append(("241 markers before the first counter", scan(rng, 486, c, direction_bits=3, quarters=31)))
    # The first frame without a wrap: the other start of the position walk.
    c = cycle_counters(492, 155, 151.8)
    c[0] = 240
    out.append(("first counter 240", scan(rng, 492, c, phase=0x10, quarters=-32)))
    c = cycle_counters(492, 10, 155.0)
    c[1] = 240
    out.append(("second counter 240", scan(rng, 492, c, phase=0xFC, thermal=lambda i: True, quarters=1,
                                            direction_bits=3)))
    # A thermal fine channel by a narrow majority, and one left undecided.
    c = cycle_counters(490, 60, 152.0)
    out.append(("thermal by two thirds", scan(rng, 490, c, thermal=lambda i: i % 4 != 0)))
    out.append(("fine channel undecided", scan(rng, 490, c, thermal=lambda i: i % 2 == 0, direction_bits=3)))
    out.append(("one image frame", scan(rng, 1, [20])))
    out.append(("no image frame", scan(rng, 0, [])))
    out.append(("no counter of 150 or less", scan(rng, 300, [200] * 300)))
    out.append(("two image frames", scan(rng, 2, [241, 30], blanks=5)))
    return out


def main():
    angles = view_angles()
    with open(sys.argv[1], "wb") as f:
        all_cases = cases()
        f.write(b"DMSPSCAN" + struct.pack("<I", len(all_cases)))
        for name, frames in all_cases:
            channel, built, fine_line, smooth_line = build(frames, angles)
            f.write(struct.pack("<B", len(name)) + name.encode())
            f.write(struct.pack("<I", len(frames)))
            for b in frames:
                f.write(bytes(b) + bytes([classify(b)]))
            f.write(struct.pack("<bB", channel, built) + bytes(fine_line) + bytes(smooth_line))


if __name__ == "__main__":
    main()
