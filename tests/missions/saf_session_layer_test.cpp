#include "session/saf_session_layer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "archive_fixtures.h"
#include "missions/eumetcast_saf_file.h"
#include "layers/layer_test_support.h"
#include "session/presentation_layer_job.h"
#include "session/session_layer_status.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::Payload;
using test::ReadAll;
using test::RunIn;
using test::TempDir;
using test::WriteBytes;

// The presentation layer's place: keeps what the session layer hands up (never started).
class PresentationKeeper : public test::SinkLayer {
public:
    PresentationKeeper() : SinkLayer("Output", "OUTP", 5) {}
    ~PresentationKeeper() override { StopWorker(); }
    struct Up {
        std::string path, archivedPath;
        std::vector<uint8_t> bytes;  // read before the job (and the file with it) goes
    };
    std::vector<Up> Take() {
        std::vector<Up> out;
        CLayerJob* job = nullptr;
        while (DequeueJob(&job)) {
            if (auto* p = dynamic_cast<CPresentationLayerJob*>(job))
                out.push_back({p->m_pFile->GetPath(), p->m_strArchivedPath, ReadAll(p->m_pFile->GetPath())});
            delete job;
        }
        return out;
    }
};

std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class SafSessionLayerTest : public ::testing::Test {
protected:
    SafSessionLayerTest() : work(dir / "work"), layer(work.string()) {
        fs::create_directories(work);
        layer.SetLogger(&logger);
        layer.SetNextLayer(&keeper);
        settings.compressedArchive.enabled = true;
        settings.compressedArchive.path = (dir / "compressed").string();
        settings.extractedArchive.enabled = true;
        settings.extractedArchive.path = (dir / "extracted").string();
        settings.outputArchive.enabled = true;
        for (const char* type : {"GRIB data", "NetCDF data"}) {
            CRawArchive& entry = settings.outputArchive.entries.at(type);
            entry.enabled = true;
            entry.path = (dir / "archive").string();
        }
    }
    void Apply() {
        layer.ApplySettings(&settings);
        layer.Initialise();
    }
    // Hands the file in the working folder to the layer as the transport layer does and runs
    // one turn.
    void Process(const std::string& name, bool deleteOnClose = true) {
        auto* file = new CEUMETCastSAFFile();
        ASSERT_TRUE(file->Open((work / name).string(), deleteOnClose));
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        layer.LoopTurn();
    }
    std::map<int, uint32_t> Counts() {
        CSessionLayerStatus status;
        layer.GetStatusIfChanged(&status, false);
        std::map<int, uint32_t> counts;
        for (const auto& [code, row] : status.m_results) counts[code] = row.m_nCount;
        return counts;
    }
    // Log lines holding the text, in order.
    std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> out;
        for (const auto& l : logger.Lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }

    TempDir dir;
    fs::path work;
    test::RecordingLogger logger;
    PresentationKeeper keeper;
    CEUMETCastSAFSessionLayer layer;
    CEUMETCastSAFSessionLayerSettings settings;
};

// Every file passes decrypt, archive-before, decompress, extract and archive by type, each
// step leaving one counted code; the compressed file is replaced by its decompressed form,
// extracted files are named by format and files are archived where the settings say.
TEST_F(SafSessionLayerTest, StepsRunInOrderWithOneCountedCodeEach) {
    Apply();
    WriteBytes(work / "W_model.grb", Payload(150000, 1));
    WriteBytes(work / "sst.nc", Payload(3000, 2));
    WriteBytes(work / "pack.tar", Payload(1024, 3));
    RunIn(work, "bzip2 W_model.grb");
    Process("W_model.grb.bz2");
    Process("sst.nc");
    Process("pack.tar");

    EXPECT_EQ(Counts(), (std::map<int, uint32_t>{{110, 3}, {210, 2}, {220, 1}, {300, 1}, {310, 2}, {410, 3}}));
    // The steps of the first file, in order.
    const std::vector<std::string> steps = {"Not encrypted", "Archived before decompression to",
                                            "Decompressed to \"" + (work / "W_model.grb").string() + "\"",
                                            "Extracted to", "Archived to"};
    size_t at = 0;
    for (const auto& line : logger.Lines())
        if (at < steps.size() && line.find(steps[at]) != std::string::npos) ++at;
    EXPECT_EQ(at, steps.size());

    EXPECT_EQ(FilesUnder(dir / "extracted"), (std::vector<std::string>{"W_model.grb", "pack", "sst.nc"}));
    EXPECT_EQ(ReadAll(dir / "extracted/W_model.grb"), Payload(150000, 1));
    EXPECT_EQ(FilesUnder(dir / "compressed"),
              (std::vector<std::string>{"W_model.grb.bz2", "pack.tar", "sst.nc"}));
    const auto archived = FilesUnder(dir / "archive");
    ASSERT_EQ(archived.size(), 2u);
    // By type (the sub-type), then dated folders.
    EXPECT_EQ(archived[0].rfind("Unknown/", 0), 0u) << archived[0];
    EXPECT_EQ(fs::path(archived[0]).filename(), "W_model.grb");
    EXPECT_EQ(archived[1].rfind("Unknown/", 0), 0u) << archived[1];
    EXPECT_EQ(fs::path(archived[1]).filename(), "sst.nc");

    const auto up = keeper.Take();
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].path, (work / "W_model.grb").string());
    EXPECT_EQ(up[0].bytes, Payload(150000, 1));
    EXPECT_EQ(up[0].archivedPath, (dir / "archive" / archived[0]).string());
    EXPECT_EQ(up[2].archivedPath, "");  // tar archives have no output archive
    EXPECT_FALSE(fs::exists(work / "W_model.grb.bz2"));
}

