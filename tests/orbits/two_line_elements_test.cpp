// Two-line element files: finding a named set, checksums, implied-decimal fields, CR LF lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "orbits/orbit_text.h"
#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Checks the element reader from single fields up to whole files and streams. One valid pair of
// lines is the base: the tests change digits in it, cut it or wrap it in file text. WriteFile puts
// that text on disk, where the path-based readers look a set up by name and ReadGroups drives the
// stream reader group by group. WriteFile reuses one path, so each call replaces the file before
// it.
constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";

std::string WriteFile(const std::string& text) {
    const std::string path = std::string(std::getenv("HOME")) + "/elements.txt";
    // Binary mode keeps CR LF as given. The unnamed stream is closed at the end of the statement,
    // so the bytes are written before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(TwoLineElements, ChecksumCountsDigitsAndMinusSigns) {
    EXPECT_EQ(CSGP4Model::ComputeTLEChecksum(kLine1), 0);
    EXPECT_EQ(CSGP4Model::ComputeTLEChecksum(kLine2), 0);
    std::string bad = kLine1;
    // Index 20 holds the first digit of day 177, so this write turns a 1 into an 8. The digit sum
    // grows by 7 and no longer agrees with the check digit at the end of the line.
    bad[20] = '8';  // 6 -> 8
    EXPECT_NE(CSGP4Model::ComputeTLEChecksum(bad), 0);
    // Errors of +1 in line 1 and -1 in line 2 would cancel over the pair: each line is
    // checked by itself.
    std::string plus = kLine1, minus = kLine2;
    plus[20] = '7';   // 6 -> 7
    minus[12] = '3';  // 4 -> 3
    EXPECT_NE(CSGP4Model::ComputeTLEChecksum(plus), 0);
    EXPECT_NE(CSGP4Model::ComputeTLEChecksum(minus), 0);
    // The output may be null here because the pair is refused on its checksums.
    EXPECT_FALSE(CSGP4Model::DecodeElementLines(plus, minus, nullptr));
    TOrbitalElements e{};
    EXPECT_FALSE(CSGP4Model::DecodeElementLines(plus, minus, &e));
    // Cutting the line to 60 characters takes the check digit away, which has to count as a
    // mismatch.
    EXPECT_NE(CSGP4Model::ComputeTLEChecksum(std::string(kLine1).substr(0, 60)), 0);
}

// The decimal point is implied before the first digit, and the last sign and digit are a power of
// ten: "+12345+1" is 0.12345 * 10 = 1.2345. An empty field or a lone digit gives 0.
TEST(TwoLineElements, ImpliedDecimalFields) {
    struct Case {
        const char* field;
        double value;
    } cases[] = {{" 00000-0", 0.0}, {"-11606-4", -0.000011606}, {" 35940-4", 0.35940e-4},
                 {"+12345+1", 1.2345},  {"", 0.0},                {"5", 0.0}};
    // Doubles near 1.2345 lie about 2e-16 apart, so this tolerance demands the identical value
    // there; near 1e-5 it leaves room for rounding.
    for (const auto& c : cases) EXPECT_NEAR(ParseImpliedDecimal(c.field), c.value, 1e-18) << c.field;
}

TEST(TwoLineElements, FindsANamedSetAndRejectsDamagedOnes) {
    const std::string other1 = "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753";
    const std::string other2 = "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667";
    const std::string file = "VANGUARD 1\r\n" + other1 + "\r\n" + other2 + "\r\n" +
                             "SAT 28057 WITH A VERY LONG NAME\r\n" + kLine1 + "\r\n" + kLine2 + "\r\n" +
                             "  PADDED  \n" + kLine1 + "\n" + std::string(kLine2).substr(0, 68) + "\n";
    const std::string path = WriteFile(file);
    std::string name, line1, line2;
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path, "VANGUARD 1", &name, &line1, &line2), 0);
    EXPECT_EQ(line1, other1);  // CR dropped
    EXPECT_EQ(line2, other2);
    // Only the first 22 characters of a name line count.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path, "SAT 28057 WITH A VERY", nullptr, &line1, nullptr), 0);
    EXPECT_EQ(line1, kLine1);
    // The first 22 characters of the name line are "SAT 28057 WITH A VERY ", which match without
    // the trailing blank. The full name therefore finds nothing: -10.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path, "SAT 28057 WITH A VERY LONG NAME", nullptr, nullptr, nullptr), -10);
    // A short line 2 after a good line 1: -30, outputs untouched.
    line1 = "unchanged";
    // -30 means that the name was found but its lines are damaged, while -10 means that no such
    // name was found.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path, "PADDED", nullptr, &line1, nullptr), -30);
    EXPECT_EQ(line1, "unchanged");
    // Names are compared with regard to case.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path, "vanguard 1", nullptr, nullptr, nullptr), -10);
    // A file that cannot be opened gives the same result as an unknown name.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElements(path + ".missing", "VANGUARD 1", nullptr, nullptr, nullptr), -10);

    TOrbitalElements e{};
    EXPECT_EQ(CSGP4Model::ParseTwoLineElements(path, "VANGUARD 1", &e), 0);
    EXPECT_DOUBLE_EQ(e.eccentricity, 0.1859667);
    // Year 00 adds 0 * 1000, which leaves the bare day. The eccentricity above is stored as
    // 1859667, without its leading "0.".
    EXPECT_DOUBLE_EQ(e.epoch, 179.78495062);
    EXPECT_EQ(e.changed, 1);
    EXPECT_EQ(e.timeOffset, 0);
}

