// Damaged netCDF-4 files as the program meets them: the MTG FCI and EUMETCast Other ingesters
// run side by side with the EUMETCast HRIT ingester (fed the real Meteosat files meanwhile).
// FCI chunks that are bit-flipped, cut short, crash HDF5 or make it spin, and GOES ABI files
// that crash it, each fail alone in the reader process: this process stays up, every damaged
// file is said once with its reason (the signal) in a line and a Critical alarm and is kept
// aside, and the good files of all three ingesters are filed and archived.
#include <gtest/gtest.h>

#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "forge/mtg_fci_files.h"
#include "foundation/netcdf_reader.h"
#include "foundation/time_ex.h"
#include "layers/layer_test_support.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "pipeline/ingester.h"
#include "presentation/available_data.h"
#include "presentation/xrit_presentation_layer.h"
#include "support/ingester_runs.h"
#include "support/msg_cycle_files.h"
#include "support/test_env.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kABI01 = "OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc";

fs::path Fixture(const char* name) { return test::SourceDir() / "tests/fixtures/netcdf" / name; }

std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Dropped in as a receiver does: under another name, then renamed.
void Drop(const fs::path& source, const std::string& name, const std::vector<uint8_t>& bytes) {
    Write(source / ".incoming", bytes);
    fs::rename(source / ".incoming", source / name);
}

struct Started {
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    fs::path source;
};

Started Start(int kind, const fs::path& tmp) {
    Started s;
    s.ingester = CreateIngester(kind, tmp.string());
    EXPECT_TRUE(s.ingester);
    if (!s.ingester) return s;
    s.ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    auto owned = std::make_unique<test::RecordingLogger>();
    s.logger = owned.get();
    s.ingester->SetLogger(std::move(owned));
    std::unique_ptr<CLayerSettings> record = s.ingester->GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
    EXPECT_TRUE(transport && s.ingester->GetTransportLayerSettings(transport, false, nullptr));
    if (transport) s.source = transport->sourcePath;
    fs::create_directories(s.source);
    return s;
}

// Where the log says the input of a file is kept (the last quoted path of its "kept" line);
// empty when it says nothing yet.
std::string KeptInputOf(test::RecordingLogger& logger, const std::string& name) {
    for (const std::string& line : logger.Lines()) {
        const size_t at = line.find("kept");
        if (line.find(name) == std::string::npos || at == std::string::npos) continue;
        const size_t open = line.find('"', at), close = line.rfind('"');
        if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
    }
    return {};
}

template <class Status>
bool TreeHas(CIngester& ingester, const char* service, int32_t type, const char* subType, int64_t time,
             const char* product) {
    Status status;
    ingester.GetPresentationLayerStatus(&status, false, nullptr);
    CAvailableData* tree = status.GetTreeCopy();
    CAvailableDataProduct* node = nullptr;
    return tree && tree->FindProduct(service, type, subType, time, product, &node) && node &&
           !node->m_strPreviewImagePath.empty();
}

// A small classic netCDF file (format: NC_CLASSIC_MODEL, NC_64BIT_OFFSET or NC_64BIT_DATA)
// with a "data" variable; its bytes.
std::vector<uint8_t> ClassicFile(const fs::path& path, int format) {
    int id = -1, dimension = -1, variable = -1;
    const float values[4] = {1, 2, 3, 4};
    if (nc_create(path.c_str(), NC_CLOBBER | format, &id) != NC_NOERR) return {};
    nc_def_dim(id, "x", 4, &dimension);
    nc_def_var(id, "data", NC_FLOAT, 1, &dimension, &variable);
    nc_enddef(id);
    nc_put_var_float(id, variable, values);
    nc_close(id);
    return Bytes(path);
}

