// The EUMETCast LRIT and HRIT transport layers take their own service's files from a shared
// source folder; the real Meteosat-9 files dropped into an HRIT source folder go through the
// transport and the MSG session layer into the MSG tree: taken, decompressed by the wavelet
// kind, archived per file type, and a damaged segment logged and kept without stopping the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/eumetcast_xrit_transport_layers.h"
#include "missions/msg_available_data.h"
#include "foundation/time_ex.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "navigation/navigation.h"
#include "layers/layer_test_support.h"
#include "platform/file_helpers.h"
#include "session/presentation_layer_job.h"
#include "session/session_layer_status.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Stands for the presentation layer: keeps the files handed up, in order.
class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    // Ends the worker while the object is still a whole Keeper, before the base class destructor
    // begins.
    ~Keeper() override { StopWorker(); }
    // Drains the queue without waiting for a worker. The files come out in the order they were
    // handed up, and a job of another kind is dropped.
    std::vector<std::unique_ptr<CAcquiredFile>> Take() {
        std::vector<std::unique_ptr<CAcquiredFile>> files;
        CLayerJob* job = nullptr;
        while (DequeueJob(&job)) {
            // Owns the job from here, so that it is deleted at the end of the turn whatever its
            // kind.
            std::unique_ptr<CLayerJob> owned(job);
            if (auto* up = dynamic_cast<CPresentationLayerJob*>(job)) {
                files.emplace_back(up->m_pFile);
                // The file now belongs to the list, so the job, deleted at the end of this turn,
                // must no longer point to it.
                up->m_pFile = nullptr;
            }
        }
        return files;
    }
};

// Lists regular files directly in the folder. Subfolders are neither named nor entered.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to be comparable with a
    // sorted expectation.
    std::sort(names.begin(), names.end());
    return names;
}

// A notice for the UNS names, a small MSG file for the others.
void Touch(const fs::path& path, int64_t time) {
    const std::string name = path.filename().string();
    // The first letter alone decides, in either case. A name that neither service takes, such as
    // "X-000-MSG4__", still gets a real MSG file, so it is left behind for its name and not for
    // its content.
    if (name[0] == 'E' || name[0] == 'e') {
        std::ofstream(path) << "notice\n";
    } else {
        test::MSGFileSpec spec;
        spec.name = name;
        test::MSGWriter(spec).WriteTo(path.string());
    }
    // Comes last, since writing the file would set the time anew. Both branches have closed their
    // file by now.
    SetFileModificationTime(path.string(), time);
}

// Scans until nothing is left to take (a file is taken once seen unchanged by two scans).
void Scan(CTransportLayer& layer, test::FakeClock& clock) {
    // The turns run on the test's own thread: one to see a file, one to find it unchanged, and one
    // to spare.
    for (int turn = 0; turn < 3; ++turn) {
        clock.Advance(2000);
        layer.LoopTurn();
    }
}

struct ServiceCase {
    bool hrit;
    std::vector<std::string> taken;
};

