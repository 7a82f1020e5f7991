/*
 * Turns orbital elements into a table of scan-line geometry and uses it to convert between image
 * pixels and latitude and longitude. The table comes from BuildFromElements, from an archive
 * through Serialize or from another object through CopyFrom; while it holds no lines, both lookups
 * return false. A display position first becomes a native one inside the stored rectangle, with
 * the mirroring applied, and ToModel then turns that into the model's own pixel and line. The
 * forward lookup reads the table directly, while the inverse one first has the model prepared from
 * it, which prepared_ records. Whatever changes the table must therefore call FreePrepared.
 */
#include "navigation/sgp4_navigation.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {
namespace {

// LatLonToPixel takes a point as outside the pass only when both the pixel and the line come back
// with this value.
constexpr int16_t kNotCovered = 0x7FFF;

template <size_t N>
void StoreText(CArchiveStream& ar, const char (&text)[N]) {
    // strnlen stops at the field's end, so a text that fills the field without a terminator is
    // stored whole.
    ar << std::string(text, strnlen(text, N));
}

// Keeps at most N characters: a text may fill its field without a terminator, as stored.
template <size_t N>
void LoadText(CArchiveStream& ar, char (&text)[N]) {
    std::string value;
    ar >> value;
    std::memset(text, 0, N);
    std::memcpy(text, value.data(), std::min(value.size(), N));
}

// Unlike LoadText, this keeps at most N - 1 characters, so the field always ends in a zero; a
// longer text is cut.
template <size_t N>
void SetText(char (&text)[N], const std::string& value) {
    std::memset(text, 0, N);
    std::memcpy(text, value.data(), std::min(value.size(), N - 1));
}

// One per-line table: a count, then that many entries; entries beyond the table are read
// and dropped so that the archive stays in step.
void SerializeVectors(CArchiveStream& ar, double (*table)[3]) {
    if (ar.IsStoring()) {
        ar << int32_t{kMaxScanLines};
        for (int i = 0; i < kMaxScanLines; ++i) ar << table[i][0] << table[i][1] << table[i][2];
        return;
    }
    int32_t count = 0;
    ar >> count;
    if (count < 0) throw CArchiveException(CArchiveException::kBadFormat, "negative table count");
    double ignored[3];
    for (int32_t i = 0; i < count; ++i) {
        // With fewer entries than the table holds, the rest keep what they had, which is zero
        // because Serialize resets the object before loading.
        double* entry = i < kMaxScanLines ? table[i] : ignored;
        ar >> entry[0] >> entry[1] >> entry[2];
    }
}

void SerializeHeights(CArchiveStream& ar, uint16_t* heights) {
    if (ar.IsStoring()) {
        ar << int32_t{kMaxScanLines};
        for (int i = 0; i < kMaxScanLines; ++i) ar << heights[i];
        return;
    }
    int32_t count = 0;
    ar >> count;
    if (count < 0) throw CArchiveException(CArchiveException::kBadFormat, "negative table count");
    uint16_t ignored = 0;
    for (int32_t i = 0; i < count; ++i) ar >> (i < kMaxScanLines ? heights[i] : ignored);
}

}  // namespace

CSGP4Navigation::CSGP4Navigation() : CNavigation(kTypeSGP4), table_(std::make_unique<TScanGeometry>()) {
    ResetValues();
}

CSGP4Navigation::~CSGP4Navigation() { FreePrepared(); }

// Drops what LatLonToPixel prepared. The flag has to be cleared together with the model's line
// table, so that the next inverse lookup calls SetGeometry again instead of relying on a freed
// table.
void CSGP4Navigation::FreePrepared() const {
    model_.FreeLineTable();
    prepared_ = 0;
}

