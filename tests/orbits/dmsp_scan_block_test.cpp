// DMSP scan blocks fed frame by frame (frames written from the frame layout): counting,
// completeness, the fine-channel decision, line files, building, the exports; and stored
// image lines read at and past their ends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_image_line.h"
#include "orbits/dmsp_message.h"
#include "orbits/dmsp_scan_block.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::array<uint8_t, 20>;

// Frames pass through Add, which classifies each one and hands its kind and bytes to the block;
// FillScan strings them into a scan. BuildLine then turns the collected images into one fine and
// one smooth line of 3072 samples and appends them to files whose paths SetFileNames has set.
// Reset comes between scans: it drops the frames and keeps the paths. The export tests read the
// lines back as pixels or as CDMSPImageLine objects, and the last tests cover that line class and
// the message buffers on their own.
Bytes Start(bool thermal = false) {
    Bytes b{};
    b[0] = 0x2B;
    b[1] = thermal ? 0x3F : 0x3E;
    return b;
}

// With FillScan's default arguments (phase 0x64, code 9, direction bits 0, -5 quarters) bytes
// 14-16 become 0x64, 0x24 and 0xE3, as -5 is 59 in six bits.
Bytes Linesync(int phase, int code, int directionBits, int quarters) {
    Bytes b = Start();
    for (int i = 2; i < 14; i += 2) b[i] = 0xFB, b[i + 1] = 0x07;
    b[14] = uint8_t(phase & 0xFC);
    b[15] = uint8_t(((phase & 3) << 6) | ((code & 0x0F) << 2));
    const int raw = quarters & 0x3F;
    b[16] = uint8_t(((raw >> 2) << 4) | ((directionBits & 3) << 2) | (raw & 3));
    return b;
}

// The same pair as in a line-sync frame with its bytes exchanged; that order alone tells the two
// kinds apart here.
Bytes Subsync() {
    Bytes b = Start();
    for (int i = 2; i < 14; i += 2) b[i] = 0x07, b[i + 1] = 0xFB;
    return b;
}

Bytes Blank() {
    Bytes b = Start();
    const uint8_t pattern[14] = {0, 0, 0, 1, 3, 0, 0, 0, 1, 3, 0, 0, 0, 1};
    std::memcpy(b.data() + 2, pattern, 14);
    return b;
}

// An image frame whose samples vary with its index; counters step by 10 within each 150.
Bytes Image(int index, bool thermal) {
    Bytes b = Start(thermal);
    for (int i = 0; i < 15; ++i) b[2 + i] = uint8_t(((index * 7 + i * 3) & 0x3F) << 2);
    // The conversion to a byte wraps: frame 52 gives 260, stored as 4. The three samples follow
    // different formulas so that a mix-up among them shows in the line.
    const uint8_t smooth[3] = {uint8_t(index * 5), uint8_t(index * 11 + 1), uint8_t(255 - index)};
    for (int s = 0; s < 3; ++s)
        for (int piece = 0; piece < 4; ++piece) b[2 + 5 * s + piece] |= (smooth[s] >> (6 - 2 * piece)) & 3;
    // Frame 14 carries 141 and frame 15 starts again at 1, so the counter fits its byte for any
    // number of images.
    b[17] = uint8_t(1 + (index * 10) % 150);
    return b;
}

// The block files a frame under the kind it is given, so the frame is classified first, the way a
// caller has to do it.
void Add(CDMSPDCLines& block, const Bytes& b) {
    CDMSPFrame frame(b.data(), b.size());
    int kind = 0;
    frame.UpdateKind(&kind, nullptr);
    block.AddFrame(kind, b.data(), b.size(), false);
}

// A whole scan: line-sync, sub-sync, images and blanks.
void FillScan(CDMSPDCLines& block, int images, bool thermal, int directionBits = 0, int quarters = -5, int code = 9) {
    // Direction bits 0 or 3 and a code other than 0 are what BuildLine needs. With 490 images the
    // scan has 572 frames and passes both completeness rules.
    Add(block, Linesync(0x64, code, directionBits, quarters));
    Add(block, Subsync());
    for (int i = 0; i < images; ++i) Add(block, Image(i, thermal));
    for (int i = 0; i < 80; ++i) Add(block, Blank());
}

