// The DMSP calibration: its tables for each plane, the registry and archive forms, and the
// editing list's texts read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "calibration/dmsp_calibration.h"
#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

// Key shared by the saving and loading steps of the registry test; the fresh-key check uses
// another path so that nothing saved here is found.
constexpr const char* kKey = "Software\\Halvarn\\Test\\DMSP";

TEST(DMSPCalibration, MadeByTypeWithClearedValues) {
    std::unique_ptr<CCalibration> made(CCalibration::CreateByType(21));
    auto* cal = dynamic_cast<CDMSPCalibration*>(made.get());
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->GetType(), 21);
    EXPECT_EQ(cal->GetInstrumentName(), "DMSP");
    EXPECT_EQ(cal->GetTypeText(), "DMSP");
    // Four pairs of offset 0 and scale 1, in the order fine thermal, fine albedo, smooth thermal,
    // smooth albedo.
    const CDMSPCalibration::Constants cleared = {0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(cal->Values(), cleared);
    cal->Values()[3] = 5;
    cal->SetTypeText("F18");
    cal->SetDefaults();
    EXPECT_EQ(cal->Values(), cleared);
    EXPECT_EQ(cal->GetTypeText(), "DMSP");
}

TEST(DMSPCalibration, TablesOfEachPlane) {
    CDMSPCalibration fine;
    // The kind and the bit depth pick the pair: 6 bits use a fine pair and 64 entries, 8 bits a
    // smooth pair and 256.
    fine.InitialiseFromFormat(CCalibration::kVisible, 6, false);
    fine.Values()[CDMSPCalibration::kFineAlbedoScale] = 2;
    fine.Values()[CDMSPCalibration::kSmoothAlbedoScale] = 7;  // not the fine pair: unused
    ASSERT_TRUE(fine.BuildTable());
    EXPECT_EQ(fine.GetTable().size(), 64u);
    double value = 0;
    EXPECT_TRUE(fine.ToPhysical(50, &value, 0));
    EXPECT_DOUBLE_EQ(value, 100);
    // With offset 0 and scale 2, count 50 gives 100 per cent, the top of the range. Count 51 would
    // give 102, so its entry is NaN and the conversion fails.
    EXPECT_FALSE(fine.ToPhysical(51, &value, 0));
    EXPECT_TRUE(std::isnan(value));

    CDMSPCalibration smooth;
    smooth.InitialiseFromFormat(CCalibration::kInfraRed, 8, true);
    ASSERT_TRUE(smooth.BuildTable());
    EXPECT_EQ(smooth.GetTable().size(), 256u);
    EXPECT_TRUE(smooth.ToPhysical(0, &value, 0));
    // The smooth thermal line runs down from the top count: count 0 gives 255 - 0 = 255 K, which
    // is -18.15 in Celsius, and count 255 gives 0 K.
    EXPECT_NEAR(value, -18.15, 1e-9);
    EXPECT_TRUE(smooth.ToPhysical(255, &value, 0));
    EXPECT_NEAR(value, -273.15, 1e-9);

    CDMSPCalibration fineThermal;
    fineThermal.InitialiseFromFormat(CCalibration::kInfraRed, 6, true);
    fineThermal.Values()[CDMSPCalibration::kFineThermalOffset] = 190;
    fineThermal.Values()[CDMSPCalibration::kFineThermalScale] = 2;
    ASSERT_TRUE(fineThermal.BuildTable());
    EXPECT_TRUE(fineThermal.ToPhysical(10, &value, 2));  // kelvin
    // Fine thermal counts run upwards: 190 + 10 * 2 = 210 K, although this plane is set up as
    // inverted too.
    EXPECT_NEAR(value, 210, 1e-9);

    CDMSPCalibration other;
    other.InitialiseFromFormat(CCalibration::kWaterVapour, 8, false);
    EXPECT_FALSE(other.BuildTable());
    EXPECT_FALSE(other.IsCalibrated());

    EXPECT_DOUBLE_EQ(fine.GetCentralWavelength(), 0.75);
    EXPECT_DOUBLE_EQ(smooth.GetCentralWavelength(), 11.7);
}

TEST(DMSPCalibration, RegistryRoundTripAndDamagedConstants) {
    CDMSPCalibration saved;
    saved.SetTypeText("F16 night");
    // Multiples of 0.25 from -3 to 5.75 are exact in binary, so plain equality holds after the
    // round trip.
    for (int i = 0; i < CDMSPCalibration::kConstantCount; ++i) saved.Values()[i] = i * 1.25 - 3;
    ASSERT_TRUE(saved.Save(RegCurrentUser(), kKey, nullptr));

    CDMSPCalibration loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_EQ(loaded.GetTypeText(), "F16 night");
    EXPECT_EQ(loaded.Values(), saved.Values());

    // A "Constants" value of another size is not taken.
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), kKey, &key, nullptr, false), 0);
    const uint8_t shortBlock[40] = {1, 2, 3};
    ASSERT_EQ(WriteRegistryBinary(key, "Constants", shortBlock, sizeof shortBlock), 0);
    CloseRegistryKey(key);
    CDMSPCalibration kept;
    // Loaded with false as the third argument, the object keeps its 42 where the stored block is
    // refused, while the text is read on its own.
    kept.Values()[0] = 42;
    ASSERT_TRUE(kept.Load(RegCurrentUser(), kKey, false, nullptr));
    EXPECT_EQ(kept.Values()[0], 42);
    EXPECT_EQ(kept.GetTypeText(), "F16 night");

    // A fresh key reads the defaults and writes them back.
    CDMSPCalibration fresh;
    fresh.Values()[1] = 9;
    ASSERT_TRUE(fresh.Load(RegCurrentUser(), "Software\\Halvarn\\Test\\DMSPFresh", true, nullptr));
    EXPECT_EQ(fresh.Values()[1], 1.0);
    EXPECT_EQ(fresh.GetTypeText(), "DMSP");
}

