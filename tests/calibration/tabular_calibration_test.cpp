/*
 * Tests a calibration that turns a stored pixel value into a count and then uses the count as
 * index into a table of physical values. The first test walks that path in the order a caller
 * needs: initialise from the format, set the scaling, set the table, convert. The others look at
 * missing entries and the table's ends, at tables read from an archive and at copying.
 * TabularStream writes archives whose declared length need not match their content, which the
 * reading test uses to provoke refusals.
 */
#include "calibration/tabular_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/archive_stream.h"

namespace halvarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stored pixel value -> count (scaling, offset, depth, inversion) -> table value.
TEST(TabularCalibration, StoredValuesThroughCountsToValues) {
    // A 10-bit thermal table: count n is n / 4 - 50 degrees Celsius.
    std::vector<double> thermal(1024);
    // 1024 entries cover the 10-bit counts 0 to 1023, so the last one is 1023 / 4 - 50 = 205.75.
    for (size_t n = 0; n < thermal.size(); ++n) thermal[n] = n / 4.0 - 50;
    // An 8-bit visible table in percent.
    std::vector<double> visible(256);
    for (size_t n = 0; n < visible.size(); ++n) visible[n] = n * 0.5;

    struct Case {
        const char* what;
        int kind, bits, scale, offset;
        bool inverted;
        int value;
        int count;       // expected count
        int unit;        // temperature unit asked
        bool converts;   // ToPhysical succeeds
        double physical; // expected value
    };
    // Expected counts follow value * scale + offset, limited to the depth's top and mirrored when
    // inverted: 100 * 4 + 2 = 402, 300 * 4 becomes 1023, and 1023 - 255 * 4 = 3. A negative result
    // stays negative and finds no table entry. For one bit, 1 still gives 0 and 255 gives 1.
    const Case cases[] = {
        {"plain", CCalibration::kInfraRed, 10, 1, 0, false, 100, 100, 0, true, -25.0},
        {"plain in kelvin", CCalibration::kInfraRed, 10, 1, 0, false, 100, 100, 2, true, 248.15},
        {"plain in Fahrenheit", CCalibration::kWaterVapour, 10, 1, 0, false, 100, 100, 1, true, -13.0},
        {"8-bit values of 10-bit counts", CCalibration::kInfraRed, 10, 4, 0, false, 100, 400, 0, true, 50.0},
        {"scaled and offset", CCalibration::kInfraRed, 10, 4, 2, false, 100, 402, 0, true, 50.5},
        {"scaled beyond the depth", CCalibration::kInfraRed, 10, 4, 0, false, 300, 1023, 0, true, 205.75},
        {"inverted top", CCalibration::kInfraRed, 10, 1, 0, true, 0, 1023, 0, true, 205.75},
        {"inverted bottom", CCalibration::kInfraRed, 10, 1, 0, true, 1023, 0, 0, true, -50.0},
        {"inverted and scaled", CCalibration::kInfraRed, 10, 4, 0, true, 255, 3, 0, true, -49.25},
        {"negative offset below 0", CCalibration::kInfraRed, 10, 1, -10, false, 5, -5, 0, false, 0},
        {"fewer bits", CCalibration::kVisible, 8, 1, 0, false, 300, 255, 0, true, 127.5},
        {"visible ignores the unit", CCalibration::kVisible, 8, 1, 0, false, 20, 20, 2, true, 10.0},
        {"visible inverted", CCalibration::kVisible, 8, 1, 0, true, 0, 255, 0, true, 127.5},
        {"1-bit 0", CCalibration::kClassification, 1, 1, 0, false, 0, 0, 0, true, 0.0},
        {"1-bit 1", CCalibration::kClassification, 1, 1, 0, false, 1, 0, 0, true, 0.0},
        {"1-bit 255", CCalibration::kClassification, 1, 1, 0, false, 255, 1, 0, true, 0.5},
        {"1-bit inverted", CCalibration::kClassification, 1, 1, 0, true, 255, 0, 0, true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTabularCalibration cal;
        int count = -99;
        EXPECT_FALSE(cal.ValueToCount(c.value, &count)) << "before initialisation";
        ASSERT_TRUE(cal.InitialiseFromFormat(c.kind, c.bits, c.inverted));
        // Scaling and table come after InitialiseFromFormat, which starts from a blank object; set
        // earlier they would be lost.
        cal.SetCountScaling(c.scale, c.offset);
        const bool thermalPlane = c.kind == CCalibration::kInfraRed || c.kind == CCalibration::kWaterVapour;
        double value = 0;
        EXPECT_FALSE(cal.ToPhysical(0, &value, 0)) << "no table yet";
        cal.SetTable(thermalPlane ? thermal : visible);
        ASSERT_TRUE(cal.ValueToCount(c.value, &count));
        EXPECT_EQ(count, c.count);
        // The count goes in as computed, negative or not: -5 has to be refused here, after
        // ValueToCount itself has succeeded.
        ASSERT_EQ(cal.ToPhysical(count, &value, c.unit), c.converts);
        if (c.converts) {
            EXPECT_NEAR(value, c.physical, 1e-12);
        }
    }
}

TEST(TabularCalibration, MissingValuesAndTableEnds) {
    CTabularCalibration cal;
    cal.InitialiseFromFormat(CCalibration::kInfraRed, 8, false);
    // 200 entries are fewer than the 256 counts of 8 bits, so counts 200 to 255 fit the depth and
    // yet have no entry.
    std::vector<double> table(200, 0.0);
    table[100] = 20.0;
    table[101] = kNaN;
    cal.SetTable(table);
    double v = 0;
    ASSERT_TRUE(cal.ToPhysical(100, &v, 1));
    EXPECT_DOUBLE_EQ(v, 68.0);
    ASSERT_TRUE(cal.ToPhysical(100, &v, 2));
    EXPECT_DOUBLE_EQ(v, 293.15);
    EXPECT_FALSE(cal.ToPhysical(100, &v, 3)) << "unknown temperature unit";

    // Reset first, so that a NaN found afterwards can only come from the failed call.
    v = 0;
    EXPECT_FALSE(cal.ToPhysical(101, &v, 0));
    EXPECT_TRUE(std::isnan(v)) << "the missing value is written all the same";
    EXPECT_FALSE(cal.ToPhysical(101, &v, 2));
    EXPECT_FALSE(cal.ToPhysical(200, &v, 0)) << "count equal to the table's size";
    EXPECT_FALSE(cal.ToPhysical(-1, &v, 0));
    EXPECT_FALSE(cal.ToPhysical(100, nullptr, 0));

    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    EXPECT_TRUE(cal.GetTable().empty()) << "a new initialisation starts from a blank object";
    // The same table under a visible kind: the missing entry must be refused there too, where no
    // temperature conversion takes place.
    cal.SetTable(table);
    EXPECT_FALSE(cal.ToPhysical(101, &v, 0));
}

// Stores a blank calibration, cuts off its last eight bytes (two 32-bit integers, the second being
// the number of entries) and writes them anew with declared, followed by the pairs. The stream has
// to append at the vector's new end for this to work, and a change to the tail of the stored form
// needs the same change here.
std::vector<uint8_t> TabularStream(const std::vector<std::pair<int32_t, double>>& pairs, int32_t declared) {
    CTabularCalibration cal;
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    cal.Serialize(ar);  // the base part and an empty table
    bytes.resize(bytes.size() - 8);
    ar << int32_t{1} << declared;
    for (const auto& [count, value] : pairs) ar << count << value;
    return bytes;
}

TEST(TabularCalibration, StoredTablesAreReadByCountAndBounded) {
    {
        // Counts 0, 1 and 5 make a table of six entries, the highest count plus one; the gap at 2
        // to 4 is filled with NaN.
        auto bytes = TabularStream({{0, 1.0}, {1, 2.0}, {5, 3.0}}, 3);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(cal);
        const auto& table = static_cast<CTabularCalibration&>(*cal).GetTable();
        ASSERT_EQ(table.size(), 6u);
        EXPECT_EQ(table[0], 1.0);
        EXPECT_EQ(table[1], 2.0);
        for (int n = 2; n < 5; ++n) EXPECT_TRUE(std::isnan(table[n]));
        EXPECT_EQ(table[5], 3.0);
    }
    struct Bad {
        const char* what;
        std::vector<std::pair<int32_t, double>> pairs;
        int32_t declared;
    };
    const Bad bad[] = {
        {"more entries than the stream holds", {{0, 1.0}}, 2},
        {"a huge count with a tiny stream", {{0, 1.0}}, 0x7FFFFFFF},
        {"a negative number of entries", {}, -1},
        {"a negative count", {{-1, 1.0}}, 1},
        {"a count far beyond any instrument", {{0x40000000, 1.0}}, 1},
    };
    for (const Bad& b : bad) {
        auto bytes = TabularStream(b.pairs, b.declared);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        EXPECT_EQ(CCalibration::CreateFromArchive(ar), nullptr) << b.what;
    }
}

TEST(TabularCalibration, CopiesAreDeep) {
    CTabularCalibration source;
    source.InitialiseFromFormat(CCalibration::kVisible, 2, false);
    source.SetTable({1, 2, 3, 4});
    std::unique_ptr<CCalibration> copy(CCalibration::Clone(&source));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(static_cast<CTabularCalibration&>(*copy).GetTable().empty()) << "a clone is blank";
    // Clone gives a blank object of the same type; CopyFrom then brings the state over, the table
    // and its calibrated status included.
    copy->CopyFrom(source);
    auto& table = static_cast<CTabularCalibration&>(*copy);
    EXPECT_EQ(table.GetTable(), source.GetTable());
    EXPECT_TRUE(table.IsCalibrated());
    // Replacing the copy's table with a single entry would shrink the source's to 1 if the two
    // shared storage.
    table.SetTable({9});
    EXPECT_EQ(source.GetTable().size(), 4u);
}

}  // namespace
}  // namespace halvarn