TEST(DamagedNetCDFIngestThreads, EachDamagedFileFailsAloneWhileTheOtherIngestersGoOn) {
    for (const char* name : {"fci_chunk.nc", "fci_chunk_segv.nc", "abi_segv.nc", "abi_abort.nc", "abi_spin.nc"})
        ASSERT_TRUE(fs::exists(Fixture(name))) << name;
    if (!fs::exists(test::SharedDir() / "testdata/goesr" / kABI01) || !fs::exists(test::SharedDir() / "testdata/msg"))
        GTEST_SKIP() << "no real GOES-R or Meteosat files";
    RegisterProgramClasses();
    SetNetCDFReaderLimits({5, 2ull << 30});  // the spinning file is ended after 5 s
    test::TempDir dir;

    // The damaged files, each under a name its ingester takes.
    const std::vector<uint8_t> chunk = Bytes(Fixture("fci_chunk.nc"));
    std::vector<uint8_t> flipped = chunk;
    const uint8_t start[] = {0xff, 0xd8, 0xff, 0xf7};  // SOI and the JPEG-LS frame header
    const auto soi = std::search(flipped.begin(), flipped.end(), std::begin(start), std::end(start));
    ASSERT_NE(soi, flipped.end()) << "the chunk's JPEG-LS stream";
    soi[9] ^= 0x40;  // one bit of the stream's image height
    const std::vector<uint8_t> cut(chunk.begin(), chunk.begin() + std::ptrdiff_t(chunk.size() / 2));
    auto fciName = [](int n) { return test::FCIChunkName("FDHSI", "FD", "BODY", 73, n); };
    auto abiName = [](int n) {
        return "OR_ABI-L1b-RadM1-M6C01_G16_s2020001000" + std::to_string(1000 + n) + "2_e20200010001320_c20200010001364.nc";
    };
    struct Row {
        std::string what, name;
        std::vector<uint8_t> bytes;
        bool fci;
        std::string said;  // in the line and the alarm
    } rows[] = {
        {"bit-flipped FCI chunk", fciName(2), flipped, true, "the counts of ir_105 cannot be read"},
        {"FCI chunk cut short", fciName(3), cut, true, "NetCDF error"},
        {"FCI chunk that crashes HDF5", fciName(4), Bytes(Fixture("fci_chunk_segv.nc")), true, "signal SIGSEGV"},
        {"FCI chunk that spins HDF5", fciName(5), Bytes(Fixture("abi_spin.nc")), true, "ran out of time (5 s)"},
        {"ABI file that crashes HDF5", abiName(1), Bytes(Fixture("abi_segv.nc")), false, "signal SIGSEGV"},
        {"ABI file that aborts HDF5", abiName(2), Bytes(Fixture("abi_abort.nc")), false, "signal SIGABRT"},
    };

    Started fci = Start(18, dir / "tmp-fci"), other = Start(3, dir / "tmp-other");
    ASSERT_TRUE(fci.ingester && other.ingester);
    std::unique_ptr<CIngester> hrit = CreateIngester(2, (dir / "tmp-hrit").string());
    ASSERT_TRUE(hrit);
    hrit->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*hrit, 2, false, nullptr));
    const fs::path received = GetDefaultReceivedFolder();
    for (CIngester* ingester : {fci.ingester.get(), other.ingester.get(), hrit.get()}) {
        ASSERT_TRUE(ingester->Start(true, false, false));
        ASSERT_TRUE(test::WaitFor([&] { return ingester->AreAllLayersRunning(); }, 30));
    }

    // The damaged files first, then the good ones behind them in each queue.
    for (const Row& row : rows) Drop(row.fci ? fci.source : other.source, row.name, row.bytes);
    Drop(fci.source, fciName(1), chunk);
    Drop(other.source, kABI01, Bytes(test::SharedDir() / "testdata/goesr" / kABI01));
    std::vector<std::string> msg;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
        msg.push_back(e.path().filename().string());
        Drop(received, e.path().filename().string(), Bytes(e.path()));
    }

    // Every ingester files its good files.
    const int64_t fciTime = UTCSecondsFromDate(2024, 1, 1, 12, 0, 0);
    EXPECT_TRUE(test::WaitFor([&] { return TreeHas<CMTGFCIPresentationLayerStatus>(*fci.ingester, "FCI L1c", 0, "Full disc", fciTime, "IR_105"); }, 120));
    EXPECT_TRUE(test::WaitFor(
        [&] { return TreeHas<CEUMETCastSAFPresentationLayerStatus>(*other.ingester, "GOES-16", 6, "ABI-L1b", UTCSecondsFromDate(2020, 1, 1, 0, 1, 26), "RadM1-M6C01"); },
        120));
    EXPECT_TRUE(test::WaitFor(
        [&] { return TreeHas<CXRITPresentationLayerStatus>(*hrit, "MSG2", 0, "MSG2", UTCSecondsFromDate(2010, 1, 19, 12, 0, 0), "IR_134"); }, 120));

    // Each damaged file: one line and one Critical alarm naming it and why, and its input kept.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::RecordingLogger& logger = *(row.fci ? fci.logger : other.logger);
        auto lines = [&] {
            std::vector<std::string> found;
            for (const std::string& line : logger.Lines())
                if (line.find(row.name) != std::string::npos && line.find("cannot be read") != std::string::npos)
                    found.push_back(line);
            return found;
        };
        ASSERT_TRUE(test::WaitFor([&] { return !lines().empty(); }, 120));
        const std::vector<std::string> said = lines();
        EXPECT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports what it finds first and aborts: any signal.
        const std::string expected = row.said.starts_with("signal ") ? "killed by signal" : row.said;
