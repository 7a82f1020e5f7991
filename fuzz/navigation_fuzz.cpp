// Feeds outside data to the navigation readers. The first input byte chooses the reader:
// even, the xRIT image structure (9 bytes) and image navigation (51 bytes) records as they
// come in a file's header, which initialise an xRIT navigation; odd, a stored navigation
// (".nav" file contents). Either way the navigation is then driven through its mappings and
// stored, loaded and stored again, which must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "navigation/navigation.h"
#include "navigation/xrit_navigation.h"
#include "platform/archive_stream.h"

namespace {

using halvarn::CArchiveStream;
using halvarn::CNavigation;

// Flush has to run before the return: the result is taken from bytes before ar is destroyed, so
// anything the archive still held would be missing from it.
std::vector<uint8_t> Store(CNavigation& navigation) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    navigation.Serialize(ar);
    ar.Flush();
    return bytes;
}

void Drive(CNavigation& navigation, const uint8_t* data, size_t size) {
    int native[2], display[2], range[2];
    int64_t index = 0;
    double lat = 0, lon = 0, column = 0, line = 0, zenith = 0, azimuth = 0;
    // The probe is built from bytes 1 to 4, lowest first, so 01 02 00 00 gives 513. It can be
    // negative or far outside the image, and inputs of four bytes or fewer use 7.
    const int probe = size > 4 ? static_cast<int>(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24) : 7;
    const int w = navigation.GetDisplayWidth(), h = navigation.GetDisplayHeight();
    // Each p serves as both column and row, so the points lie on a diagonal. The w - 1 point may
    // be below the last row of a wide image, and a width of zero or less is passed on as it is.
    for (const int p : {0, 1, probe, w > 0 ? w - 1 : w, h / 2}) {
        // Later mappings take only results of calls that succeeded: native is used once
        // DisplayToNative accepts the point, lat and lon once PixelToLatLon does.
        if (navigation.DisplayToNative(p, p, native)) {
            navigation.NativeToDisplayInt(native[0], native[1], display);
            if (navigation.PixelToIndex(native[0], native[1], &index)) navigation.IndexToPixel(index, display);
            navigation.ConvertPixelTo(native[0], native[1], &navigation, display);
            if (navigation.PixelToLatLon(native[0], native[1], &lat, &lon)) {
                navigation.LatLonToPixel(lat, lon, &column, &line);
                navigation.LatLonToPixelInt(lat, lon, display);
                const bool one = navigation.LatLonToView(lat, lon, &column, &line);
                // Placed many at once, the point lands exactly where it landed alone.
                double x = 0, y = 0;
                bool many = false;
                navigation.LatLonToViewMany(&lat, &lon, 1, &x, &y, &many);
                // LatLonToView has just replaced what LatLonToPixel left in column and line, and
                // these are compared only if the point was placed. The comparison is by bytes: 0.0
                // against -0.0 aborts, while identical NaNs pass.
                if (many != one || (one && (std::memcmp(&x, &column, sizeof x) != 0 ||
                                            std::memcmp(&y, &line, sizeof y) != 0)))
                    std::abort();
            }
        }
        // These calls run for every p, even one that DisplayToNative refused, so they also meet
        // positions outside the image.
        navigation.GetViewingAnglesAtDisplay(p, p, &zenith, &azimuth);
        navigation.IndexToPixel(probe, display);
        navigation.NativeToDisplay(p, probe, &column, &line);
    }
    navigation.GetColumnRange(&range[0], &range[1]);
    navigation.GetLineRange(&range[0], &range[1]);
    navigation.GetENVIMapInfo();
    navigation.GetProjectionName();
}

void CheckStoredForm(CNavigation& navigation) {
    const std::vector<uint8_t> first = Store(navigation);
    // Loading takes a non-const vector too, hence the cast. The bytes must survive the load
    // unchanged, as the second store is compared with them.
    CArchiveStream ar(const_cast<std::vector<uint8_t>*>(&first), CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> again = CNavigation::CreateFromArchive(ar);
    if (!again || Store(*again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        const uint8_t* records = data + 1;
        const size_t bytes = size - 1;
        halvarn::TXRITStructureRecord structure;
        halvarn::TXRITNavigationRecord record;
        const bool haveStructure = halvarn::ParseXRITStructureRecord(records, bytes, &structure);
        // The size test comes first so that the subtraction cannot wrap and the pointer stays
        // within the input.
        const bool haveNavigation =
            bytes > halvarn::kXRITStructureRecordSize &&
            halvarn::ParseXRITNavigationRecord(records + halvarn::kXRITStructureRecordSize,
                                               bytes - halvarn::kXRITStructureRecordSize, &record);
        halvarn::CXRITNavigation navigation;
        // A record that did not parse is passed as null, and a refusal here is an ordinary end of
        // the run.
        if (!navigation.InitialiseFromRecords(haveStructure ? &structure : nullptr,
                                              haveNavigation ? &record : nullptr, structure.columns,
                                              structure.lines))
            return 0;
        // The top three bits give a divisor from 1 to 8, never zero: a first byte of 0xA0 gives 6.
        navigation.divisor = 1 + (data[0] >> 5);
        Drive(navigation, data, size);
        CheckStoredForm(navigation);
        return 0;
    }
    std::vector<uint8_t> stored(data + 1, data + size);
    CArchiveStream ar(&stored, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateFromArchive(ar);
    // Null is acceptable for outside bytes, whereas CheckStoredForm aborts on it because it loads
    // what Store has just written.
    if (!navigation) return 0;
    Drive(*navigation, data, size);
    CheckStoredForm(*navigation);
    return 0;
}
