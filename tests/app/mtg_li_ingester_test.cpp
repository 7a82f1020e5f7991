// The EUMETCast MTG LI ingester as the program runs it: the real lightning imager files and a
// made flash file dropped into its source folder beside an imager file are taken by the LI
// pattern only, archived per type under their own names, filed by what their names say, and
// written by a lightning database job and raw file jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_names.h"
#include "app/eumetcast_mtg_transport_layers.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/time_ex.h"
#include "layers/layer_test_support.h"
#include "missions/mtg_li_presentation_layer.h"
#include "missions/mtg_li_session_layer.h"
#include "outputs/binary_output.h"
#include "outputs/database_output.h"
#include "outputs/lightning_fixtures.h"
#include "pipeline/ingester.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "transport/acquired_file.h"
#include "session/session_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The made flash file and the imager file both start with this. Their names first differ after
// "MTI1+", LI against FCI, so the prefix alone cannot decide which of them is taken.
constexpr const char* kPrefix = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,";

using test::WaitFor;

// Sorted because a directory walk has no fixed order. Checks that compare whole lists or pick a
// file by index rely on it.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files = test::FilePathsBelow(folder);
    std::sort(files.begin(), files.end());
    return files;
}

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error, so equality with non-empty bytes also proves that the file is there.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Turns the outputs on with a lightning database job of the flashes writing into database.
bool AddFlashJob(CPresentationLayerSettings& presentation, const fs::path& database) {
    presentation.outputs.enabled = true;
    // Type 0 and output 2112 are the lightning data and its database output, as the registration
    // test below lists them.
    CDataOutputSettings* lightning = presentation.outputs.FindType(0)->FindOutput(2112);
    // Failures come back as false because gtest's ASSERT macros only work in functions returning
    // void. The caller asserts on the result instead.
    if (!lightning) return false;
    lightning->enabled = true;
    // AddJob hands back a general job. The cast fails if this output makes another kind of job,
    // and the database path below then has nowhere to go.
    auto* job = dynamic_cast<CSQLiteDatabaseOutputJob*>(lightning->AddJob(nullptr));
    if (!job) return false;
    job->name = "Flashes";
    // Service, sub type and product must be spelt as the ingester files them. The first test looks
    // the flashes up in its tree by the same "LI L2", "Full disc" and "Lightning flashes".
    job->service = "LI L2";
    job->subType = "Full disc";
    job->products = {{0, "Lightning flashes"}};
    job->databasePath = database.string();
    return true;
}

TEST(MTGLILayers, DefaultFoldersArchivesAndRegisteredOutputs) {
    RegisterProgramClasses();
    CEUMETCastMTGLITransportLayerSettings transport;
    EXPECT_TRUE(transport.lookForFiles);
    EXPECT_NE(transport.sourcePath.find("Data/LI/Acquired"), std::string::npos) << transport.sourcePath;
    EXPECT_NE(transport.archive.path.find("Data/LI/Raw"), std::string::npos) << transport.archive.path;
    CEUMETCastMTGLITransportLayer layer;
    // The unique_ptr takes over the raw pointer the layer returns, so the file object is released
    // even when an assertion ends the test early.
    std::unique_ptr<CAcquiredFile> made(layer.CreateAcquiredFile(nullptr));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassCode(), CAcquiredFile::kMTGLIFile);

    CMTGLISessionLayerSettings session;
    EXPECT_TRUE(session.outputFiles);
    EXPECT_NE(session.compressedArchive.path.find("Data/LI/Compressed"), std::string::npos);
    EXPECT_NE(session.extractedArchive.path.find("Data/LI/Extracted"), std::string::npos);
    std::vector<std::string> archives;
    for (const auto& [type, entry] : session.outputArchive.entries) archives.push_back(type);
    // Compared as an ordered list: an added, missing or moved archive type fails here. The first
    // test also uses these type names as its archive folder names.
    EXPECT_EQ(archives, (std::vector<std::string>{"Lightning data", "NetCDF data", "Repeat cycle trailer", "Unknown"}));

    // The settings register the types and output kinds the layer makes, in the same order,
    // each output pointed at the data folder.
    CMTGLIPresentationLayerSettings settings;
    // Row i is checked against MTGLIFileTypes()[i], so the order of the rows matters as much as
    // their contents. Output 4040 stands in each row, 2112 only with the lightning data.
    const struct {
        int32_t type;
        const char* name;
        std::vector<int32_t> outputs;
    } registered[] = {
        {0, "Lightning data", {2112, 4040}}, {1, "Repeat cycle trailer", {4040}}, {2, "NetCDF data", {4040}}};
    // Fatal on a mismatch, since the loop indexes both lists with the same i and would read past
    // the end of a shorter one.
    ASSERT_EQ(MTGLIFileTypes().size(), std::size(registered));
    for (size_t i = 0; i < std::size(registered); ++i) {
        SCOPED_TRACE(registered[i].name);
        EXPECT_EQ(MTGLIFileTypes()[i].type, registered[i].type);
        EXPECT_EQ(MTGLIFileTypes()[i].outputs, registered[i].outputs);
        const CDataOutputSettingsType* type = settings.outputs.FindType(registered[i].type);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->GetName(), registered[i].name);
        EXPECT_EQ(type->OutputIds(), registered[i].outputs);
        for (int32_t id : registered[i].outputs)
            EXPECT_NE(type->FindOutput(id)->defaultPath.find("Images"), std::string::npos);
    }
}