// Brings the object to the empty state shared by construction, Reset, loading and building. Zero
// table lines and an empty rectangle make IsValid false. The rate starts at 6 instead of 0, the
// same fallback BuildFromElements uses.
void CSGP4Navigation::ResetValues() {
    FreePrepared();
    propagation_ = {};
    std::memset(table_.get(), 0, sizeof *table_);
    left_ = top_ = right_ = bottom_ = 0;
    mode_ = 0;
    std::memset(valueTexts_, 0, sizeof valueTexts_);
    elements_ = {};
    std::memset(year_, 0, sizeof year_);
    std::memset(month_, 0, sizeof month_);
    std::memset(day_, 0, sizeof day_);
    startTime_ = 0;
    startValue_ = 0;
    std::fill(std::begin(startValues_), std::end(startValues_), 0.0);
    linesPerSecond_ = 6;
    attitude_ = {};
}

void CSGP4Navigation::Reset() {
    CNavigation::Reset();
    ResetValues();
}

void CSGP4Navigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    const auto* source = dynamic_cast<const CSGP4Navigation*>(&other);
    // With a source of another navigation type only the base part is copied, and the fields below
    // stay as they were.
    if (!source || source == this) return;
    // The prepared inverse lookup belongs to the old table, so it goes before the new one is
    // copied in; it is not copied but made again on demand.
    FreePrepared();
    propagation_ = source->propagation_;
    std::memcpy(table_.get(), source->table_.get(), sizeof *table_);
    left_ = source->left_;
    top_ = source->top_;
    right_ = source->right_;
    bottom_ = source->bottom_;
    mode_ = source->mode_;
    std::memcpy(valueTexts_, source->valueTexts_, sizeof valueTexts_);
    elements_ = source->elements_;
    std::memcpy(year_, source->year_, sizeof year_);
    std::memcpy(month_, source->month_, sizeof month_);
    std::memcpy(day_, source->day_, sizeof day_);
    startTime_ = source->startTime_;
    startValue_ = source->startValue_;
    std::copy(std::begin(source->startValues_), std::end(source->startValues_), startValues_);
    linesPerSecond_ = source->linesPerSecond_;
    attitude_ = source->attitude_;
}

