// The MSG navigation: the real segments against PROJ's geostationary projection (proj-bin),
// the HRV per-line column shift from the real prologue's windows, the first-generation relay
// corrections and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "missions/mission_classes.h"
#include "missions/msg_real_cycle.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_navigation.h"
#include "platform/image_kit/dib_bitmap.h"
#include "support/archive_bytes.h"
#include "support/proj_oracle.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
constexpr double kDeg = 57.29577951308232;
constexpr double kHeight = 35785831.0;  // m above the equator

struct Point {
    double x, y;
};

// PROJ on the points (inverse when asked); no answer where PROJ gives "*".
std::vector<std::optional<Point>> RunProj(const std::string& definition, bool inverse, const std::vector<Point>& points) {
    std::vector<std::pair<double, double>> in;
    for (const Point& p : points) in.emplace_back(p.x, p.y);
    const auto out = test::RunProj(std::string(inverse ? "-I " : "") + "-f %.15f " + definition, in);
    EXPECT_EQ(out.size(), points.size()) << definition;
    std::vector<std::optional<Point>> answers;
    for (const auto& a : out) answers.push_back(a ? std::optional<Point>(Point{a->first, a->second}) : std::nullopt);
    return answers;
}

std::unique_ptr<CMSGXRITNavigation> NavigationOf(CAvailableData& tree, CAcquiredFile* file,
                                                 CAvailableDataProduct* product) {
    std::unique_ptr<CNavigation> navigation(tree.CreateNavigation(file, product));
    auto* msg = dynamic_cast<CMSGXRITNavigation*>(navigation.get());
    EXPECT_TRUE(msg);
    if (!msg) return nullptr;
    navigation.release();
    return std::unique_ptr<CMSGXRITNavigation>(msg);
}

TEST(MSGXRITNavigation, RealSegmentsAgreeWithPROJBothWays) {
    ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle";
    test::RealMSGCycle cycle;
    for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
        SCOPED_TRACE(channel);
        auto navigation = NavigationOf(cycle.tree, cycle.File(channel), cycle.Product(channel));
        ASSERT_TRUE(navigation);
        EXPECT_TRUE(navigation->IsImageDescriptionLoaded());
        EXPECT_FALSE(navigation->IsBoundaryInSegment());  // not HRV
        const TXRITNavigationRecord& record = navigation->GetNavigationRecord();
        const double cfac = record.cfac / 65536.0, lfac = record.lfac / 65536.0;
        const std::string definition =
            "+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=" +
            std::to_string(navigation->GetImageDescription().subSatelliteLongitude) + " +sweep=y";

        // A grid over the segment as stored: row r, column j (from 0) is native (COFF - j,
        // LOFF - r) and CGMS column j + 1, line r + 1, whose scan angles are
        // x = (column - COFF) / CFAC and y = (line - LOFF) / LFAC (y southwards, PROJ's northwards).
        std::vector<std::pair<int, int>> pixels;
        std::vector<Point> metres;
        for (int r = 0; r < 464; r += 29) {
            for (int j = 0; j < 3712; j += 58) {
                pixels.emplace_back(record.coff - j, record.loff - r);
                const double x = (j + 1.0 - record.coff) / cfac, y = (r + 1.0 - record.loff) / lfac;
                metres.push_back({kHeight * x / kDeg, -kHeight * y / kDeg});
            }
        }
        const auto inverse = RunProj(definition, true, metres);
        ASSERT_EQ(inverse.size(), pixels.size());

        std::vector<Point> located;
        std::vector<std::pair<int, int>> locatedPixels;
        double worstDegrees = 0;
        for (size_t k = 0; k < pixels.size(); ++k) {
            double lat = 0, lon = 0;
            const bool ours = navigation->PixelToLatLon(pixels[k].first, pixels[k].second, &lat, &lon);
            ASSERT_EQ(ours, inverse[k].has_value()) << pixels[k].first << "," << pixels[k].second;
            if (!ours) continue;
            EXPECT_GT(lat, 40.0);  // segment 8 of 8 is the north of the disc
            worstDegrees = std::max({worstDegrees, std::fabs(lat - inverse[k]->y),
                                     std::fabs(std::remainder(lon - inverse[k]->x, 360.0))});
            located.push_back(*inverse[k]);
            locatedPixels.push_back(pixels[k]);
        }
        EXPECT_LE(worstDegrees, 1e-6);
        EXPECT_GT(located.size(), pixels.size() / 3);
        EXPECT_LT(located.size(), pixels.size());  // space at the top and the corners

        const auto forward = RunProj(definition, false, located);
        double worstPixels = 0;
        int refused = 0;
        for (size_t k = 0; k < located.size(); ++k) {
            ASSERT_TRUE(forward[k].has_value());
            // Back to CGMS column and line, then to native pixels.
            const double cgmsColumn = record.coff + forward[k]->x / kHeight * kDeg * cfac;
            const double cgmsLine = record.loff - forward[k]->y / kHeight * kDeg * lfac;
            const double projColumn = record.coff - cgmsColumn + 1, projLine = record.loff - cgmsLine + 1;
            double column = 0, line = 0;
            worstPixels = std::max({worstPixels, std::fabs(projColumn - locatedPixels[k].first),
                                    std::fabs(projLine - locatedPixels[k].second)});
            if (!navigation->LatLonToPixel(located[k].y, located[k].x, &column, &line)) {
                ++refused;  // within 85 km of the limb
                continue;
            }
            worstPixels = std::max({worstPixels, std::fabs(column - locatedPixels[k].first),
                                    std::fabs(line - locatedPixels[k].second)});
        }
        EXPECT_LE(worstPixels, 1e-3);
        EXPECT_LT(refused, static_cast<int>(located.size()) / 5);
        std::printf("%s: %zu of %zu grid pixels on the earth, worst %.2e degrees, %.2e pixels back\n", channel,
                    located.size(), pixels.size(), worstDegrees, worstPixels);
    }
}

