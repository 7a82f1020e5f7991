#!/bin/sh
# Seed corpus for fuzz_wavelet_decode: the small reference data fields, each behind a
# selector byte for NB (see wavelet_decode_fuzz.cpp). Usage: make_wavelet_corpus.sh SHARED OUT
# libFuzzer cuts seeds longer than -max_len: the README's command allows the largest, and the
# script ends with that size.
set -e
shared=${1:?shared folder}
out=${2:?output folder}
mkdir -p "$out"
for f in "$shared"/xrit-compression/vectors/wt/wt0[3-9]*.wt "$shared"/xrit-compression/vectors/wt/wt1*.wt \
         "$shared"/xrit-compression/vectors/corrupt/wt*.wt; do
  name=$(basename "$f" .wt)
  case "$name" in wt12*) sel='\000' ;; wt13*) sel='\002' ;; *) sel='\001' ;; esac
  { printf "$sel"; cat "$f"; } > "$out/$name"
done
largest=$(for f in "$out"/*; do wc -c < "$f"; done | sort -n | tail -1)
echo "largest seed: $largest bytes (run with -max_len=$largest or more)"
if [ "$largest" -gt 65536 ]; then
  echo "warning: the README's -max_len=65536 would cut seeds" >&2
fi
