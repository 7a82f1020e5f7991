// CXRITNavigation: records, stored form and the display mapping of segment pixels.
#include "navigation/xrit_navigation.h"

#include <cmath>
#include <cstring>

#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "transport/xrit_file.h"

namespace halvarn {

using navigation_detail::ToPixel;

namespace {

// The name stored before the name itself was stored, made from the projection.
void RebuildProjectionName(const TXRITProjection& projection, char (&name)[32]) {
    // Both numbers are written with one decimal, so a longitude of -75.04 gives "GEOS(-75.0)".
    // Polar names carry the hemisphere letter first, as in "POLAR(S,-90.0)". A kind outside the
    // three cases leaves the text empty, which yields a name of 32 NULs.
    std::string text;
    switch (projection.kind) {
    case TXRITProjection::kGeostationary:
        text = StrFormat("GEOS(%.1f)", projection.longitude);
        break;
    case TXRITProjection::kPolarStereographic:
        text = StrFormat("POLAR(%s,%.1f)",
                          projection.hemisphere == 0 ? "N" : projection.hemisphere == 1 ? "S" : "",
                          projection.longitude);
        break;
    case TXRITProjection::kMercator:
        text = "MERCATOR";
        break;
    default:
        break;
    }
    // The zero fill comes before the copy so that whatever the text does not cover is NUL, which
    // is where ParseXRITProjectionName ends the name. The copy is cut at 32 characters, and a text
    // that long would leave no terminator, as the record's name field allows.
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), std::min(text.size(), sizeof name));
}

}  // namespace

CXRITNavigation::CXRITNavigation() : CXRITNavigation(kTypeXRIT) {}

// The base constructor has just run, so its values are left alone and this class's own are set.
CXRITNavigation::CXRITNavigation(int32_t typeId) : CNavigation(typeId) { ResetValues(false); }

// The one place where this class's defaults are assigned; a new field has to be added here, in
// CopyFrom and in Serialize. Called with false where the base part must not be touched.
void CXRITNavigation::ResetValues(bool resetBase) {
    if (resetBase) CNavigation::Reset();
    formatVersion_ = kFormatVersion;
    structure_ = {};
    navigation_ = {};
    projection_ = {};
    polarRadius_ = kDefaultPolarRadius;
    equatorialRadius_ = kDefaultEquatorialRadius;
    satelliteDistance_ = kDefaultSatelliteDistance;
}

void CXRITNavigation::Reset() { ResetValues(true); }

// Another kind of navigation hands over its base part and nothing more: the records, projection
// and earth model here keep the values they had.
void CXRITNavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    const auto* xrit = dynamic_cast<const CXRITNavigation*>(&other);
    if (!xrit) return;
    formatVersion_ = xrit->formatVersion_;
    structure_ = xrit->structure_;
    navigation_ = xrit->navigation_;
    projection_ = xrit->projection_;
    polarRadius_ = xrit->polarRadius_;
    equatorialRadius_ = xrit->equatorialRadius_;
    satelliteDistance_ = xrit->satelliteDistance_;
}

void CXRITNavigation::SetEarthModel(double equatorialRadius, double polarRadius, double satelliteDistance) {
    equatorialRadius_ = equatorialRadius;
    polarRadius_ = polarRadius;
    satelliteDistance_ = satelliteDistance;
}

bool CXRITNavigation::InitialiseFromRecords(const TXRITStructureRecord* structure,
                                            const TXRITNavigationRecord* navigation, int columns, int lines) {
    // The reset runs before the arguments are looked at, so a refused structure leaves defaults
    // rather than the previous image's records. It also means the arguments must not point at this
    // object's own records, which are cleared here.
    ResetValues(true);
    if (!structure || structure->recordLength == 0) return false;
    structure_ = *structure;
    if (navigation && navigation->recordLength > 0) {
        navigation_ = *navigation;
        // The name is passed with its full 32 bytes because it need not be terminated; the parser
        // finds the end itself. An unknown name gives kind none, and IsValid is then false
        // although this method returns true.
        projection_ = ParseXRITProjectionName(std::string_view(navigation_.projectionName, sizeof navigation_.projectionName));
    } else {
        // The made record has no projection name, so projection_ stays none and IsValid false.
        // With 400 columns given and NC = 400, COFF = 400 and native columns are 1 to 400, the
        // first stored pixel being column 400.
        navigation_.headerType = 2;
        navigation_.recordLength = static_cast<uint16_t>(kXRITNavigationRecordSize);
        navigation_.cfac = navigation_.lfac = 1;
        navigation_.coff = columns;
        navigation_.loff = lines;
    }
    return true;
}

