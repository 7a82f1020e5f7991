// The program itself, run off-screen with this test's own HOME, store and temporary folder:
// a first start, a refused second start, SIGTERM while ingesting the real Meteosat files, and
// SIGTERM while a netCDF reader process spins on a damaged FCI chunk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/program_startup.h"
#include "forge/mtg_fci_files.h"
#include "outputs/binary_output.h"
#include "layers/layer.h"
#include "pipeline/ingester.h"
#include "pipeline/ingester_settings.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"
#include "transport/transport_layer_settings.h"

extern char** environ;

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path LogFolder() { return fs::path(GetApplicationDataFolder()) / "Log files"; }

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program, started with stdout and stderr into a file; killed if still running at the end.
class Program {
public:
    explicit Program(const fs::path& output) {
        const std::string binary = (test::BinaryDir() / "halvarn").string();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, or -1 when it did not end within the time.
    int Wait(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool WaitForText(const fs::path& file, const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (ReadText(file).find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Lines in the given order in text.
bool InOrder(const std::string& text, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

TEST(HalvarnProgram, FirstStartIsUsefulAndASecondStartIsRefused) {
    test::TempDir dir;
    Program first(dir / "first.txt");
    ASSERT_TRUE(first.Started());
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    ASSERT_TRUE(WaitForText(appLog, "Initialisation complete", 30)) << ReadText(dir / "first.txt");

    // The EUMETCast HRIT ingester reads a "Received" folder and says so in its log.
    const fs::path received = GetDefaultReceivedFolder();
    EXPECT_TRUE(fs::is_directory(received));
    EXPECT_TRUE(WaitForText(LogFolder() / "EUMETCast HRIT.log", received.string(), 5));
    // The temporary folder is the user's alone (and keyed by the settings folder the lock guards).
    const std::string prefix = std::string(kApplicationName) + "-" + std::to_string(geteuid()) + "-";
    std::vector<fs::path> temporaries;
    for (const auto& e : fs::directory_iterator(test::ProcessRoot()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) temporaries.push_back(e.path());
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(fs::status(temporaries[0]).permissions() & fs::perms::all, fs::perms::owner_all);

    Program second(dir / "second.txt");
    EXPECT_EQ(second.Wait(20), 1);
    EXPECT_NE(ReadText(dir / "second.txt").find("Morvane Halvarn is already running on this computer."),
              std::string::npos);
    // The running instance was asked to bring its window forward, and did.
    EXPECT_NE(ReadText(dir / "second.txt").find("Its window has been brought to the front."), std::string::npos)
        << ReadText(dir / "second.txt");
    EXPECT_TRUE(WaitForText(appLog, "Brought to the front by a second start", 5));

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(40), 0) << ReadText(dir / "first.txt");
    const std::string log = ReadText(appLog);
    EXPECT_TRUE(InOrder(log, {"+++ Starting +++", "Initialisation complete", "Closed by signal SIGTERM", "Closing",
                              "--- Closed ---"}))
        << log;
    // A first start logs no fault of its own.
    EXPECT_EQ(log.find("!!!"), std::string::npos) << log;
    // A second start after the first has gone is not refused.
    EXPECT_EQ(log.find("already running"), std::string::npos);
}

TEST(HalvarnProgram, SigtermWhileIngestingClosesInOrderAndLosesNoFile) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    {
        // The user has started the HRIT ingester automatically and set up a raw file job.
        std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
        CPellmoreSettings settings;
        settings.m_bStartAutomatically = true;
        ASSERT_TRUE(ingester->SetSettings(&settings));
        std::unique_ptr<CLayerSettings> record = ingester->GetPresentationLayer()->NewSettings();
        auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(ingester->GetPresentationLayerSettings(presentation, false, nullptr));
        CDataOutputSettings* output = presentation->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(4011);
        presentation->outputs.enabled = true;
        output->enabled = true;
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->service = job->subType = "MSG2";
        job->products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
        job->appendExtension = false;
        job->useDefaultPath = false;
        job->path = raw.string();
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(presentation));
        ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
    }
    RegCloseStore();
    const fs::path received = GetDefaultReceivedFolder();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
        names.push_back(e.path().filename().string());
        fs::copy_file(e.path(), received / e.path().filename());
    }

    Program program(dir / "out.txt");
    ASSERT_TRUE(program.Started());
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    ASSERT_TRUE(WaitForText(hritLog, "Starting automatically", 30)) << ReadText(dir / "out.txt");
    // Some files are under way when the signal comes.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Only the received files count: the ingester makes its hold folder beside them.
    auto left = [&] {
        long files = 0;
        for (const auto& e : fs::directory_iterator(received)) files += e.is_regular_file() ? 1 : 0;
        return files;
    };
    while (left() == static_cast<long>(names.size()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LT(left(), static_cast<long>(names.size())) << ReadText(hritLog);
    program.Signal(SIGTERM);
    // On failure the program's own output (a sanitizer report, for instance) says why.
    EXPECT_EQ(program.Wait(60), 0) << ReadText(dir / "out.txt");

    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    EXPECT_TRUE(InOrder(ReadText(appLog), {"Closed by signal SIGTERM", "Closing", "--- Closed ---"}));
    EXPECT_TRUE(InOrder(ReadText(hritLog), {"Starting automatically", "--- Stopping ---"}));
    // Every file is either still in the source folder or kept below the user's folders (not
    // in the temporary folder, whose files go at the next start, nor only as a raw output).
    const std::string temporary =
        (test::ProcessRoot() / (std::string(kApplicationName) + "-" + std::to_string(geteuid()))).string();
    std::vector<std::string> kept;
    for (auto it = fs::recursive_directory_iterator(test::ProcessRoot()); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (it->is_regular_file() && !path.starts_with(raw.string()) && !path.starts_with(temporary))
            kept.push_back(it->path().filename().string());

    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string stem = name.substr(0, name.size() - 2);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.rfind(stem, 0) == 0; }));
    }
}

TEST(HalvarnProgram, SigtermWhileAReaderSpinsClosesInOrder) {
    RegisterProgramClasses();
    test::TempDir dir;
    fs::path source;
    {
        // The MTG FCI ingester starts automatically; its source holds a chunk on which HDF5 spins.
        std::unique_ptr<CIngester> ingester = CreateIngester(18, (dir / "tmp").string());
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        CPellmoreSettings settings;
        settings.m_bStartAutomatically = true;
        ASSERT_TRUE(ingester->SetSettings(&settings));
        std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
        auto* transport = dynamic_cast<CTransportLayerSettings*>(record.get());
        ASSERT_TRUE(transport && ingester->GetTransportLayerSettings(transport, false, nullptr));
        source = transport->sourcePath;
        ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
    }
    RegCloseStore();
    fs::create_directories(source);
    fs::copy_file(test::SourceDir() / "tests/fixtures/netcdf/abi_spin.nc",
                  source / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2));

    Program program(dir / "out.txt");
    ASSERT_TRUE(program.Started());
    const fs::path fciLog = LogFolder() / "EUMETCast MTG FCI.log";
    ASSERT_TRUE(WaitForText(fciLog, "Starting automatically", 30)) << ReadText(dir / "out.txt");
    std::vector<pid_t> readers;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((readers = test::NetCDFReadersOf(program.Pid())).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(readers.empty()) << ReadText(fciLog);

    program.Signal(SIGTERM);
    // Closed well before the reader's own limit (60 s) could have ended it.
    EXPECT_EQ(program.Wait(40), 0) << ReadText(dir / "out.txt");
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    EXPECT_TRUE(InOrder(ReadText(appLog), {"Closed by signal SIGTERM", "Closing", "--- Closed ---"}));
    EXPECT_TRUE(InOrder(ReadText(fciLog), {"Starting automatically", "--- Stopping ---"}));
    EXPECT_EQ(ReadText(fciLog).find("ran out of time"), std::string::npos);
    for (const pid_t reader : readers) EXPECT_NE(kill(reader, 0), 0) << "reader " << reader << " is gone";
}

}  // namespace
}  // namespace halvarn
