// The segmented Tolma image output as the GK-2A/COMS presentation layer runs it (kind 1114) on
// the real COMS-1 IR1 segments: the data image against numpy's reading of the data fields, the
// five files written and archived, the archived document naming the copies; and its edge cases
// (earlier documents, overlays off, an archive that fails, an empty base name) as one table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "missions/mission_presentation_layers.h"
#include "navigation/navigation.h"
#include "outputs/tolma_document.h"
#include "outputs/xrit_tolma_image_output.h"
#include "layers/layer_test_support.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "session/presentation_layer_job.h"
#include "support/test_env.h"
#include "tiled_image_pixels.h"
#include "presentation/produced_sets.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kComs = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
constexpr int kColumns = 1547;
constexpr int kLines[] = {309, 309, 308, 308};
const char* const kBase = "COMS IR1";

// The number follows a fixed 0, so this works for one-digit segments only: 2 gives a name ending
// in _02.lrit.
std::string SegmentName(int segment) { return "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit"; }

// Probes the same interpreter path that NumpyPixels runs, so a pass here means the reference
// script can import numpy too.
bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0; }

// A file that cannot be opened gives an empty vector rather than an error, so a caller that
// indexes the result needs a file that is there.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// numpy's reading of one segment's data field as 8-bit pixels (tests/outputs/pixel_reference.py).
std::vector<uint8_t> NumpyPixels(const fs::path& segment, const fs::path& scratch) {
    const std::vector<uint8_t> all = ReadAll(segment);
    // Bytes 4 to 7 hold the total header length, high byte first, and the data field starts right
    // after it: 00 00 01 00 would put it at byte 256. The casts come before the shifts so that a
    // high first byte cannot overflow a signed int.
    const uint32_t header = uint32_t(all[4]) << 24 | uint32_t(all[5]) << 16 | uint32_t(all[6]) << 8 | all[7];
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the script opens the file.
    std::ofstream(scratch / "field.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data() + header), std::streamsize(all.size() - header));
    // The last number is the field's length in bits: 309 lines of 1547 one-byte pixels are 478023
    // bytes, or 3824184 bits.
    std::ofstream(scratch / "cases.txt") << "8 8 8 1 0 " << (all.size() - header) * 8 << "\n";
    std::ostringstream command;
    // Streaming an fs::path puts it in double quotes, so a scratch folder with a space in its name
    // still reaches the script as one argument.
    command << "/usr/bin/python3 " << HALVARN_SOURCE_DIR << "/tests/outputs/pixel_reference.py "
            << scratch / "field.bin" << ' ' << scratch / "cases.txt" << ' ' << scratch / "values.bin";
    // An empty result marks a failed script; the size check in Expected turns it into a test
    // failure.
    if (std::system(command.str().c_str()) != 0) return {};
    const std::vector<uint8_t> raw = ReadAll(scratch / "values.bin");
    // The script writes two bytes per value, low byte first, so there are half as many pixels as
    // bytes. The pair 7F 00 becomes 127.
    std::vector<uint8_t> pixels(raw.size() / 2);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(raw[2 * i] | raw[2 * i + 1] << 8);
    return pixels;
}

std::vector<fs::path> FilesUnder(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    // The recursive iterator throws on a folder that does not exist; here that simply counts as
    // nothing found.
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path());
    return found;
}

