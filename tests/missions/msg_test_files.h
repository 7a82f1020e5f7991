#pragma once
// Made MSG xRIT files for the tests: the generic records through the xRIT test writer, the
// MSG records laid out here from the record tables, field by field.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "transport/xrit_writer.h"

namespace halvarn::test {

// The body of a segment identification record (after type and length).
inline std::vector<uint8_t> SegmentIdentification(uint16_t spacecraft, uint8_t channel, uint16_t segment,
                                                  uint16_t first, uint16_t last, uint8_t representation) {
    return {static_cast<uint8_t>(spacecraft >> 8), static_cast<uint8_t>(spacecraft), channel,
            static_cast<uint8_t>(segment >> 8),    static_cast<uint8_t>(segment),    static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(first),           static_cast<uint8_t>(last >> 8),  static_cast<uint8_t>(last),
            representation};
}

// An MSG annotation from its fields, each padded with underscores to its width:
// service letter, source (6), sub-type (12), channel (9), segment (9), time (12), flags (2).
inline std::string MSGName(char service, const std::string& source, const std::string& subtype,
                           const std::string& channel, const std::string& segment, const std::string& time,
                           const std::string& flags = "C_") {
    auto pad = [](std::string s, size_t n) {
        s.resize(n, '_');
        return s;
    };
    return std::string(1, service) + "-000-" + pad(source, 6) + "-" + pad(subtype, 12) + "-" + pad(channel, 9) + "-" +
           pad(segment, 9) + "-" + time + "-" + flags;
}

struct MSGFileSpec {
    std::string name;               // annotation
    uint8_t type = 0;               // file type code
    int segment = 0;                // 0: no segment identification record
    int first = 1, last = 8;
    uint8_t representation = 0;
    uint16_t columns = 0, lines = 0;  // 0: no image structure record
    uint8_t bits = 10;
    std::vector<uint8_t> data = {1, 2, 3, 4};
};

inline XritWriter MSGWriter(const MSGFileSpec& s) {
    XritWriter w(s.type);
    if (s.columns) w.ImageStructure(s.bits, s.columns, s.lines, s.representation ? 1 : 0);
    w.Text(4, s.name).TimeStamp(19000, 43200000);
    if (s.segment)
        w.Record(128, SegmentIdentification(322, 9, static_cast<uint16_t>(s.segment), static_cast<uint16_t>(s.first),
                                            static_cast<uint16_t>(s.last), s.representation));
    w.Data(s.data);
    return w;
}

inline std::filesystem::path WriteMSGFile(const std::filesystem::path& folder, const MSGFileSpec& s) {
    const std::filesystem::path path = folder / s.name;
    MSGWriter(s).WriteTo(path.string());
    return path;
}

}  // namespace halvarn::test
