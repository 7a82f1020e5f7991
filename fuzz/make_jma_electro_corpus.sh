#!/bin/sh
# Seed corpus for fuzz_jma_electro_xrit: the real HimawariCast segment's header part behind
# the selectors of the JMA class (HimawariCast, HRIT) and of the Electro-L class.
# Usage: make_jma_electro_corpus.sh SHARED OUT
set -e
shared=${1:?shared folder}
out=${2:?output folder}
mkdir -p "$out"
for f in "$shared"/testdata/himawaricast/*.bz2; do
  name=$(basename "$f" .bz2)
  { printf '\046'; bzcat "$f" | head -c 4000; } > "$out/jma-$name"
  { printf '\001'; bzcat "$f" | head -c 4000; } > "$out/electro-$name"
done