// Writes and reads the fields in one fixed order, so a change on one side needs the same change on
// the other. New fields need a higher version and a matching check on loading. The propagation_
// state is not archived and stays cleared after a load.
void CSGP4Navigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    TScanGeometry& t = *table_;
    if (ar.IsStoring()) {
        ar << kFormatVersion << t.kind << t.lines << t.pixels << t.reserved << t.scale;
        SerializeVectors(ar, t.linePoint);
        SerializeVectors(ar, t.lineNormal);
        SerializeVectors(ar, t.scanAxis);
        SerializeHeights(ar, t.height);
        ar << t.sinHalfSwath << t.cosHalfSwath << t.direction;
        ar << left_ << top_ << right_ << bottom_ << mode_;
        for (auto& text : valueTexts_) StoreText(ar, text);
        // The 16-bit counts travel as unsigned values and are cast back on loading: a pass
        // direction of -1 is written as 65535 and read as -1 again.
        ar << static_cast<uint16_t>(elements_.passDirection) << static_cast<uint16_t>(elements_.pixels)
           << elements_.halfSwath << static_cast<uint16_t>(elements_.scanRate)
           << static_cast<uint16_t>(elements_.lines);
        ar << elements_.timeOffset << elements_.meanAnomaly << elements_.rightAscension
           << elements_.argumentOfPerigee << elements_.eccentricity << elements_.inclination << elements_.meanMotion
           << elements_.meanMotionDot2 << elements_.meanMotionDDot6 << elements_.bstar << elements_.epoch
           << elements_.nodalPeriod;
        StoreText(ar, year_);
        StoreText(ar, month_);
        StoreText(ar, day_);
        ar << startTime_ << startValue_;
        for (double v : startValues_) ar << v;
        ar << linesPerSecond_;
        ar << attitude_.biasValid << attitude_.biasPitch << attitude_.biasRoll << attitude_.biasYaw
           << attitude_.steeringValid << attitude_.steeringPitch << attitude_.steeringRoll << attitude_.steeringYaw;
        return;
    }
    // Resetting first gives defaults to the fields an older archive lacks: before version 3, for
    // example, the line rate stays at 6. It also drops the inverse lookup prepared for the
    // previous table.
    ResetValues();
    int32_t version = 0;
    ar >> version >> t.kind >> t.lines >> t.pixels >> t.reserved >> t.scale;
    // A line count the table cannot hold would make every later lookup read past it.
    if (t.lines < 0 || t.lines > kMaxScanLines) {
        // Clears the header just read, so that a caller who catches the exception is not left with
        // the rejected line count.
        ResetValues();
        throw CArchiveException(CArchiveException::kBadFormat, "line count outside the table");
    }
    SerializeVectors(ar, t.linePoint);
    SerializeVectors(ar, t.lineNormal);
    SerializeVectors(ar, t.scanAxis);
    SerializeHeights(ar, t.height);
    ar >> t.sinHalfSwath >> t.cosHalfSwath >> t.direction;
    ar >> left_ >> top_ >> right_ >> bottom_ >> mode_;
    if (version >= 2) {
        for (auto& text : valueTexts_) LoadText(ar, text);
        uint16_t direction = 0, pixels = 0, scanRate = 0, lines = 0;
        ar >> direction >> pixels >> elements_.halfSwath >> scanRate >> lines;
        elements_.passDirection = static_cast<int16_t>(direction);
        elements_.pixels = static_cast<int16_t>(pixels);
        elements_.scanRate = static_cast<int16_t>(scanRate);
        elements_.lines = static_cast<int16_t>(lines);
        ar >> elements_.timeOffset >> elements_.meanAnomaly >> elements_.rightAscension >>
            elements_.argumentOfPerigee >> elements_.eccentricity >> elements_.inclination >> elements_.meanMotion >>
            elements_.meanMotionDot2 >> elements_.meanMotionDDot6 >> elements_.bstar >> elements_.epoch >>
            elements_.nodalPeriod;
        LoadText(ar, year_);
        LoadText(ar, month_);
        LoadText(ar, day_);
        ar >> startTime_ >> startValue_;
        for (double& v : startValues_) ar >> v;
    }
    if (version >= 3) ar >> linesPerSecond_;
    if (version >= 5) {
        ar >> attitude_.biasValid >> attitude_.biasPitch >> attitude_.biasRoll >> attitude_.biasYaw >>
            attitude_.steeringValid >> attitude_.steeringPitch >> attitude_.steeringRoll >> attitude_.steeringYaw;
    }
}

// Both parts are needed: a table with lines and a rectangle with some area.
bool CSGP4Navigation::IsValid() const { return table_->lines > 0 && right_ > left_ && bottom_ > top_; }

// Mode 1 swaps the meaning of the direction: direction 1 is mirrored in the other modes, direction
// 0 only in mode 1. Any other direction is not mirrored. The display conversions, ToModel and
// LatLonToPixel all ask this method, which keeps them in agreement.
bool CSGP4Navigation::IsColumnReversed() const {
    return (table_->direction == 1 && mode_ != 1) || (table_->direction == 0 && mode_ == 1);
}

bool CSGP4Navigation::IsLineReversed() const { return table_->direction == 0; }
namespace {

// Stored rectangles come from outside: their arithmetic must not overflow.
int Span(int32_t from, int32_t to) { return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, 0, INT32_MAX)); }
// Turns an exclusive end into the last index; an end of INT32_MIN stays there instead of wrapping
// round.
int Last(int32_t end) { return static_cast<int>(std::max<int64_t>(int64_t{end} - 1, INT32_MIN)); }
int ToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

