// The Tolma image output of GOES ABI level 1b products (kind 1120) as the EUMETCast Other
// presentation layer runs it, on the real band 1 (10 bits) and band 13 (12 bits) files and on
// copies of them rewritten with the netCDF library (tests/outputs/abi_fixture.py): the data
// image against the netCDF library's own reading of "Rad" through Python, shifted to 8 bits and
// inverted for the thermal band, whole and cut to an area; colour jobs; and products whose
// planes cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/netcdf_guard.h"
#include "layers/layer_test_support.h"
#include "missions/eumetcast_saf_available_data.h"
#include "missions/eumetcast_saf_file.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/mission_classes.h"
#include "navigation/navigation.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/tolma_document.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "session/presentation_layer_job.h"
#include "support/test_env.h"
#include "tiled_image_pixels.h"
#include "presentation/produced_sets.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kGoesR = fs::path(HALVARN_SHARED_DIR) / "testdata" / "goesr";
// Band1NameFor swaps the "C01" in this name, so the name has to contain it as the channel part.
const std::string kBand1 = "OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc";
const std::string kBand13 = "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc";
// The file type the settings are filed under; StartLayer adds its job to this type, and the
// products fed must be of it.
constexpr int32_t kNetCDFType = 6;
// Base name of whatever the job writes; the extension tells the image, the view, the enhancement
// and the document apart.
const char* const kBase = "ABI";

// Asks the same interpreter that Fixture runs, so a Python elsewhere on the path does not count.
bool HavePythonNetCDF() { return std::system("/usr/bin/python3 -c 'import netCDF4, numpy' >/dev/null 2>&1") == 0; }

// Ends in a blank so that the subcommand can be appended directly.
std::string Fixture() { return std::string("/usr/bin/python3 ") + HALVARN_SOURCE_DIR + "/tests/outputs/abi_fixture.py "; }

// The band 1 file's name for another band (same times, so the same set).
std::string Band1NameFor(int band) {
    // Band 2 gives C02 and band 13 gives C13: the channel part stays three characters long, and
    // the rest of the name, including the times, is unchanged.
    std::string name = kBand1;
    const std::string channel = band < 10 ? "C0" + std::to_string(band) : "C" + std::to_string(band);
    return name.replace(name.find("C01"), 3, channel);
}

// A folder that does not exist gives an empty list instead of an exception. The order is that of
// the directory walk, so a caller should not rely on it when there are several results.
std::vector<fs::path> FilesUnder(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path());
    return found;
}

// Rows and columns of "Rad" counts as the netCDF library gives them to Python.
struct TCounts {
    // values holds the rows one after another. At does not check its arguments: x must be below
    // columns and y below lines.
    int columns = 0, lines = 0;
    std::vector<uint16_t> values;
    uint16_t At(int x, int y) const { return values[size_t(y) * columns + x]; }
};

