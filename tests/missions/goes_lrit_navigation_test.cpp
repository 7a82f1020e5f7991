// The GOES LRIT navigation: the imager products' stretched lines, HRIT relay segments moved
// into the full image's frame, and its stored forms from xRIT format versions before and
// from 5.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_navigation.h"
#include "missions/mission_classes.h"
#include "navigation/xrit_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Checks CGOESLRITNavigation against a plain CXRITNavigation initialised from the same file, so
// that only the stretch and the segment shift remain to explain. Image forges that file, and the
// product id and annotation passed to it decide which of the two applies. The second test stores a
// navigation with a segment record and loads it back, then turns a plain navigation's bytes into
// an older archive. Both tests register the classes before a navigation is made by type or read
// from an archive.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

std::unique_ptr<CGOESLRITFile> Image(const test::TempDir& dir, uint16_t productId, const std::string& annotation,
                                     uint16_t firstLine) {
    test::XritWriter writer(0);
    writer.ImageStructure(8, 2000, 500, 0);
    writer.Navigation("GEOS(+140.7)", 4000000, 4000000, 1000, 3000);
    if (!annotation.empty()) writer.Text(4, annotation);
    std::vector<uint8_t> segment;
    for (uint16_t v : {uint16_t(1), uint16_t(2), uint16_t(1), firstLine, uint16_t(6), uint16_t(2000), uint16_t(3000)})
        Put16(segment, v);
    // The record is written for all products, so whether the navigation keeps it depends on the
    // product and annotation, not on its presence.
    writer.Record(128, segment);
    std::vector<uint8_t> product = {'N', 'O', 'A', 'A'};
    for (uint16_t v : {productId, uint16_t(3), uint16_t(0)}) Put16(product, v);
    product.push_back(0);
    writer.Record(129, product);
    const std::string path = (dir / "image.lrit").string();
    writer.Data(std::vector<uint8_t>(16, 0)).WriteTo(path);
    auto file = std::make_unique<CGOESLRITFile>();
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

TEST(GOESLRITNavigation, ProductsStretchAndSegmentsMove) {
    RegisterGOESLRITClasses();
    test::TempDir dir("goes");
    struct Case {
        uint16_t productId;
        const char* annotation;
        int displayLines;
        // Whether the navigation is expected to keep the segment record, and so to move its lines.
        bool record;
    } cases[] = {
        {13, "", 874, false},                                   // imager: 500 x 1.748 + 0.5
        {7, "", 874, false},
        {16, "", 500, false},                                   // GOES-R: square pixels
        {43, "IMG_DK01IR1_202001011230_003.lrit", 500, true},   // HRIT relay segment
        {43, "MTSAT2_IR1__201301011230.lrit", 500, false},      // the same product on LRIT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        auto file = Image(dir, c.productId, c.annotation, 1001);
        std::unique_ptr<CNavigation> made = CNavigation::CreateByType(CNavigation::kTypeGOESLRIT);
        ASSERT_TRUE(made);
        auto& nav = static_cast<CGOESLRITNavigation&>(*made);
        ASSERT_TRUE(nav.Initialise(file.get(), nullptr, nullptr));
        // The height is cut to a whole number: 500 x 1.748 + 0.5 = 874.5 gives 874.
        EXPECT_EQ(nav.GetDisplayHeight(), c.displayLines);
        EXPECT_EQ(nav.GetSegmentRecordLength() != 0, c.record);

        CXRITNavigation plain;
        ASSERT_TRUE(plain.Initialise(file.get(), nullptr, nullptr));
        // The reference takes over the same line stretch; without this the imager rows would
        // differ by more than the segment shift.
        plain.yScale = nav.yScale;
        int ours[2], theirs[2];
        ASSERT_TRUE(nav.DisplayToNative(0, 0, ours));
        ASSERT_TRUE(plain.DisplayToNative(0, 0, theirs));
        EXPECT_EQ(ours[0], theirs[0]);
        // The record's first line counts from one, so 1001 moves the native line by 1000. Columns
        // stay as they are.
        EXPECT_EQ(ours[1], theirs[1] - (c.record ? 1000 : 0));
        if (c.record) {
            EXPECT_EQ(nav.GetSegmentRecord().firstLine, 1001);
        }
        // Both directions agree, through the index as well.
        int display[2], back[2];
        // Two different values away from the origin, so that swapped axes would show.
        ASSERT_TRUE(nav.DisplayToNative(5, 7, ours));
        ASSERT_TRUE(nav.NativeToDisplayInt(ours[0], ours[1], display));
        EXPECT_EQ(display[0], 5);
        EXPECT_EQ(display[1], 7);
        int64_t index = -1;
        ASSERT_TRUE(nav.PixelToIndex(ours[0], ours[1], &index));
        ASSERT_TRUE(nav.IndexToPixel(index, back));
        EXPECT_EQ(back[0], ours[0]);
        EXPECT_EQ(back[1], ours[1]);
    }
}

TEST(GOESLRITNavigation, StoredFormsBeforeAndFromFormatFive) {
    RegisterGOESLRITClasses();
    test::TempDir dir("goes");
    // This product and annotation are the combination that keeps its segment record, which the
    // stored form needs here.
    auto file = Image(dir, 43, "IMG_DK01IR1_202001011230_003.lrit", 1001);
    CGOESLRITNavigation nav;
    ASSERT_TRUE(nav.Initialise(file.get(), nullptr, nullptr));
    const std::vector<uint8_t> bytes = test::StoreBytes(nav);
    {
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(static_cast<CGOESLRITNavigation&>(*loaded).GetSegmentRecord().firstLine, 1001);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
        std::unique_ptr<CNavigation> copied = CNavigation::Clone(loaded.get());
        // Copies once more onto an object that is already filled; the stored bytes must not
        // change.
        copied->CopyFrom(*loaded);
        EXPECT_EQ(test::StoreBytes(*copied), bytes);
    }
    // An archive of xRIT format 4 ends with the xRIT part: it has no record (the xRIT part of
    // format 4 is that of 5).
    {
        // A plain xRIT navigation stores no segment record, so its bytes can serve as the older
        // form after two changes.
        CXRITNavigation plain;
        ASSERT_TRUE(plain.Initialise(file.get(), nullptr, nullptr));
        std::vector<uint8_t> old = test::StoreBytes(plain);
        // The first stored byte is the type code, and changing it makes the factory create the
        // GOES class for these bytes.
        old[0] = CNavigation::kTypeGOESLRIT;
        // The xRIT format version is the first int32 after the base part.
        CNavigation bare;
        // The stored size of a bare base object is the offset at which the xRIT part begins.
        const size_t baseSize = test::StoreBytes(bare).size();
        // The integer is stored low byte first and its version is small, so setting one byte turns
        // 5 into 4.
        old[baseSize] = 4;
        CArchiveStream ar(&old, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(static_cast<CGOESLRITNavigation&>(*loaded).GetSegmentRecordLength(), 0);
        // Nothing may be left over: the loader has read the xRIT part to its end and did not look
        // for a record behind it.
        EXPECT_EQ(ar.Remaining(), 0u);
    }
}

}  // namespace
}  // namespace halvarn
