#!/bin/sh
# Seed corpus of the MTG FCI chunk reader's fuzz target: one small level-1c chunk (one IR_105
# channel of 8 x 4 counts, JPEG-LS compressed) written by ncgen from tests/fixtures/netcdf's
# CDL, with the filter plugin of a build (BUILD, default ../build).
set -eu
out=${1:?usage: make_mtg_fci_corpus.sh OUTPUT_FOLDER [BUILD]}
build=${2:-$(dirname "$0")/../build}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
HDF5_PLUGIN_PATH="$build/hdf5-plugins" ncgen -k nc4 -o "$out/chunk.nc" "$here/../tests/fixtures/netcdf/fci_chunk.cdl"
