/*
 * Turns the binary records of an overlay file into thinned polylines on a drawing target.
 * TraceFile loads the file and hands the bytes to TraceRecords, which decodes the points, fills in
 * long steps and passes them through Queue. Flush projects a batch at a time, and Take decides
 * which of the projected pixels become vertices. The thinning state runs on across batches and is
 * reset at the start of a record, so batch borders leave no trace in the line. OverlayFileDamage
 * walks the same layout separately to describe broken files.
 */
#include "navigation/overlay_tracer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "navigation/navigation.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {
namespace {

constexpr uint16_t kReversedLongitudes = 1000;
constexpr size_t kRecordHeader = 8;

// Puts the bytes together lowest first, so the result does not depend on the machine's byte order
// or on alignment.
float F32(const uint8_t* p) {
    uint32_t bits = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The same double to the bit: the navigation gives it the same place.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool ToDevicePoint(double x, double y, TDrawPoint* point) {
    // Two accepted coordinates differ by less than 2^31, so the subtractions in Take cannot
    // overflow an int. Written as a negated test, it refuses NaN too.
    constexpr double kLimit = 1 << 30;
    if (!(std::fabs(x) < kLimit) || !(std::fabs(y) < kLimit)) return false;
    point->x = static_cast<int32_t>(x);
    point->y = static_cast<int32_t>(y);
    return true;
}

COverlayTracer::COverlayTracer(const CNavigation& navigation, CDrawTarget& target, int threshold, double increment)
    : navigation_(navigation), target_(target), threshold_(threshold), increment_(increment) {}

// Keeps a point once it is threshold_ pixels from the last kept one on either axis. With threshold
// 4 and x at 10, 12, 14 and a final 15: 10 is remembered, 12 dropped, 14 draws MoveTo 10 and
// LineTo 14, and 15 is added as the record's end. A record that never gets that far from its first
// pixel draws nothing.
void COverlayTracer::Take(bool placed, TDrawPoint p, bool lastOfRecord) {
    if (!placed) {
        // A point without a place ends the run; the next placed point starts a new one.
        havePixel_ = false;
        drawn_ = false;
        return;
    }
    if (!havePixel_) {
        previous_ = p;
        havePixel_ = true;
        return;
    }
    const bool far = std::abs(p.x - previous_.x) >= threshold_ || std::abs(p.y - previous_.y) >= threshold_;
    const bool moved = p.x != previous_.x || p.y != previous_.y;
    if (!far && !(lastOfRecord && drawn_ && moved)) return;
    if (!drawn_) {
        // MoveTo waits until a second vertex is certain, so tiny shapes leave no stray moves in
        // the path.
        target_.MoveTo(previous_);
        drawn_ = true;
        ++vertices_;
    }
    target_.LineTo(p);
    ++vertices_;
    previous_ = p;
}

void COverlayTracer::Queue(double latitude, double longitude) {
    // Flushing waits for the next point rather than for a full batch. So the final Flush of a
    // record still holds its last point and can mark it.
    if (latitudes_.size() == kBatch) Flush(false);
    latitudes_.push_back(latitude);
    longitudes_.push_back(longitude);
}

void COverlayTracer::Flush(bool endsRecord) {
    const size_t n = latitudes_.size();
    if (n == 0) return;
    navigation_.LatLonToViewMany(latitudes_.data(), longitudes_.data(), n, x_.data(), y_.data(), placed_.get());
    projections_ += n;
    for (size_t i = 0; i < n; ++i) {
        TDrawPoint p;
        const bool placed = placed_[i] && ToDevicePoint(x_[i], y_[i], &p);
        // The first point is kept even when it has no place, because a ring's closing point must
        // then fail in the same way.
        if (needFirst_) {
            firstPlaced_ = placed;
            first_ = p;
            needFirst_ = false;
        }
        Take(placed, p, endsRecord && i == n - 1);
    }
    latitudes_.clear();
    longitudes_.clear();
}

void COverlayTracer::TraceRecords(const uint8_t* data, size_t size) {
    const double limit = 2 * increment_;
    latitudes_.reserve(kBatch);
    longitudes_.reserve(kBatch);
    x_.resize(kBatch);
    y_.resize(kBatch);
    if (!placed_) placed_ = std::make_unique<bool[]>(kBatch);
    size_t at = 0;
    // A record is an 8-byte header, with the kind at byte 4 and the point count at byte 6,
    // followed by 8 bytes a point: latitude, then longitude.
    while (size - at >= kRecordHeader) {
        const uint8_t* header = data + at;
        const uint16_t kind = static_cast<uint16_t>(header[4] | header[5] << 8);
        const int16_t count = static_cast<int16_t>(header[6] | header[7] << 8);
        at += kRecordHeader;
        if (count <= 0) continue;
        const size_t bytes = size_t(count) * 8;
        if (size - at < bytes) return;  // a short record ends the file, undrawn
        havePixel_ = false;
        drawn_ = false;
        needFirst_ = true;
        double lastLatitude = 0, lastLongitude = 0, firstLatitude = 0, firstLongitude = 0;
        // Most records are rings that end on their first point: that point is projected once.
        bool closes = false;
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = data + at + size_t(i) * 8;
            const double latitude = F32(p);
            double longitude = F32(p + 4);
            // Mirrors the longitude: 30 becomes -30, and 350 becomes 370, the same meridian as 10.
            if (kind == kReversedLongitudes) longitude = longitude < 180.0 ? -longitude : 720.0 - longitude;
            if (i > 0) {
                const double dLat = latitude - lastLatitude;
                double dLon = longitude - lastLongitude;
                // Takes the short way round: from 179 to -179 the difference is -358, which
                // becomes 2, so the points filled in run on past 180.
                if (dLon >= 180.0)
                    dLon -= 360.0;
                else if (dLon <= -180.0)
                    dLon += 360.0;
                // Steps of up to two increments stay as they are. With increment 0.1, a step of 1
                // degree is cut into 10 parts and gets 9 extra points. An increment of zero turns
                // this off and avoids the division.
                if (increment_ > 0 && (std::fabs(dLat) > limit || std::fabs(dLon) > limit)) {
                    const double larger = std::fabs(dLat) > std::fabs(dLon) ? std::fabs(dLat) : std::fabs(dLon);
                    const double steps = larger / increment_;
                    // Hostile points (NaN, huge) cannot ask for more steps than a full circle needs.
                    const int n = steps > 0 && steps < 360.0 / increment_ + 1 ? static_cast<int>(steps) : 0;
                    for (int k = 1; k < n; ++k) Queue(lastLatitude + k * (dLat / n), lastLongitude + k * (dLon / n));
                }
            } else {
                firstLatitude = latitude;
                firstLongitude = longitude;
            }
            closes = i > 0 && i == count - 1 && SameBits(latitude, firstLatitude) &&
                     SameBits(longitude, firstLongitude);
            if (!closes) Queue(latitude, longitude);
            lastLatitude = latitude;
            lastLongitude = longitude;
        }
        // For a ring the last queued point is not yet the record's end; the Take below ends it on
        // the first point's pixel.
        Flush(!closes);
        if (closes) Take(firstPlaced_, first_, true);
        at += bytes;
    }
}

// The file is closed on whichever way out. The damage check follows the tracing, so the usable
// records of a damaged file are drawn first.
bool COverlayTracer::TraceFile(const std::string& path, std::string* why, std::string* damage) {
    std::FILE* opened = OpenRegularFileForReading(path, why, kMaxFile);
    if (!opened) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        if (bytes.size() + n > kMaxFile) break;  // grown since it was opened
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A read failure part-way still draws what was read.
    TraceRecords(bytes.data(), bytes.size());
    if (damage) *damage = OverlayFileDamage(bytes.data(), bytes.size());
    return true;
}

// Follows the steps of TraceRecords without drawing. A 20-byte file whose first record claims 2
// points needs 8 + 16 = 24 bytes and is cut short.
std::string OverlayFileDamage(const uint8_t* data, size_t size) {
    size_t at = 0;
    bool points = false;
    while (at < size) {
        if (size - at < kRecordHeader)
            return StrFormat("cut short (%zu bytes, where a record's header starts at byte %zu)", size, at);
        const int16_t count = static_cast<int16_t>(data[at + 6] | data[at + 7] << 8);
        const size_t bytes = count > 0 ? size_t(count) * 8 : 0;
        if (size - at - kRecordHeader < bytes)
            return StrFormat("cut short (%zu bytes, where the record at byte %zu ends at byte %zu)", size, at,
                             at + kRecordHeader + bytes);
        points = points || count > 0;
        at += kRecordHeader + bytes;
    }
    // Zero-filled bytes read as headers with a count of 0, so the walk reaches the end without
    // finding a point.
    if (size > 0 && !points) return StrFormat("not an overlay file (%zu bytes, and no point in any record)", size);
    return {};
}

}  // namespace halvarn
