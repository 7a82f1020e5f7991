#!/usr/bin/python3
"""Writes solar_oracle.txt: python3-ephem's apparent Sun (no refraction) at 2400 random places
and UTC times of 2023: latitude, longitude east, day of year, minute of day, zenith, azimuth."""
import math
import os
import random
import ephem

random.seed(31)
rows = []
sun = ephem.Sun()
while len(rows) < 2400:
    lat = random.uniform(-89.5, 89.5)
    lon = random.uniform(-180, 180)
    day = random.randint(1, 365)
    minute = random.randint(0, 1439)
    obs = ephem.Observer()
    obs.lat = str(lat)
    obs.lon = str(lon)
    obs.elevation = 0
    obs.pressure = 0  # no refraction
    obs.date = ephem.Date('2023/1/1') + (day - 1) + minute / 1440.0
    sun.compute(obs)
    zenith = 90 - math.degrees(float(sun.alt))
    azimuth = math.degrees(float(sun.az))
    rows.append('%.6f %.6f %d %d %.6f %.6f' % (lat, lon, day, minute, zenith, azimuth))
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'solar_oracle.txt'), 'w').write('\n'.join(rows) + '\n')
