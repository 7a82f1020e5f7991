// The "EUMETCast Other" chain: files dropped into the source folder are taken by the SAF masks,
// handed to the SAF session layer, decompressed and archived by format; other names stay.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "missions/mission_classes.h"
#include "layers/layer_test_support.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "session/presentation_layer_job.h"
#include "session/saf_session_layer.h"
#include "support/test_env.h"
#include "transport/eumetcast_transport_layer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::Payload;
using test::ReadAll;
using test::RunIn;
using test::TempDir;

// Takes the place of the output layer: jobs handed up stay in its queue until the test fetches
// them.
class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    ~Keeper() override { StopWorker(); }
};

// The files below folder by relative name; crash notes, which stay open for the process, are
// left out.
std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path() != CrashNoteOf(e.path().parent_path().parent_path().string()))
            names.push_back(fs::relative(e.path(), folder).string());
    // Directory order is unspecified, and the test addresses the names by index.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs transport and session layer by hand on a fake clock, from the source folder to the archive,
// and then compares the archived bytes with the payloads first written.
TEST(EUMETCastOtherChain, CompressedProductsEndDecompressedAndArchivedByFormat) {
    RegisterEUMETCastSAFClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path source = dir / "Acquired";
    fs::create_directories(source);
    test::RecordingLogger logger;
    // Declared before the two layers, so it is destroyed after the session layer that points to
    // it.
    Keeper keeper;
    CEUMETCastSAFSessionLayer session((dir / "session").string());
    CEUMETCastSAFTransportLayer transport((dir / "transport").string());
    session.SetLogger(&logger);
    transport.SetLogger(&logger);
    transport.SetNextLayer(&session);
    session.SetNextLayer(&keeper);

    CEUMETCastSAFTransportLayerSettings transportSettings;
    transportSettings.sourcePath = source.string();
    transport.ApplySettings(&transportSettings);
    transport.Initialise();
    CEUMETCastSAFSessionLayerSettings sessionSettings;
    sessionSettings.outputArchive.enabled = true;
    // Enables each format and gives it a folder named after its entry, so the path of an archived
    // file shows which format was recognised.
    for (auto& [name, archive] : sessionSettings.outputArchive.entries) {
        archive.enabled = true;
        archive.path = (dir / "Archive" / name).string();  // one folder per format
        archive.byType = false;
    }
    session.ApplySettings(&sessionSettings);
    session.Initialise();

    test::WriteBytes(source / "W_XX-EUMETSAT,GRIB.grb", Payload(120000, 7));
    test::WriteBytes(source / "W_XX-EUMETSAT,SST.nc", Payload(90000, 8));
    // Has a compressed GRIB extension but not the start of the other names, so the masks must
    // leave it in place.
    test::WriteBytes(source / "unrelated.grb.bz2", Payload(100, 9));
    // Both tools replace their input, leaving a .bz2 and a .gz file under the original names.
    RunIn(source, "bzip2 W_XX-EUMETSAT,GRIB.grb && gzip W_XX-EUMETSAT,SST.nc");
    // Ten minutes before the fake time, 11:50, so the files do not look as if they were still
    // being written.
    const int64_t old = clock.UtcMilliseconds() / 1000 - 600;
    for (const auto& e : fs::directory_iterator(source)) SetFileModificationTime(e.path().string(), old);

    for (int turn = 0; turn < 3; ++turn) {
        clock.Advance(2000);
        transport.LoopTurn();
    }
    while (session.GetQueueLength() > 0) session.LoopTurn();

    // Handed up with their held copies, which go once the output layer is done with them.
    EXPECT_EQ(keeper.GetQueueLength(), 2u);
    // The pointer is cleared after each turn. The held copy is released before its job is deleted,
    // as the output layer would do when done.
    for (CLayerJob* job = nullptr; keeper.DequeueJob(&job); job = nullptr) {
        job->ReleaseHeldFile();
        delete job;
    }
    EXPECT_EQ(FilesUnder(source), (std::vector<std::string>{"unrelated.grb.bz2"}));
    const std::vector<std::string> archived = FilesUnder(dir / "Archive");
    // Guards the two indexes below. After sorting, GRIB comes before NetCDF.
    ASSERT_EQ(archived.size(), 2u);
    // A result of 0 from rfind with start 0 means the path begins with this folder.
    EXPECT_EQ(archived[0].rfind("GRIB data/", 0), 0u) << archived[0];
    EXPECT_EQ(fs::path(archived[0]).filename(), "W_XX-EUMETSAT,GRIB.grb");
    EXPECT_EQ(archived[1].rfind("NetCDF data/", 0), 0u) << archived[1];
    EXPECT_EQ(fs::path(archived[1]).filename(), "W_XX-EUMETSAT,SST.nc");
    // Payload gives the same bytes for the same size and seed, so the expected content needs no
    // copy.
    EXPECT_EQ(ReadAll(dir / "Archive" / archived[0]), Payload(120000, 7));
    EXPECT_EQ(ReadAll(dir / "Archive" / archived[1]), Payload(90000, 8));
}

}  // namespace
}  // namespace halvarn