#elif defined(__SANITIZE_THREAD__)
        // The thread sanitizer's reader handles a deadly signal itself and runs slower: the
        // file fails alone all the same, whatever reason it ends with.
        const std::string expected = row.said.starts_with("signal ") ? "cannot be read: " : row.said;
#else
        const std::string& expected = row.said;
#endif
        EXPECT_NE(said[0].find(expected), std::string::npos) << said[0];
        int alarms = 0;
        for (const std::string& alarm : logger.Alarms())
            if (alarm.find(row.name) != std::string::npos) {
                ++alarms;
                EXPECT_NE(alarm.find("|2|"), std::string::npos) << alarm;
                EXPECT_NE(alarm.find(expected), std::string::npos) << alarm;
            }
        EXPECT_EQ(alarms, 1);
        // Kept as it came: in the source's ".failed" folder or in the archive.
        std::string kept;
        ASSERT_TRUE(test::WaitFor([&] { return !(kept = KeptInputOf(logger, row.name)).empty(); }, 30));
        EXPECT_TRUE(fs::exists(kept)) << kept;
        EXPECT_EQ(Bytes(kept), row.bytes);
        std::printf("%-28s | %s | kept in %s\n", row.what.c_str(), said[0].substr(said[0].find("cannot be read")).c_str(),
                    (fs::path(kept).parent_path().filename() / fs::path(kept).filename()).c_str());
    }
    // The good chunk of the FCI ingester was not held up by its neighbours' failures.
    for (const std::string& line : fci.logger->Lines())
        EXPECT_EQ(line.find(fciName(1) + "\" cannot be read"), std::string::npos) << line;

    for (CIngester* ingester : {fci.ingester.get(), other.ingester.get(), hrit.get()})
        EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
    // The Meteosat files were archived below the application data meanwhile.
    const std::vector<std::string> archived = test::FileNamesBelow(GetApplicationDataFolder());
    for (const std::string& name : msg) {
        const std::string stem = name.substr(0, name.size() - 2);
        EXPECT_TRUE(std::any_of(archived.begin(), archived.end(), [&](const std::string& k) { return k.rfind(stem, 0) == 0; }))
            << name;
    }
}

