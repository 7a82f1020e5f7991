#!/usr/bin/env python3
"""Independent MTG FCI calibration: reads a chunk's constants with netCDF4-python and evaluates
the conversion with numpy, single-precision steps where the instrument's formulas take them.
Arguments: FILE CHANNEL ZENITH COUNT...; prints one value per count ("none" where there is none)."""
import sys

import numpy as np
from netCDF4 import Dataset

path, channel, zenith = sys.argv[1], sys.argv[2], float(sys.argv[3])
counts = [int(c) for c in sys.argv[4:]]
with Dataset(path) as nc:
    nc.set_auto_maskandscale(False)
    m = nc["data"][channel.lower()]["measured"]
    var = m["effective_radiance"]
    f32 = lambda v: np.float32(np.asarray(v).reshape(-1)[0])
    scale, offset = f32(var.scale_factor), f32(var.add_offset)
    cold = int(var.valid_cold_range[1])
    warm = channel.upper() == "IR_38"
    wscale = f32(var.warm_scale_factor) if warm else None
    woffset = f32(var.warm_add_offset) if warm else None
    visible = channel.upper().startswith(("VIS", "NIR"))
    if visible:
        d = np.float32(f32(nc["state"]["celestial"]["earth_sun_distance"][0]) / 149597870.7)
        e = f32(m["channel_effective_solar_irradiance"][...])
    else:
        a = f32(m["radiance_to_bt_conversion_coefficient_a"][...])
        b = f32(m["radiance_to_bt_conversion_coefficient_b"][...])
        c1 = f32(m["radiance_to_bt_conversion_constant_c1"][...])
        c2 = f32(m["radiance_to_bt_conversion_constant_c2"][...])
        v = f32(m["radiance_to_bt_conversion_coefficient_wavenumber"][...])

for count in counts:
    if warm and count > cold:
        radiance = np.float64(wscale) * count + np.float64(woffset)
    else:
        radiance = np.float64(scale) * count + np.float64(offset)
    if visible:
        cosine = np.cos(np.float64(zenith) / 57.29577951308232)
        if cosine <= 0:
            print("none")
            continue
        dd = np.float32(d * d)
        print(repr(float(np.float64(dd) * (radiance * np.pi) / (cosine * np.float64(e)) * 100.0)))
    else:
        if radiance <= 0:
            print("none")
            continue
        c1v3 = np.float32(np.float32(np.float32(c1 * v) * v) * v)
        c2v = np.float32(c2 * v)
        ba = np.float32(b / a)
        t = np.float64(c2v) / (np.float64(a) * np.log(np.float64(c1v3) / radiance + 1.0)) - np.float64(ba)
        print(repr(float(t)))
