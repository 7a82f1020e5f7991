// The MSG session layer: real wavelet-compressed Meteosat segments decompressed by their
// segment identification record, files it must pass untouched, failures that keep the
// compressed file, the extension words and the settings with their archives.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "missions/msg_session_layer.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_test_support.h"
#include "platform/registry.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "session/session_layer_status.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The layer that the session layer under test hands its results to.
class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    // Stops the worker here, before the base class and its members are taken apart.
    ~Keeper() override { StopWorker(); }
};

// Returns the first shared test file whose name contains the channel, or an empty path when there
// is none. Directory order is not fixed, so the text passed has to match a single file.
fs::path RealSegment(const char* channel) {
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
        if (e.path().filename().string().find(channel) != std::string::npos) return e.path();
    return {};
}

// The order of the members matters: the layer is destroyed first, while the next layer, the logger
// and the folder it uses still exist. Tests copy files into Work() without creating it, so that
// folder has to be there once the constructor has run.
struct Fixture {
    TempDir dir;
    test::RecordingLogger logger;
    Keeper keeper;
    CMSGXRITSessionLayer layer{(dir / "work").string()};
    Fixture() {
        layer.SetLogger(&logger);
        layer.SetNextLayer(&keeper);
        layer.Initialise();
    }
    fs::path Work() const { return dir / "work"; }
    // Searches all lines logged so far, so a match may come from an earlier step of the same test.
    bool Logged(const std::string& part) const {
        for (const auto& line : logger.Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST(MSGXRITSessionLayer, WaveletSegmentIsDecompressedUnderItsNewName) {
    Fixture f;
    const fs::path original = RealSegment("IR_108");
    ASSERT_FALSE(original.empty());
    const fs::path copy = f.Work() / original.filename();
    // Works on a copy, because a successful decompression removes the compressed file and the
    // shared test data has to stay.
    fs::copy_file(original, copy);

    CMSGXRITFile source;
    ASSERT_TRUE(source.Open(original.string(), false));
    std::vector<uint8_t> field, expected;
    uint64_t size = 0;
    ASSERT_TRUE(source.ReadData(field, size, 1, true));
    // The expected bytes come straight from the decoder, run on the original file, so the check
    // below covers what the layer adds: the headers, the name and the writing of the new file.
    ASSERT_EQ(DecodeWaveletField(field.data(), source.GetDataLengthBits(), source.GetBitsPerPixel({}, false),
                                 source.GetColumns({}, false), source.GetLines({}, false), expected),
              WaveletResult::kOk);

    auto* file = new CMSGXRITFile();
    ASSERT_TRUE(file->Open(copy.string(), false));
    CSessionLayerJob job(file);
    EXPECT_TRUE(f.layer.Decompress(job, true));
    EXPECT_EQ(job.m_nResult, CSessionLayerJob::kDecompressed);
    std::string name = original.filename().string();
    // The last but one character of the name marks compression. These names have 61 characters, so
    // it is index 59, the same place the annotation text is checked at below: "C_" at the end
    // becomes "__".
    name[name.size() - 2] = '_';
    // The object handed in with the job is kept and now describes the new file.
    EXPECT_EQ(file->GetPath(), (f.Work() / name).string());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(file->GetCompressionCode(true), 0);

    CMSGXRITFile result;
    ASSERT_TRUE(result.Open((f.Work() / name).string(), false));
    // The change of name has to reach the annotation record inside the file as well, or the
    // canonical name would still call the segment compressed.
    EXPECT_EQ(result.m_annotationHeader.text[59], '_');
    EXPECT_EQ(result.GetCanonicalName(true, false, true), name);
    EXPECT_EQ(result.GetCompressionName(false, false, true), "None");
    EXPECT_FALSE(result.IsCompressed(false));
    // The line quality entries have to survive the rewriting of the headers.
    EXPECT_EQ(result.m_lineQuality.size(), source.m_lineQuality.size());
    std::vector<uint8_t> data;
    ASSERT_TRUE(result.ReadData(data, size, 1, true));
    EXPECT_EQ(data, expected);

    // A go-ahead of 0 stays 0 and touches nothing.
    CSessionLayerJob refused(new CMSGXRITFile());
    // The file in this job was not opened, so the refusal cannot depend on anything read from it.
    EXPECT_FALSE(f.layer.Decompress(refused, false));
}

TEST(MSGXRITSessionLayer, FilesWithoutTheRecordsPassUntouched) {
    Fixture f;
    test::MSGFileSpec spec;
    spec.name = test::MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202603011200");
    spec.columns = 100;
    spec.lines = 10;
    spec.representation = 3;  // compressed by the image structure, but no segment record
    const fs::path path = test::WriteMSGFile(f.Work(), spec);
    auto* file = new CMSGXRITFile();
    ASSERT_TRUE(file->Open(path.string(), false));
    CSessionLayerJob job(file);
    // The starting value is remembered instead of written out, because the point is that the layer
    // leaves it alone. Passing a file through still returns true.
    const int before = job.m_nResult;
    EXPECT_TRUE(f.layer.Decompress(job, true));
    EXPECT_EQ(job.m_nResult, before);
    EXPECT_EQ(file->GetPath(), path.string());
    EXPECT_TRUE(fs::exists(path));

    // A data field representation no decompressor knows: untouched as well.
    spec.segment = 1;
    spec.representation = 7;
    // Changes one character of the name so that the second file does not land on the path of the
    // first.
    spec.name[44] = '2';
    const fs::path other = test::WriteMSGFile(f.Work(), spec);
    auto* unknown = new CMSGXRITFile();
    ASSERT_TRUE(unknown->Open(other.string(), false));
    CSessionLayerJob unknownJob(unknown);
    EXPECT_TRUE(f.layer.Decompress(unknownJob, true));
    EXPECT_EQ(unknown->GetPath(), other.string());
}

// Two failures at different stages: the first when the decoded segment is put in place, the second
// while its data is decoded. Both have to leave the compressed file on disk and report
// kDecompressError.
TEST(MSGXRITSessionLayer, FailuresKeepTheCompressedFile) {
    Fixture f;
    const fs::path original = RealSegment("IR_039");
    const fs::path copy = f.Work() / original.filename();
    fs::copy_file(original, copy);
    std::string name = original.filename().string();
    // Works out the name that the decompressed file will want, so that it can be blocked.
    name[name.size() - 2] = '_';

    // The decompressed name is taken by a folder: the new file cannot be put in place.
    fs::create_directories(f.Work() / name / "inside");
    auto* file = new CMSGXRITFile();
    ASSERT_TRUE(file->Open(copy.string(), false));
    // Taken before the call, since the layer changes the annotation and the data length for the
    // new file and has to put both back when it fails.
    const std::string annotation = file->m_annotationHeader.text;
    const uint64_t bits = file->GetDataLengthBits();
    CSessionLayerJob job(file);
    EXPECT_FALSE(f.layer.Decompress(job, true));
    EXPECT_EQ(job.m_nResult, CSessionLayerJob::kDecompressError);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(file->GetPath(), copy.string());
    // The object still describes the compressed file on disk.
    EXPECT_EQ(file->m_annotationHeader.text, annotation);
    EXPECT_EQ(file->GetDataLengthBits(), bits);
    EXPECT_EQ(file->GetCompressionCode(true), 3);
    EXPECT_TRUE(file->IsCompressed(false));
    // Clears the way, so that the next failure can come from the damaged data alone.
    fs::remove_all(f.Work() / name);

    // A damaged data field: logged with the segment named, the file kept as it came.
    std::vector<uint8_t> bytes = test::ReadAll(copy.string());
    // Overwrites eight bytes in the middle of the file. The headers stay readable, so Open still
    // succeeds and the fault shows up in the decoding.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x05;
    }
    const fs::path damaged = f.Work() / ("damaged-" + original.filename().string());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the file is opened.
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    auto* broken = new CMSGXRITFile();
    ASSERT_TRUE(broken->Open(damaged.string(), false));
    CSessionLayerJob brokenJob(broken);
    EXPECT_FALSE(f.layer.Decompress(brokenJob, true));
    EXPECT_EQ(brokenJob.m_nResult, CSessionLayerJob::kDecompressError);
    EXPECT_EQ(brokenJob.m_nStorageFault, 0) << "a damaged field is the file's own fault";
    // Byte for byte the same, so nothing was written back to the damaged file.
    EXPECT_EQ(test::ReadAll(damaged.string()), bytes);
    EXPECT_TRUE(f.Logged("segment 8")) << "the log names the segment";
}

// The station short of descriptors as a segment is decompressed: its working copy cannot be
// read, which is the station's fault, not the file's. The job carries it as a fault of the
// station's (the layer holds the file and it is taken again), with no line blaming the file.
TEST(MSGXRITSessionLayer, AWorkingCopyTheStationCannotReadIsNoFaultOfTheFile) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    Fixture f;
    const fs::path original = RealSegment("IR_134");
    ASSERT_FALSE(original.empty());
    const fs::path copy = f.Work() / original.filename();
    fs::copy_file(original, copy);
    auto* file = new CMSGXRITFile();
    // Opened before the shortage begins, so that the failure falls in the layer's own reading of
    // the file.
    ASSERT_TRUE(file->Open(copy.string(), false));
    CSessionLayerJob job(file);
    // Starts as true, so the false checked below can only come from Decompress. It is declared
    // outside the block because the result is checked after the shortage has ended.
    bool decompressed = true;
    {
        test::DescriptorShortage shortage;
        // If the limit could not be lowered, the rest would prove nothing, so the test stops here.
        ASSERT_TRUE(shortage.Lowered());
        decompressed = f.layer.Decompress(job, true);
    }
    EXPECT_FALSE(decompressed);
    // EMFILE says that the process has no descriptors left. The job carries the error code and the
    // path, so the caller can tell this from a damaged file, where the fault stays 0.
    EXPECT_EQ(job.m_nStorageFault, EMFILE);
    EXPECT_EQ(job.m_strStorageFaultPath, copy.string());
    EXPECT_FALSE(f.Logged("decompression of")) << "no line blames the file";
    EXPECT_EQ(file->GetPath(), copy.string());
    EXPECT_TRUE(fs::exists(copy));

    // Descriptors back: the same file decompresses.
    CSessionLayerJob again(new CMSGXRITFile());
    // A new job with a newly opened object on the same path, which shows that the failed attempt
    // left the file on disk usable.
    ASSERT_TRUE(again.m_pFile->Open(copy.string(), false));
    EXPECT_TRUE(f.layer.Decompress(again, true));
    EXPECT_EQ(again.m_nStorageFault, 0);
}

TEST(MSGXRITSessionLayer, KindWordsNameTheMSGTypes) {
    Fixture f;
    // Each type number with its expected word. 200 is a type without a word and has to give an
    // empty string.
    const std::pair<uint8_t, const char*> cases[] = {{0, "image"},      {1, "gts"},      {2, "txt"},
                                                     {3, "ekm"},        {128, "prologue"}, {129, "epilogue"},
                                                     {130, "dcp"},      {144, "bin"},    {200, ""}};
    for (const auto& [type, word] : cases) {
        SCOPED_TRACE(type);
        test::MSGFileSpec spec;
        spec.type = type;
        // The type number goes into the name, so that each case writes a file of its own.
        spec.name = test::MSGName('L', "MSG4", "MSG4", "", std::to_string(type), "202603011200", "__");
        auto* file = new CMSGXRITFile();
        ASSERT_TRUE(file->Open(test::WriteMSGFile(f.Work(), spec).string(), false));
        CSessionLayerJob job(file);
        EXPECT_EQ(f.layer.GetKindWord(job), word);
    }
}

TEST(MSGXRITSessionLayer, SettingsKeepTheirValuesAndOneArchivePerType) {
    CMSGXRITSessionLayerSettings settings;
    std::vector<std::string> names;
    for (const auto& [name, archive] : settings.outputArchive.entries) names.push_back(name);
    // Sorted because the order of the archives is not part of what is checked.
    std::sort(names.begin(), names.end());
    // The xRIT ones ("Unknown", "Image data") and one per MSG file type.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha-numeric text", "Binary file", "DCP message",
                                               "Encryption key message", "GTS message", "Image data",
                                               "Repeat cycle epilogue", "Repeat cycle prologue", "Unknown"}));
    EXPECT_NE(settings.compressedArchive.path.find("Data/XRIT"), std::string::npos) << settings.compressedArchive.path;

    // Both values differ from the defaults, so finding them again shows that they were really
    // loaded and copied.
    settings.useDecryptionKey = true;
    settings.decryptionKeyPort = "/dev/ttyS1";
    ASSERT_TRUE(settings.Save(RegCurrentUser(), "Software\\Test\\MSG", nullptr));
    CMSGXRITSessionLayerSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\Test\\MSG", true, nullptr));
    EXPECT_TRUE(loaded.useDecryptionKey);
    EXPECT_EQ(loaded.decryptionKeyPort, "/dev/ttyS1");
    CMSGXRITSessionLayerSettings copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.decryptionKeyPort, "/dev/ttyS1");
    copy.SetDefaults();
    EXPECT_FALSE(copy.useDecryptionKey);
    EXPECT_TRUE(copy.decryptionKeyPort.empty());
    // The eight MSG types and "Unknown" make nine; "Image data" counts once although both sets
    // have it. Going back to the defaults must neither drop archives nor add them a second time.
    EXPECT_EQ(copy.outputArchive.entries.size(), 9u);
}

}  // namespace
}  // namespace halvarn
