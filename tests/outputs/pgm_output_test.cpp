// The PGM output on made xRIT segments filed in an xRIT tree: the picture's header and samples
// for each depth and byte order, the ENVI header beside it, files replaced whole, failures and
// archiving; the job record and the kinds the factories make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/pgm_output.h"
#include "layers/layer_test_support.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/xrit_available_data.h"
#include "support/test_env.h"
#include "xrit_test_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, with no newline translation, so sample values such as 0x0a or 0x0d
// survive. A file that cannot be opened gives an empty string, which the callers' comparisons then
// report.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walks into subfolders and lists folders as well as files, by their last name part alone. The
// order of a directory walk is unspecified, hence the sort before callers compare whole lists.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// One segment of columns x lines samples; a 16-bit segment holds value v at pixel i.
struct Segment {
    // nb is the stored bits per sample and sig how many of them carry data. With byteOrder 1
    // Produce writes the high byte of a 16-bit sample first, otherwise the low byte.
    int nb = 8, sig = 8, byteOrder = 1;
    bool thermal = false;
    uint16_t columns = 4, lines = 3;
    // Row by row from the first line, one per pixel; the count must be columns x lines, as Ramp
    // makes it, because Produce writes exactly these values under a header that states that size.
    std::vector<uint16_t> values;
};

// The ENVI header test spells this moment out in its expected description, so the two must change
// together.
constexpr int64_t kTime = 1767268800;  // 2026-01-01 12:00:00 UTC

