#!/bin/sh
# Makes the default overlay set (".qol" files) from Debian's GSHHG data, low resolution, and
# the four overlays of the product previews from its crude resolution (an 800-pixel preview
# shows no more):
#   apt-get install gmt gmt-gshhg-low
#   scripts/make_default_overlays.sh ["share/halvarn/Map overlays"]
# GMT dumps each level as polylines cut at its data bins; every polyline becomes one record
# (int32 0, uint16 kind 0, int16 point count, float32 latitude/longitude pairs), longer ones
# split at 32767 points. The GSHHG licence is copied beside the files.
set -eu
out=${1:-"$(dirname "$0")/../share/halvarn/Map overlays"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # gmt keeps its session files there

dump() {  # name, resolution (l or c), gmt coast arguments...
    name=$1
    resolution=$2
    shift 2
    (cd "$work" && gmt coast -D"$resolution" -M "$@") > "$work/dump.txt"  # its gmt.history too
    python3 - "$work/dump.txt" "$out/$name.qol" <<'PY'
import struct, sys
records, current = [], []
for line in open(sys.argv[1]):
    if line.startswith('>'):
        if current: records.append(current)
        current = []
    elif line.strip():
        lon, lat = map(float, line.split()[:2])
        current.append((lat, lon))
if current: records.append(current)
with open(sys.argv[2], 'wb') as f:
    for points in records:
        for start in range(0, max(1, len(points) - 1), 32766):
            part = points[start:start + 32767]  # consecutive parts share a point
            f.write(struct.pack('<iHh', 0, 0, len(part)))
            for lat, lon in part:
                f.write(struct.pack('<ff', lat, lon))
PY
}

dump "GSHHG borders, L1 (national)" l -R-180/180/-90/90 -N1/0.1p
dump "GSHHG shorelines, L1 (coastlines)" l -R-180/180/-90/90 -W1/0.1p
dump "GSHHG shorelines, L2 (lakes)" l -R-180/180/-90/90 -W2/0.1p
dump "GSHHG shorelines, L3 (lake islands)" l -R-180/180/-90/90 -W3/0.1p
dump "GSHHG shorelines, L6 (Antarctic grounding line)" l -R-180/180/-90/-60 -W1/0.1p -A+ag
dump "Preview borders" c -R-180/180/-90/90 -N1/0.1p
dump "Preview lakes" c -R-180/180/-90/90 -W2/0.1p
dump "Preview coastlines" c -R-180/180/-90/90 -W1/0.1p
dump "Preview Antarctica" c -R-180/180/-90/-60 -W1/0.1p -A+ag
{
    echo "The files in this folder are made from GSHHG (Global Self-consistent Hierarchical"
    echo "High-resolution Geography), low and crude resolution, as Debian's gmt-gshhg-low ships it, by"
    echo "scripts/make_default_overlays.sh. GSHHG is distributed under the GNU Lesser General"
    echo "Public License, version 3 or later; Debian's copyright file follows."
    echo
    cat /usr/share/doc/gmt-gshhg-low/copyright
} > "$out/GSHHG-LICENSE.txt"
