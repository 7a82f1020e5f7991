#!/bin/sh
# Seed corpus of the MTG name rules' fuzz target: one file per name, the real lightning
# imager files' names (from SHARED/testdata/mtg-li) and names of every imager and lightning
# file type.
set -eu
shared=${1:?usage: make_mtg_names_corpus.sh SHARED_FOLDER OUTPUT_FOLDER}
out=${2:?usage: make_mtg_names_corpus.sh SHARED_FOLDER OUTPUT_FOLDER}
mkdir -p "$out"
n=0
seed() {
  n=$((n + 1))
  printf '%s' "$1" > "$out/seed-$n"
}
for f in "$shared"/testdata/mtg-li/*; do
  [ -e "$f" ] && seed "$(basename "$f")"
done
prefix='W_XX-EUMETSAT-Darmstadt,IMG+SAT,'
tail='_C_EUMT_20240101120937_IDPFI_OPE_20240101120007_20240101120017_N__O_0073_0001.nc'
for part in MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E MTI2+FCI-1C-RRAD-HRFI-Q4--CHK-TRAIL---NC4E \
            MTI1+FCI-2-AMV-FDHSI-FD--x-x---BUFR MTI3+FCI-2-GII-FDHSI-Q4--x-x---GRIB \
            MTI4+FCI-2-ASR-FDHSI-FD--x-x---CAP MTI1+LI-2-LFL--FD--CHK-BODY--ARC-NC4E \
            MTI1+LI-2-LEF--FD--CHK-TRAIL---NC4E MTI1+LI-2-LGR--FD--x-x---NC4E; do
  seed "$prefix$part$tail"
done
echo "$n seeds in $out"
