#!/usr/bin/python3
# Reads PGM output pictures with independent readers and compares them with numpy's reading of
# the segment's data field.
#
# pgm_reference.py (--raw16 FILE | --xrit FILE ...) --columns NC --bits SIG --height H --top T
#                  [--upright] [--uninverted] NAME:DEPTH:ORDER:PATH ...
# The samples: --raw16 holds decoded samples, one big-endian 16-bit word each; --xrit takes the
# data fields of xRIT files of 8-bit samples, one after the other. Either way line by line as
# the data fields store them, NC samples a line. The picture is NC x H; the samples reduced to
# DEPTH bits (the top min(DEPTH, SIG) bits) and inverted (infra-red; --uninverted where the
# channel's counts already run from warm to cold) fill its rows from T on,
# everything else is 0. xRIT images stored turned by 180 degrees (first line south, first
# column east, as Meteosat's) are turned back unless --upright is given: the picture shows
# north up.
# Each PATH names PATH.pgm and PATH.hdr. netpbm (pamfile, pamtable) and GDAL's PNM driver read
# the 8-bit and big-endian pictures, GDAL's ENVI driver every picture through its header.
import argparse
import subprocess
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
parser = argparse.ArgumentParser()
parser.add_argument("--raw16")
parser.add_argument("--xrit", nargs="+")
parser.add_argument("--columns", type=int, required=True)
parser.add_argument("--bits", type=int, required=True)
parser.add_argument("--height", type=int, required=True)
parser.add_argument("--top", type=int, required=True)
parser.add_argument("--upright", action="store_true")
parser.add_argument("--uninverted", action="store_true")
parser.add_argument("pictures", nargs="+")
args = parser.parse_args()


def data_field(path):
    whole = np.fromfile(path, dtype=np.uint8)
    header_length = int.from_bytes(whole[4:8].tobytes(), "big")
    return whole[header_length:]


if args.raw16:
    raw = np.fromfile(args.raw16, dtype=">u2")
else:
    raw = np.concatenate([data_field(path) for path in args.xrit])
raw = raw[: raw.size - raw.size % args.columns].reshape(-1, args.columns).astype(np.uint32)
if not args.upright:
    raw = raw[::-1, ::-1]
failures = 0


def check(what, got, want):
    global failures
    if got.shape != want.shape:
        print(f"{what}: {got.shape[1]} x {got.shape[0]}, expected {want.shape[1]} x {want.shape[0]}")
        failures += 1
        rows = min(got.shape[0], want.shape[0])
        got, want = got[:rows], want[:rows]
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
    if not args.uninverted:
        values = (~values) & mask  # infra-red: inverted
    want = np.zeros((args.height, args.columns), dtype=np.uint32)
    want[args.top:args.top + values.shape[0]] = values
    maxval = (255 >> (8 - min(args.bits, 8))) if depth == 8 else max(256, 65535 >> (16 - min(args.bits, 16)))
    pgm = path + ".pgm"

    if depth == 8 or order == "be":
        described = subprocess.run(["pamfile", pgm], capture_output=True, text=True, check=True).stdout.strip()
        print(f"{name} pamfile: {described}")
        expected = f"PGM raw, {args.columns} by {args.height}  maxval {maxval}"
        if expected not in described:
            print(f"{name} pamfile: expected '{expected}'")
            failures += 1
        table = subprocess.run(["pamtable", pgm], capture_output=True, check=True).stdout
        check(f"{name} pamtable", np.array(table.split(), dtype=np.uint32).reshape(-1, args.columns), want)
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
