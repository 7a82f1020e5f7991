// Feeds stored navigations and calibrations of the GOES and stored-document classes to their
// archive readers: navigations GOES LRIT (4), GVAR (6), ABI fixed grid (10) and GeoTIFF (11);
// calibrations GOES LRIT (12), GVAR (14), GOES HRIT (26), ABI (27) and the product and IPOPP
// classes (28 to 35). The first input byte chooses the type id; the rest is the stored body
// behind it. What loads is driven through its conversions and stored, loaded and stored
// again, which must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "calibration/calibration.h"
#include "missions/mission_classes.h"
#include "navigation/navigation.h"
#include "platform/archive_stream.h"

namespace {

using halvarn::CArchiveStream;
using halvarn::CCalibration;
using halvarn::CNavigation;

constexpr int32_t kNavigations[] = {4, 6, 10, 11};
constexpr int32_t kCalibrations[] = {12, 14, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

template <class T>
std::vector<uint8_t> Store(T& record) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    record.Serialize(ar);
    ar.Flush();
    return bytes;
}

void DriveNavigation(CNavigation& navigation) {
    int native[2], display[2];
    int64_t index = 0;
    double lat = 0, lon = 0, column = 0, line = 0, zenith = 0, azimuth = 0;
    const int w = navigation.GetDisplayWidth(), h = navigation.GetDisplayHeight();
    for (const int p : {0, 1, 1000000, w > 0 ? w - 1 : w, h / 2}) {
        if (navigation.DisplayToNative(p, p, native)) {
            navigation.NativeToDisplayInt(native[0], native[1], display);
            if (navigation.PixelToIndex(native[0], native[1], &index)) navigation.IndexToPixel(index, display);
            if (navigation.PixelToLatLon(native[0], native[1], &lat, &lon)) {
                navigation.LatLonToPixel(lat, lon, &column, &line);
                navigation.GetViewingAngles(lat, lon, &zenith, &azimuth);
            }
        }
        navigation.NativeToDisplay(p, p, &column, &line);
        navigation.LatLonToPixel(p % 90, p % 180, &column, &line);
    }
    navigation.GetProjectionName();
}

void DriveCalibration(CCalibration& cal) {
    double out = 0;
    int count = 0;
    for (int value : {-1, 0, 1, 255, 1023, 1024, 70000}) {
        if (cal.ValueToCount(value, &count)) cal.ToPhysical(count, &out, 0);
        cal.ToPhysical(value, &out, value & 3);
        cal.ToRadiance(value, &out);
    }
    cal.GetPlaneName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (halvarn::RegisterGOESLRITClasses(), true);
    (void)registered;
    if (size < 1) return 0;
    const bool navigation = (data[0] & 0x80) == 0;
    const int32_t code = navigation ? kNavigations[data[0] % (sizeof kNavigations / sizeof kNavigations[0])]
                                    : kCalibrations[(data[0] & 0x7F) % (sizeof kCalibrations / sizeof kCalibrations[0])];
    std::vector<uint8_t> stored(4 + size - 1);
    for (int i = 0; i < 4; ++i) stored[static_cast<size_t>(i)] = static_cast<uint8_t>(code >> (8 * i));
    for (size_t i = 1; i < size; ++i) stored[3 + i] = data[i];
    CArchiveStream ar(&stored, CArchiveStream::kLoad);
    if (navigation) {
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        if (!loaded) return 0;
        DriveNavigation(*loaded);
        std::vector<uint8_t> first = Store(*loaded);
        CArchiveStream again(&first, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> reloaded = CNavigation::CreateFromArchive(again);
        if (!reloaded || Store(*reloaded) != Store(*loaded)) std::abort();
        return 0;
    }
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
    if (!loaded) return 0;
    DriveCalibration(*loaded);
    std::vector<uint8_t> first = Store(*loaded);
    CArchiveStream again(&first, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> reloaded(CCalibration::CreateFromArchive(again));
    if (!reloaded || Store(*reloaded) != Store(*loaded)) std::abort();
    return 0;
}