class ComsTolmaImage : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may take the
        // segments for granted.
        if (!fs::exists(kComs)) GTEST_SKIP() << "no shared test data";
        // The registrations come before StartLayer, which asks for the output by its number, 1114.
        RegisterCOMSXRITClasses();
        RegisterTolmaImageOutputs();
        RegisterXRITTolmaImageOutputs();
        for (const fs::path& folder : {work, out, archive, scratch}) fs::create_directories(folder);
    }
    // The layer with one grey job of kind 1114 for the IR1 product; change tunes the job.
    void StartLayer(const std::function<void(CTolmaImageOutputJob&)>& change = {}) {
        // Each case stands for a station of its own: nothing its jobs produced before counts.
        std::filesystem::remove_all(CProducedSets::Folder());
        layer = std::make_unique<CGK2AXRITPresentationLayer>(work.string());
        // The layer gets a plain pointer to the fixture's logger, so the logger has to outlive it;
        // see the member order below.
        layer->SetLogger(&logger);
        CGK2AXRITPresentationLayerSettings settings;
        settings.outputs.enabled = true;
        CDataOutputSettings* kind = settings.outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(1114);
        ASSERT_NE(kind, nullptr);
        auto* job = dynamic_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr));
        ASSERT_NE(job, nullptr);
        job->name = "IR1";
        job->service = "COMS";
        job->subType = "Image";
        job->products = {{0, "ENH_IR1"}};
        job->bitDepth = 8;
        job->useDefaultPath = false;
        job->path = out.string();
        // With all three switches off the base name is the fixed fileName, which lets the tests
        // predict every path. One row of the table turns buildAutomatically back on.
        job->buildAutomatically = false, job->useJobName = false, job->useOriginalName = false;
        job->fileName = kBase;
        job->useDefaultArchive = false;
        job->archive.enabled = true;
        job->archive.path = archive.string();
        job->useDefaultOverlays = false;
        job->overlays.enabled = true;
        // Runs after all the defaults, so a case can override any of them, and before the settings
        // are applied, so the layer sees the change. An empty function leaves the job as it is.
        if (change) change(*job);
        ASSERT_TRUE(layer->ApplySettings(&settings));
        ASSERT_TRUE(layer->Initialise());
    }
    // Hands the segments to the layer one by one; the last one ends the run, so an incomplete
    // set is produced as well.
    void Feed(const std::vector<int>& segments) {
        for (size_t i = 0; i < segments.size(); ++i) {
            const std::string name = SegmentName(segments[i]);
            // The layer is given a copy in the work folder, so the shared test data is never the
            // file it handles.
            fs::copy_file(kComs / name, work / name, fs::copy_options::overwrite_existing);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            ASSERT_TRUE(file->Open((work / name).string(), false));
            // The file is handed to the job and the job to the layer; nothing here deletes either
            // of them.
            auto* job = new CPresentationLayerJob;
            job->m_pFile = file;
            job->m_strArchivedPath = (work / ("archived-" + name)).string();
            // Set only on the last segment of an incomplete set: for {1, 3, 4} on segment 4, for
            // {3} at once. With four segments it is never set, so a full set has to be recognised
            // as complete without it.
            job->m_bEndOfData = i + 1 == segments.size() && segments.size() < 4;
            ASSERT_TRUE(layer->EnqueueJob(job));
            // One turn per job, so each segment is taken up before the next one is queued.
            layer->LoopTurn();
        }
    }
    // The image the data fields give: 1234 lines of 1547 columns.
    std::vector<uint8_t> Expected() {
        // Joined in segment order, whatever order Feed uses, because the finished image must not
        // depend on the order of arrival.
        std::vector<uint8_t> whole;
        for (int segment = 1; segment <= 4; ++segment) {
            std::vector<uint8_t> pixels = NumpyPixels(kComs / SegmentName(segment), scratch);
            // A data field may hold more than the image lines, and the resize cuts that surplus
            // off. A short field would be filled up with zeros, so its length is checked first.
            EXPECT_GE(pixels.size(), size_t(kColumns) * kLines[segment - 1]);
            pixels.resize(size_t(kColumns) * kLines[segment - 1]);
            whole.insert(whole.end(), pixels.begin(), pixels.end());
        }
        return whole;
    }

    // Members are destroyed in reverse order: the layer goes first, while the logger it points to
    // and the folders it works in still exist, and the temporary folder goes last.
    test::TempDir dir;
    fs::path work = dir / "work", out = dir / "out", archive = dir / "archive", scratch = dir / "scratch";
    test::RecordingLogger logger;
    std::unique_ptr<CGK2AXRITPresentationLayer> layer;
};