TEST(DMSPScanBlock, CountsAndRefusedKinds) {
    CDMSPDCLines block;
    const Bytes b = Blank();
    EXPECT_FALSE(block.AddFrame(4, b.data(), b.size(), false));
    EXPECT_FALSE(block.AddFrame(5, b.data(), b.size(), false));
    EXPECT_EQ(block.GetPosition(), 0u);
    int linesync = -1, image = -1, subsync = -1, blank = -1;
    block.GetFrameCounts(&linesync, &image, &subsync, &blank);
    // The sum is 0 only if the -1 start values were overwritten, so this also shows that an empty
    // block fills in its outputs.
    EXPECT_EQ(linesync + image + subsync + blank, 0);
    FillScan(block, 10, false);
    block.GetFrameCounts(&linesync, &image, &subsync, &blank);
    EXPECT_EQ(linesync, 1);
    EXPECT_EQ(image, 10);
    EXPECT_EQ(subsync, 1);
    EXPECT_EQ(blank, 80);
    // The position counts bytes: 1 + 1 + 10 + 80 = 92 frames of 20 bytes. The two refused frames
    // added nothing.
    EXPECT_EQ(block.GetPosition(), 92u * 20);
    block.GetFrameCounts(nullptr, nullptr, nullptr, nullptr);
    block.Reset();
    block.GetFrameCounts(&linesync, &image, &subsync, &blank);
    EXPECT_EQ(image, 0);
    EXPECT_EQ(block.GetFineChannel(), -1);
}

TEST(DMSPScanBlock, Completeness) {
    struct Case {
        // The plain rule takes 484-500 images with 77-84 blanks. The other looks at the sum of
        // images and blanks: 566 and 579 pass, 561 and 580 do not, and 483 images fail even with a
        // sum of 567. Neither includes the other: 484/77 passes just the first and 501/77 just the
        // second. Both want exactly one line-sync and one sub-sync frame.
        int linesync, subsync, image, blank;
        bool plain, byTotal;
    } cases[] = {
        {1, 1, 484, 77, true, false},  {1, 1, 490, 80, true, true},  {1, 1, 500, 84, true, false},
        {1, 1, 483, 84, false, false}, {1, 1, 501, 77, false, true}, {1, 1, 484, 76, false, false},
        {2, 1, 490, 80, false, false}, {1, 0, 490, 80, false, false}, {1, 1, 496, 83, true, true},
        {1, 1, 520, 40, false, false},  {1, 1, 484, 82, true, true},  {1, 1, 500, 66, false, true}, {1, 1, 510, 70, false, false},
    };
    for (const Case& c : cases) {
        CDMSPDCLines block;
        const Bytes b = Blank();
        // The bytes are those of a blank whatever the kind, because the counts follow the kind
        // argument and not the content.
        for (int i = 0; i < c.linesync; ++i) block.AddFrame(CDMSPFrame::kLinesync, b.data(), 20, false);
        for (int i = 0; i < c.subsync; ++i) block.AddFrame(CDMSPFrame::kSubsync, b.data(), 20, false);
        for (int i = 0; i < c.image; ++i) block.AddFrame(CDMSPFrame::kImage, b.data(), 20, false);
        for (int i = 0; i < c.blank; ++i) block.AddFrame(CDMSPFrame::kBlank, b.data(), 20, false);
        EXPECT_EQ(block.IsCompleteScan(false), c.plain) << c.image << "/" << c.blank;
        EXPECT_EQ(block.IsCompleteScan(true), c.byTotal) << c.image << "/" << c.blank;
    }
}

