// The scan geometry of a polar-orbiter image: one line point, along-track normal and scan
// axis per line (BuildLineTable), pixel and line to latitude and longitude (Locate) and back
// (LatLonToLinePixel).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
constexpr double kA = 6378.137;
constexpr double kF = 0.00335281066;
constexpr double kB = (1 - kF) * kA;
constexpr double kEarthRotation = 7.29211509e-5;  // rad/s
constexpr int16_t kNotFound = 32767;

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double LocalRadius(double sinLat) { return (1 - kF * sinLat * sinLat) * kA; }

}  // namespace

void CSGP4Model::BuildLineTable(TOrbitalElements* elements, const TAttitudeCorrection* attitude,
                                TScanGeometry* geometry) {
    if (!elements || !attitude || !geometry) return;
    const int lines = std::clamp<int>(geometry->lines, 0, kMaxScanLines);
    halfSwath_ = elements->halfSwath;
    sinHalfSwath_ = std::sin(halfSwath_ / kDegrees);
    cosHalfSwath_ = std::cos(halfSwath_ / kDegrees);
    geometry->sinHalfSwath = sinHalfSwath_;
    geometry->cosHalfSwath = cosHalfSwath_;
    const bool south = (elements->passDirection & 1) != 0;
    geometry->direction = south ? 1 : 0;
    if (lines == 0) return;

    auto lineMinutes = [&](int j) {
        if (geometry->kind == 1) {
            const double start = elements->startHour * 60.0 + elements->startMinute + elements->startSecond / 60.0;
            const double interval = elements->scanRate > 0 ? 1.0 / (elements->scanRate * 60.0) : 0.0;
            return start + (south ? j : lines - 1 - j) * interval;
        }
        return lineTimes_[0] / 60000.0 + (static_cast<double>(lineTimes_[j]) - lineTimes_[0]) / 60000.0;
    };

    // Pass 1: the turning point of the sub-satellite latitude gives the inclination.
    bool turned = false;
    double turningLatitude = 0;
    {
        double previous = 0, beforePrevious = 0;
        for (int j = 0; j < lines; ++j) {
            PropagateTo(lineMinutes(j));
            const double lat = subLatitude_;
            if (j >= 3) {
                const bool risingBefore = previous > beforePrevious;
                const bool risingNow = lat > previous;
                if (risingBefore != risingNow) {
                    turned = true;
                    turningLatitude = std::fabs(lat);
                }
            }
            beforePrevious = previous;
            previous = lat;
        }
    }
    const double inclination = turned ? std::acos(-std::cos(turningLatitude)) : elements->inclination;
    const double x = std::cos(inclination);
    const double sinInclination = std::sin(inclination);

    double cx = 0, cy = 0, cz = 0;
    if (attitude->steeringValid) {
        cx = attitude->steeringPitch;
        cy = attitude->steeringRoll;
        cz = attitude->steeringYaw;
    } else if (geometry->kind == 3) {
        const double c = elements->nodalPeriod * kEarthRotation / (2 * kPi);
        cz = std::sin(inclination) * c / (1 - std::cos(inclination) * c);
    }

    double previousPoint[3] = {0, 0, 0};
    double previousLat = 0;
    for (int j = 0; j < lines; ++j) {
        PropagateTo(lineMinutes(j));
        const double phi = subLatitude_;
        const double lambda = subLongitude_;
        // Height above the line point itself (the local ellipsoid radius), not above the mean
        // sphere: the scan rays start from the satellite's true distance.
        const double h = (subHeight_ + 0.998882406) * kA - LocalRadius(std::sin(phi));
        // Latitude trend along time decides which way the along-track axis points.
        bool falling = false;
        if (j > 0) {
            const bool laterIsHigher = phi > previousLat;
            const bool timeIncreases = lineMinutes(j) > lineMinutes(j - 1);
            falling = laterIsHigher != timeIncreases;
        } else if (lines > 1) {
            PropagateTo(lineMinutes(1));
            const double next = subLatitude_;
            falling = (next > phi) != (lineMinutes(1) > lineMinutes(0));
            PropagateTo(lineMinutes(0));
        }
        previousLat = phi;
        const double F = std::cos(phi) * std::cos(lambda);
        const double B = std::cos(phi) * std::sin(lambda);
        const double E = std::sin(phi);
        const double C = std::cos(phi) * std::cos(phi);
        double D = std::sqrt(C - x * x);
        if (std::isnan(D)) D = 0;
        if (falling) D = -D;
        const double n[3] = {F, B, E};
        const double a[3] = {-(F * D * E + B * x) / C, (F * x - B * D * E) / C, D};
        const double c[3] = {(B * D - F * E * x) / C, -(B * E * x + F * D) / C, x};
        const double u = std::acos(std::clamp(D / sinInclination, -1.0, 1.0));
        double pitch = cx * std::sin(2 * u);
        const double K = cz * std::cos(u);
        double yaw = K * (1 - K * K / 3);
        double roll = cy * std::sin(u);
        if (attitude->biasValid) {
            pitch += attitude->biasPitch;
            roll += attitude->biasRoll;
            yaw += attitude->biasYaw;
        }
        const double cp = std::cos(pitch), sp = std::sin(pitch);
        const double cr = std::cos(roll), sr = std::sin(roll);
        const double cyw = std::cos(yaw), syw = std::sin(yaw);
        double d[3], s[3], t[3], S[3];
        const double R = LocalRadius(E);
        for (int k = 0; k < 3; ++k) {
            d[k] = cr * cp * n[k] + cr * sp * a[k] - sr * c[k];
            s[k] = (cyw * sr * sp - syw * cp) * a[k] + cyw * cr * c[k] + (syw * sp + cyw * sr * cp) * n[k];
            t[k] = (cyw * cp + syw * sr * sp) * a[k] + syw * cr * c[k] + (syw * sr * cp - cyw * sp) * n[k];
            S[k] = (R + h) * n[k] - h * d[k];
        }
        double m = 0;
        if (j > 0) {
            const double diff[3] = {S[0] - previousPoint[0], S[1] - previousPoint[1], S[2] - previousPoint[2]};
            m = Dot(diff, t);
        }
        for (int k = 0; k < 3; ++k) {
            geometry->linePoint[j][k] = S[k];
            geometry->lineNormal[j][k] = m * t[k];
            geometry->scanAxis[j][k] = s[k];
            previousPoint[k] = S[k];
        }
        geometry->height[j] = (std::isfinite(h) && h >= 0 && h < 65535) ? static_cast<uint16_t>(std::lround(h)) : 0;
    }
}

