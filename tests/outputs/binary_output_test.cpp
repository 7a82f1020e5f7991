// The raw file output on real files: segments joined in order, the extension from the content
// (checked against file(1) on one table of fixtures), archiving, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/binary_output.h"
#include "layers/layer_test_support.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FakeFile;
using test::RecordingLogger;

// Runs the raw file output on real files in a temporary folder and compares the written files, log
// lines and alarms with what is expected. Configure sets up an output and its job, Receive stores
// a file and enters it in the tree as a segment, and Produce runs the output for one time. Receive
// has to come before Produce for the same time. Tree, settings and logger last for a whole test,
// so each round takes a new offset from this base time, and log counts add up over the rounds.
constexpr int64_t kBase = 1700000000;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class RawFileOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // Outputs are created later by their numeric id, so the kinds are registered first.
        RegisterBinaryOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(received);
        fs::create_directories(out);
    }
    // Registers output kind id for file type code type and gives it one job for VIS006.
    CBinaryOutputJob* Configure(int32_t type, int32_t id = 4010) {
        // The output object and its settings live in separate arrays and meet through the same
        // type and id. Produce gets both, so both entries are made here.
        outputs.GetOrAddType(type)->GetOrCreateOutput(id, &layer);
        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(id);
        kind->defaultPath = out.string();
        // The cast holds just for the raw file kinds, such as the ids 4010 to 4040 used in these
        // tests.
        auto* job = static_cast<CBinaryOutputJob*>(kind->AddJob(nullptr));
        // Service, subtype and product have to match what Receive enters and Produce asks for, or
        // the job has nothing to write.
        job->service = "MSG4";
        job->subType = "Full disk";
        job->products = {{0, "VIS006"}};
        return job;
    }
    std::string Receive(int32_t type, int64_t time, int32_t segment, int32_t count, const std::string& bytes) {
        // Time and segment make the name unique within a test, so files received later do not
        // overwrite earlier ones.
        const fs::path path = received / ("r" + std::to_string(time) + "_" + std::to_string(segment));
        Write(path, bytes);
        tree.AddFile(new FakeFile({.path = path.string(), .time = kBase + time, .segment = segment, .first = 1,
                                   .last = count, .count = count, .type = type}));
        return path.string();
    }
    // With allowIncomplete a set is produced although segments are missing; the default asks for a
    // complete one.
    bool Produce(int32_t type, int64_t time, bool allowIncomplete = false) {
        return outputs.Produce(&tree, "MSG4", type, "Full disk", CTimeEx(kBase + time), &settings, allowIncomplete,
                               true, false, false);
    }

    // The order of the members matters. The two paths are built from dir, and members are
    // destroyed in reverse, so outputs goes before the layer it was given and the layer before its
    // logger.
    test::TempDir dir;
    fs::path received = dir / "received";
    fs::path out = dir / "out";
    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(RawFileOutput, SegmentsOfASetAreJoinedInOrder) {
    CBinaryOutputJob* job = Configure(0);
    job->appendExtension = false;
    // Segment 3 arrives before segment 1, and segment 2 never comes, so the set must be allowed to
    // be incomplete. The parts are joined by segment number and not by arrival, which gives
    // "first;third;".
    Receive(0, 100, 3, 3, "third;");
    Receive(0, 100, 1, 3, "first;");
    ASSERT_TRUE(Produce(0, 100, true));
    // No extension chosen: the name stays as the rules built it, with no rename.
    EXPECT_EQ(Read(out / "HRIT Full disk VIS006"), "first;third;");
    EXPECT_TRUE(logger.LinesOf("OUTP: Raw file output: Renamed").empty());

    // A fixed extension replaces the one the name carries; an existing file there is replaced.
    job->fileExtension = "dat";
    // With automatic building off, the job's own file name is used in place of the name made from
    // the rules.
    job->buildAutomatically = false;
    job->fileName = "joined.bin";
    Write(out / "joined.dat", "old");
    Receive(0, 200, 1, 1, "one");
    ASSERT_TRUE(Produce(0, 200));
    EXPECT_EQ(Read(out / "joined.dat"), "one");
    EXPECT_FALSE(fs::exists(out / "joined.bin"));
    // The description shows the name and the chosen extension side by side, joined.bin.dat,
    // whereas the file on disk has .bin replaced and is joined.dat.
    EXPECT_NE(job->DescribePath().find("File name: joined.bin.dat"), std::string::npos);
}

