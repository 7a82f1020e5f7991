#!/bin/sh
# Seeds of fuzz_overlay: slices of the default ".qol" files behind an odd byte, and a small
# overlay metafile and a Windows metafile (every record kind the player takes) behind an even
# one.
#   fuzz/make_overlay_corpus.sh build-fuzz/overlay-corpus
set -eu
out=$1
here=$(dirname "$0")
mkdir -p "$out"
i=0
for f in "$here/../share/halvarn/Map overlays/"*.qol; do
    { printf '\001\002'; head -c 3000 "$f"; } > "$out/qol$i"
    i=$((i + 1))
done
python3 - "$out/emf0" <<'PY'
import struct, sys
recs = []
def rec(t, *v): recs.append(struct.pack('<II' + 'i' * len(v), t, 8 + 4 * len(v), *v))
rec(75, 48, 5, 32, 1, 1, 16, 0, 0, 100, 50, 0, 0, 100, 50)  # clip region
rec(17, 1); rec(18, 1)
rec(38, 1, 0, 2, 0, 0xFF)                                   # pen
rec(37, 1); rec(27, 1, 2); rec(54, 30, 40)
rec(37, -2147483641); rec(40, 1)
rec(95, 1, 60, 0, 60, 0, 0x10007, 2, 0, 0xFF00, 0, 2, 16, 16)  # dashed pen
rec(37, 1); rec(59); rec(27, 5, 5); rec(54, 50, 5); rec(60); rec(64, 5, 5, 50, 5)
rec(37, -2147483641); rec(40, 1)
rec(75, 0, 5); rec(14, 0, 16, 20)
desc = 'Morvane\0Overlay\0\0'.encode('utf-16-le') + b'\0\0'
hsize = 108 + len(desc)
body = b''.join(recs)
hdr = struct.pack('<II4i4iIIIIHHIIIiiiiIIIii', 1, hsize, 0, 0, 50, 40, 0, 0, 2500, 1250,
                  0x464D4520, 0x10000, hsize + len(body), len(recs) + 1, 2, 0, 17, 108, 0,
                  4000, 4000, 1000, 1000, 0, 0, 0, 1000000, 1000000)
open(sys.argv[1], 'wb').write(b'\0' + hdr + desc + body)
PY
python3 - "$out/wmf0" <<'PY'
import struct, sys
b = struct.pack('<IH4hHIH', 0x9AC6CDD7, 0, 0, 0, 720, 360, 1440, 0, 0)
b += struct.pack('<HHHIHIH', 1, 9, 0x300, 0, 1, 0, 0)
def rec(f, *p): return struct.pack('<IH' + 'h' * len(p), 3 + len(p), f, *p)
b += rec(0x0416, 360, 720, 0, 0) + rec(0x0103, 1) + rec(0x02FA, 0, 2, 0, 0xFF, 0) + rec(0x012D, 0)
b += rec(0x0214, 10, 20) + rec(0x0213, 30, 40) + rec(0x01F0, 0) + rec(0)
open(sys.argv[1], 'wb').write(b'\2' + b)
PY
echo "$((i + 2)) seeds in $out"
