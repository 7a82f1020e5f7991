// The SGP4 navigation of a 2048-pixel, 5440-line pass against an independent ray trace
// (sgp4_pass_oracle.py: python3-sgp4 satellite, scan plane normal to the orbit, WGS-84).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "navigation/sgp4_navigation.h"

namespace halvarn {
namespace {

constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";
constexpr int kPixels = 2048, kLines = 5440;

std::unique_ptr<CSGP4Navigation> Pass(int direction) {
    TOrbitalElements e{};
    EXPECT_TRUE(CSGP4Model::DecodeElementLines(kLine1, kLine2, &e));
    e.pixels = kPixels;
    e.lines = kLines;
    e.halfSwath = 55.37f;
    e.scanRate = 6;
    e.passDirection = static_cast<int16_t>(direction);
    std::vector<int32_t> times(kLines);
    for (int i = 0; i < kLines; ++i) times[i] = 36000000 + static_cast<int32_t>(std::lround(i * 1000.0 / 6));
    auto nav = std::make_unique<CSGP4Navigation>();
    EXPECT_TRUE(nav->BuildFromElements(e, TAttitudeCorrection{}, 2, 2006, 6, 27, times.data()));
    nav->SetMode(1);
    return nav;
}

double Km(double lat1, double lon1, double lat2, double lon2) {
    const double d = M_PI / 180;
    const double c = std::sin(lat1 * d) * std::sin(lat2 * d) + std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return 6371.0 * std::acos(std::min(1.0, c));
}

struct Row {
    int line;
    double angle, lat, lon;
};

// Native column and line of model scan step g (pixel - centre, before the direction's sign)
// on a model line.
void Native(const CSGP4Navigation& nav, int g, int modelLine, int* column, int* line) {
    const bool south = nav.GetLineTable().direction == 1;
    const int pixel = south ? kPixels / 2 - g : kPixels / 2 + g;
    *column = nav.IsColumnReversed() ? pixel : kPixels - 1 - pixel;
    *line = nav.IsLineReversed() ? kLines - 1 - modelLine : modelLine;
}

TEST(SGP4PassOracle, LocateAgreesWithAnIndependentRayTrace) {
    std::ifstream in(std::string(HALVARN_SOURCE_DIR) + "/tests/navigation/sgp4_pass_oracle.txt");
    std::vector<Row> rows;
    Row r;
    while (in >> r.line >> r.angle >> r.lat >> r.lon) rows.push_back(r);
    ASSERT_EQ(rows.size(), 60u);
    for (int direction : {4, 5}) {
        auto nav = Pass(direction);
        // Which side of the track positive steps lie on is the model's convention: take it
        // from one edge point, then hold every point to it.
        auto locate = [&](int g, int modelLine, double* lat, double* lon) {
            int c, l;
            Native(*nav, g, modelLine, &c, &l);
            return nav->PixelToLatLon(c, l, lat, lon);
        };
        double lat, lon;
        ASSERT_TRUE(locate(1000, 2720, &lat, &lon));
        const Row* edge = nullptr;
        for (const auto& row : rows)
            if (row.line == 2720 && std::fabs(row.angle - 55.37 * 1000 / 1024) < 1e-6) edge = &row;
        ASSERT_NE(edge, nullptr);
        const int sign = Km(lat, lon, edge->lat, edge->lon) < 100 ? 1 : -1;
        double worst = 0;
        for (const auto& row : rows) {
            const int g = sign * static_cast<int>(std::lround(row.angle * 1024 / 55.37));
            // A southbound pass reaches a full half width on the other side.
            const int pixel = direction == 5 ? kPixels / 2 - g : kPixels / 2 + g;
            if (pixel < 0 || pixel >= kPixels) continue;
            ASSERT_TRUE(locate(g, row.line, &lat, &lon));
            // The local pixel and line spacings.
            double latA, lonA, latB, lonB;
            ASSERT_TRUE(locate(g + (g > 0 ? -1 : 1), row.line, &latA, &lonA));
            ASSERT_TRUE(locate(g, row.line + 1, &latB, &lonB));
            const double across = Km(lat, lon, latA, lonA);
            const double along = Km(lat, lon, latB, lonB);
            const double allowed = std::hypot(std::abs(g) > 700 ? 2 * across : across, along);
            const double error = Km(lat, lon, row.lat, row.lon);
            EXPECT_LE(error, allowed) << direction << " line " << row.line << " step " << g << " across " << across << " along " << along << " error " << error;
            worst = std::max(worst, error / allowed);
        }
        RecordProperty("worst_ratio_" + std::to_string(direction), std::to_string(worst));
    }
}

}  // namespace
}  // namespace halvarn
