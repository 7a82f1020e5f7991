#pragma once
// Reading the compression reference vectors and their tables (test helpers shared by the
// wavelet, JPEG and T.4 decoder tests).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace halvarn::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// A .raw16 file: big-endian 16-bit samples.
std::vector<uint16_t> ReadRaw16(const std::filesystem::path& path);
void WriteRaw16(const std::filesystem::path& path, const std::vector<uint16_t>& samples);
// 16-bit binary PGM with the given maximum value.
void WritePgm16(const std::filesystem::path& path, const std::vector<uint16_t>& samples, int width, int height,
                int max_value);
// The rows of a tab-separated table with a header line, each as column name -> text.
std::vector<std::map<std::string, std::string>> ReadTsv(const std::filesystem::path& path);
std::filesystem::path CompressionDir();

// Index of the first differing sample; -1 when the two are equal, 0 when their sizes differ.
long FirstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

// A damaged field of the corrupt table, with the shape of the vector it was made from.
struct DamagedField {
    std::string file;  // file name without folder
    std::map<std::string, std::string> source;  // the manifest row it was derived from
    std::vector<uint8_t> bytes;
    int nb = 0, nc = 0, nl = 0;
};
// The corrupt table's fields whose file name begins with prefix, in the table's order.
std::vector<DamagedField> DamagedFields(const std::string& prefix);

// Checks every such field against the decoder's expected result for it: each field has an
// expectation and each expectation a field. check(field, expected) decodes and compares.
template <class Result, class Check>
void CheckDamagedFields(const std::string& prefix, const std::map<std::string, Result>& expected, Check check) {
    size_t checked = 0;
    for (const DamagedField& d : DamagedFields(prefix)) {
        SCOPED_TRACE(d.file);
        ASSERT_TRUE(expected.count(d.file)) << "no expectation for this damaged field";
        check(d, expected.at(d.file));
        ++checked;
    }
    EXPECT_EQ(checked, expected.size());
}

// A small vector for the truncation and bit-change sweeps.
struct SmallVector {
    const char* file;
    int nb, nc, nl;
    const char* expected;
};

}  // namespace halvarn::test
