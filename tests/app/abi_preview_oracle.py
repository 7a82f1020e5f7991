#!/usr/bin/env python3
"""Independent rendering of the preview of a GOES ABI level 1b radiance file: reads "Rad" with
netCDF4-python as stored (16-bit signed), samples it as the preview does (a file pixel per
preview pixel at divisor columns/800, rounded down), shifts it right by the band's bit depth
less 8 and keeps 8 bits, bands 7 to 16 inverted. Arguments: FILE OUT; writes HEIGHT x WIDTH
bytes to OUT and prints "WIDTH HEIGHT"."""
import sys

import numpy as np
from netCDF4 import Dataset

path, out = sys.argv[1], sys.argv[2]
with Dataset(path) as nc:
    nc.set_auto_maskandscale(False)
    rad = np.asarray(nc["Rad"][...]).astype(np.int16)
    depth = int(nc["Rad"].sensor_band_bit_depth)
    band = int(np.asarray(nc["band_id"][...]).ravel()[0])

lines, columns = rad.shape
divisor = max(1.0, columns / 800.0)  # the layer's preview width setting
width, height = int(columns / divisor), int(lines / divisor)
cols = np.floor(np.arange(width) * divisor).astype(np.int64)
rows = np.floor(np.arange(height) * divisor).astype(np.int64)
shift = min(max(depth - 8, 0), 16)
preview = ((rad[rows[:, None], cols[None, :]] >> shift) & 0xFF).astype(np.uint8)
if 7 <= band <= 16:
    preview = (~preview).astype(np.uint8)
preview.tofile(out)
print(width, height)