// Each test makes or picks its source files, reads the wanted counts with Counts, starts a layer
// with one job through StartLayer, hands over the files with Feed and then reads the result with
// Image. Open copies into work, so the sources are not what the layer handles.
class SAFTolmaImage : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on the
        // files and on Python.
        if (!fs::exists(kGoesR / kBand1) || !fs::exists(kGoesR / kBand13)) GTEST_SKIP() << "no shared test data";
        if (!HavePythonNetCDF()) GTEST_SKIP() << "python3-netcdf4 is not installed";
        RegisterEUMETCastSAFClasses();
        RegisterTolmaImageOutputs();
        RegisterEUMETCastSAFTolmaImageOutputs();
        for (const fs::path& folder : {sources, work, out, archive, scratch}) fs::create_directories(folder);
    }

    // A copy of the real file source named name among the sources, rewritten with options.
    fs::path Make(const std::string& source, const std::string& name, const std::string& options) {
        // The paths are quoted for the shell, while options is left bare so that it splits into
        // separate arguments. An existing copy of that name is the reason the colour test empties
        // sources between its cases.
        const fs::path made = sources / name;
        EXPECT_EQ(test::RunCommand(Fixture() + "copy '" + (kGoesR / source).string() + "' '" + made.string() + "' " +
                                   options),
                  0);
        return made;
    }

    // The caller gives the row length and the number of lines follows from the file's size:
    // 500,000 bytes are 250,000 counts, or 500 lines of 500. An unreadable file gives no values
    // and 0 lines.
    TCounts Counts(const fs::path& file, int columns) {
        // One file name serves all calls, so the counts are taken into memory before the next call
        // replaces it.
        const fs::path raw = scratch / "counts.raw";
        EXPECT_EQ(test::RunCommand(Fixture() + "counts '" + file.string() + "' '" + raw.string() + "'"), 0);
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TCounts counts;
        counts.columns = columns;
        counts.values.resize(bytes.size() / 2);
        // The raw file has the low byte first; joining the bytes by hand gives the same counts on
        // any machine.
        for (size_t i = 0; i < counts.values.size(); ++i)
            counts.values[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
        counts.lines = columns ? int(counts.values.size() / columns) : 0;
        return counts;
    }

    // The file as the SAF session layer hands it over.
    CEUMETCastSAFFile* Open(const fs::path& source) {
        const fs::path copy = work / source.filename();
        // A test opens the same source more than once, for the probe and again in Feed, so an
        // earlier copy must be allowed to be replaced.
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        auto* file = new CEUMETCastSAFFile;
        EXPECT_TRUE(file->Open(copy.string(), false));
        return file;
    }

    // The layer with one job of kind 1120 over products (grey for one, colour for three);
    // change tunes the job.
    void StartLayer(const CEUMETCastSAFFile& probe, const std::vector<std::string>& products,
                    const std::function<void(CTolmaImageOutputJob&)>& change = {}) {
        // Each case stands for a station of its own: nothing its jobs produced before counts.
        std::filesystem::remove_all(CProducedSets::Folder());
        // The layer works in the folder where Open puts its copies.
        layer = std::make_unique<CEUMETCastSAFPresentationLayer>(work.string());
        layer->SetLogger(&logger);
        CEUMETCastSAFPresentationLayerSettings settings;
        settings.outputs.enabled = true;
        CDataOutputSettings* kind = settings.outputs.GetOrAddType(kNetCDFType, EUMETCastSAFFileTypeName(kNetCDFType))
                                        ->GetOrAddOutput(CEUMETCastSAFNetCDFTolmaImageOutput::kOutputTypeId);
        ASSERT_NE(kind, nullptr);
        auto* job = dynamic_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr));
        ASSERT_NE(job, nullptr);
        // The probe is passed as const, but the name getters are called on a non-const file.
        auto& file = const_cast<CEUMETCastSAFFile&>(probe);
        job->name = "ABI";
        // Service and subtype are asked of a real file instead of being written out, so the job
        // matches the set that the fed files will form.
        job->service = file.GetSourceName(true);
        job->subType = file.GetSubtypeName(true);
        // The index is the colour: 0 red, 1 green and 2 blue for a job with three products, while
        // a grey job has index 0 alone.
        for (size_t i = 0; i < products.size(); ++i) job->products[int(i)] = products[i];
        // A new job of this kind starts at 24 bits, as KindAndSettingsUnder1120 checks, so a grey
        // job has to be set to 8.
        job->bitDepth = products.size() == 3 ? 24 : 8;
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false, job->useJobName = false, job->useOriginalName = false;
        job->fileName = kBase;
        job->useDefaultArchive = false;
        job->archive.enabled = true;
        job->archive.path = archive.string();
        // Overlays would draw over the pixels that the tests compare one by one with the counts.
        job->useDefaultOverlays = false;
        job->overlays.enabled = false;
        // Comes after the common values, so a test can override them, and before ApplySettings
        // hands the settings to the layer.
        if (change) change(*job);
        ASSERT_TRUE(layer->ApplySettings(&settings));
        ASSERT_TRUE(layer->Initialise());
    }

    // Hands the files to the layer; the last ends the run.
    void Feed(const std::vector<fs::path>& sourcesToFeed) {
        for (size_t i = 0; i < sourcesToFeed.size(); ++i) {
            auto* job = new CPresentationLayerJob;
            job->m_pFile = Open(sourcesToFeed[i]);
            job->m_strArchivedPath = (work / ("archived-" + sourcesToFeed[i].filename().string())).string();
            // Marks the last file, so that the set goes out with what has arrived; with a single
            // source the first file is also the last.
            job->m_bEndOfData = i + 1 == sourcesToFeed.size();
            ASSERT_TRUE(layer->EnqueueJob(job));
            // The layer is initialised but its Start is not called; its turns are made here, one
            // after each file. That is why the tests can look at the results as soon as Feed
            // returns, without waiting.
            layer->LoopTurn();
        }
    }

    // Opens the source where it lies, without a copy in work. A file that cannot be opened or
    // names no product gives an empty string.
    static std::string ProductOf(const fs::path& source) {
        CEUMETCastSAFFile file;
        std::string name;
        if (!file.Open(source.string(), false) || !file.GetFirstProductName(&name, true)) return {};
        return name;
    }

    test::TImagePixels Image() {
        test::TImagePixels image;
        // If the image cannot be read the failure is recorded and the image comes back as it was
        // constructed; the size checks in the tests then stop before its pixels are used.
        EXPECT_TRUE(test::ReadTiledImage((out / (std::string(kBase) + ".qzd")).string(), scratch.string(), &image));
        return image;
    }

    // Looks for the text anywhere in a line, whatever prefix the log puts before it.
    std::vector<std::string> NetCDFErrors() const {
        std::vector<std::string> found;
        for (const std::string& line : logger.Lines())
            if (line.find("!!! NetCDF error ") != std::string::npos) found.push_back(line);
        return found;
    }

    test::TempDir dir;
    fs::path sources = dir / "sources", work = dir / "work", out = dir / "out", archive = dir / "archive",
             scratch = dir / "scratch";
    test::RecordingLogger logger;
    // Declared last and therefore destroyed first, while the logger it was given and the folders
    // it works in still exist.
    std::unique_ptr<CEUMETCastSAFPresentationLayer> layer;
};