TEST(DMSPScanBlock, FineChannelDecision) {
    // Frames of the block in order; the first N (N = image count) are looked at.
    const auto decide = [](int clear, int set) {
        CDMSPDCLines block;
        for (int i = 0; i < clear + set; ++i) {
            // The first frames have the thermal bit clear and the rest have it set, so the two
            // arguments are the votes for channel 0 and channel 1.
            const Bytes b = Image(i, i >= clear);
            block.AddFrame(CDMSPFrame::kImage, b.data(), 20, false);
        }
        return block.GetFineChannel();
    };
    // 250 of 300 clear decides for 0 and 260 of 300 set for 1. An even split and exactly 200 of
    // 300 stay undecided at -1.
    EXPECT_EQ(decide(250, 50), 0);
    EXPECT_EQ(decide(150, 150), -1);
    EXPECT_EQ(decide(40, 260), 1);
    EXPECT_EQ(decide(200, 100), -1);  // not more than two thirds
}

TEST(DMSPScanBlock, FilePathsAndDeletion) {
    test::TempDir dir("dmsp");
    const std::string base = (dir.path() / "pass").string();
    CDMSPDCLines block;
    EXPECT_FALSE(block.SetFileNames("", false));
    ASSERT_TRUE(block.SetFileNames(base, false));
    EXPECT_EQ(block.GetFilePath(CDMSPDCLines::kFineVisible), base + "_finevisible.dat");
    EXPECT_EQ(block.GetFilePath(CDMSPDCLines::kWidthConversion), base + "_wconversion.dat");
    // With the .raw ending the files move into a subfolder, which SetFileNames creates, and the
    // ending stays part of their names. Without an ending they lie next to the base path.
    ASSERT_TRUE(block.SetFileNames(base + ".raw", false));
    const std::string inFolder = (dir.path() / "Morvane" / "pass.raw").string();
    EXPECT_TRUE(fs::is_directory(dir.path() / "Morvane"));
    const char* suffixes[6] = {"_finevisible.dat",  "_finethermal.dat", "_smoothvisible.dat",
                               "_smooththermal.dat", "_eqwfactor.dat",   "_wconversion.dat"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block.GetFilePath(i), inFolder + suffixes[i]);

    // The temporary streams close at the end of each statement, so no file is still open when
    // SetFileNames is asked to delete it.
    for (int i = 0; i < 6; ++i) std::ofstream(block.GetFilePath(i)) << "x";
    std::ofstream(inFolder + "_finevisible.hdr") << "h";
    std::ofstream(inFolder + "_other.dat") << "keep";
    // Passing true deletes the six line files and the .hdr beside one of them. Deletion goes by
    // exact name, so a file that merely shares the prefix survives.
    ASSERT_TRUE(block.SetFileNames(base + ".raw", true));
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(fs::exists(block.GetFilePath(i))) << i;
    EXPECT_FALSE(fs::exists(inFolder + "_finevisible.hdr"));
    EXPECT_TRUE(fs::exists(inFolder + "_other.dat"));
}

TEST(DMSPScanBlock, NothingBuiltWithoutDirectionCodeOrPath) {
    test::TempDir dir("dmsp");
    struct Case {
        // Each row lacks one thing: a readable direction (bits 1 and 2 decode to none), a code
        // other than 0, or a path. The frame counts are those of a complete scan, so they cannot
        // be the cause of the refusal.
        int directionBits, code;
        bool path;
    } cases[] = {{1, 9, true}, {2, 9, true}, {0, 0, true}, {0, 9, false}};
    for (const Case& c : cases) {
        CDMSPDCLines block;
        if (c.path) block.SetFileNames((dir.path() / "p").string(), true);
        FillScan(block, 490, false, c.directionBits, 3, c.code);
        EXPECT_FALSE(block.BuildLine(true));
        EXPECT_FALSE(fs::exists(dir.path() / "p_finevisible.dat"));
    }
}