// A truncated gzip, a corrupt bzip2 and a decompression bomb fail with a clear log line and
// the Critical alarm; the original stays whole, nothing is written beside it, and nothing goes
// up. A decompressed file that cannot be put in place also leaves the original.
TEST_F(SafSessionLayerTest, FailedDecompressionKeepsTheOriginal) {
    settings.decompressionLimit = 1;  // MiB
    Apply();
    WriteBytes(work / "p.bin", Payload(200000, 5));
    RunIn(work,
          "gzip -c p.bin | head -c 30000 > cut.nc.gz && bzip2 -c p.bin > bad.grb.bz2"
          " && printf 'XXXXXXXX' | dd of=bad.grb.bz2 bs=1 seek=4000 conv=notrunc status=none"
          " && head -c 5242880 /dev/zero | gzip -c > bomb.txt.gz && gzip -c p.bin > blocked.nc.gz"
          " && mkdir blocked.nc && touch blocked.nc/inside && rm p.bin");
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"cut.nc.gz", "truncated gzip data"},
        {"bad.grb.bz2", "corrupt bzip2 data"},
        {"bomb.txt.gz", "output exceeds the limit of 1048576 bytes"},
        {"blocked.nc.gz", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = ReadAll(work / c.name);
        Process(c.name, false);
        EXPECT_EQ(ReadAll(work / c.name), before);
        if (c.reason) {
            EXPECT_EQ(LinesWith(c.reason).size(), 1u);
        }
        const std::string alarm = "Failed to decompress \"" + (work / c.name).string() + "\".";
        bool raised = false;
        for (const auto& a : logger.Alarms()) raised |= a.find(alarm) != std::string::npos;
        EXPECT_TRUE(raised);
    }
    EXPECT_EQ(FilesUnder(work), (std::vector<std::string>{"bad.grb.bz2", "blocked.nc.gz", "blocked.nc/inside",
                                                          "bomb.txt.gz", "cut.nc.gz"}));
    EXPECT_EQ(Counts()[230], 4u);
    EXPECT_EQ(Counts()[400], 4u);
    EXPECT_EQ(Counts()[300], 4u);
    EXPECT_TRUE(keeper.Take().empty());
    EXPECT_EQ(LinesWith("!!! Failed to decompress").size(), 4u);
}

// The station short of descriptors as a compressed product comes: it cannot read its own
// working copy, which is no fault of the file's. The file is noted as held for the station's
// fault, with no line or alarm against it, and is decompressed when taken again.
TEST_F(SafSessionLayerTest, ACompressedFileTheStationCannotReadIsHeldNotBlamed) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    settings.compressedArchive.enabled = false;  // the decompression is the first file call
    Apply();
    for (const char* kind : {"bzip2", "gzip"}) {
        SCOPED_TRACE(kind);
        const std::string plain = std::string("model-") + kind + ".grb";
        const std::string name = plain + (kind[0] == 'b' ? ".bz2" : ".gz");
        WriteBytes(work / plain, Payload(90000, 7));
        RunIn(work, std::string(kind) + " " + plain);
        const std::vector<uint8_t> before = ReadAll(work / name);
        auto* file = new CEUMETCastSAFFile();
        ASSERT_TRUE(file->Open((work / name).string(), false));
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        {
            test::DescriptorShortage shortage;
            ASSERT_TRUE(shortage.Lowered());
            layer.LoopTurn();
        }
        EXPECT_EQ(layer.StorageFaultsFromHere(true).error, EMFILE);
        EXPECT_TRUE(LinesWith("Failed to decompress").empty()) << "no line blames the file";
        EXPECT_TRUE(LinesWith("decompression of").empty());
        EXPECT_TRUE(logger.Alarms().empty());
        EXPECT_EQ(ReadAll(work / name), before);
        EXPECT_TRUE(keeper.Take().empty());

        // Taken again with descriptors back: decompressed and handed up.
        Process(name);
        const auto up = keeper.Take();
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].bytes, Payload(90000, 7));
    }
}

TEST(SafSessionLayerSettings, DefaultsOfferTheFormatArchives) {
    CEUMETCastSAFSessionLayerSettings settings;
    std::vector<std::string> names;
    for (const auto& [name, archive] : settings.outputArchive.entries) {
        names.push_back(name);
        EXPECT_EQ(archive.path, settings.GetDefaultFolder() + "/Archive") << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BUFR data", "GRIB data", "HDF data", "HRIT data", "NetCDF data",
                                               "Text", "Unknown", "XML data"}));
    EXPECT_NE(settings.GetDefaultFolder().find("/Data/Other"), std::string::npos);
    EXPECT_EQ(settings.compressedArchive.path, settings.GetDefaultFolder() + "/Compressed");
    EXPECT_EQ(settings.extractedArchive.path, settings.GetDefaultFolder() + "/Extracted");
    EXPECT_FALSE(settings.compressedArchive.enabled);
    EXPECT_EQ(settings.decompressionLimit, 1024u);
}

}  // namespace
}  // namespace halvarn