// The native corners of display (x0, y0) to (x0 + w, y0 + h) of the product's navigation, as
// the job dialog gives them.
bool AreaCorners(const CNavigation& product, int x0, int y0, int w, int h, int first[2], int beyond[2]) {
    // Works on a copy because the divisor is changed below and the product's own navigation must
    // stay as it is.
    std::unique_ptr<CNavigation> whole = CNavigation::Clone(&product);
    if (!whole) return false;
    whole->CopyFrom(product);
    // With a divisor of 1 a display step is one pixel of the product, so x0 and y0 can also be
    // used as indexes into the counts.
    whole->divisor = 1.0;
    // The second corner lies one past the last pixel, at x0 + w and y0 + h. If either corner has
    // no native position the result is false.
    return whole->DisplayToNative(x0, y0, first) && whole->DisplayToNative(x0 + w, y0 + h, beyond);
}

TEST_F(SAFTolmaImage, RealBandsAreShiftedToEightBitsAndTheThermalBandInverted) {
    // shift is the band's bit depth less 8: a 10-bit count of 1023 becomes 255 after 2 places, and
    // a 12-bit count of 4095 becomes 255 after 4, then 0 when inverted.
    struct Case {
        const char* what;
        std::string file;
        int size, shift;
        bool invert;
        int x0, y0, w, h;  // w 0: the entire product
        int32_t channel;
    } cases[] = {
        {"band 1, 10 bits, whole", kBand1, 1000, 2, false, 0, 0, 0, 0, 1},
        {"band 13, 12 bits, infra-red, whole", kBand13, 500, 4, true, 0, 0, 0, 0, 13},
        {"band 13 cut to an area", kBand13, 500, 4, true, 120, 70, 200, 150, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Left-over files would satisfy the checks of the next case, and the archive must hold
        // exactly one document at the end of each.
        for (const fs::path& folder : {work, out, archive}) fs::remove_all(folder), fs::create_directories(folder);
        logger.Clear();
        const fs::path source = kGoesR / c.file;
        const TCounts counts = Counts(source, c.size);
        // Shows that the row length passed to Counts was right, since the lines were worked out
        // from it; At would otherwise read the wrong pixels.
        ASSERT_EQ(counts.lines, c.size);
        std::unique_ptr<CEUMETCastSAFFile> probe(Open(source));
        int first[2] = {0, 0}, beyond[2] = {0, 0};
        if (c.w) {
            // The corners on the product's navigation as the tree makes it.
            CEUMETCastSAFAvailableData tree{(scratch / "tree").string()};
            // As the presentation layer runs its tree; the product's navigation, needed just
            // below, comes with it.
            tree.SetUpdatePreviews(true);
            std::vector<CAvailableDataProduct*> touched;
            // A file object of its own for the tree, because the probe stays with the test and is
            // asked for its spacecraft code later.
            ASSERT_TRUE(tree.AddFile(Open(source), &touched));
            ASSERT_EQ(touched.size(), 1u);
            ASSERT_TRUE(touched[0]->m_pNavigation);
            ASSERT_TRUE(AreaCorners(*touched[0]->m_pNavigation, c.x0, c.y0, c.w, c.h, first, beyond));
        }
        StartLayer(*probe, {ProductOf(source)}, [&](CTolmaImageOutputJob& job) {
            // An area width of 0 leaves the job at its default of the entire product.
            if (!c.w) return;
            job.entireProduct = false;
            job.areaLeft = first[0], job.areaTop = first[1], job.areaRight = beyond[0], job.areaBottom = beyond[1];
        });
        Feed({source});
        ASSERT_FALSE(logger.LinesOf("OUTP: Tolma image output: Written document").empty())
            << ::testing::PrintToString(logger.Lines());
        EXPECT_TRUE(NetCDFErrors().empty()) << ::testing::PrintToString(NetCDFErrors());

        const test::TImagePixels image = Image();
        // The fixed grid's cut ends one step short of the area's far corners (as the GOES LRIT
        // kind's does): an area of w x h display pixels gives w - 1 x h - 1.
        const int w = c.w ? c.w - 1 : c.size, h = c.w ? c.h - 1 : c.size;
        ASSERT_EQ(image.bytesPerPixel, 1);
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Pixel (0, 0) of the cut picture is column 120, row 70 of the counts. A 12-bit
                // count of 1000 there becomes 1000 >> 4 = 62, and 255 - 62 = 193 once inverted.
                const uint8_t shifted = uint8_t(counts.At(c.x0 + x, c.y0 + y) >> c.shift);
                const uint8_t want = c.invert ? uint8_t(255 - shifted) : shifted, got = *image.At(x, y);
                // Counts all the differences but writes out the first three, as one mistake could
                // otherwise print up to a million lines.
                if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " for " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);

        for (const char* extension : {".qzv", ".enh", ".qzc"})
            EXPECT_TRUE(fs::exists(out / (std::string(kBase) + extension))) << extension;
        CTolmaDocument document;
        ASSERT_TRUE(document.Load((out / (std::string(kBase) + ".qzc")).string(), false));
        EXPECT_EQ(document.spacecraftCode, probe->GetSpacecraftCode(true));
        EXPECT_EQ(document.characteristics.bitsPerPixel, 8);
        ASSERT_EQ(document.characteristics.GetPlanes().size(), 1u);
        EXPECT_EQ(document.characteristics.GetPlanes().begin()->second.channelNumber, c.channel);
        ASSERT_NE(document.GetNavigation(), nullptr);
        // The navigation in the document must be cut together with the image; if it kept the full
        // size, positions would no longer fit the pixels.
        EXPECT_EQ(document.GetNavigation()->GetDisplayWidth(), w);
        EXPECT_EQ(document.GetNavigation()->GetDisplayHeight(), h);

        // The archived document names the archived copies beside it.
        const std::vector<fs::path> archived = FilesUnder(archive, ".qzc");
        ASSERT_EQ(archived.size(), 1u);
        CTolmaDocument copy;
        ASSERT_TRUE(copy.Load(archived[0].string(), false));
        for (int name : {CTolmaDocument::kDataImage, CTolmaDocument::kViewImage, CTolmaDocument::kEnhancement}) {
            ASSERT_FALSE(copy.fileNames[name].empty()) << name;
            // The names are resolved against the archived document's own folder, so a document
            // still pointing to the files in out would fail here.
            EXPECT_TRUE(fs::exists(archived[0].parent_path() / copy.fileNames[name])) << copy.fileNames[name];
        }
        EXPECT_TRUE(logger.Alarms().empty()) << ::testing::PrintToString(logger.Alarms());
        // The lock must have been released by the time the production is over, or the next reader
        // would find it taken.
        EXPECT_FALSE(CNetCDFLock::IsHeld());
        // Ends this layer before the next case deletes the folders it works in.
        layer.reset();
    }
}