// Runs the same mixed folder through each service in turn, each time with a fresh folder and
// layer, then checks both sides: what stays in the source folder and what reaches the next layer.
TEST(EUMETCastXRITTransportLayers, EachServiceTakesOnlyItsOwnFiles) {
    RegisterMSGXRITFileClasses();
    // Both services' lists mix upper and lower case names, so the upper case patterns must match
    // whatever the case.
    const std::vector<std::string> lrit = {"E-UNS_-MSG_____-ADMIN______-L_EUMETSAT_000123_01___202603011230_",
                                           "L-000-MSG4__-MSG4________-IR_108___-000001___-202603011200-C_",
                                           "l-000-msg4__-msg4________-vis006___-000001___-202603011200-c_"};
    const std::vector<std::string> hrit = {"H-000-MSG4__-MSG4________-HRV______-000001___-202603011200-C_",
                                           "e-uns_-msg_____-admin______-h_eumetsat_000124_01___202603011230_"};
    // Near misses, in order: X_ where L_ or H_ should be, two characters where the pattern wants
    // three, an extension after the name, and a first letter of no service.
    const std::vector<std::string> neither = {"E-UNS_-MSG_____-ADMIN______-X_EUMETSAT", "H-00-MSG4__-MSG4",
                                              "H-000-MSG4__-MSG4________-HRV.txt", "X-000-MSG4__"};
    for (const bool isHRIT : {false, true}) {
        SCOPED_TRACE(isHRIT ? "HRIT" : "LRIT");
        test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
        TempDir dir;
        const fs::path source = dir / "Acquired";
        fs::create_directories(source);
        // The clock counts milliseconds and file times are seconds: at 12:00:00 the files are
        // dated 11:50:00, long since written.
        const int64_t old = clock.UtcMilliseconds() / 1000 - 600;
        for (const auto* list : {&lrit, &hrit, &neither})
            for (const std::string& name : *list) Touch(source / name, old);

        std::unique_ptr<CEUMETCastXRITTransportLayer> layer;
        if (isHRIT) layer = std::make_unique<CEUMETCastHRITTransportLayer>((dir / "work").string());
        else layer = std::make_unique<CEUMETCastLRITTransportLayer>((dir / "work").string());
        EXPECT_EQ(layer->GetSourcePatterns(),
                  isHRIT ? (std::vector<std::string>{"H-?\?\?-MSG*.", "E-UNS_-*-H_*."})
                         : (std::vector<std::string>{"L-?\?\?-MSG*.", "E-UNS_-*-L_*."}));
        test::RecordingLogger logger;
        Keeper session;
        layer->SetLogger(&logger);
        layer->SetNextLayer(&session);
        CEUMETCastXRITTransportLayerSettings settings;
        settings.sourcePath = source.string();
        settings.archive.enabled = false;
        layer->ApplySettings(&settings);
        layer->Initialise();
        Scan(*layer, clock);

        const std::vector<std::string>& mine = isHRIT ? hrit : lrit;
        const std::vector<std::string>& theirs = isHRIT ? lrit : hrit;
        // What must stay is the other service's files and those of neither: 2 + 4 = 6 for LRIT, 3
        // + 4 = 7 for HRIT.
        std::vector<std::string> left = theirs;
        left.insert(left.end(), neither.begin(), neither.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(NamesIn(source), left);
        // Every file taken was handed on with its class: the notices as UNS files, whatever their case.
        EXPECT_EQ(session.GetQueueLength(), mine.size());
        CLayerJob* job = nullptr;
        size_t uns = 0;
        // The next layer's turns are not run here, so its queue still holds a job for each file
        // taken.
        while (session.DequeueJob(&job)) {
            std::unique_ptr<CLayerJob> owned(job);
            auto* file = dynamic_cast<CSessionLayerJob*>(job)->m_pFile;
            if (file->GetClassCode() == CAcquiredFile::kEUMETCastUNSFile) ++uns;
            else EXPECT_EQ(file->GetClassCode(), CAcquiredFile::kMSGXRITFile);
        }
        // Each service's list has exactly one notice, which leaves two MSG files for LRIT and one
        // for HRIT.
        EXPECT_EQ(uns, 1u);
    }
}

// A copy of a real segment with another channel in its annotation and a damaged data field.
void WriteDamagedSegment(const fs::path& real, const fs::path& folder, const std::string& channel,
                         std::string* name) {
    std::vector<uint8_t> bytes = test::ReadAll(real.string());
    std::string original = real.filename().string();
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(original);
    // A failed ASSERT leaves only this function, which must therefore return void and give the
    // name through a pointer. The caller goes on with an empty name.
    ASSERT_NE(at, std::string::npos);
    *name = original;
    // The channel starts at index 26: "H-000-" is 6 characters, "MSG2__-" 7 and "MSG2________-"
    // 13. As many characters are replaced as are put in, so the name keeps its length and can be
    // written over the old one without moving a byte of the file.
    name->replace(26, channel.size(), channel);
    std::copy(name->begin(), name->end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    // Overwrites eight bytes from the middle on, in four pairs. The file keeps its size, so it is
    // damaged but not short.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x05;
    }
    std::ofstream(folder / *name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Drives the chain by hand on one thread: the transport layer's scans fill the session layer's
// queue, the session layer's turns empty it into the Keeper, and the test itself files the results
// in the tree.
TEST(EUMETCastHRITChain, RealMeteosatFilesAreTakenDecompressedArchivedAndFiled) {
    RegisterMSGXRITFileClasses();
    test::FakeClock clock(test::UtcMs(2026, 3, 1, 12));
    TempDir dir;
    const fs::path source = dir / "Acquired";
    fs::create_directories(source);
    const fs::path real = test::SharedDir() / "testdata/msg";
    // Works on copies, because the transport layer removes what it takes from its source folder.
    for (const auto& e : fs::directory_iterator(real)) fs::copy_file(e.path(), source / e.path().filename());
    std::string damagedName;
    // The real files have no IR_120, so the damaged copy replaces none of them and anything said
    // of that channel is about this file.
    WriteDamagedSegment(real / "H-000-MSG2__-MSG2________-IR_134___-000008___-201001191200-C_", source, "IR_120",
                        &damagedName);
    const int64_t old = clock.UtcMilliseconds() / 1000 - 600;
    // The copies carry the real time of copying, while the test's clock stands at 1 March 2026, so
    // all are dated ten minutes before that clock.
    for (const auto& e : fs::directory_iterator(source)) SetFileModificationTime(e.path().string(), old);

    test::RecordingLogger logger;
    Keeper presentation;
    CMSGXRITSessionLayer session((dir / "work").string());
    CEUMETCastHRITTransportLayer transport((dir / "work").string());
    session.SetLogger(&logger);
    transport.SetLogger(&logger);
    transport.SetNextLayer(&session);
    session.SetNextLayer(&presentation);
    CEUMETCastXRITTransportLayerSettings transportSettings;
    transportSettings.sourcePath = source.string();
    transportSettings.archive.enabled = false;
    transport.ApplySettings(&transportSettings);
    transport.Initialise();
    CMSGXRITSessionLayerSettings sessionSettings;
    sessionSettings.compressedArchive.enabled = true;
    sessionSettings.compressedArchive.path = (dir / "Compressed").string();
    sessionSettings.outputArchive.enabled = true;
    // Each file type gets a folder named after it, which lets the prologue and the epilogue be
    // counted apart below.
    for (auto& [type, archive] : sessionSettings.outputArchive.entries) {
        archive.enabled = true;
        archive.path = (dir / "Archive" / type).string();
        archive.byType = false;
    }
    session.ApplySettings(&sessionSettings);
    session.Initialise();

    Scan(transport, clock);
    EXPECT_TRUE(NamesIn(source).empty());
    while (session.GetQueueLength() > 0) session.LoopTurn();

    // The damaged segment: logged with its segment, kept as it came in the compressed archive.
    bool logged = false;
    // One line must name both the channel and the segment. Two lines with one each would not do.
    for (const auto& line : logger.Lines())
        logged |= line.find("IR_120") != std::string::npos && line.find("segment 8") != std::string::npos;
    EXPECT_TRUE(logged);
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(dir / "Compressed"))
        kept |= e.path().filename() == damagedName;
    EXPECT_TRUE(kept);
    CSessionLayerStatus status;
    session.GetStatusIfChanged(&status, false);
    // Six files went in: three good image segments count here, the damaged one counts as an error,
    // and the prologue and epilogue count in neither.
    EXPECT_EQ(status.m_results[CSessionLayerJob::kDecompressed].m_nCount, 3u);
    EXPECT_EQ(status.m_results[CSessionLayerJob::kDecompressError].m_nCount, 1u);

    // Prologue and epilogue in their archives.
    for (const char* type : {"Repeat cycle prologue", "Repeat cycle epilogue"}) {
        SCOPED_TRACE(type);
        // Must hold before the loop, as the iterator throws on a folder that does not exist.
        ASSERT_TRUE(fs::exists(dir / "Archive" / type));
        size_t count = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "Archive" / type)) count += e.is_regular_file();
        EXPECT_EQ(count, 1u);
    }

    // The rest is handed up and filed in the MSG tree.
    std::vector<std::unique_ptr<CAcquiredFile>> files = presentation.Take();
    // Three image segments, the prologue and the epilogue. The damaged segment is not handed up.
    ASSERT_EQ(files.size(), 5u);
    fs::create_directories(dir / "tree");
    CMSGXRITAvailableData tree((dir / "tree").string());
    tree.SetUpdatePreviews(true);
    for (auto& file : files) {
        SCOPED_TRACE(file->GetName());
        EXPECT_FALSE(file->IsCompressed(true));
        // The pointer is null after the release, so the name and the compression are read before
        // it.
        EXPECT_TRUE(tree.AddFile(file.release()));
    }
    // The data time in the file names (201001191200), not the 2026 time of the test's clock.
    const int64_t time = UTCSecondsFromDate(2010, 1, 19, 12, 0, 0);
    for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
        SCOPED_TRACE(channel);
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(tree.FindSegment("MSG2", 0, "MSG2", time, channel, 8, &segment));
        // The received name ends in "-C_". The tree must point to the decompressed file, whose
        // name ends in "-__".
        EXPECT_EQ(segment->m_strPath.substr(segment->m_strPath.size() - 3), "-__");
        EXPECT_TRUE(fs::exists(segment->m_strPath));
        ASSERT_TRUE(segment->m_pNavigation);
        EXPECT_TRUE(segment->m_pNavigation->IsValid());
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(tree.FindProduct("MSG2", 0, "MSG2", time, channel, &product));
        EXPECT_FALSE(product->m_strPreviewImagePath.empty());
        EXPECT_TRUE(fs::exists(product->m_strPreviewImagePath)) << product->m_strPreviewImagePath;
        // HALVARN_KEEP_PREVIEWS names a folder that keeps the previews for a look at them.
        if (const char* keep = std::getenv("HALVARN_KEEP_PREVIEWS"); keep && *keep && fs::exists(product->m_strPreviewImagePath))
            fs::copy_file(product->m_strPreviewImagePath,
                          fs::path(keep) / fs::path(product->m_strPreviewImagePath).filename(),
                          fs::copy_options::overwrite_existing);
    }
    // The prologue and the epilogue are filed under numbers of their own, 128 and 129, where the
    // image channels use 0.
    EXPECT_TRUE(tree.FindProduct("MSG2", 128, "MSG2", time, "PRO"));
    EXPECT_TRUE(tree.FindProduct("MSG2", 129, "MSG2", time, "EPI"));
    // The damaged segment must leave no product behind, not even an empty one.
    EXPECT_FALSE(tree.FindProduct("MSG2", 0, "MSG2", time, "IR_120"));
}

}  // namespace
}  // namespace halvarn