// The base part comes first, in both directions, and the fields below are read in the order they
// are written. A new field goes at the end, under a raised kFormatVersion and with a version test
// when loading.
void CXRITNavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        // Storing writes the newest layout whatever version was loaded, so the member is raised
        // first; derived classes that ask GetFormatVersion afterwards see the version in the
        // archive.
        formatVersion_ = kFormatVersion;
        ar << formatVersion_ << structure_.headerType << structure_.recordLength << structure_.bitsPerPixel
           << structure_.columns << structure_.lines << structure_.compression << navigation_.headerType
           << navigation_.recordLength << uint8_t{0} << navigation_.cfac << navigation_.lfac << navigation_.coff
           << navigation_.loff << projection_.kind << projection_.longitude << projection_.hemisphere
           << polarRadius_ << equatorialRadius_ << satelliteDistance_
           << std::string(navigation_.projectionName, sizeof navigation_.projectionName);
        return;
    }
    // Takes up the zero byte written between the record length and CFAC, which holds no value but
    // has to be read to stay in step.
    uint8_t ignored = 0;
    ar >> formatVersion_ >> structure_.headerType >> structure_.recordLength >> structure_.bitsPerPixel >>
        structure_.columns >> structure_.lines >> structure_.compression >> navigation_.headerType >>
        navigation_.recordLength >> ignored >> navigation_.cfac >> navigation_.lfac >> navigation_.coff >>
        navigation_.loff;
    // Each group is set to its defaults before its version test, so an archive too old to hold it
    // does not leave values from the object's earlier use. A version 2 archive, for instance,
    // brings its projection but gets the default earth model.
    projection_ = {};
    if (formatVersion_ >= 2) ar >> projection_.kind >> projection_.longitude >> projection_.hemisphere;
    polarRadius_ = kDefaultPolarRadius;
    equatorialRadius_ = kDefaultEquatorialRadius;
    satelliteDistance_ = kDefaultSatelliteDistance;
    if (formatVersion_ >= 3) ar >> polarRadius_ >> equatorialRadius_ >> satelliteDistance_;
    if (formatVersion_ >= 4) {
        // The stored string may have another length than the field: a longer one is cut to 32
        // characters, a shorter one is followed by NULs.
        std::string name;
        ar >> name;
        std::memset(navigation_.projectionName, 0, sizeof navigation_.projectionName);
        std::memcpy(navigation_.projectionName, name.data(), std::min(name.size(), sizeof navigation_.projectionName));
    } else {
        // Has to follow the loading of projection_, from which the name is made. In a version 1
        // archive the projection is none, and the name comes out empty.
        RebuildProjectionName(projection_, navigation_.projectionName);
    }
}

// Tells whether the projection name was recognised. Pixel mapping and indexing work without it.
bool CXRITNavigation::IsValid() const { return projection_.kind != TXRITProjection::kNone; }
bool CXRITNavigation::IsColumnReversed() const { return navigation_.cfac < 0; }
bool CXRITNavigation::IsLineReversed() const { return navigation_.lfac < 0; }
int CXRITNavigation::GetColumns() const { return structure_.columns; }
int CXRITNavigation::GetLines() const { return structure_.lines; }

