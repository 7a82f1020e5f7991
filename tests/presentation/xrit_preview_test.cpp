// Previews of xRIT images drawn segment by segment, against a numpy reference worked out from
// the data fields alone; text previews; file types without previews.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "layers/layer_test_support.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/xrit_available_data.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

using test::RecordingLogger;
using test::XRITFacts;
using test::XRITSpec;

// The whole picture is 64 columns by 4 * 8 = 32 rows. A segment holds 512 samples, a multiple of
// 8, so the 1-bit case packs into 64 whole bytes.
constexpr int kColumns = 64, kLines = 8, kSegments = 4;

// Runs the same interpreter path as the reference command below, so a numpy installed only for
// another python does not count. The exit status is zero only when the import worked.
bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty vector, not an error, so callers notice it through
// their check of the size or the contents.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The data field of one segment: random samples packed as the case says.
std::vector<uint8_t> Pack(std::mt19937& random, int nb, int sig, int byteOrder) {
    std::vector<uint8_t> out;
    const int count = kColumns * kLines;
    // One random byte carries eight samples here, and byteOrder plays no part; it matters only to
    // the 16-bit samples below.
    if (nb == 1) {
        out.resize(count / 8);
        for (auto& b : out) b = static_cast<uint8_t>(random());
    } else if (nb == 8) {
        out.resize(count);
        for (auto& b : out) b = static_cast<uint8_t>(random());
    } else {
        for (int i = 0; i < count; ++i) {
            // The mask keeps the low sig bits: with sig 10 it is 0x3FF, so the top six bits of
            // each word stay zero. A value of 0x2A5 is stored as 02 A5 when byteOrder is 1 and as
            // A5 02 otherwise.
            const auto v = static_cast<uint16_t>(random() & ((1u << sig) - 1));
            const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
            if (byteOrder == 1) out.insert(out.end(), {hi, lo});
            else out.insert(out.end(), {lo, hi});
        }
    }
    return out;
}

// Segment segment of kSegments, 8 bits of random samples, written into folder and opened.
test::CTestXRITFile* OpenRandomSegment(const std::filesystem::path& folder, std::mt19937& random, int segment) {
    XRITSpec spec;
    spec.bitsPerPixel = 8;
    spec.columns = kColumns;
    spec.lines = kLines;
    spec.coff = kColumns;
    // The line offset falls by one segment height per segment: 32 for segment 1, 24 for 2, 16 for
    // 3 and 8 for 4. That is what places the segment's rows within the full picture.
    spec.loff = kLines * kSegments - kLines * (segment - 1);
    spec.data = Pack(random, 8, 8, 1);
    const std::string path = (folder / ("segment" + std::to_string(segment))).string();
    test::WriteXRITFile(path, spec);
    XRITFacts facts;
    facts.segment = segment;
    facts.last = facts.count = kSegments;
    return test::OpenTestXRITFile(path, facts);
}

