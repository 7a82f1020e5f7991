/*
 * Answers questions about a data type number from one constant table; the getters share a
 * bounds-checked lookup that falls back to a neutral row.
 */
#include "orbits/polar_data_types.h"

#include <iterator>

namespace halvarn {
namespace {

struct DataType {
    const char* name;
    double lower;
    double upper;
    int mode;
};

// The row position is the data type number, and GetDataTypeFromSatelliteCode returns such
// positions, so a new type belongs at the end. Modes can repeat: rows 9 and 10 both have 21.
constexpr DataType kTypes[] = {
    {"HRPT", 1690, 1710, 0},        {"CHRPT", 1690, 1710, 1},       {"SeaWiFS", 1690, 1710, 2},
    {"AHRPT", 1690, 1710, 12},      {"LRD", 0, 0, -1},              {"DMSP", 2207, 2267.5, 13},
    {"FY-3 L-band", 1690, 1710, 18}, {"Terra", 7750, 8400, 19},     {"Aqua", 7750, 8400, 20},
    {"NPP", 7750, 8400, 21},        {"JPSS-1", 7750, 8400, 21},     {"FY-3 X-band", 7750, 8400, 25},
    {"JPSS-2", 7750, 8400, 30},
};
constexpr DataType kUnknown = {"(unknown)", 0, 0, -1};

const DataType& Find(int dataType) {
    return dataType >= 0 && dataType < static_cast<int>(std::size(kTypes)) ? kTypes[dataType] : kUnknown;
}

}  // namespace

const char* GetDataTypeName(int dataType) { return Find(dataType).name; }
double GetDataTypeLowerFrequency(int dataType) { return Find(dataType).lower; }
double GetDataTypeUpperFrequency(int dataType) { return Find(dataType).upper; }
int GetDataTypeReceiverMode(int dataType) { return Find(dataType).mode; }

// The -1 for other codes can go straight into the getters, which then answer from kUnknown.
int GetDataTypeFromSatelliteCode(int satelliteCode) {
    switch (satelliteCode) {
        case 7:
        case 11: return 0;
        case 10: return 2;
        case 12: return 1;
        default: return -1;
    }
}

}  // namespace halvarn
