// Pass prediction against python3-sgp4 (pass_oracle.py writes the fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Runs the pass predictor for one satellite and one ground station and compares the result with a
// fixture from an independent SGP4 implementation. SetUp decodes the elements and fills in windows
// and start date; Predict then writes into the shared passes array, which is meaningful only up to
// the returned count. One test checks times, elevation and flags row by row, the other what the
// options filter out.
struct Expected {
    double rise, set, top;
    int south, east;
};

class PassPrediction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CSGP4Model::DecodeElementLines(
            "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836",
            "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550", &elements));
        elements.passWindows[0] = 0;
        elements.passWindows[1] = 1439;
        elements.passWindows[2] = 1439;
        elements.passWindows[3] = 1439;
        // Dates are blank-padded text of fixed width, so month 6 is stored as " 6".
        std::snprintf(time.year, sizeof time.year, "%4d", 2006);
        std::snprintf(time.month, sizeof time.month, "%2d", 6);
        std::snprintf(time.day, sizeof time.day, "%2d", 27);
    }
    int Predict(const TPassOptions& options) {
        elements.changed = 1;
        return model.PredictPasses(&station, &elements, &time, 2, options, passes, 100);
    }
    CSGP4Model model;
    TOrbitalElements elements{};
    // Longitude counts positive to the west, so -13.4 means 13.4 degrees east.
    TStationRecord station = {"0.05", "-13.4", "52.5", 0};
    TPropagationRecord time{};
    TPredictedPass passes[100];
};

TEST_F(PassPrediction, AgreesWithTheOracle) {
    std::ifstream in(std::string(HALVARN_SOURCE_DIR) + "/tests/orbits/pass_oracle.txt");
    std::vector<Expected> expected;
    Expected e;
    while (in >> e.rise >> e.set >> e.top >> e.south >> e.east) expected.push_back(e);
    // A fixture that cannot be opened gives no rows and stops the test here.
    ASSERT_EQ(expected.size(), 13u);
    const int count = Predict({5.0, 0, true, true, -90, 90});
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Times are in minutes, so 2.0 / 60 allows two seconds.
        EXPECT_NEAR(passes[i].rise, expected[i].rise, 2.0 / 60);
        EXPECT_NEAR(passes[i].set, expected[i].set, 2.0 / 60);
        EXPECT_NEAR(passes[i].topElevation, expected[i].top, 0.1);
        EXPECT_EQ((passes[i].flags & 1) != 0, expected[i].south == 1);
        EXPECT_EQ((passes[i].flags & 2) != 0, expected[i].east == 1);
        EXPECT_EQ(passes[i].flags & 8, 8);
    }
}

TEST_F(PassPrediction, OptionsFilterPasses) {
    // Eastern passes only: the overhead-free western ones go.
    const int eastern = Predict({5.0, 0, false, true, -90, 90});
    for (int i = 0; i < eastern; ++i) EXPECT_TRUE(passes[i].flags & 2);
    const int western = Predict({5.0, 0, true, false, -90, 90});
    for (int i = 0; i < western; ++i) EXPECT_FALSE(passes[i].flags & 2);
    // Each pass must land in exactly one half, or the sum misses the unfiltered 13.
    EXPECT_EQ(eastern + western, 13);
    // Ten minutes or longer.
    const int longOnes = Predict({5.0, 100, true, true, -90, 90});
    for (int i = 0; i < longOnes; ++i) EXPECT_GE(passes[i].set - passes[i].rise, 10.0);
    EXPECT_LT(longOnes, 13);
    EXPECT_EQ(model.PredictPasses(nullptr, &elements, &time, 1, {5.0, 0, true, true, -90, 90}, passes, 100), -1);
}

}  // namespace
}  // namespace halvarn