TEST(TwoLineElements, DamagedSetsOfTheVerificationFileGiveMinus30) {
    // The 3333x sets: damaged on purpose (python3-sgp4 reports an error for each).
    const std::string path = "/usr/lib/python3/dist-packages/sgp4/SGP4-VER.TLE";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "python3-sgp4 not installed";
    std::string line, file;
    int sets = 0;
    while (std::getline(in, line)) {
        if (line.rfind("1 3333", 0) == 0) {
            std::string line2;
            std::getline(in, line2);
            // Each pair gets a name line of its own, such as "BAD 0", so that it can be looked up.
            // Text after column 69 is dropped, so the damage within the lines decides the result.
            file += "BAD " + std::to_string(sets++) + "\n" + line.substr(0, 69) + "\n" + line2.substr(0, 69) + "\n";
        }
    }
    ASSERT_GT(sets, 0);
    const std::string copy = WriteFile(file);
    for (int i = 0; i < sets; ++i) {
        TOrbitalElements e{};
        EXPECT_EQ(CSGP4Model::ParseTwoLineElements(copy, "BAD " + std::to_string(i), &e), -30) << i;
    }
}

// Reads every group of a text through a C stream, with each result and the texts of good groups.
std::vector<std::string> ReadGroups(const std::string& text) {
    std::FILE* stream = std::fopen(WriteFile(text).c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    std::vector<std::string> results;
    // The limit ends the loop even if the reader never reports the end of the stream.
    for (int i = 0; i < 10; ++i) {
        TTwoLineElementText group;
        // The filler makes a text that was left unset or unterminated show up in the comparison.
        std::memset(&group, 'x', sizeof group);
        const int result = CSGP4Model::ReadTwoLineElementsFromStream(stream, &group);
        std::string entry = std::to_string(result);
        if (result == 0) entry += "|" + std::string(group.name) + "|" + group.line1 + "|" + group.line2;
        results.push_back(entry);
        // Just -1 ends the reading; after -2 or -3 the next group is tried.
        if (result == -1) break;
    }
    std::fclose(stream);
    return results;
}

TEST(TwoLineElements, StreamReaderReadsGroupAfterGroup) {
    const std::string good = std::string(kLine1) + "|" + kLine2;
    std::string line1Wrong = kLine1, line2Bad = kLine2;
    line1Wrong[0] = '2';
    // An 8 of the eccentricity becomes 9, which raises the digit sum by 1 and leaves length and
    // line number valid.
    line2Bad[30] = '9';
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> results;
    } cases[] = {
        {"CR LF, blank lines and padding between groups",
         "\r\n  NOAA 19                 \r\n" + std::string(kLine1) + "\r\n" + kLine2 + "\r\n\r\n\n" + "SECOND\n" +
             kLine1 + "\n" + kLine2,
         {"0|NOAA 19|" + good, "0|SECOND|" + good, "-1"}},
        {"a name of more than 23 characters is cut", "A NAME OF TWENTY-FOUR CH\n" + std::string(kLine1) + "\n" +
             kLine2 + "\n", {"0|A NAME OF TWENTY-FOUR C|" + good, "-1"}},
        {"empty stream", "", {"-1"}},
        {"name only", "LONELY\n", {"-2", "-1"}},
        {"line 1 numbered 2", "X\n" + line1Wrong + "\n" + kLine2 + "\n", {"-2", "-1"}},
        {"line 2 one character short", "X\n" + std::string(kLine1) + "\n" + std::string(kLine2).substr(0, 68) + "\n",
         {"-2", "-1"}},
        // The buffer keeps 69 characters; the rest of the line still counts against its length.
        {"line 1 over-long", "X\n" + std::string(kLine1) + "7\r\n" + kLine2 + "\n", {"-2", "-1"}},
        {"bad checksum", "X\n" + std::string(kLine1) + "\n" + line2Bad + "\n", {"-3", "-1"}},
        {"a bad group does not stop the next", "X\n" + std::string(kLine1) + "\n" + line2Bad + "\nY\n" + kLine1 +
             "\n" + kLine2 + "\n", {"-3", "0|Y|" + good, "-1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadGroups(c.text), c.results) << c.what;
    // A null stream counts as an ended one, and the null group is not needed then.
    EXPECT_EQ(CSGP4Model::ReadTwoLineElementsFromStream(nullptr, nullptr), -1);
}

}  // namespace
}  // namespace halvarn