TEST(XRITPreview, SegmentsOutOfOrderMatchAnIndependentReference) {
    if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
    struct Case {
        const char* name;
        int nb, sig, byteOrder;
        bool thermal;
    };
    const Case cases[] = {
        {"8-bit big-endian", 8, 8, 1, false},      {"8-bit little-endian", 8, 8, 0, false},
        {"10 in 16 big-endian", 16, 10, 1, false}, {"10 in 16 little-endian", 16, 10, 0, false},
        {"1-bit big-endian", 1, 1, 1, false},      {"1-bit little-endian", 1, 1, 0, false},
        {"8-bit infra-red", 8, 8, 1, true},
    };
    // The fixed seed makes each run draw the same samples. The generator is shared by the cases,
    // so adding or reordering cases changes the data of those after them.
    std::mt19937 random(22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case produces the same preview name, so each needs a folder of its own; otherwise
        // it would start from the picture the case before it left behind.
        test::TempDir dir;
        // Previews are kept beside the data files (a preview missing there is made anew).
        CXRITAvailableData tree("Test", dir.path().string());
        tree.SetUpdatePreviews(true);
        std::string arguments;
        // Segment 2 never comes: its rows stay dark grey.
        for (int segment : {3, 1, 4}) {
            XRITSpec spec;
            spec.bitsPerPixel = static_cast<uint8_t>(c.nb);
            spec.columns = kColumns;
            spec.lines = kLines;
            spec.coff = kColumns;
            spec.loff = kLines * kSegments - kLines * (segment - 1);  // the segment's own line offset
            spec.data = Pack(random, c.nb, c.sig, c.byteOrder);
            const std::string path = (dir / ("segment" + std::to_string(segment))).string();
            test::WriteXRITFile(path, spec);
            // Only the data field goes to the reference script, without the header records. The
            // temporary stream closes at the end of the statement, so the bytes are on file before
            // the script runs.
            std::ofstream(path + ".data", std::ios::binary)
                .write(reinterpret_cast<const char*>(spec.data.data()), static_cast<std::streamsize>(spec.data.size()));
            // Each argument pairs the segment number with its data, as in "3:<path>.data", because
            // the order of arrival does not tell where the rows belong.
            arguments += " " + std::to_string(segment) + ":" + path + ".data";
            XRITFacts facts;
            facts.segment = segment;
            facts.last = facts.count = kSegments;
            facts.significantBits = c.sig;
            facts.byteOrder = c.byteOrder;
            facts.thermal = c.thermal;
            ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile(path, facts)));
        }
        const std::string expected = (dir / "expected.raw").string();
        std::ostringstream command;
        command << "/usr/bin/python3 " << HALVARN_SOURCE_DIR << "/tests/presentation/preview_reference.py " << expected
                << " " << kColumns << " " << kLines << " " << kSegments << " " << c.nb << " " << c.sig << " "
                << c.byteOrder << " " << (c.thermal ? 1 : 0) << arguments;
        // A script that fails leaves nothing to compare with, so the test stops here and the
        // remaining cases do not run.
        ASSERT_EQ(std::system(command.str().c_str()), 0);

        CDibBitmap preview;
        image_kit::DecodePictureFile((dir / "TEST Full disk 1000 CH preview.png").string(), preview);
        ASSERT_EQ(preview.Width(), kColumns);
        // The height counts all four segments, the absent one too: 32 rows although only 24 were
        // delivered.
        ASSERT_EQ(preview.Height(), kLines * kSegments);
        const std::vector<uint8_t> reference = ReadAll(expected);
        ASSERT_EQ(reference.size(), size_t{kColumns} * kLines * kSegments);
        // Bad rows are gathered into one string instead of 2048 separate expectations. An entry
        // such as "8(64)" says that all 64 pixels of row 8, the first row of segment 2, differ.
        std::string wrongRows;
        for (int y = 0; y < preview.Height(); ++y) {
            int wrong = 0;
            for (int x = 0; x < preview.Width(); ++x)
                wrong += image_kit::GetPixel(preview, x, y).green != reference[size_t(y) * kColumns + x];
            if (wrong) wrongRows += " " + std::to_string(y) + "(" + std::to_string(wrong) + ")";
        }
        EXPECT_EQ(wrongRows, "");
        EXPECT_TRUE(std::filesystem::exists(dir / "TEST Full disk 1000 CH preview.nav"));
    }
}

// A product's next segment is drawn onto the preview this tree saved last, not onto the
// picture read back from disk; a picture changed on disk since (another writer) is read back.
TEST(XRITPreview, TheNextSegmentDrawsOntoTheKeptPreviewUnlessTheFileChanged) {
    test::TempDir dir;
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    std::mt19937 random(7);
    const std::string preview = (dir / "TEST Full disk 1000 CH preview.png").string();
    auto add = [&](int segment) { return tree.AddFile(OpenRandomSegment(dir.path(), random, segment)); };
    // Decodes the file anew on each call, so it shows what the tree has saved and not what it
    // holds in memory.
    auto rowOf = [&](int y) {
        CDibBitmap bitmap;
        image_kit::DecodePictureFile(preview, bitmap);
        std::vector<uint8_t> row;
        for (int x = 0; x < bitmap.Width(); ++x) row.push_back(image_kit::GetPixel(bitmap, x, y).green);
        return row;
    };

    ASSERT_TRUE(add(1));
    // Row 0 lies in segment 1, which covers rows 0 to 7. The segments added later draw elsewhere,
    // so this row tells which picture they were drawn onto.
    const std::vector<uint8_t> first = rowOf(0);
    // Same size and time, other bytes: only a read-back would notice.
    struct stat before{};
    ASSERT_EQ(::stat(preview.c_str(), &before), 0);
    {
        // Opening for both input and output keeps the file from being truncated, so the eight
        // bytes replace the PNG signature in place and the size stays the same. The block closes
        // the stream before the times are put back; a later flush would change them again.
        std::ofstream garble(preview, std::ios::binary | std::ios::in | std::ios::out);
        garble.seekp(0);
        garble << "garbled!";
    }
    // Both times go back with their nanoseconds, as a coarser value could make the file look
    // changed.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, preview.c_str(), times, 0), 0);
    // Saving segment 2 also writes a sound PNG over the garbled one, which is why row 0 can be
    // decoded again below.
    ASSERT_TRUE(add(2));
    EXPECT_EQ(rowOf(0), first) << "segment 1 lost: the picture was read back";

    // Another writer's picture (a new time) is the one drawn onto.
    CDibBitmap white;
    image_kit::DecodePictureFile(preview, white);
    // Starting from the decoded preview gives the replacement the same size. One byte is set per
    // column, which whitens a row as long as the picture has one byte per pixel.
    for (int y = 0; y < white.Height(); ++y)
        for (int x = 0; x < white.Width(); ++x) white.Row(y)[x] = 0xFF;
    const std::string replacement = (dir / "replacement.png").string();
    image_kit::CPNGEncoder().MakeFile(white, replacement);
    // The new picture is written under another name and moved into place, so the preview path
    // changes to a complete file in one step.
    std::filesystem::rename(replacement, preview);
    ASSERT_TRUE(add(3));
    // Segment 3 covers rows 16 to 23, so row 0 shows the base picture: white if the file was read
    // back, the random samples of segment 1 if the kept copy was used.
    EXPECT_EQ(rowOf(0), std::vector<uint8_t>(kColumns, 0xFF));
}