TEST(MTGLIIngesterThreads, RealFilesAreTakenArchivedFiledAndWritten) {
    // ncgen builds netCDF files such as the made flash file, and the sqlite3 command reads the
    // database back. Without either the test could not judge the result, so it is skipped, not
    // failed.
    if (!test::HaveProgram("ncgen") || !test::HaveProgram("sqlite3")) GTEST_SKIP() << "ncgen or sqlite3 missing";
    RegisterProgramClasses();
    test::TempDir dir;
    // The database is only named, while the three folders are created. Its existence later on
    // therefore shows that the job made it.
    const fs::path made = dir / "made", archive = dir / "archive", raw = dir / "raw", database = dir / "Lightning.db";
    for (const fs::path& p : {made, archive, raw}) fs::create_directories(p);

    // The real files in the order they were made (the fifth "_" field), then a flash file;
    // an imager file lies beside them.
    std::vector<fs::path> files = FilesBelow(test::SharedDir() / "testdata/mtg-li");
    // The index 4 below and the later counts hold only for this set of five files.
    ASSERT_EQ(files.size(), 5u);
    // The key is the name from "_C_EUMT_" on, so the creation time right behind it decides and the
    // product part before it does not. Files with equal keys stay in path order. A name without
    // that mark would make substr throw.
    std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        return a.filename().string().substr(a.filename().string().find("_C_EUMT_")) <
               b.filename().string().substr(b.filename().string().find("_C_EUMT_"));
    });
    // The trailer is the last of the five in creation order. It is picked before the flash file is
    // appended, and the next line guards the assumption.
    const fs::path trailer = files[4];
    ASSERT_NE(trailer.filename().string().find("CHK-TRAIL"), std::string::npos);
    // The name carries 12:00:45, 12:00:00 and 12:00:30 in that order. The test expects the product
    // under 12:00:00, not under the creation time that comes first.
    const fs::path flashes = made / (std::string(kPrefix) +
                                     "MTI1+LI-2-LFL--FD--CHK-BODY--ARC-NC4E_C_EUMT_20240101120045_L2PF_OPE_"
                                     "20240101120000_20240101120030_N__O_0073_0001.nc");
    ASSERT_TRUE(test::MakeNetCDF(flashes, test::LICdl({}), "nc4"));
    // Appended after the sort on purpose: its 2024 name would otherwise put it before the 2025
    // files. It is dropped in last.
    files.push_back(flashes);
    const std::string imagerName = std::string(kPrefix) +
                                   "MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY---NC4E_C_EUMT_20250615000118_IDPFI_OPE_"
                                   "20250615000007_20250615000017_N__O_0001_0001.nc";

    std::unique_ptr<CIngester> ingester = CreateIngester(19, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);

    // The layer makes a record of its own settings class and the ingester fills it. The cast
    // pointer only borrows from the record, so the record must outlive it. Session and
    // presentation settings below follow the same pattern: fetch, change, set back.
    std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
    ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
    // This is the ingester's own default folder, not one under the temporary directory, so it is
    // created here before the start.
    const fs::path source = transport->sourcePath;
    EXPECT_NE(source.string().find("Data/LI/Acquired"), std::string::npos) << source;
    fs::create_directories(source);

    std::unique_ptr<CLayerSettings> sessionRecord = ingester->GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(sessionRecord.get());
    ASSERT_TRUE(session && ingester->GetSessionLayer()->GetSettingsIfChanged(session, false));
    session->outputArchive.enabled = true;
    // Each type gets a folder of its own name, so a file archived under the wrong type shows up in
    // the wrong folder. Both the archive as a whole and each entry are switched on.
    for (auto& [type, entry] : session->outputArchive.entries) {
        entry.enabled = true;
        entry.path = (archive / type).string();
    }
    ASSERT_TRUE(ingester->SetSessionLayerSettings(session));

    std::unique_ptr<CLayerSettings> presentationRecord = ingester->GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(presentationRecord.get());
    ASSERT_TRUE(presentation && ingester->GetPresentationLayerSettings(presentation, false, nullptr));
    // This also switches the outputs on as a whole. The raw jobs below enable only their own
    // output and depend on it.
    ASSERT_TRUE(AddFlashJob(*presentation, database));
    struct RawJob {
        int32_t type;
        const char* product;
        const char* folder;
    };
    // Both rows carry the same product name, so only the type separates body files from the
    // trailer. The separate folders let each be checked on its own.
    const RawJob rawJobs[] = {{0, "Accumulated flashes", "AF"}, {1, "Accumulated flashes", "trailer"}};
    for (const RawJob& r : rawJobs) {
        CDataOutputSettings* output = presentation->outputs.FindType(r.type)->FindOutput(4040);
        ASSERT_TRUE(output);
        output->enabled = true;
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->name = r.folder;
        job->service = "LI L2";
        job->subType = "Full disc";
        job->products = {{0, r.product}};
        // The two accumulated flash products lie at 00:00:30 and 00:01:00. Without the time,
        // nothing set here would tell their file names apart.
        job->includeTime = true;  // a product every 30 s
        job->useDefaultPath = false;
        job->path = (raw / r.folder).string();
        fs::create_directories(job->path);
    }
    ASSERT_TRUE(ingester->SetPresentationLayerSettings(presentation));

    ASSERT_TRUE(ingester->Start(true, false, false));
    // Files are dropped in only once all layers run, so they arrive at a working ingester and are
    // not found by its start.
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));

    // Dropped in as a receiver does, oldest first: under another name, then renamed.
    std::ofstream(source / imagerName).put('x');
    // A copy would carry the current time. Stamps one second apart, from an hour ago plus 1 s to
    // plus 6 s, give the six files a clear age order.
    auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& from : files) {
        // The final name appears only through the rename, which happens within one folder. The
        // ingester thus never meets a half-copied file under a lightning name, nor one whose
        // permissions and stamp are still to be set.
        fs::copy_file(from, source / ".incoming");
        // copy_file copies the permissions too, so read-only test data would give a read-only
        // received file.
        fs::permissions(source / ".incoming", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        fs::last_write_time(source / ".incoming", stamp += std::chrono::seconds(1));
        fs::rename(source / ".incoming", source / from.filename());
    }

    // Declared outside the lambda because the checks after the wait read the tree from its last
    // refresh.
    CMTGLIPresentationLayerStatus status;
    const int64_t day = UTCSecondsFromDate(2025, 6, 15, 0, 0, 0);
    // Six rows for six dropped files. Three products share 00:00:30 and differ only by name, while
    // the trailer is filed at 00:00:00 under its own type.
    const struct {
        int32_t type;
        int64_t time;
        const char* product;
    } filed[] = {
        {0, day + 30, "Accumulated flashes"},    {0, day + 60, "Accumulated flashes"},
        {1, day, "Accumulated flashes"},         {0, day + 30, "Accumulated flash area"},
        {0, day + 30, "Accumulated flash radiance"},
        {0, UTCSecondsFromDate(2024, 1, 1, 12, 0, 0), "Lightning flashes"},
    };
    auto allFiled = [&] {
        ingester->GetPresentationLayerStatus(&status, false, nullptr);
        CAvailableData* tree = status.GetTreeCopy();
        // There may be no tree yet, which counts as not filed and keeps the wait going.
        if (!tree) return false;
        for (const auto& f : filed)
            if (!tree->FindProduct("LI L2", f.type, "Full disc", f.time, f.product)) return false;
        return true;
    };
    // Not fatal, so after a timeout the loop below still names the product that is missing.
    EXPECT_TRUE(WaitFor(allFiled, 300));
    for (const auto& f : filed) {
        SCOPED_TRACE(f.product);
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(status.GetTreeCopy()->FindProduct("LI L2", f.type, "Full disc", f.time, f.product, &product));
        EXPECT_TRUE(product->IsComplete());
    }
    // The SQL stands within single quotes for the shell, so a query must not contain any. Error
    // text is merged into the output and makes a comparison fail visibly instead of looking like
    // an empty result.
    auto query = [&](const std::string& sql) {
        return test::CommandOutput("sqlite3 '" + database.string() + "' '" + sql + "' 2>&1");
    };
    auto written = [&] {
        // The existence check stands before the query so that sqlite3 is not run on a path that is
        // not there yet. The counts are lower limits; the exact contents are compared after the
        // stop.
        return FilesBelow(raw / "AF").size() >= 2 && FilesBelow(raw / "trailer").size() >= 1 && fs::exists(database) &&
               query("SELECT count(*) FROM LightningDataSets") == "1\n";
    };
    EXPECT_TRUE(WaitFor(written, 300));
    // Stopped before the folders and the database are examined, so that no layer still moves or
    // writes files during the checks.
    EXPECT_TRUE(StopIngesterBounded(*ingester, 120000));

    // Only the imager's file is left behind; every lightning file is archived by its type,
    // under its own name.
    // (the files of the newest set stay held in ".taken" for its outputs).
    const std::vector<std::string> left = test::UnheldFileNamesBelow(source);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0], imagerName);
    std::vector<std::string> expected, archived;
    // The trailer has its own archive, which leaves five names here: four real files and the made
    // flash file.
    for (const fs::path& f : files)
        if (f.filename().string().find("CHK-TRAIL") == std::string::npos) expected.push_back(f.filename().string());
    for (const fs::path& p : FilesBelow(archive / "Lightning data")) archived.push_back(p.filename().string());
    std::sort(expected.begin(), expected.end());
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, expected);
    const std::vector<fs::path> trailers = FilesBelow(archive / "Repeat cycle trailer");
    ASSERT_EQ(trailers.size(), 1u);
    EXPECT_EQ(trailers[0].filename(), trailer.filename());
    EXPECT_EQ(Bytes(trailers[0]), Bytes(trailer));

    // The flash job: one data set of the flash file's source and spacecraft, with the flashes
    // an independent reader finds in it.
    EXPECT_EQ(query("SELECT Source, Satellite FROM LightningDataSets"), "LI L2|68\n");
    // The reader's output has one line for each flash, so counting line ends gives the number of
    // rows expected in the table.
    const std::string oracle = test::PythonLIFlashes(flashes);
    EXPECT_EQ(query("SELECT count(*) FROM LightningFlashes"),
              std::to_string(std::count(oracle.begin(), oracle.end(), '\n')) + "\n");

    // The raw jobs: each product written as it came.
    std::vector<std::string> af, afWritten;
    // The dashes right after "AF" keep out the products whose code goes on, such as flash area and
    // flash radiance.
    for (const fs::path& f : files)
        if (f.filename().string().find("LI-2-AF--FD--CHK-BODY") != std::string::npos) af.push_back(Bytes(f));
    for (const fs::path& p : FilesBelow(raw / "AF")) afWritten.push_back(Bytes(p));
    // The job gives its files names of its own, so contents are compared, not names. Sorting both
    // lists pairs equal files whatever their order.
    std::sort(af.begin(), af.end());
    std::sort(afWritten.begin(), afWritten.end());
    // A plain truth check, because EXPECT_EQ would print the whole binary contents on a failure.
    EXPECT_TRUE(af == afWritten) << FilesBelow(raw / "AF").size() << " files written";
    const std::vector<fs::path> trailerWritten = FilesBelow(raw / "trailer");
    ASSERT_EQ(trailerWritten.size(), 1u);
    EXPECT_EQ(Bytes(trailerWritten[0]), Bytes(trailer));
    for (const fs::path& p : FilesBelow(raw)) std::cout << "raw file: " << p.lexically_relative(raw).string() << "\n";
}

