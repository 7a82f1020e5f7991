#!/bin/sh
# Seed corpus for fuzz_mission_xrit_header: the real COMS-1 LRIT files' header parts behind
# the selector of the COMS class with the LRIT service (2), and behind the GOES class (1).
# Usage: make_mission_xrit_corpus.sh SHARED OUT
set -e
shared=${1:?shared folder}
out=${2:?output folder}
mkdir -p "$out"
for f in "$shared"/testdata/coms-lrit/*.lrit; do
  { printf '\002'; head -c 7000 "$f"; } > "$out/coms-$(basename "$f")"
  { printf '\001'; head -c 7000 "$f"; } > "$out/goes-$(basename "$f")"
done
