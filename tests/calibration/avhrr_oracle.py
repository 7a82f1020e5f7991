#!/usr/bin/env python3
"""Independent AVHRR calibration values for the polar-orbiter calibration tests.

Written from the published calibration model of the NOAA KLM User's Guide (section 7.1 and
appendix D), not from the C++ code:
  PRT temperature       T_i = d0 + d1 C + d2 C^2 + d3 C^3 + d4 C^4   (kelvin, C = PRT count)
  internal target       T_BB = sum of w_i T_i;  T_BB* = A + B T_BB
  target radiance       N_BB = c1 nu^3 / (exp(c2 nu / T_BB*) - 1)
  linear radiance       N_LIN = N_S + (N_BB - N_S) (C_S - C_E) / (C_S - C_BB)
  corrected radiance    N_E = N_LIN + b0 + b1 N_LIN + b2 N_LIN^2
  scene temperature     T_E* = c2 nu / ln(1 + c1 nu^3 / N_E);  T_E = (T_E* - A) / B
  visible albedo        slope_lo C + icpt_lo below the breakpoint, slope_hi C + icpt_hi from it
with c1 = 1.191042e-5 mW m-2 sr-1 (cm-1)-4 and c2 = 1.4387752 K cm.

The per-pass values (slope, intercept, c2 nu, c1 nu^3, target values) are what a calibration
stores as float32: every stored value is rounded to float32 before the scene values are
computed from it. Results are degrees Celsius (limited to -99.9 .. 99.9) or percent
(limited to 0 .. 100), as the calibration's table holds them.

Output (kept beside this script as avhrr_oracle.txt, which the tests read):
  python3 tests/calibration/avhrr_oracle.py > tests/calibration/avhrr_oracle.txt
  CAL <label> <type code> <channel index> key=value ...   fields to store (lists comma separated)
  V <count> <table value>                                 entries of the rebuilt table
  COR <scene K> <target K> <correction K>                 NOAA 12 table corrections
"""
import math
import struct

C1 = 1.191042e-5
C2 = 1.4387752


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def limit(x, lo, hi):
    if x < lo:
        return lo
    if x > hi:
        return hi
    return x  # NaN passes


def text(x):
    return "nan" if math.isnan(x) else repr(x)


def fields(**kw):
    out = []
    for k, v in kw.items():
        if isinstance(v, (list, tuple)):
            out.append(k + "=" + ",".join(text(f32(x)) if isinstance(x, float) else str(x) for x in v))
        elif isinstance(v, float):
            out.append(k + "=" + text(f32(v)))
        else:
            out.append(k + "=" + str(v))
    return " ".join(out)


def sample_counts(*special):
    counts = set(range(0, 1024, 11)) | {1, 2, 1022, 1023}
    for s in special:
        counts |= {c for c in (s - 1, s, s + 1) if 0 <= c < 1024}
    return sorted(counts)


# --- Published coefficients ----------------------------------------------------------------------
# NOAA-17: thermal constants and PRT coefficients, NOAA KLM User's Guide appendix D.3; visible
# coefficients of the operational update of March 2008.
# Metop-A: PRT coefficients and radiance correction, appendix D.5 (PRT 3 d1 read as 0.050845 and
# PRT 4 d2 as 1.482390E-06, the printed 0.05845 and 1482390E-06 being misprints); thermal
# constants of appendix D.5; visible coefficients of the operational update of March 2008.
SATELLITES = {
    "NOAA-17": {
        "code": 19,
        "prt": [(276.628, 0.05098, 1.371e-06, 0.0, 0.0), (276.538, 0.05098, 1.371e-06, 0.0, 0.0),
                (276.761, 0.05097, 1.369e-06, 0.0, 0.0), (276.660, 0.05100, 1.348e-06, 0.0, 0.0)],
        "weights": (0.25, 0.25, 0.25, 0.25),
        # channel index: (nu_c, A, B, N_S, b0, b1, b2)
        "thermal": {2: (2669.3554, 1.702380, 0.997378, 0.0, 0.0, 0.0, 0.0),
                    3: (926.2947, 0.271683, 0.998794, -8.55, 8.22, -0.15795, 0.00075579),
                    4: (839.8246, 0.309180, 0.999012, -3.97, 4.31, -0.07318, 0.00030976)},
        # channel index: (slope lo, icpt lo, slope hi, icpt hi, breakpoint count)
        "visible": {0: (0.05594, -2.239, 0.1642, -56.51, 502), 1: (0.06730, -2.642, 0.2003, -69.36, 501),
                    2: (0.03251, -1.371, 0.2279, -99.50, 502)},
    },
    "Metop-A": {
        "code": 23,
        "prt": [(276.6194, 0.050919, 1.470892e-06, 0.0, 0.0), (276.6511, 0.050892, 1.489000e-06, 0.0, 0.0),
                (276.6597, 0.050845, 1.520646e-06, 0.0, 0.0), (276.3685, 0.050992, 1.482390e-06, 0.0, 0.0)],
        "weights": (0.25, 0.25, 0.25, 0.25),
        "thermal": {2: (2687.0392, 2.06699, 0.996577, 0.0, 0.0, 0.0, 0.0),
                    3: (927.27630, 0.55126, 0.998509, -4.98, 5.44, -0.10152, 0.00046964),
                    4: (837.80762, 0.34716, 0.998947, -3.40, 3.84, -0.06249, 0.00025239)},
        "visible": {0: (0.05239, -2.118, 0.1548, -53.43, 501), 1: (0.06133, -2.438, 0.1821, -62.90, 500),
                    2: (0.03097, -1.273, 0.2151, -93.71, 502)},
    },
}

