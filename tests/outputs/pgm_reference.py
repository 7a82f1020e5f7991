#!/usr/bin/python3
# Reads PGM output pictures with independent readers and compares them with numpy's reading of
# the segment's data field.
#
# pgm_reference.py --data RAW16 --columns NC --lines NL --bits SIG --segment S --segments N
#                  [--upright] NAME:DEPTH:ORDER:PATH ...
# RAW16 holds the segment's decoded samples, one big-endian 16-bit word each, line by line as
# the data field stores them. The picture covers the whole product (NC x NL*N); the segment's
# samples reduced to DEPTH bits (the top min(DEPTH, SIG) bits) and inverted (infra-red) fill
# its lines, everything else is 0. xRIT images of the geostationary missions are stored turned
# by 180 degrees (first line south, first column east) unless --upright is given, and the
# picture shows north up: segment S of N then fills display rows NL*(N-S) .. NL*(N-S+1)-1.
# Each PATH names PATH.pgm and PATH.hdr. netpbm (pamfile, pamtable) and GDAL's PNM driver read
# the 8-bit and big-endian pictures, GDAL's ENVI driver every picture through its header.
import argparse
import subprocess
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
parser = argparse.ArgumentParser()
parser.add_argument("--data", required=True)
parser.add_argument("--columns", type=int, required=True)
parser.add_argument("--lines", type=int, required=True)
parser.add_argument("--bits", type=int, required=True)
parser.add_argument("--segment", type=int, required=True)
parser.add_argument("--segments", type=int, required=True)
parser.add_argument("--upright", action="store_true")
parser.add_argument("pictures", nargs="+")
args = parser.parse_args()

raw = np.fromfile(args.data, dtype=">u2").reshape(args.lines, args.columns).astype(np.uint32)
if not args.upright:
    raw = raw[::-1, ::-1]
failures = 0


def check(what, got, want):
    global failures
    if got.shape != want.shape:
        print(f"{what}: shape {got.shape}, expected {want.shape}")
        failures += 1
        return
    wrong = np.count_nonzero(got != want)
    print(f"{what}: {got.shape[1]} x {got.shape[0]}, {wrong} samples differ, "
          f"{np.count_nonzero(want)} non-zero expected")
    failures += wrong != 0


for picture in args.pictures:
    name, depth, order, path = picture.split(":", 3)
    depth = int(depth)
    keep = min(depth, args.bits)
    mask = (1 << keep) - 1
    values = (raw >> max(0, args.bits - depth)) & mask
    values = (~values) & mask  # infra-red: inverted
    want = np.zeros((args.lines * args.segments, args.columns), dtype=np.uint32)
    top = args.lines * (args.segments - args.segment)
    want[top:top + args.lines] = values
    maxval = (255 >> (8 - min(args.bits, 8))) if depth == 8 else max(256, 65535 >> (16 - min(args.bits, 16)))
    pgm = path + ".pgm"

    if depth == 8 or order == "be":
        described = subprocess.run(["pamfile", pgm], capture_output=True, text=True, check=True).stdout.strip()
        print(f"{name} pamfile: {described}")
        expected = f"PGM raw, {args.columns} by {args.lines * args.segments}  maxval {maxval}"
        if expected not in described:
            print(f"{name} pamfile: expected '{expected}'")
            failures += 1
        table = subprocess.run(["pamtable", pgm], capture_output=True, check=True).stdout
        check(f"{name} pamtable", np.array(table.split(), dtype=np.uint32).reshape(want.shape[0], -1), want)
        pnm = gdal.OpenEx(pgm, allowed_drivers=["PNM"])
        check(f"{name} GDAL PNM", pnm.GetRasterBand(1).ReadAsArray().astype(np.uint32), want)
        pnm = None

    envi = gdal.OpenEx(pgm, allowed_drivers=["ENVI"])
    band = envi.GetRasterBand(1)
    print(f"{name} GDAL ENVI: {gdal.GetDataTypeName(band.DataType)}, "
          f"byte order {envi.GetMetadataItem('byte_order', 'ENVI')}, band '{band.GetDescription()}'")
    check(f"{name} GDAL ENVI", band.ReadAsArray().astype(np.uint32), want)
    envi = None

sys.exit(1 if failures else 0)
