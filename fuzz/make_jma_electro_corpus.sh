#!/bin/sh
# Seed corpus for fuzz_jma_electro_xrit: the real HimawariCast segment's header part behind
# the selectors of the JMA class (HimawariCast, HRIT) and of the Electro-L class, and a made
# Electro-L HRIT segment (segment identification and line quality records) behind the latter.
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
printf '\001\000\000\020\000\000\000\000\266\000\000\000\000\000\000\000\240\001\000\011\012\000\010\000\002\000\002\000\063\107\105\117\123\050\060\067\066\056\060\051\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\040\002\160\224\305\002\160\224\305\000\000\025\300\000\000\005\160\004\000\100\110\055\060\060\060\055\107\117\115\123\062\137\055\107\117\115\123\062\137\064\137\137\137\137\137\055\061\060\137\067\137\060\067\066\105\055\060\060\060\060\060\061\137\137\137\055\062\060\061\067\060\065\061\070\061\065\063\060\055\103\137\200\000\015\000\002\011\000\001\000\001\000\006\003\201\000\035\000\000\000\000\131\343\000\000\000\000\001\002\003\000\000\000\001\131\343\000\000\003\350\001\002\003\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023' > "$out/electro-made-segment"
