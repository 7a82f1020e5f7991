#!/bin/sh
# Seed corpora for fuzz_jpeg_decode and fuzz_t4_decode: the reference JPEG and T.4 data
# fields (small ones and damaged ones), each behind the selector bytes the targets expect
# (see jpeg_decode_fuzz.cpp, t4_decode_fuzz.cpp). Usage: make_image_corpus.sh SHARED OUT
set -e
shared=${1:?shared folder}
out=${2:?output folder}
v="$shared"/xrit-compression/vectors
mkdir -p "$out/jpeg" "$out/t4"
for f in "$v"/jpeg/jll0[2-7]*.jpg "$v"/jpeg/jly0[2-7]*.jpg "$v"/corrupt/jl*.jpg; do
  { printf '\000'; cat "$f"; } > "$out/jpeg/$(basename "$f" .jpg)"
done
# NC - 1 and NL - 1 in 12 bits each, then the dropped-bit count.
seed() { { printf "$2"; cat "$1"; } > "$out/t4/$(basename "$1" .t4)"; }
seed "$v"/t4/t4_01_1003x64_mixed.t4 '\076\240\077\006'  # 1003 x 64, drop 6 (27154 bits)
seed "$v"/t4/t4_02_6000x11_runs.t4 '\000\000\000\000'    # wrong size on purpose: 1 x 1
seed "$v"/t4/t4_03_13x5_white.t4 '\000\300\004\004'      # 13 x 5, drop 4 (172 bits)
seed "$v"/corrupt/t4_03_trunc50.t4 '\000\300\004\000'