TEST(DMSPScanBlock, BuildsAndAppendsLines) {
    test::TempDir dir("dmsp");
    const std::string base = (dir.path() / "pass").string();
    CDMSPDCLines block;
    ASSERT_TRUE(block.SetFileNames(base, true));
    for (int scan = 0; scan < 1000; ++scan) {
        // Without the reset, frames would pile up from scan to scan and the second one would
        // already hold 980 images. The file names set before the loop stay in force.
        block.Reset();
        FillScan(block, 490, false, scan % 2 ? 3 : 0);
        ASSERT_TRUE(block.BuildLine(true)) << scan;
    }
    // 1000 scans of 3072 bytes show that lines are appended and not overwritten. A scan with fine
    // visible samples has thermal smooth ones, so the other two files do not come into being.
    EXPECT_EQ(fs::file_size(base + "_finevisible.dat"), 3072000u);
    EXPECT_EQ(fs::file_size(base + "_smooththermal.dat"), 3072000u);
    EXPECT_FALSE(fs::exists(base + "_finethermal.dat"));

    // The lines carry the samples: not all default.
    block.Reset();
    FillScan(block, 490, false);
    CDMSPImageLine fine, smooth;
    // The export works from the collected frames; BuildLine has not run since the reset.
    EXPECT_TRUE(block.ExportToDataUnits(&fine, &smooth));
    int distinct = 0;
    for (int i = 1; i < 3072; ++i) distinct += fine.GetPixel(i) != fine.GetPixel(i - 1);
    EXPECT_GT(distinct, 100);

    // A thermal scan goes to the other two files.
    block.Reset();
    FillScan(block, 490, true);
    ASSERT_TRUE(block.BuildLine(true));
    EXPECT_EQ(fs::file_size(base + "_finethermal.dat"), 3072u);
    EXPECT_EQ(fs::file_size(base + "_smoothvisible.dat"), 3072u);
}

TEST(DMSPScanBlock, DirectoryInPlaceOfLineFileFails) {
    test::TempDir dir("dmsp");
    const std::string base = (dir.path() / "pass").string();
    CDMSPDCLines block;
    ASSERT_TRUE(block.SetFileNames(base, true));
    // A directory of that name cannot be opened for writing, which makes one of the two files
    // fail. A false from BuildLine therefore does not mean that nothing was written.
    fs::create_directory(base + "_finevisible.dat");
    FillScan(block, 490, false);
    EXPECT_FALSE(block.BuildLine(true));
    EXPECT_EQ(fs::file_size(base + "_smooththermal.dat"), 3072u);  // the other file is written
}

TEST(DMSPScanBlock, ScanAloneEqualsScanAfterAnother) {
    test::TempDir dir("dmsp");
    CDMSPDCLines alone, after;
    alone.SetFileNames((dir.path() / "a").string(), true);
    after.SetFileNames((dir.path() / "b").string(), true);
    // The first scan is longer, runs the other way and has a different offset, so any frame,
    // direction or offset surviving the reset would alter the 486-image scan compared below.
    FillScan(after, 500, false, 3, 7);
    ASSERT_TRUE(after.BuildLine(false));
    after.Reset();
    FillScan(after, 486, false);
    FillScan(alone, 486, false);
    ASSERT_TRUE(after.BuildLine(false));
    ASSERT_TRUE(alone.BuildLine(false));
    EXPECT_EQ(0, std::memcmp(alone.GetFineLine(), after.GetFineLine(), 3072));
    EXPECT_EQ(0, std::memcmp(alone.GetSmoothLine(), after.GetSmoothLine(), 3072));
}

TEST(DMSPScanBlock, FewerThanTwoImagesGiveZeroLines) {
    test::TempDir dir("dmsp");
    CDMSPDCLines block;
    block.SetFileNames((dir.path() / "z").string(), true);
    // One image is too few to resample, yet the build succeeds and writes zeros, so the file still
    // gains its 3072 bytes for this scan.
    FillScan(block, 1, false);
    ASSERT_TRUE(block.BuildLine(true));
    std::vector<uint8_t> zeros(3072, 0);
    EXPECT_EQ(0, std::memcmp(block.GetFineLine(), zeros.data(), 3072));
    EXPECT_EQ(0, std::memcmp(block.GetSmoothLine(), zeros.data(), 3072));
    EXPECT_EQ(fs::file_size(dir.path() / "z_finevisible.dat"), 3072u);
}