// The rectangle excludes its right and bottom edges: left 100 and right 300 give 200 columns. An
// inverted rectangle gives 0.
int CSGP4Navigation::GetColumns() const { return Span(left_, right_); }
int CSGP4Navigation::GetLines() const { return Span(top_, bottom_); }

// Both ends are inclusive. An empty range still returns true, with last below first: left 0 and
// right 0 give 0 and -1.
bool CSGP4Navigation::GetColumnRange(int* first, int* last) const {
    if (first) *first = left_;
    if (last) *last = Last(right_);
    return true;
}

bool CSGP4Navigation::GetLineRange(int* first, int* last) const {
    if (first) *first = top_;
    if (last) *last = Last(bottom_);
    return true;
}

bool CSGP4Navigation::ContainsColumn(int column) const { return left_ <= column && column < right_; }
bool CSGP4Navigation::ContainsLine(int line) const { return top_ <= line && line < bottom_; }

// The base class gives a position counted from 0, which is mirrored within the rectangle and only
// then moved by its origin. With left 100, right 300 and reversed columns, column 0 becomes 199
// and then 299. The 64-bit sums are checked before out is written, so a failure here leaves it
// untouched.
bool CSGP4Navigation::DisplayToNative(int column, int line, int out[2]) const {
    int native[2];
    if (!out || !CNavigation::DisplayToNative(column, line, native)) return false;
    const int64_t w = GetColumns(), h = GetLines();
    int64_t c = native[0], l = native[1];
    if (IsColumnReversed()) c = w - c - 1;
    if (IsLineReversed()) l = h - l - 1;
    c += left_;
    l += top_;
    if (c < INT32_MIN || c > INT32_MAX || l < INT32_MIN || l > INT32_MAX) return false;
    out[0] = static_cast<int>(c);
    out[1] = static_cast<int>(l);
    return true;
}

// Undoes DisplayToNative in the opposite order: the origin comes off first, then the mirroring,
// then the base class conversion. Positions outside the rectangle are not refused here.
bool CSGP4Navigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    double c = column - left_, l = line - top_;
    if (IsColumnReversed()) c = GetColumns() - 1 - c;
    if (IsLineReversed()) l = GetLines() - 1 - l;
    return CNavigation::NativeToDisplay(c, l, x, y);
}

// Does the same for whole pixels, in 64 bits, and fails when the result does not fit an int.
bool CSGP4Navigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    int64_t c = int64_t{column} - left_, l = int64_t{line} - top_;
    if (IsColumnReversed()) c = GetColumns() - 1 - c;
    if (IsLineReversed()) l = GetLines() - 1 - l;
    if (c < INT32_MIN || c > INT32_MAX || l < INT32_MIN || l > INT32_MAX) return false;
    return CNavigation::NativeToDisplayInt(static_cast<int>(c), static_cast<int>(l), out);
}

// The model's pixels run against unreversed columns, so it is the unreversed case that is mirrored
// here. With 2048 pixels, column 0 becomes pixel 2047, or stays 0 when columns are reversed. Lines
// work the other way: only reversed ones are mirrored.
void CSGP4Navigation::ToModel(int column, int line, int* pixel, int* modelLine) const {
    *pixel = IsColumnReversed() ? column : ToInt(int64_t{table_->pixels} - column - 1);
    *modelLine = IsLineReversed() ? ToInt(int64_t{table_->lines} - line - 1) : line;
}

bool CSGP4Navigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    if (!ContainsColumn(column) || !ContainsLine(line) || table_->lines <= 0) return false;
    int pixel = 0, modelLine = 0;
    ToModel(column, line, &pixel, &modelLine);
    // Starting from NaN makes a result that Locate leaves unset count as no position.
    float lat = NAN, lon = NAN;
    model_.Locate(pixel, modelLine, &lat, &lon, nullptr, table_.get());
    if (std::isnan(lat) || std::isnan(lon)) return false;
    if (latitude) *latitude = lat;
    // The sign of the model's longitude is turned for the caller. GetViewingAnglesAtDisplay does
    // the same with the longitude it gets from Locate, so the two can be subtracted.
    if (longitude) *longitude = -lon;
    return true;
}

