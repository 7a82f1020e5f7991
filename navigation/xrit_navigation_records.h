#pragma once
// The two xRIT header records a navigation keeps as they arrived: the image structure
// record (header type 1) and the image navigation record (header type 2), with their
// big-endian fields converted, and the reading of the navigation record's projection name.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvarn {

struct TXRITStructureRecord {
    uint8_t headerType = 0;
    uint16_t recordLength = 0;  // 0: the file has none
    uint8_t bitsPerPixel = 0;   // NB
    uint16_t columns = 0;       // NC
    uint16_t lines = 0;         // NL
    uint8_t compression = 0;
};

struct TXRITNavigationRecord {
    uint8_t headerType = 0;
    uint16_t recordLength = 0;  // 0: the file has none
    char projectionName[32] = {};  // as received: padded, not necessarily terminated
    int32_t cfac = 0;
    int32_t lfac = 0;
    int32_t coff = 0;
    int32_t loff = 0;
};

inline constexpr size_t kXRITStructureRecordSize = 9;
inline constexpr size_t kXRITNavigationRecordSize = 51;

// Reads a record from its bytes as received (big-endian). False when fewer bytes are given
// than the record holds or the header type is not the record's (1, resp. 2).
bool ParseXRITStructureRecord(const uint8_t* data, size_t size, TXRITStructureRecord* record);
bool ParseXRITNavigationRecord(const uint8_t* data, size_t size, TXRITNavigationRecord* record);

// The geometry a projection name chooses.
struct TXRITProjection {
    enum Kind : int32_t { kNone = 0, kGeostationary = 1, kPolarStereographic = 2, kMercator = 3 };
    int32_t kind = kNone;
    double longitude = 0.0;  // sub-satellite longitude or central meridian, degrees east
    int32_t hemisphere = 0;  // polar stereographic: 0 north, 1 south
};

// "GEOS(+145.0)", "geos<-75.0>", "POLAR(S,-90.0)", "MERCATOR" (any case); the name ends at
// the first NUL or after 32 characters. Unknown names give kind none.
TXRITProjection ParseXRITProjectionName(std::string_view name);

}  // namespace halvarn
