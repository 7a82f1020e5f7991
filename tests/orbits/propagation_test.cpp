// Propagation from stations, the ascending node and the Sun's look angles against
// python3-sgp4 (turned into the Earth-fixed frame by its gstime) and python3-ephem;
// propagation_oracle.py writes the fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Feeds one satellite's elements through the model and compares positions, look angles, Sun angles
// and node crossings with values computed by independent Python libraries. The fixture is a small
// script: its lines set up stations, choose a time, or give the expected values for the state
// built up so far, so their order matters. Station and Time turn numbers into the text records the
// model takes. The second test covers missing records and orbits for which no node can be found.
constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";

TStationRecord Station(double lat, double lonEast, double height) {
    TStationRecord s{};
    std::snprintf(s.height, sizeof s.height, "%.4f", height);
    std::snprintf(s.longitude, sizeof s.longitude, "%.6f", -lonEast);  // positive west
    std::snprintf(s.latitude, sizeof s.latitude, "%.6f", lat);
    return s;
}

// Only the date is text; the time of day stays a number in minutes.
TPropagationRecord Time(int y, int m, int d, double minutes) {
    TPropagationRecord t{};
    std::snprintf(t.year, sizeof t.year, "%4d", y);
    std::snprintf(t.month, sizeof t.month, "%2d", m);
    std::snprintf(t.day, sizeof t.day, "%2d", d);
    t.timeOfDay = minutes;
    return t;
}

// The difference is taken the short way round: 359.999 against 0.001 gives -0.002, not 359.998.
double AngleDiff(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(Propagation, AgreesWithTheOracleFromThreeStations) {
    std::ifstream in(std::string(HALVARN_SOURCE_DIR) + "/tests/orbits/propagation_oracle.txt");
    std::vector<TStationRecord> stations;
    TOrbitalElements elements{};
    ASSERT_TRUE(CSGP4Model::DecodeElementLines(kLine1, kLine2, &elements));
    CSGP4Model model;
    TPropagationRecord time{};
    int station = 0, compared = 0, nodes = 0;
    std::string line;
    while (std::getline(in, line)) {
        // Skips the type letter and the blank. substr throws on a line shorter than two
        // characters, so the fixture may hold no empty lines.
        std::istringstream f(line.substr(2));
        if (line[0] == 'L') {
            double lat, lon, h;
            f >> lat >> lon >> h;
            stations.push_back(Station(lat, lon, h));
        } else if (line[0] == 'T') {
            int y, m, d;
            double minutes;
            f >> y >> m >> d >> minutes;
            time = Time(y, m, d, minutes);
            // The A lines after a T line follow the order of the L lines, so the station index
            // starts again with each new time.
            station = 0;
        } else if (line[0] == 'A') {
            double lat, lon, height, az, el, sunAz, sunEl;
            f >> lat >> lon >> height >> az >> el >> sunAz >> sunEl;
            elements.changed = 1;  // takes the station anew
            ASSERT_EQ(model.Propagate(&stations[station], &elements, &time), 0);
            SCOPED_TRACE(line);
            EXPECT_NEAR(time.latitude, lat, 0.001);
            // The model counts longitude positive west and the oracle positive east, hence the
            // sign change.
            EXPECT_NEAR(AngleDiff(-time.longitude, lon), 0, 0.001);
            EXPECT_GE(time.longitude, 0);
            EXPECT_LT(time.longitude, 360);
            EXPECT_NEAR(time.height, height, 1.0);
            EXPECT_NEAR(time.elevation, el, 0.01);
            EXPECT_NEAR(AngleDiff(time.azimuth, az), 0, 0.01);
            double sunAzimuth = 0, sunElevation = 0;
            ASSERT_EQ(model.GetSunLookAngles(&stations[station], &time, &sunAzimuth, &sunElevation), 0);
            EXPECT_NEAR(sunElevation, sunEl, 0.05);
            // Azimuth circles shrink towards the zenith, so the error is scaled to an angle on the
            // sky: at 60 degrees elevation a gap of 0.08 counts as 0.04.
            EXPECT_NEAR(AngleDiff(sunAzimuth, sunAz) * std::cos(sunEl * M_PI / 180), 0, 0.05);
            ++station;
            ++compared;
        } else if (line[0] == 'N') {
            int y, m, d;
            double seconds, period;
            f >> y >> m >> d >> seconds >> period;
            // The node search starts at 0 h of the given day.
            TPropagationRecord day = Time(y, m, d, 0);
            TNodeCrossing node{};
            elements.changed = 1;
            ASSERT_EQ(model.PropagateSpan(&stations[0], &elements, &day, &node), 0);
            EXPECT_NEAR(node.secondsToNode, seconds, 0.2);
            EXPECT_NEAR(node.nodalPeriod, period, 0.2);
            EXPECT_GE(node.longitude, 0);
            EXPECT_LT(node.longitude, 360);
            ++nodes;
        }
    }
    // With a missing fixture the loop would compare nothing and pass; the two counts prevent that.
    EXPECT_EQ(compared, 9);
    EXPECT_EQ(nodes, 2);
}

TEST(Propagation, MissingRecordsAndHopelessOrbitsFail) {
    CSGP4Model model;
    TOrbitalElements elements{};
    ASSERT_TRUE(CSGP4Model::DecodeElementLines(kLine1, kLine2, &elements));
    TStationRecord station = Station(0, 0, 0);
    TPropagationRecord time = Time(2006, 6, 27, 0);
    TNodeCrossing node{};
    EXPECT_EQ(model.Propagate(nullptr, &elements, &time), -1);
    EXPECT_EQ(model.Propagate(&station, nullptr, &time), -1);
    EXPECT_EQ(model.PropagateSpan(&station, &elements, &time, nullptr), -1);
    // NaN elements: no endless node search, no fault.
    TOrbitalElements broken = elements;
    broken.meanMotion = NAN;
    broken.changed = 1;
    EXPECT_EQ(model.PropagateSpan(&station, &broken, &time, &node), -1);
    // Propagate reports success even for NaN elements, so a caller cannot tell from the return
    // value; the height of 0 is the visible sign.
    EXPECT_EQ(model.Propagate(&station, &broken, &time), 0);
    EXPECT_EQ(time.height, 0);
    // An equatorial orbit never crosses the equator going north.
    TOrbitalElements flat = elements;
    // At zero inclination the satellite stays over the equator, so the search has to give up by
    // itself.
    flat.inclination = 0;
    flat.changed = 1;
    EXPECT_EQ(model.PropagateSpan(&station, &flat, &time, &node), -1);
}

}  // namespace
}  // namespace halvarn
