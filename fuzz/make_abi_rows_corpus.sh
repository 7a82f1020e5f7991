#!/bin/sh
# Seed corpus of the GOES ABI radiance row reader's fuzz target: small classic netCDF files made
# by ncgen (a readable 12-bit grid, one whose "Rad" runs the other way, one of bit depth 0).
set -eu
out=${1:?usage: make_abi_rows_corpus.sh OUTPUT_FOLDER}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
make() {
  name=$1 dims=$2 depth=$3
  cat > "$name.cdl" <<CDL
netcdf $name {
dimensions:
  y = 3 ;
  x = 4 ;
variables:
  short Rad($dims) ;
    Rad:_Unsigned = "true" ;
    Rad:sensor_band_bit_depth = ${depth}b ;
data:
  Rad = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4095 ;
}
CDL
  ncgen -k classic -o "$out/$name.nc" "$name.cdl"
}
make rows "y, x" 12
make columns "x, y" 12
make depth0 "y, x" 0
