#!/usr/bin/python3
"""Writes propagation_oracle.txt: satellite 28057 of SGP4-VER.TLE seen from three WGS-84
stations, by python3-sgp4 (WGS72OLD, TEME turned by its gstime) and the Sun by python3-ephem
(no refraction).

'L' station: latitude, longitude east, height km; 'T' year month day minute-of-day, then per
station 'A' latitude(geocentric) longitude-east height-km azimuth elevation sun-azimuth
sun-elevation; 'N' year month day seconds-to-first-ascending-node nodal-period-s."""
import math
import os
import ephem
from sgp4.api import Satrec, WGS72OLD, jday
from sgp4.functions import jday as _jd
from sgp4.propagation import gstime

L1 = '1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836'
L2 = '2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550'
sat = Satrec.twoline2rv(L1, L2, WGS72OLD)
A, F = 6378.137, 1 / 298.257223563
E2 = F * (2 - F)
stations = [(52.5, 13.4, 0.05), (-33.9, 151.2, 0.1), (64.8, -147.7, 0.2)]

def ecef(lat, lon, h):
    p, l = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(p) ** 2)
    return ((n + h) * math.cos(p) * math.cos(l), (n + h) * math.cos(p) * math.sin(l), (n * (1 - E2) + h) * math.sin(p))

def state(y, mo, d, minute):
    jd, fr = jday(y, mo, d, 0, 0, 0)
    fr += minute / 1440.0
    err, r, v = sat.sgp4(jd, fr)
    g = gstime(jd + fr)
    x = r[0] * math.cos(g) + r[1] * math.sin(g)
    yy = -r[0] * math.sin(g) + r[1] * math.cos(g)
    return r, (x, yy, r[2])

out = ['L %.6f %.6f %.6f' % s for s in stations]
for (y, mo, d, minute) in [(2006, 6, 27, 600.25), (2006, 6, 28, 1000.5), (2006, 6, 30, 123.75)]:
    out.append('T %d %d %d %.6f' % (y, mo, d, minute))
    r, fixed = state(y, mo, d, minute)
    rad = math.sqrt(sum(c * c for c in r))
    lat = math.degrees(math.atan2(fixed[2], math.hypot(fixed[0], fixed[1])))
    lon = math.degrees(math.atan2(fixed[1], fixed[0]))
    for (slat, slon, sh) in stations:
        s = ecef(slat, slon, sh)
        rho = [fixed[i] - s[i] for i in range(3)]
        p, l = math.radians(slat), math.radians(slon)
        e = -math.sin(l) * rho[0] + math.cos(l) * rho[1]
        n = -math.sin(p) * math.cos(l) * rho[0] - math.sin(p) * math.sin(l) * rho[1] + math.cos(p) * rho[2]
        u = math.cos(p) * math.cos(l) * rho[0] + math.cos(p) * math.sin(l) * rho[1] + math.sin(p) * rho[2]
        az = math.degrees(math.atan2(e, n)) % 360
        el = math.degrees(math.asin(u / math.sqrt(e * e + n * n + u * u)))
        obs = ephem.Observer()
        obs.lat, obs.lon, obs.elevation, obs.pressure = str(slat), str(slon), sh * 1000, 0
        obs.date = ephem.Date('%d/%d/%d' % (y, mo, d)) + minute / 1440.0
        sun = ephem.Sun(obs)
        out.append('A %.8f %.8f %.4f %.8f %.8f %.6f %.6f' % (lat, lon, rad - 6371.0, az, el,
                                                        math.degrees(float(sun.az)), math.degrees(float(sun.alt))))
# Ascending nodes (z crossing upwards) after 0 h of a day, by bisection.
def z(y, mo, d, minute):
    return state(y, mo, d, minute)[0][2]
for (y, mo, d) in [(2006, 6, 27), (2006, 7, 2)]:
    nodes = []
    t = 0.0
    while len(nodes) < 2:
        if z(y, mo, d, t) < 0 <= z(y, mo, d, t + 0.5):
            lo, hi = t, t + 0.5
            for _ in range(60):
                mid = (lo + hi) / 2
                if z(y, mo, d, mid) < 0: lo = mid
                else: hi = mid
            nodes.append(hi)
        t += 0.5
    out.append('N %d %d %d %.6f %.6f' % (y, mo, d, nodes[0] * 60, (nodes[1] - nodes[0]) * 60))
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'propagation_oracle.txt'), 'w').write('\n'.join(out) + '\n')
