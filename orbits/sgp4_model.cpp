/*
 * Propagates a satellite with the near-Earth SGP4 theory and derives look angles, sub-point, node
 * crossings and the direction of the Sun. The public calls first pass through TakeElements, which
 * copies station and elements only when they are marked changed. PropagateTo then turns a minute
 * of the day into time since epoch, Step computes the inertial position, and UpdateSubPoint turns
 * that into angles and sub-point. These steps communicate through member variables, so their order
 * matters and one model cannot serve two threads at once. Internally lengths are Earth radii,
 * times minutes and angles radians.
 */
#include "orbits/sgp4_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "orbits/orbit_text.h"

namespace halvarn {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kTolerance = 1e-6;
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kJ3 = -2.53881e-06;
constexpr double kK2 = 0.000541308;
constexpr double kK4 = 6.2098875e-07;
// In Earth radii and minutes, so kKe / n to the power 2/3 gives a semi-major axis in Earth radii
// only for a mean motion in radians per minute.
constexpr double kKe = 0.0743669161;
// Times kEarthRadiusKm this is about 6371 km, the sphere above which UpdateSubPoint measures the
// height.
constexpr double kMeanRadiusRatio = 0.998882406;
constexpr double kQ0MinusS4 = 1.88027916e-09;
constexpr double kS = 1.01222928;
constexpr double kEarthRadiusKm = 6378.137;
constexpr double kFlattening = 0.00335281066;
constexpr double kDegrees = 180.0 / kPi;
// Julian date 2433281.5 in minutes: the origin of the sidereal angle series.
constexpr double kSiderealOriginMinutes = 3503925360.0;

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The fields have a fixed size and may fill it without a terminator, so the length is bounded.
// Text without a number gives 0.
int ParseInt(const char* text, size_t size) {
    std::string s(text, strnlen(text, size));
    return std::atoi(s.c_str());
}

double ParseDouble(const char* text, size_t size) {
    return ParseCDouble(std::string(text, strnlen(text, size)));
}

}  // namespace

// Constants that depend only on the elements. InitSgp4 fills them once per element set and Step
// only reads them.
struct CSGP4Model::Sgp4Terms {
    double aodp, xnodp, cosio, sinio, x3thm1, x1mth2, x7thm1, eta, c1, c4, c5, d2, d3, d4, delmo, sinmo, omgcof,
        xmcof, xnodcf, t2cof, t3cof, t4cof, t5cof, xlcof, aycof, xmdot, omgdot, xnodot, bstar;
    // Set for low perigees; Step then leaves out the higher-order drag terms.
    bool simple;
};

// The Gregorian Julian day number that begins at noon of the date: 2000-01-01 gives 1721425 +
// 730119 + 1 = 2451545. The month is clamped to 1..12, the day is added unchecked, so day 0 is the
// last day of the previous month.
int64_t JulianDayNumber(int year, int month, int day) {
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t y = int64_t{year} - 1;
    int64_t days = 365 * y + y / 4 - y / 100 + y / 400;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int m = std::clamp(month, 1, 12);
    days += kBefore[m - 1] + ((leap && m > 2) ? 1 : 0);
    return 1721425 + days + day;
}

namespace {

// Epoch yyddd.dddddddd to Julian minutes.
double EpochToMinutes(double epoch) {
    if (!std::isfinite(epoch) || epoch < 0 || epoch >= 100000) return 0;
    const int yy = static_cast<int>(epoch / 1000.0);
    const double days = epoch - yy * 1000.0;
    // Two-digit years pivot at 57: 57 is 1957 and 56 is 2056.
    const int year = yy < 57 ? 2000 + yy : 1900 + yy;
    // Day 1.0 is 0 h of 1 January, and Julian dates change at noon, hence the -0.5. Epoch 24001.5
    // gives 2460310 + 1.5 - 0.5 = 2460311.0, noon of 2024-01-01, here times 1440.
    return (static_cast<double>(JulianDayNumber(year - 1, 12, 31)) + days - 0.5) * 1440.0;
}

}  // namespace

