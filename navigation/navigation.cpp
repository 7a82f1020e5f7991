/*
 * Maps display pixels to native pixels and back, and keeps navigations in archives and files. From
 * the screen, DisplayToLatLon adds the view origin, DisplayToNative undoes offset, scale and
 * divisor, and the virtual PixelToLatLon gives the place; LatLonToView runs the same steps
 * backwards. The base has no geolocation of its own, so those calls fail until a subclass supplies
 * it. In storage the type id comes first: CreateFromArchive reads it, builds the class, and lets
 * Serialize read the rest.
 */
#include "navigation/navigation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "navigation/navigation_factory.h"
#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"

namespace halvarn {

using navigation_detail::ToPixel;

CNavigation::CNavigation() : typeId_(kTypeNone) {}
// The id is const and fixed for the object's life, so a subclass must pass its own here: it is
// what Serialize stores and what Clone and CreateFromArchive build from.
CNavigation::CNavigation(int32_t typeId) : typeId_(typeId) {}
CNavigation::~CNavigation() = default;

void CNavigation::CopyFrom(const CNavigation& other) {
    columnOffset = other.columnOffset;
    lineOffset = other.lineOffset;
    divisor = other.divisor;
    viewOriginColumn = other.viewOriginColumn;
    viewOriginLine = other.viewOriginLine;
    columnShift = other.columnShift;
    lineShift = other.lineShift;
    xScale = other.xScale;
    yScale = other.yScale;
}

// With these values display and native positions are the same. The divisor and both scales must be
// 1 rather than 0, because the mappings divide by them.
void CNavigation::Reset() {
    columnOffset = lineOffset = 0;
    divisor = 1.0;
    viewOriginColumn = viewOriginLine = 0;
    columnShift = lineShift = 0;
    xScale = yScale = 1.0;
}

// The two directions differ by one field: storing writes the type id, loading expects it to be
// read already. Calling this on a fresh archive without taking the id first would read the id as
// the version and shift every later field.
void CNavigation::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << typeId_ << kArchiveVersion << columnOffset << lineOffset << divisor << viewOriginColumn
           << viewOriginLine << columnShift << lineShift << xScale << yScale;
        return;
    }
    int32_t version = 0;
    ar >> version >> columnOffset >> lineOffset >> divisor >> viewOriginColumn >> viewOriginLine;
    // Defaults for what older archives lack: version 1 stops at the view origin, version 2 adds
    // the shifts and version 3 the scales.
    columnShift = lineShift = 0;
    xScale = yScale = 1.0;
    if (version >= 2) ar >> columnShift >> lineShift;
    if (version >= 3) ar >> xScale >> yScale;
}

bool CNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct*, CAvailableData*) {
    // Named with its class so that only the base fields are reset, even when a subclass overrides
    // Reset.
    CNavigation::Reset();
    return file != nullptr;
}

bool CNavigation::IsValid() const { return true; }
bool CNavigation::IsColumnReversed() const { return false; }
bool CNavigation::IsLineReversed() const { return false; }

int CNavigation::GetDisplayWidth() const {
    int width = 0;
    // The 0.5 rounds to the nearest pixel: 1001 columns at divisor 2 and scale 1 give 500.5, which
    // becomes 501. A size that ToPixel refuses counts as 0, and then no point is inside the
    // display.
    return ToPixel(GetColumns() / divisor * xScale + 0.5, &width) ? width : 0;
}

int CNavigation::GetDisplayHeight() const {
    int height = 0;
    return ToPixel(GetLines() / divisor * yScale + 0.5, &height) ? height : 0;
}
int CNavigation::GetColumns() const { return 0; }
int CNavigation::GetLines() const { return 0; }
bool CNavigation::GetColumnRange(int*, int*) const { return false; }
bool CNavigation::GetLineRange(int*, int*) const { return false; }
bool CNavigation::ContainsColumn(int) const { return false; }
bool CNavigation::ContainsLine(int) const { return false; }
bool CNavigation::GetRelativeSampling(const CNavigation*, double*, double*) const { return false; }
bool CNavigation::ConvertPixelTo(int, int, const CNavigation*, int[2]) const { return false; }