namespace {

// Distance along the scan axis, in the tangent plane of the line point, of the ground point
// seen at a scan angle (given by its cotangent) from height H above a sphere of radius r. NaN
// when the ray misses the Earth.
double RayDistance(double cotg, double H, double r) {
    const double A = (H / r + 1) * (H / r + 1);
    const double root = std::sqrt((cotg * cotg + 1) * A - A * A);
    const double denominator = cotg >= 0 ? cotg + root : cotg - root;
    return (H * H / r + 2 * H) / denominator;
}

// Earth-central angle of the swath edge for kind-1 geometry.
double EdgeAngle(double r, double H, double sinS, double cosS) {
    const double rH = r + H;
    const double value = (std::sqrt(r * r - rH * rH * sinS * sinS) * cosS + sinS * sinS * rH) / r;
    return std::acos(std::clamp(value, -1.0, 1.0));
}

}  // namespace

void CSGP4Model::Locate(int pixel, int line, float* latitude, float* longitude, int16_t* height,
                        const TScanGeometry* geometry) {
    if (!geometry || !latitude || !longitude) return;
    const int lines = std::clamp<int>(geometry->lines, 1, kMaxScanLines);
    const int j = std::clamp(line, 0, lines - 1);
    const double halfWidth = (geometry->pixels / 2) * geometry->scale;
    if (halfWidth <= 0) return;
    double g = static_cast<double>(pixel) - geometry->pixels / 2;
    if (geometry->direction & 1) g = -g;
    if (g == 0) g = std::signbit(g) ? -1.0 : 1.0;
    const double H = geometry->height[j];
    const double* S = geometry->linePoint[j];
    const double* axis = geometry->scanAxis[j];
    const double sinS = geometry->sinHalfSwath, cosS = geometry->cosHalfSwath;
    const double scanAngle = std::atan2(sinS, cosS) * g / halfWidth;
    const double cotScan = 1.0 / std::tan(scanAngle);
    double r = kA;
    double point[3] = {S[0], S[1], S[2]};
    double distance = 0;
    for (int i = 0; i < 4; ++i) {
        if (geometry->kind == 1) {
            distance = r * std::tan(EdgeAngle(r, H, sinS, cosS) * g / halfWidth);
        } else {
            distance = RayDistance(cotScan, H, r);
        }
        for (int k = 0; k < 3; ++k) point[k] = S[k] + distance * axis[k];
        const double norm = std::sqrt(Dot(point, point));
        r = LocalRadius(point[2] / norm);
    }
    if (distance == 0) return;
    localRadius_ = r;
    // Geodetic latitude straight from the geocentric direction: tan(geodetic) = tan(geocentric) a^2/b^2.
    const double geodetic =
        std::atan2(point[2] * ((kA * kA) / (kB * kB)), std::sqrt(point[0] * point[0] + point[1] * point[1]));
    *latitude = static_cast<float>(geodetic * kDegrees);
    *longitude = static_cast<float>(-std::atan2(point[1], point[0]) * kDegrees);
    if (height) *height = static_cast<int16_t>(std::min<int>(geometry->height[j], 32767));
}

