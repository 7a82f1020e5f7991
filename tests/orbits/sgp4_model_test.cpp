// The SGP4 model against python3-sgp4 (WGS72OLD) on the near-Earth sets of its verification
// file; sgp4_oracle.py writes the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Compares the model's decoding and positions with reference element sets read from a text
// fixture. LoadOracle turns the tagged lines of the fixture into records: a set line opens a
// record, and the field and point lines after it fill the newest one. Both tests load the fixture
// anew and share no state. Decoding is checked on the sets outside the damaged group, positions on
// those not marked deep-space.
struct OracleSet {
    bool deepSpace = false;
    std::string line1, line2;
    std::vector<double> fields;
    struct Point {
        double minutes, x, y, z;
        int error;
    };
    std::vector<Point> points;
};

std::vector<OracleSet> LoadOracle() {
    std::ifstream in(std::string(HALVARN_SOURCE_DIR) + "/tests/orbits/sgp4_oracle.txt");
    std::vector<OracleSet> sets;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("S ", 0) == 0 || line.rfind("D ", 0) == 0) {
            OracleSet set;
            set.deepSpace = line[0] == 'D';
            set.line1 = line.substr(2, 69);
            set.line2 = line.substr(72, 69);
            sets.push_back(set);
        } else if (line.rfind("F ", 0) == 0) {
            std::istringstream fields(line.substr(2));
            double v;
            while (fields >> v) sets.back().fields.push_back(v);
        } else if (line.rfind("P ", 0) == 0) {
            std::istringstream p(line.substr(2));
            OracleSet::Point point{};
            std::string x, y, z;
            // The coordinates are read as words and converted by strtod. Extraction straight into
            // a double fails on text such as nan, and the error code after it would then be lost.
            p >> point.minutes >> x >> y >> z >> point.error;
            point.x = std::strtod(x.c_str(), nullptr);
            point.y = std::strtod(y.c_str(), nullptr);
            point.z = std::strtod(z.c_str(), nullptr);
            sets.back().points.push_back(point);
        }
    }
    return sets;
}

// The equality test also covers two zeros, where the quotient would be 0 / 0.
double Relative(double a, double b) { return a == b ? 0 : std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b)); }

TEST(SGP4Model, DecodesEveryVerificationSetLikeTheOracle) {
    // Every set of the verification file, deep-space ones included (decoding only).
    const auto sets = LoadOracle();
    // A fixture that cannot be opened gives an empty list, and the loop below would then pass
    // without checking anything.
    ASSERT_EQ(sets.size(), 33u);
    for (const auto& set : sets) {
        SCOPED_TRACE(set.line1);
        TOrbitalElements e{};
        // The 3333x sets are damaged on purpose (the element reader tests show them rejected).
        if (set.line1.rfind("1 3333", 0) == 0) continue;
        ASSERT_TRUE(CSGP4Model::DecodeElementLines(set.line1, set.line2, &e));
        ASSERT_EQ(set.fields.size(), 11u);
        // The last entry rebuilds the epoch from year and day: 6 and 177.78615833 give
        // 6177.78615833.
        const double expected[] = {set.fields[0], set.fields[1], set.fields[2], set.fields[3], set.fields[4],
                                   set.fields[5], set.fields[6], set.fields[7], set.fields[8],
                                   set.fields[9] * 1000 + set.fields[10]};
        const double actual[] = {e.meanMotion, e.eccentricity, e.inclination, e.rightAscension,
                                 e.argumentOfPerigee, e.meanAnomaly, e.bstar, e.meanMotionDot2,
                                 e.meanMotionDDot6, e.epoch};
        for (size_t i = 0; i < std::size(expected); ++i) EXPECT_LE(Relative(actual[i], expected[i]), 1e-12) << i;
        EXPECT_EQ(e.changed, 1);
    }
}

TEST(SGP4Model, PositionsMatchTheOracle) {
    int nearEarth = 0;
    for (const auto& set : LoadOracle()) {
        if (set.deepSpace) continue;
        ++nearEarth;
        SCOPED_TRACE(set.line1);
        TOrbitalElements e{};
        ASSERT_TRUE(CSGP4Model::DecodeElementLines(set.line1, set.line2, &e));
        // Perigees below 156 km take the ellipsoid's radius in the s terms, python3-sgp4 WGS-72's.
        const bool lowPerigee = set.line1.substr(2, 5) == "28350" || set.line1.substr(2, 5) == "22312" ||
                                set.line1.substr(2, 5) == "28872";
        const double tolerance = lowPerigee ? 1e-5 : 1e-6;
        // One model and one element object serve all points of a set, so the later points also
        // test what the model keeps between calls.
        CSGP4Model model;
        for (const auto& p : set.points) {
            double r[3];
            model.PositionSinceEpoch(&e, p.minutes, r);
            if (p.error != 0) continue;  // past decay: any value, but no fault
            EXPECT_NEAR(r[0], p.x, tolerance) << p.minutes;
            EXPECT_NEAR(r[1], p.y, tolerance) << p.minutes;
            EXPECT_NEAR(r[2], p.z, tolerance) << p.minutes;
        }
    }
    // The count keeps a fixture without near-Earth sets from passing unnoticed.
    EXPECT_EQ(nearEarth, 9);
}

}  // namespace
}  // namespace halvarn
