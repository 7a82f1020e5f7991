#!/bin/sh
# Seed corpus of the lightning readers' fuzz target: small classic netCDF files of both kinds
# made by ncgen (a GLM file with signed offsets, one with unsigned offsets in seconds, an MTG LI
# file), each behind the byte that chooses the reader (0 GLM, 1 MTG LI).
set -eu
out=${1:?usage: make_lightning_corpus.sh OUTPUT_FOLDER}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > glm.cdl <<'CDL'
netcdf glm {
dimensions:
  number_of_flashes = 3 ;
  number_of_time_bounds = 2 ;
variables:
  int flash_count ;
  float flash_lat(number_of_flashes) ;
  float flash_lon(number_of_flashes) ;
  short flash_quality_flag(number_of_flashes) ;
  short flash_time_offset_of_first_event(number_of_flashes) ;
    flash_time_offset_of_first_event:scale_factor = 2.f ;
    flash_time_offset_of_first_event:add_offset = 0.f ;
    flash_time_offset_of_first_event:units = "milliseconds since 2018-07-02 04:33:00.000" ;
  short flash_time_offset_of_last_event(number_of_flashes) ;
    flash_time_offset_of_last_event:scale_factor = 2.f ;
    flash_time_offset_of_last_event:add_offset = 0.f ;
    flash_time_offset_of_last_event:units = "milliseconds since 2018-07-02 04:33:00.000" ;
  double product_time_bounds(number_of_time_bounds) ;
data:
  flash_count = 3 ;
  flash_lat = 10.5, -20.25, 30 ;
  flash_lon = -75, 100.125, 5 ;
  flash_quality_flag = 0, 1, 0 ;
  flash_time_offset_of_first_event = 5, 8, 12 ;
  flash_time_offset_of_last_event = 7, 8, 10 ;
  product_time_bounds = 583777980, 583778000 ;
}
CDL
sed -e 's/scale_factor = 2.f/scale_factor = 0.0003814756f/' -e 's/add_offset = 0.f/add_offset = -5.f/' \
    -e 's/milliseconds since/seconds since/' \
    -e 's/short flash_time_offset_of_first_event(number_of_flashes) ;/&\n    flash_time_offset_of_first_event:_Unsigned = "true" ;/' \
    -e 's/= 5, 8, 12/= -25536, 100, 300/' glm.cdl > glm_unsigned.cdl
cat > li.cdl <<'CDL'
netcdf li {
dimensions:
  flashes = 3 ;
variables:
  double flash_time(flashes) ;
    flash_time:units = "seconds since 2000-01-01 00:00:00.0" ;
  short flash_duration(flashes) ;
  short latitude(flashes) ;
    latitude:scale_factor = 0.0027466658f ;
    latitude:add_offset = 0.f ;
  short longitude(flashes) ;
    longitude:scale_factor = 0.0027466658f ;
    longitude:add_offset = 0.f ;
  :time_coverage_start = "20240101120000" ;
  :time_coverage_end = "20240101120030" ;
data:
  flash_time = 757425600.25, 757425610.5, 757425629.999 ;
  flash_duration = -1, 0, 250 ;
  latitude = 3640, -3640, 10000 ;
  longitude = 0, 3640, -10000 ;
}
CDL
for name in glm glm_unsigned li; do ncgen -k nc3 -o "$name.nc" "$name.cdl"; done
for name in glm glm_unsigned; do { printf '\000'; cat "$name.nc"; } > "$out/$name"; done
{ printf '\001'; cat li.nc; } > "$out/li"
echo "seed corpus in $out"
