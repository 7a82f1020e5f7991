#!/usr/bin/env python3
"""Independent brightness temperatures and reflectances for the linear calibration tests.

Written from the published formulae, not from the C++ code:
  radiance     L = count * slope + offset
  temperature  T = (c2 * nu / ln(1 + c1 * nu^3 / L) - B) / A      (kelvin)
  reflectance  R = 100 * L / E                                     (percent)
with c1 = 1.191042e-5 mW m-2 sr-1 (cm-1)-4 and c2 = 1.4387752 K cm.

Its output is kept beside it as planck_oracle.txt, which the tests read:
  python3 tests/calibration/planck_oracle.py > tests/calibration/planck_oracle.txt

Prints one line per case, numbers as Python's shortest round-trip text:
  T <band> <nu> <A> <B> <slope> <offset> <count> <kelvin> <celsius> <fahrenheit>
  R <band> <E> <slope> <offset> <count> <percent>
"""
import math

C1 = 1.191042e-5
C2 = 1.4387752

# Thermal bands of a geostationary imager: central wavenumber (cm-1), A, B (K).
THERMAL = [
    ("IR_039", 2569.094, 0.9959, 3.471),
    ("WV_062", 1598.566, 0.9963, 2.219),
    ("WV_073", 1362.142, 0.9991, 0.485),
    ("IR_087", 1149.083, 0.9996, 0.181),
    ("IR_097", 1034.345, 0.9999, 0.060),
    ("IR_108", 930.659, 0.9983, 0.627),
    ("IR_120", 839.661, 0.9988, 0.397),
    ("IR_134", 752.381, 0.9981, 0.576),
]
# Solar bands: band solar irradiance over the squared Sun-Earth distance.
SOLAR = [("VIS006", 65.2296), ("VIS008", 73.0127), ("IR_016", 62.3715), ("HRV", 78.7599)]

# Slopes and offsets in the range the 10-bit imagers use; counts over the whole range.
THERMAL_SCALING = [(0.0083, -0.4233), (0.2256, -11.5056), (0.1997, -10.1847)]
SOLAR_SCALING = [(0.0230, -1.1730), (0.0297, -1.5147)]
COUNTS = [1, 2, 5, 10, 30, 52, 64, 100, 200, 333, 512, 640, 800, 1000, 1023]


def main():
    for band, nu, a, b in THERMAL:
        for slope, offset in THERMAL_SCALING:
            for count in COUNTS:
                radiance = count * slope + offset
                if radiance <= 0:
                    continue
                kelvin = (C2 * nu / math.log(1.0 + C1 * nu ** 3 / radiance) - b) / a
                celsius = kelvin - 273.15
                fahrenheit = celsius * 1.8 + 32.0
                print("T", band, repr(nu), repr(a), repr(b), repr(slope), repr(offset), count,
                      repr(kelvin), repr(celsius), repr(fahrenheit))
    for band, irradiance in SOLAR:
        for slope, offset in SOLAR_SCALING:
            for count in COUNTS:
                radiance = count * slope + offset
                print("R", band, repr(irradiance), repr(slope), repr(offset), count,
                      repr(100.0 * radiance / irradiance))


if __name__ == "__main__":
    main()
