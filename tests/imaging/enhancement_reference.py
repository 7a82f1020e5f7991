#!/usr/bin/env python3
"""Independent reference for the image enhancement, written from the enhancement's description.

  enhancement_reference.py curves IN OUT
      IN holds cases: "case TYPE LINKED", then three lines
      "plane BRIGHT CONTRAST SHIFT INVERT GAMMA LOWCLIP HIGHCLIP STATCLIP H0 ... H255".
      OUT gets, per plane of every case, one line:
      "N WSUM LOW HIGH VALID L H MEAN SD T0..T255 O0..O255".
  enhancement_reference.py enh FILE
      Reads an ".enh" file with struct at the fixed offsets and prints "name value" lines.
"""
import math
import struct
import sys

PI = 3.141592653589793
TWO_PI = 6.283185307179586
E = 2.718281828459045


def trunc(x):
    return int(x)


class Plane:
    def __init__(self, fields):
        self.bright, self.contrast, self.shift, self.invert = (int(v) for v in fields[0:4])
        self.gamma, self.lowclip, self.highclip, self.statclip = (float(v) for v in fields[4:8])
        self.hist = [int(v) for v in fields[8:264]]
        assert len(self.hist) == 256
        self.typecurve = [0] * 256
        self.outcurve = [0] * 256

    def statistics(self):
        n = sum(self.hist)
        wsum = sum(i * c for i, c in enumerate(self.hist))
        self.n, self.wsum, self.low, self.high = n, wsum, 0, 0
        if n == 0:
            self.mean = self.sd = 0.0
            self.valid = 1
            return
        cut = trunc(min(100.0, max(0.0, self.statclip)) / 100 * n)
        e = cut if cut > 1 else 1
        u = n - cut if n - cut > e else e
        total = 0
        for i in range(256):
            total += self.hist[i]
            if e <= total < u and self.low == 0:
                self.low = i
            if total >= u and self.high == 0:
                self.high = i
        self.mean = wsum / n
        self.sd = math.sqrt(sum(c * (i - self.mean) ** 2 for i, c in enumerate(self.hist)) / n)
        self.valid = 1 if self.high != 0 else 0

    def low_limit(self):
        if not self.valid:
            return 0
        x = self.lowclip
        if x == 0:
            return self.low
        if x > 0:
            b = trunc(self.n * (x / 100) + 0.5)
            s = 0
            for i in range(self.low, 256):
                s += self.hist[i]
                if s > b:
                    return i
            return 256
        for i in range(self.low, 256):
            if self.hist[i] / self.n > 0.00005:
                return i
        return 256

    def high_limit(self):
        if not self.valid:
            return 255
        x = self.highclip
        if x == 0:
            return self.high
        if x > 0:
            b = trunc(self.n * (x / 100) + 0.5)
            s = 0
            for i in range(self.high, 0, -1):
                s += self.hist[i]
                if s > b:
                    return i
            return 0
        for i in range(self.high, 0, -1):
            if self.hist[i] / self.n > 0.00005:
                return i
        return 0


def type_curve(p, kind):
    p.L, p.H = p.low_limit(), p.high_limit()
    if not p.valid:
        p.typecurve = [0] * 256
        return
    if kind == 0:
        p.typecurve = list(range(256))
        return
    if kind == 2:
        c = [0] * 256
        if p.n:
            run = 0
            for i in range(1, 256):
                run += p.hist[i]
                c[i] = trunc(run / p.n * 255)
        p.typecurve = c
        return
    if kind not in (1, 3, 4, 5):
        return
    L = p.L
    H = L + 1 if p.H == L else p.H
    D = (H - L) % 2**32
    s = D / 2

    def g(x):
        return E ** (-((x - L) ** 2) / (2 * s * s)) / (math.sqrt(TWO_PI) * s)

    c = []
    for i in range(256):
        if i < L:
            c.append(0)
        elif i > H:
            c.append(255)
        elif kind == 1:
            c.append(trunc((i - L) * (255 / D)))
        elif kind == 3:
            c.append(trunc((g(i) - g(L)) / (g(H) - g(L)) * 255))
        elif kind == 4:
            c.append(trunc(math.sin((i - L) / (2 * D) * PI) * 255))
        else:
            c.append(trunc((1 - math.cos((i - L) / (2 * D) * PI)) * 255))
    p.typecurve = c


