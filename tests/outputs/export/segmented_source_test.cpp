// The segmented reprojection source on the real COMS-1 infra-red segments (8-bit, 1547 columns,
// 309/309/308/308 lines), filed in the COMS tree as the presentation layer files them: an
// orthographic map around the sub-satellite point is filled from the segments' data fields at
// the pixel the product's navigation gives, off-earth pixels and lines of a missing segment hold
// the fill (0 raw, NaN calibrated), and a product the set does not hold is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_enhancement.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/navigation.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/preview_target.h"
#include "outputs/export/projected_exporter.h"
#include "outputs/export/segmented_source.h"
#include "presentation/available_data.h"
#include "support/test_env.h"
#include "outputs/tiled_image_pixels.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kComs = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
constexpr int kColumns = 1547;
const int kLines[] = {309, 309, 308, 308};

std::string SegmentName(int segment) { return "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit"; }

std::vector<uint8_t> DataField(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t header = uint32_t(all[4]) << 24 | uint32_t(all[5]) << 16 | uint32_t(all[6]) << 8 | all[7];
    return {all.begin() + header, all.end()};
}

// Keeps every plane it is handed, as read back from its grid.
class KeepingSink : public CProjectedExporterSink {
public:
    KeepingSink() : CProjectedExporterSink("Keeping", ".bin") {}
    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override {
        if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
        planes.clear();
        for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
            Plane kept{*plane, {}};
            if (plane->elementKind == CProjectedExporterPlane::kUnsigned16) {
                if (!OpenRawPlane(*plane)) return false;
                for (int line = 0; line < rawGrid_.GetRowCount(); ++line) {
                    const unsigned short* row = rawGrid_.GetRow(line, true);
                    if (!row) return false;
                    kept.values.insert(kept.values.end(), row, row + rawGrid_.GetRowLength());
                }
            } else {
                if (!OpenCalibratedPlane(*plane)) return false;
                for (int line = 0; line < calibratedGrid_.GetRowCount(); ++line) {
                    const double* row = calibratedGrid_.GetRow(line, true);
                    if (!row) return false;
                    kept.values.insert(kept.values.end(), row, row + calibratedGrid_.GetRowLength());
                }
            }
            CloseGrids();
            planes.push_back(kept);
        }
        return true;
    }
    struct Plane {
        CProjectedExporterPlane description;
        std::vector<double> values;
    };
    std::vector<Plane> planes;
};

class SegmentedSourceComs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kComs)) GTEST_SKIP() << "no shared test data";
        RegisterCOMSXRITClasses();
        tree.SetUpdatePreviews(true);  // products get their navigation file
        exporter.SetSource(std::make_unique<CXRITProjectedExporterSource>());
        exporter.SetSink(std::make_unique<KeepingSink>());
        navigation.projectionCode = 14;
        navigation.latitude = 30;
        navigation.longitude = 128.2;
        navigation.width = 160;
        navigation.height = 120;
        navigation.pixelSize = 100;
        navigation.centreColumn = 80;
        navigation.centreLine = 60;
    }

    // Files the segments (copies: the tree owns what it files) and answers the product.
    CAvailableDataProduct* File(const std::vector<int>& segments) {
        CAvailableDataProduct* product = nullptr;
        for (int segment : segments) {
            fs::copy_file(kComs / SegmentName(segment), dir / SegmentName(segment), fs::copy_options::overwrite_existing);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            if (!file->Open((dir / SegmentName(segment)).string(), false)) return nullptr;
            std::vector<CAvailableDataProduct*> touched;
            if (!tree.AddFile(file, &touched) || touched.empty()) return nullptr;
            product = touched[0];
        }
        return product;
    }

    KeepingSink& Sink() { return static_cast<KeepingSink&>(*exporter.GetSink()); }

    test::TempDir dir;
    test::TempDir work;
    CCOMSXRITAvailableData tree{dir.path().string()};
    CCartographicNavigation navigation;
    CGeostationaryProjectedExporter exporter{work.path().string()};
};

