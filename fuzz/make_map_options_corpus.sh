#!/bin/sh
# Seed corpus for fuzz_map_options: version-4 ".crd" files of a Mercator and a Lambert map
# with a grid and no overlay files, built field by field.
# Usage: make_map_options_corpus.sh OUT
set -e
out=${1:?output folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys, os
def crd(code, lat, lon, width, height, pixel, overlays):
    base = struct.pack('<iiiidiiiidd', 3, 3, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 1.0)
    cart = struct.pack('<iidddddd', 3, code, 33.0, 45.0, lon, lat, 0.0, 0.0)
    cart += struct.pack('<iiid', 12, width, height, pixel) + struct.pack('<5d', 0, 0, 0, 0, 0)
    cart += struct.pack('<ii', width // 2, height // 2)
    return struct.pack('<ii', 4, 0) + base + cart + overlays + struct.pack('<i', 1)
folder = b'Map overlays'
# Overlays: version 3, enabled, grids, frequency, colour, folder (length-prefixed), no overlays,
# then the grid increment and the minor-grid values of version 3.
overlays = struct.pack('<iiidI', 3, 1, 1, 10.0, 0xFFFF) + bytes([len(folder)]) + folder + struct.pack('<i', 0)
overlays += struct.pack('<diiidIdii', 0.1, 0, 0, 0, 2.5, 0x7F7F, 0.1, 1, 0)
for name, args in {'mercator': (5, 0.0, 0.0, 1000, 1000, 5.0), 'lambert': (4, 39.0, 10.0, 800, 600, 2.5)}.items():
    open(os.path.join(sys.argv[1], name + '.crd'), 'wb').write(crd(*args, overlays))
PY