// A segment filed while the station is short of descriptors: whatever step of its preview met
// the shortage (its data cannot even be read), the preview is refused for the station's fault,
// as a write the disk refused is, so that its layer holds the file and files it again.
TEST(XRITPreview, ASegmentPreviewedWhileTheStationIsShortOfDescriptorsIsRefusedForTheStation) {
    test::TempDir dir;
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    std::mt19937 random(11);
    auto open = [&](int segment) { return OpenRandomSegment(dir.path(), random, segment); };
    int error = 0;
    std::string where;
    ASSERT_TRUE(tree.AddFile(open(1)));
    EXPECT_FALSE(tree.TakePreviewStorageFault(&error, &where));
    // Opened before descriptors run out, so that the shortage meets the filing and its preview,
    // not the making of the test file.
    auto* second = open(2);
    {
        // The shortage lasts for this block only. The result of AddFile is not checked; what
        // counts is the fault reported afterwards.
        test::DescriptorShortage shortage;
        ASSERT_TRUE(shortage.Lowered());
        tree.AddFile(second);
    }
    EXPECT_TRUE(tree.TakePreviewStorageFault(&error, &where));
    // EMFILE is the error for a process that has reached its own limit of open descriptors.
    EXPECT_EQ(error, EMFILE);
    // Descriptors back: the next segment is previewed as ever.
    ASSERT_TRUE(tree.AddFile(open(3)));
    // The fault taken above must not be reported a second time once a segment has gone through.
    EXPECT_FALSE(tree.TakePreviewStorageFault(&error, &where));
}

TEST(XRITPreview, ShrinksWideImagesAndDrawsShortSegmentsAsFarAsTheyGo) {
    test::TempDir dir;
    CXRITAvailableData tree("Test", dir.path().string());
    tree.SetUpdatePreviews(true);
    // Width 64 shrinks to 16, a factor of 4, so the 32 lines become 8 rows.
    tree.SetPreviewWidth(16);
    XRITSpec spec;
    spec.columns = 64;
    spec.lines = 32;
    spec.coff = 64;
    spec.loff = 32;
    spec.data.assign(64 * 16, 200);  // half the lines arrived
    test::WriteXRITFile((dir / "f").string(), spec);
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile((dir / "f").string(), {})));
    CDibBitmap preview;
    image_kit::DecodePictureFile((dir / "TEST Full disk 1000 CH preview.png").string(), preview);
    ASSERT_EQ(preview.Width(), 16);
    ASSERT_EQ(preview.Height(), 8);
    EXPECT_EQ(image_kit::GetPixel(preview, 3, 1).green, 200);
    EXPECT_EQ(image_kit::GetPixel(preview, 3, 6).green, 32);
}

TEST(XRITPreview, TextAndUnsupportedTypes) {
    test::TempDir dir;
    RecordingLogger logger;
    test::TestLayer layer("Output", "OUTP");
    layer.SetLogger(&logger);
    CXRITAvailableData tree("Test", (dir / "previews").string());
    tree.SetLayer(&layer);
    tree.SetUpdatePreviews(true);

    XRITSpec text;
    text.fileType = 2;
    // Three line endings in one text: a bare line feed, which gains a carriage return; a full
    // pair, which must not be doubled; and a last line without an ending, to which nothing is
    // added.
    const std::string body = "line one\nline two\r\nlast";
    text.data.assign(body.begin(), body.end());
    test::WriteXRITFile((dir / "text").string(), text);
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile((dir / "text").string(), {}), &touched));
    const std::string txt = (dir / "previews" / "TEST Full disk 1000 CH preview.txt").string();
    EXPECT_EQ(touched[0]->m_strPreviewImagePath, txt);
    EXPECT_TRUE(touched[0]->m_strPreviewNavigationPath.empty());
    const std::vector<uint8_t> written = ReadAll(txt);
    EXPECT_EQ(std::string(written.begin(), written.end()), "line one\r\nline two\r\nlast");
    EXPECT_EQ(logger.LinesOf("OUTP: Updated preview \"" + txt + "\"").size(), 1u);

    XRITSpec message;
    message.fileType = 1;
    message.data.assign(10, 'x');
    test::WriteXRITFile((dir / "gts").string(), message);
    // The file is still filed, though it gets no preview. Its product name differs from the
    // default, so it does not join the text product, whose image path is set and would fail the
    // next check.
    ASSERT_TRUE(tree.AddFile(test::OpenTestXRITFile((dir / "gts").string(), {.product = "GTS"}), &touched));
    EXPECT_TRUE(touched[0]->m_strPreviewImagePath.empty());
    EXPECT_EQ(logger.LinesOf("OUTP: Preview not updated (").size(), 1u);
}

}  // namespace
}  // namespace halvarn
