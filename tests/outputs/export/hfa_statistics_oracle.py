#!/usr/bin/python3
# Reads every band of an ERDAS IMAGINE file with GDAL and checks the histogram and statistics
# the file carries against numpy's over the band's values other than its no-data value (and
# NaN): 256 equal bins over their range (values outside it counted in the end bins), mean,
# median, mode and deviation from the bin centres, zeros throughout and an empty histogram for
# a band without such values. Prints one line per disagreement, "ok" when there is none.
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
# (A NaN no-data value makes GDAL's reader warn that it has no integer form.)
gdal.PushErrorHandler("CPLQuietErrorHandler")
dataset = gdal.Open(sys.argv[1])
problems = []
for index in range(1, dataset.RasterCount + 1):
    band = dataset.GetRasterBand(index)
    values = band.ReadAsArray().astype(np.float64).ravel()
    nodata = band.GetNoDataValue()
    data = values[~np.isnan(values)]
    if nodata is not None and not np.isnan(nodata):
        data = data[data != nodata]
    low, high = (data.min(), data.max()) if data.size else (0.0, 0.0)
    if high > low:
        counts, _ = np.histogram(np.clip(data, low, high), bins=256, range=(low, high))
    else:
        counts = np.zeros(256)
        counts[0] = data.size
    width = (high - low) / 256
    centres = low + width / 2 + width * np.arange(256)
    total = counts.sum()
    mean = (centres * counts).sum() / total if total else 0.0
    expected = {
        "MINIMUM": low,
        "MAXIMUM": high,
        "MEAN": mean,
        "MEDIAN": centres[np.argmax(np.cumsum(counts) > total / 2)],
        "MODE": centres[np.argmax(counts)],
        "STDDEV": np.sqrt((counts * (centres - mean) ** 2).sum() / total) if total else 0.0,
    }
    metadata = band.GetMetadata()
    for name, value in expected.items():
        stored = float(metadata.get("STATISTICS_" + name, "nan"))
        if not np.isclose(stored, value, rtol=1e-6, atol=1e-9):
            problems.append(f"band {index} {name}: file {stored}, numpy {value}")
    histogram = band.GetDefaultHistogram(force=False)
    if histogram is None:
        problems.append(f"band {index}: no histogram")
    else:
        lowest, highest, bins, stored = histogram
        if bins != 256 or list(stored) != [int(c) for c in counts]:
            problems.append(f"band {index} histogram: file {list(stored)}, numpy {[int(c) for c in counts]}")
print("\n".join(problems) if problems else "ok")