// The disc of the real segments lies where the CGMS numbering puts it: on every row its centre
// is column COFF (counted from 1 at the first stored pixel), which is the sub-satellite
// longitude.
TEST(MSGXRITNavigation, RealDiscCentredOnCOFF) {
    test::RealMSGCycle cycle;
    struct Row {
        int row, first, last;  // the disc (counts above 0), 1-based stored columns
    };
    const Row disc[] = {{1, 710, 3002}, {100, 842, 2870}, {200, 1008, 2704}, {300, 1232, 2480}, {400, 1657, 2055}};
    std::printf("channel  row  disc columns  centre  longitude at COFF\n");
    for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
        SCOPED_TRACE(channel);
        auto navigation = NavigationOf(cycle.tree, cycle.File(channel), cycle.Product(channel));
        ASSERT_TRUE(navigation);
        const TXRITNavigationRecord& record = navigation->GetNavigationRecord();
        ASSERT_EQ(record.coff, 1856);
        const std::vector<uint16_t> counts = test::DecodeSegment(cycle.File(channel)->GetPath());
        ASSERT_EQ(counts.size(), 3712u * 464u);
        for (const Row& expected : disc) {
            const uint16_t* row = &counts[static_cast<size_t>(expected.row - 1) * 3712];
            int first = 0, last = 0;
            for (int column = 1; column <= 3712; ++column) {
                if (row[column - 1] == 0) continue;
                if (first == 0) first = column;
                last = column;
            }
            const double centre = (first + last) / 2.0;
            int64_t index = 0;
            int native[2];
            double latitude = 0, longitude = 0;
            index = int64_t{expected.row - 1} * 3712 + (record.coff - 1);
            ASSERT_TRUE(navigation->IndexToPixel(index, native));
            ASSERT_TRUE(navigation->PixelToLatLon(native[0], native[1], &latitude, &longitude));
            std::printf("%-7s  %3d  %4d .. %4d  %6.1f  %.9f\n", channel, expected.row, first, last, centre, longitude);
            EXPECT_EQ(first, expected.first) << expected.row;  // space is count 0 in every channel alike
            EXPECT_EQ(last, expected.last) << expected.row;
            EXPECT_EQ(centre, record.coff) << expected.row;
            EXPECT_NEAR(longitude, navigation->GetImageDescription().subSatelliteLongitude, 1e-9) << expected.row;
            EXPECT_EQ(native[0], 1);  // native column 1 is the sub-satellite column
        }
    }
    // The first stored row's centre, against the CGMS formula through PROJ (the figure).
    auto navigation = NavigationOf(cycle.tree, cycle.File("IR_108"), cycle.Product("IR_108"));
    ASSERT_TRUE(navigation);
    double latitude = 0, longitude = 0;
    ASSERT_TRUE(navigation->PixelToLatLon(1, navigation->GetNavigationRecord().loff, &latitude, &longitude));
    EXPECT_NEAR(latitude, 43.998815, 1e-6);
    EXPECT_NEAR(longitude, 0.0, 1e-9);
}

