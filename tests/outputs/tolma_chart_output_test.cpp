// The Tolma chart output on real COMS chart pictures and on a GIF chart cut into segments: the
// joined picture becomes the data and view images (checked pixel by pixel against ImageMagick's
// decoding) and the document; the working "ICO" file never stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/tolma_document.h"
#include "layers/layer_test_support.h"
#include "platform/image_kit/dib_bitmap.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Receive and Produce both add their time argument to this base, so a test names a moment by a
// small offset, and Produce(100) looks for the segments given to Receive(100, ...).
constexpr int64_t kBase = 1700000000;
const std::string kPrefix = "OUTP: Tolma chart output: ";

// Binary mode keeps the bytes as stored, which the byte comparisons and the cutting at offsets
// rely on. A file that can't be opened gives an empty string, not an error.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// following line reads it or hands it on. An existing file is replaced.
void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The data field of an xRIT file.
std::string DataField(const fs::path& path) {
    const std::string all = Read(path);
    // The total header length is stored big-endian in bytes 4 to 7: 00 00 01 20 gives 288, and the
    // data field starts at byte 288. Each char goes through uint8_t first, since a signed char of
    // 0x90 would otherwise widen to 0xFFFFFF90 and spoil the higher bytes. The file must hold at
    // least 8 bytes.
    const uint32_t header = uint32_t(uint8_t(all[4])) << 24 | uint32_t(uint8_t(all[5])) << 16 |
                            uint32_t(uint8_t(all[6])) << 8 | uint8_t(all[7]);
    return all.substr(header);
}

// A picture as ImageMagick decodes it: width, height and red, green, blue bytes.
struct Rgb {
    // Both stay 0 when the picture can't be read, which ExpectImagesShow uses to tell a failed
    // decoding from a real one.
    int32_t width = 0, height = 0;
    std::string pixels;
};

// Runs ImageMagick twice, once for the size and once for the pixels, and leaves the raw pixels in
// scratch, which each call overwrites. The paths stand in single quotes in the shell command, so
// they must not contain one.
Rgb MagickRgb(const fs::path& picture, const fs::path& scratch) {
    Rgb rgb;
    // The [0] picks the first frame, so a file with several frames still gives one size and one
    // set of pixels.
    const std::string size = test::CommandOutput("convert '" + picture.string() + "[0]' -format '%w %h' info:");
    std::istringstream(size) >> rgb.width >> rgb.height;
    // The rgb: prefix sets the output format whatever the scratch file is called: no header, three
    // 8-bit samples per pixel, rows from the top. That is the layout TiledRgb builds, so the two
    // strings can be compared directly.
    test::CommandOutput("convert '" + picture.string() + "[0]' -depth 8 'rgb:" + scratch.string() + "'");
    rgb.pixels = Read(scratch);
    return rgb;
}

// A tiled image file's pixels as red, green, blue bytes.
Rgb TiledRgb(const fs::path& path, const fs::path& scratchFolder) {
    Rgb rgb;
    CTiledImage image(scratchFolder.string());
    // A file that doesn't open gives a 0 x 0 picture, so the caller's size comparison fails
    // instead of the test crashing.
    if (!image.Open(path.string(), nullptr)) return rgb;
    rgb.width = image.GetWidth();
    rgb.height = image.GetHeight();
    // Pixels that no tile covers stay black. The size_t cast makes the product 64-bit on 64-bit
    // platforms, where int32_t could overflow for a large picture.
    rgb.pixels.assign(size_t(rgb.width) * rgb.height * 3, '\0');
    image.ReadEachTile([&](const CImageTile& tile) {
        const CDibBitmap& bitmap = tile.GetBitmap();
        const TImageRect& rect = tile.GetRect();
        // Bytes per pixel in the tile: 1 means an index into the colour table, a larger value
        // means the colour itself is stored.
        const int32_t step = bitmap.BitsPerPixel() / 8;
        // The second condition, here and for x, cuts off the part of a tile that reaches past the
        // picture's edge. Without it, x overruns would land in the next row and y overruns beyond
        // the end of the string.
        for (int32_t y = 0; y < rect.Height() && rect.top + y < rgb.height; ++y) {
            const uint8_t* row = bitmap.Row(y);
            for (int32_t x = 0; x < rect.Width() && rect.left + x < rgb.width; ++x) {
                uint8_t r, g, b;
                if (step == 1) {
                    const TRgbQuad& c = bitmap.ColourTable()[row[x]];
                    r = c.red, g = c.green, b = c.blue;
                } else {
                    // Device-independent bitmaps store blue first, so the order is turned round
                    // here. With a step of 4 the fourth byte is passed over.
                    b = row[x * step], g = row[x * step + 1], r = row[x * step + 2];
                }
                // The tile's corner is added to the position within it. In a picture 160 wide, x =
                // 1, y = 2 of a tile at left 64, top 0 is pixel 2 * 160 + 64 + 1 = 385 and starts
                // at byte 1155.
                char* out = &rgb.pixels[(size_t(rect.top + y) * rgb.width + rect.left + x) * 3];
                out[0] = char(r), out[1] = char(g), out[2] = char(b);
            }
        }
        return true;
    });
    return rgb;
}