int GetTLEAgeDays(double epoch) {
    if (!std::isfinite(epoch) || epoch < 0 || epoch >= 100000) return 0;
    // The fraction of the epoch is dropped, so the age counts from 0 h of the epoch day: for epoch
    // 24001.5 it is 1 during the whole of 2 January. An epoch that begins tomorrow gives -1.
    const double start = EpochToMinutes(std::floor(epoch)) / 1440.0 + 0.5;  // Julian day number at noon
    const double now = static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
    return static_cast<int>(std::floor(now - (start - 0.5)));
}

CSGP4Model::CSGP4Model() : terms_(std::make_unique<Sgp4Terms>()) {}
// Defined here because unique_ptr can delete Sgp4Terms only where the type is complete.
CSGP4Model::~CSGP4Model() = default;

void CSGP4Model::FreeLineTable() { geometry_.reset(); }

void CSGP4Model::ClearLineTimes() { std::fill(std::begin(lineTimes_), std::end(lineTimes_), 0); }

void CSGP4Model::SetLineTime(int index, int32_t milliseconds) {
    // An index out of range lands on the first or last entry instead of outside the table.
    lineTimes_[std::clamp(index, 0, kMaxScanLines - 1)] = milliseconds;
}

int32_t CSGP4Model::GetLineTime(int index) const { return lineTimes_[std::clamp(index, 0, kMaxScanLines - 1)]; }

// A time of 0 means an unknown line. Null or empty input keeps the old table; otherwise the old
// times are cleared, so a shorter list leaves no remains of a longer one.
void CSGP4Model::SetLineTimes(const int32_t* times, int count) {
    if (!times || count <= 0) return;
    const int n = std::min(count, kMaxScanLines);
    ClearLineTimes();
    std::copy(times, times + n, lineTimes_);
    if (n == kMaxScanLines) return;
    // Fill leading and trailing gaps from the mean interval of the known lines, when that
    // interval is a plausible six-lines-per-second one.
    int first = 0;
    while (first < n && lineTimes_[first] == 0) ++first;
    int last = n - 1;
    while (last > first && lineTimes_[last] == 0) --last;
    // An interval needs two known lines.
    if (last <= first) return;
    const double interval = (static_cast<double>(lineTimes_[last]) - lineTimes_[first]) / (last - first);
    // The absolute value also admits times that run backwards. Zeros between known lines stay 0,
    // as only the two ends are filled.
    if (!(std::fabs(interval) > 166.6 && std::fabs(interval) < 166.7)) return;
    for (int i = 0; i < first; ++i) lineTimes_[i] = static_cast<int32_t>(std::lround(lineTimes_[first] - (first - i) * interval));
    for (int i = last + 1; i < n; ++i) lineTimes_[i] = static_cast<int32_t>(std::lround(lineTimes_[last] + (i - last) * interval));
}

// Copies everything the propagation needs and clears the flag in the caller's structure. The
// station is read under the same flag, so after a change of station alone the caller must also set
// elements->changed. The day number is taken on every call.
void CSGP4Model::TakeElements(const TStationRecord* station, TOrbitalElements* elements, int64_t dayNumber) {
    if (elements->changed) {
        meanAnomaly_ = elements->meanAnomaly;
        rightAscension_ = elements->rightAscension;
        argumentOfPerigee_ = elements->argumentOfPerigee;
        eccentricity_ = elements->eccentricity;
        inclination_ = elements->inclination;
        meanMotion_ = elements->meanMotion;
        meanMotionDot2_ = elements->meanMotionDot2;
        meanMotionDDot6_ = elements->meanMotionDDot6;
        bstar_ = elements->bstar;
        epochMinutes_ = EpochToMinutes(elements->epoch);
        const double lat = ParseDouble(station->latitude, sizeof station->latitude) / kDegrees;
        stationHeight_ = ParseDouble(station->height, sizeof station->height) / kEarthRadiusKm;
        stationLongitude_ = ParseDouble(station->longitude, sizeof station->longitude) / kDegrees;
        stationSinLat_ = std::sin(lat);
        stationCosLat_ = std::cos(lat);
        // Geodetic latitude on the flattened Earth: the next two values are the station's
        // distances from the Earth's axis and from the equatorial plane. At the equator at sea
        // level they are 1 and 0.
        const double c = 1.0 / std::sqrt(1.0 - (2 * kFlattening - kFlattening * kFlattening) * stationSinLat_ * stationSinLat_);
        stationAxis_ = (stationHeight_ + c) * stationCosLat_;
        stationPlane_ = ((1 - kFlattening) * (1 - kFlattening) * c + stationHeight_) * stationSinLat_;
        stationOffset_ = station->timeOffset;
        timeOffset_ = elements->timeOffset;
        elements->changed = 0;
        // Only marks the derived terms as stale; the next Step recomputes them.
        needInit_ = true;
    }
    dayNumber_ = dayNumber;
}