// HRV segments of a made full-disc image (5568 columns, 464 lines, LOFF of the whole image
// 5566) beside the real prologue, whose planned LowerNorthLine is 8192: real HRV data hold the
// upper window's pixels on that line already, so the windows meet between lines 8191 and 8192.
struct HRVCycle : test::RealMSGCycle {
    HRVCycle() : test::RealMSGCycle(true) {
        for (int segment : {1, 18, 24}) {
            char number[8];
            std::snprintf(number, sizeof number, "%06d", segment);
            const std::string name = test::MSGName('H', "MSG2", "MSG2", "HRV", number, "201001191200", "__");
            test::XritWriter w(0);
            w.ImageStructure(10, 5568, 464, 0)
                .Navigation("GEOS(+000.0)", -40927014, -40927014, 5566, 5566 - (segment - 1) * 464)
                .Text(4, name)
                .Record(128, test::SegmentIdentification(322, 12, static_cast<uint16_t>(segment), 1, 24, 0))
                .Data({0, 0, 0, 0, 0});
            w.WriteTo((dir / "MSG" / name).string());
        }
        EXPECT_TRUE(tree.Rebuild((dir / "MSG").string(), false));
    }
    std::unique_ptr<CMSGXRITNavigation> Segment(int number) {
        CAvailableDataProduct* product = Product("HRV");
        CAvailableDataSegment* segment = nullptr;
        if (!product || !product->FindSegment(number, &segment)) return nullptr;
        return NavigationOf(tree, segment->GetFile(), product);
    }
};

