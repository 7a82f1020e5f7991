#!/bin/sh
# Makes the sound of a Critical alarm: two falling two-tone chimes, 0.8 s, 22.05 kHz mono
# 16-bit WAV, faded in and out so that no click starts or ends a tone. Needs sox:
#   apt-get install sox
#   scripts/make_alarm_sound.sh ["share/halvarn/Sounds/Critical alarm.wav"]
set -eu
# -D everywhere: no dither, so that the same sox makes the same bytes.
out=${1:-"$(dirname "$0")/../share/halvarn/Sounds/Critical alarm.wav"}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tone() {  # name, frequency (Hz), length (s)
    sox -D -n -r 22050 -c 1 -b 16 "$work/$1.wav" synth "$3" sine "$2" fade q 0.01 "$3" 0.03 vol 0.5
}
tone high 988 0.18
tone low 784 0.18
sox -D -n -r 22050 -c 1 -b 16 "$work/gap.wav" trim 0 0.04
sox -D "$work/high.wav" "$work/low.wav" "$work/gap.wav" "$work/high.wav" "$work/low.wav" "$out"
