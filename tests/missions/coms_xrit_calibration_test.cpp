// The COMS and GK-2A calibration: the table of the image data function record, made and real.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "missions/coms_xrit_calibration.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// A halftone block with the given bits, unit and (key, value) pairs.
std::string Block(int bits, const std::string& unit, const std::vector<std::pair<int, double>>& values) {
    std::string text = "$HALFTONE:=" + std::to_string(bits) + "\r\n_NAME:=IR\r\n_UNIT:=" + unit + "\r\n";
    for (auto [key, value] : values) text += StrFormat("%d:=%.4f\r\n", key, value);
    return text;
}

// Writes a 4 by 4 image, two bytes per pixel, and opens it. An empty function leaves record 3 out,
// which is how the tests make a file without a table. The path is the same for each call in one
// directory, so a later call replaces the earlier file. A failed Open is recorded but not fatal,
// and the object is returned all the same.
std::unique_ptr<CCOMSXRITFile> ImageWithFunction(const test::TempDir& dir, const std::string& function, int bits = 10) {
    const std::string path = (dir / "IMG_FD_001_IR105_20200101_000000_01.lrit").string();
    test::XritWriter writer(0);
    writer.ImageStructure(static_cast<uint8_t>(bits), 4, 4, 0);
    if (!function.empty()) writer.Text(3, function);
    writer.Data(std::vector<uint8_t>(32, 0)).WriteTo(path);
    auto file = std::make_unique<CCOMSXRITFile>();
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

TEST(COMSXRITCalibration, TenBitInfraRedTableInterpolatesGroupsOfEight) {
    std::vector<std::pair<int, double>> values;
    // 128 keys over the 1024 counts of ten bits make 8 counts per key: key k sits at count 8k with
    // 330 - k kelvin, so count 8 holds 329 and count 1016 holds 203.
    for (int key = 0; key <= 127; ++key) values.emplace_back(key, 330.0 - key);
    test::TempDir dir("cal");
    auto file = ImageWithFunction(dir, Block(10, "KELVIN", values));
    CCOMSXRITCalibration calibration;
    ASSERT_TRUE(calibration.InitialiseFromFile(file.get()));
    EXPECT_TRUE(calibration.IsCalibrated());
    EXPECT_FALSE(calibration.HasZenithCorrection());
    EXPECT_EQ(calibration.GetInstrumentName(), "MI imager");
    const auto& table = calibration.GetTable();
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_NEAR(table[0], 330.0 - 273.15, 1e-9);
    EXPECT_NEAR(table[8], 329.0 - 273.15, 1e-9);
    EXPECT_NEAR(table[4], 329.5 - 273.15, 1e-9);  // half-way between keys 0 and 1
    EXPECT_NEAR(table[1016], 203.0 - 273.15, 1e-9);
    EXPECT_NEAR(table[1023], 203.0 - 273.15, 1e-9);  // after the last key: its value
    double celsius = 0;
    ASSERT_TRUE(calibration.ToPhysical(8, &celsius, 0));
    EXPECT_NEAR(celsius, 329.0 - 273.15, 1e-9);
}

TEST(COMSXRITCalibration, AlbedoTablesAndGaps) {
    std::vector<double> table;
    std::string problem;
    // Tenths of a percent (highest value above 900) become percent.
    ASSERT_TRUE(CCOMSXRITCalibration::TableFromText(Block(2, "ALBEDO(%)", {{0, 0}, {3, 1000}}), &table, &problem));
    // Two bits give four entries, with key equal to count here. The top value 1000 is over 900, so
    // it is divided by ten to 100, and count 1 lies a third of the way up from 0.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_NEAR(table[1], 100.0 / 3, 1e-9);
    EXPECT_NEAR(table[3], 100.0, 1e-9);
    ASSERT_TRUE(CCOMSXRITCalibration::TableFromText(Block(2, "ALBEDO(%)", {{0, 0}, {3, 90}}), &table, &problem));
    EXPECT_NEAR(table[3], 90.0, 1e-9);
    // Before the first key the line starts from 0 at count -1.
    ASSERT_TRUE(CCOMSXRITCalibration::TableFromText(Block(2, "ALBEDO(%)", {{1, 50}}), &table, &problem));
    // The line runs from 0 at count -1 to 50 at count 1, which puts count 0 half-way at 25.
    EXPECT_NEAR(table[0], 25.0, 1e-9);
    // 256 entries over keys 0..7: groups of 32.
    ASSERT_TRUE(CCOMSXRITCalibration::TableFromText(
        Block(8, "ALBEDO(%)", {{0, 0}, {1, 32}, {2, 64}, {3, 96}, {4, 128}, {5, 160}, {6, 192}, {7, 224}}), &table,
        &problem));
    ASSERT_EQ(table.size(), 256u);
    // Count 16 is the middle of the first group of 32, so half-way from 0 to 32. Count 255 lies
    // past the last key's own count, 7 * 32 = 224, and keeps that key's value.
    EXPECT_NEAR(table[16], 16.0, 1e-9);
    EXPECT_NEAR(table[255], 224.0, 1e-9);
}

TEST(COMSXRITCalibration, MalformedTablesLeaveTheImageUncalibrated) {
    test::TempDir dir("cal");
    // Four bit counts outside the accepted range, then a value that is not a number. 17 is just
    // over the 16 bits that the real COMS table claims and that are accepted.
    const std::string malformed[] = {
        Block(0, "KELVIN", {{0, 300}}),
        Block(17, "KELVIN", {{0, 300}}),
        Block(64, "KELVIN", {{0, 300}}),
        Block(-3, "KELVIN", {{0, 300}}),
        "$HALFTONE:=8\r\n_UNIT:=KELVIN\r\n0:=warm\r\n",
    };
    for (const std::string& text : malformed) {
        SCOPED_TRACE(text.substr(0, 20));
        auto file = ImageWithFunction(dir, text);
        CCOMSXRITCalibration calibration;
        // A bad table does not fail the set-up: the call still returns true, and the caller learns
        // of it from IsCalibrated and the problem text.
        EXPECT_TRUE(calibration.InitialiseFromFile(file.get()));
        EXPECT_FALSE(calibration.IsCalibrated());
        EXPECT_TRUE(calibration.GetTable().empty());
        EXPECT_NE(calibration.GetProblem().find("not used"), std::string::npos);
    }
    // No record, or a block without a halftone sub-image: initialised, empty table.
    for (const std::string& text : {std::string(), std::string("$OVERLAY:=1\r\n")}) {
        auto file = ImageWithFunction(dir, text);
        CCOMSXRITCalibration calibration;
        EXPECT_TRUE(calibration.InitialiseFromFile(file.get()));
        EXPECT_TRUE(calibration.GetTable().empty());
        // The empty problem text tells an absent table from a rejected one; both leave the table
        // empty.
        EXPECT_TRUE(calibration.GetProblem().empty());
    }
}

TEST(COMSXRITCalibration, FactoryAndStoredForm) {
    RegisterCOMSXRITClasses();
    test::TempDir dir("cal");
    auto file = ImageWithFunction(dir, Block(2, "KELVIN", {{0, 300}, {3, 200}}));
    std::unique_ptr<CCalibration> made(file->CreateCalibration(true));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), 24);
    ASSERT_TRUE(made->InitialiseFromFile(file.get()));

    std::vector<uint8_t> bytes;
    {
        // The storing archive is flushed and goes out of scope before the bytes are read back, so
        // that nothing is still held in it when loading starts.
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        made->Serialize(ar);
        ar.Flush();
    }
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    // CreateFromArchive is given only the archive, so the class must come from the stored bytes;
    // the dynamic_cast below checks that it is the right one.
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(in));
    ASSERT_NE(loaded, nullptr);
    auto* table = dynamic_cast<CCOMSXRITCalibration*>(loaded.get());
    ASSERT_NE(table, nullptr);
    // Vector equality compares the doubles exactly, so a stored form that rounded the values would
    // fail here.
    EXPECT_EQ(table->GetTable(), static_cast<CCOMSXRITCalibration*>(made.get())->GetTable());
}