bool CNavigation::DisplayToNative(int column, int line, int out[2]) const {
    if (!out) return false;
    // The sum is made in double, so a large column plus offset cannot overflow an int. Column 10
    // with offset 5, scale 1 and divisor 4 is native column 60.
    const double x = (static_cast<double>(column) + columnOffset) / xScale * divisor;
    const double y = (static_cast<double>(line) + lineOffset) / yScale * divisor;
    int native[2];
    // A position between two native pixels goes to the lower one, or to the higher one on a
    // reversed axis: column 3 at scale 2 is 1.5, giving 1 or 2. The local array keeps out
    // untouched when either axis fails.
    if (!ToPixel(IsColumnReversed() ? std::ceil(x) : std::floor(x), &native[0]) ||
        !ToPixel(IsLineReversed() ? std::ceil(y) : std::floor(y), &native[1]))
        return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    const double dx = column / divisor * xScale;
    const double dy = line / divisor * yScale;
    // Tested before the offset is taken off, so it refers to the whole display image. With divisor
    // 4, scale 1 and offset 5, native column 60 is tested as 15 and reported as 10. The position
    // is written even when it lies outside, so callers must go by the result.
    const bool inside = dx >= 0 && dy >= 0 && dx < GetDisplayWidth() && dy < GetDisplayHeight();
    if (x) *x = dx - columnOffset;
    if (y) *y = dy - lineOffset;
    return inside;
}

bool CNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    if (!out) return false;
    const double dx = column / divisor * xScale;
    const double dy = line / divisor * yScale;
    // Rounded the other way from DisplayToNative: a native pixel lands on the first display
    // pixel at or after it in the display's direction.
    int display[2];
    if (!ToPixel(IsColumnReversed() ? std::floor(dx) : std::ceil(dx), &display[0]) ||
        !ToPixel(IsLineReversed() ? std::floor(dy) : std::ceil(dy), &display[1]))
        return false;
    const bool inside =
        display[0] >= 0 && display[0] < GetDisplayWidth() && display[1] >= 0 && display[1] < GetDisplayHeight();
    // Subtracts in 64 bits, as two ints far apart could overflow. A point outside the display
    // still gets its position in out, together with a false result.
    if (!ToPixel(int64_t{display[0]} - columnOffset, &out[0]) || !ToPixel(int64_t{display[1]} - lineOffset, &out[1]))
        return false;
    return inside;
}

bool CNavigation::PixelToIndex(int, int, int64_t*) const { return false; }
bool CNavigation::IndexToPixel(int64_t, int[2]) const { return false; }
bool CNavigation::PixelToLatLon(int, int, double*, double*) const { return false; }
bool CNavigation::LatLonToPixel(double, double, double*, double*) const { return false; }

bool CNavigation::LatLonToPixelInt(double latitude, double longitude, int out[2]) const {
    // Whole native positions are pixel centres: the nearest pixel is the rounded position (a
    // tie at .5 goes to the higher column and line).
    return LatLonToPixelAt(latitude, longitude, 0.5, out);
}

bool CNavigation::LatLonToPixelAt(double latitude, double longitude, double toCorner, int out[2]) const {
    double column = 0, line = 0;
    if (!LatLonToPixel(latitude, longitude, &column, &line)) return false;
    int pixel[2];
    // Floor matters left of and above the image: -0.7 + 0.5 is -0.2 and gives -1, where dropping
    // the fraction would give pixel 0.
    if (!ToPixel(std::floor(column + toCorner), &pixel[0]) || !ToPixel(std::floor(line + toCorner), &pixel[1]))
        return false;
    // A null out is allowed, for a caller that only asks whether the point has a pixel.
    if (out) {
        out[0] = pixel[0];
        out[1] = pixel[1];
    }
    return true;
}

bool CNavigation::GetViewingAnglesAtDisplay(int x, int y, double* zenith, double* azimuth) const {
    double latitude = 0, longitude = 0;
    // The angles are asked for only after the place was found, so the zeros above are never taken
    // for a real position.
    return DisplayToLatLon(x, y, &latitude, &longitude) && GetViewingAngles(latitude, longitude, zenith, azimuth);
}

bool CNavigation::GetViewingAnglesAtPixel(int column, int line, double* zenith, double* azimuth) const {
    double latitude = 0, longitude = 0;
    return PixelToLatLon(column, line, &latitude, &longitude) &&
           GetViewingAngles(latitude, longitude, zenith, azimuth);
}

bool CNavigation::GetViewingAngles(double, double, double*, double*) const { return false; }
std::string CNavigation::GetProjectionName() const { return {}; }
std::string CNavigation::GetENVIMapInfo() const { return {}; }
std::string CNavigation::GetENVIProjectionDefinition() const { return {}; }