// A plane that cannot be read leaves the image as created and the production goes on; a row
// that cannot be read leaves its own line as created (it never repeats another row) and is
// logged once for the plane.
TEST_F(SAFTolmaImage, WhatCannotBeReadStaysAsCreatedAndIsLoggedOnce) {
    const struct Case {
        const char* what;
        const char* options;
        int rowsRead;
    } cases[] = {
        {"no Rad variable", "--no-rad", 0},
        {"a bit depth of 0", "--depth 0", 0},
        {"a bit depth of 17", "--depth 17", 0},
        {"Rad holds only 10 of the 1000 rows", "--rad-rows 10", 10},
    };
    // Taken from the real file, because a copy without Rad has no counts to read. The rows that a
    // shortened copy still has must equal the first rows here.
    const TCounts counts = Counts(kGoesR / kBand1, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : {work, out, archive}) fs::remove_all(folder), fs::create_directories(folder);
        logger.Clear();
        // The copy keeps the real file's name, so the error message is expected to name that file
        // in work.
        const fs::path made = Make(kBand1, kBand1, c.options);
        std::unique_ptr<CEUMETCastSAFFile> probe(Open(made));
        StartLayer(*probe, {ProductOf(made)});
        Feed({made});
        ASSERT_FALSE(logger.LinesOf("OUTP: Tolma image output: Written document").empty())
            << ::testing::PrintToString(logger.Lines());
        const std::vector<std::string> errors = NetCDFErrors();
        // One line for the plane however many rows fail: with 10 of 1000 rows present, 990 of them
        // cannot be read.
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(logger.Lines());
        EXPECT_NE(errors[0].find(" while reading from file \"" + (work / kBand1).string() + "\""), std::string::npos)
            << errors[0];

        const test::TImagePixels image = Image();
        // The image has its full size in all four cases, even when nothing of Rad could be read.
        ASSERT_EQ(image.width, 1000);
        ASSERT_EQ(image.height, 1000);
        int wrong = 0;
        for (int y = 0; y < 1000; ++y) {
            for (int x = 0; x < 1000; ++x) {
                // Row 9 is the last with data in the shortened copy; from row 10 on the pixels
                // must be 0, the value the image was created with, and not a repeat of row 9.
                const uint8_t want = y < c.rowsRead ? uint8_t(counts.At(x, y) >> 2) : 0, got = *image.At(x, y);
                if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << int(got) << " for " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);
        // An unreadable plane goes to the log but raises no alarm.
        EXPECT_TRUE(logger.Alarms().empty()) << ::testing::PrintToString(logger.Alarms());
        layer.reset();
    }
}