// Holds the tree, the settings and the outputs for one test. Produce may be called many times
// within a test: it empties the tree and the job list first, while the output folder and the log
// keep their contents unless the test clears them.
class PGMOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPGMOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        tree.SetUpdatePreviews(true);  // as the presentation layer runs it: products get their navigation
        fs::create_directories(out);
    }

    // Files the segment and produces its set with a PGM job (1210) shaped by shape.
    bool Produce(const Segment& s, const std::function<void(CPGMOutputJob&)>& shape) {
        // Each made segment has the same time, service and product, so one left from an earlier
        // call would fall into the same set as the new one.
        tree.RemoveAll();
        test::XRITSpec spec;
        spec.bitsPerPixel = static_cast<uint8_t>(s.nb);
        spec.columns = s.columns;
        spec.lines = s.lines;
        // Setting the offsets to the segment's size gives the native numbering that the area test
        // depends on: with 10 columns, data column 0 is native column 10 and data column 9 is
        // native column 1.
        spec.coff = s.columns;
        spec.loff = s.lines;
        // Turns the values into the data field's bytes. For example 0x0125 becomes 01 25 with
        // byteOrder 1 and 25 01 otherwise; an 8-bit segment takes one byte per value.
        for (uint16_t v : s.values) {
            if (s.nb == 8) {
                spec.data.push_back(static_cast<uint8_t>(v));
            } else if (s.byteOrder == 1) {
                spec.data.insert(spec.data.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            } else {
                spec.data.insert(spec.data.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            }
        }
        // A new name for each call, so a segment never overwrites the file of an earlier one in
        // the same test.
        const std::string path = (dir / ("segment" + std::to_string(++files))).string();
        test::WriteXRITFile(path, spec);
        // The depth and byte order given here have to agree with the bytes written above, since
        // the output interprets the samples by them.
        test::XRITFacts facts;
        facts.time = kTime;
        facts.significantBits = s.sig;
        facts.byteOrder = s.byteOrder;
        facts.thermal = s.thermal;
        // A refused segment returns false just as a failed production does, so a test that expects
        // failure also has to look at the log to know which it was.
        if (!tree.AddFile(test::OpenTestXRITFile(path, facts))) return false;

        CDataOutputSettings* kind = settings.GetOrAddType(0, "Image data")->GetOrAddOutput(1210);
        kind->defaultPath = out.string();
        // A job left from the previous call would run again beside the new one and write to the
        // same file name.
        kind->DeleteAllJobs();
        auto* job = static_cast<CPGMOutputJob*>(kind->AddJob(nullptr));
        // Service, subtype and product have to match the set named in the Produce call below and
        // the made file's product, or the job would not apply to it.
        job->service = "TEST";
        job->subType = "Full disk";
        job->products = {{0, "CH"}};
        // With automatic names off the files are called picture.pgm and picture.hdr, which is
        // where the tests look for them.
        job->buildAutomatically = false;
        job->fileName = "picture";
        // Runs after the common values are set, so a test can override any of them, and on a fresh
        // job, so nothing carries over from the previous case.
        shape(*job);
        outputs.GetOrAddType(0)->GetOrCreateOutput(1210, &layer);
        return outputs.Produce(&tree, "TEST", 0, "Full disk", CTimeEx(kTime), &settings, true, true, false, false);
    }

    // Declared first because out and tree are built from its path; being destroyed last, it also
    // keeps the folder in place until the members using it are gone.
    test::TempDir dir;
    fs::path out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CXRITAvailableData tree{"Test", (dir / "tree").string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    int files = 0;
};

// Pixel i holds i * 37 cut to sig bits. As 37 is odd, all 2^sig values occur before one repeats.
// At 8 bits the row begins 0, 37, 74, 111, and pixel 7 wraps to 259 - 256 = 3.
Segment Ramp(int nb, int sig, int byteOrder, uint16_t columns, uint16_t lines, bool thermal = false) {
    Segment s{nb, sig, byteOrder, thermal, columns, lines, {}};
    for (int i = 0; i < columns * lines; ++i) s.values.push_back(static_cast<uint16_t>((i * 37) & ((1 << sig) - 1)));
    return s;
}

TEST_F(PGMOutputTest, HeaderAndSamplesFollowTheDepthAndByteOrder) {
    // The last number of the header is the greatest sample value. PGM readers take one byte per
    // sample when it is below 256 and two from 256 on, so 8-bit data in a 16-bit picture is
    // announced with 256, while 10-bit data gives 1023.
    struct Case {
        const char* what;
        Segment segment;
        int depth, byteOrder;
        const char* header;
    } cases[] = {
        {"8-bit job on 10-bit data", Ramp(16, 10, 1, 5, 3), 8, 0, "P5 5 3 255 "},
        {"16-bit job on 10-bit data", Ramp(16, 10, 1, 5, 3), 16, 0, "P5 5 3 1023 "},
        {"16-bit big-endian job on little-endian data", Ramp(16, 10, 0, 5, 3), 16, 1, "P5 5 3 1023 "},
        {"16-bit job on 8-bit data", Ramp(8, 8, 1, 5, 3), 16, 1, "P5 5 3 256 "},
        {"8-bit job on infra-red 8-bit data", Ramp(8, 8, 1, 5, 3, true), 8, 0, "P5 5 3 255 "},
        {"1000 x 800 at 8 bits", Ramp(8, 8, 1, 1000, 800), 8, 0, "P5 1000 800 255 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Produce(c.segment, [&](CPGMOutputJob& job) {
            job.bitDepth = c.depth;
            job.byteOrder = c.byteOrder;
        })) << ::testing::PrintToString(logger.Lines());
        const std::string pgm = Read(out / "picture.pgm");
        // Has to come before the cut on the next line: substr throws if the text is shorter than
        // the header.
        ASSERT_EQ(pgm.substr(0, std::string(c.header).size()), c.header);
        const std::string samples = pgm.substr(std::string(c.header).size());
        // A job shallower than the data keeps the top bits. From 10 bits to 8, keep is 8 and the
        // shift 2, so pixel 14 with 518 becomes 129. A deeper job keeps all the data's bits
        // unshifted: 518 stays 518 in 16 bits.
        const int sig = c.segment.sig, keep = std::min(sig, c.depth);
        const uint16_t mask = static_cast<uint16_t>((1 << keep) - 1);
        ASSERT_EQ(samples.size(), c.segment.values.size() * (c.depth / 8));
        for (size_t i = 0; i < c.segment.values.size(); ++i) {
            uint16_t want = static_cast<uint16_t>((c.segment.values[i] >> std::max(0, sig - c.depth)) & mask);
            // Infra-red is inverted within the kept bits, so 37 becomes 255 - 37 = 218. Without
            // the mask the complement would also set the unused upper bits of the 16-bit value.
            if (c.segment.thermal) want = static_cast<uint16_t>(~want & mask);
            const auto* at = reinterpret_cast<const uint8_t*>(samples.data()) + i * (c.depth / 8);
            // Puts the two bytes together by the job's byte order, not the segment's, which may
            // differ, and without depending on the machine the test runs on.
            const uint16_t got = c.depth == 8 ? at[0] : c.byteOrder == 1 ? uint16_t(at[0] << 8 | at[1])
                                                                         : uint16_t(at[1] << 8 | at[0]);
            ASSERT_EQ(got, want) << "sample " << i;
        }
        EXPECT_EQ(Names(out), std::vector<std::string>{"picture.pgm"}) << "no header asked, no temporary left";
    }
}

