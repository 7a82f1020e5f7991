#!/bin/sh
# Seed corpus for fuzz_picture_decode: small pictures of every format the image kit reads, in
# the depths the previews meet (grey, palette, colour, alpha, 16-bit), made with ImageMagick,
# and the real additional-data fields of the shared COMS files when present that fit in
# 64 KB (the -max_len of the run).
# Usage: make_picture_corpus.sh OUT [SHARED]
set -e
out=${1:?output folder}
shared=$2
mkdir -p "$out"
src="$out/.source.png"
convert -size 37x23 gradient:red-blue -draw 'circle 18,11 18,3' "$src"
convert "$src" -colorspace Gray "$out/grey.png"
convert "$src" -colors 16 "$out/palette.png"
convert "$src" -alpha set -channel A -evaluate set 50% "$out/alpha.png"
convert "$src" -depth 16 "$out/deep.png"
convert "$src" -quality 75 "$out/colour.jpg"
convert "$src" -colorspace Gray "$out/grey.jpg"
convert "$src" -interlace Plane "$out/progressive.jpg"
convert "$src" -colors 64 "$out/palette.gif"
convert "$src" -colors 8 -interlace GIF "$out/interlaced.gif"
convert "$src" -type TrueColor "BMP3:$out/colour.bmp"
convert "$src" -colors 16 -type Palette "BMP3:$out/palette.bmp"
convert "$src" -compress LZW "$out/lzw.tif"
convert "$src" -colorspace Gray -compress None "$out/grey.tif"
convert "$src" -monochrome "$out/bilevel.tif"
rm -f "$src"
if [ -n "$shared" ] && [ -d "$shared/testdata/coms-lrit" ]; then
  for f in "$shared"/testdata/coms-lrit/ADD_*; do
    # The data field follows the headers, whose total length is the primary header's 32 bits
    # at offset 4.
    length=$(od -An -j4 -N4 -tu1 "$f" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    field="$out/$(basename "$f").field"
    tail -c +$((length + 1)) "$f" > "$field"
    [ "$(wc -c < "$field")" -le 65536 ] || rm -f "$field"
  done
fi
ls "$out" | wc -l | sed 's/$/ seeds/'