// Worked out in 64 bits, since COFF comes from the file and may lie near the limits of int32_t.
// COFF = 1000 and NC = 400 give 601.
int64_t CXRITNavigation::FirstColumn() const { return int64_t{navigation_.coff} - structure_.columns + 1; }
int64_t CXRITNavigation::FirstLine() const { return int64_t{navigation_.loff} - structure_.lines + 1; }

// The base undoes its own part of the display mapping first, then each axis is turned to the
// native direction. With COFF = 1000 and NC = 400, base column 0 becomes 1000 and 399 becomes 601
// when CFAC is positive; when it is negative they become 601 and 1000.
bool CXRITNavigation::DisplayToNative(int column, int line, int out[2]) const {
    int base[2];
    if (!out || !CNavigation::DisplayToNative(column, line, base)) return false;
    // Display runs east and south; native pixels run the way CFAC and LFAC say.
    const int64_t c = navigation_.cfac > 0 ? navigation_.coff - int64_t{base[0]} : base[0] + FirstColumn();
    const int64_t l = navigation_.lfac > 0 ? navigation_.loff - int64_t{base[1]} : base[1] + FirstLine();
    // Both axes are converted before out is written, so a failure leaves the caller's array as it
    // was.
    int native[2];
    if (!ToPixel(c, &native[0]) || !ToPixel(l, &native[1])) return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

// The reverse of DisplayToNative, with the steps in opposite order: direction first, then the
// base. It stays in double so that positions between pixels keep their fraction.
bool CXRITNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    const double c = navigation_.cfac > 0 ? navigation_.coff - column : column - static_cast<double>(FirstColumn());
    const double l = navigation_.lfac > 0 ? navigation_.loff - line : line - static_cast<double>(FirstLine());
    return CNavigation::NativeToDisplay(c, l, x, y);
}

// Whole-pixel counterpart of NativeToDisplay. Positions outside the segment are not refused here;
// with COFF = 1000 and positive CFAC, native column 1002 gives -2, which goes on to the base.
bool CXRITNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    const int64_t c = navigation_.cfac > 0 ? navigation_.coff - int64_t{column} : column - FirstColumn();
    const int64_t l = navigation_.lfac > 0 ? navigation_.loff - int64_t{line} : line - FirstLine();
    int unmirrored[2];
    if (!out || !ToPixel(c, &unmirrored[0]) || !ToPixel(l, &unmirrored[1])) return false;
    return CNavigation::NativeToDisplayInt(unmirrored[0], unmirrored[1], out);
}

bool CXRITNavigation::GetColumnRange(int* first, int* last) const {
    int a[2], b[2], right = 0;
    if (!ToPixel(int64_t{GetDisplayWidth()} - 1, &right) || !DisplayToNative(0, 0, a) || !DisplayToNative(right, 0, b))
        return false;
    if (first) *first = a[0];
    if (last) *last = b[0];
    return true;
}

// As GetColumnRange, from the top and bottom of display column 0, so first can be the larger
// number here too.
bool CXRITNavigation::GetLineRange(int* first, int* last) const {
    int a[2], b[2], bottom = 0;
    if (!ToPixel(int64_t{GetDisplayHeight()} - 1, &bottom) || !DisplayToNative(0, 0, a) ||
        !DisplayToNative(0, bottom, b))
        return false;
    if (first) *first = a[1];
    if (last) *last = b[1];
    return true;
}

// Tests the native range, which is the same for either sign of CFAC. With NC = 0 the first column
// is COFF + 1 and no column is contained.
bool CXRITNavigation::ContainsColumn(int column) const {
    return column >= FirstColumn() && column <= navigation_.coff;
}

bool CXRITNavigation::ContainsLine(int line) const { return line >= FirstLine() && line <= navigation_.loff; }

// Index 0 is the pixel stored first, (COFF, LOFF), and both coordinates count down from there.
// With COFF = 1000, LOFF = 500 and NC = 400, pixel (999, 499) has index 1 * 400 + 1 = 401.
bool CXRITNavigation::PixelToIndex(int column, int line, int64_t* index) const {
    if (!index || !ContainsColumn(column) || !ContainsLine(line)) return false;
    *index = (int64_t{navigation_.loff} - line) * structure_.columns + (int64_t{navigation_.coff} - column);
    return true;
}