// With no archive, a flash file only the lightning database job finds unreadable (its outputs
// read it after it was filed) is kept in the failed-files folder as it came, and the log says so.
TEST(MTGLIIngesterThreads, AFlashFileItsOutputCannotReadIsKeptWithoutAnArchive) {
    RegisterProgramClasses();
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(19, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    auto owned = std::make_unique<test::RecordingLogger>();
    // The pointer is taken before ownership moves to the ingester. It is used until the end of the
    // test, which the ingester outlives.
    test::RecordingLogger* logger = owned.get();
    ingester->SetLogger(std::move(owned));
    std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
    ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
    // Together with the two session archives switched off below, this leaves the failed-files
    // folder as the place where the file must turn up.
    transport->archive.enabled = false;
    ASSERT_TRUE(ingester->SetTransportLayerSettings(transport));
    const fs::path source = transport->sourcePath;
    fs::create_directories(source);
    std::unique_ptr<CLayerSettings> sessionRecord = ingester->GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(sessionRecord.get());
    ASSERT_TRUE(session && ingester->GetSessionLayer()->GetSettingsIfChanged(session, false));
    session->compressedArchive.enabled = false;
    session->outputArchive.enabled = false;
    ASSERT_TRUE(ingester->SetSessionLayerSettings(session));
    std::unique_ptr<CLayerSettings> presentationRecord = ingester->GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(presentationRecord.get());
    ASSERT_TRUE(presentation && ingester->GetPresentationLayerSettings(presentation, false, nullptr));
    ASSERT_TRUE(AddFlashJob(*presentation, dir / "Lightning.db"));
    ASSERT_TRUE(ingester->SetPresentationLayerSettings(presentation));
    ASSERT_TRUE(ingester->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));

    // Filed by its name; its bytes are no netCDF file.
    const std::string name = std::string(kPrefix) +
                             "MTI1+LI-2-LFL--FD--CHK-BODY--ARC-NC4E_C_EUMT_20240101120045_L2PF_OPE_"
                             "20240101120000_20240101120030_N__O_0073_0001.nc";
    // Starts with the eight-byte HDF5 signature, as a netCDF-4 file does, but plain text follows
    // where the superblock belongs. The name is that of the readable flash file in the test above,
    // so only the contents make the difference.
    const std::string bytes = "\x89HDF\r\n\x1a\n cut short in its superblock";
    std::ofstream(source / ".incoming", std::ios::binary) << bytes;
    fs::rename(source / ".incoming", source / name);

    const fs::path kept = fs::path(FailedFolderOf(source.string())) / name;
    auto said = [&](const std::string& text) {
        // Works on a copy of the lines, since the running layers go on logging during the search.
        const std::vector<std::string> lines = logger->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // The wait is for the line that tells where the file was kept, so the checks after the stop
    // can count on the file being there.
    EXPECT_TRUE(WaitFor([&] { return said("kept in \"" + kept.string() + "\""); }, 120)) << "kept in " << kept;
    EXPECT_TRUE(StopIngesterBounded(*ingester, 60000));
    EXPECT_TRUE(said(name + "\" cannot be read"));
    // Equal bytes show that the file was kept whole, and the check on the hold folder that it was
    // moved out and not just copied.
    EXPECT_EQ(Bytes(kept), bytes);
    EXPECT_TRUE(test::HoldFilePathsBelow(HoldFolderOf(source.string())).empty()) << "nothing left held";
}

}  // namespace
}  // namespace halvarn