// Small chunks (kilobytes) that declare counts no chunk holds (never written: the library
// would read gigabytes of fill values), a chunk whose counts are damaged and a netCDF-3 file
// under a chunk's name, through the
// running MTG FCI ingester: each is refused at once with its one line, its reader stays
// small, nothing that follows from it is said (the previews it could not draw, the previews
// not archived beside it), and its alarm names where its input is kept.
TEST(DamagedNetCDFIngestThreads, ChunksBeyondWhatAChunkHoldsAreRefusedWithOneLine) {
    RegisterProgramClasses();
    SetNetCDFReaderLimits({60, 2ull << 30});
    test::TempDir dir;
    const fs::path made = dir / "made";
    fs::create_directories(made);
    auto declared = [&](const std::string& name, int channels) {
        std::vector<test::FCIDeclaredChannel> list;
        const char* const first[] = {"vis_06_hr", "nir_22_hr", "vis_06"};
        for (int n = 0; n < channels; ++n) list.push_back({n < 3 ? first[n] : "ch_" + std::to_string(n), 22272, 22272});
        EXPECT_TRUE(test::WriteDeclaredFCIChunk((made / name).string(), list));
        return Bytes(made / name);
    };
    std::vector<uint8_t> flipped = Bytes(Fixture("fci_chunk.nc"));
    const uint8_t start[] = {0xff, 0xd8, 0xff, 0xf7};
    const auto soi = std::search(flipped.begin(), flipped.end(), std::begin(start), std::end(start));
    ASSERT_NE(soi, flipped.end());
    soi[9] ^= 0x40;
    auto fciName = [](int n) { return test::FCIChunkName("FDHSI", "FD", "BODY", 74, n); };
    struct Row {
        std::string what, name;
        std::vector<uint8_t> bytes;
        std::string said;
    } rows[] = {
        {"three channels of 22272 x 22272", fciName(1), declared("three.nc", 3),
         "cannot be read: the counts of vis_06_hr are 22272 x 22272 pixels, more than an FCI chunk holds"},
        {"sixty-four channels of 22272 x 22272", fciName(2), declared("sixty-four.nc", 64),
         "cannot be read: it has 64 channel groups, more than an FCI chunk holds (32)"},
        {"bit-flipped chunk", fciName(3), flipped, "cannot be read: the counts of ir_105 cannot be read"},
        // The reader's library reads a classic file as well, and finds no groups in it.
        {"netCDF-3 (CDF5) file", fciName(4), ClassicFile(made / "cdf5.nc", NC_64BIT_DATA),
         "cannot be read: no MTG FCI chunk (not a netCDF-4 file)"},
    };
    for (const Row& row : rows) ASSERT_LT(row.bytes.size(), 1024u * 1024) << row.what;

    Started fci = Start(18, dir / "tmp-fci");
    ASSERT_TRUE(fci.ingester);
    ASSERT_TRUE(fci.ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return fci.ingester->AreAllLayersRunning(); }, 30));
    const auto begun = std::chrono::steady_clock::now();
    for (const Row& row : rows) Drop(fci.source, row.name, row.bytes);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto said = [&] {
            std::vector<std::string> found;
            for (const std::string& line : fci.logger->Lines())
                if (line.find(row.name) != std::string::npos && line.find("cannot be read") != std::string::npos)
                    found.push_back(line);
            return found;
        };
        ASSERT_TRUE(test::WaitFor([&] { return !said().empty(); }, 120));
        const std::vector<std::string> lines = said();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(row.said), std::string::npos) << lines[0];
        std::printf("%-36s %s\n", row.what.c_str(), lines[0].c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_TRUE(StopIngesterBounded(*fci.ingester, 30000));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Kept as it came (set aside, or in the archive) where its line says.
        const std::string kept = KeptInputOf(*fci.logger, row.name);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(Bytes(kept), row.bytes);
        std::vector<std::string> alarms;
        for (const std::string& alarm : fci.logger->Alarms())
            if (alarm.find(row.name) != std::string::npos) alarms.push_back(alarm);
        ASSERT_EQ(alarms.size(), 1u) << ::testing::PrintToString(alarms);
        EXPECT_NE(alarms[0].find("|2|"), std::string::npos) << alarms[0];
        EXPECT_NE(alarms[0].find("File \"" + kept + "\" cannot be read: "), std::string::npos) << alarms[0];
    }
    // Nothing follows from the files in the log: not the previews their products could not
    // draw, nor those not archived beside them.
    for (const std::string& line : fci.logger->Lines()) {
        EXPECT_EQ(line.find("Failed to update preview"), std::string::npos) << line;
        EXPECT_EQ(line.find("because it has not yet been created"), std::string::npos) << line;
    }
    // The readers never held the declared counts (a child's peak, of every reader run here).
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    std::printf("refused in %.1f s; largest reader %ld MB\n", seconds, children.ru_maxrss / 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(children.ru_maxrss, 100 * 1024) << "kB";
#endif
}

