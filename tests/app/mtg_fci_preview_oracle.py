#!/usr/bin/env python3
"""Independent rendering of an MTG FCI whole-disc preview: reads every body chunk of a folder
with netCDF4-python, places each chunk's counts at its rows of the channel's grid and samples
the grid as the preview does (column 1 at the left, the last row at the top, a native pixel per
preview pixel at divisor grid/width), 8 bits from the top of the count's bits, thermal channels
inverted. Arguments: FOLDER OUTDIR CHANNEL:WIDTH:HEIGHT ...; writes HEIGHT x WIDTH bytes to
OUTDIR/CHANNEL.u8 for each channel."""
import math
import os
import sys

import numpy as np
from netCDF4 import Dataset



def render(folder, channel, width, height, out):
    image = None
    bits = None
    for name in sorted(os.listdir(folder)):
        if "-CHK-BODY-" not in name:
            continue
        with Dataset(os.path.join(folder, name)) as nc:
            nc.set_auto_maskandscale(False)
            m = nc["data"][channel.lower()]["measured"]
            var = m["effective_radiance"]
            start, end = int(m["start_position_row"][...]), int(m["end_position_row"][...])
            columns = int(m["end_position_column"][...])
            if image is None:
                image = np.zeros((columns, columns), dtype=np.uint16)  # full disc: square grid
                bits = int(math.log(int(var.valid_cold_range[1])) / math.log(2) + 0.5)
            image[start - 1:end, :] = np.asarray(var[...], dtype=np.uint16)

    size = image.shape[0]
    divisor = max(1.0, size / 800.0)  # the layer's preview width setting
    shift = min(max(bits - 8, 0), 16)
    cols = np.floor(np.arange(width) * divisor).astype(np.int64) + 1
    lines = size - np.ceil(np.arange(height) * divisor).astype(np.int64)
    preview = (image[lines[:, None] - 1, cols[None, :] - 1] >> shift).astype(np.uint8)
    if channel.upper().startswith(("IR", "WV")):
        preview = (255 - preview).astype(np.uint8)
    preview.tofile(out)


folder, outdir = sys.argv[1], sys.argv[2]
for spec in sys.argv[3:]:
    channel, width, height = spec.split(":")
    render(folder, channel, int(width), int(height), os.path.join(outdir, channel + ".u8"))
