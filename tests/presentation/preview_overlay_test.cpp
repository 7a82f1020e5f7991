// The overlay file of a product preview: the map overlays drawn through the preview's
// navigation, beside the preview picture. Setting HALVARN_PREVIEW_OVERLAY_DIR to a folder
// keeps the real segment's preview and overlay there for looking at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "navigation/overlays.h"
#include "platform/emf/emf_player.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/xrit_available_data.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::XRITFacts;
using test::XRITSpec;

constexpr uint32_t kGreen = 0x00FF00;  // the default coastline colour

// Keeps the vertices drawn with each pen colour.
class CVertexCollector : public CDrawTarget {
public:
    void SetClipRect(const TDrawRect&) override {}
    void RemoveClip() override {}
    void SetMapMode(uint32_t) override {}
    void SetBackgroundMode(uint32_t) override {}
    void CreatePen(uint32_t index, const TDrawPen& pen) override { pens_[index] = pen.colour; }
    void SelectObject(uint32_t index) override { colour_ = pens_.count(index) ? pens_[index] : 0xFFFFFFFFu; }
    void DeleteObject(uint32_t index) override { pens_.erase(index); }
    void MoveTo(TDrawPoint p) override { vertices[colour_].push_back(p); }
    void LineTo(TDrawPoint p) override { vertices[colour_].push_back(p); }
    void BeginPath() override {}
    void EndPath() override {}
    void StrokePath() override {}

    std::map<uint32_t, std::vector<TDrawPoint>> vertices;

private:
    std::map<uint32_t, uint32_t> pens_;
    uint32_t colour_ = 0xFFFFFFFFu;
};

// The default overlays, grids off: only the overlay files are drawn.
COverlays DefaultOverlays() {
    COverlays overlays;
    overlays.LoadDefaultOverlays(false);
    overlays.gridsEnabled = false;
    return overlays;
}

// A whole made image of one segment with an MSG-like full-disc navigation, 1600 pixels wide.
void AddMadeImage(CXRITAvailableData& tree, const fs::path& dir) {
    XRITSpec spec;
    spec.columns = spec.lines = 1600;
    spec.cfac = spec.lfac = -5880000;  // about the MSG IR sampling at 1600 / 3712 of its resolution
    spec.coff = spec.loff = 800;
    spec.data.assign(size_t{spec.columns} * spec.lines, 100);
    const std::string path = (dir / "made").string();
    test::WriteXRITFile(path, spec);
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile(path, XRITFacts{})));
}

std::vector<fs::path> Leftovers(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    return found;
}