TEST_F(PGMOutputTest, AJobOverAnAreaGetsTheAreaOnly) {
    // The made segment counts native pixels down from COFF and LOFF (10 and 6, CFAC and LFAC
    // positive): data column c is native column 10 - c, data line l native line 6 - l. An area
    // runs from its first corner (left, top) to one before the far one, on the display.
    const Segment segment = Ramp(8, 8, 1, 10, 6);
    struct Case {
        const char* what;
        bool entire;
        int left, top, right, bottom;
        int firstColumn, firstLine, columns, lines;  // of the data, in the picture
    } cases[] = {
        {"the entire product", true, 8, 5, 3, 2, 0, 0, 10, 6},
        {"data columns 2 to 6 of lines 1 to 3", false, 8, 5, 3, 2, 2, 1, 5, 3},
        {"an area no line high keeps one line", false, 10, 1, 0, 1, 0, 5, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Produce(segment, [&](CPGMOutputJob& job) {
            job.bitDepth = 8;
            job.entireProduct = c.entire;
            job.areaLeft = c.left, job.areaTop = c.top, job.areaRight = c.right, job.areaBottom = c.bottom;
        }));
        // The literal header text is checked in HeaderAndSamplesFollowTheDepthAndByteOrder; what
        // matters here is that the area's size, not the segment's, stands in it.
        const std::string header = CPGMOutput::FormatPGMHeader(c.columns, c.lines, 255);
        const std::string pgm = Read(out / "picture.pgm");
        ASSERT_EQ(pgm.substr(0, header.size()), header);
        // The segment is 8-bit and not thermal, so the picture's bytes are the segment's values as
        // they are, picked line by line from the area.
        std::string want;
        for (int line = c.firstLine; line < c.firstLine + c.lines; ++line)
            for (int column = c.firstColumn; column < c.firstColumn + c.columns; ++column)
                want += static_cast<char>(segment.values[size_t(line) * segment.columns + column]);
        // Compares everything after the header, so surplus bytes at the end fail as well as wrong
        // ones.
        EXPECT_EQ(pgm.substr(header.size()), want);
    }
}