// Gives native coordinates, without checking them against the rectangle; a caller who needs a
// pixel inside it can ask ContainsColumn and ContainsLine.
bool CSGP4Navigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    if (table_->lines <= 0) return false;
    // Preparation waits for the first inverse lookup after the table changes, and later lookups
    // reuse it. The method is const but writes this cached state.
    if (!prepared_) {
        const TGeometryScales scales{1.0f, 1.0f, 0, 0};
        model_.SetGeometry(table_.get(), &scales);
        prepared_ = 1;
    }
    int16_t farPixel = 0, modelLine = 0;
    model_.LatLonToLinePixel(static_cast<float>(latitude), static_cast<float>(longitude), &farPixel, &modelLine);
    if (farPixel == kNotCovered && modelLine == kNotCovered) return false;
    // The model counts the inverse pixel from the far side; undo that and the same mirroring
    // as the forward direction, so that the two invert each other.
    const int pixel = table_->pixels - farPixel;
    // With 2048 pixels, a farPixel of 1 gives pixel 2047, which is column 0 unreversed and column
    // 2047 reversed, just as ToModel maps them.
    const int c = IsColumnReversed() ? pixel : table_->pixels - pixel - 1;
    const int l = IsLineReversed() ? table_->lines - modelLine - 1 : modelLine;
    if (column) *column = c;
    if (line) *line = l;
    return true;
}

namespace {

// Serves both as the radius of the point on the ground and as the base to which the satellite's
// height is added; the two must agree for the triangle to be right.
constexpr double kEquatorRadiusKm = 6378.137;

// Satellite zenith and azimuth of a point seen from a low-orbit satellite over (satLat, satLon)
// at orbitRadius km from the centre. The geostationary routine's slant range and central angle
// only hold for a satellite over the equator 42164 km out; here both are the general ones (the
// great-circle angle and the cosine rule), with the azimuth in that routine's -90..90 form.
bool LowOrbitViewingAngles(double latitude, double longitude, double satLat, double satLon, double orbitRadius,
                           double* zenith, double* azimuth) {
    constexpr double d = M_PI / 180;
    // Rounding can push the cosine slightly past 1, which would make the square root below NaN;
    // hence the clamp.
    const double cosGamma = std::clamp(std::sin(latitude * d) * std::sin(satLat * d) +
                                           std::cos(latitude * d) * std::cos(satLat * d) * std::cos((satLon - longitude) * d),
                                       -1.0, 1.0);
    const double sinGamma = std::sqrt(1 - cosGamma * cosGamma);
    if (zenith) {
        // A point 10 degrees from the subsatellite point, with an orbit radius of 7228.137 km (850
        // km up), has a range of about 1457 km and a zenith angle of about 59.5 degrees.
        const double range = std::sqrt(kEquatorRadiusKm * kEquatorRadiusKm + orbitRadius * orbitRadius -
                                       2 * kEquatorRadiusKm * orbitRadius * cosGamma);
        // Sine rule: the angle at the point between the centre and the satellite is 180 - zenith.
        *zenith = range <= 0 ? 0.0 : std::asin(std::clamp(orbitRadius * sinGamma / range, -1.0, 1.0)) / d;
    }
    // The azimuth is positive when the satellite lies to the east. Its arcsine form does not tell
    // north from south: a satellite due north and one due south both give 0.
    if (!azimuth) return true;
    // The zenith angle has already been written by now, so it is usable even though the result is
    // false.
    if (sinGamma == 0.0) return false;  // below the satellite: no direction
    *azimuth = std::asin(std::clamp(std::cos(satLat * d) * std::sin((satLon - longitude) * d) / sinGamma, -1.0, 1.0)) / d;
    return true;
}

}  // namespace

