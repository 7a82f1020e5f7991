#!/bin/sh
# Seed corpus for fuzz_navigation: the image structure and navigation records of real xRIT
# files behind a selector byte 0, and a stored xRIT navigation behind a selector byte 1
# (see navigation_fuzz.cpp). Usage: make_navigation_corpus.sh SHARED OUT
set -e
shared=${1:?shared folder}
out=${2:?output folder}
mkdir -p "$out"
# Both files carry the structure record at byte 16 and the navigation record right behind it.
for f in "$shared"/testdata/msg/*IR_108*-C_ "$shared"/testdata/coms-lrit/IMG_ENH_01_IR1_20120101_000920_03.lrit; do
  { printf '\000'; dd if="$f" bs=1 skip=16 count=60 2>/dev/null; } > "$out/records-$(basename "$f" | cut -c1-24)"
done
# A version-3 base part and a version-5 xRIT part: a GEOS(+145.0) full-disc segment.
python3 - "$out/stored-geos" <<'PY'
import struct, sys
base = struct.pack('<iiiidiiiidd', 1, 3, 0, 0, 2.0, 0, 0, 0, 0, 1.0, 1.0)
name = b'GEOS(+145.0)'.ljust(32, b' ')
xrit = struct.pack('<iBHBHHBBHBiiiiididdd', 5, 1, 9, 10, 3712, 464, 0, 2, 51, 0,
                   -13642337, -13642337, 1856, -1392, 1, 145.0, 0, 6356.7523, 6378.137, 42164.0)
open(sys.argv[1], 'wb').write(b'\x01' + base + xrit + bytes([32]) + name)
PY
