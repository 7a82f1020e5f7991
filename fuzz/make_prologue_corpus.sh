#!/bin/sh
# Seed corpus for fuzz_seviri_prologue: the data field of the real MSG prologue (the bytes
# behind its total header length). Usage: make_prologue_corpus.sh SHARED OUT
set -e
mkdir -p "$2"
for file in "$1"/testdata/msg/*-PRO______-*; do
    length=$(od -An -tu1 -j4 -N4 "$file" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
    tail -c +"$((length + 1))" "$file" > "$2/$(basename "$file")"
done
ls -l "$2"
