/*
 * Turns received xRIT header bytes into host-order records, and a projection name into a geometry.
 * The two record readers check pointers, size and header type before they write, so a refused
 * record leaves the output untouched. The name reader works on the 32 bytes the navigation record
 * keeps, picks the kind by prefix and reads the numbers without regard to locale; it has no
 * failure result, as an unknown name gives kind none. Nothing here keeps state between calls.
 */
#include "navigation/xrit_navigation_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace halvarn {
namespace {

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not shift
// into the sign of an int. FF FF FF FE gives -2.
int32_t BigEndian32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the text is folded to upper case, so the prefix must be given in capitals.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Upper(text[i]) != prefix[i]) return false;
    return true;
}

// A number read as the C library's text-to-double conversion reads it (leading blanks, a
// sign, the longest number that follows), but in the C locale whatever the process locale,
// and 0 where no finite number stands.
double ReadNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    // std::from_chars takes no plus sign, so it is skipped here; "+-5" must then be stopped, or it
    // would read as -5.
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return 0.0;
    }
    double value = 0.0;
    // Reading ends at the first character that is no part of the number, so "+145.0)" gives 145.
    // The finite test turns "inf" and "nan" into 0.
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

}  // namespace

bool ParseXRITStructureRecord(const uint8_t* data, size_t size, TXRITStructureRecord* record) {
    if (!data || !record || size < kXRITStructureRecordSize || data[0] != 1) return false;
    record->headerType = data[0];
    // The length is kept as received and not compared with size.
    record->recordLength = BigEndian16(data + 1);
    record->bitsPerPixel = data[3];
    record->columns = BigEndian16(data + 4);
    record->lines = BigEndian16(data + 6);
    record->compression = data[8];
    return true;
}

bool ParseXRITNavigationRecord(const uint8_t* data, size_t size, TXRITNavigationRecord* record) {
    if (!data || !record || size < kXRITNavigationRecordSize || data[0] != 2) return false;
    record->headerType = data[0];
    record->recordLength = BigEndian16(data + 1);
    // The name fills bytes 3 to 34, copied whole, padding included.
    std::memcpy(record->projectionName, data + 3, sizeof record->projectionName);
    record->cfac = BigEndian32(data + 35);
    record->lfac = BigEndian32(data + 39);
    record->coff = BigEndian32(data + 43);
    record->loff = BigEndian32(data + 47);
    return true;
}

TXRITProjection ParseXRITProjectionName(std::string_view name) {
    name = name.substr(0, std::min<size_t>(name.size(), 32));
    // Without a NUL, find gives npos and the minimum keeps the whole name.
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    TXRITProjection projection;
    const size_t open = name.find_first_of("(<");
    // Without a bracket this is empty, and ReadNumber then gives longitude 0.
    const std::string_view inside = open == std::string_view::npos ? std::string_view() : name.substr(open + 1);
    if (StartsWithNoCase(name, "GEOS")) {
        projection.kind = TXRITProjection::kGeostationary;
        projection.longitude = ReadNumber(inside);
    } else if (StartsWithNoCase(name, "POLAR")) {
        projection.kind = TXRITProjection::kPolarStereographic;
        // "POLAR(S,-90.0)" gives hemisphere 1 and longitude -90; a letter other than S leaves
        // north.
        if (!inside.empty() && Upper(inside[0]) == 'S') projection.hemisphere = 1;
        const size_t comma = name.find(',');
        if (comma != std::string_view::npos) projection.longitude = ReadNumber(name.substr(comma + 1));
    } else if (StartsWithNoCase(name, "MERCATOR")) {
        projection.kind = TXRITProjection::kMercator;
    }
    return projection;
}

}  // namespace halvarn