// Lists files in subfolders too, but not the folders themselves. Directory iteration has no fixed
// order, so the sort is what lets callers index the result: with one base name, .qzc comes before
// .qzd and .qzv. A folder that doesn't exist gives an empty list, as for an archive nothing was
// written to.
std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A received chart segment whose data field is the whole file.
class ChartFile : public test::FakeFile {
public:
    ChartFile(test::FakeFileSpec spec, bool compressed) : FakeFile(std::move(spec)), compressed_(compressed) {}
    bool IsCompressed(bool) override { return compressed_; }
    // This code and the data type below are what the GIF test expects to find again in the written
    // document.
    int32_t GetSpacecraftCode(bool) override { return 810; }
    int32_t GetDataType(bool) override { return 3; }

private:
    bool compressed_;
};

// A test configures a job, receives segments into the tree, calls Produce and then examines the
// files in out and the logged lines. Configuring and receiving must come before Produce, and the
// names and times must agree among the three.
class TolmaChart : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration comes before Configure, which asks for the output by its type id.
        RegisterTolmaChartOutputs();
        RegisterCOMSXRITClasses();
        layer.SetLogger(&logger);
        settings.enabled = true;
        // The folders are made first, since SetFolder is given one of them and must succeed.
        fs::create_directories(received);
        fs::create_directories(out);
        ASSERT_TRUE(tree.SetFolder(received.string()));
    }
    // Sets up the one job for a type and returns it, so that a test can change it before Produce.
    // The pointer is good only until the next Configure for that type, which deletes the job.
    CTolmaChartOutputJob* Configure(int32_t type, const std::string& source, const std::string& subType,
                                    const std::string& product) {
        // Two sides are needed under the same type and output id: outputs holds the object that
        // does the work, settings holds the jobs that tell it what to make.
        outputs.GetOrAddType(type)->GetOrCreateOutput(CTolmaChartOutput::kOutputTypeId, &layer);
        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(CTolmaChartOutput::kOutputTypeId);
        kind->defaultPath = out.string();
        // EdgeCases configures the same type again for every case; without this the jobs of
        // earlier cases would add up and run too.
        kind->DeleteAllJobs();
        auto* job = static_cast<CTolmaChartOutputJob*>(kind->AddJob(nullptr));
        job->service = source;
        job->subType = subType;
        job->products = {{0, product}};
        return job;
    }
    // These values match the service, type and subtype in Produce and the product in Receive. If
    // one is changed alone, the job no longer applies to the received set.
    CTolmaChartOutputJob* ConfigureChart() { return Configure(0, "MSG4", "Full disk", "CHART"); }
    void Receive(int64_t time, int32_t segment, int32_t count, const std::string& bytes, bool compressed = true) {
        // Time and segment are both in the name, as in r100_3, so no segment overwrites another.
        // The file is written before the tree learns of it.
        const fs::path path = received / ("r" + std::to_string(time) + "_" + std::to_string(segment));
        Write(path, bytes);
        tree.AddFile(new ChartFile({.path = path.string(), .products = {"CHART"}, .time = kBase + time,
                                    .segment = segment, .first = 1, .last = count, .count = count},
                                   compressed));
    }
    bool Produce(int64_t time) {
        return outputs.Produce(&tree, "MSG4", 0, "Full disk", CTimeEx(kBase + time), &settings, true, true, false,
                               false);
    }
    // No working "ICO" file anywhere the output may have made one.
    void ExpectNoWorkingFile() {
        // The working file is made in the tree's folder, but the output folder is searched as
        // well. Only the first three letters are compared, so any ending of the name is caught.
        for (const fs::path& folder : {received, out})
            for (const fs::path& file : FilesUnder(folder))
                EXPECT_NE(file.filename().string().substr(0, 3), "ICO") << file;
    }
    // The data and view images equal ImageMagick's decoding of picture.
    void ExpectImagesShow(const fs::path& picture, const std::string& base) {
        const Rgb expected = MagickRgb(picture, dir / "magick.rgb");
        // Without this stop, two failed decodings would pass as equal: 0 x 0 with no pixels on
        // both sides.
        ASSERT_GT(expected.width, 0);
        for (const char* extension : {".qzd", ".qzv"}) {
            SCOPED_TRACE(extension);
            const Rgb written = TiledRgb(out / (base + extension), dir.path());
            EXPECT_EQ(written.width, expected.width);
            EXPECT_EQ(written.height, expected.height);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which for
            // a 160 x 120 picture hold 57600 bytes each.
            EXPECT_TRUE(written.pixels == expected.pixels);
        }
    }

    // Members are built in the order declared, and received and out are computed from dir, so dir
    // must stay first. Destruction runs the other way: outputs goes before the layer it was given,
    // and the layer before the logger it points to.
    test::TempDir dir;
    fs::path received = dir / "received";
    fs::path out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(TolmaChart, RealComsChartPicturesBecomeTolmaFiles) {
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    struct Case {
        const char* name;
        int32_t type;
        // A width of 0 means the size is not checked against a known value.
        int32_t width, height;
    } cases[] = {
        {"ADD_CTH_02_20120101_033200_00.lrit", 128, 512, 512},  // a PNG
        {"ADD_GOCI_02_20120101_014520_00.lrit", 132, 0, 0},     // a JPEG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = received / c.name;
        fs::copy_file(folder / c.name, copy, fs::copy_options::overwrite_existing);
        auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
        ASSERT_TRUE(file->Open(copy.string(), false));
        // The job is configured from what the file says of itself, so that source, type, subtype
        // and product are sure to match when Produce looks for the set.
        const std::string product = file->GetProductText(true);
        const std::string subtype = file->GetSubtypeName(true);
        const std::string source = file->GetSourceName(true);
        const int32_t spacecraft = file->GetSpacecraftCode(true);
        const int64_t time = file->GetTime(true);
        ASSERT_EQ(file->GetTypeCode(true), c.type);
        Configure(c.type, source, subtype, product);
        ASSERT_TRUE(tree.AddFile(file));
        ASSERT_TRUE(outputs.Produce(&tree, source, c.type, subtype, CTimeEx(time), &settings, false, true, false,
                                    false));

        std::vector<fs::path> written = FilesUnder(out);
        // A stop, not just an expectation, because the lines below index all three. The base name
        // is taken from the first file, as it differs from picture to picture.
        ASSERT_EQ(written.size(), 3u);
        const std::string base = written[0].stem().string();
        EXPECT_EQ(written[0].extension(), ".qzc");
        EXPECT_EQ(written[1], out / (base + ".qzd"));
        EXPECT_EQ(written[2], out / (base + ".qzv"));
        const fs::path picture = dir / "picture";
        // Cut from the original file by DataField, so the expected picture doesn't depend on how
        // the output joins segments.
        Write(picture, DataField(folder / c.name));
        ExpectImagesShow(picture, base);
        if (c.width) {
            // ExpectImagesShow only shows that output and decoding agree; this ties the decoding
            // itself to a known width.
            EXPECT_EQ(MagickRgb(picture, dir / "m.rgb").width, c.width);
        }

        CTolmaDocument document;
        ASSERT_TRUE(document.Load((out / (base + ".qzc")).string(), false));
        EXPECT_EQ(document.spacecraftCode, spacecraft);
        EXPECT_EQ(document.fileNames[CTolmaDocument::kDataImage], base + ".qzd");
        EXPECT_EQ(document.fileNames[CTolmaDocument::kViewImage], base + ".qzv");
        EXPECT_EQ(document.dataTime, time);
        ASSERT_EQ(document.characteristics.GetPlanes().size(), 1u);
        EXPECT_EQ(document.characteristics.GetPlanes().begin()->second.sourceIndex, -1);
        ExpectNoWorkingFile();
        // Both the output files and the tree are cleared, or the next picture would find more than
        // three files and the previous set still present.
        for (const fs::path& f : written) fs::remove(f);
        tree.RemoveAll();
    }
}

