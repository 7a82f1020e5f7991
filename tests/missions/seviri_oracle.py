#!/usr/bin/env python3
"""Independent reader of an MSG HRIT prologue and SEVIRI brightness temperatures.

Written from the MSG Level 1.5 image data format description: the prologue's data field is
the level 1.5 header without its one-byte version, i.e. the records SatelliteStatus,
ImageAcquisition, CelestialEvents, ImageDescription, RadiometricProcessing and
GeometricProcessing one after another, big-endian. Prints

    CAL <channel index> <slope> <offset>
    DESC <field> <value>
    BT <channel name> <count> <kelvin>          (for each channel asked, counts 0..1023)

Usage: seviri_oracle.py PROLOGUE [CHANNEL ...]
"""
import math
import struct
import sys

# Record sizes of the level 1.5 header (bytes).
SATELLITE_STATUS = 60134
IMAGE_ACQUISITION = 700
CELESTIAL_EVENTS = 326058
IMAGE_DESCRIPTION = 101

# Central wavenumber (cm-1) and the band correction (A, B) of the thermal channels.
CHANNELS = {
    "IR_039": (3, 2569.094, 0.9959, 3.471),
    "WV_062": (4, 1598.566, 0.9963, 2.219),
    "WV_073": (5, 1362.142, 0.9991, 0.485),
    "IR_087": (6, 1149.083, 0.9996, 0.181),
    "IR_097": (7, 1034.345, 0.9999, 0.060),
    "IR_108": (8, 930.659, 0.9983, 0.627),
    "IR_120": (9, 839.661, 0.9988, 0.397),
    "IR_134": (10, 752.381, 0.9981, 0.576),
}
# Radiation constants for radiances in mW m-2 sr-1 (cm-1)-1: 2hc^2 and hc/k.
C1 = 1.191042e-5
C2 = 1.4387752


def data_field(path):
    with open(path, "rb") as f:
        raw = f.read()
    header_type, record_length, file_type, total_header = struct.unpack(">BHBI", raw[:8])
    assert header_type == 0 and record_length == 16 and file_type == 128, "not a prologue"
    return raw[total_header:]


def main():
    data = data_field(sys.argv[1])
    description = SATELLITE_STATUS + IMAGE_ACQUISITION + CELESTIAL_EVENTS
    d = struct.unpack(">Bf2i2fB2i2fB4i8iBB12B", data[description:description + IMAGE_DESCRIPTION])
    names = ["TypeOfProjection", "LongitudeOfSSP",
             "VISIR.NumberOfLines", "VISIR.NumberOfColumns", "VISIR.LineDirGridStep",
             "VISIR.ColumnDirGridStep", "VISIR.GridOrigin",
             "HRV.NumberOfLines", "HRV.NumberOfColumns", "HRV.LineDirGridStep",
             "HRV.ColumnDirGridStep", "HRV.GridOrigin",
             "SouthernLinePlanned", "NorthernLinePlanned", "EasternColumnPlanned", "WesternColumnPlanned",
             "LowerSouthLinePlanned", "LowerNorthLinePlanned", "LowerEastColumnPlanned", "LowerWestColumnPlanned",
             "UpperSouthLinePlanned", "UpperNorthLinePlanned", "UpperEastColumnPlanned", "UpperWestColumnPlanned"]
    for name, value in zip(names, d):
        print("DESC %s %r" % (name, value))

    # RadiometricProcessing opens with its summary: six flags per channel, then the
    # level 1.5 calibration (slope, offset) of the 12 channels.
    calibration = description + IMAGE_DESCRIPTION + 6 * 12
    table = [struct.unpack(">dd", data[calibration + 16 * k:calibration + 16 * k + 16]) for k in range(12)]
    for k, (slope, offset) in enumerate(table):
        print("CAL %d %.17g %.17g" % (k, slope, offset))

    for name in sys.argv[2:]:
        index, nu, a, b = CHANNELS[name]
        slope, offset = table[index]
        for count in range(1024):
            radiance = offset + slope * count
            if radiance <= 0:
                continue
            effective = C2 * nu / math.log(1.0 + C1 * nu ** 3 / radiance)
            print("BT %s %d %.17g" % (name, count, (effective - b) / a))


if __name__ == "__main__":
    main()
