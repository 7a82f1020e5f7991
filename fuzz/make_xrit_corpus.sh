#!/bin/sh
# Seed corpus for fuzz_xrit_header: the header parts (and a little data) of the real received
# files, each behind the selector byte 0 (see xrit_header_fuzz.cpp), and one saved object
# stream behind 1. Usage: make_xrit_corpus.sh SHARED OUT
set -e
shared=${1:?shared folder}
out=${2:?output folder}
mkdir -p "$out"
for f in "$shared"/testdata/msg/* "$shared"/testdata/coms-lrit/*.lrit; do
  { printf '\000'; head -c 7000 "$f"; } > "$out/$(basename "$f")"
done
{ printf '\000'; bunzip2 -c "$shared"/testdata/himawaricast/*.hrit.bz2 | head -c 1200; } > "$out/himawaricast"
# Class code 100, version 2, name "f.dat", data time, archive time, byte order 1.
printf '\001\144\000\000\000\002\000\000\000\005f.dat\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000' > "$out/object"