TEST(DMSPScanBlock, RGBAExport) {
    test::TempDir dir("dmsp");
    for (bool thermal : {false, true}) {
        CDMSPDCLines block;
        block.SetFileNames((dir.path() / "e").string(), true);
        FillScan(block, 490, thermal);
        EXPECT_FALSE(block.ExportRGBA(nullptr, 10, 1, false));
        std::vector<uint8_t> pixels(3072 * 4, 0xAA);
        ASSERT_TRUE(block.ExportRGBA(pixels.data(), 3072, 1, false));
        for (int i = 0; i < 3072; i += 97) {
            // Fine samples have six bits, so times 4 the largest is 252 and still fits a byte. The
            // thermal signal comes first in both cases: the fine line of a thermal scan, otherwise
            // the smooth one.
            const uint8_t fine4 = uint8_t(block.GetFineLine()[i] * 4), smooth = block.GetSmoothLine()[i];
            const std::array<uint8_t, 4> expected =
                thermal ? std::array<uint8_t, 4>{fine4, smooth, smooth, 255} : std::array<uint8_t, 4>{smooth, fine4, fine4, 255};
            EXPECT_EQ(0, std::memcmp(pixels.data() + i * 4, expected.data(), 4)) << thermal << " " << i;
        }
        // A reverse export of 4000 pixels runs below position 0: those pixels stay as they were.
        std::vector<uint8_t> reverse(4000 * 4 + 8, 0xAA);
        ASSERT_TRUE(block.ExportRGBA(reverse.data() + 4, 4000, 1, true));
        EXPECT_EQ(reverse[4 + 3071 * 4 + 3], 255);
        // Conversion to an integer cuts toward zero, so -0.5 still reads position 0 and this pixel
        // repeats it. The next one, at -1.5, is the first outside the line.
        EXPECT_EQ(0, std::memcmp(reverse.data() + 4 + 3072 * 4, pixels.data(), 4));  // x = -0.5: position 0
        // ASSERT stops at the first changed byte; EXPECT could report thousands. The range
        // includes the four spare bytes behind the last pixel.
        for (size_t at = 4 + 3073 * 4; at < reverse.size(); ++at) ASSERT_EQ(reverse[at], 0xAA) << at;
        EXPECT_EQ(reverse[0], 0xAA);
    }
}