bool CXRITNavigation::IndexToPixel(int64_t index, int out[2]) const {
    // A negative index or one far beyond any segment is no pixel (and would overflow here).
    if (!out || structure_.columns == 0 || index < 0 || index / structure_.columns > UINT32_MAX) return false;
    // The remainder is the distance from COFF and the quotient the distance from LOFF: with NC =
    // 400, index 401 is one column and one line back. The number of lines is not consulted, so an
    // index past the segment gives a line below FirstLine.
    int pixel[2];
    if (!ToPixel(navigation_.coff - index % structure_.columns, &pixel[0]) ||
        !ToPixel(navigation_.loff - index / structure_.columns, &pixel[1]))
        return false;
    out[0] = pixel[0];
    out[1] = pixel[1];
    return true;
}

bool CXRITNavigation::GetRelativeSampling(const CNavigation* other, double* x, double* y) const {
    // The type test must come before the static_cast below, and the zero tests before the
    // divisions.
    if (!IsSameType(other) || navigation_.cfac == 0 || navigation_.lfac == 0) return false;
    const auto& theirs = static_cast<const CXRITNavigation*>(other)->navigation_;
    // The ratio is theirs over ours: CFAC 2000 there and -1000 here give 2. The sign is dropped,
    // as it tells direction and not sampling.
    if (x) *x = std::fabs(static_cast<double>(theirs.cfac) / navigation_.cfac);
    if (y) *y = std::fabs(static_cast<double>(theirs.lfac) / navigation_.lfac);
    return true;
}

// This image's shift is added before scaling and the other's taken off after it. Column 100 with
// shift 4, ratio 2 and a shift of 8 in the other image gives 104 * 2 - 8 = 200. COFF and LOFF play
// no part.
bool CXRITNavigation::ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const {
    double xRatio = 0, yRatio = 0;
    if (!out || !GetRelativeSampling(other, &xRatio, &yRatio)) return false;
    int scaled[2], pixel[2];
    if (!ToPixel((static_cast<double>(column) + columnShift) * xRatio, &scaled[0]) ||
        !ToPixel((static_cast<double>(line) + lineShift) * yRatio, &scaled[1]) ||
        !ToPixel(int64_t{scaled[0]} - other->columnShift, &pixel[0]) ||
        !ToPixel(int64_t{scaled[1]} - other->lineShift, &pixel[1]))
        return false;
    out[0] = pixel[0];
    out[1] = pixel[1];
    return true;
}

bool CXRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // Done ahead of the base call so that the early returns below leave this class's part at its
    // defaults.
    ResetValues(false);
    if (!CNavigation::Initialise(file, product, tree)) return false;
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    if (!xrit) return false;
    TXRITStructureRecord structure;
    const TXRITImageStructureHeader& s = xrit->m_imageStructureHeader;
    structure.headerType = s.headerType;
    structure.recordLength = s.recordLength;
    structure.bitsPerPixel = s.NB;
    structure.columns = s.NC;
    structure.lines = s.NL;
    structure.compression = s.compressionFlag;
    TXRITNavigationRecord navigation;
    const TXRITImageNavigationHeader& n = xrit->m_imageNavigationHeader;
    navigation.headerType = n.headerType;
    navigation.recordLength = n.recordLength;
    std::memcpy(navigation.projectionName, n.projectionName, sizeof navigation.projectionName);
    navigation.cfac = n.CFAC;
    navigation.lfac = n.LFAC;
    navigation.coff = n.COFF;
    navigation.loff = n.LOFF;
    // The columns and lines asked of the file matter when there is no navigation record; they then
    // become COFF and LOFF.
    return InitialiseFromRecords(&structure, navigation.recordLength ? &navigation : nullptr,
                                 file->GetColumns(std::string(), true), file->GetLines(std::string(), true));
}

}  // namespace halvarn
