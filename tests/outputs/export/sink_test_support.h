#pragma once
// What the export-sink tests share: planes in real grid files, a folder's listing, and the
// latitude and longitude GDAL gives a written file's pixel centres, taken back into the
// navigation's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/exporter_plane.h"
#include "outputs/export/grid.h"
#include "support/test_env.h"

namespace halvarn::test {

inline std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// A raw or calibrated plane of w x h values f(column, line) in a grid file the plane owns.
inline CProjectedExporterPlane MakePlane(const std::filesystem::path& folder, const std::string& name, bool raw, int w,
                                         int h, const std::function<double(int, int)>& f) {
    CProjectedExporterPlane plane;
    plane.name = name;
    plane.elementKind = raw ? CProjectedExporterPlane::kUnsigned16 : CProjectedExporterPlane::kDouble;
    plane.ownsFile = true;
    auto fill = [&](auto& grid, auto convert) {
        grid.SetFolder(folder.string());
        if (!grid.Create(w, false)) return;
        for (int l = 0; l < h; ++l) {
            for (int c = 0; c < w; ++c) grid.GetRowBuffer()[c] = convert(f(c, l));
            grid.AppendRow(false);
        }
        plane.gridPath = grid.DetachPath(true);
    };
    if (raw) {
        CGrid<unsigned short> grid;
        fill(grid, [](double v) { return static_cast<unsigned short>(v); });
    } else {
        CGrid<double> grid;
        fill(grid, [](double v) { return v; });
    }
    return plane;
}

// Sends the centres of the sample pixels through gdaltransform into latitude and longitude on
// the file's own earth (from its proj4 text) and expects the navigation to put each back on
// its pixel within 0.05 pixel.
inline void ExpectGdalPlacesPixels(const std::string& file, const std::filesystem::path& scratch,
                                   const CCartographicNavigation& nav, const std::vector<std::pair<int, int>>& samples) {
    const std::string proj4 = CommandOutput("gdalsrsinfo -o proj4 '" + file + "' 2>/dev/null");
    size_t at = std::string::npos;
    for (const char* key : {"+ellps=", "+datum=", "+a=", "+R="}) at = std::min(at, proj4.find(key));
    ASSERT_NE(at, std::string::npos) << proj4;
    const std::string earth = proj4.substr(at);
    const std::string geographic = "+proj=longlat " + earth.substr(0, earth.find(" +units"));
    std::ostringstream points;
    for (const auto& [c, l] : samples) points << c + 0.5 << " " << l + 0.5 << "\n";
    const std::filesystem::path input = scratch / "points.txt";
    std::ofstream(input) << points.str();
    std::istringstream answers(CommandOutput("gdaltransform -output_xy -t_srs '" + geographic + "' '" + file +
                                             "' < '" + input.string() + "'"));
    std::filesystem::remove(input);
    for (const auto& [c, l] : samples) {
        double longitude = 0, latitude = 0, column = 0, line = 0;
        ASSERT_TRUE(answers >> longitude >> latitude) << c << "," << l;
        ASSERT_TRUE(nav.LatLonToPixel(latitude, longitude, &column, &line));
        // (Its answer says whether the place is inside the map; an edge pixel's centre may land
        // a hair outside.)
        double x = -1, y = -1;
        nav.NativeToDisplay(column, line, &x, &y);
        EXPECT_NEAR(x, c, 0.05) << c << "," << l;
        EXPECT_NEAR(y, l, 0.05) << c << "," << l;
    }
}

}  // namespace halvarn::test
