#!/usr/bin/python3
# Independent calibration of a GOES-R ABI level 1b file (python3-netcdf4 and numpy, the
# formulas of the GOES-R product users' guide): writes every pixel's stored count (int32),
# radiance and physical value (float64 each; reflectance factor in percent for bands 1-6,
# brightness temperature in kelvin for bands 7-16, NaN where there is none) to a raw file.
import sys

import netCDF4
import numpy as np

source, target = sys.argv[1], sys.argv[2]
with netCDF4.Dataset(source) as data:
    data.set_auto_maskandscale(False)
    rad = data.variables["Rad"]
    counts = rad[:].astype(np.int64)
    if getattr(rad, "_Unsigned", "false").lower() == "true":
        counts = np.where(counts < 0, counts + 65536, counts)
    scale = float(np.float32(rad.scale_factor))
    offset = float(np.float32(rad.add_offset))
    radiance = counts.astype(np.float64) * scale + offset
    band = int(data.variables["band_id"][0])

    def value(name):
        return float(np.float32(data.variables[name][...]))

    with np.errstate(divide="ignore", invalid="ignore"):
        if band <= 6:
            physical = value("kappa0") * radiance * 100.0
        else:
            fk1, fk2 = value("planck_fk1"), value("planck_fk2")
            bc1, bc2 = value("planck_bc1"), value("planck_bc2")
            physical = (fk2 / np.log(fk1 / radiance + 1.0) - bc1) / bc2
            physical[radiance <= 0] = np.nan
with open(target, "wb") as out:
    out.write(np.asarray(counts.shape, dtype=np.int32).tobytes())
    out.write(counts.astype(np.int32).tobytes())
    out.write(radiance.astype(np.float64).tobytes())
    out.write(physical.astype(np.float64).tobytes())
