#pragma once
// xRIT files for the preview tests: a writer of the header records and data field, and a
// file class that says what a mission class would (product, segment, bits, byte order,
// thermal channel) from what the test gives it.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/xrit_file.h"

namespace halvarn::test {

struct XRITSpec {
    uint8_t fileType = 0;
    uint8_t bitsPerPixel = 8;  // NB
    uint8_t compression = 0;
    uint16_t columns = 0, lines = 0;
    int32_t cfac = 1, lfac = 1, coff = 0, loff = 0;
    std::string annotation = "TEST";
    std::vector<uint8_t> data;
    uint64_t dataBits = 0;  // 0: the whole data field
};

// Writes a whole xRIT file (primary, structure, navigation, annotation records, data field).
void WriteXRITFile(const std::string& path, const XRITSpec& spec);

struct XRITFacts {
    std::string product = "CH";
    std::string source = "TEST";
    std::string subType = "Full disk";
    int64_t time = 1000;
    int32_t segment = 1, first = 1, last = 1, count = 1;
    int32_t significantBits = 0;  // 0: NB
    int32_t byteOrder = 1;
    bool thermal = false;
    int32_t firstLine = -1;   // -1: the base rule
    int32_t imageLines = -1;  // -1: the base rule
    std::string previewTag = "";  // appended to the preview name
};

class CTestXRITFile : public CXRITFile {
public:
    explicit CTestXRITFile(XRITFacts facts) : facts_(std::move(facts)) {}
    bool GetFirstProductName(std::string* out, bool) override {
        done_ = false;
        return GetNextProductName(out, true);
    }
    bool GetNextProductName(std::string* out, bool) override {
        if (done_ || !out) return false;
        *out = facts_.product;
        done_ = true;
        return true;
    }
    std::string GetSourceName(bool) override { return facts_.source; }
    std::string GetSubtypeName(bool) override { return facts_.subType; }
    int64_t GetTime(bool) override { return facts_.time; }
    int32_t GetSegmentNumber(bool) override { return facts_.segment; }
    int32_t GetFirstSegmentNumber(bool) override { return facts_.first; }
    int32_t GetLastSegmentNumber(bool) override { return facts_.last; }
    int32_t GetSegmentCount(bool) override { return facts_.count; }
    int32_t GetSignificantBits(const std::string& channel, bool cache) override {
        return facts_.significantBits ? facts_.significantBits : GetBitsPerPixel(channel, cache);
    }
    int32_t GetByteOrder(bool) override { return facts_.byteOrder; }
    bool IsThermalChannel(const std::string&, bool) override { return facts_.thermal; }
    int32_t GetSegmentFirstLine(const std::string& channel, bool cache) override {
        return facts_.firstLine >= 0 ? facts_.firstLine : CXRITFile::GetSegmentFirstLine(channel, cache);
    }
    int32_t GetImageLines(const std::string& channel, bool cache) override {
        return facts_.imageLines >= 0 ? facts_.imageLines : CXRITFile::GetImageLines(channel, cache);
    }
    std::string GetPreviewName(const std::string& product, bool, bool, bool) override {
        return facts_.source + " " + facts_.subType + " " + std::to_string(facts_.time) + " " + product +
               facts_.previewTag + " preview";
    }

protected:
    void SetFacts(XRITFacts facts) { facts_ = std::move(facts); }

private:
    XRITFacts facts_;
    bool done_ = false;
};

// Opens path as a test file; null when it is no xRIT file.
CTestXRITFile* OpenTestXRITFile(const std::string& path, XRITFacts facts);

}  // namespace halvarn::test
