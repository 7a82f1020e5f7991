#!/bin/sh
# Seed corpus of fuzz_pixel_source: the real MSG and COMS segments (xRIT) and the real ABI
# level 1b files rewritten as classic netCDF (the target reads classic files only).
# Usage: make_pixel_corpus.sh SHARED OUT
set -eu
shared=${1:?usage: make_pixel_corpus.sh SHARED OUT}
out=${2:?usage: make_pixel_corpus.sh SHARED OUT}
mkdir -p "$out"
for f in "$shared"/testdata/msg/H-000-* "$shared"/testdata/coms-lrit/IMG_*; do
  cp "$f" "$out/$(basename "$f")"
done
for f in "$shared"/testdata/goesr/OR_ABI-L1b-*.nc; do
  nccopy -k classic "$f" "$out/$(basename "$f" .nc).classic.nc"
done
echo "largest seed: $(ls -S "$out" | head -n 1) ($(wc -c < "$out/$(ls -S "$out" | head -n 1)") bytes)"