def adjust(planes, a, linked):
    pa = planes[a]
    if not pa.valid:
        return
    pb = planes[linked] if linked in (0, 1, 2) else pa
    angle = min(89.99, max(0.01, (pb.contrast + 256.0) * 0.17578125))
    slope = 1.0 if angle == 45 else math.tan(angle * 0.017453292519943295)
    base = trunc(256.0 / slope)
    shift = trunc((base * 0.5 - (pb.shift + 128.0)) * slope)
    g = 1 / pb.gamma if pb.gamma > 0 else 0
    for i in range(256):
        j = min(255, max(0, trunc(i * slope) + shift))
        v = pa.typecurve[j]
        if pa.invert:
            v = 255 - v
        try:
            r = math.pow((v + pb.bright) / 255.0, g) * 255.0
            out = min(255, max(0, trunc(r)))
        except (ValueError, ZeroDivisionError):
            out = 0
        pa.outcurve[i] = out


def curves(src, dst):
    lines = [l.split() for l in open(src) if l.strip()]
    out = []
    k = 0
    while k < len(lines):
        assert lines[k][0] == "case"
        kind, linked = int(lines[k][1]), int(lines[k][2])
        planes = [Plane(lines[k + 1 + m][1:]) for m in range(3)]
        k += 4
        for p in planes:
            p.statistics()
        for a in range(3):
            type_curve(planes[a], kind)
            adjust(planes, a, linked)
        for p in planes:
            fields = [p.n, p.wsum % 2**32, p.low, p.high, p.valid, p.L, p.H, repr(p.mean), repr(p.sd)]
            out.append(" ".join(str(v) for v in fields + p.typecurve + p.outcurve))
    open(dst, "w").write("\n".join(out) + "\n")


def enh(path):
    data = open(path, "rb").read()
    print("size", len(data))
    version, kind = struct.unpack_from("<ii", data, 0)
    print("version", version)
    print("type", kind)
    for m, base in enumerate((8, 3176, 6344)):
        f = {}
        (f["planeversion"], f["brightness"], f["contrast"], f["centreshift"], f["invert"]) = struct.unpack_from(
            "<iiiii", data, base)
        f["lowclip"], f["highclip"], f["gamma"] = struct.unpack_from("<ddd", data, base + 20)
        (f["statversion"],) = struct.unpack_from("<i", data, base + 44)
        hist = struct.unpack_from("<256I", data, base + 48)
        f["pixelcount"], f["weightedsum"] = struct.unpack_from("<II", data, base + 1072)
        f["low"], f["high"] = struct.unpack_from("<ii", data, base + 1080)
        f["mean"], f["sd"] = struct.unpack_from("<dd", data, base + 1088)
        (f["valid"],) = struct.unpack_from("<i", data, base + 1104)
        (f["statclip"],) = struct.unpack_from("<d", data, base + 1108)
        (f["curveversion"],) = struct.unpack_from("<i", data, base + 1116)
        typec = struct.unpack_from("<256i", data, base + 1120)
        outc = struct.unpack_from("<256i", data, base + 2144)
        for name, value in f.items():
            print("p%d.%s %s" % (m, name, repr(value)))
        print("p%d.hist %s" % (m, " ".join(map(str, hist))))
        print("p%d.typecurve %s" % (m, " ".join(map(str, typec))))
        print("p%d.outcurve %s" % (m, " ".join(map(str, outc))))
    computed, linked = struct.unpack_from("<ii", data, 9512)
    print("curvescomputed", computed)
    print("linked", linked)


if __name__ == "__main__":
    if sys.argv[1] == "curves":
        curves(sys.argv[2], sys.argv[3])
    else:
        enh(sys.argv[2])