TEST(MSGXRITNavigation, HRVLinesUpToTheBoundaryGetTheColumnShift) {
    HRVCycle cycle;
    auto navigation = cycle.Segment(18);  // native lines -2785 .. -2322, image lines 7889 .. 8352
    ASSERT_TRUE(navigation);
    ASSERT_TRUE(navigation->IsImageDescriptionLoaded());
    ASSERT_EQ(navigation->GetImageDescription().lowerNorthernLine, 8192);
    // Image line L (counted from 1 in the south) is native line 5566 + 1 - L: the boundary is
    // image line 8192, the line LowerNorthLine names and the upper window's first; shift =
    // 7452 - 5568.
    EXPECT_EQ(navigation->GetHRVBoundaryLine(), 5567 - 8192);
    EXPECT_EQ(navigation->GetHRVColumnShift(), 1884);
    EXPECT_TRUE(navigation->IsBoundaryInSegment());

    struct Row {
        int imageLine;
        bool shifted;
    };
    const Row rows[] = {{7889, false}, {8180, false}, {8190, false}, {8191, false},
                        {8192, true},  {8193, true},  {8352, true}};
    const int column = 1;  // the sub-satellite column
    std::printf("image line  native line  stored row  stored column of native column 1\n");
    for (const Row& row : rows) {
        const int line = 5567 - row.imageLine;
        int64_t index = 0;
        ASSERT_TRUE(navigation->PixelToIndex(column, line, &index)) << row.imageLine;
        const int64_t storedRow = index / 5568, storedColumn = index % 5568;
        std::printf("%10d  %11d  %10lld  %lld\n", row.imageLine, line, static_cast<long long>(storedRow),
                    static_cast<long long>(storedColumn));
        EXPECT_EQ(storedRow, row.imageLine - 7889);  // segment 18 begins at image line 17 x 464 + 1
        EXPECT_EQ(storedColumn, 5566 - column - (row.shifted ? 1884 : 0)) << row.imageLine;
        int back[2];
        ASSERT_TRUE(navigation->IndexToPixel(index, back));
        EXPECT_EQ(back[0], column);
        EXPECT_EQ(back[1], line);
    }
    // The western edge of each window: the last stored column, then no pixel of the file.
    int64_t index = 0;
    ASSERT_TRUE(navigation->PixelToIndex(-1885, -2700, &index));
    EXPECT_EQ(index % 5568, 5567);
    EXPECT_FALSE(navigation->PixelToIndex(-1886, -2700, &index));
    ASSERT_TRUE(navigation->PixelToIndex(-1, -2600, &index));
    EXPECT_EQ(index % 5568, 5567);
    EXPECT_FALSE(navigation->PixelToIndex(-2, -2600, &index));

    // Segments wholly inside one window navigate through the xRIT part alone.
    for (int number : {1, 24}) {
        auto whole = cycle.Segment(number);
        ASSERT_TRUE(whole);
        EXPECT_FALSE(whole->IsBoundaryInSegment()) << number;
        const int line = whole->GetNavigationRecord().loff - 10;
        ASSERT_TRUE(whole->PixelToIndex(0, line, &index));
        EXPECT_EQ(index % 5568, 5566);
    }
}

TEST(MSGXRITNavigation, TreeHandsTheRecordOnAndWidensTheHRVPreview) {
    HRVCycle cycle;
    CAvailableDataProduct* product = cycle.Product("HRV");
    ASSERT_TRUE(product);
    // Once a segment holds the record, the next navigation takes it without the prologue.
    CAvailableDataSegment* first = nullptr;
    ASSERT_TRUE(product->FindSegment(1, &first));
    first->m_pNavigation.reset(cycle.tree.CreateNavigation(first->GetFile(), product));
    fs::remove(cycle.dir / "MSG" / test::RealMSGName("PRO"));
    auto later = cycle.Segment(18);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->IsImageDescriptionLoaded());
    EXPECT_TRUE(later->IsBoundaryInSegment());

    ASSERT_TRUE(cycle.tree.ScalePreview(first->GetFile(), product));
    auto* preview = dynamic_cast<CMSGXRITNavigation*>(product->m_pNavigation.get());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->GetStructureRecord().columns, 5568 + 1884);
    ASSERT_TRUE(cycle.tree.GetPreviewBitmap());
    EXPECT_EQ(cycle.tree.GetPreviewBitmap()->Width(), preview->GetDisplayWidth());
    cycle.tree.DeletePreviewBitmap();
}