void CSGP4Model::SetGeometry(const TScanGeometry* geometry, const TGeometryScales* scales) {
    if (!geometry || !scales) return;
    if (!geometry_) geometry_ = std::make_unique<TScanGeometry>();
    std::memcpy(geometry_.get(), geometry, sizeof *geometry);
    pixelScale_ = scales->pixelScale;
    lineScale_ = scales->lineScale;
    pixelOffset_ = static_cast<int16_t>(scales->pixelScale * scales->pixelOffset);
    lineOffset_ = static_cast<int16_t>(scales->lineScale * scales->lineOffset);
    halfSwath_ = std::atan2(geometry->sinHalfSwath, geometry->cosHalfSwath) * kDegrees;
    sinHalfSwath_ = geometry->sinHalfSwath;
    cosHalfSwath_ = geometry->cosHalfSwath;
}

void CSGP4Model::LatLonToLinePixel(float latitude, float longitude, int16_t* pixel, int16_t* line) {
    if (!pixel || !line) return;
    *pixel = kNotFound;
    *line = kNotFound;
    const TScanGeometry* g = geometry_.get();
    if (!g || !std::isfinite(latitude) || !std::isfinite(longitude)) return;
    const int count = std::clamp<int>(g->lines, 0, kMaxScanLines);
    if (count < 4 || g->pixels <= 0) return;
    // Target on the ellipsoid.
    // Geocentric latitude's cosine and sine straight from the geodetic tangent.
    const double t = std::tan(latitude / kDegrees) * (kB * kB) / (kA * kA);
    double cosLat = 1.0 / std::sqrt(1.0 + t * t), sinLat = t * cosLat;
    if (!std::isfinite(t)) {  // a pole
        cosLat = 0.0;
        sinLat = latitude > 0 ? 1.0 : -1.0;
    }
    const double lon = longitude / kDegrees;
    const double radius = LocalRadius(sinLat);
    const double P[3] = {radius * cosLat * std::cos(lon), radius * cosLat * std::sin(lon), radius * sinLat};
    // Along-track position of the target against line j, in units of the line's spacing:
    // 0 on the line, -1 on the line before.
    auto along = [&](int j) {
        const double* S = g->linePoint[j];
        const double* N = g->lineNormal[j];
        const double diff[3] = {P[0] - S[0], P[1] - S[1], P[2] - S[2]};
        const double spacing = Dot(N, N);
        return spacing > 0 ? Dot(diff, N) / spacing : NAN;
    };
    // Line j covers the target when the target is not past the middle between it and the next
    // line; lines run one way, so the first covering line (the nearest) is found by bisection,
    // then a short scan.
    auto covers = [&](int j) { return along(j) <= 0.5; };
    int lo = 1, hi = count - 2;
    const double first = along(lo);
    if (!(first >= -0.5) || !covers(hi)) return;
    int j = lo;
    if (!covers(lo)) {
        // The along-track offset shrinks by about one per line: a few steps by it land next to
        // the covering line, which a short walk then settles; a table too uneven for that
        // falls back to bisection.
        int guess = lo;
        for (int step = 0; step < 3; ++step) {
            const double a = along(guess);
            if (!std::isfinite(a)) break;
            guess = std::clamp(guess + static_cast<int>(std::lround(a)), lo, hi);
        }
        if (covers(guess) && (guess == lo || !covers(guess - 1))) {
            j = guess;
        } else if (covers(guess) && guess - 1 > lo && !covers(guess - 2)) {
            j = guess - 1;
        } else if (!covers(guess) && guess + 1 <= hi && covers(guess + 1)) {
            j = guess + 1;
        } else {
            while (hi - lo >= 9) {
                const int mid = lo + (hi - lo) / 2;
                if (covers(mid)) hi = mid;
                else lo = mid;
            }
            j = lo;
            while (j <= hi && !covers(j)) ++j;
            if (j > hi) return;
        }
    }
    const double* S = g->linePoint[j];
    const double* axis = g->scanAxis[j];
    // Distance along the scan axis in the tangent plane of the line point, from the target's
    // direction alone: its along-track part (up to a line spacing) must not count as scan angle.
    const double lengthS = std::sqrt(Dot(S, S));
    const double towardsS = Dot(P, S) / lengthS;
    if (!(towardsS > 0)) return;
    const double across = lengthS * Dot(P, axis) / towardsS;
    const double H = g->height[j];
    const double r = LocalRadius(P[2] / std::sqrt(Dot(P, P)));
    localRadius_ = r;
    const double halfWidth = g->pixels / 2;
    const double halfSwath = std::atan2(g->sinHalfSwath, g->cosHalfSwath);
    // Earth-central angle gamma of the target from the line point, with its sine and cosine
    // taken from its tangent directly.
    const double tanGamma = across / r;
    double offset;
    if (g->kind == 1) {
        offset = halfWidth * std::atan(tanGamma) / EdgeAngle(r, H, g->sinHalfSwath, g->cosHalfSwath);
    } else {
        const double cosGamma = 1.0 / std::sqrt(1.0 + tanGamma * tanGamma);
        const double angle = std::atan2(tanGamma * cosGamma, H / r + 1 - cosGamma);
        offset = halfWidth * angle / halfSwath;
    }
    if (g->direction & 1) offset = -offset;
    offset *= pixelScale_ * g->scale;
    // The forward solution reaches a full half width on one side (pixel 0): allow for it and
    // for rounding.
    if (!std::isfinite(offset) || std::fabs(offset) > halfWidth * g->scale + 0.5) return;
    // Rounded rather than truncated, so that the forward and inverse meet at the same pixel.
    const long p = std::lround(halfWidth * pixelScale_ - offset);
    const long l = static_cast<long>(j) * static_cast<long>(lineScale_);
    // Check against the forward solution.
    float checkLat = NAN, checkLon = NAN;
    Locate(static_cast<int>(g->pixels - p / pixelScale_), j, &checkLat, &checkLon, nullptr, g);
    double target = longitude;
    if (target > 180) target -= 360;
    const double dLon = std::remainder(static_cast<double>(checkLon) + target, 360.0);
    if (!(std::fabs(checkLat - latitude) <= 3.0) || !(std::fabs(dLon) <= 3.0)) return;
    const long px = p - pixelOffset_, ln = l - lineOffset_;
    if (px < -32768 || px > 32767 || ln < -32768 || ln > 32767) return;
    *pixel = static_cast<int16_t>(px);
    *line = static_cast<int16_t>(ln);
}

double CSGP4Model::GetScanAngle(int pixel, const TScanGeometry* geometry) const {
    if (!geometry || geometry->pixels <= 0) return 0;
    const double W = geometry->pixels;
    const double p = std::clamp(pixel, 0, geometry->pixels - 1);
    const double half = W / 2 * geometry->scale;
    return std::atan2(std::tan(halfSwath_ / kDegrees) * std::fabs(p + 0.5 - half), half) * kDegrees;
}

}  // namespace halvarn