TEST_F(ComsTolmaImage, RealSegmentsBecomeAGreyImageForTolmaWrittenAndArchived) {
    if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
    // Worked out once for both cases, since the script runs four times for it: 1547 x 1234 =
    // 1908998 pixels.
    const std::vector<uint8_t> expected = Expected();
    ASSERT_EQ(expected.size(), size_t(kColumns) * 1234);
    struct Case {
        const char* what;
        std::vector<int> segments;
        int missingFrom, missingTo;  // lines left as created (black)
    } cases[] = {
        {"all four segments", {3, 1, 4, 2}, 0, 0},
        {"without segment 2", {1, 3, 4}, 309, 618},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases write the same file names, so leftovers of the first could make the second
        // pass.
        fs::remove_all(out), fs::remove_all(archive), fs::remove_all(work);
        for (const fs::path& folder : {work, out, archive}) fs::create_directories(folder);
        logger.Clear();
        StartLayer();
        Feed(c.segments);
        // Checked before any file is read, so that a run that produced nothing fails with the
        // layer's own log lines as the message.
        ASSERT_FALSE(logger.LinesOf("OUTP: Tolma image output: Written document").empty())
            << ::testing::PrintToString(logger.Lines());

        test::TImagePixels read;
        ASSERT_TRUE(test::ReadTiledImage((out / (std::string(kBase) + ".qzd")).string(), scratch.string(), &read));
        ASSERT_EQ(read.bytesPerPixel, 1);
        const int width = read.width, height = read.height;
        const std::vector<uint8_t>& image = read.bytes;
        // The size is the same with segment 2 missing: the gap stays in the image as black lines
        // and the later segments keep their place.
        ASSERT_EQ(width, kColumns);
        ASSERT_EQ(height, 1234);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const bool missing = y >= c.missingFrom && y < c.missingTo;
            for (int x = 0; x < width; ++x) {
                const uint8_t want = missing ? 0 : expected[size_t(y) * width + x];
                const uint8_t got = image[size_t(y) * width + x];
                // The count goes up only on a difference, and only the first three are printed:
                // 500 wrong pixels give three messages here and the total below.
                if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " for " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);
        for (const char* extension : {".qzv", ".enh", ".nmf", ".qzc"})
            EXPECT_TRUE(fs::exists(out / (std::string(kBase) + extension))) << extension;

        CTolmaDocument local;
        ASSERT_TRUE(local.Load((out / (std::string(kBase) + ".qzc")).string(), false));
        EXPECT_EQ(local.fileNames[CTolmaDocument::kDataImage], std::string(kBase) + ".qzd");
        EXPECT_EQ(local.fileNames[CTolmaDocument::kOverlay], std::string(kBase) + ".nmf");
        EXPECT_EQ(local.spacecraftCode, 34);  // COMS-1
        EXPECT_EQ(local.characteristics.bitsPerPixel, 8);
        // Fatal on purpose, because the next line dereferences the first plane.
        ASSERT_EQ(local.characteristics.GetPlanes().size(), 1u);
        EXPECT_EQ(local.characteristics.GetPlanes().begin()->second.channelNumber, 4);
        ASSERT_NE(local.GetNavigation(), nullptr);
        EXPECT_EQ(local.GetNavigation()->GetDisplayHeight(), 1234);

        // The archived document names the archived copies, which lie beside it.
        const std::vector<fs::path> documents = FilesUnder(archive, ".qzc");
        ASSERT_EQ(documents.size(), 1u);
        CTolmaDocument archived;
        ASSERT_TRUE(archived.Load(documents[0].string(), false));
        for (int name : {CTolmaDocument::kDataImage, CTolmaDocument::kViewImage, CTolmaDocument::kEnhancement,
                         CTolmaDocument::kOverlay}) {
            // An empty name must stop the test here: joined to the folder it gives the folder
            // itself, which exists, so the next check would pass.
            ASSERT_FALSE(archived.fileNames[name].empty()) << name;
            EXPECT_TRUE(fs::exists(documents[0].parent_path() / archived.fileNames[name])) << archived.fileNames[name];
        }
        EXPECT_EQ(ReadAll(documents[0].parent_path() / archived.fileNames[CTolmaDocument::kDataImage]),
                  ReadAll(out / (std::string(kBase) + ".qzd")));
        EXPECT_TRUE(logger.Alarms().empty()) << ::testing::PrintToString(logger.Alarms());
        // The layer goes before the next case deletes and recreates its folders.
        layer.reset();
    }
}