// Relayed first-generation images: the corrections change on 2005-10-25 12:00 UTC.
TEST(MSGXRITNavigation, MeteosatRelayCorrectionsByDateAndChannel) {
    struct Case {
        const char* source;
        const char* subType;
        const char* channel;
        const char* time;
        int32_t coff, loff, cfac;
        int32_t wantCoff, wantLoff, wantCfac, wantColumnShift, wantLineShift;
    };
    // 2500 columns, 2500 lines in one segment.
    const Case cases[] = {
        {"MET7", "MET7", "IR_120", "200510251159", 1250, 1250, 9, 8, 0, 9 * 65536, 21, -3},
        {"MET7", "MET7", "VIS006", "200510251159", 100, 200, 9, 1150, 1051, 9 * 65536, 21, 1},
        {"MET5", "MET5", "WV_073", "200510251159", 0, 0, 9, 1259, 1252, 9 * 65536, 8, 1},
        {"MET6", "MET6", "IR_120", "200510251159", 0, 0, 9, 1250, 1251, 9 * 65536, 0, 0},
        {"MET7", "MET7", "IR_120", "200510251200", 1250, 1250, 9, 1250, 1250, 9, 32, 0},
        {"MSG2", "MET7", "11_5", "200603011200", 0, 7, 9, 1250, 1257, 9, 15, -31},
        {"MSG2", "MET7", "00_7", "200603011200", 0, 7, 9, 1250, 1257, 9, 15, -29},
        {"MSG1", "MET7", "11_5", "200603011200", 0, 7, 9, 0, 7, 9, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subType) + " " + c.channel + " " + c.time + " from " + c.source);
        test::TempDir dir("met");
        const std::string name = test::MSGName('H', c.source, c.subType, c.channel, "000001", c.time, "__");
        test::XritWriter w(0);
        w.ImageStructure(8, 2500, 2500, 0)
            .Navigation("GEOS(+057.0)", c.cfac, c.cfac, c.coff, c.loff)
            .Text(4, name)
            .Record(128, test::SegmentIdentification(0, 1, 1, 1, 1, 0))
            .Data({0});
        w.WriteTo((dir / name).string());
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open((dir / name).string(), false));
        CMSGXRITNavigation navigation;
        ASSERT_TRUE(navigation.Initialise(&file, nullptr, nullptr));
        const TXRITNavigationRecord& n = navigation.GetNavigationRecord();
        EXPECT_EQ(n.coff, c.wantCoff);
        EXPECT_EQ(n.loff, c.wantLoff);
        EXPECT_EQ(n.cfac, c.wantCfac);
        EXPECT_EQ(n.lfac, c.wantCfac);
        EXPECT_EQ(navigation.columnShift, c.wantColumnShift);
        EXPECT_EQ(navigation.lineShift, c.wantLineShift);
    }
}

TEST(MSGXRITNavigation, ArchiveKeepsRecordAndWindows) {
    RegisterMSGXRITFileClasses();  // the navigation factory makes type 2
    HRVCycle cycle;
    auto navigation = cycle.Segment(18);
    ASSERT_TRUE(navigation);
    std::vector<uint8_t> bytes = test::StoreBytes(*navigation);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(in);
    auto* msg = dynamic_cast<CMSGXRITNavigation*>(loaded.get());
    ASSERT_TRUE(msg);
    EXPECT_TRUE(msg->IsImageDescriptionLoaded());
    EXPECT_EQ(msg->GetImageDescription().upperWesternColumn, 7452);
    EXPECT_EQ(msg->GetImageDescription().hrv.origin, 2);
    EXPECT_EQ(msg->GetHRVBoundaryLine(), 5567 - 8192);
    EXPECT_EQ(msg->GetHRVColumnShift(), 1884);
    EXPECT_TRUE(msg->IsBoundaryInSegment());

    CMSGXRITNavigation empty;
    empty.CopyFrom(*navigation);
    empty.Reset();
    bytes = test::StoreBytes(empty);
    CArchiveStream again(&bytes, CArchiveStream::kLoad);
    loaded = CNavigation::CreateFromArchive(again);
    msg = dynamic_cast<CMSGXRITNavigation*>(loaded.get());
    ASSERT_TRUE(msg);
    EXPECT_FALSE(msg->IsImageDescriptionLoaded());
    EXPECT_EQ(msg->GetImageDescription().hrv.columns, 0);
}

}  // namespace
}  // namespace halvarn