TEST_F(RawFileOutput, TheExtensionComesFromTheContentAndAgreesWithFile) {
    // Extension, what file(1) calls such content ("" where this system's file(1) knows no
    // signature), and a fixture of that content.
    struct Fixture {
        std::string extension, mime, bytes;
    };
    // The binary fixtures give their length explicitly, because a string made from the literal
    // alone would end at the first zero byte.
    const Fixture fixtures[] = {
        {"grb", "application/x-grib2", std::string("\x47\x52\x49\x42\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"bufr", "", std::string("\x42\x55\x46\x52\x00\x00\x40\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"nc", "application/x-netcdf", std::string("\x43\x44\x46\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"h5", "application/x-hdf5", std::string("\x89\x48\x44\x46\x0d\x0a\x1a\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"hdf", "application/x-hdf", std::string("\x0e\x03\x13\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"png", "image/png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 67)},
        {"jpg", "image/jpeg", std::string("\xff\xd8\xff\xdb\x00\x43\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"jpg", "image/jpeg", std::string("\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00", 24)},
        {"jpg", "image/jpeg", std::string("\xff\xd8\xff\xe1\x00\x10\x45\x78\x69\x66\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"jp2", "image/jp2", std::string("\x00\x00\x00\x0c\x6a\x50\x20\x20\x0d\x0a\x87\x0a\x00\x00\x00\x14\x66\x74\x79\x70\x6a\x70\x32\x20", 24)},
        {"gif", "image/gif", std::string("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"tif", "image/tiff", std::string("\x49\x49\x2a\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"tif", "image/tiff", std::string("\x4d\x4d\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24)},
        {"zip", "application/zip", std::string("\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\xab\x94\x8d\x5d\x86\xa6\x10\x36\x05\x00\x00\x00\x05\x00\x00\x00\x05\x00\x00\x00\x78\x2e\x74\x78\x74\x68\x65\x6c\x6c\x6f\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\xab\x94\x8d\x5d\x86\xa6\x10\x36\x05\x00\x00\x00\x05\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x78\x2e\x74\x78\x74\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x28\x00\x00\x00\x00\x00", 113)},
        {"txt", "text/plain", "An xRIT text message\n"},  // no signature: by the file type (2)
    };
    const bool haveFile = test::HaveProgram("file");
    // File type 2 stands behind all fixtures, so the differing extensions can come just from the
    // content; the plain text at the end falls back to this type and gets txt.
    Configure(2);
    int64_t time = 100;
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.extension + " " + fixture.mime);
        // A new time makes each fixture a set of its own, apart from those already produced.
        time += 100;
        Receive(2, time, 1, 1, fixture.bytes);
        ASSERT_TRUE(Produce(2, time));
        const fs::path written = out / ("HRIT Full disk VIS006." + fixture.extension);
        ASSERT_TRUE(fs::exists(written));
        // Finding the extension must leave the bytes as they were received.
        EXPECT_EQ(Read(written), fixture.bytes);
        if (haveFile && !fixture.mime.empty()) {
            // The command ends its output with a line feed, hence the one added to the expected
            // type.
            EXPECT_EQ(test::CommandOutput("file --mime-type -b '" + written.string() + "'"), fixture.mime + "\n");
        }
        // Several fixtures share an extension, three of them jpg. Without the removal a file left
        // by one could satisfy the existence check of the next.
        fs::remove(written);
    }
}

TEST_F(RawFileOutput, MissionKindsChooseByDataTypeOnlyWithoutAKnownContent) {
    struct Case {
        int32_t id, type;
        std::string bytes, extension;
    };
    // Kind 4012 with type 214 shows the order of choice: bytes starting with a zip signature give
    // zip, while "emwin" has no known signature and takes the extension of its type. An empty
    // extension means that the name is left without one.
    const Case cases[] = {
        {4010, 0, "pixels", "image"},   {4010, 3, "key", "ekm"},       {4010, 9, "x", ""},
        {4011, 128, "pro", "prologue"}, {4011, 1, "gts", "gts"},       {4012, 214, "PK\x05\x06", "zip"},
        {4012, 214, "emwin", "emwin"},  {4030, 3, "bufr?", "bufr"},    {4040, 1, "CDF", "nc"},
        {4020, 1, "no GRIB", "grb"},    {4020, 1, "GRIB", "grb"},      {4020, 6, "\x89HDF\r\n\x1a\n", "h5"},
        {4020, 4, "hrit", "hrit"},      {4020, 5, "<a/>", "xml"},      {4020, 10, "tar", ""},
    };
    int64_t time = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.type));
        std::unique_ptr<CDataOutput> made(CreateDataOutput(c.id, nullptr));
        ASSERT_NE(made, nullptr);
        // The output object reports the id it was created with, while the settings checked below
        // report 4000 for each of these kinds.
        EXPECT_EQ(made->GetOutputTypeId(), c.id);
        Configure(c.type, c.id);
        CDataOutputSettings* kind = settings.FindType(c.type)->FindOutput(c.id);
        EXPECT_EQ(kind->GetKindName(), "Raw file");
        EXPECT_EQ(kind->GetOutputTypeId(), 4000);
        time += 100;
        Receive(c.type, time, 1, 1, c.bytes);
        ASSERT_TRUE(Produce(c.type, time));
        // The dot is added along with an extension, so a name without one does not end in a dot.
        const fs::path written = out / ("HRIT Full disk VIS006" + (c.extension.empty() ? "" : "." + c.extension));
        EXPECT_EQ(Read(written), c.bytes);
        fs::remove(written);
        // Types recur in the table, and 4012 with 214 even as a pair. A job left behind would run
        // again in a later case and write files that case does not expect.
        kind->DeleteAllJobs();
    }
}

TEST_F(RawFileOutput, ArchivedWhereTheSettingsSay) {
    CBinaryOutputJob* job = Configure(0);
    // The job's own archive settings count just while the default archive is switched off.
    job->useDefaultArchive = false;
    job->archive.enabled = true;
    job->archive.path = (dir / "archive").string();
    Receive(0, 100, 1, 1, "pixels");
    ASSERT_TRUE(Produce(0, 100));
    EXPECT_TRUE(fs::exists(out / "HRIT Full disk VIS006.image"));
    std::vector<fs::path> archived;
    // The search is recursive, so the test does not depend on the folders the archive creates
    // below its path.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "archive"))
        if (entry.is_regular_file()) archived.push_back(entry.path());
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].filename(), "HRIT Full disk VIS006.image");
    EXPECT_EQ(Read(archived[0]), "pixels");
    EXPECT_EQ(logger.LinesOf("OUTP: Raw file output: Archived").size(), 1u);

    // The default archive, enabled by the job's own flag.
    CDataOutputSettings* kind = settings.FindType(0)->FindOutput(4010);
    // The default archive belongs to the output kind, and a job merely chooses to use it.
    kind->defaultArchive.path = (dir / "default archive").string();
    job->useDefaultArchive = true;
    job->archive.enabled = true;
    Receive(0, 200, 1, 1, "more pixels");
    ASSERT_TRUE(Produce(0, 200));
    EXPECT_TRUE(fs::exists(dir / "default archive"));

    // An archive that cannot be used fails the archiving, not the job.
    job->useDefaultArchive = false;
    job->archive.path = "/";
    Receive(0, 300, 1, 1, "still more");
    // The file has already been written when archiving fails, so the result stays true and the
    // failure shows in the log and an alarm.
    ASSERT_TRUE(Produce(0, 300));
    EXPECT_EQ(logger.LinesOf("OUTP: Raw file output: !!! Failed to archive").size(), 1u);
    // The logger spans all three rounds, so a count of one also shows that the two successful
    // rounds raised no alarm.
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("|2|"), std::string::npos);
}

// An FCI chunk holds every channel of its part of the disc: the raw output copies each chunk
// of the set as it came, under its own name, once per set and folder, however many channel
// products (or jobs) name it; the next set is written again.
TEST_F(RawFileOutput, FCIChunksAreCopiedAsTheyCameOncePerSet) {
    const std::vector<std::string> channels{"VIS_06", "IR_105", "WV_63"};
    CBinaryOutputJob* both = Configure(0, 4030);
    both->products = {{0, "VIS_06"}, {1, "IR_105"}};
    // Type and id are those Configure used, so this finds the same settings and the new job joins
    // the first one there.
    CDataOutputSettings* kind = settings.GetOrAddType(0, "")->GetOrAddOutput(4030);
    auto* third = static_cast<CBinaryOutputJob*>(kind->AddJob(nullptr));  // same folder, another channel
    third->service = "MSG4";
    third->subType = "Full disk";
    third->products = {{0, "WV_63"}};
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    auto* apart = static_cast<CBinaryOutputJob*>(kind->AddJob(nullptr));
    apart->service = "MSG4";
    apart->subType = "Full disk";
    apart->products = {{0, "VIS_06"}};
    // Once the default path is switched off, the job writes to its own folder.
    apart->useDefaultPath = false;
    apart->path = elsewhere.string();

    auto receiveCycle = [&](int64_t time) {
        std::vector<fs::path> chunks;
        for (int32_t n = 1; n <= 3; ++n) {
            const fs::path path = received / ("CHK-BODY_" + std::to_string(time) + "_000" + std::to_string(n) + ".nc");
            // The signature gets its length explicitly, and the filler differs in size and value:
            // 1000 bytes of 1 for chunk 1, 3000 bytes of 3 for chunk 3. A cut, joined or swapped
            // copy therefore cannot compare equal.
            Write(path, std::string("\x89HDF\r\n\x1a\n", 8) + "chunk " + std::to_string(n) +
                            std::string(size_t(n) * 1000, char(n)));
            // One file is entered for all three channels, so each channel product leads to the
            // same three chunks.
            tree.AddFile(new FakeFile({.path = path.string(), .products = channels, .time = kBase + time,
                                       .segment = n, .first = 1, .last = 3, .count = 3, .type = 0}));
            chunks.push_back(path);
        }
        return chunks;
    };
    auto written = [&](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. Sorted, the names follow the chunk numbers, as
        // the expected list does.
        std::sort(names.begin(), names.end());
        return names;
    };

    const std::vector<fs::path> first = receiveCycle(100);
    ASSERT_TRUE(Produce(0, 100));
    for (const fs::path& folder : {out, elsewhere}) {
        SCOPED_TRACE(folder.string());
        // The whole listing is compared, so an extra file, such as a joined one under a built
        // name, would fail here too.
        ASSERT_EQ(written(folder), (std::vector<std::string>{first[0].filename().string(), first[1].filename().string(),
                                                             first[2].filename().string()}));
        for (const fs::path& chunk : first) EXPECT_EQ(Read(folder / chunk.filename()), Read(chunk));
    }
    // Each chunk written once per folder: three jobs, four channel products, six copies.
    EXPECT_EQ(logger.LinesOf("OUTP: Raw file output: Written").size(), 6u);

    const std::vector<fs::path> next = receiveCycle(700);
    ASSERT_TRUE(Produce(0, 700));
    // Three chunks of each cycle: the second set is added beside the first, as the time in the
    // names keeps them apart.
    EXPECT_EQ(written(out).size(), 6u);
    for (const fs::path& chunk : next) EXPECT_EQ(Read(elsewhere / chunk.filename()), Read(chunk));
    // Six lines from the first set and six from the second. What stops repeated copies within a
    // set must not hold back the next one.
    EXPECT_EQ(logger.LinesOf("OUTP: Raw file output: Written").size(), 12u);
}

TEST_F(RawFileOutput, AnUnwritableFolderFailsTheJobAndKeepsTheReceivedFiles) {
    CBinaryOutputJob* job = Configure(0);
    // root writes anywhere it may chmod; sysfs takes no new files even from root.
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    job->useDefaultPath = false;
    job->path = ::geteuid() == 0 ? "/sys" : locked.string();
    const std::string first = Receive(0, 100, 1, 2, "a");
    const std::string second = Receive(0, 100, 2, 2, "b");
    EXPECT_FALSE(Produce(0, 100));
    // The name has no .image yet: the write fails before an extension is put on it.
    const std::string target = job->path + "/HRIT Full disk VIS006";
    // The list is compared whole and in order: first the file that could not be written, then the
    // product that failed because of it.
    EXPECT_EQ(logger.LinesOf("OUTP: Raw file output: !!! "),
              (std::vector<std::string>{"OUTP: Raw file output: !!! Failed to write \"" + target + "\"",
                                        "OUTP: Raw file output: !!! Failed to produce \"MSG4: Full disk: VIS006\""}));
    ASSERT_EQ(logger.Alarms().size(), 1u);
    EXPECT_NE(logger.Alarms()[0].find("|2|"), std::string::npos);
    // A failed job removes nothing. Both received files stay on disk, and the tree still lists
    // both segments for that time.
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    CAvailableDataProduct* product = nullptr;
    ASSERT_TRUE(tree.FindProduct("MSG4", 0, "Full disk", kBase + 100, "VIS006", &product));
    EXPECT_EQ(product->GetSegmentCount(), 2);
    ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace halvarn
