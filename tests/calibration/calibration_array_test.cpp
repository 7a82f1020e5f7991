/*
 * Checks how CCalibrationArray files calibrations under plane numbers and owns them. SetAt takes
 * over a raw pointer, so the tests hand it objects from new and do not delete them. A counting
 * subclass makes the deletions visible, and the copy test compares pointers and tables of two
 * arrays to tell a deep copy from a shared one.
 */
#include "calibration/calibration_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "calibration/calibration.h"
#include "calibration/tabular_calibration.h"

namespace halvarn {
namespace {

// Counts the objects alive, so that deletions by the array show.
int g_alive = 0;
class CCountedCalibration : public CTabularCalibration {
public:
    CCountedCalibration() { ++g_alive; }
    ~CCountedCalibration() override { --g_alive; }
};

CTabularCalibration* Tabular(bool calibrated) {
    auto* cal = new CTabularCalibration;
    cal->InitialiseFromFormat(CCalibration::kVisible, 8, false);
    if (calibrated) cal->SetTable({1, 2, 3});
    return cal;
}

TEST(CalibrationArray, PlanesAndTheirCalibratedFlags) {
    CCalibrationArray array;
    EXPECT_FALSE(array.IsCalibrated(-1));
    EXPECT_FALSE(array.IsCalibrated(0));
    array.SetAt(0, Tabular(false));
    array.SetAt(4, Tabular(false));
    EXPECT_FALSE(array.IsCalibrated(-1));
    EXPECT_FALSE(array.IsCalibrated(3)) << "no such plane";
    array.SetAt(4, Tabular(true));
    EXPECT_TRUE(array.IsCalibrated(4));
    EXPECT_FALSE(array.IsCalibrated(0));
    // Plane -1 asks whether any plane is calibrated, so it turns true with plane 4 although plane
    // 0 is not.
    EXPECT_TRUE(array.IsCalibrated(-1));
    array.SetAt(1, nullptr);
    EXPECT_EQ(array.GetCount(), 2) << "a null calibration is not filed";
    array.SetDefaults();
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(CalibrationArray, OwnsItsCalibrations) {
    {
        CCalibrationArray array;
        array.SetAt(2, new CCountedCalibration);
        array.SetAt(3, new CCountedCalibration);
        EXPECT_EQ(g_alive, 2);
        array.SetAt(2, new CCountedCalibration);
        EXPECT_EQ(g_alive, 2) << "the replaced object is deleted";
        array.RemoveAll();
        EXPECT_EQ(g_alive, 0);
        // Still held at the end of the scope, so its deletion shows what the array's destructor
        // does.
        array.SetAt(1, new CCountedCalibration);
    }
    EXPECT_EQ(g_alive, 0) << "the array deletes what it holds";
}

TEST(CalibrationArray, CopiesAreDeep) {
    CCalibrationArray source;
    source.SetAt(0, Tabular(true));
    source.SetAt(6, Tabular(false));
    // A class this build cannot make again is left out of copies.
    class CUnmade : public CCalibration {
    public:
        CUnmade() { SetType(24); }
    };
    // Code 24 has no class registered here, so the factory gives no object to copy into; two of
    // the three planes arrive.
    source.SetAt(9, new CUnmade);

    CCalibrationArray copy;
    copy.SetAt(3, Tabular(true));
    copy = source;
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.GetAt(3), nullptr);
    ASSERT_TRUE(copy.GetAt(0));
    EXPECT_NE(copy.GetAt(0), source.GetAt(0));
    auto* table = static_cast<CTabularCalibration*>(copy.GetAt(0));
    EXPECT_EQ(table->GetTable(), (std::vector<double>{1, 2, 3}));
    // Changing the copy and finding the source still with three entries proves the table is not
    // shared.
    table->SetTable({9});
    EXPECT_EQ(static_cast<CTabularCalibration*>(source.GetAt(0))->GetTable().size(), 3u);
    EXPECT_TRUE(copy.IsCalibrated(0));
    EXPECT_FALSE(copy.IsCalibrated(6));
}

}  // namespace
}  // namespace halvarn