TEST(PreviewOverlay, ARealSegmentGetsItsOverlayInsideThePreview) {
    const auto segment =
        test::SharedDir() / "testdata" / "msg" / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    ASSERT_TRUE(fs::exists(segment)) << segment;
    test::TempDir dir;
    COverlays overlays = DefaultOverlays();
    ASSERT_FALSE(overlays.folder.empty()) << "no share/halvarn in the build tree";
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    tree.SetOverlays(&overlays);
    XRITFacts facts;
    facts.product = "IR_108";
    facts.source = "MSG2";
    facts.segment = 8;
    facts.last = facts.count = 8;
    facts.firstLine = 7 * 464;
    facts.imageLines = 8 * 464;
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile(segment.string(), facts)));

    const fs::path preview = dir / "MSG2 Full disk 1000 IR_108 preview.png";
    const fs::path overlay = dir / "MSG2 Full disk 1000 IR_108 preview.nmf";
    ASSERT_TRUE(fs::exists(preview));
    ASSERT_TRUE(fs::exists(overlay));
    CEmfPicture picture;
    std::string reason;
    ASSERT_TRUE(picture.ParseFile(overlay.string(), &reason)) << reason;
    // The 3712-pixel disc in an 800-pixel preview, one device unit per preview pixel.
    CDibBitmap bitmap;
    image_kit::DecodePictureFile(preview.string(), bitmap);
    const int size = bitmap.Width();
    EXPECT_NEAR(size, 800, 1);
    EXPECT_EQ(bitmap.Height(), size);
    EXPECT_EQ(picture.Header().frame.right, size * 25);
    EXPECT_EQ(picture.Header().frame.bottom, size * 25);

    CVertexCollector collector;
    picture.Play(collector);
    const std::vector<TDrawPoint>& coasts = collector.vertices[kGreen];
    ASSERT_GT(coasts.size(), 1000u);
    // Every coastline vertex lies on the Earth's disc (radius about 1814 image pixels around
    // the centre of the image), so inside the preview.
    const double centre = 1856.0 / 3712 * size, radius = 1815.0 / 3712 * size + 2;
    size_t outside = 0, north = 0;
    for (const TDrawPoint& p : coasts) {
        outside += std::hypot(p.x - centre, p.y - centre) > radius || p.x < 0 || p.y < 0 || p.x >= size || p.y >= size;
        north += p.y < centre;
    }
    EXPECT_EQ(outside, 0u);
    // North up: Europe and North Africa give far more coast than southern Africa and Brazil.
    EXPECT_GT(north, coasts.size() / 2);

    if (const char* keep = std::getenv("HALVARN_PREVIEW_OVERLAY_DIR")) {
        fs::copy_file(preview, fs::path(keep) / preview.filename(), fs::copy_options::overwrite_existing);
        fs::copy_file(overlay, fs::path(keep) / overlay.filename(), fs::copy_options::overwrite_existing);
    }
}

TEST(PreviewOverlay, NoOverlaysWriteNoFile) {
    struct Case {
        const char* name;
        bool set, enabled;
    };
    for (const Case& c : {Case{"no overlays", false, true}, Case{"overlays off", true, false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        COverlays overlays = DefaultOverlays();
        overlays.enabled = c.enabled;
        CXRITAvailableData tree("Test", dir.path().string());
        tree.SetUpdatePreviews(true);
        if (c.set) tree.SetOverlays(&overlays);
        AddMadeImage(tree, dir.path());
        EXPECT_TRUE(fs::exists(dir / "TEST Full disk 1000 CH preview.png"));
        EXPECT_TRUE(fs::exists(dir / "TEST Full disk 1000 CH preview.nav"));
        EXPECT_FALSE(fs::exists(dir / "TEST Full disk 1000 CH preview.nmf"));
    }
}

TEST(PreviewOverlay, AMadeImageGetsItsOverlay) {
    test::TempDir dir;
    COverlays overlays = DefaultOverlays();
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    tree.SetOverlays(&overlays);
    AddMadeImage(tree, dir.path());
    CEmfPicture picture;
    std::string reason;
    ASSERT_TRUE(picture.ParseFile((dir / "TEST Full disk 1000 CH preview.nmf").string(), &reason)) << reason;
    EXPECT_EQ(picture.Header().frame.right, 800 * 25);
    CVertexCollector collector;
    picture.Play(collector);
    EXPECT_GT(collector.vertices[kGreen].size(), 1000u);
    for (const TDrawPoint& p : collector.vertices[kGreen]) {
        ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < 800 && p.y < 800) << p.x << "," << p.y;
    }
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(PreviewOverlay, AFailedWriteLeavesNoHalfFile) {
    test::TempDir dir;
    // A folder where the overlay file should go: the renamed temporary cannot replace it.
    const fs::path overlay = dir / "TEST Full disk 1000 CH preview.nmf";
    fs::create_directory(overlay);
    COverlays overlays = DefaultOverlays();
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    tree.SetOverlays(&overlays);
    AddMadeImage(tree, dir.path());
    // The preview itself is still made; the overlay is not, and no temporary is left.
    EXPECT_TRUE(fs::exists(dir / "TEST Full disk 1000 CH preview.png"));
    EXPECT_TRUE(fs::is_directory(overlay));
    EXPECT_TRUE(fs::is_empty(overlay));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<fs::path>{});
}

}  // namespace
}  // namespace halvarn
