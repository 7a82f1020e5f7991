#!/bin/sh
# Seeds for fuzz_jpegls_decode: JPEG-LS streams made by DCMTK's encoder (dcmcjpls, Debian
# dcmtk) from small 8-bit grey pictures, each behind the target's three bytes (8-bit samples,
# decode mode, rows - 1, columns - 1).
# Usage: fuzz/make_jpegls_corpus.sh OUT_DIR
set -eu
out="$1"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 8x8 16x40 64x64 200x30; do
  w=${size%x*}; h=${size#*x}
  /usr/bin/python3 - "$work/p.bmp" "$w" "$h" <<'PY'
import struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (w + 3) & ~3
pixels = bytearray()
for y in range(h):
    row = bytes(((x * 7 + y * 13) ^ (x * y)) & 0xFF for x in range(w))
    pixels += row + b"\0" * (stride - w)
palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
offset = 14 + 40 + len(palette)
header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
open(path, "wb").write(header + info + palette + pixels)
PY
  img2dcm -i BMP "$work/p.bmp" "$work/p.dcm" >/dev/null 2>&1
  dcmcjpls "$work/p.dcm" "$work/p.jls.dcm" >/dev/null
  /usr/bin/python3 - "$work/p.jls.dcm" "$out/seed_$size" "$w" "$h" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"\xff\xd8\xff")
end = data.rfind(b"\xff\xd9")
w, h = int(sys.argv[3]), int(sys.argv[4])
open(sys.argv[2], "wb").write(bytes((0, h - 1, w - 1)) + data[start:end + 2])
PY
done
ls -l "$out"
