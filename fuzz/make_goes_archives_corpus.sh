#!/bin/sh
# Seed corpus for fuzz_goes_archives: one stored body of each navigation and calibration class
# behind its selector byte (see goes_archives_fuzz.cpp). Usage: make_goes_archives_corpus.sh OUT
set -e
out=${1:?output folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]

def seed(name, selector, body):
    open(os.path.join(out, name), 'wb').write(bytes([selector]) + body)

# The navigation base part after its type id: version 3, offsets, divisor, view origin, shifts,
# display scales.
base = struct.pack('<iiidiiiidd', 3, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 1.0)
name = b'GEOS(-075.0)'.ljust(32, b' ')
xrit = struct.pack('<iBHBHHBBHBiiiiididdd', 5, 1, 9, 10, 5424, 543, 0, 2, 51, 0,
                   -13642337, -13642337, 2712, 271, 1, -75.0, 0, 6356.7523, 6378.137, 42164.0)
xrit += bytes([32]) + name
seed('goes-lrit', 0, base + xrit + struct.pack('<iBH7H', 2, 128, 17, 1, 2, 0, 1001, 10, 5424, 5424))
seed('gvar', 1, base + struct.pack('<i7i2d4i', 1, 1, 0, 9999, 0, 19999, 5000, 10000, 0.0, -75.0, 7, 8, 9, 2))
seed('abi', 2, base + struct.pack('<i6d10i', 3, 35786023.0, 6378137.0, 6356752.31414, 298.2572221, 0.0, -75.0, 0,
                                  -151871994, 151871994, 151871994, -151871994, 56000, -151844000, -56000,
                                  151844000, 5424))
params = [0.0, 30.0, -999.0, 10.0, 0.0, 500000.0, 0.0] + [-999.0] * 8 + [0.9999, 0.0, -999.0, -999.0]
seed('geotiff', 3, base + struct.pack('<iii3di', 1, 200, 100, 10000.0, 10000.0, 0.0, 1) +
     struct.pack('<6d', 0, 0, 0, 5000.0, 5995000.0, 0) + struct.pack('<5i', 1, 2, 4326, 6326, 8901) +
     struct.pack('<di', 0.0, 9001) + struct.pack('<di', 0.0, 9102) + struct.pack('<di', 0.0, 7030) +
     struct.pack('<3d', 6378137.0, 0.0, 298.257223563) + struct.pack('<5i', 0, 32767, 32767, 7, 9001) +
     struct.pack('<19d', *params))

# The calibration base part after its type code: version 3, kind (infra-red), count offset and
# scale, bits, inverted, format known, calibrated, unit, two empty texts.
cal = struct.pack('<9i', 3, 1, 0, 1, 10, 1, 1, 1, 2) + b'\x00\x00'
table = struct.pack('<ii', 1, 4) + b''.join(struct.pack('<id', n, 20.0 - n) for n in range(4))
seed('goes-lrit-calibration', 0x80, cal + table + struct.pack('<i', 1))
seed('gvar-calibration', 0x81, cal + table + struct.pack('<iii6d', 1, 8, 6, 5.2285, 15.6854, 934.3, -0.322585,
                                                          1.001271, -3.005194e-6))
seed('goes-hrit-calibration', 0x82, cal + table + struct.pack('<i', 1))
seed('abi-calibration', 0x83, cal + struct.pack('<i9fB', 1, 0.0019, 1.5, 1.0, 10803.3, 1392.74, 0.0755, 0.99975,
                                                0.2, -20.0, 13))
seed('product-calibration', 0x84, cal + struct.pack('<i', 1))
seed('brightness-temperature', 0x86, cal + struct.pack('<i4d', 1, 180.0, 320.0, 1.0, 0.0))
PY
