#!/bin/sh
# Seed corpus for fuzz_wavelet_decode: the small reference data fields, each behind a
# selector byte for NB (see wavelet_decode_fuzz.cpp). Usage: make_wavelet_corpus.sh SHARED OUT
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