bool CNavigation::DisplayToLatLon(int x, int y, double* latitude, double* longitude) const {
    int column = 0, line = 0, native[2];
    // The sums are 64-bit, so a scrolled view cannot overflow before ToPixel checks the range.
    // With view origin 200, no offset, scale 1 and divisor 2, view column 10 is display column 210
    // and native column 420.
    return ToPixel(int64_t{x} + viewOriginColumn, &column) && ToPixel(int64_t{y} + viewOriginLine, &line) &&
           DisplayToNative(column, line, native) && PixelToLatLon(native[0], native[1], latitude, longitude);
}

bool CNavigation::LatLonToView(double latitude, double longitude, double* x, double* y) const {
    double column = 0, line = 0, dx = 0, dy = 0;
    if (!LatLonToPixel(latitude, longitude, &column, &line)) return false;
    // Goes through local variables, because NativeToDisplay writes a position even for a point
    // outside; x and y change only on success.
    if (!NativeToDisplay(column, line, &dx, &dy)) return false;
    // Inside means inside the display image, not the visible part: a point at display column 150
    // with view origin 200 gives -50 and still true.
    if (x) *x = dx - viewOriginColumn;
    if (y) *y = dy - viewOriginLine;
    return true;
}

void CNavigation::LatLonToViewMany(const double* latitudes, const double* longitudes, size_t n, double* x, double* y,
                                   bool* ok) const {
    // Where ok[i] is false, x[i] and y[i] keep what they held before.
    for (size_t i = 0; i < n; ++i) ok[i] = LatLonToView(latitudes[i], longitudes[i], &x[i], &y[i]);
}

std::unique_ptr<CNavigation> CNavigation::CreateByType(int typeId) {
    const NavigationMaker maker = FindNavigationMaker(typeId);
    if (!maker) return nullptr;
    try {
        return maker();
    } catch (const std::bad_alloc&) {
        // Null therefore also stands for too little memory, not just for an id without a maker.
        return nullptr;
    }
}

std::unique_ptr<CNavigation> CNavigation::Clone(const CNavigation* navigation) {
    return navigation ? CreateByType(navigation->GetType()) : nullptr;
}

std::unique_ptr<CNavigation> CNavigation::CreateFromArchive(CArchiveStream& ar) {
    if (!ar.IsLoading()) return nullptr;
    try {
        int32_t typeId = 0;
        ar >> typeId;
        std::unique_ptr<CNavigation> navigation = CreateByType(typeId);
        // If this raises, the half-read object is freed on the way to the handlers. With an id
        // that has no maker nothing more is read, and the archive is left standing just after the
        // id.
        if (navigation) navigation->Serialize(ar);
        return navigation;
    } catch (const CArchiveException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CNavigation> CNavigation::LoadFromFile(const std::string& path, std::string* why) {
    std::FILE* file = OpenRegularFileForReading(path, why, kMaxFileBytes);
    if (!file) return nullptr;
    std::unique_ptr<CNavigation> navigation;
    // A file that SaveToFile is writing right now is refused, as a locked file.
    if (flock(fileno(file), LOCK_SH | LOCK_NB) == 0) {
        CArchiveStream ar(file, CArchiveStream::kLoad, 4096);
        navigation = CreateFromArchive(ar);
        if (!navigation && why) *why = "not a navigation file";
    } else if (why) {
        *why = "being written";
    }
    // The shared lock ends with the close, so the file is held until everything has been read.
    std::fclose(file);
    return navigation;
}

bool CNavigation::SaveToFile(const std::string& path) {
    // The whole navigation is built in memory first, so a failure in Serialize returns before the
    // file on disk is touched.
    std::vector<uint8_t> bytes;
    try {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        Serialize(ar);
        ar.Close();
    } catch (const std::exception&) {
        return false;
    }
    // Opened without truncating, so that a file another writer holds is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Does not wait: if another holder has the lock, the save fails at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The old content is cut off only now that the exclusive lock is held, so a reader with a
    // shared lock never loses the file under it.
    bool written = ::ftruncate(fd, 0) == 0;
    // A write may take only part of the data: if 200 of 300 bytes went out, the next turn starts
    // at byte 200. An interrupted call is repeated without counting as a failure.
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // Kept aside because close and unlink below may change errno.
    int error = written ? 0 : errno;
    // Some file systems report a failed write only on closing, so an error here fails the save
    // too. An earlier error keeps its own code.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // A cut-short file would read back as a different navigation or none: leave no file.
    if (!written) {
        ::unlink(path.c_str());
        errno = error;  // why it was not written, for the caller
    }
    return written;
}

}  // namespace halvarn