bool CSGP4Navigation::GetViewingAnglesAtDisplay(int x, int y, double* zenith, double* azimuth) const {
    int native[2];
    double latitude = 0, longitude = 0;
    if (!DisplayToNative(x, y, native) || !PixelToLatLon(native[0], native[1], &latitude, &longitude)) return false;
    // The same line mirroring as in ToModel, so that the satellite position comes from the scan
    // line that holds the pixel.
    const int modelLine = IsLineReversed() ? ToInt(int64_t{table_->lines} - native[1] - 1) : native[1];
    float subLat = NAN, subLon = NAN;
    int16_t height = 0;
    // The middle pixel of the scan line is taken as the point below the satellite. Its height, in
    // km, gives the orbit radius.
    model_.Locate(table_->pixels / 2, modelLine, &subLat, &subLon, &height, table_.get());
    if (std::isnan(subLat) || std::isnan(subLon)) return false;
    return LowOrbitViewingAngles(latitude, longitude, subLat, -subLon, height + kEquatorRadiusKm, zenith, azimuth);
}

// Builds everything anew from one pass. Arguments that fail the checks return false before
// anything changes. Kinds other than 1 need lineTimes with one entry per line. The elements and
// attitude must not refer to this object's own members, because ResetValues clears those before
// they are copied.
bool CSGP4Navigation::BuildFromElements(const TOrbitalElements& elements, const TAttitudeCorrection& attitude,
                                        int kind, int year, int month, int day, const int32_t* lineTimes) {
    if (elements.lines < 1 || elements.lines > kMaxScanLines || elements.pixels < 2) return false;
    if (kind != 1 && !lineTimes) return false;
    ResetValues();
    elements_ = elements;
    elements_.changed = 1;
    attitude_ = attitude;
    // The date is kept as padded text: month 7 becomes a space and a 7.
    SetText(year_, StrFormat("%4d", year));
    SetText(month_, StrFormat("%2d", month));
    SetText(day_, StrFormat("%2d", day));
    linesPerSecond_ = elements.scanRate > 0 ? elements.scanRate : 6;
    const TStationRecord centre = {"0", "0", "0", 0};
    // The copies use the sizes of this object's fields, so those in propagation_ must be at least
    // as large.
    std::memcpy(propagation_.year, year_, sizeof year_);
    std::memcpy(propagation_.month, month_, sizeof month_);
    std::memcpy(propagation_.day, day_, sizeof day_);
    // Minutes since midnight: 13:45:30 gives 825.5.
    propagation_.timeOfDay = elements.startHour * 60.0 + elements.startMinute + elements.startSecond / 60.0;
    startTime_ = propagation_.timeOfDay;
    model_.Propagate(&centre, &elements_, &propagation_);
    TNodeCrossing node{};
    // The nodal period is replaced only when the call returns 0; otherwise the one passed in
    // stays.
    if (model_.PropagateSpan(&centre, &elements_, &propagation_, &node) == 0) elements_.nodalPeriod = node.nodalPeriod;
    // Clearing first keeps line times of an earlier, longer pass from staying behind; for kind 1
    // none are set afterwards.
    model_.ClearLineTimes();
    if (kind != 1) {
        for (int i = 0; i < elements.lines; ++i) model_.SetLineTime(i, lineTimes[i]);
    }
    TScanGeometry& t = *table_;
    t.kind = static_cast<uint16_t>(kind);
    t.lines = elements.lines;
    t.pixels = elements.pixels;
    t.scale = 1.0;
    // Comes last of the model calls, after propagation and the line times, and with the table's
    // kind and size already filled in.
    model_.BuildLineTable(&elements_, &attitude_, &t);
    left_ = top_ = 0;
    right_ = elements.pixels;
    bottom_ = elements.lines;
    // In this mode columns are reversed for direction 0 and not for direction 1.
    mode_ = 1;
    return true;
}

}  // namespace halvarn
