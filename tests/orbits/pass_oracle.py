#!/usr/bin/python3
"""Writes pass_oracle.txt: passes of 28057 (SGP4-VER.TLE) above 5 degrees over a WGS-84 station
at 52.5 N 13.4 E, 50 m, on 2006-06-27 and the next day, by python3-sgp4 turned by its gstime:
rise and set (minutes from 2006-06-27 0 h), top elevation, southbound flag, eastern flag."""
import math
import os
from sgp4.api import Satrec, WGS72OLD, jday
from sgp4.propagation import gstime

sat = Satrec.twoline2rv('1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836',
                        '2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550', WGS72OLD)
A, F = 6378.137, 1 / 298.257223563
E2 = F * (2 - F)
LAT, LON, H = 52.5, 13.4, 0.05
p, l = math.radians(LAT), math.radians(LON)
N = A / math.sqrt(1 - E2 * math.sin(p) ** 2)
S = ((N + H) * math.cos(p) * math.cos(l), (N + H) * math.cos(p) * math.sin(l), (N * (1 - E2) + H) * math.sin(p))
JD, FR = jday(2006, 6, 27, 0, 0, 0)

def look(minute):
    fr = FR + minute / 1440.0
    e, r, v = sat.sgp4(JD, fr)
    g = gstime(JD + fr)
    x = (r[0] * math.cos(g) + r[1] * math.sin(g), -r[0] * math.sin(g) + r[1] * math.cos(g), r[2])
    rho = [x[i] - S[i] for i in range(3)]
    east = -math.sin(l) * rho[0] + math.cos(l) * rho[1]
    north = -math.sin(p) * math.cos(l) * rho[0] - math.sin(p) * math.sin(l) * rho[1] + math.cos(p) * rho[2]
    up = math.cos(p) * math.cos(l) * rho[0] + math.cos(p) * math.sin(l) * rho[1] + math.sin(p) * rho[2]
    el = math.degrees(math.asin(up / math.sqrt(east ** 2 + north ** 2 + up ** 2)))
    az = math.degrees(math.atan2(east, north)) % 360
    lat = math.degrees(math.atan2(r[2], math.hypot(r[0], r[1])))
    return el, az, lat

def cross(a, b, rising):
    for _ in range(50):
        m = (a + b) / 2
        if (look(m)[0] >= 5) == rising: b = m
        else: a = m
    return b

out = []
step = 1 / 60.0
t = 0.0
while t < 2 * 1440:
    if look(t)[0] < 5 <= look(t + step)[0]:
        rise = cross(t, t + step, True)
        u = t + step
        while look(u + step)[0] >= 5: u += step
        set_ = cross(u, u + step, False)
        tops = [(look(rise + k * (set_ - rise) / 2000)[0], rise + k * (set_ - rise) / 2000) for k in range(2001)]
        top, when = max(tops)
        south = look(rise)[2] > look(set_)[2]
        after = look(when + 0.1 / 60)[1]
        out.append('%.6f %.6f %.4f %d %d' % (rise, set_, top, south, 10 < after < 169))
        t = set_
    t += step
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pass_oracle.txt'), 'w').write('\n'.join(out) + '\n')