// A reader that has lost its compression filter refuses every received netCDF-4 file, which
// is no fault of the files: the trial on a good compressed file finds the reader out, and the
// file is kept held with no line or alarm blaming it. Mended while the ingester runs, the
// reader is found working at its next trial and the file is taken again and filed.
TEST(DamagedNetCDFIngestThreads, AReaderThatFailsOnEveryFileBlamesNoneAndTakesThemOnceMended) {
    RegisterProgramClasses();
    SetNetCDFReaderLimits({60, 2ull << 30});
    test::TempDir dir;
    const fs::path bin = dir / "bin", reader = bin / "halvarn-netcdf-reader";
    fs::create_directories(bin);
    fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-trial.nc", bin / "halvarn-netcdf-trial.nc");
    std::ofstream(reader) << "#!/bin/sh\necho 'NetCDF error -101 (NetCDF: HDF error)' >&2\nexit 1\n";
    fs::permissions(reader, fs::perms::owner_all);
    UseNetCDFReaderProgram(reader.string());
    SetNetCDFReaderRetrySeconds(2);

    Started fci = Start(18, dir / "tmp-fci");
    ASSERT_TRUE(fci.ingester);
    ASSERT_TRUE(fci.ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return fci.ingester->AreAllLayersRunning(); }, 30));
    const std::string name = test::FCIChunkName("FDHSI", "FD", "BODY", 73, 1);
    Drop(fci.source, name, Bytes(Fixture("fci_chunk.nc")));
    auto lines = [&](const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : fci.logger->Lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    };
    const std::string kept = "Received file kept in \"" + (fci.source / ".taken" / name).string() + "\" until it can be read";
    ASSERT_TRUE(test::WaitFor([&] { return !lines(kept).empty(); }, 60)) << ::testing::PrintToString(fci.logger->Lines());
    EXPECT_NE(NetCDFReaderProblem().find("cannot read its trial file"), std::string::npos) << NetCDFReaderProblem();
    EXPECT_EQ(test::HeldFileNamesBelow(fci.source), std::vector<std::string>{name});

    // Mended while the ingester runs.
    fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-reader", bin / "mended");
    fs::rename(bin / "mended", reader);
    const std::string putBack = "The netCDF reader works: put 1 received file kept for it back into \"" +
                                fci.source.string();
    EXPECT_TRUE(test::WaitFor([&] { return !lines(putBack).empty(); }, 60))
        << ::testing::PrintToString(fci.logger->Lines());
    // Taken again and filed: the output layer has done with it.
    CLayer& output = *fci.ingester->GetPresentationLayer();
    EXPECT_TRUE(test::WaitFor([&] {
        std::string status;
        return lines("OUTP: Processing file").size() == 2 && output.GetQueueLength() == 0 &&
               output.GetStatusText(&status) && status == "Awaiting next file";
    }, 60)) << ::testing::PrintToString(fci.logger->Lines());
    EXPECT_EQ(lines(putBack).size(), 1u);
    const int64_t fciTime = UTCSecondsFromDate(2024, 1, 1, 12, 0, 0);
    EXPECT_TRUE(TreeHas<CMTGFCIPresentationLayerStatus>(*fci.ingester, "FCI L1c", 0, "Full disc", fciTime, "IR_105"));
    EXPECT_EQ(lines(kept).size(), 1u);
    EXPECT_TRUE(lines("cannot be read").empty()) << ::testing::PrintToString(lines("cannot be read"));
    for (const std::string& alarm : fci.logger->Alarms()) EXPECT_EQ(alarm.find(name), std::string::npos) << alarm;
    EXPECT_TRUE(test::FileNamesBelow(fci.source / ".failed").empty());
    EXPECT_TRUE(StopIngesterBounded(*fci.ingester, 30000));
    UseNetCDFReaderProgram({});
    SetNetCDFReaderRetrySeconds(kNetCDFReaderRetrySeconds);
}

// An operator's Stop of the ingester ends a reader that spins: the stop is not held up until
// the reader's own limit.
TEST(DamagedNetCDFIngestThreads, TheIngestersStopEndsItsSpinningReader) {
    RegisterProgramClasses();
    SetNetCDFReaderLimits({600, 2ull << 30});
    test::TempDir dir;
    Started fci = Start(18, dir / "tmp-fci");
    ASSERT_TRUE(fci.ingester);
    ASSERT_TRUE(fci.ingester->Start(true, false, false));
    ASSERT_TRUE(test::WaitFor([&] { return fci.ingester->AreAllLayersRunning(); }, 30));
    Drop(fci.source, test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2), Bytes(Fixture("abi_spin.nc")));
    std::vector<pid_t> readers;
    ASSERT_TRUE(test::WaitFor([&] { return !(readers = test::NetCDFReadersOf(getpid())).empty(); }, 60));

    EXPECT_TRUE(StopIngesterBounded(*fci.ingester, 30000));
    EXPECT_TRUE(fci.ingester->AreAllLayersStopped());
    for (const pid_t reader : readers) EXPECT_NE(kill(reader, 0), 0) << "reader " << reader << " is gone";
    // Not a failure of the file: it was not read to its end.
    for (const std::string& line : fci.logger->Lines()) EXPECT_EQ(line.find("cannot be read"), std::string::npos) << line;
}

}  // namespace
}  // namespace halvarn