TEST_F(PGMOutputTest, TheENVIHeaderDescribesThePictureBesideIt) {
    // In an ENVI header data type 1 is an 8-bit byte and 12 an unsigned 16-bit integer; byte order
    // 0 is little-endian and 1 big-endian.
    struct Case {
        int depth, byteOrder;
        const char* dataType;
        const char* byteOrderLine;
    } cases[] = {{8, 0, "data type = 1", "byte order = 0"},
                 {16, 0, "data type = 12", "byte order = 0"},
                 {16, 1, "data type = 12", "byte order = 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth * 10 + c.byteOrder);
        ASSERT_TRUE(Produce(Ramp(8, 8, 1, 1000, 800), [&](CPGMOutputJob& job) {
            job.bitDepth = c.depth;
            job.byteOrder = c.byteOrder;
            job.header = CPGMOutputJob::kENVIHeader;
        }));
        const std::string header = Read(out / "picture.hdr");
        // Its length is the header offset expected below, by which an ENVI reader skips the PGM
        // header and finds the samples in the same file. "P5 1000 800 255 " gives 16.
        const std::string pgmHeader = c.depth == 8 ? "P5 1000 800 255 " : "P5 1000 800 256 ";
        // Without calibration coefficients the description is two lines and "}" opens the next.
        const std::string expected = std::string("ENVI\ndescription = {\n  Morvane image file, 2026/01/01 @ 12:00}\n") +
                                     "samples = 1000\nlines = 800\nbands = 1\nheader offset = " +
                                     std::to_string(pgmHeader.size()) + "\nfile type = ENVI Standard\n" + c.dataType +
                                     "\ninterleave = bsq\nsensor type = Unknown\n" + c.byteOrderLine + "\n";
        // Pins the beginning of the header up to the byte order line; of what follows, the band
        // names are looked for separately.
        EXPECT_EQ(header.substr(0, expected.size()), expected);
        EXPECT_NE(header.find("band names = {\n  CH}\n"), std::string::npos) << header;
        // Lines end in a bare line feed here, unlike the job's description text, which uses
        // carriage return and line feed.
        EXPECT_EQ(header.find('\r'), std::string::npos);
        EXPECT_EQ(Read(out / "picture.pgm").substr(0, pgmHeader.size()), pgmHeader);
        EXPECT_EQ(Names(out), (std::vector<std::string>{"picture.hdr", "picture.pgm"}));
    }
}

TEST_F(PGMOutputTest, FilesAreReplacedWholeAndAWriteFailureFailsTheProduction) {
    // An older picture at the name is replaced, and nothing else is left in the folder.
    std::ofstream(out / "picture.pgm") << "an older picture that is much longer than the new one will be";
    ASSERT_TRUE(Produce(Ramp(8, 8, 1, 2, 2), [](CPGMOutputJob& job) { job.bitDepth = 8; }));
    // The length 4 is given because the first sample is a zero byte, which would otherwise end the
    // literal. Comparing the whole file shows that no tail of the longer old picture is left.
    EXPECT_EQ(Read(out / "picture.pgm"), std::string("P5 2 2 255 ") + std::string("\x00\x25\x4a\x6f", 4));
    EXPECT_EQ(Names(out), std::vector<std::string>{"picture.pgm"});

    // A folder in the way of the picture, then of the header: the production fails, says why
    // and leaves no temporary file.
    for (const char* blocked : {"picture.pgm", "picture.hdr"}) {
        SCOPED_TRACE(blocked);
        fs::remove_all(out);
        // A folder with something in it can neither be replaced by renaming a file onto it nor be
        // removed as an empty one, so the write has to fail at that name.
        fs::create_directories(out / blocked / "inside");
        logger.Clear();
        EXPECT_FALSE(Produce(Ramp(8, 8, 1, 2, 2), [](CPGMOutputJob& job) { job.header = CPGMOutputJob::kENVIHeader; }));
        // Exactly one line must name the blocked file. This also tells a failed write from a
        // segment the tree refused, which would make Produce return false too.
        EXPECT_EQ(logger.LinesOf(std::string("OUTP: PGM file output: !!! Failed to write \"") + (out / blocked).string())
                      .size(),
                  1u)
            << ::testing::PrintToString(logger.Lines());
        for (const std::string& name : Names(out)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST_F(PGMOutputTest, AFailedHeaderArchiveLeavesTheProductionSuccessful) {
    const fs::path archive = dir / "archive";
    // Shared by both productions, so that the second one archives to the same place as the first
    // and runs into the folder put there in between.
    auto shape = [&](CPGMOutputJob& job) {
        job.header = CPGMOutputJob::kENVIHeader;
        job.useDefaultArchive = false;
        job.archive.enabled = true;
        job.archive.path = archive.string();
        job.archive.manage = false;  // the made data time is older than any limit
    };
    ASSERT_TRUE(Produce(Ramp(8, 8, 1, 2, 2), shape));
    // Both archived, in the same dated folder; a folder at the header's place blocks it there.
    fs::path archivedHeader;
    // Searches for the header instead of building its path, so the test does not depend on how the
    // dated folders are named.
    for (const auto& entry : fs::recursive_directory_iterator(archive))
        if (entry.path().filename() == "picture.hdr") archivedHeader = entry.path();
    ASSERT_FALSE(archivedHeader.empty()) << ::testing::PrintToString(Names(archive));
    EXPECT_TRUE(fs::exists(archivedHeader.parent_path() / "picture.pgm")) << ::testing::PrintToString(logger.Lines());
    fs::remove(archivedHeader);
    // The segment time is the same in both productions, so the second comes to this same dated
    // folder and finds a non-empty folder where the header should go.
    fs::create_directories(archivedHeader / "inside");

    logger.Clear();
    EXPECT_TRUE(Produce(Ramp(8, 8, 1, 2, 2), shape)) << ::testing::PrintToString(logger.Lines());
    // The log line and the alarm carry the same message, with a full stop after it in the alarm.
    const std::string failure = "Failed to archive \"" + (out / "picture.hdr").string() + "\" to \"" + archive.string() + "\"";
    EXPECT_EQ(logger.LinesOf("OUTP: PGM file output: !!! " + failure).size(), 1u) << ::testing::PrintToString(logger.Lines());
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("PGM file output: " + failure + "."), std::string::npos) << logger.Alarms()[0];
    // The failure is confined to the header: the picture beside it is still archived and logged.
    EXPECT_EQ(logger.LinesOf("OUTP: PGM file output: Archived \"" + (out / "picture.pgm").string()).size(), 1u);
}

TEST_F(PGMOutputTest, AShortOfSpaceLineNamesTheFolderWritten) {
    // Its own folder, the kind's default folder, and a folder given with its separator.
    const fs::path own = dir / "own";
    struct Case {
        bool useDefault;
        std::string path;
        fs::path folder;
    };
    // The first and third cases name one folder, without and with a closing separator; both must
    // be reported with exactly one "/" at the end.
    const Case cases[] = {{false, own.string(), own}, {true, "", out}, {false, own.string() + "/", own}};
    // Set once for all cases. Each of them expects the line again after logger.Clear().
    logger.SetLowSpace(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string() + (c.useDefault ? " (default)" : ""));
        logger.Clear();
        ASSERT_TRUE(Produce(Ramp(8, 8, 1, 2, 2), [&](CPGMOutputJob& job) {
            job.useDefaultPath = c.useDefault;
            job.path = c.path;
        })) << ::testing::PrintToString(logger.Lines());
        const std::vector<std::string> lines = logger.LinesOf("OUTP: !!! Low space PGM file output ");
        // Without this check the loop below would pass on an empty list.
        ASSERT_FALSE(lines.empty()) << ::testing::PrintToString(logger.Lines());
        for (const std::string& line : lines)
            EXPECT_EQ(line, "OUTP: !!! Low space PGM file output " + c.folder.string() + "/");
        // Low space is a warning and does not hold back the picture.
        EXPECT_TRUE(fs::exists(c.folder / "picture.pgm"));
    }
}

// Takes a job through the registry: defaults from an empty key, values saved and loaded into a
// second job, then copied into a third.
TEST(PGMOutputJob, StoresItsValuesAndDescribesThem) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Jobs\\PGM", &key), kRegSuccess);
    CPGMOutputJob job;
    // The key is still empty, so loading succeeds and leaves the defaults checked below.
    ASSERT_TRUE(job.Load(nullptr, {}, true, key));
    EXPECT_EQ(job.bitDepth, 16);
    EXPECT_EQ(job.byteOrder, CPGMOutputJob::kLittleEndian);
    EXPECT_EQ(job.header, CPGMOutputJob::kNoHeader);
    uint32_t stored = 0;
    ASSERT_EQ(RegGetDword(key, "Bit depth", &stored), kRegSuccess);
    EXPECT_EQ(stored, 16u) << "a first load writes the PGM defaults back";

    // These three differ from the defaults seen above, so a value that was not saved or not loaded
    // shows up as its default.
    job.bitDepth = 8, job.byteOrder = CPGMOutputJob::kBigEndian, job.header = CPGMOutputJob::kENVIHeader;
    job.service = "MSG4", job.subType = "MSG4", job.products = {{0, "IR_108"}};
    job.path = "/data/pgm", job.useDefaultPath = false, job.buildAutomatically = false, job.fileName = "ir";
    ASSERT_TRUE(job.Save(nullptr, {}, key));
    CPGMOutputJob loaded;
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    RegCloseKey(key);
    EXPECT_EQ(loaded.bitDepth, 8);
    EXPECT_EQ(loaded.byteOrder, CPGMOutputJob::kBigEndian);
    EXPECT_EQ(loaded.header, CPGMOutputJob::kENVIHeader);
    CPGMOutputJob copy;
    copy.CopyFrom(loaded);
    // The description contains depth, byte order, header kind and area, so equal texts show that
    // the copy took these over.
    EXPECT_EQ(copy.GetDescription(), loaded.GetDescription());
    const std::string description = loaded.GetDescription();
    EXPECT_NE(description.find("\r\nData: 8-bit\r\nByte order: Big-endian\r\nHeader file: ENVI/IDL\r\nArea: Whole image"),
              std::string::npos)
        << description;
    EXPECT_NE(loaded.DescribePath().find(".pgm"), std::string::npos);
    // Numbers outside the known choices still give a text.
    EXPECT_EQ(CPGMOutputJob::ByteOrderText(7), "Unknown");
    EXPECT_EQ(CPGMOutputJob::HeaderText(2), "Unknown");
}

TEST(PGMOutputKinds, TheFactoriesMakeTheMissionKinds) {
    RegisterPGMOutputs();
    // Settings exist for the base id 1200 as well as for the mission ids, and all of them make the
    // same PGM job type; the ids differ in the output they create.
    for (int32_t id : {1200, 1210, 1211, 1212, 1213, 1214, 1215, 1230}) {
        std::unique_ptr<CDataOutputSettings> kind(CreateDataOutputSettings(id));
        ASSERT_TRUE(kind) << id;
        EXPECT_EQ(kind->GetKindName(), "PGM file");
        std::unique_ptr<CDataOutputJob> job(kind->CreateJob());
        EXPECT_TRUE(dynamic_cast<CPGMOutputJob*>(job.get())) << id;
    }
    for (int32_t id : {1210, 1211, 1213, 1214, 1215}) {
        std::unique_ptr<CDataOutput> output(CreateDataOutput(id, nullptr));
        // A dynamic_cast also succeeds for a derived class, so the second cast is needed to show
        // that these ids do not get the GOES output, which belongs to 1212 alone.
        EXPECT_TRUE(dynamic_cast<CXRITPGMOutput*>(output.get()) && !dynamic_cast<CGOESLRITPGMOutput*>(output.get()))
            << id;
    }
    std::unique_ptr<CDataOutput> goes(CreateDataOutput(1212, nullptr));
    EXPECT_TRUE(dynamic_cast<CGOESLRITPGMOutput*>(goes.get()));
    std::unique_ptr<CDataOutput> fci(CreateDataOutput(1230, nullptr));
    EXPECT_TRUE(dynamic_cast<CMTGFCIPGMOutput*>(fci.get()));
    EXPECT_FALSE(CreateDataOutput(1200, nullptr)) << "the base id makes no output";
}

}  // namespace
}  // namespace halvarn
