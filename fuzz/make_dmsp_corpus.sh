#!/bin/sh
# Seed corpora of the DMSP fuzz targets from the forged scans of the scan-line tests
# (tests/orbits/dmsp_scan_lines.bin): whole scans behind the scan block's control byte, single
# frames of each kind for the frame reader, and file names of each type for the DMSP file.
set -eu
out=${1:?usage: make_dmsp_corpus.sh OUTPUT_FOLDER}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out/frame" "$out/scan" "$out/file" "$out/calibration"
python3 - "$here/tests/orbits/dmsp_scan_lines.bin" "$out" <<'PY'
import struct, sys
data, out = open(sys.argv[1], "rb").read(), sys.argv[2]
count, at = struct.unpack_from("<I", data, 8)[0], 12
for c in range(count):
    at += 1 + data[at]
    frames = struct.unpack_from("<I", data, at)[0]
    at += 4
    raw = [data[at + 21 * i:at + 21 * i + 20] for i in range(frames)]
    kinds = [data[at + 21 * i + 20] for i in range(frames)]
    at += 21 * frames + 2 + 2 * 3072
    if c < 4:
        open(f"{out}/scan/scan{c}", "wb").write(bytes([c & 2]) + b"".join(raw))
    for k in set(kinds):
        open(f"{out}/frame/kind{k}_{c}", "wb").write(raw[kinds.index(k)])
for name in ["20100601_123045_fv.image", "20100601_123045_raw.dmsp", "20100601_123045_ssp.csv",
             "20100601_123045_dmdm.txt", "data/20100601_123045_si.image"]:
    open(f"{out}/file/{name.replace('/', '_')}", "w").write(name)
PY
echo "seeds in $out"