TEST(DMSPImageLine, ReadsStayInsideTheLine) {
    std::vector<uint8_t> samples(3072);
    for (int i = 0; i < 3072; ++i) samples[size_t(i)] = uint8_t(i * 7);
    CDMSPImageLine line;
    ASSERT_TRUE(line.SetLine(samples.data(), samples.size()));
    std::vector<uint8_t> pixels(6 * 4, 0xAA);
    // Channel 0 goes to byte 2 of a pixel and channel 2 to byte 0. With step 2 the pixels take
    // samples 10 and 12, which are 70 and 84, less the offset 3: 67 and 81.
    ASSERT_TRUE(line.ReadToRGBA(pixels.data() + 4, 10, 4, 0, 2.0, false, 3));
    EXPECT_EQ(pixels[4 + 2], uint8_t(samples[10] - 3));
    EXPECT_EQ(pixels[8 + 2], uint8_t(samples[12] - 3));
    EXPECT_EQ(pixels[4 + 0], 0xAA);
    ASSERT_TRUE(line.ReadToRGBA(pixels.data() + 4, 10, 1, 2, 1, false, 0));
    EXPECT_EQ(pixels[4 + 0], samples[10]);
    EXPECT_TRUE(line.ReadToRGBA(pixels.data(), 0, 1, 3, 1, false, 0));  // other channels write nothing
    EXPECT_FALSE(line.ReadToRGBA(pixels.data(), 0, 1, -1, 1, false, 0));

    // Reads at -1 and 3072 and a reverse walk past 0 leave their outputs untouched.
    std::vector<uint8_t> bytes(8, 0xAA);
    // A position outside the line is no error: the call returns true and skips the output, so a
    // caller has to fill its buffer beforehand.
    ASSERT_TRUE(line.ReadSamples(bytes.data(), -2, 1, 1, false, 0));
    EXPECT_EQ(bytes[0], 0xAA);
    ASSERT_TRUE(line.ReadSamples(bytes.data(), 3072, 2, 1, false, 0));
    EXPECT_EQ(bytes[0], 0xAA);
    ASSERT_TRUE(line.ReadSamples(bytes.data(), 2, 6, 1, true, 0));
    EXPECT_EQ(bytes[0], samples[2]);
    EXPECT_EQ(bytes[2], samples[0]);
    EXPECT_EQ(bytes[4], 0xAA);
    ASSERT_TRUE(line.ReadToRGBA(pixels.data(), 3072, 1, 1, 1, false, 0));
    EXPECT_EQ(line.GetPixel(-1), 0);
    EXPECT_EQ(line.GetPixel(3072), 0);
    EXPECT_EQ(line.GetPixel(5), samples[5]);

    CDMSPImageLine partial;
    // With 100 of 3072 samples the line does not count as filled, so even position 5, which was
    // supplied, reads as 0.
    partial.SetLine(samples.data(), 100);
    EXPECT_FALSE(partial.ReadSamples(bytes.data(), 0, 1, 1, false, 0));
    EXPECT_EQ(partial.GetPixel(5), 0);

    CChannelStatistics channel;
    // The caller sizes the histogram. The samples run up to 255 but there are 64 bins, and the
    // total shows that each sample is still counted in one of them, with 63 as the maximum.
    channel.histogram.assign(64, 0);
    ASSERT_TRUE(line.AddToStatistics(&channel));
    EXPECT_EQ(channel.count, 3072u);
    EXPECT_EQ(channel.maximum, 63);
    uint32_t total = 0;
    for (uint32_t c : channel.histogram) total += c;
    EXPECT_EQ(total, 3072u);
    EXPECT_FALSE(line.AddToStatistics(nullptr));
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(DMSPMessage, TextKeptWithinTheBuffer) {
    CDMSPSSPMessage ssp;
    std::string text;
    EXPECT_FALSE(ssp.GetText(&text));
    ASSERT_TRUE(ssp.Set("ANALYSIS 1\0hidden", 17, true));
    ASSERT_TRUE(ssp.GetText(&text));
    EXPECT_EQ(text, "ANALYSIS 1");
    // Byte 12 would hold the "i" of "hidden" had the copy run for the full 17 bytes.
    EXPECT_EQ(ssp.GetBuffer()[12], 0);  // stopped at the zero byte, the rest zeros

    // Longer than the buffer: 256 bytes kept, and the answer says the rest was dropped.
    const std::string longText(400, 'x');
    CDMSPDMDMMessage dmdm;
    EXPECT_FALSE(dmdm.Set(longText.data(), longText.size(), true));
    ASSERT_TRUE(dmdm.GetText(&text));
    EXPECT_EQ(text, std::string(256, 'x'));

    // A short text over an old one: the DMDM message keeps the old bytes past the count, the
    // SSP message clears them.
    dmdm.Set("ab", 2, true);
    // No zero byte follows "ab" in this buffer, so the text must end at the stored count of 2.
    // Whoever reads the buffer directly has to respect that count too.
    ASSERT_TRUE(dmdm.GetText(&text));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(dmdm.GetBuffer()[2], 'x');
    ssp.Set(longText.data(), 300, true);
    ssp.Set("ab", 2, true);
    EXPECT_EQ(ssp.GetBuffer()[2], 0);
}

}  // namespace
}  // namespace halvarn
