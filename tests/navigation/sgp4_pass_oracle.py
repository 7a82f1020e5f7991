#!/usr/bin/python3
"""Writes sgp4_pass_oracle.txt: an independent ray trace of a 2048-pixel, +-55.37 degree,
5440-line pass of 28057 (SGP4-VER.TLE) from 10:00 UTC on 2006-06-27, six lines a second.
python3-sgp4 gives the satellite (TEME, turned by gstime); the scan plane holds the geocentric
nadir and is normal to the orbit (r x v); each ray meets the WGS-84 ellipsoid.
Lines: line, scan angle in degrees (positive towards r x v), geodetic latitude, longitude east."""
import math
import os
from sgp4.api import Satrec, WGS72OLD, jday
from sgp4.propagation import gstime

sat = Satrec.twoline2rv('1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836',
                        '2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550', WGS72OLD)
A = 6378.137
B = A * (1 - 1 / 298.257223563)

def rot(v, g):
    return (v[0] * math.cos(g) + v[1] * math.sin(g), -v[0] * math.sin(g) + v[1] * math.cos(g), v[2])

def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)

out = []
jd, fr0 = jday(2006, 6, 27, 0, 0, 0)
for line in (1, 700, 2720, 4500, 5438):
    ms = 36000000 + round(line * 1000.0 / 6)
    fr = fr0 + ms / 86400000.0
    e, r, v = sat.sgp4(jd, fr)
    g = gstime(jd + fr)
    n = tuple(-c for c in unit(r))
    c = unit((r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2], r[0] * v[1] - r[1] * v[0]))
    for k in (-1024, -1000, -700, -300, -100, -1, 1, 100, 300, 700, 1000, 1023):
        th = math.radians(55.37 * k / 1024)
        d = tuple(math.cos(th) * n[i] + math.sin(th) * c[i] for i in range(3))
        p, dd = rot(r, g), rot(d, g)
        # |p + t d| on the ellipsoid: (x/A)^2 + (y/A)^2 + (z/B)^2 = 1
        qa = (dd[0] / A) ** 2 + (dd[1] / A) ** 2 + (dd[2] / B) ** 2
        qb = 2 * (p[0] * dd[0] / A ** 2 + p[1] * dd[1] / A ** 2 + p[2] * dd[2] / B ** 2)
        qc = (p[0] / A) ** 2 + (p[1] / A) ** 2 + (p[2] / B) ** 2 - 1
        t = (-qb - math.sqrt(qb * qb - 4 * qa * qc)) / (2 * qa)
        x = [p[i] + t * dd[i] for i in range(3)]
        lat = math.degrees(math.atan2(x[2] * A * A / (B * B), math.hypot(x[0], x[1])))
        lon = math.degrees(math.atan2(x[1], x[0]))
        out.append('%d %.6f %.8f %.8f' % (line, 55.37 * k / 1024, lat, lon))
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sgp4_pass_oracle.txt'), 'w').write('\n'.join(out) + '\n')