TEST_F(TolmaChart, GifSegmentsAreJoinedInOrderAndAMissingOneIsSkipped) {
    // A GIF whose comment block is cut out as the middle segment: the first and third alone
    // still make the whole picture, joined in that order.
    const fs::path gif = dir / "chart.gif";
    // The fixed seed makes the random plasma the same on each run with the same ImageMagick.
    test::CommandOutput("convert -seed 7 -size 160x120 plasma:fractal -colors 32 -set comment isobars '" +
                        gif.string() + "'");
    const std::string bytes = Read(gif);
    // A GIF comment block is 21 FE, a length byte, the text and a closing zero. With 7 letters
    // that is 2 + 1 + 7 + 1 = 11 bytes: if it starts at 100, the text is at 103, the zero at 110
    // and after is 111.
    const size_t comment = bytes.find("\x21\xfe" "\x07isobars");
    ASSERT_NE(comment, std::string::npos);
    const size_t after = bytes.find('\0', bytes.find("isobars")) + 1;
    // Also catches a missing zero byte, since npos + 1 wraps round to 0.
    ASSERT_GT(after, comment);
    const std::string parts[] = {bytes.substr(0, comment), bytes.substr(comment, after - comment),
                                 bytes.substr(after)};
    ConfigureChart();

    // All three arrive, last first.
    Receive(100, 3, 3, parts[2]);
    Receive(100, 1, 3, parts[0]);
    Receive(100, 2, 3, parts[1]);
    // The GIF signature is in segment 1, which arrived second, so the picture can be decoded only
    // if joining follows the segment numbers and not the arrival.
    ASSERT_TRUE(Produce(100));
    ExpectImagesShow(gif, "HRIT Full disk CHART");
    // The second run writes the same names, so leftovers could otherwise pass for its result.
    for (const fs::path& f : FilesUnder(out)) fs::remove(f);

    // The second is missing.
    Receive(200, 3, 3, parts[2]);
    Receive(200, 1, 3, parts[0]);
    // The segments still claim a count of 3, yet two are enough for the output to go ahead.
    ASSERT_TRUE(Produce(200));
    ExpectImagesShow(gif, "HRIT Full disk CHART");
    CTolmaDocument document;
    ASSERT_TRUE(document.Load((out / "HRIT Full disk CHART.qzc").string(), false));
    EXPECT_EQ(document.spacecraftCode, 810);
    EXPECT_EQ(document.dataType, 3);
    // One line from each of the two Produce calls, as the logger is not cleared between them.
    EXPECT_EQ(logger.LinesOf(kPrefix + "Deleted temporary file").size(), 2u);
    ExpectNoWorkingFile();
}