TEST_F(SegmentedSourceComs, PlanesHoldTheSegmentValuesAtTheProductsPixels) {
    CAvailableDataProduct* product = File({1, 3, 4});  // segment 2 missing
    ASSERT_NE(product, nullptr);
    ASSERT_FALSE(product->m_strPreviewNavigationPath.empty());
    std::unique_ptr<CNavigation> productNavigation = CNavigation::LoadFromFile(product->m_strPreviewNavigationPath);
    ASSERT_NE(productNavigation, nullptr);
    productNavigation->divisor = 1.0;

    // Each segment's own navigation says which native lines it covers and where a pixel lies
    // in its data field.
    struct Held {
        const CNavigation* navigation;
        int first, last;
        std::vector<uint8_t> field;
    };
    std::vector<Held> held;
    for (int segment : {1, 3, 4}) {
        CAvailableDataSegment* record = nullptr;
        ASSERT_TRUE(product->FindSegment(segment, &record));
        Held h{record->m_pNavigation.get(), 0, 0, DataField(kComs / SegmentName(segment))};
        ASSERT_TRUE(h.navigation && h.navigation->GetLineRange(&h.first, &h.last));
        held.push_back(std::move(h));
    }
    CAvailableDataSegment* second = nullptr;
    ASSERT_FALSE(product->FindSegment(2, &second));

    // The set as the output gets it: this time's products.
    CAvailableDataTime local;
    local.m_time = product->m_time;
    local.m_products[product->m_strName].Assign(*product);
    CAvailableDataTime* set = &local;

    CProjectedExporterSettings settings;
    settings.additional = false;
    settings.products = {"Not received", product->m_strName};
    ASSERT_TRUE(exporter.Run(set, &settings, &navigation, &tree, nullptr, true));
    ASSERT_EQ(Sink().planes.size(), 2u);
    const auto& raw = Sink().planes[0];
    const auto& calibrated = Sink().planes[1];
    EXPECT_EQ(raw.description.name, product->m_strName + " - raw");
    EXPECT_EQ(raw.description.elementKind, CProjectedExporterPlane::kUnsigned16);
    EXPECT_TRUE(raw.description.ownsFile);
    EXPECT_EQ(calibrated.description.elementKind, CProjectedExporterPlane::kDouble);
    ASSERT_EQ(raw.values.size(), size_t(160 * 120));

    int offEarth = 0, missing = 0, gap = 0, read = 0, wrong = 0, calibratedSet = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const size_t at = size_t(y) * 160 + x;
            double latitude = 0, longitude = 0;
            int pixel[2];
            int want = 0;
            bool found = false;
            if (!navigation.DisplayToLatLon(x, y, &latitude, &longitude)) {
                ++offEarth;
            } else if (productNavigation->LatLonToPixelInt(latitude, longitude, pixel)) {
                for (const Held& h : held) {
                    if (pixel[1] > std::max(h.first, h.last) || pixel[1] < std::min(h.first, h.last)) continue;
                    int64_t index = 0;
                    found = h.navigation->PixelToIndex(pixel[0], pixel[1], &index) && index >= 0 &&
                            size_t(index) < h.field.size();
                    if (found) want = h.field[size_t(index)];
                    break;
                }
                if (found) {
                    ++read;
                } else {
                    ++missing;
                    // Segment 2 would cover the lines between segment 3's and segment 1's.
                    gap += pixel[1] > held[1].first && pixel[1] < held[0].last;
                }
            } else {
                ++missing;
            }
            if (!found) EXPECT_TRUE(std::isnan(calibrated.values[at])) << x << "," << y;
            if (raw.values[at] != want && ++wrong <= 3)
                ADD_FAILURE() << "at " << x << "," << y << ": " << raw.values[at] << " for " << want;
            calibratedSet += !std::isnan(calibrated.values[at]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(offEarth, 1000);
    EXPECT_GT(gap, 1000);
    EXPECT_GT(read, 3000);
    EXPECT_GT(calibratedSet, read / 2);
    // The plane files went with the planes; the work folder keeps only the solar zenith grid,
    // which the source holds until it releases its grids.
    exporter.GetSource()->ReleaseGrids();
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// A preview target without a window: one tiled image in the test's folder.
class ImageTarget : public CExportPreviewTarget {
public:
    explicit ImageTarget(const std::string& folder) : image(folder) {}
    CTiledImage* CreateImage(int32_t width, int32_t height, int32_t bits) override {
        return image.Create(width, height, bits, nullptr, 0, nullptr) ? &image : nullptr;
    }
    void SuspendDrawing() override { suspended = true; }
    void ResumeDrawing() override { resumed = suspended; }
    CTiledImage image;
    bool suspended = false, resumed = false;
};

// Counts the steps and cancels when told to.
class StepCounter : public CExportProgress {
public:
    void SetText(const std::string& text) override { texts.push_back(text); }
    void SetStepCount(int count, bool) override { steps = count; }
    bool OnProgress(double) override { return cancelAt >= 0 && ++calls > cancelAt; }
    void NextStep() override {}
    std::vector<std::string> texts;
    int steps = 0, calls = 0, cancelAt = -1;
};

TEST_F(SegmentedSourceComs, PreviewIsTheRawPlaneEnhanced) {
    CAvailableDataProduct* product = File({1, 3, 4});
    ASSERT_NE(product, nullptr);
    CAvailableDataTime set;
    set.m_time = product->m_time;
    set.m_products[product->m_strName].Assign(*product);
    CProjectedExporterSettings settings;
    settings.calibrated = settings.additional = false;
    settings.products = {product->m_strName};
    settings.previewGreyProduct = product->m_strName;

    // The 8-bit data's raw plane, enhanced as a fresh enhancement does it, is what the
    // preview must show.
    ASSERT_TRUE(exporter.Run(&set, &settings, &navigation, &tree, nullptr, true));
    ASSERT_EQ(Sink().planes.size(), 1u);
    CTiledImage expected(work.path().string());
    ASSERT_TRUE(expected.Create(160, 120, 8, nullptr, 0, nullptr));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) expected.SetPixel8(x, y, uint8_t(Sink().planes[0].values[size_t(y) * 160 + x]));
    ASSERT_TRUE(expected.FlushCache(true, false));
    CImageEnhancement enhancement;
    ASSERT_TRUE(enhancement.Apply(kEnhanceLinear, &expected));
    const fs::path expectedPath = dir.path() / "expected.qzv";
    const fs::path previewPath = dir.path() / "preview.qzv";
    ASSERT_TRUE(expected.SaveAs(expectedPath.string(), nullptr));

    // Calibrated and additional set as well: the preview neither needs nor hands on their planes.
    settings.calibrated = settings.additional = true;
    ImageTarget target(work.path().string());
    StepCounter progress;
    ASSERT_TRUE(exporter.Preview(&set, &settings, &navigation, &target, &tree, &progress, true));
    EXPECT_TRUE(target.resumed);
    EXPECT_EQ(progress.steps, 2);
    EXPECT_EQ(progress.texts.back(), "Enhancing preview...");
    EXPECT_TRUE(Sink().planes.size() == 1u) << "no sink takes part in a preview";
    ASSERT_TRUE(target.image.SaveAs(previewPath.string(), nullptr));
    test::TImagePixels want, got;
    ASSERT_TRUE(test::ReadTiledImage(expectedPath.string(), work.path().string(), &want));
    ASSERT_TRUE(test::ReadTiledImage(previewPath.string(), work.path().string(), &got));
    ASSERT_EQ(got.width, 160);
    ASSERT_EQ(got.height, 120);
    EXPECT_EQ(got.bytes, want.bytes);
    int distinct[256] = {};
    for (uint8_t v : got.bytes) distinct[v] = 1;
    EXPECT_GT(std::count(std::begin(distinct), std::end(distinct), 1), 20) << "a picture, not a blank";

    // Failures: a preview product the set does not hold, no target, a user who cancels.
    struct Case {
        const char* what;
        std::string product;
        bool target;
        int cancelAt;
        bool result;
    };
    const Case cases[] = {
        {"product not in the set", "Not received", true, -1, false},
        {"no target", product->m_strName, false, -1, false},
        {"cancelled while the grids are built", product->m_strName, true, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.previewGreyProduct = c.product;
        ImageTarget other(work.path().string());
        StepCounter cancel;
        cancel.cancelAt = c.cancelAt;
        EXPECT_EQ(exporter.Preview(&set, &settings, &navigation, c.target ? &other : nullptr, &tree, &cancel, true),
                  c.result);
    }
    // Nothing of the previews stays in the work folder once the grids are released.
    exporter.GetSource()->ReleaseGrids();
    expected.Close();
    target.image.Close();
    EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
}  // namespace halvarn
