#pragma once
// A received file for filing tests: every property the available-data tree asks for is set by
// the test; the data file is a real file when the test writes one. Live objects are counted,
// so a test sees when the tree lets a file object go.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/acquired_file.h"

namespace halvarn::test {

struct FakeFileSpec {
    std::string path;
    std::vector<std::string> products{"VIS006"};
    int64_t time = 1000;
    int32_t segment = 1;
    int32_t first = 1, last = 1, count = 1;
    int64_t stamp = 0;
    int32_t sequence = 0;
    std::string source = "MSG4";
    int32_t type = 0;
    std::string subType = "Full disk";
};

class FakeFile : public CAcquiredFile {
public:
    explicit FakeFile(FakeFileSpec spec) : CAcquiredFile(spec.path), spec_(std::move(spec)) { ++Live(); }
    ~FakeFile() override { --Live(); }
    static int& Live() {
        static int live = 0;
        return live;
    }

    std::string GetCanonicalName(bool, bool, bool) override { return spec_.path; }
    std::string GetServiceName(bool) override { return "HRIT"; }
    std::string GetSourceName(bool) override { return spec_.source; }
    int32_t GetTypeCode(bool) override { return spec_.type; }
    std::string GetTypeName(bool, bool, bool) override { return "Image data"; }
    std::string GetSubtypeName(bool) override { return spec_.subType; }
    int64_t GetTime(bool) override { return spec_.time; }
    int64_t GetTimeStamp() override { return spec_.stamp; }
    int32_t GetSequenceNumber(bool) override { return spec_.sequence; }
    int32_t GetSegmentNumber(bool) override { return spec_.segment; }
    int32_t GetFirstSegmentNumber(bool) override { return spec_.first; }
    int32_t GetLastSegmentNumber(bool) override { return spec_.last; }
    int32_t GetSegmentCount(bool) override { return spec_.count; }
    bool GetFirstProductName(std::string* out, bool) override {
        cursor_ = 0;
        return GetNextProductName(out, true);
    }
    bool GetNextProductName(std::string* out, bool) override {
        if (cursor_ >= spec_.products.size()) return false;
        *out = spec_.products[cursor_++];
        return true;
    }

private:
    FakeFileSpec spec_;
    size_t cursor_ = 0;
};

}  // namespace halvarn::test
