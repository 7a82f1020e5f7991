#!/usr/bin/python3
"""Writes sgp4_oracle.txt: every near-Earth set of python3-sgp4's SGP4-VER.TLE with its decoded
element fields and its positions (Earth radii of 6378.135 km, WGS72OLD) at each listed time.

Deep-space sets give 'D' lines with their fields only. Lines: 'S' line1 '|' line2 (69 columns), then 'F' no_kozai ecco inclo nodeo argpo mo bstar
ndot nddot epochyr epochdays, then 'P' minutes x y z error per time (error != 0: sgp4's error
code, position NaN)."""
import os
from sgp4.api import Satrec, WGS72OLD
import sgp4

tle = os.path.join(os.path.dirname(sgp4.__file__), 'SGP4-VER.TLE')
out = []
lines = [l.rstrip('\r\n') for l in open(tle) if not l.startswith('#')]
i = 0
while i < len(lines):
    if not lines[i].startswith('1 '):
        i += 1
        continue
    l1, l2full = lines[i][:69], lines[i + 1]
    i += 2
    l2 = l2full[:69]
    extra = l2full[69:].split()
    sat = Satrec.twoline2rv(l1, l2, WGS72OLD)
    if sat.method != 'n' or len(extra) < 3:
        # Deep-space and error sets: the element fields only.
        out.append('D %s|%s' % (l1, l2))
        out.append('F %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %.17g' % (
            sat.no_kozai, sat.ecco, sat.inclo, sat.nodeo, sat.argpo, sat.mo, sat.bstar, sat.ndot, sat.nddot,
            sat.epochyr, sat.epochdays))
        continue
    start, stop, step = (float(x) for x in extra[:3])
    out.append('S %s|%s' % (l1, l2))
    out.append('F %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %.17g' % (
        sat.no_kozai, sat.ecco, sat.inclo, sat.nodeo, sat.argpo, sat.mo, sat.bstar, sat.ndot, sat.nddot,
        sat.epochyr, sat.epochdays))
    times = []
    t = start
    while t <= stop + 1e-9:
        times.append(t)
        t += step
    if not times or times[-1] != stop:
        times.append(stop)
    for t in times:
        err, r, v = sat.sgp4_tsince(t)
        if err:
            out.append('P %.10g nan nan nan %d' % (t, err))
        else:
            out.append('P %.10g %.17g %.17g %.17g 0' % (t, r[0] / 6378.135, r[1] / 6378.135, r[2] / 6378.135))
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sgp4_oracle.txt'), 'w').write('\n'.join(out) + '\n')
