/*
 * Builds segment files byte by byte and supplies a file class whose answers are fixed or come from
 * its constructor, not from the bytes on disk. WriteSegment puts its fields together with Put,
 * headers first, since the leading record holds their total size. Nothing ties the two halves
 * together: a caller must give SegmentFile the same segment number, counted from 1, that it gave
 * WriteSegment.
 */
#pragma once
// Made full-disc xRIT image segments for the benchmarks: files of 3712 x 464 pixels, 10 bits
// packed (random values), eight to an image, with the headers an xRIT tree navigates by, and
// the file class that names them (MSG4, "Full disk", thermal).
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "transport/xrit_file.h"

namespace halvarn::bench {

constexpr int kColumns = 3712, kLines = 464, kSegmentsPerImage = 8;

class SegmentFile : public CXRITFile {
public:
    SegmentFile(std::string product, int64_t time, int32_t segment)
        : product_(std::move(product)), time_(time), segment_(segment) {}
    bool GetFirstProductName(std::string* out, bool) override {
        *out = product_;
        return true;
    }
    // Ends the product walk after the first name, so each file carries one product.
    bool GetNextProductName(std::string*, bool) override { return false; }
    std::string GetSourceName(bool) override { return "MSG4"; }
    std::string GetSubtypeName(bool) override { return "Full disk"; }
    int64_t GetTime(bool) override { return time_; }
    int32_t GetSegmentNumber(bool) override { return segment_; }
    int32_t GetFirstSegmentNumber(bool) override { return 1; }
    int32_t GetLastSegmentNumber(bool) override { return kSegmentsPerImage; }
    int32_t GetSegmentCount(bool) override { return kSegmentsPerImage; }
    bool IsThermalChannel(const std::string&, bool) override { return true; }
    std::string GetPreviewName(const std::string& product, bool, bool, bool) override {
        // The segment number is left out, so all eight segments of an image give the same name.
        return "MSG4 " + std::to_string(time_) + " " + product + " preview";
    }

private:
    std::string product_;
    int64_t time_;
    int32_t segment_;
};

inline void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Highest byte first, as xRIT headers need: 464 in two bytes becomes 0x01 0xD0. Bits above the
    // given width are dropped.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One segment file: primary, structure and navigation records, 10-bit packed samples drawn
// from seed.
inline void WriteSegment(const std::string& path, int segment, uint32_t seed) {
    // 2,152,960 bytes; a line takes exactly 4640, so each line starts on a whole byte.
    std::vector<uint8_t> data(size_t{kColumns} * kLines * 10 / 8);
    std::mt19937 random(seed);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> headers;
    Put(headers, 1, 1), Put(headers, 9, 2), Put(headers, 10, 1), Put(headers, kColumns, 2), Put(headers, kLines, 2),
        Put(headers, 0, 1);
    // The length 51 counts the whole record: 3 bytes of type and length, the 32-byte name and four
    // 4-byte numbers.
    Put(headers, 2, 1), Put(headers, 51, 2);
    char name[32] = "GEOS(+000.0)";
    headers.insert(headers.end(), name, name + 32);
    Put(headers, static_cast<uint32_t>(-13642337), 4), Put(headers, static_cast<uint32_t>(-13642337), 4);
    // The line offset moves with the segment to keep one image centre: 1856 for segment 1, 0 for
    // segment 5, -1392 for segment 8.
    Put(headers, 1856, 4), Put(headers, static_cast<uint32_t>(1856 - kLines * (segment - 1)), 4);
    std::vector<uint8_t> file;
    Put(file, 0, 1), Put(file, 16, 2), Put(file, 0, 1), Put(file, 16 + headers.size(), 4), Put(file, data.size() * 8, 8);
    file.insert(file.end(), headers.begin(), headers.end());
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

}  // namespace halvarn::bench
