/*
 * Keeps an image's description and its numbered planes, and moves them to and from an archive
 * stream. Storing writes a single current layout; loading follows the version numbers found in the
 * stream, so the order of fields in the two halves of Serialize must stay in step. A load fills a
 * separate object first, and the archive exceptions pass to the caller. The unit names at the end
 * are independent of the stream.
 */
#include "imaging/image_characteristics.h"

#include <cctype>

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 5;
constexpr int32_t kPlaneVersion = 7;
// The least a plane record of each form takes in a stream.
constexpr size_t kOldPlaneBytes = 4 * 4;
// Five 32-bit numbers and a double, 28 bytes. The two strings are left out because older plane
// versions lack them.
constexpr size_t kMinPlaneBytes = 5 * 4 + 8;

}  // namespace

void CImageCharacteristics::Reset() {
    m_planes.clear();
    bitsPerPixel = calibrated = navigated = projected = 0;
    firstPalette = secondPalette = firstFurther = secondFurther = 0;
}

void CImageCharacteristics::CopyFrom(const CImageCharacteristics& other) {
    if (&other == this) return;
    bitsPerPixel = other.bitsPerPixel;
    calibrated = other.calibrated;
    navigated = other.navigated;
    projected = other.projected;
    firstPalette = other.firstPalette;
    secondPalette = other.secondPalette;
    firstFurther = other.firstFurther;
    secondFurther = other.secondFurther;
    m_planes = other.m_planes;
}

bool CImageCharacteristics::AddPlane(const TPlaneCharacteristics* plane) {
    if (!plane) return false;
    // The size is taken before operator[] inserts, so the first plane gets number 0.
    m_planes[static_cast<int32_t>(m_planes.size())] = *plane;
    return true;
}

void CImageCharacteristics::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        // The literal zero fills the slot that loading reads as oldForm, so a reader skips the old
        // plane list and goes on to firstFurther.
        ar << kVersion << bitsPerPixel << calibrated << navigated << projected << firstPalette << secondPalette
           << int32_t{0} << firstFurther << kPlaneVersion << static_cast<int32_t>(m_planes.size());
        for (const auto& [index, p] : m_planes) {
            ar << index << p.sourceIndex << p.bandType << p.calibrationUnit << p.channelNumber << p.wavelength
               << p.channelName << p.description;
        }
        ar << secondFurther;
        return;
    }
    // Read into a fresh record and take it only when the whole stream has been read.
    CImageCharacteristics in;
    int32_t version = 0;
    ar >> version >> in.bitsPerPixel >> in.calibrated >> in.navigated >> in.projected >> in.firstPalette >>
        in.secondPalette;
    int32_t oldForm = 0;
    ar >> oldForm;
    if (oldForm > 0) {
        uint16_t count = 0;
        ar >> count;
        // Checked before the loop, so a damaged count cannot make the map grow far beyond the
        // data: with 100 bytes left, at most 100 / 16 = 6 planes pass.
        if (count > ar.Remaining() / kOldPlaneBytes)
            throw CArchiveException(CArchiveException::kBadFormat, "image characteristics: bad number of planes");
        for (int32_t i = 0; i < count; ++i) {
            TPlaneCharacteristics& p = in.m_planes[i];
            ar >> p.sourceIndex >> p.bandType >> p.calibrationUnit >> p.channelNumber;
        }
    }
    // Each later group of fields is read only if the version has it; otherwise it keeps the zero
    // or empty value of the fresh record.
    if (version > 1) ar >> in.firstFurther;
    if (version > 2) {
        int32_t planeVersion = 0;
        int32_t count = 0;
        ar >> planeVersion >> count;
        // The sign is tested first, since a negative count would turn into a huge size_t.
        if (count < 0 || static_cast<size_t>(count) > ar.Remaining() / kMinPlaneBytes)
            throw CArchiveException(CArchiveException::kBadFormat, "image characteristics: bad number of planes");
        for (int32_t i = 0; i < count; ++i) {
            int32_t index = 0;
            TPlaneCharacteristics p;
            ar >> index >> p.sourceIndex >> p.bandType >> p.calibrationUnit >> p.channelNumber >> p.wavelength;
            if (planeVersion > 5) ar >> p.channelName;
            if (planeVersion > 6) ar >> p.description;
            // The key comes from the stream, so a repeated number replaces the earlier plane,
            // including one read from the old list.
            in.m_planes[index] = std::move(p);
        }
    }
    if (version > 3) ar >> in.secondFurther;
    *this = in;
}

std::string GetCalibrationUnitName(int unit, bool abbreviated, bool capitalised) {
    std::string name;
    switch (unit) {
    case 1: name = abbreviated ? "Alb" : "Albedo"; break;
    case 2: name = abbreviated ? "Temp" : "Temperature"; break;
    case 3: name = abbreviated ? "Class" : "Classification"; break;
    case 4: name = abbreviated ? "Refl" : "Reflectance"; break;
    case 5: name = "Product"; break;
    default: name = abbreviated ? "Uncal" : "Uncalibrated"; break;
    }
    // The switch gives a name in each case, so name[0] exists. The cast keeps tolower within the
    // range of arguments it accepts.
    if (!capitalised) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace halvarn