TEST_F(ComsTolmaImage, EarlierDocumentsOverlaysArchivingAndNames) {
    const fs::path document = out / (std::string(kBase) + ".qzc");
    const auto has = [](const fs::path& path) { return fs::exists(path); };
    const auto named = [](const char* extension) { return std::string(kBase) + extension; };
    struct Case {
        const char* what;
        // The steps run in the order before, job, check, and an empty one is left out. They return
        // void, which the fatal assertions inside them need.
        std::function<void()> before;
        std::function<void(CTolmaImageOutputJob&)> job;
        std::function<void()> check;
    } cases[] = {
        {"an earlier document's other image format and form go; Tolma's view settings stay",
         [&] {
             CTolmaDocument earlier;
             // From the out folder this path leads to victim.bmp one level up. The output is to
             // take .bmp from it and delete COMS IR1.bmp in its own folder, so the victim has to
             // survive.
             earlier.fileNames[CTolmaDocument::kDataImage] = "../victim.bmp";  // only its extension counts
             earlier.fileNames[CTolmaDocument::kViewImage] = named(".QZV");    // same format, any case
             earlier.formText = "form";
             earlier.viewScale = 2.5f;
             earlier.rangeStart = 17;
             ASSERT_TRUE(earlier.Save(document.string(), false));
             for (const fs::path& path : {out / named(".bmp"), out / named(".frm"), dir / "victim.bmp"})
                 std::ofstream(path) << "x";
         },
         {},
         [&] {
             EXPECT_FALSE(has(out / named(".bmp")));
             EXPECT_FALSE(has(out / named(".frm")));
             EXPECT_TRUE(has(dir / "victim.bmp"));
             CTolmaDocument now;
             ASSERT_TRUE(now.Load(document.string(), false));
             EXPECT_EQ(now.fileNames[CTolmaDocument::kDataImage], named(".qzd"));
             EXPECT_FLOAT_EQ(now.viewScale, 2.5f);
             EXPECT_EQ(now.rangeStart, 17);
             // Only the form file is deleted; the form text inside the document is carried over
             // like the view settings.
             EXPECT_EQ(now.formText, "form");
             EXPECT_EQ(now.characteristics.GetPlanes().size(), 1u);  // the earlier content replaced
         }},
        {"overlays off: no overlay file, none named, none archived",
         {},
         [](CTolmaImageOutputJob& job) { job.overlays.enabled = false; },
         [&] {
             EXPECT_FALSE(has(out / named(".nmf")));
             CTolmaDocument now;
             ASSERT_TRUE(now.Load(document.string(), false));
             EXPECT_TRUE(now.fileNames[CTolmaDocument::kOverlay].empty());
             EXPECT_TRUE(FilesUnder(archive, ".nmf").empty());
             // The document is still archived once, so the missing overlay is not just the result
             // of an archive that never ran.
             EXPECT_EQ(FilesUnder(archive, ".qzc").size(), 1u);
         }},
        {"an archive that cannot be written: the files stay, one line, one alarm, still produced",
         {},
         [&](CTolmaImageOutputJob& job) {
             // A regular file stands where the archive folder should be, so no folder can be made
             // beneath it. Unlike withdrawn permissions, this also fails for a root user.
             std::ofstream(dir / "not-a-folder") << "x";
             job.archive.path = (dir / "not-a-folder").string();
         },
         [&] {
             for (const char* extension : {".qzd", ".qzv", ".enh", ".nmf", ".qzc"})
                 EXPECT_TRUE(has(out / named(extension))) << extension;
             // Exactly one line although five files were due for the archive: the failure is
             // reported per product, not per file.
             EXPECT_EQ(logger.LinesOf("OUTP: Tolma image output: !!! Failed to archive").size(), 1u);
             const std::vector<std::string> alarms = logger.Alarms();
             ASSERT_EQ(alarms.size(), 1u);
             EXPECT_NE(alarms[0].find("|2|Output: Tolma image output: Failed to archive \""), std::string::npos) << alarms[0];
             EXPECT_FALSE(logger.LinesOf("OUTP: Tolma image output: Produced").empty());
         }},
        {"a base name the rules leave empty: nothing written",
         {},
         [](CTolmaImageOutputJob& job) {
             // The name is now built from its parts, and every part is switched off, so nothing is
             // left of it; the fixed fileName does not step in.
             job.buildAutomatically = true;
             job.includeStream = job.includeService = job.includeSubType = job.includeProducts = job.includeTime = false;
         },
         [&] {
             EXPECT_TRUE(fs::is_empty(out));
             EXPECT_FALSE(logger.LinesOf("OUTP: Tolma image output: !!! Failed to produce").empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders are emptied before the case's own preparation, which puts its earlier files
        // into them, and before the layer starts.
        for (const fs::path& folder : {out, archive, work}) fs::remove_all(folder), fs::create_directories(folder);
        logger.Clear();
        if (c.before) c.before();
        StartLayer(c.job);
        Feed({3});  // one segment, the end of the run: the incomplete set is produced
        // Checked while the layer still exists, right after the turn that handled the only
        // segment.
        c.check();
        layer.reset();
    }
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Dots inside a name are fine, as in a.b.c; refused are the empty name, the two folder names . and
// .., and anything with a slash, since each of these could lead to something other than a file
// directly in the folder.
TEST(SegmentedTolmaImageOutput, DeletesOnlyPlainNamesOfItsFolder) {
    const struct {
        const char* name;
        bool plain;
    } names[] = {{"COMS IR1.bmp", true}, {"a.b.c", true}, {"", false}, {".", false}, {"..", false},
                 {"../x.bmp", false}, {"sub/x.bmp", false}, {"/etc/passwd", false}};
    for (const auto& n : names) EXPECT_EQ(CSegmentedTolmaImageOutput::IsPlainFileName(n.name), n.plain) << n.name;
}

}  // namespace
}  // namespace halvarn
