#!/bin/sh
# Seed corpus of the TAR extractor fuzz target: small archives made by GNU tar (plain, gzip
# compressed, with a long name, a folder, a link and an empty file), each behind the first
# byte that chooses the plain (0) or "tgz" (1) road.
set -eu
out=${1:?usage: make_tar_corpus.sh OUTPUT_FOLDER}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in/folder
printf 'hello tar\n' > in/a.txt
head -c 1500 /dev/urandom > in/folder/b.bin
: > in/empty
longname=$(printf 'n%.0s' $(seq 1 120))
printf 'long\n' > "in/folder/$longname"
ln -s a.txt in/link
( cd in && tar --format=gnu -cf ../gnu.tar . && tar --format=ustar -cf ../ustar.tar a.txt folder/b.bin empty link \
  && tar --format=gnu -czf ../gnu.tgz a.txt empty )
for f in gnu.tar ustar.tar; do { printf '\000'; cat "$f"; } > "$out/$f"; done
{ printf '\001'; cat gnu.tgz; } > "$out/gnu.tgz"