// Derives the SGP4 constants in a fixed order, since each group uses the one before: mean motion
// and semi-major axis, the density fit for the perigee, the drag coefficients, then the secular
// rates and the periodic factors.
bool CSGP4Model::InitSgp4() {
    Sgp4Terms& k = *terms_;
    const double e0 = eccentricity_;
    const double n0 = meanMotion_;
    k.cosio = std::cos(inclination_);
    k.sinio = std::sin(inclination_);
    const double theta2 = k.cosio * k.cosio;
    k.x3thm1 = 3 * theta2 - 1;
    const double betao2 = 1 - e0 * e0;
    const double betao = std::sqrt(betao2);
    // The mean motion of an element set contains the secular effect of the Earth's oblateness. A
    // first axis from Kepler's law is corrected for it, and xnodp and aodp are the recovered
    // values used from here on.
    const double a1 = std::pow(kKe / n0, kTwoThirds);
    const double del1 = 1.5 * kK2 * k.x3thm1 / (a1 * a1 * betao * betao2);
    const double ao = a1 * (1 - del1 * (1.0 / 3.0 + del1 * (1 + 134.0 / 81.0 * del1)));
    const double delo = 1.5 * kK2 * k.x3thm1 / (ao * ao * betao * betao2);
    k.xnodp = n0 / (1 + delo);
    k.aodp = std::pow(kKe / k.xnodp, kTwoThirds);
    // Compares the perigee radius with that of a 220 km altitude.
    k.simple = k.aodp * (1 - e0) < 220.0 / kEarthRadiusKm + 1.0;
    double s4 = kS;
    double qoms24 = kQ0MinusS4;
    const double perigee = (k.aodp * (1 - e0) - 1) * kEarthRadiusKm;
    // Below 156 km the density parameter follows the perigee altitude: 120 km gives s4 = 42 and a
    // difference of 78 km. The limits join smoothly, as 156 gives the 78 km behind kS and 98 gives
    // 20.
    if (perigee < 156) {
        s4 = perigee <= 98 ? 20 : perigee - 78;
        qoms24 = std::pow((120 - s4) / kEarthRadiusKm, 4);
        // From kilometres of altitude to a radius in Earth radii, the unit of kS; qoms24 needs the
        // kilometres, so it is computed first.
        s4 = s4 / kEarthRadiusKm + 1;
    }
    const double pinvsq = 1 / (k.aodp * k.aodp * betao2 * betao2);
    const double tsi = 1 / (k.aodp - s4);
    k.eta = k.aodp * e0 * tsi;
    const double etasq = k.eta * k.eta;
    const double eeta = e0 * k.eta;
    const double psisq = std::fabs(1 - etasq);
    const double coef = qoms24 * std::pow(tsi, 4);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double c2 = coef1 * k.xnodp *
                      (k.aodp * (1 + 1.5 * etasq + eeta * (4 + etasq)) +
                       0.75 * kK2 * tsi / psisq * k.x3thm1 * (8 + 3 * etasq * (8 + etasq)));
    k.bstar = bstar_;
    // Without a drag term, one is derived from the decay of the mean motion.
    if (k.bstar == 0 && c2 != 0 && k.xnodp != 0) k.bstar = kTwoThirds * (2 * meanMotionDot2_) / (c2 * k.xnodp);
    // Must follow the choice of k.bstar above, because c1 feeds all later drag terms.
    k.c1 = k.bstar * c2;
    const double a3ovk2 = -kJ3 / kK2;
    // Divides by the eccentricity, so nearly circular orbits get 0 here and in xmcof instead of a
    // huge value.
    const double c3 = e0 > 1e-4 ? coef * tsi * a3ovk2 * k.xnodp * k.sinio / e0 : 0.0;
    k.x1mth2 = 1 - theta2;
    k.c4 = 2 * k.xnodp * coef1 * k.aodp * betao2 *
           (k.eta * (2 + 0.5 * etasq) + e0 * (0.5 + 2 * etasq) -
            2 * kK2 * tsi / (k.aodp * psisq) *
                (-3 * k.x3thm1 * (1 - 2 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                 0.75 * k.x1mth2 * (2 * etasq - eeta * (1 + etasq)) * std::cos(2 * argumentOfPerigee_)));
    k.c5 = 2 * coef1 * k.aodp * betao2 * (1 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double theta4 = theta2 * theta2;
    const double temp1 = 3 * kK2 * pinvsq * k.xnodp;
    const double temp2 = temp1 * kK2 * pinvsq;
    const double temp3 = 1.25 * kK4 * pinvsq * pinvsq * k.xnodp;
    k.xmdot = k.xnodp + 0.5 * temp1 * betao * k.x3thm1 + 0.0625 * temp2 * betao * (13 - 78 * theta2 + 137 * theta4);
    const double x1m5th = 1 - 5 * theta2;
    k.omgdot = -0.5 * temp1 * x1m5th + 0.0625 * temp2 * (7 - 114 * theta2 + 395 * theta4) +
               temp3 * (3 - 36 * theta2 + 49 * theta4);
    const double xhdot1 = -temp1 * k.cosio;
    k.xnodot = xhdot1 + (0.5 * temp2 * (4 - 19 * theta2) + 2 * temp3 * (3 - 7 * theta2)) * k.cosio;
    k.omgcof = k.bstar * c3 * std::cos(argumentOfPerigee_);
    k.xmcof = e0 > 1e-4 ? -kTwoThirds * coef * k.bstar / eeta : 0.0;
    k.xnodcf = 3.5 * betao2 * xhdot1 * k.c1;
    k.t2cof = 1.5 * k.c1;
    // Near 180 degrees of inclination 1 + cos goes to 0; the floor keeps the quotient finite.
    const double cosio1 = std::fabs(1 + k.cosio) > 1.5e-12 ? 1 + k.cosio : 1.5e-12;
    k.xlcof = 0.125 * a3ovk2 * k.sinio * (3 + 5 * k.cosio) / cosio1;
    k.aycof = 0.25 * a3ovk2 * k.sinio;
    // The values at epoch. Step subtracts them, so that the periodic drag corrections start at 0
    // for t = 0.
    k.delmo = std::pow(1 + k.eta * std::cos(meanAnomaly_), 3);
    k.sinmo = std::sin(meanAnomaly_);
    k.x7thm1 = 7 * theta2 - 1;
    // Defined for simple orbits too, so no values of an earlier element set remain.
    k.d2 = k.d3 = k.d4 = k.t3cof = k.t4cof = k.t5cof = 0;
    if (!k.simple) {
        const double c1sq = k.c1 * k.c1;
        // Coefficients of the higher powers of time, each built from the one before; c1 = 0 makes
        // them all 0.
        k.d2 = 4 * k.aodp * tsi * c1sq;
        const double temp = k.d2 * tsi * k.c1 / 3;
        k.d3 = (17 * k.aodp + s4) * temp;
        k.d4 = 0.5 * temp * k.aodp * tsi * (221 * k.aodp + 31 * s4) * k.c1;
        k.t3cof = k.d2 + 2 * c1sq;
        k.t4cof = 0.25 * (3 * k.d3 + k.c1 * (12 * k.d2 + 10 * c1sq));
        k.t5cof = 0.2 * (3 * k.d4 + 12 * k.c1 * k.d3 + 6 * k.d2 * k.d2 + 15 * c1sq * (2 * k.d2 + c1sq));
    }
    needInit_ = false;
    return true;
}

// Computes position_ for t minutes after the epoch, negative before it: secular and drag changes,
// long-period terms, Kepler's equation, then short-period terms. The axes are inertial, with the
// third along the Earth's axis.
void CSGP4Model::Step(double t) {
    if (needInit_) InitSgp4();
    const Sgp4Terms& k = *terms_;
    const double xmdf = meanAnomaly_ + k.xmdot * t;
    const double omgadf = argumentOfPerigee_ + k.omgdot * t;
    const double xnoddf = rightAscension_ + k.xnodot * t;
    double omega = omgadf;
    double xmp = xmdf;
    const double tsq = t * t;
    const double xnode = xnoddf + k.xnodcf * tsq;
    double tempa = 1 - k.c1 * t;
    double tempe = k.bstar * k.c4 * t;
    double templ = k.t2cof * tsq;
    if (!k.simple) {
        const double delomg = k.omgcof * t;
        // The difference to delmo is the drag effect since epoch, so it vanishes at t = 0.
        const double delm = k.xmcof * (std::pow(1 + k.eta * std::cos(xmdf), 3) - k.delmo);
        const double temp = delomg + delm;
        // Added to the anomaly and taken from the perigee, so their sum, and with it xl below, is
        // not shifted.
        xmp = xmdf + temp;
        omega = omgadf - temp;
        const double tcube = tsq * t;
        const double tfour = t * tcube;
        tempa = tempa - k.d2 * tsq - k.d3 * tcube - k.d4 * tfour;
        tempe = tempe + k.bstar * k.c5 * (std::sin(xmp) - k.sinmo);
        templ = templ + k.t3cof * tcube + tfour * (k.t4cof + t * k.t5cof);
    }
    // tempa is the square root of the axis ratio, hence the square; positive drag shrinks the
    // orbit with time.
    const double a = k.aodp * tempa * tempa;
    // Drag can take the eccentricity through zero on decaying orbits; keep it just above.
    const double e = std::max(eccentricity_ - tempe, 1e-6);
    const double xl = xmp + omega + xnode + k.xnodp * templ;
    const double beta2 = 1 - e * e;
    // Long-period periodics.
    const double axn = e * std::cos(omega);
    double temp = 1 / (a * beta2);
    const double xll = temp * k.xlcof * axn;
    const double aynl = temp * k.aycof;
    const double xlt = xl + xll;
    const double ayn = e * std::sin(omega) + aynl;
    // Kepler's equation.
    const double capu = std::fmod(xlt - xnode, kTwoPi);
    double epw = capu;
    double sinepw = 0, cosepw = 0, temp3 = 0, temp4 = 0, temp5 = 0, temp6 = 0;
    // Newton's method, usually done in a few rounds; the limit of ten ends the loop even if the
    // values are NaN and the tolerance is never met.
    for (int i = 0; i < 10; ++i) {
        sinepw = std::sin(epw);
        cosepw = std::cos(epw);
        temp3 = axn * sinepw;
        temp4 = ayn * cosepw;
        temp5 = axn * cosepw;
        temp6 = ayn * sinepw;
        const double next = (capu - temp4 + temp3 - epw) / (1 - temp5 - temp6) + epw;
        const bool done = std::fabs(next - epw) <= kTolerance;
        epw = next;
        if (done) break;
    }
    // The loop leaves with an updated angle, so its sine, cosine and products are computed again
    // for the final value.
    sinepw = std::sin(epw);
    cosepw = std::cos(epw);
    temp3 = axn * sinepw;
    temp4 = ayn * cosepw;
    temp5 = axn * cosepw;
    temp6 = ayn * sinepw;
    // Short-period periodics.
    const double ecose = temp5 + temp6;
    const double esine = temp3 - temp4;
    const double elsq = axn * axn + ayn * ayn;
    temp = 1 - elsq;
    const double pl = a * temp;
    const double r = a * (1 - ecose);
    const double temp2 = a / r;
    const double betal = std::sqrt(temp);
    temp3 = 1 / (1 + betal);
    const double cosu = temp2 * (cosepw - axn + ayn * esine * temp3);
    const double sinu = temp2 * (sinepw - ayn - axn * esine * temp3);
    // The angle from the ascending node to the satellite; atan2 keeps the right quadrant over the
    // full circle.
    const double u = std::atan2(sinu, cosu);
    const double sin2u = 2 * sinu * cosu;
    const double cos2u = 2 * cosu * cosu - 1;
    const double tp1 = kK2 / pl;
    const double tp2 = tp1 / pl;
    // Oblateness makes radius, angle, node and inclination swing twice per revolution, hence the
    // terms in 2u.
    const double rk = r * (1 - 1.5 * tp2 * betal * k.x3thm1) + 0.5 * tp1 * k.x1mth2 * cos2u;
    const double uk = u - 0.25 * tp2 * k.x7thm1 * sin2u;
    const double xnodek = xnode + 1.5 * tp2 * k.cosio * sin2u;
    const double xinck = inclination_ + 1.5 * tp2 * k.cosio * k.sinio * cos2u;
    const double sinuk = std::sin(uk), cosuk = std::cos(uk);
    const double sinik = std::sin(xinck), cosik = std::cos(xinck);
    const double sinnok = std::sin(xnodek), cosnok = std::cos(xnodek);
    const double xmx = -sinnok * cosik;
    const double xmy = cosnok * cosik;
    // Rotates the point at radius rk and angle uk out of the orbital plane by inclination and
    // node.
    position_[0] = rk * (xmx * sinuk + cosnok * cosuk);
    position_[1] = rk * (xmy * sinuk + sinnok * cosuk);
    position_[2] = rk * sinik * sinuk;
}

// Takes absolute Julian minutes and the position_ left by Step, so it must run after it.
void CSGP4Model::UpdateSubPoint(double absoluteMinutes) {
    const double days = (absoluteMinutes - kSiderealOriginMinutes) / 1440.0;
    const double turns = 0.27524987 + 1.00273790935 * days;
    // Only the fraction of a turn matters; dropping the whole turns keeps the angle within 0 to 2
    // pi.
    const double gst = kTwoPi * (turns - std::floor(turns));
    // Station in the inertial frame and the range vector in its horizon frame.
    const double theta = gst - stationLongitude_;
    // Station longitude is counted positive to the west, which is why it is subtracted: at 90
    // degrees west the station is a quarter turn behind Greenwich.
    const double ct = std::cos(theta), st = std::sin(theta);
    const double rx = position_[0] - stationAxis_ * ct;
    const double ry = position_[1] - stationAxis_ * st;
    const double rz = position_[2] - stationPlane_;
    const double south = stationSinLat_ * ct * rx + stationSinLat_ * st * ry - stationCosLat_ * rz;
    const double east = -st * rx + ct * ry;
    const double up = stationCosLat_ * ct * rx + stationCosLat_ * st * ry + stationSinLat_ * rz;
    range_ = std::sqrt(rx * rx + ry * ry + rz * rz);
    // Counted from north through east: a satellite due east gives 90 degrees, due south 180.
    azimuth_ = std::atan2(east, -south);
    if (azimuth_ < 0) azimuth_ += kTwoPi;
    // Rounding can push the ratio just past 1 near the zenith, where asin would return NaN.
    elevation_ = std::asin(std::clamp(up / range_, -1.0, 1.0));
    const double xy = std::hypot(position_[0], position_[1]);
    double lon = std::atan2(position_[1], position_[0]) - gst;
    // Brings the longitude to -pi..pi, here positive to the east, unlike that of the station.
    lon = std::remainder(lon, kTwoPi);
    subLongitude_ = lon;
    subLatitude_ = std::atan2(position_[2], xy);
    subHeight_ = std::sqrt(xy * xy + position_[2] * position_[2]) - kMeanRadiusRatio;
}

void CSGP4Model::PropagateTo(double minutesOfDay) {
    // The day number refers to noon, so 720 minutes lead back to 0 h. The station offset is
    // subtracted to get from station time to the time scale of the epoch.
    const double t = static_cast<double>(dayNumber_) * 1440.0 - 720.0 + minutesOfDay - stationOffset_ - epochMinutes_;
    // timeOffset_ shifts the satellite along its orbit only; the Earth's rotation below uses the
    // unshifted time.
    Step(t - timeOffset_);
    UpdateSubPoint(t + epochMinutes_);
}

// Fills the angles, height and sub-point of the record for its own date and time. With a null
// argument it returns -1 and changes nothing.
int CSGP4Model::Propagate(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time) {
    if (!station || !elements || !time) return -1;
    const int64_t day = JulianDayNumber(ParseInt(time->year, sizeof time->year), ParseInt(time->month, sizeof time->month),
                                        ParseInt(time->day, sizeof time->day));
    TakeElements(station, elements, day);
    timeOfDay_ = time->timeOfDay;
    PropagateTo(timeOfDay_);
    double az = azimuth_ * kDegrees;
    if (az > 360) az -= 360;
    time->azimuth = az;
    time->elevation = elevation_ * kDegrees;
    const double h = subHeight_ * kEarthRadiusKm;
    // NaN or absurd heights give no height rather than an undefined conversion.
    time->height = (std::isfinite(h) && std::fabs(h) < 2e9) ? static_cast<int32_t>(h) : 0;
    time->latitude = subLatitude_ * kDegrees;
    // The record counts longitude to the west from 0 to 360, so 10 degrees east becomes -10 and
    // then 350.
    double lon = -subLongitude_ * kDegrees;
    if (lon < 0) lon += 360;
    time->longitude = lon;
    return 0;
}

// Finds the first two northward equator crossings after 0 h of the record's day; its time of day
// is not used. If only the second is missing, the result is -1 but longitude and time of the first
// are already in node.
int CSGP4Model::PropagateSpan(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time,
                              TNodeCrossing* node) {
    if (!station || !elements || !time || !node) return -1;
    const int64_t day = JulianDayNumber(ParseInt(time->year, sizeof time->year), ParseInt(time->month, sizeof time->month),
                                        ParseInt(time->day, sizeof time->day));
    TakeElements(station, elements, day);
    // Two days of searching are plenty for any near-Earth orbit; beyond that (NaN positions,
    // an orbit that never crosses the equator) there is no node.
    constexpr int kCoarseLimit = 2 * 1440;
    // In steps of 1/360 minute this is one day.
    constexpr int kFineLimit = 360 * 1440;
    double minutes = 0;
    auto findNode = [&]() -> bool {
        int steps = 0;
        PropagateTo(minutes);
        // Minute steps lead to the southern hemisphere, then steps of a sixth of a second lead
        // back to the equator, so only a northward crossing ends the search. The negated test also
        // enters the loop for NaN, which the check inside turns into a failure.
        while (!(subLatitude_ < 0)) {
            if (std::isnan(subLatitude_) || ++steps > kCoarseLimit) return false;
            minutes += 1.0;
            PropagateTo(minutes);
        }
        steps = 0;
        while (subLatitude_ < 0) {
            if (++steps > kFineLimit) return false;
            minutes += 1.0 / 360.0;
            PropagateTo(minutes);
        }
        return !std::isnan(subLatitude_);
    };
    if (!findNode()) return -1;
    const double first = minutes;
    double lon = -subLongitude_ * kDegrees;
    if (lon < 0) lon += 360;
    node->longitude = lon;
    node->secondsToNode = first * 60.0;
    // Continues from the first node, where the latitude is no longer negative, so the search runs
    // through the northern half first. Nodes at 30.0 and 131.5 minutes give a period of 6090
    // seconds.
    if (!findNode()) return -1;
    node->nodalPeriod = (minutes - first) * 60.0;
    return 0;
}

// Gives the inertial position in Earth radii; elements must not be null. The placeholder station
// does not affect it, but replaces the model's station when the elements are marked changed, so a
// later look-angle call must mark them again.
void CSGP4Model::PositionSinceEpoch(TOrbitalElements* elements, double minutes, double out[3]) {
    static const TStationRecord kCentre = {"0", "0", "0", 0};
    TakeElements(&kCentre, elements, dayNumber_);
    Step(minutes - timeOffset_);
    std::copy(position_, position_ + 3, out);
}

// Repeats the recovery from InitSgp4, so it works before the first Step, but only once elements
// were taken; until then, or for a mean motion not above 0, guard the result against 0.
double CSGP4Model::GetSemiMajorAxisKm() const {
    if (meanMotion_ <= 0) return 0;
    const double e0 = eccentricity_;
    const double cosio = std::cos(inclination_);
    const double x3thm1 = 3 * cosio * cosio - 1;
    const double betao2 = 1 - e0 * e0;
    const double betao = std::sqrt(betao2);
    const double a1 = std::pow(kKe / meanMotion_, kTwoThirds);
    const double del1 = 1.5 * kK2 * x3thm1 / (a1 * a1 * betao * betao2);
    const double ao = a1 * (1 - del1 * (1.0 / 3.0 + del1 * (1 + 134.0 / 81.0 * del1)));
    const double delo = 1.5 * kK2 * x3thm1 / (ao * ao * betao * betao2);
    return std::pow(kKe / (meanMotion_ / (1 + delo)), kTwoThirds) * kEarthRadiusKm;
}

// Works on local values only, so a call between propagations disturbs neither the elements nor the
// stored station.
int CSGP4Model::GetSunLookAngles(const TStationRecord* station, TPropagationRecord* time, double* azimuth,
                                 double* elevation) {
    if (!station || !time) return -1;
    // Station as for a propagation, without touching the elements.
    const double lat = ParseDouble(station->latitude, sizeof station->latitude) / kDegrees;
    const double h = ParseDouble(station->height, sizeof station->height) / kEarthRadiusKm;
    const double lonWest = ParseDouble(station->longitude, sizeof station->longitude) / kDegrees;
    const double sl = std::sin(lat), cl = std::cos(lat);
    const double c = 1.0 / std::sqrt(1.0 - (2 * kFlattening - kFlattening * kFlattening) * sl * sl);
    const double axis = (h + c) * cl;
    const double plane = ((1 - kFlattening) * (1 - kFlattening) * c + h) * sl;
    const int64_t day = JulianDayNumber(ParseInt(time->year, sizeof time->year), ParseInt(time->month, sizeof time->month),
                                        ParseInt(time->day, sizeof time->day));
    // The same conversion as in PropagateTo, but left as absolute Julian minutes.
    const double absolute = static_cast<double>(day) * 1440.0 - 720.0 + time->timeOfDay - station->timeOffset;
    // Sun longitude from mean elements referred to Julian date 2415020.0.
    auto sunLongitude = [](double minutes) {
        const double t = minutes - 3477628800.0;
        const double m = 6.256584 + 1.1945812e-5 * t;
        const double l = 4.881628 + 1.1946383e-5 * t;
        const double e = 0.016709;
        double ea = m;
        // The eccentricity is small, so each round shrinks the error about sixtyfold and the loop
        // ends long before the limit.
        for (int i = 0; i < 20; ++i) {
            const double next = m + e * std::sin(ea);
            const bool done = std::fabs(next - ea) < 0.0017;
            ea = next;
            if (done) break;
        }
        const double v = 2 * std::atan(std::sqrt((1 + e) / (1 - e)) * std::tan(ea / 2));
        // l - m is the longitude of perigee. Jumps of v by a full turn do no harm, as only sine
        // and cosine of the result are used.
        return l - m + v;
    };
    constexpr double kObliquity = 0.4090906322570375;
    constexpr double kSunDistance = 23455.124905595476;
    double sun[3] = {0, 0, 0};
    // Averages the directions three days before and three days after the time; tilting by the
    // obliquity turns ecliptic into equatorial axes.
    for (double offset : {-4320.0, 4320.0}) {
        const double lon = sunLongitude(absolute + offset);
        sun[0] += std::cos(lon) / 2;
        sun[1] += std::sin(lon) * std::cos(kObliquity) / 2;
        sun[2] += std::sin(lon) * std::sin(kObliquity) / 2;
    }
    // The mean of two different unit vectors is shorter than 1, so it is scaled back before the
    // distance in Earth radii is applied.
    const double norm = std::sqrt(Dot(sun, sun));
    for (double& v : sun) v = v / norm * kSunDistance;
    const double days = (absolute - kSiderealOriginMinutes) / 1440.0;
    const double turns = 0.27524987 + 1.00273790935 * days;
    const double theta = kTwoPi * (turns - std::floor(turns)) - lonWest;
    const double ct = std::cos(theta), st = std::sin(theta);
    const double rx = sun[0] - axis * ct, ry = sun[1] - axis * st, rz = sun[2] - plane;
    const double south = sl * ct * rx + sl * st * ry - cl * rz;
    const double east = -st * rx + ct * ry;
    const double up = cl * ct * rx + cl * st * ry + sl * rz;
    double az = std::atan2(east, -south);
    if (az < 0) az += kTwoPi;
    // Either output may be null when the caller needs just the other.
    if (azimuth) *azimuth = az * kDegrees;
    if (elevation) *elevation = std::asin(std::clamp(up / std::sqrt(rx * rx + ry * ry + rz * rz), -1.0, 1.0)) * kDegrees;
    return 0;
}

}  // namespace halvarn