TEST_F(TolmaChart, EdgeCases) {
    const fs::path gif = dir / "small.gif";
    test::CommandOutput("convert -size 40x30 gradient:navy-gold -colors 16 '" + gif.string() + "'");
    const std::string picture = Read(gif);
    const std::string base = "HRIT Full disk CHART";
    // A PNG header that claims 70000 x 70000 pixels.
    const std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x11\x70\0\x01\x11\x70\x08\x00\0\0\0", 29) +
                             std::string(40, '\0');
    const fs::path archive = dir / "archive";
    // Saves a document where the output will write its own, so that Produce meets the remains of
    // an earlier run. The text in slot 2 shows whether entries the output doesn't set survive.
    const auto earlierDocument = [&](const std::string& dataName, const std::string& viewName,
                                     const std::string& form) {
        CTolmaDocument earlier;
        earlier.fileNames[CTolmaDocument::kDataImage] = dataName;
        earlier.fileNames[CTolmaDocument::kViewImage] = viewName;
        earlier.formText = form;
        earlier.fileNames[2] = "kept by Tolma";
        ASSERT_TRUE(earlier.Save((out / (base + ".qzc")).string(), false));
    };
    struct Case {
        const char* name;
        // Runs after ConfigureChart and before the segment is received; null leaves the job as
        // configured.
        std::function<void(CTolmaChartOutputJob&)> prepare;
        std::string segmentBytes;  // empty: none received
        bool compressed;
        bool result;
        // Must appear exactly once; empty means no line is looked for.
        std::string logged;  // a line the call logs, after the kind's prefix
        // Every file expected in the output folder, in FilesUnder's order, so an extra file fails
        // the case as well as a missing one.
        std::vector<std::string> outFiles;
        std::function<void()> check;
    };
    const std::vector<std::string> chartFiles = {base + ".qzc", base + ".qzd", base + ".qzv"};
    const Case cases[] = {
        // The set is not the job's: nothing is run for it.
        {"first product absent", [](CTolmaChartOutputJob& job) { job.products = {{0, "OTHER"}}; }, picture, true,
         true, "", {}, [&] { EXPECT_TRUE(logger.LinesOf(kPrefix + "Written raw").empty()); }},
        {"segment not compressed", nullptr, picture, false, false,
         "!!! Segment 1 of CHART product uses an unsupported data format", {}, nullptr},
        {"no picture", nullptr, "not a picture at all", true, false, "!!! Failed to create chart from temporary file",
         {}, nullptr},
        {"picture beyond the size caps", nullptr, huge, true, false, "!!! Failed to create chart from temporary file",
         {}, nullptr},
        {"no temporary file in the tree's folder", [&](CTolmaChartOutputJob&) { tree.SetFolder((dir / "gone").string()); },
         picture, true, false, "!!! Failed to create temporary file", {}, nullptr},
        {"unusable output folder",
         [](CTolmaChartOutputJob& job) {
             // With the default path on, the job's own path would not be used. Nothing can be
             // created under /proc, so writing there must fail.
             job.useDefaultPath = false;
             job.path = "/proc/no such folder";
         },
         picture, true, false, "", {}, nullptr},
        {"earlier document with a .jpg data image and a form",
         [&](CTolmaChartOutputJob&) {
             // The document says old.jpg, but the files on disk carry the present base name.
             // Neither the .jpg nor the .frm is in the expected list: the old data image and form
             // go, while the form's text stays in the document.
             earlierDocument("old.jpg", "old.Qzv", "form");
             Write(out / (base + ".jpg"), "old picture");
             Write(out / (base + ".frm"), "old form");
         },
         picture, true, true, "Written document to", chartFiles,
         [&] {
             CTolmaDocument document;
             ASSERT_TRUE(document.Load((out / (base + ".qzc")).string(), false));
             EXPECT_EQ(document.formText, "form");
             EXPECT_EQ(document.fileNames[2], "kept by Tolma");
             EXPECT_EQ(document.fileNames[CTolmaDocument::kDataImage], base + ".qzd");
         }},
        {"earlier document with a .QZD data image",
         [&](CTolmaChartOutputJob&) {
             // The extension differs from the new one only in case, so the earlier file is not
             // treated as a replaced picture and stays beside the new .qzd.
             earlierDocument("old.QZD", "old.qzv", "");
             Write(out / (base + ".QZD"), "kept");
         },
         picture, true, true, "Written document to",
         {base + ".QZD", base + ".qzc", base + ".qzd", base + ".qzv"}, nullptr},
        // Names whose "extension" leads into a folder: only plain names in the output folder go.
        {"earlier document naming files elsewhere",
         [&](CTolmaChartOutputJob&) {
             // Put after the base name, the part from the dot on gives "HRIT Full disk
             // CHART./victim", a file in the folder made below. It must survive, and so must the
             // file named by the base alone.
             earlierDocument("old./victim", "old.\\..\\victim", "");
             fs::create_directories(out / (base + "."));
             Write(out / (base + ".") / "victim", "kept");
             Write(out / base, "kept");
         },
         picture, true, true, "Written document to", {base, "victim", base + ".qzc", base + ".qzd", base + ".qzv"},
         nullptr},
        {"default archive on, job's archive off",
         [&](CTolmaChartOutputJob& job) {
             // This setting belongs to the kind, not the job, and Configure doesn't reset it. The
             // two archive cases that follow therefore turn useDefaultArchive off.
             settings.FindType(0)->FindOutput(CTolmaChartOutput::kOutputTypeId)->defaultArchive.path = archive.string();
             settings.FindType(0)->FindOutput(CTolmaChartOutput::kOutputTypeId)->defaultArchive.enabled = true;
             job.useDefaultArchive = true;
             // The job's own switch decides whether anything is archived, even when the default
             // archive is chosen and enabled.
             job.archive.enabled = false;
         },
         picture, true, true, "Written document to", chartFiles,
         [&] { EXPECT_TRUE(FilesUnder(archive).empty()); }},
        {"archived beside the view image",
         [&](CTolmaChartOutputJob& job) {
             job.useDefaultArchive = false;
             job.archive.enabled = true;
             job.archive.path = archive.string();
         },
         picture, true, true, "", chartFiles,
         [&] {
             const std::vector<fs::path> archived = FilesUnder(archive);
             ASSERT_EQ(archived.size(), 3u);
             const fs::path& document = archived[0];
             EXPECT_EQ(document.extension(), ".qzc");
             EXPECT_EQ(archived[2].parent_path(), document.parent_path());
             EXPECT_EQ(archived[2].stem(), document.stem());
             CTolmaDocument copy;
             // The archived document must name the archived images while the local one keeps the
             // local names, so a plain copy of the document would not do.
             ASSERT_TRUE(copy.Load(document.string(), false));
             EXPECT_EQ(copy.fileNames[CTolmaDocument::kDataImage], archived[1].filename().string());
             EXPECT_EQ(copy.fileNames[CTolmaDocument::kViewImage], archived[2].filename().string());
             CTolmaDocument local;
             ASSERT_TRUE(local.Load((out / (base + ".qzc")).string(), false));
             EXPECT_EQ(local.fileNames[CTolmaDocument::kDataImage], base + ".qzd");
             EXPECT_EQ(local.fileNames[CTolmaDocument::kViewImage], base + ".qzv");
             EXPECT_TRUE(logger.Alarms().empty());
             EXPECT_EQ(logger.LinesOf(kPrefix + "Archived \"").size(), 3u);
         }},
        {"archiving the data image fails",
         [&](CTolmaChartOutputJob& job) {
             job.useDefaultArchive = false;
             job.archive.enabled = true;
             // The archive can't be created here, yet the case expects Produce to succeed and the
             // three local files to remain.
             job.archive.path = "/proc/no archive";
         },
         picture, true, true, "!!! Failed to archive \"" + (out / (base + ".qzd")).string() + "\" to \"/proc/no archive\"",
         chartFiles,
         [&] {
             EXPECT_EQ(logger.LinesOf(kPrefix + "Archived").size(), 0u);
             // One alarm for three files: after the data image fails, no failure is reported for
             // the others and none is archived.
             ASSERT_EQ(logger.Alarms().size(), 1u);
             EXPECT_NE(logger.Alarms()[0].find("|2|"), std::string::npos);
         }},
    };
    // Raised by 100 before each case, so the first runs at 1100 and no two share a time.
    int64_t time = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This also deletes small.gif, which is no longer needed because its bytes are already in
        // picture. Folders stay, so received and out can be used again.
        for (const fs::path& f : FilesUnder(dir.path())) fs::remove(f);
        fs::remove_all(archive);
        logger.Clear();
        // One case points the tree at a folder that doesn't exist, so it is set back each time.
        ASSERT_TRUE(tree.SetFolder(received.string()));
        CTolmaChartOutputJob* job = ConfigureChart();
        if (c.prepare) c.prepare(*job);
        time += 100;
        if (!c.segmentBytes.empty()) Receive(time, 1, 1, c.segmentBytes, c.compressed);
        EXPECT_EQ(Produce(time), c.result);
        if (!c.logged.empty()) {
            EXPECT_EQ(logger.LinesOf(kPrefix + c.logged).size(), 1u);
        }
        std::vector<std::string> names;
        // Sorted by whole path but listed by file name, which is why "victim" comes second in its
        // case: its folder, ending in a bare dot, sorts before the .qzc file.
        for (const fs::path& f : FilesUnder(out)) names.push_back(f.filename().string());
        EXPECT_EQ(names, c.outFiles);
        if (c.check) c.check();
        EXPECT_TRUE(logger.LinesOf(kPrefix + "!!! Failed to delete").empty());
        ExpectNoWorkingFile();
        // Removes this case's set, so the next Produce sees only its own segment.
        tree.RemoveAll();
    }
}

}  // namespace
}  // namespace halvarn