TEST(DMSPCalibration, ArchiveRestoresByteIdentically) {
    CDMSPCalibration original;
    original.InitialiseFromFormat(CCalibration::kInfraRed, 8, true);
    original.SetTypeText("not stored");
    for (int i = 0; i < CDMSPCalibration::kConstantCount; ++i) original.Values()[i] = 0.5 * i + 1;
    ASSERT_TRUE(original.BuildTable());
    std::vector<uint8_t> bytes = test::StoreBytes(original);

    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> restored(CCalibration::CreateFromArchive(ar));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(ar.Remaining(), 0u);
    auto* dmsp = dynamic_cast<CDMSPCalibration*>(restored.get());
    ASSERT_NE(dmsp, nullptr);
    EXPECT_EQ(dmsp->Values(), original.Values());
    EXPECT_TRUE(dmsp->IsInverted());
    EXPECT_EQ(test::StoreBytes(*dmsp), bytes);

    // Every cut of the stream fails cleanly and leaves the target untouched.
    for (size_t cut = 0; cut + 1 < bytes.size(); cut += 7) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        CArchiveStream in(&part, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> broken(CCalibration::CreateFromArchive(in));
        EXPECT_EQ(broken, nullptr) << cut;
    }
    CDMSPCalibration target;
    target.Values()[0] = 77;
    // Serialize starts loading after the type code, which CreateFromArchive normally reads first,
    // so the body begins at byte 4. With the last eight bytes gone it fails late, and the 77 shows
    // that the constants are not replaced by a read that fails.
    std::vector<uint8_t> body(bytes.begin() + 4, bytes.end() - 8);
    CArchiveStream in(&body, CArchiveStream::kLoad);
    EXPECT_ANY_THROW(target.Serialize(in));
    EXPECT_EQ(target.Values()[0], 77);
}

TEST(DMSPCalibration, CoefficientListAndReadingBack) {
    CDMSPCalibration cal;
    cal.InitialiseFromFormat(CCalibration::kVisible, 8, false);
    cal.Values() = {310.04, 0.123456, -2.25, 0.5, 150, 1.5, 3, 0.4};
    EXPECT_TRUE(cal.HasEditableCoefficients());
    TCoefficientTable table;
    cal.ListCoefficients(&table);
    EXPECT_EQ(table.headers, (std::vector<std::string>{"Constant", "Offset", "Scale"}));
    EXPECT_EQ(table.widths, (std::vector<int>{120, 80, 80}));
    // Offsets are shown with one decimal and scales with four. -2.25 is exact in binary and a tie,
    // which rounds to the even digit, giving -2.2. The empty row separates the fine pairs from the
    // smooth ones.
    const std::vector<std::vector<std::string>> rows = {
        {"Fine thermal (\u00B0K):", "310.0", "0.1235"},
        {"Fine albedo (%):", "-2.2", "0.5000"},
        {"", "", ""},
        {"Smooth thermal (\u00B0K):", "150.0", "1.5000"},
        {"Smooth albedo (%):", "3.0", "0.4000"},
    };
    EXPECT_EQ(table.rows, rows);
    EXPECT_EQ(std::string("\u00B0"), "\xC2\xB0");

    table.rows[0][1] = " 271.5";
    table.rows[0][2] = "abc";       // unreadable: 0
    table.rows[1][1] = "+4e1x";     // leading number only
    table.rows[2][1] = "999";       // the separator row is not read
    table.rows[4][2] = "";
    table.rows[4][1] = "10";
    cal.ApplyCoefficientsText(table);
    const CDMSPCalibration::Constants expected = {271.5, 0, 40, 0.5, 150, 1.5, 10, 0};
    EXPECT_EQ(cal.Values(), expected);
    ASSERT_TRUE(cal.IsCalibrated());  // table rebuilt from the new smooth albedo pair
    double value = 0;
    EXPECT_TRUE(cal.ToPhysical(200, &value, 0));
    // With the scale read as 0 from the empty text, 200 * 0 + 10 = 10; the old pair would have
    // given 200 * 0.4 + 3 = 83.
    EXPECT_DOUBLE_EQ(value, 10);

    TCoefficientTable shortList;
    // Rows are matched by position, not label, so this one row sets the fine thermal pair and the
    // missing rows leave their constants alone.
    shortList.rows = {{"only", "1", "2"}};
    cal.ApplyCoefficientsText(shortList);
    EXPECT_EQ(cal.Values()[CDMSPCalibration::kFineThermalOffset], 1);
    EXPECT_EQ(cal.Values()[CDMSPCalibration::kSmoothAlbedoScale], 0);
}

}  // namespace
}  // namespace halvarn
