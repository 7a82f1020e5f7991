#!/bin/sh
# Makes the default map options that the program installs on a first start: an orthographic
# map of the disc seen from each geostationary position the program ingests, and regional maps
# in projections and earth models that every projected output format (ENVI, ERDAS IMAGINE,
# GeoTIFF, PCIDSK) writes. Each map option is a ".crd" with the default overlays, written by the
# built halvarn-mapoption; the installer draws its ".nmf" preview from the installed overlays:
#   scripts/make_default_map_options.sh [BUILD_FOLDER] ["share/halvarn/Map options"]
set -eu
here=$(dirname "$0")
build=${1:-"$here/../build"}
out=${2:-"$here/../share/halvarn/Map options"}
tool="$build/tools/halvarn-mapoption"
[ -x "$tool" ] || { echo "build halvarn-mapoption first (ninja -C $build halvarn-mapoption)" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.crd "$out"/*.nmf

# Orthographic on the sphere (the only earth model ENVI writes it on): 1000 pixels of 13 km
# hold the whole disc.
disc() {  # name, longitude
    "$tool" "$out" "$1" projection=14 spheroid=19 latitude=0 longitude="$2" width=1000 height=1000 pixel=13
}
disc "Disc 0.0E (Meteosat)" 0
disc "Disc 9.5E (Meteosat)" 9.5
disc "Disc 45.5E (Meteosat)" 45.5
disc "Disc 76.0E (Electro-L)" 76
disc "Disc 128.2E (GK-2A)" 128.2
disc "Disc 140.7E (Himawari)" 140.7
disc "Disc 75.2W (GOES East)" -75.2
disc "Disc 137.2W (GOES West)" -137.2

# Lambert conformal conic on WGS 84.
"$tool" "$out" "Europe" projection=4 spheroid=12 latitude=52 longitude=10 parallel1=35 parallel2=65 \
    width=1200 height=1000 pixel=4
"$tool" "$out" "East Asia" projection=4 spheroid=12 latitude=35 longitude=125 parallel1=25 parallel2=47 \
    width=1200 height=1000 pixel=5
# Mercator on WGS 84, its centre moved to 45 N.
"$tool" "$out" "North Atlantic" projection=5 spheroid=12 latitude=45 longitude=-40 width=1400 height=900 pixel=5
# Lambert azimuthal equal-area on the sphere, from Alaska to Tierra del Fuego.
"$tool" "$out" "The Americas" projection=11 spheroid=19 latitude=10 longitude=-85 width=900 height=1300 pixel=12