# Sets of PRT counts, then internal-target and space counts of channels 3B, 4 and 5.
PASSES = [
    ((405, 407, 403, 406), {2: (958.0, 990.0), 3: (391.5, 988.25), 4: (381.0, 991.5)}),
    ((322, 319, 325, 321), {2: (925.5, 992.0), 3: (417.0, 989.0), 4: (404.75, 990.0)}),
    ((470, 468, 473, 469), {2: (975.0, 989.5), 3: (366.5, 987.0), 4: (359.0, 992.0)}),
]


def derive_pass(sat, channel, prt_counts, target_count, space_count):
    """Per-pass values as the guide derives them; returned as the calibration stores them."""
    nu, a, b, ns, b0, b1, b2 = sat["thermal"][channel]
    temps = [sum(d * c ** j for j, d in enumerate(coefs)) for coefs, c in zip(sat["prt"], prt_counts)]
    t_bb = sum(w * t for w, t in zip(sat["weights"], temps))
    t_bb_eff = a + b * t_bb
    n_bb = C1 * nu ** 3 / (math.exp(C2 * nu / t_bb_eff) - 1.0)
    slope = (n_bb - ns) / (target_count - space_count)
    intercept = ns - slope * space_count
    return dict(c2nu=C2 * nu, c1nu3=C1 * nu ** 3, targetT=t_bb, targetN=n_bb, meanTarget=target_count,
                meanSpace=space_count, slope=slope, intercept=intercept)


def klm_scene(stored, count):
    """Scene temperature, Celsius, from the stored (float32) values."""
    e = stored["slope"] * count + stored["intercept"]
    if e == 0:
        e = 0.000001
    n = e + stored["b0"] + stored["b1"] * e + stored["b2"] * e * e
    try:
        t_eff = stored["c2nu"] / math.log(1.0 + stored["c1nu3"] / n)
    except (ValueError, ZeroDivisionError):
        return float("nan")
    return limit((t_eff - stored["a"]) / stored["b"] - 273.15, -99.9, 99.9)


def klm_cases():
    for name, sat in SATELLITES.items():
        for channel, (slo, ilo, shi, ihi, bp) in sat["visible"].items():
            print("CAL", name + "-vis" + str(channel), sat["code"], channel,
                  fields(flag3B=0, gainA=slo, offsetA=ilo, gainB=shi, offsetB=ihi, breakpoint=bp))
            g = [f32(x) for x in (slo, ilo, shi, ihi)]
            for count in sample_counts(bp):
                v = g[0] * count + g[1] if count < bp else g[2] * count + g[3]
                print("V", count, text(limit(v, 0.0, 100.0)))
        for n, (prt_counts, views) in enumerate(PASSES):
            for channel in (2, 3, 4):
                nu, a, b, ns, b0, b1, b2 = sat["thermal"][channel]
                p = derive_pass(sat, channel, prt_counts, *views[channel])
                prt = [x for coefs in sat["prt"] for x in coefs]
                print("CAL", "%s-pass%d-ch%d" % (name, n, channel), sat["code"], channel,
                      fields(flag3B=1, prt=prt, weights=sat["weights"], space=ns, b0=b0, b1=b1, b2=b2, nuc=nu,
                             a=a, b=b, wavenumber=nu, meanTarget=p["meanTarget"], meanSpace=p["meanSpace"],
                             targetT=p["targetT"], targetN=p["targetN"], c2nu=p["c2nu"], c1nu3=p["c1nu3"],
                             slope=p["slope"], intercept=p["intercept"]))
                stored = {k: f32(v) for k, v in dict(p, a=a, b=b, b0=b0, b1=b1, b2=b2).items()}
                for count in sample_counts():
                    print("V", count, text(klm_scene(stored, count)))


# --- NOAA 14 and NOAA 12 ---------------------------------------------------------------------------
# Per-pass values in the range of a NOAA-14 channel 4 pass (nu_c 929.3323).
NOAA14 = dict(c2nu=C2 * 929.3323, c1nu3=C1 * 929.3323 ** 3, slope=-0.16877, intercept=167.235,
              b0=5.24, b1=-0.1082, b2=0.00051, visSlope=0.1081, visIntercept=-4.2)