// Red, green and blue from the job's three products, each file read within its own plane; a
// product that cannot be read leaves its colour as created and the others are still drawn.
TEST_F(SAFTolmaImage, AColourJobReadsItsThreeProductsInTurn) {
    const struct Case {
        const char* what;
        const char* greenOptions;
        size_t planes;  // in the document
    } cases[] = {
        {"three readable products", "--band 2 --add 100", 3},
        {"the green product without Rad", "--band 2 --no-rad", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // sources is emptied here too, since both cases make copies under the same three names
        // with different options for green.
        for (const fs::path& folder : {sources, work, out, archive})
            fs::remove_all(folder), fs::create_directories(folder);
        logger.Clear();
        // All three copies come from the band 1 file, with names that differ in the channel alone.
        // The wanted values are read back from the copies, so they follow whatever the options
        // changed.
        const fs::path made[3] = {Make(kBand1, Band1NameFor(1), ""), Make(kBand1, Band1NameFor(2), c.greenOptions),
                                  Make(kBand1, Band1NameFor(3), "--band 3 --add 200")};
        TCounts counts[3];
        // Leaves out green when its copy has no Rad; the empty counts then stand for a plane that
        // must stay 0 in the comparison below.
        for (int plane = 0; plane < 3; ++plane)
            if (plane != 1 || c.planes == 3) counts[plane] = Counts(made[plane], 1000);
        std::unique_ptr<CEUMETCastSAFFile> probe(Open(made[0]));
        // The job takes service and subtype from the red file, so the other two must belong to the
        // same set.
        StartLayer(*probe, {ProductOf(made[0]), ProductOf(made[1]), ProductOf(made[2])});
        Feed({made[0], made[1], made[2]});
        ASSERT_FALSE(logger.LinesOf("OUTP: Tolma image output: Written document").empty())
            << ::testing::PrintToString(logger.Lines());

        const test::TImagePixels image = Image();
        // The job asks for 24 bits, but the image is stored with four bytes per pixel, and the
        // document says 32 accordingly.
        ASSERT_EQ(image.bytesPerPixel, 4);
        ASSERT_EQ(image.width, 1000);
        int wrong = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                for (int plane = 0; plane < 3; ++plane) {
                    const uint8_t want = counts[plane].values.empty() ? 0 : uint8_t(counts[plane].At(x, y) >> 2);
                    // The colours lie in the order blue, green, red within a pixel, so red, plane
                    // 0, is byte 2 and blue, plane 2, is byte 0.
                    const uint8_t got = image.At(x, y)[2 - plane];
                    if (got != want && ++wrong <= 3)
                        ADD_FAILURE() << "plane " << plane << " at " << x << "," << y << ": " << int(got) << " for " << int(want);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        CTolmaDocument document;
        ASSERT_TRUE(document.Load((out / (std::string(kBase) + ".qzc")).string(), false));
        EXPECT_EQ(document.characteristics.bitsPerPixel, 32);
        EXPECT_EQ(document.imageType, 5);
        // A product that could not be read is not listed among the document's planes, which leaves
        // 2 of the 3 in the second case.
        EXPECT_EQ(document.characteristics.GetPlanes().size(), c.planes);
        EXPECT_FALSE(CNetCDFLock::IsHeld());
        layer.reset();
    }
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Checks that the two factories, given the same id, return the matching pair of output and
// settings, and that the settings make a Tolma image job. The factories return plain pointers,
// which the test takes over and frees.
TEST(SAFTolmaImageOutput, KindAndSettingsUnder1120) {
    RegisterTolmaImageOutputs();
    RegisterEUMETCastSAFTolmaImageOutputs();
    std::unique_ptr<CDataOutput> output(CreateDataOutput(1120, nullptr));
    ASSERT_NE(dynamic_cast<CEUMETCastSAFNetCDFTolmaImageOutput*>(output.get()), nullptr);
    EXPECT_EQ(output->GetOutputTypeId(), 1120);
    std::unique_ptr<CDataOutputSettings> settings(CreateDataOutputSettings(1120));
    ASSERT_NE(dynamic_cast<CEUMETCastSAFNetCDFTolmaImageOutputSettings*>(settings.get()), nullptr);
    EXPECT_EQ(settings->GetKindName(), "Tolma image");
    std::unique_ptr<CDataOutputJob> job(settings->CreateJob());
    auto* tolma = dynamic_cast<CTolmaImageOutputJob*>(job.get());
    ASSERT_NE(tolma, nullptr);
    EXPECT_EQ(tolma->bitDepth, 24);
}

}  // namespace
}  // namespace halvarn