// The real COMS-1 IR1 segments carry a 256-key table in kelvin, 16 bits claimed.
TEST(COMSXRITCalibration, RealCOMSInfraRedTable) {
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    for (int segment = 1; segment <= 4; ++segment) {
        CCOMSXRITFile file;
        ASSERT_TRUE(file.Open((folder / StrFormat("IMG_ENH_01_IR1_20120101_000920_%02d.lrit", segment)).string(), false));
        CCOMSXRITCalibration calibration;
        ASSERT_TRUE(calibration.InitialiseFromFile(&file));
        ASSERT_TRUE(calibration.IsCalibrated()) << calibration.GetProblem();
        const auto& table = calibration.GetTable();
        // Sixteen bits give 65536 entries, yet the keys are not spread over groups as in the made
        // tables: key 235 is count 235.
        ASSERT_EQ(table.size(), 65536u);
        // Warmest key 0, falling monotonically to the coldest tabulated value at key 235.
        EXPECT_NEAR(table[0] + 273.15, 347.4975011257, 1e-9);
        for (int count = 1; count <= 235; ++count) EXPECT_LT(table[count], table[count - 1]) << count;
        EXPECT_NEAR(table[235] + 273.15, 160.1466580118, 1e-9);
        // Cloud tops of this image (counts up to 229) lie between 180 K and 240 K.
        EXPECT_GT(table[229] + 273.15, 180.0);
        // With the steady fall checked above, these two bounds cover all counts from 200 to 229.
        EXPECT_LT(table[200] + 273.15, 240.0);
        if (segment == 1) {
            std::printf("COMS IR1 counts -> K: 0 %.2f, 120 %.2f, 186 %.2f, 200 %.2f, 220 %.2f, 229 %.2f, 240 %.2f\n",
                        table[0] + 273.15, table[120] + 273.15, table[186] + 273.15, table[200] + 273.15,
                        table[220] + 273.15, table[229] + 273.15, table[240] + 273.15);
        }
    }
}

}  // namespace
}  // namespace halvarn