# A linearisation table: scene temperature (K), correction (K) at 10, 15 and 20 degrees C.
NOAA12_TABLE = [
    (320.0, 2.10, 1.80, 1.55), (315.0, 1.60, 1.42, 1.20), (305.0, 0.95, 0.80, 0.71),
    (295.0, 0.40, 0.35, 0.28), (285.0, 0.05, 0.02, -0.02), (275.0, -0.21, -0.25, -0.30),
    (265.0, -0.42, -0.46, -0.55), (255.0, -0.55, -0.60, -0.72), (245.0, -0.62, -0.70, -0.81),
    (235.0, -0.60, -0.69, -0.83), (225.0, -0.48, -0.60, -0.77), (215.0, -0.21, -0.39, -0.60),
    (205.0, 0.20, -0.05, -0.31), (195.0, 0.81, 0.45, 0.10),
]
NOAA12_PASS = dict(c2nu=C2 * 922.0, c1nu3=C1 * 922.0 ** 3, slope=-0.17206, intercept=171.2, visSlope=0.0995,
                   visIntercept=-3.8)
# Internal-target temperatures: 10-degree column, mended 10 degrees, blends, half-way between the
# 15 and 20-degree columns, the 20-degree column, none.
NOAA12_TARGETS = [278.15, 283.15, 285.65, 289.4, 290.65, 300.0, float("nan")]


def noaa12_correction(table, te, target):
    rows = [[f32(x) for x in r] for r in table]
    if not (rows[-1][0] < te < rows[0][0]):
        return 0.0
    l = 0
    for i in range(len(rows) - 1):
        if rows[i][0] > te >= rows[i + 1][0]:
            l = i
    up, lo = rows[l], rows[l + 1]
    m = f32((up[0] - te) / (up[0] - lo[0]))
    at = [up[c] - (up[c] - lo[c]) * m for c in (1, 2, 3)]
    t = f32(f32(target) - 273.15)
    if t < 10:
        return at[0]
    if 10 <= t <= 15:
        return at[0] - (at[0] - at[1]) * (t - 10.0) / 5.0
    if 15 < t <= 20:
        return at[1] - (at[1] - at[2]) * (t - 15.0) / 5.0
    if t > 20:
        return at[2]
    return 0.0


def planck(stored, e):
    try:
        return stored["c2nu"] / math.log(1.0 + stored["c1nu3"] / e)
    except (ValueError, ZeroDivisionError):
        return float("nan")


def noaa_cases():
    s = {k: f32(v) for k, v in NOAA14.items()}
    for channel in (3, 1):
        print("CAL", "NOAA-14-ch%d" % channel, 18, channel, fields(**NOAA14))
        for count in sample_counts():
            if channel == 1:
                v = limit(s["visSlope"] * count + s["visIntercept"], 0.0, 100.0)
            else:
                e = s["slope"] * count + s["intercept"]
                e = 0.000001 if e == 0 else e
                v = limit(planck(s, e + s["b0"] + s["b1"] * e + s["b2"] * e * e) - 273.15, -99.9, 99.9)
            print("V", count, text(v))
    columns = [[r[c] for r in NOAA12_TABLE] for c in range(4)]
    s = {k: f32(v) for k, v in NOAA12_PASS.items()}
    for target in NOAA12_TARGETS:
        print("CAL", "NOAA-12-%s" % text(target), 17, 3,
              fields(targetT=target, table=[x for col in columns for x in col], **NOAA12_PASS))
        for count in sample_counts():
            e = s["slope"] * count + s["intercept"]
            te = planck(s, 0.000001 if e == 0 else e)
            print("V", count, text(limit(te + noaa12_correction(NOAA12_TABLE, te, target) - 273.15, -99.9, 99.9)))
        # Every row's scene temperature (either end and each boundary), and between rows.
        scenes = [f32(r[0]) for r in NOAA12_TABLE]
        probes = scenes + [(x + y) / 2 for x, y in zip(scenes, scenes[1:])] + [scenes[0] + 0.01, scenes[-1] - 0.01]
        for te in probes:
            print("COR", text(te), text(f32(target)), text(noaa12_correction(NOAA12_TABLE, te, target)))


# --- Feng Yun -------------------------------------------------------------------------------------
FENGYUN = dict(gain=0.1123, offset=-1.95, nuc=933.5, a=0.42, b=0.99812, c2nu=C2 * 933.5, c1nu3=C1 * 933.5 ** 3,
               slope=-0.1602, intercept=159.8)


def fengyun_cases():
    s = {k: f32(v) for k, v in FENGYUN.items()}
    for channel in (3, 7):
        print("CAL", "FengYun-ch%d" % channel, 20, channel, fields(**FENGYUN))
        for count in sample_counts():
            if channel == 7:
                v = limit(s["gain"] * count + s["offset"], 0.0, 100.0)
            else:
                e = s["slope"] * count + s["intercept"]
                v = limit((planck(s, 0.000001 if e == 0 else e) - s["a"]) / s["b"] - 273.15, -99.9, 99.9)
            print("V", count, text(v))


if __name__ == "__main__":
    klm_cases()
    noaa_cases()
    fengyun_cases()
