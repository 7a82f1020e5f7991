// The program itself, run off-screen with this test's own HOME, store and temporary folder:
// a first start, a refused second start, SIGTERM while ingesting the real Meteosat files, and
// SIGTERM while a netCDF reader process spins on a damaged FCI chunk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/app_settings.h"
#include "app/eumetcast_mtg_transport_layers.h"
#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "app/ui/pellmore_app.h"
#include "foundation/ui/message_box.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/output_dialogs.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "foundation/alarm_sink.h"
#include "foundation/archive_folders.h"
#include "foundation/logger.h"
#include "foundation/mail_spool.h"
#include "foundation/smtp_client.h"
#include "foundation/registry_helpers.h"
#include "forge/mtg_fci_files.h"
#include "missions/himawaricast_layers.h"
#include "missions/msg_test_files.h"
#include "outputs/binary_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/export/mission_projected_outputs.h"
#include "layers/layer.h"
#include "layers/layer_test_support.h"
#include "layers/under_way_mark.h"
#include "pipeline/ingester.h"
#include "pipeline/ingester_settings.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/cpu_load.h"
#include "support/daily_log.h"
#include "support/thread_switches.h"
#include "support/event_pump.h"
#include "support/ingester_runs.h"
#include "support/killed_at_work.h"
#include "support/msg_cycle_files.h"
#include "support/proc_files.h"
#include "support/projected_jobs.h"
#include "support/service_message_mail.h"
#include "support/small_disk.h"
#include "support/syscall_fault.h"
#include "support/test_env.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_settings.h"
#include "smtp_test_support.h"
#include "ui_test_app.h"

extern char** environ;

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path LogFolder() { return fs::path(GetApplicationDataFolder()) / "Log files"; }

// A log as one text: the part a day change moved into its dated folder before today's.
std::string ReadLog(const fs::path& log) { return test::ReadDailyLog(log); }

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// For a program started on the X display (platform "xcb"): the sanitizer build's program meets
// the caches Qt's platform keeps for the life of the process in the system's libraries (as the
// tests' own main does). Set until StartedOnX goes out of scope, which is once it has started.
class LeaksOfTheDisplayAllowed {
public:
    explicit LeaksOfTheDisplayAllowed(const fs::path& dir) {
        std::ofstream(dir / "leaks.supp") << "leak:libfontconfig\nleak:libQt6\nleak:libdbus\n";
        setenv("LSAN_OPTIONS", ("suppressions=" + (dir / "leaks.supp").string()).c_str(), 1);
    }
    ~LeaksOfTheDisplayAllowed() { unsetenv("LSAN_OPTIONS"); }
    LeaksOfTheDisplayAllowed(const LeaksOfTheDisplayAllowed&) = delete;
    LeaksOfTheDisplayAllowed& operator=(const LeaksOfTheDisplayAllowed&) = delete;
};

// The program, started with stdout and stderr into a file; killed if still running at the end.
class Program {
public:
    explicit Program(const fs::path& output, const fs::path& program = test::BinaryDir() / "halvarn",
                     const char* platform = "offscreen") {
        const std::string binary = program.string();
        setenv("QT_QPA_PLATFORM", platform, 1);
        setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        // In a process group of its own: a program the test freezes (SIGSTOP) in the test's
        // group would get the kernel's SIGHUP, and close, if whatever runs the tests left that
        // group without a parent outside it. Its own group has the test as that parent.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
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

// Waits for a line in a log, followed across a day change.
bool WaitForText(const fs::path& file, const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (ReadLog(file).find(text) == std::string::npos) {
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

// Stores a new user's EUMETCast HRIT ingester set to start automatically (unless told not to),
// with the jobs that addJobs gives it, as the user would leave it for the program's next start.
void StoreAutoStartingHRITIngester(const fs::path& temporary, const std::function<void(CIngester&)>& addJobs,
                                   bool automatically = true) {
    std::unique_ptr<CIngester> ingester = CreateIngester(2, temporary.string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
    CPellmoreSettings settings;
    settings.m_bStartAutomatically = automatically;
    ASSERT_TRUE(ingester->SetSettings(&settings));
    ASSERT_NO_FATAL_FAILURE(addJobs(*ingester));
    ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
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
    const std::string log = ReadLog(appLog);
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
    // The user has started the HRIT ingester automatically and set up a raw file job.
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        test::AddRawFileJob(ingester, 4011, "MSG2", "MSG2", {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}}, raw);
    });
    if (HasFatalFailure()) return;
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
    ASSERT_LT(left(), static_cast<long>(names.size())) << ReadLog(hritLog);
    program.Signal(SIGTERM);
    // On failure the program's own output (a sanitizer report, for instance) says why.
    EXPECT_EQ(program.Wait(60), 0) << ReadText(dir / "out.txt");

    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    EXPECT_TRUE(InOrder(ReadLog(appLog), {"Closed by signal SIGTERM", "Closing", "--- Closed ---"}));
    EXPECT_TRUE(InOrder(ReadLog(hritLog), {"Starting automatically", "--- Stopping ---"}));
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
    ASSERT_FALSE(readers.empty()) << ReadLog(fciLog);

    program.Signal(SIGTERM);
    // Closed well before the reader's own limit (60 s) could have ended it.
    EXPECT_EQ(program.Wait(40), 0) << ReadText(dir / "out.txt");
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    EXPECT_TRUE(InOrder(ReadLog(appLog), {"Closed by signal SIGTERM", "Closing", "--- Closed ---"}));
    EXPECT_TRUE(InOrder(ReadLog(fciLog), {"Starting automatically", "--- Stopping ---"}));
    EXPECT_EQ(ReadLog(fciLog).find("ran out of time"), std::string::npos);
    for (const pid_t reader : readers) EXPECT_NE(kill(reader, 0), 0) << "reader " << reader << " is gone";
}

// Regular files directly in folder (none when it is missing).
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// Sets the ingesters to start by themselves, keeping every other stored setting.
void StartAutomatically(const std::vector<int>& ids, const fs::path& temporary) {
    for (int id : ids) {
        std::unique_ptr<CIngester> ingester = CreateIngester(id, temporary.string());
        ASSERT_TRUE(ingester);
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        CPellmoreSettings settings;
        ASSERT_TRUE(ingester->GetSettings(&settings));
        settings.m_bStartAutomatically = true;
        ASSERT_TRUE(ingester->SetSettings(&settings));
        ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
    }
    RegCloseStore();
}

// The source folder an ingester's stored settings name.
fs::path SourceFolderOf(int id, const fs::path& temporary) {
    std::unique_ptr<CIngester> ingester = CreateIngester(id, temporary.string());
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    std::unique_ptr<CLayerSettings> record = ingester->GetTransportLayer()->NewSettings();
    ingester->GetTransportLayerSettings(record.get(), false, nullptr);
    RegCloseStore();
    return fs::path(dynamic_cast<CTransportLayerSettings&>(*record).sourcePath);
}

// One run of the program: started, waited for until done() holds, closed with SIGTERM.
void RunUntil(const fs::path& output, const std::function<bool()>& done, int seconds = 60,
              const fs::path& binary = test::BinaryDir() / "halvarn") {
    Program program(output, binary);
    ASSERT_TRUE(program.Started());
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Done when it holds at two looks 300 ms apart: a start puts held files back and takes
    // them again, so a state seen once may be passing.
    bool held = false;
    while (Clock::now() < deadline) {
        if (done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if ((held = done())) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(held) << ReadText(output);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
}

// The program closed (SIGTERM) three times while its mail sender connects to a port whose SYNs
// go unanswered, with the program's own bounds (30 s to connect): each close ends well within
// that bound, in order, without waiting for the connect; the mail kept through them goes once at the next
// start with a good server on the port.
TEST(HalvarnProgram, SigtermWhileTheMailSenderConnectsClosesWithinSeconds) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::UnansweredPort unanswered;
    ASSERT_TRUE(unanswered.ok());
    const int port = unanswered.port();
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
        auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(ingester.GetPresentationLayerSettings(presentation, false, nullptr));
        ASSERT_TRUE(test::AddServiceMessageMailJob(*presentation, port));
        ASSERT_TRUE(ingester.SetPresentationLayerSettings(presentation));
    });
    if (HasFatalFailure()) return;
    RegCloseStore();
    // A service message in "Received", as the reception puts it there.
    test::MSGFileSpec spec;
    spec.name = test::MSGName('H', "MSG4", "SERVICE", "ADMIN", "00001", "202603011200", "__");
    spec.type = 2;
    const std::string text = "Service message 1\r\n";
    spec.data.assign(text.begin(), text.end());
    fs::create_directories(dir / "made");
    const fs::path made = test::WriteMSGFile(dir / "made", spec);
    fs::rename(made, GetDefaultReceivedFolder() / made.filename());

    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    for (size_t close = 1; close <= 3; ++close) {
        SCOPED_TRACE(close);
        const fs::path output = dir / ("close" + std::to_string(close) + ".txt");
        const test::LogMark started(appLog);
        Program program(output);
        ASSERT_TRUE(program.Started());
        // Once this start has set up its close on SIGTERM too: on a loaded machine the count of
        // connects to the port (the kernel's table) was once seen above zero before that, and the
        // SIGTERM then ended the program unhandled.
        ASSERT_TRUE(test::WaitFor(
            [&] {
                return started.Since().find("Initialisation complete") != std::string::npos && unanswered.Hanging() > 0;
            },
            60))
            << ReadLog(hritLog);
        const auto signalled = Clock::now();
        program.Signal(SIGTERM);
        // Well inside the connect's 30 s bound, with room for a loaded machine. A sanitizer build's
        // own teardown, without any wait for the server, once took 10 s there.
#if defined(__SANITIZE_ADDRESS__)
        constexpr int kCloseBoundSeconds = 20;
#else
        constexpr int kCloseBoundSeconds = 10;
#endif
        EXPECT_EQ(program.Wait(kCloseBoundSeconds), 0) << ReadText(output);
        std::printf("  close %zu: ended %lld ms after SIGTERM\n", close,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()));
        const std::string log = ReadLog(appLog);
        EXPECT_EQ(Occurrences(log, "--- Closed ---"), close) << log;
        EXPECT_EQ(unanswered.Hanging(), 0);
    }
    const std::string hrit = ReadLog(hritLog);
    // A close is no failure of the server's.
    EXPECT_EQ(Occurrences(hrit, "Failed to send ADMIN"), 0u) << hrit;
    EXPECT_EQ(Occurrences(hrit, "Kept 1 mail from an earlier run"), 2u) << hrit;

    unanswered.Close();
    test::SmtpServer good("", port);
    ASSERT_TRUE(good.ready());
    RunUntil(dir / "good.txt", [&] { return good.Messages().size() == 1; });
    EXPECT_EQ(good.Messages().size(), 1u);
    EXPECT_NE(good.Messages().empty() ? std::string::npos : good.Messages()[0].find("Service message 1"),
              std::string::npos);
}

// The starts of a station as an operator finds them, one row each: the held files of a
// killed run put back at four starts in a row (the working folder is cleaned before the
// ingester starts, never under its feet: no valid file fails, none is taken twice or lost,
// and the first page's ingester starts and says so every time); both HimawariCast ingesters
// started together (each takes only the files of its own folder, once); a new user's MTG FCI
// files, archived by type, still there after a restart.
TEST(HalvarnProgram, StartsTakeEveryFileOnceAndKeepIt) {
    RegisterProgramClasses();
    test::TempDir dir;
    // The working folder the program will use: the same user's and the same settings store's,
    // below the temporary folder the program is given.
    setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
    const fs::path temporary = MakePrivateTemporaryFolder();
    ASSERT_FALSE(temporary.empty());
    // A new user's first start writes the settings; then HimawariCast is shown, and a start
    // writes its settings too.
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    RunUntil(dir / "first.txt", [&] { return ReadLog(appLog).find("Initialisation complete") != std::string::npos; });
    {
        CPellmoreAppSettings app;
        app.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        app.enabledIngesters[12] = app.enabledIngesters[13] = true;
        app.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        RegCloseStore();
    }
    RunUntil(dir / "shown.txt", [&] { return Occurrences(ReadLog(appLog), "Initialisation complete") == 2; });
    StartAutomatically({1, 2, 12, 13, 18}, dir / "tmp");

    const fs::path received = GetDefaultReceivedFolder();
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const fs::path lritLog = LogFolder() / "EUMETCast LRIT.log";
    std::vector<std::string> msg;
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) msg.push_back(e.path().filename().string());
    std::sort(msg.begin(), msg.end());
    {
        SCOPED_TRACE("held files of a killed run, four starts in a row");
        for (int start = 1; start <= 4; ++start) {
            SCOPED_TRACE(start);
            // What a killed run leaves: the held files and their working copies.
            const fs::path hold = received / ".taken", work = temporary / "EUMETCast HRIT";
            fs::create_directories(hold);
            fs::create_directories(work);
            for (const std::string& name : msg) {
                fs::copy_file(test::SharedDir() / "testdata/msg" / name, hold / name, fs::copy_options::overwrite_existing);
                fs::copy_file(test::SharedDir() / "testdata/msg" / name, work / name, fs::copy_options::overwrite_existing);
            }
            const test::LogMark before(hritLog);
            RunUntil(dir / "race.txt", [&] {
                const std::string run = before.Since();
                // The set of the files is never superseded: they stay held, owed to its
                // outputs, for the next start.
                return FilesIn(received).empty() &&
                       std::all_of(msg.begin(), msg.end(), [&](const std::string& name) {
                           return run.find("Processing file \"" + (received / name).string() + "\"") != std::string::npos;
                       });
            });
            const std::string run = before.Since();
            EXPECT_TRUE(InOrder(run, {"Deleted", "left-over temporary files", "Starting automatically"})) << run;
            EXPECT_EQ(FilesIn(received / ".failed"), std::vector<std::string>{}) << run;
            for (const std::string& name : msg)
                EXPECT_EQ(Occurrences(run, "Processing file \"" + (received / name).string() + "\""), 1u) << name << run;
            EXPECT_EQ(run.find("!!!"), std::string::npos) << run;
            const std::string lrit = ReadLog(lritLog);
            EXPECT_EQ(Occurrences(lrit, "Starting automatically"), static_cast<size_t>(start)) << lrit;
            EXPECT_EQ(Occurrences(lrit, "FACQ: Started"), static_cast<size_t>(start)) << lrit;
        }
    }

    // The HimawariCast segments and the MTG FCI chunks go in together, settled.
    auto sourceOf = [&](int id) { return SourceFolderOf(id, dir / "tmp"); };
    const fs::path lritFolder = sourceOf(12), hritFolder = sourceOf(13), fciFolder = sourceOf(18);
    const fs::path staged = dir / "staged";
    fs::create_directories(staged);
    auto putIn = [&](const fs::path& from, const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file(from, staged / name, fs::copy_options::overwrite_existing);
        fs::last_write_time(staged / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
        fs::rename(staged / name, folder / name);
    };
    std::vector<std::string> segments;
    for (int segment = 1; segment <= 5; ++segment) {
        segments.push_back("IMG_DK01B05_202009201110_00" + std::to_string(segment) + ".hrit.bz2");
        putIn(test::SharedDir() / "testdata/himawaricast/IMG_DK01B05_202009201110_010.hrit.bz2", hritFolder,
              segments.back());
    }
    // Of this hour: the archive keeps data by its data time for a limited time.
    char now[16];
    const std::time_t clock = std::time(nullptr);
    std::strftime(now, sizeof now, "%Y%m%d%H0007", std::gmtime(&clock));
    std::vector<std::string> chunks;
    for (int chunk = 1; chunk <= 3; ++chunk) {
        test::FCIChannelChunk c{"IR_105", 5568};
        test::ChunkRows(5568, chunk, 40, &c.startRow, &c.endRow);
        c.counts.assign(size_t(c.endRow - c.startRow + 1) * 5568u, uint16_t(100 * chunk));
        chunks.push_back(test::FCIChunkName("FDHSI", "FD", "BODY", 73, chunk, now));
        ASSERT_TRUE(test::WriteFCIChunk((dir / chunks.back()).string(), {c}));
        putIn(dir / chunks.back(), fciFolder, chunks.back());
    }
    const fs::path lritHimawariLog = LogFolder() / "HimawariCast LRIT.log", hritHimawariLog = LogFolder() / "HimawariCast HRIT.log";
    const fs::path fciLog = LogFolder() / "EUMETCast MTG FCI.log";
    const test::LogMark lritBefore(lritHimawariLog), hritBefore(hritHimawariLog);
    auto allProcessed = [](const std::string& log, const fs::path& folder, const std::vector<std::string>& names) {
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return log.find("Processing file \"" + (folder / name).string() + "\"") != std::string::npos;
        });
    };
    RunUntil(dir / "together.txt", [&] {
        return FilesIn(hritFolder).empty() && FilesIn(fciFolder).empty() &&
               allProcessed(hritBefore.Since(), hritFolder, segments) &&
               allProcessed(ReadLog(fciLog), fciFolder, chunks);
    });
    {
        SCOPED_TRACE("both HimawariCast ingesters started together");
        EXPECT_NE(lritFolder, hritFolder) << "each watches a folder of its own";
        const std::string lrit = lritBefore.Since(), hrit = hritBefore.Since();
        EXPECT_TRUE(InOrder(lrit, {"Starting automatically", "FACQ: Started"})) << lrit;
        EXPECT_EQ(lrit.find("Processing file"), std::string::npos) << lrit;
        for (const std::string& name : segments)
            EXPECT_EQ(Occurrences(hrit, "Processing file \"" + (hritFolder / name).string() + "\""), 1u) << hrit;
        EXPECT_EQ(hrit.find("Failed to move"), std::string::npos) << hrit;
        EXPECT_EQ(FilesIn(hritFolder / ".failed"), std::vector<std::string>{}) << hrit;
    }
    {
        SCOPED_TRACE("a new user's MTG FCI files after a restart");
        const size_t starts = Occurrences(ReadLog(fciLog), "FACQ: Started");
        RunUntil(dir / "restart.txt", [&] { return Occurrences(ReadLog(fciLog), "FACQ: Started") > starts; });
        // Kept below the user's data (the archive by type), not in the source folder nor in
        // the working folder, whose files go at a start.
        std::vector<std::string> kept;
        for (const auto& e : fs::recursive_directory_iterator(GetApplicationDataFolder()))
            if (e.is_regular_file() && e.path().string().rfind(fciFolder.string(), 0) != 0)
                kept.push_back(e.path().filename().string());
        for (const std::string& name : chunks) {
            const std::string stem = name.substr(0, name.find_last_of('.'));
            EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.rfind(stem, 0) == 0; }))
                << name << "\n" << ReadLog(fciLog);
        }
    }
}

// A station that takes everything: all the ingesters shown and set to start by themselves.
// At every start each says so once, and each with a data source starts (the others say they
// have none), whichever page the main window shows first.
TEST(HalvarnProgram, EveryIngesterSetToStartByItselfStartsEachTime) {
    RegisterProgramClasses();
    test::TempDir dir;
    setenv("TMPDIR", test::ProcessRoot().c_str(), 1);
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    RunUntil(dir / "first.txt", [&] { return ReadLog(appLog).find("Initialisation complete") != std::string::npos; });
    std::vector<int> ids;
    for (int id = GetFirstIngesterId(); id > 0; id = GetNextIngesterId(id)) ids.push_back(id);
    ASSERT_EQ(ids.size(), 14u);
    {
        CPellmoreAppSettings app;
        app.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        for (int id : ids) app.enabledIngesters[id] = true;
        app.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        RegCloseStore();
    }
    RunUntil(dir / "shown.txt", [&] { return Occurrences(ReadLog(appLog), "Initialisation complete") == 2; });
    StartAutomatically(ids, dir / "tmp");
    std::vector<fs::path> logs;
    for (int id : ids) logs.push_back(LogFolder() / (CreateIngester(id, (dir / "tmp").string())->GetName() + ".log"));

    const std::string started = "FACQ: Started", refused = "!!! Not started: no data source has been chosen";
    std::vector<bool> startedFirst;
    for (size_t start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        RunUntil(dir / "run.txt", [&] {
            return std::all_of(logs.begin(), logs.end(), [&](const fs::path& log) {
                const std::string text = ReadLog(log);
                return Occurrences(text, started) + Occurrences(text, refused) == start;
            });
        });
        std::vector<bool> startedNow;
        for (const fs::path& log : logs) {
            const std::string text = ReadLog(log);
            EXPECT_EQ(Occurrences(text, "Starting automatically"), start) << log << text;
            EXPECT_EQ(Occurrences(text, started) + Occurrences(text, refused), start) << log << text;
            startedNow.push_back(Occurrences(text, started) == start);
        }
        // The ingesters that take files from folders have their sources from the first start.
        EXPECT_GE(std::count(startedNow.begin(), startedNow.end(), true), 7) << ::testing::PrintToString(startedNow);
        if (start == 1) startedFirst = startedNow;
        EXPECT_EQ(startedNow, startedFirst);
    }
}

// SIGKILL while layers work on files: a kill is no fault of theirs, so the next start takes
// them again with a plain line each, and every other file, those that were waiting in a queue
// too. Killed again while it works on one of them, and again, the program has died three times
// in a row on that file with no crash noted: the start after sets it aside (it may be what
// gets the program killed, as the kernel kills a process short of memory) with the line and
// alarm of old, and takes the rest. A crash (SIGSEGV, in the thread working on the file) the
// program notes itself: the second in the work on the same file sets it aside, while the files
// other threads worked on at those moments count a death with no note each.
TEST(HalvarnProgram, AFileUnderWayAtAKillIsTakenAgainAndSetAsideOnlyAtAThird) {
    RegisterProgramClasses();
    const struct rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);  // the program started here leaves no core file of a crash on purpose
    test::TempDir dir;
    {
        std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
        ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
        RegCloseStore();
    }
    StartAutomatically({2}, dir / "tmp");
    const fs::path received = GetDefaultReceivedFolder();
    const fs::path marks = received / ".taken" / ".under-way";
    // The files a layer of the program works on (not those waiting in a queue).
    auto workedOn = [&] {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(marks))
            if (!IsOwnTemporaryName(name) && UnderWayState((received / ".taken" / name).string()) == UnderWay::kEarlierRun) names.push_back(name);
        return names;
    };
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    auto among = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const struct {
        int signal;
        int deaths;           // at which the start after sets the files aside
        std::string again;    // the line of a file taken again after death n: "%d" stands for n
        std::string because;  // why the files worked on at every death are set aside
    } rows[] = {
        {SIGKILL, 3, "stopped unexpectedly with no crash noted (a kill or a power cut, %d in a row): taken again",
         "died on it 3 times in a row"},
        {SIGSEGV, 2, "crashed (SIGSEGV): taken again once", "crashed on it twice (last SIGSEGV)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(strsignal(row.signal));
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer takes a fault over: it reports at length while the other threads run
        // on, then exits with 1, so the program's crash is not the one looked at here (the
        // layers' crash test covers the note in this build).
        if (row.signal != SIGKILL) continue;
#endif
        // A crash lets the other threads run on for the moment its handler takes: on a loaded
        // machine the files picked can be done before the process is gone, and the row is run
        // again from its start.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            bool raced = false;
            [&] {
                test::ForgetHeldFiles(received);
                fs::remove_all(received / ".failed");
                std::vector<std::string> names;
                for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) {
                    names.push_back(e.path().filename().string());
                    fs::copy_file(e.path(), received / e.path().filename(), fs::copy_options::overwrite_existing);
                }
                const test::LogMark rowStart(hritLog);
                // The files worked on at each death: the first any, each later one a file worked on at
                // every death before.
                std::vector<std::vector<std::string>> killedOn;
                std::vector<std::string> always;  // worked on at every death so far
                for (int death = 1; death <= row.deaths; ++death) {
                    SCOPED_TRACE(death);
                    const test::LogMark before(hritLog);
                    Program program(dir / ("killed-" + std::to_string(death) + ".txt"));
                    ASSERT_TRUE(program.Started());
                    // First on a compressed channel, whose work takes long enough to be met again.
                    long crashed = 0;  // the thread a crash is in
                    const bool picked = !test::KillWhenWorkingOn(
                        program.Pid(), marks,
                        [&](const std::string& name) { return name.ends_with("-C_") && (death == 1 || among(always, name)); }, 120,
                        row.signal, &crashed).empty();
                    EXPECT_EQ(program.Wait(20), 128 + row.signal);
                    ASSERT_TRUE(picked) << testing::PrintToString(always) << before.Since();
                    // What the marks say once it is dead: a crash lets the other threads run on for the
                    // moment its handler takes.
                    const std::vector<std::string> now = test::WorkedOnBy(program.Pid(), marks);
                    ASSERT_FALSE(now.empty());
                    // The files whose work died: all at a kill, those of the crashed thread at a crash.
                    const std::vector<std::string> blamed =
                        row.signal == SIGKILL ? now : test::WorkedOnBy(program.Pid(), marks, crashed);
                    if (death > 1) {
                        const std::string run = before.Since();
                        // Those worked on at every death so far say so; each file says it once.
                        for (const std::string& name : killedOn.back()) {
                            if (among(always, name)) {
                                EXPECT_EQ(Occurrences(run, "\"" + (received / name).string() + "\" was being processed when the "
                                                           "program " + StrFormat(row.again.c_str(), death - 1)),
                                          1u)
                                    << name << run;
                            } else if (row.signal != SIGKILL) {  // another thread's work
                                EXPECT_EQ(Occurrences(run, "\"" + (received / name).string() + "\" was being processed when the "
                                                           "program stopped unexpectedly with no crash noted"),
                                          1u)
                                    << name << run;
                            }
                            EXPECT_EQ(Occurrences(run, "\"" + (received / name).string() + "\" was being processed"), 1u)
                                << name << run;
                        }
                        EXPECT_EQ(Occurrences(run, "!!!"), 0u) << run;
                        EXPECT_FALSE(fs::exists(received / ".failed")) << run;
                    }
                    std::vector<std::string> still;
                    for (const std::string& name : blamed)
                        if (death == 1 || among(always, name)) still.push_back(name);
                    always = still;
                    killedOn.push_back(now);
                    // Each death is aimed at a compressed channel worked on at every one before.
                    if (std::none_of(always.begin(), always.end(),
                                     [](const std::string& name) { return name.ends_with("-C_"); })) {
                        // the files picked were done before the process was gone
                        raced = true;
                        return;
                    }
                }

                const test::LogMark before(hritLog);
                const std::vector<std::string>& last = killedOn.back();
                RunUntil(dir / "next.txt", [&] {
                    const std::string run = before.Since();
                    return FilesIn(received).empty() && workedOn().empty() &&
                           Occurrences(run, "\" was being processed when the program") == last.size();
                });
                const std::string run = before.Since();
                std::vector<std::string> setAside = always;  // those worked on at every death
                std::sort(setAside.begin(), setAside.end());
                EXPECT_EQ(FilesIn(received / ".failed"), setAside) << run;
                EXPECT_EQ(FilesIn(marks), std::vector<std::string>{}) << run;
                EXPECT_EQ(FilesIn(received / ".taken" / ".interrupted"), std::vector<std::string>{"crash-note"})
                    << "no count left";
                for (const std::string& name : setAside)
                    EXPECT_NE(run.find("!!! \"" + (received / name).string() +
                                       "\" was being processed when the program stopped unexpectedly: set aside, as the "
                                       "program " + row.because),
                              std::string::npos)
                        << run;
                for (const std::string& name : last)
                    if (!among(always, name))
                        EXPECT_EQ(Occurrences(run, "\"" + (received / name).string() + "\" was being processed"), 1u) << name;
                // The rest: taken by one of the runs and gone from the folder.
                const std::string all = rowStart.Since();
                for (const std::string& name : names)
                    EXPECT_NE(all.find("Processing file \"" + (received / name).string() + "\""), std::string::npos) << name;
            }();
            if (!raced || HasFatalFailure()) break;
            ASSERT_LT(attempt, 5) << "no compressed channel worked on at every death so far, " << attempt << " times";
        }
    }
}

// A close whose output layer outlasts its wait: the raw output's file is a FIFO no one reads, so
// the production of the first set hangs in its open (as on a share that hangs) and the stop
// cannot end it; the close gives up on the layer and ends the process, three times in a row.
// The program ended that work itself: each start after takes the set's files again and says so,
// with no death counted (none is said to be a kill or a power cut, none is set aside). Once the
// output works, the set is produced.
TEST(HalvarnProgram, FilesUnderWayAtACloseThatEndsTheProcessAreTakenAgainAndNeverSetAside) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    // Every set written under one name: the FIFO's.
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        test::AddRawFileJob(ingester, 4011, "MSG2", "MSG2", {{0, "IR_108"}}, raw, "stuck");
    });
    if (HasFatalFailure()) return;
    RegCloseStore();
    ASSERT_EQ(mkfifo((raw / "stuck").c_str(), 0600), 0);
    const fs::path received = GetDefaultReceivedFolder();
    test::ForgetHeldFiles(received);
    for (const char* cycle : {"201001191200", "201001191215"})
        for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg")) test::CopyAsCycle(e.path(), received, cycle);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path marks = received / ".taken" / ".under-way";
    auto closedOn = [&](const std::string& name) {
        return "\"" + (received / name).string() +
               "\" was being processed when the program closed without waiting any longer for its layer to stop: "
               "taken again";
    };
    std::vector<std::string> stuck;  // the files the hung production worked on at the last close
    for (int close = 1; close <= 3; ++close) {
        SCOPED_TRACE(close);
        const test::LogMark before(hritLog), app(appLog);
        Program program(dir / "closed.txt");
        ASSERT_TRUE(program.Started());
        // The production of the first set hangs with its files worked on.
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (before.Since().find("Producing \"") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<std::string> now = test::WorkedOnBy(program.Pid(), marks);
        program.Signal(SIGTERM);
        // The close waits for its layers (30 s), then for their release (10 s).
        EXPECT_EQ(program.Wait(120), 0) << ReadText(dir / "closed.txt");
        const std::string run = before.Since();
        ASSERT_GE(now.size(), 1u) << run;
        EXPECT_NE(app.Since().find("!!! Some layers had not stopped when the program closed"), std::string::npos)
            << app.Since();
        for (const std::string& name : stuck) EXPECT_EQ(Occurrences(run, closedOn(name)), 1u) << name << run;
        EXPECT_EQ(run.find("a kill or a power cut"), std::string::npos) << run;
        EXPECT_EQ(run.find("set aside"), std::string::npos) << run;
        EXPECT_FALSE(fs::exists(received / ".failed"));
        // The hung production's files, of the first cycle; a file of the next one that another
        // layer had under way at the look may be finished as the close waits for that layer.
        stuck.clear();
        std::copy_if(now.begin(), now.end(), std::back_inserter(stuck),
                     [](const std::string& name) { return name.find("-201001191200-") != std::string::npos; });
        EXPECT_FALSE(stuck.empty()) << ::testing::PrintToString(now);
    }
    // The output works again: the set is produced, its files taken again a last time.
    fs::remove(raw / "stuck");
    const test::LogMark before(hritLog);
    RunUntil(dir / "free.txt", [&] { return fs::is_regular_file(raw / "stuck"); });
    const std::string run = before.Since();
    for (const std::string& name : stuck) EXPECT_EQ(Occurrences(run, closedOn(name)), 1u) << name << run;
    EXPECT_EQ(run.find("!!!"), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(received / ".failed"));
}

// The GeoTIFF AddInfraredGeoTiffJob writes of the set of time ("yyyymmddhhmm", UTC): named by
// its local time.
std::string TiffNamed(const std::string& time) {
    struct tm utc{};
    utc.tm_year = std::stoi(time.substr(0, 4)) - 1900;
    utc.tm_mon = std::stoi(time.substr(4, 2)) - 1;
    utc.tm_mday = std::stoi(time.substr(6, 2));
    utc.tm_hour = std::stoi(time.substr(8, 2));
    utc.tm_min = std::stoi(time.substr(10, 2));
    const std::time_t at = timegm(&utc);
    struct tm local{};
    localtime_r(&at, &local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H%M", &local);
    return std::string("HRIT MSG2 IR_039-IR_108-IR_134 ") + hhmm + ".tif";
}

// A backlog of Meteosat cycles (prologue, epilogue and three IR channels each) with a GeoTIFF
// job of raw and calibrated planes, interrupted twice in a row (two stops, or two kills), the
// second time as the first set of the second run is being produced, then started once more:
// the files of every set not produced yet stay held through both, so every set is written once
// with its calibrated planes, as in an undisturbed run, though the archive read back at each
// start already holds the later cycles. Killed three times in one set's production, the program
// sets that set's files aside and makes every other set, but never that one.
TEST(HalvarnProgram, EverySetKeepsItsCalibrationThroughTwoInterruptionsInARow) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    // HALVARN_BACKLOG_CYCLES sets a longer backlog for runs by hand (40 as a station's restart
    // after downtime); the suite runs 8.
    const char* cycles = std::getenv("HALVARN_BACKLOG_CYCLES");
    const int kCycles = cycles ? std::max(2, std::atoi(cycles)) : 8;
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path tif = dir / "tif";
    // A map large enough that a set takes a while to produce.
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 1500, 4));
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        test::AddInfraredGeoTiffJob(ingester, tif.string());
    });
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path received = GetDefaultReceivedFolder();
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    int day = 19;  // each row a day of its own, later than the sets the archive holds
    const struct {
        const char* what;
        int signal;
        bool bothInProduction;  // the first interruption too comes as a set is being produced
        int interruptions = 2;
    } rows[] = {
        {"two stops", SIGTERM, false},
        {"two kills", SIGKILL, false},
        // Both in the production of the same set, the first run's first: a kill is no fault of
        // the set's files, which are taken again each time and not set aside.
        {"two kills in one set's production", SIGKILL, true},
        // The third sets them aside, and the set is not made afterwards, not even from their
        // copies the start reads back from the archive; every other set is.
        {"three kills in one set's production", SIGKILL, true, 3},
    };
    for (const auto& row : rows) {
        const int signal = row.signal;
        SCOPED_TRACE(row.what);
        // Nothing of the row before: its latest set, held and archived, would be produced first.
        test::ForgetHeldFiles(received);
        fs::remove_all(received.parent_path() / "Archive");
        fs::remove_all(tif);
        fs::create_directories(tif);
        auto cycleTime = [&, day](int cycle) {
            const int minutes = 12 * 60 + 15 * cycle;
            return StrFormat("201001%02d%02d%02d", day, minutes / 60, minutes % 60);
        };
        for (int cycle = 0; cycle < kCycles; ++cycle)
            for (const auto& e : fs::directory_iterator(real)) test::CopyAsCycle(e.path(), received, cycleTime(cycle));
        ++day;
        const test::LogMark rowStart(hritLog);
        // Interrupted once a set is written and its files have gone (no set being produced), or
        // as the first set is produced, then as the next run produces its first set: the set's
        // files are marked worked on together only then. The program goes in short slices,
        // frozen between them, so what is looked at is what the signal meets.
        const fs::path marks = received / ".taken" / ".under-way";
        std::vector<std::vector<std::string>> interruptedOn;  // the files worked on at each
        for (int interruption = 1; interruption <= row.interruptions; ++interruption) {
            SCOPED_TRACE(interruption);
            const bool first = interruption == 1;
            Program program(dir / "interrupted.txt");
            ASSERT_TRUE(program.Started());
            // The set (its data time) with the most files among names.
            const auto busiestSet = [](const std::vector<std::string>& names, size_t* files) {
                std::map<std::string, size_t> bySet;
                for (const std::string& name : names) ++bySet[name.substr(name.size() - 15, 12)];
                const auto most = std::max_element(bySet.begin(), bySet.end(),
                                                   [](const auto& a, const auto& b) { return a.second < b.second; });
                *files = most == bySet.end() ? 0 : most->second;
                return most == bySet.end() ? std::string() : most->first;
            };
            auto reached = [&] {
                const std::vector<std::string> on = test::WorkedOnBy(program.Pid(), marks);
                const size_t worked = on.size();
                if (row.bothInProduction) {
                    // All the files of a set carry a working mark while it is produced; each layer
                    // works on one file at a time, so four of one set are only seen then. After
                    // the first, the set is the one the first interruption met.
                    size_t files = 0, before = 0;
                    const std::string set = busiestSet(on, &files);
                    if (files < 4 || (!first && set != busiestSet(interruptedOn.front(), &before))) return false;
                    // Killed three times, only they: a file of the next set that another layer
                    // worked on at every kill would be set aside too (a death in a row each time).
                    return row.interruptions < 3 || files == worked;
                }
                if (!first) return worked >= 2;
                return !FilesIn(tif).empty() && worked < 2 &&
                       FilesIn(received).size() + FilesIn(received / ".taken").size() < kCycles * 5u;
            };
            bool met = false;
            int status = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            while (!met && Clock::now() < deadline) {
                program.Signal(SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                program.Signal(SIGSTOP);
                if (waitpid(program.Pid(), &status, WUNTRACED) != program.Pid() || !WIFSTOPPED(status)) break;
                met = reached();
            }
            // Ended before the test's signal: what it said is in the program's own log.
            ASSERT_TRUE(WIFSTOPPED(status)) << "the program ended by itself (status " << status << ")\n"
                                            << ReadLog(LogFolder() / (std::string(kApplicationName) + ".log"));
            interruptedOn.push_back(test::WorkedOnBy(program.Pid(), marks));
            program.Signal(signal);
            program.Signal(SIGCONT);
            EXPECT_EQ(program.Wait(60), signal == SIGTERM ? 0 : 128 + SIGKILL) << ReadText(dir / "interrupted.txt");
            ASSERT_TRUE(met) << ReadLog(hritLog);
        }
        // The files worked on at every interruption: set aside at the third. Besides the set
        // being produced, that may be a file of the next set another layer worked on each time.
        std::vector<std::string> always = interruptedOn.front();
        for (const std::vector<std::string>& on : interruptedOn)
            std::erase_if(always, [&](const std::string& name) { return std::find(on.begin(), on.end(), name) == on.end(); });
        std::sort(always.begin(), always.end());
        const bool setAside = row.interruptions >= 3;
        // The GeoTIFF of each set that keeps all its files: every set but the latest (never
        // superseded) and those with a file set aside.
        std::map<std::string, int> asideIn;  // set aside, by the time of their set
        if (setAside)
            for (const std::string& name : always) ++asideIn[name.substr(name.size() - 15, 12)];
        std::vector<std::string> whole;
        for (int cycle = 0; cycle + 1 < kCycles; ++cycle) {
            const std::string time = cycleTime(cycle);
            if (!asideIn.count(time)) whole.push_back(TiffNamed(time));
        }
        const test::LogMark lastStart(hritLog);
        auto made = [&](const std::vector<std::string>& names) {
            return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return fs::exists(tif / name); });
        };
        RunUntil(dir / "last.txt", [&] { return FilesIn(received).empty() && made(whole); }, 180 + 10 * kCycles);
        const std::string log = rowStart.Since();
        EXPECT_TRUE(made(whole)) << testing::PrintToString(FilesIn(tif));
        if (!setAside) EXPECT_EQ(FilesIn(tif).size(), whole.size()) << testing::PrintToString(FilesIn(tif));
        EXPECT_EQ(Occurrences(log, "without the calibrated planes"), 0u) << log;
        for (const std::string& name : FilesIn(tif)) {
            SCOPED_TRACE(name);
            const std::string info = test::CommandOutput("gdalinfo '" + (tif / name).string() + "' 2>&1");
            for (const char* channel : {"IR_039", "IR_108", "IR_134"})
                EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel << info;
        }
        // None twice: what a run wrote is never written again.
        EXPECT_EQ(Occurrences(log, "Produced \""), FilesIn(tif).size()) << log;
        if (setAside) {
            const std::string last = lastStart.Since();
            std::printf("[ kill/kill/kill ] %zu files worked on at every kill, %zu sets, %zu set aside, %zu read back\n",
                        always.size(), FilesIn(tif).size(), FilesIn(received / ".failed").size(),
                        Occurrences(last, "is a copy of a file set aside"));
            // The set being produced at every kill: never made, though the start reads its
            // archived copies back.
            const auto doomed = std::max_element(asideIn.begin(), asideIn.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            ASSERT_NE(doomed, asideIn.end());
            EXPECT_GE(doomed->second, 4) << "every kill in one set's production: " << testing::PrintToString(interruptedOn);
            EXPECT_FALSE(fs::exists(tif / TiffNamed(doomed->first))) << testing::PrintToString(FilesIn(tif));
            EXPECT_EQ(asideIn.size(), 1u) << "only that set's files: " << testing::PrintToString(always);
            EXPECT_EQ(FilesIn(tif).size(), static_cast<size_t>(kCycles - 2)) << testing::PrintToString(FilesIn(tif));
            EXPECT_EQ(FilesIn(received / ".failed"), always) << log;
            for (const std::string& name : always)
                EXPECT_EQ(Occurrences(last, "!!! \"" + (received / name).string() +
                                                "\" was being processed when the program stopped unexpectedly: set "
                                                "aside, as the program died on it 3 times in a row"),
                          1u)
                    << name << last;
            EXPECT_NE(last.find("Latest data read back from the archive"), std::string::npos) << last;
            EXPECT_EQ(Occurrences(log, "stopped unexpectedly: set aside"), always.size()) << log;
            continue;
        }
        // No file blamed for an interruption, even one a set's production met twice.
        EXPECT_EQ(FilesIn(received / ".failed"), std::vector<std::string>{}) << log;
        EXPECT_EQ(Occurrences(log, "stopped unexpectedly: set aside"), 0u) << log;
        if (row.bothInProduction) {
            std::vector<std::string> twice;
            for (const std::string& name : interruptedOn.front())
                if (std::find(interruptedOn.back().begin(), interruptedOn.back().end(), name) != interruptedOn.back().end())
                    twice.push_back(name);
            std::printf("[ kill/kill ] %zu files worked on at both kills, %zu sets, %zu set aside\n", twice.size(),
                        FilesIn(tif).size(), FilesIn(received / ".failed").size());
            EXPECT_GE(twice.size(), 4u) << "both kills in one set's production: " << testing::PrintToString(interruptedOn);
            EXPECT_GE(Occurrences(log, "(a kill or a power cut, 2 in a row): taken again"), 4u) << log;
        }
    }
}

// The program's descriptors short for a while (its soft limit lowered to 30 from outside, as
// prlimit does) while a GeoTIFF job owes sets for want of room, and room is made meanwhile: the
// program ends on nothing, the owed sets wait while the descriptors are short rather than fail,
// and once they are back every set is made once, with every band. HALVARN_SHORTAGE_SECONDS sets
// the shortage's length for runs by hand (the suite: a minute, as an operator's test would).
// whileFilesMove: the shortage comes as the first set fails, with the later cycles' files still
// on their way through the chain; otherwise once every file has been through it.
void RunDescriptorShortageWhileSetsAreOwed(bool whileFilesMove) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reads an object's type information through a pipe of its own, which the
    // shortage refuses, and then takes the work the layers do on files for a fault of its own.
    if (whileFilesMove) GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
#endif
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real) || !test::HaveProgram("gdalinfo")) GTEST_SKIP() << "no shared test data or GDAL";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a full disk";
    const char* span = std::getenv("HALVARN_SHORTAGE_SECONDS");
    const int kShortage = span ? std::max(5, std::atoi(span)) : 60;
    constexpr int kCycles = 5;
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path tif = dir / "tif";
    // A disk an export fits on, filled but for a few kilobytes: the job owes its sets.
    const test::SmallDisk disk(tif, 16 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount";
    ASSERT_TRUE(disk.Fill("filler", 64 * 1024));
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 20));
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        test::AddInfraredGeoTiffJob(ingester, tif.string());
    });
    if (testing::Test::HasFatalFailure()) return;
    RegCloseStore();
    const fs::path received = GetDefaultReceivedFolder();
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    std::vector<std::string> sets;  // every set but the latest, which no later file supersedes
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::string at = StrFormat("20100119%02d%02d", 12 + 15 * cycle / 60, 15 * cycle % 60);
        for (const auto& e : fs::directory_iterator(real)) test::CopyAsCycle(e.path(), received, at);
        if (cycle + 1 < kCycles) sets.push_back(TiffNamed(at));
    }
    const test::LogMark start(hritLog);
    const fs::path output = dir / "short.txt";
    // On an X display where there is one: the window is drawn through the shortage too (the
    // alarms window opens in it), and the close is had by the signal as ever.
    const bool onX = test::XvfbInstalled() && test::StartXvfb();
    std::optional<LeaksOfTheDisplayAllowed> allowed;
    if (onX) allowed.emplace(dir.path());
    Program program(output, test::BinaryDir() / "halvarn", onX ? "xcb" : "offscreen");
    allowed.reset();
    ASSERT_TRUE(program.Started());
    // Every file taken, the job's sets owed.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline &&
           !(FilesIn(received).empty() && Occurrences(start.Since(), "GeoTIFF output: !!! Failed to produce \"") > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(FilesIn(received).empty()) << start.Since();
    ASSERT_GT(Occurrences(start.Since(), "GeoTIFF output: !!! Failed to produce \""), 0u) << start.Since();
    // The sets are owed, and either the chain is still (every file has been through the output
    // layer) or files are still under way.
    const size_t copied = kCycles * static_cast<size_t>(std::distance(fs::directory_iterator(real), {}));
    std::string seen = start.Since();
    auto still = Clock::now();
    while (!whileFilesMove && Clock::now() < deadline) {
        const std::string now = start.Since();
        if (now != seen) {
            seen = now;
            still = Clock::now();
        } else if (Occurrences(now, "OUTP: Processing file") >= copied && Clock::now() - still > std::chrono::seconds(3)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (whileFilesMove)
        ASSERT_LT(Occurrences(seen, "OUTP: Processing file"), copied) << "no file left under way\n" << seen;
    else
        ASSERT_GE(Occurrences(seen, "OUTP: Processing file"), copied) << seen;

    struct rlimit before{}, short_{};
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    short_ = before;
    short_.rlim_cur = 30;
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, &short_, nullptr), 0);
    const test::LogMark shortage(hritLog);
    fs::remove(tif / "filler");  // room, while the descriptors are short
    EXPECT_EQ(program.Wait(kShortage), -1) << "ended in the shortage\n" << ReadText(output) << start.Since();
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    const std::string during = shortage.Since();
    std::printf("[ shortage ] %zu sets made while short, %zu owed set tries\n", Occurrences(during, "Produced \""),
                Occurrences(during, "owes for a fault of its storage"));

    const auto made = [&] {
        return std::all_of(sets.begin(), sets.end(), [&](const std::string& name) { return fs::exists(tif / name); });
    };
    // Made, and said so: a file is written before its line.
    const auto said = [&] { return Occurrences(start.Since(), "GeoTIFF output: Produced \"") >= sets.size(); };
    const auto after = Clock::now() + std::chrono::seconds(180);
    while (Clock::now() < after && !(made() && said()) && program.Wait(0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(made()) << testing::PrintToString(FilesIn(tif)) << "\n" << start.Since();
    EXPECT_EQ(program.Wait(0), -1) << "ended\n" << ReadText(output);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
    const std::string log = start.Since();
    // Each once, whole, and none given up.
    EXPECT_EQ(Occurrences(log, "GeoTIFF output: Produced \""), FilesIn(tif).size()) << log;
    EXPECT_EQ(Occurrences(log, "cannot be made"), 0u) << log;
    EXPECT_EQ(Occurrences(log, "without the calibrated planes"), 0u) << log;
    // The shortage is the station's, never a file's: none failed, none set aside or left over.
    for (const char* blame : {"Failed to decompress", "!!! Input of", "Failed to update preview", "no navigation for"})
        EXPECT_EQ(Occurrences(log, blame), 0u) << blame << "\n" << log;
    EXPECT_EQ(FilesIn(received / ".failed"), std::vector<std::string>{}) << log;
    for (const std::string& name : FilesIn(tif)) {
        SCOPED_TRACE(name);
        const std::string info = test::CommandOutput("gdalinfo '" + (tif / name).string() + "' 2>&1");
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            EXPECT_GT(test::BandNamed(info, std::string(channel) + " - temperature"), 0) << channel << info;
    }
}

TEST(HalvarnProgram, ADescriptorShortageWhileSetsAreOwedEndsNothingAndEverySetIsMadeOnceAfter) {
    RunDescriptorShortageWhileSetsAreOwed(false);
}

TEST(HalvarnProgram, ADescriptorShortageWhileFilesAreUnderWayStrandsNoneAndEverySetIsMadeOnceAfter) {
    RunDescriptorShortageWhileSetsAreOwed(true);
}

// The program installed without its netCDF reader, with one it cannot run, or with one that
// does not work (hangs, prints garbage, exits without a word): it says so once at start, and
// the received netCDF files (an MTG FCI chunk, a real GOES ABI file) are kept as they came,
// untouched and not blamed, until a start finds a working reader; then they are taken as any
// file.
TEST(HalvarnProgram, WithoutItsNetCDFReaderItSaysSoOnceAndKeepsTheFilesForAStartThatHasIt) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path abi = test::SharedDir() / "testdata/goesr" /
                         "OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc";
    if (!fs::exists(abi)) GTEST_SKIP() << "no real GOES-R file";
    {
        CPellmoreAppSettings app;
        app.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        app.enabledIngesters[3] = app.enabledIngesters[18] = true;
        app.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        RegCloseStore();
    }
    StartAutomatically({3, 18}, dir / "tmp");
    auto sourceOf = [&](int id) { return SourceFolderOf(id, dir / "tmp"); };
    const fs::path fciFolder = sourceOf(18), otherFolder = sourceOf(3);
    ASSERT_FALSE(fciFolder.empty() || otherFolder.empty());
    // The program alone in a folder of its own.
    const fs::path bin = dir / "bin", program = bin / "halvarn", reader = bin / "halvarn-netcdf-reader";
    fs::create_directories(bin);
    fs::copy_file(test::BinaryDir() / "halvarn", program);
    // The file a reader is tried on lies beside it.
    fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-trial.nc", bin / "halvarn-netcdf-trial.nc");
    const fs::path chunkName = test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2);
    {
        test::FCIChannelChunk c{"IR_105", 5568};
        test::ChunkRows(5568, 2, 40, &c.startRow, &c.endRow);
        c.counts.assign(size_t(c.endRow - c.startRow + 1) * 5568u, uint16_t(500));
        ASSERT_TRUE(test::WriteFCIChunk((dir / chunkName).string(), {c}));
        fs::create_directories(fciFolder);
        fs::rename(dir / chunkName, fciFolder / chunkName);
        fs::create_directories(otherFolder);
        fs::copy_file(abi, otherFolder / abi.filename());
    }
    const std::vector<uint8_t> chunkBytes = [&] {
        std::ifstream in(fciFolder / chunkName, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path fciLog = LogFolder() / "EUMETCast MTG FCI.log", otherLog = LogFolder() / "EUMETCast Other.log";
    auto held = [&] {
        return FilesIn(fciFolder / ".taken") == std::vector<std::string>{chunkName.string()} &&
               FilesIn(otherFolder / ".taken") == std::vector<std::string>{abi.filename().string()};
    };

    struct Start {
        const char* what;
        fs::perms readerMode;  // none: no reader beside the program
        const char* script;    // a reader of its own in place of the real one
        const char* said;
    } starts[] = {
        {"no reader", fs::perms::none, nullptr,
         "!!! The netCDF reader (halvarn-netcdf-reader) is missing: received netCDF files are kept in their source "
         "folders until it is there and the program is started again"},
        {"a reader that cannot be run", fs::perms::owner_read | fs::perms::owner_write, nullptr,
         "is not executable: received netCDF files are kept"},
        {"a reader that hangs", fs::perms::owner_all, "exec sleep 600\n",
         "does not work (it does not answer within 10 s): received netCDF files are kept in their source folders "
         "until it is mended (it is tried again every 5 minutes)"},
        {"a reader that prints garbage", fs::perms::owner_all,
         "printf '\\001\\377garbage' >&3\nprintf 'garbage'\nexit 0\n",
         "does not work (it takes an empty file for a netCDF file): received netCDF files are kept"},
        {"a reader that exits silently", fs::perms::owner_all, "exit 0\n",
         "does not work (it takes an empty file for a netCDF file): received netCDF files are kept"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        if (start.script) {
            fs::remove(reader);
            std::ofstream(reader) << "#!/bin/sh\n" << start.script;
            fs::permissions(reader, start.readerMode);
        } else if (start.readerMode != fs::perms::none) {
            fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-reader", reader, fs::copy_options::overwrite_existing);
            fs::permissions(reader, start.readerMode);
        }
        const test::LogMark app(appLog), fci(fciLog), other(otherLog);
        RunUntil(dir / "out.txt", [&] {
            const std::string run = fci.Since();
            return held() && Occurrences(other.Since(), "Received file kept in") == 1 &&
                   Occurrences(run, "Received file kept in") == 1;
        }, 60, program);
        const std::string appRun = app.Since();
        EXPECT_EQ(Occurrences(appRun, start.said), 1u) << appRun;
        EXPECT_EQ(Occurrences(appRun, "netCDF reader"), 1u) << appRun;
        for (const test::LogMark* from : {&fci, &other}) {
            const std::string run = from->Since();
            // Kept untouched, said once: neither archived, nor filed, nor failed.
            EXPECT_EQ(Occurrences(run, "netCDF reader"), 1u) << run;
            EXPECT_EQ(run.find("cannot be read"), std::string::npos) << run;
            EXPECT_EQ(run.find("Archived"), std::string::npos) << run;
            EXPECT_EQ(run.find("preview"), std::string::npos) << run;
        }
        EXPECT_EQ(FilesIn(fciFolder / ".failed"), std::vector<std::string>{});
        EXPECT_EQ(FilesIn(otherFolder / ".failed"), std::vector<std::string>{});
    }
    {
        std::ifstream in(fciFolder / ".taken" / chunkName, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), chunkBytes);
    }

    // The reader put right: the next start takes both files and files them.
    fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-reader", reader, fs::copy_options::overwrite_existing);
    fs::permissions(reader, fs::perms::owner_all);
    const test::LogMark app(appLog), fci(fciLog), other(otherLog);
    RunUntil(dir / "mended.txt", [&] {
        return fci.Since().find("Updated preview") != std::string::npos &&
               other.Since().find("Updated preview") != std::string::npos;
    }, 60, program);
    EXPECT_EQ(app.Since().find("netCDF reader"), std::string::npos);
    for (const test::LogMark* from : {&fci, &other}) {
        const std::string run = from->Since();
        EXPECT_EQ(run.find("cannot be read"), std::string::npos) << run;
        EXPECT_EQ(run.find("netCDF reader"), std::string::npos) << run;
    }
    EXPECT_NE(fci.Since().find("Processing file \"" + (fciFolder / chunkName).string() + "\""),
              std::string::npos);
    EXPECT_EQ(FilesIn(fciFolder), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(fciFolder / ".failed"), std::vector<std::string>{});
}

// One received file that fails every read (a bad sector: strace fails the program's reads of it)
// comes alone, and the other four files of its cycle come once the taking has stopped for it:
// they are archived as they come, not after the station's 5-minute retry, and the bad file is
// tried as its own fault and set aside with its line.
TEST(HalvarnProgram, AnUnreadableFileAloneHoldsUpNoFileThatComesAfterIt) {
    if (!test::HaveProgram("strace")) GTEST_SKIP() << "no strace";
    RegisterProgramClasses();
    test::TempDir dir;
    StoreAutoStartingHRITIngester(dir / "tmp", [](CIngester&) {});
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path real = test::SharedDir() / "testdata/msg";
    std::vector<fs::path> later;
    std::string bad;
    for (const auto& e : fs::directory_iterator(real)) {
        if (e.path().filename().string().find("IR_134") != std::string::npos) bad = e.path().filename().string();
        else later.push_back(e.path());
    }
    ASSERT_EQ(later.size(), 4u);
    const fs::path received = GetDefaultReceivedFolder();
    Program program(dir / "out.txt");
    ASSERT_TRUE(program.Started());
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    ASSERT_TRUE(WaitForText(hritLog, "FACQ: Started", 60)) << ReadText(dir / "out.txt");
    test::SyscallFault fault("read", "error=EIO",
                             {(received / bad).string(), (fs::path(HoldFolderOf(received.string())) / bad).string()},
                             program.Pid());
    if (!fault.Attached()) GTEST_SKIP() << "strace cannot attach here";
    fs::copy_file(real / bad, received / bad);
    const std::string said = "\"" + (received / bad).string() + "\" cannot be read: Input/output error";
    ASSERT_TRUE(WaitForText(hritLog, said + " - no other file of \"", 60)) << ReadLog(hritLog);
    ASSERT_TRUE(WaitForText(hritLog, "!!! The station's storage failed at \"", 10)) << ReadLog(hritLog);

    const auto came = Clock::now();
    for (const fs::path& path : later) fs::copy_file(path, received / path.filename());
    // Each good file's "Archived to" line (the archive keeps a segment decompressed: "...-__").
    const auto archived = [&] {
        std::istringstream log(ReadLog(hritLog));
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("Archived to \"") != std::string::npos)
                for (const fs::path& path : later) {
                    const std::string name = path.filename().string();
                    count += line.find(name.substr(0, name.size() - 2) + "__\"") != std::string::npos ? 1 : 0;
                }
        return count;
    };
    while (archived() < later.size() && Clock::now() - came < std::chrono::minutes(6))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(archived(), later.size()) << ReadLog(hritLog);
    // Taken as they came (before, they waited out the station's 5 minutes), however loaded the machine.
    EXPECT_LT(Clock::now() - came, std::chrono::seconds(90)) << ReadLog(hritLog);
    ASSERT_TRUE(WaitForText(hritLog, said + " - set aside in \"", 4 * 60)) << ReadLog(hritLog);
    fault.Detach();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(dir / "out.txt");

    const std::string log = ReadLog(hritLog);
    EXPECT_EQ(Occurrences(log, said + " - a fault of this file, not of the station's: tried again in 30 seconds"), 2u)
        << log;
    EXPECT_EQ(Occurrences(log, "!!! The station's storage failed at \""), 1u) << log;
    EXPECT_TRUE(fs::exists(fs::path(FailedFolderOf(received.string())) / bad));
    EXPECT_FALSE(fs::exists(received / bad));
}

// The settings store as the program may find it: damaged, a named pipe, read-only. Each start
// says which store, why and what it does, on its output and in its log (and as an alarm);
// the settings of a store it can still read are used (the ingester set to start by itself
// starts) and never set back to 0600, and a damaged store is kept aside byte for byte.
TEST(HalvarnProgram, ASettingsStoreItCannotUseAsItShouldIsSaidAtStartAndKept) {
    RegisterProgramClasses();
    test::TempDir dir;
    const std::string ownStore = RegStorePath();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;  // the user's store made before
        const char* said;
        bool startsItsIngester;
    } cases[] = {
        {"read-only", [](const fs::path& path) { fs::permissions(path, fs::perms::owner_read); },
         "is read-only: the settings in it are used, but changes to them will not be saved", true},
        {"damaged",
         [](const fs::path& path) {
             std::vector<char> noise(8192);
             std::mt19937 random(4096);
             for (char& c : noise) c = static_cast<char>(random());
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             file.write(noise.data(), std::streamsize(noise.size()));
         },
         "is damaged (database disk image is malformed): it is kept as \"", false},
        {"a named pipe",
         [](const fs::path& path) {
             fs::remove(path);
             mkfifo(path.c_str(), 0600);
         },
         "cannot be used (not a regular file): the program runs on default settings, and changes to them will not be "
         "saved",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path store = dir / (std::string(c.what) + ".sqlite");
        setenv("HALVARN_REGISTRY", store.c_str(), 1);
        // The user's store as the program leaves it, its HRIT ingester set to start by itself.
        const size_t first = Occurrences(ReadLog(appLog), "Initialisation complete");
        RunUntil(dir / "first.txt", [&] { return Occurrences(ReadLog(appLog), "Initialisation complete") > first; });
        StartAutomatically({2}, dir / "tmp");
        c.spoil(store);
        struct stat before {};
        ASSERT_EQ(lstat(store.c_str(), &before), 0);
        const std::string bytes = S_ISREG(before.st_mode) ? ReadText(store) : std::string();
        const test::LogMark app(appLog), hrit(hritLog);
        const std::string notice = "The settings store \"" + store.string() + "\" " + c.said;
        RunUntil(dir / "out.txt", [&] {
            return app.Since().find("Initialisation complete") != std::string::npos &&
                   (!c.startsItsIngester || hrit.Since().find("Starting automatically") != std::string::npos);
        }, 30);
        const std::string appRun = app.Since();
        EXPECT_EQ(Occurrences(appRun, "!!! " + notice), 1u) << appRun;
        EXPECT_TRUE(InOrder(appRun, {"+++ Starting +++", "!!! The settings store", "Initialisation complete"})) << appRun;
        EXPECT_NE(ReadText(dir / "out.txt").find(notice), std::string::npos) << ReadText(dir / "out.txt");
        EXPECT_EQ(hrit.Since().find("Starting automatically") != std::string::npos, c.startsItsIngester)
            << appRun << hrit.Since();
        struct stat after {};
        if (std::string(c.what) == "damaged") {
            EXPECT_EQ(ReadText(store.string() + ".damaged"), bytes);
        } else {
            ASSERT_EQ(lstat(store.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (!bytes.empty()) EXPECT_EQ(ReadText(store), bytes);
        }
    }
    setenv("HALVARN_REGISTRY", ownStore.c_str(), 1);
}

// A socket listening on a free loopback port, with a receive buffer of that size when one is
// given; *port is its number, 0 when it could not listen.
int LoopbackListener(int* port, int receiveBuffer = 0) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    *port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener, 16) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        *port = ntohs(address.sin_port);
    return listener;
}

// A loopback peer that takes every connection and never reads: a socket buffer this small
// fills at once, and the sender waits.
class NeverReadingPeer {
public:
    NeverReadingPeer() { listener_ = LoopbackListener(&port_, 2048); }
    ~NeverReadingPeer() {
        for (int connection : connections_) close(connection);
        if (listener_ >= 0) close(listener_);
    }
    int Port() const { return port_; }
    // Takes the connections made since, and answers whether one has bytes waiting unread.
    bool Stalled() {
        for (pollfd ready{listener_, POLLIN, 0}; poll(&ready, 1, 0) > 0; ready.revents = 0) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) break;
            connections_.push_back(connection);
        }
        for (int connection : connections_) {
            int waiting = 0;
            if (ioctl(connection, FIONREAD, &waiting) == 0 && waiting > 0) return true;
        }
        return false;
    }
    // The connections of a program that has gone.
    void Forget() {
        for (int connection : connections_) close(connection);
        connections_.clear();
    }
    // No more connections: a connect is refused.
    void Leave() {
        close(listener_);
        listener_ = -1;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> connections_;
};

// Stores the HRIT ingester, set to start by itself, with a TCP/IP client job for service
// messages to the port on host and, when raw is given, a raw-file job for them into raw.
void StoreServiceMessageJobs(const fs::path& temporary, int port, const fs::path& raw = {},
                             const std::string& host = "127.0.0.1") {
    StoreAutoStartingHRITIngester(temporary, [&](CIngester& ingester) {
        std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
        auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(ingester.GetPresentationLayerSettings(presentation, false, nullptr));
        presentation->outputs.enabled = true;
        if (!raw.empty()) test::AddServiceMessageRawJob(*presentation, raw.string());
        test::AddServiceMessageTcpClientJob(*presentation, port, "ADMIN", host);
        ASSERT_TRUE(ingester.SetPresentationLayerSettings(presentation));
    });
}

// "Received" without what a first start put there; its path.
fs::path EmptyReceivedFolder() {
    const fs::path received = GetDefaultReceivedFolder();
    test::ForgetHeldFiles(received);
    fs::remove_all(received / ".failed");
    for (const std::string& name : FilesIn(received)) fs::remove(received / name);
    return received;
}

// The text of the sequence-th service message, padded to bytes.
std::string ServiceMessageText(int sequence, size_t bytes) {
    std::string text = "Service message " + std::to_string(sequence) + "\r\n";
    while (text.size() < bytes) text += "Padding of the service message, a line of it.\r\n";
    return text;
}

// Puts the sequence-th service message (made in work) in "Received": by default larger than
// every socket buffer between a job and its TCP/IP peer.
void ReceiveLargeServiceMessage(const fs::path& work, int sequence, size_t bytes = 8u << 20,
                                const char* product = "ADMIN") {
    test::MSGFileSpec spec;
    spec.name = test::MSGName('H', "MSG4", "SERVICE", product, StrFormat("%05d", sequence),
                              StrFormat("2026030112%02d", sequence), "__");
    spec.type = 2;
    const std::string text = ServiceMessageText(sequence, bytes);
    spec.data.assign(text.begin(), text.end());
    const fs::path made = test::WriteMSGFile(work, spec);
    fs::rename(made, GetDefaultReceivedFolder() / made.filename());
}

// The output of a shell command.
std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// The program's windows shown on its X display, by xdotool, oldest first.
std::vector<std::string> ProgramWindows() {
    std::vector<std::string> ids;
    std::istringstream list(CommandOutput("xdotool search --onlyvisible --name '^Morvane Halvarn$' 2>/dev/null"));
    for (std::string id; list >> id;) ids.push_back(id);
    return ids;
}

// Clicks the main window's Exit button and answers Yes, as the operator does, with xdotool on
// the program's X display. False when a window is not found.
bool ClickExitAndConfirm() {
    const auto run = CommandOutput;
    const auto windows = ProgramWindows;
    const std::vector<std::string> main = windows();
    if (main.size() != 1) return false;
    // Exit is the bottom row's right-most button.
    std::istringstream geometry(run("xdotool getwindowgeometry --shell " + main[0]));
    int width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    if (width < 200 || height < 100) return false;
    run("xdotool mousemove --window " + main[0] + " " + std::to_string(width - 50) + " " +
        std::to_string(height - 22) + " click 1");
    // The question, with its Yes by its key.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<std::string> now;
    while ((now = windows()).size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (now.size() < 2) return false;
    run("xdotool mousemove --window " + now.back() + " 100 40 key alt+y");
    return true;
}

// One start of the program, closed as a product waits for the peer that never reads: by its
// Exit button and Yes when click (on the test's X display), else by SIGTERM. The exit status,
// -1 when the product never waited or the click found no window.
int CloseAsTheProductWaits(NeverReadingPeer& peer, const fs::path& output, bool click, const test::LogMark& app,
                           const test::LogMark& hrit) {
    std::optional<LeaksOfTheDisplayAllowed> allowed;
    if (click) allowed.emplace(output.parent_path());
    Program program(output, test::BinaryDir() / "halvarn", click ? "xcb" : "offscreen");
    allowed.reset();
    if (!program.Started()) return -1;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    // The window first, so that the click comes while the send waits.
    while (click && (app.Since().find("Initialisation complete") == std::string::npos || ProgramWindows().size() != 1) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!peer.Stalled() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!peer.Stalled()) {
        ADD_FAILURE() << "the product never waited: " << hrit.Since() << ReadText(output);
        return -1;
    }
    if (!click) {
        program.Signal(SIGTERM);
    } else if (!ClickExitAndConfirm()) {
        ADD_FAILURE() << "no window to click: " << ReadText(output);
        return -1;
    }
    const int status = program.Wait(60);
    if (status != 0) std::printf("%s%s", ReadText(output).c_str(), hrit.Since().c_str());
    return status;
}

// Service messages for a TCP/IP client job whose peer accepts and never reads, and for a raw
// file job: the program is closed twice while the send waits, once by SIGTERM and once by its
// Exit button (on an X display of the test's own, where xdotool is there), and the product the
// close drops unsent raises an alarm while the close runs. Each close ends in order; at the
// third start (the peer gone) nothing is set aside and its message's raw file is made.
TEST(HalvarnProgram, AnAlarmRaisedWhileItClosesEndsNoClose) {
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    NeverReadingPeer peer;
    ASSERT_GT(peer.Port(), 0);
    StoreServiceMessageJobs(dir / "tmp", peer.Port(), raw);
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path received = EmptyReceivedFolder();
    auto receive = [&](int sequence) { ReceiveLargeServiceMessage(dir.path(), sequence); };
    const bool canClick = test::XvfbInstalled() && test::HaveProgram("xdotool") && test::StartXvfb();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    for (const bool byExit : {false, true}) {
        SCOPED_TRACE(byExit ? "Exit button" : "SIGTERM");
        if (byExit && !canClick) std::printf("  no X display with xdotool: the second close is by SIGTERM too\n");
        const test::LogMark app(appLog), hrit(hritLog);
        peer.Forget();
        receive(byExit ? 2 : 1);
        ASSERT_EQ(CloseAsTheProductWaits(peer, dir / (byExit ? "exit.txt" : "sigterm.txt"), byExit && canClick,
                                         app, hrit),
                  0);
        const std::string run = app.Since();
        EXPECT_TRUE(InOrder(run, {byExit && canClick ? "Closed by user" : "Closed by signal SIGTERM", "Closing",
                                  "--- Closed ---"}))
            << run;
        // The product the close dropped unsent was said, with its alarm, while the close ran.
        EXPECT_TRUE(InOrder(hrit.Since(), {"--- Stopping ---", "!!! Dropped at close"})) << hrit.Since();
    }

    peer.Leave();
    for (const std::string& name : FilesIn(raw)) fs::remove(raw / name);
    receive(3);
    const test::LogMark hrit(hritLog);
    RunUntil(dir / "third.txt", [&] { return !FilesIn(raw).empty(); }, 90);
    EXPECT_EQ(FilesIn(received / ".failed"), std::vector<std::string>{}) << hrit.Since();
    EXPECT_EQ(hrit.Since().find("crashed"), std::string::npos) << hrit.Since();
}

// A loopback peer that takes every connection and reads none until pause after the first came,
// then reads them all, each into a stream of its own, until each ends.
class PausingPeer {
public:
    explicit PausingPeer(std::chrono::seconds pause) : pause_(pause) {
        listener_ = LoopbackListener(&port_);
        if (port_) thread_ = std::thread([this] { Run(); });
    }
    ~PausingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int connection : connections_) if (connection >= 0) close(connection);
        if (listener_ >= 0) close(listener_);
    }
    int Port() const { return port_; }
    bool Reading() const { return reading_; }
    std::vector<std::string> Streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }

private:
    void Run() {
        std::optional<Clock::time_point> first;
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            reading_ = first && Clock::now() - *first >= pause_;
            std::vector<pollfd> ready{{listener_, POLLIN, 0}};
            std::vector<size_t> which;
            for (size_t i = 0; reading_ && i < connections_.size(); ++i)
                if (connections_[i] >= 0) ready.push_back({connections_[i], POLLIN, 0}), which.push_back(i);
            if (poll(ready.data(), ready.size(), 50) <= 0) continue;
            if (ready[0].revents & POLLIN) {
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                if (!first) first = Clock::now();
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.push_back(connection);
                streams_.emplace_back();
            }
            for (size_t i = 1; i < ready.size(); ++i) {
                if (!ready[i].revents) continue;
                const size_t at = which[i - 1];
                const ssize_t n = recv(connections_[at], buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    close(connections_[at]);
                    connections_[at] = -1;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                streams_[at].append(buffer.data(), static_cast<size_t>(n));
            }
        }
    }
    std::chrono::seconds pause_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, reading_{false};
    std::vector<int> connections_;
    mutable std::mutex mutex_;
    std::vector<std::string> streams_;
};

// Ten service messages of 100 KB for a TCP/IP client job, with the program's own bounds, to a
// peer that takes each connection and reads nothing for 25 s, then everything: each reaches it
// whole and is said sent, none is said not sent, and no alarm is raised. The stalls cost the
// product under way its retry, never the products only written ahead of it.
TEST(HalvarnProgram, APeerThatReadsNothingFor25SecondsGetsEveryProduct) {
    constexpr int kProducts = 10;
    constexpr size_t kBytes = 100000;
    RegisterProgramClasses();
    test::TempDir dir;
    PausingPeer peer(std::chrono::seconds(25));
    ASSERT_GT(peer.Port(), 0);
    StoreServiceMessageJobs(dir / "tmp", peer.Port());
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    for (int sequence = 1; sequence <= kProducts; ++sequence) ReceiveLargeServiceMessage(dir.path(), sequence, kBytes);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const fs::path output = dir / "pause.txt";
    Program program(output);
    ASSERT_TRUE(program.Started());
    const auto said = [&] {
        const std::string log = hrit.Since();
        return Occurrences(log, "TCP/IP output: Sent ") + Occurrences(log, " is not sent");
    };
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    while (said() < kProducts && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Sent is what the peer's TCP acknowledged: the peer may still be reading the last of it.
    const auto whole = [&] {
        std::vector<int> got;
        for (int sequence = 1; sequence <= kProducts; ++sequence) {
            const std::string text = ServiceMessageText(sequence, kBytes);
            for (const std::string& stream : peer.Streams())
                if (stream.find(text) != std::string::npos) {
                    got.push_back(sequence);
                    break;
                }
        }
        return got;
    };
    std::vector<int> got;
    const auto read = std::min(deadline, Clock::now() + std::chrono::seconds(30));
    while ((got = whole()).size() < kProducts && Clock::now() < read)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
    const std::string log = hrit.Since();
    std::printf("  %zu connections, %zu products whole at the peer\n", peer.Streams().size(), got.size());
    EXPECT_TRUE(peer.Reading()) << "the peer's pause had not ended";
    EXPECT_EQ(got, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << log;
    EXPECT_EQ(Occurrences(log, "TCP/IP output: Sent "), static_cast<size_t>(kProducts)) << log;
    EXPECT_EQ(Occurrences(log, " is not sent"), 0u) << log;
    EXPECT_EQ(Occurrences(log, "Data could not be sent"), 0u) << log;
}

// Reads from connection until it has bytes or it ends, within seconds.
std::string ReadFromPeer(int connection, size_t bytes, int seconds) {
    std::string got;
    std::vector<char> buffer(1 << 16);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (got.size() < bytes && Clock::now() < deadline) {
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = recv(connection, buffer.data(), std::min(buffer.size(), bytes - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<size_t>(n));
    }
    return got;
}

// A connection taken from the listener within seconds; -1 when none came.
int AcceptWithin(int listener, int seconds) {
    pollfd ready{listener, POLLIN, 0};
    return poll(&ready, 1, seconds * 1000) > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// A soft limit under which the process can open no descriptor, even once it has closed its
// connection to 127.0.0.1:port: the lowest number it has free, or that connection's when lower.
rlim_t LimitWithoutDescriptors(pid_t pid, int port) {
    // The connection's socket, by the inode the kernel's table gives it.
    std::string inode;
    std::ifstream table("/proc/net/tcp");
    const std::string remote = StrFormat("0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
        if (peer == remote && state == "01") inode = node;
    }
    std::set<long> open;
    long connection = -1;
    std::error_code error;
    const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
    for (const std::string& name : test::ProcEntries(descriptors)) {
        const long number = std::atol(name.c_str());
        open.insert(number);
        if (!inode.empty() && fs::read_symlink(descriptors / name, error).string() == "socket:[" + inode + "]")
            connection = number;
    }
    long lowest = 0;
    while (open.count(lowest)) ++lowest;
    return static_cast<rlim_t>(connection >= 0 ? std::min(lowest, connection) : lowest);
}

// The program's descriptors run out while a TCP/IP client job sends a service message: its peer
// resets the connection, and the reconnection finds no descriptor. The product waits for the
// station, says so, and once the descriptors are back reaches the peer whole, on the next
// connection, said sent once and never said not sent.
TEST(HalvarnProgram, AProductWhoseConnectionFindsNoDescriptorGoesOnceTheyAreBack) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer checks an object's type by reading it through a pipe of its own, which the
    // shortage refuses: it then takes the program's own calls for a fault and halts it.
    GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
#endif
    RegisterProgramClasses();
    test::TempDir dir;
    int port = 0;
    const int listener = LoopbackListener(&port);
    ASSERT_GT(port, 0);
    StoreServiceMessageJobs(dir / "tmp", port);
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    ReceiveLargeServiceMessage(dir.path(), 1);
    const std::string text = ServiceMessageText(1, 8u << 20);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const fs::path output = dir / "short.txt";
    Program program(output);
    ASSERT_TRUE(program.Started());
    // The product is made and under way: the peer takes its first megabyte and stops reading.
    const int first = AcceptWithin(listener, 90);
    ASSERT_GE(first, 0) << hrit.Since() << ReadText(output);
    ASSERT_EQ(ReadFromPeer(first, 1 << 20, 30), text.substr(0, 1 << 20)) << hrit.Since();
    struct rlimit before{}, short_{};
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    short_ = before;
    short_.rlim_cur = LimitWithoutDescriptors(program.Pid(), port);
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, &short_, nullptr), 0);
    const linger reset{1, 0};
    setsockopt(first, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(first);
    const bool waited = WaitForText(hritLog, "for want of the station's descriptors", 30);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    EXPECT_TRUE(waited) << hrit.Since();
    const int second = AcceptWithin(listener, 60);
    ASSERT_GE(second, 0) << hrit.Since();
    const std::string got = ReadFromPeer(second, text.size(), 60);
    EXPECT_TRUE(got == text) << got.size() << " bytes\n" << hrit.Since();
    EXPECT_TRUE(WaitForText(hritLog, "TCP/IP output: Sent ", 30)) << hrit.Since();
    close(second);
    close(listener);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
    const std::string log = hrit.Since();
    EXPECT_EQ(Occurrences(log, "TCP/IP output: Sent "), 1u) << log;
    EXPECT_EQ(Occurrences(log, " is not sent"), 0u) << log;
}

// The alarm mail of the application's logger, which every ingester's logger copies: on, to
// the loopback server, Information alarms mailed or not. Logging stays on, as for a new user.
void StoreAlarmMail(int port, bool information, const std::string& server = "127.0.0.1") {
    const std::string key = std::string(kRegistryRoot) + "\\Logger";
    CLogger logger;
    logger.Load(RegCurrentUser(), key, true, nullptr);
    bool on = true;
    std::string to = "ops@example.org", from = "station@example.org", host = server;
    ASSERT_TRUE(logger.SetSettings(&on, nullptr, nullptr, &on, nullptr, &to, &from, &host, nullptr, nullptr, nullptr,
                                   nullptr, &port, nullptr, nullptr, nullptr, &information, nullptr, nullptr));
    ASSERT_TRUE(logger.Save(RegCurrentUser(), key, nullptr));
}

// The Critical alarm mails of TCP/IP products a close dropped.
size_t DroppedProductAlarmsMailed(const test::SmtpServer& server) {
    size_t count = 0;
    for (const std::string& message : server.Messages())
        if (message.find("critical alarm\r\n") != std::string::npos && message.find(": TCP/IP output: ") != std::string::npos &&
            message.find("dropped") != std::string::npos)
            ++count;
    return count;
}

// A service message for a TCP/IP client job whose peer accepts and never reads, the alarm
// mail on, with Information alarms mailed (the close's alarm waits behind other mails) and not
// (it is the ingester's first mail): each close drops the product waiting, and its Critical
// alarm reaches the mail server. Then closes while the mail server does not answer: each ends
// within its bound, and the alarms it kept reach the server at the first start that finds it
// there, each once.
TEST(HalvarnProgram, EveryAlarmACloseRaisesReachesTheAlarmMail) {
    RegisterProgramClasses();
    test::TempDir dir;
    NeverReadingPeer peer;
    ASSERT_GT(peer.Port(), 0);
    auto server = std::make_unique<test::SmtpServer>();
    ASSERT_TRUE(server->ready());
    const int port = server->port();
    StoreServiceMessageJobs(dir / "tmp", peer.Port());
    if (HasFatalFailure()) return;
    EmptyReceivedFolder();
    int sequence = 0;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    // One start closed by SIGTERM as the product waits for the peer; the HRIT log of the run.
    auto closeAsTheProductWaits = [&](const std::string& name, int boundSeconds) {
        const test::LogMark hrit(hritLog);
        peer.Forget();
        ReceiveLargeServiceMessage(dir.path(), ++sequence);
        const fs::path output = dir / (name + ".txt");
        Program program(output);
        EXPECT_TRUE(program.Started());
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (!peer.Stalled() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer.Stalled()) << hrit.Since() << ReadText(output);
        const auto signalled = Clock::now();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(boundSeconds), 0) << ReadText(output) << hrit.Since();
        std::printf("  %s: closed %lld ms after SIGTERM\n", name.c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()));
        const std::string said = hrit.Since();
        EXPECT_EQ(Occurrences(said, "!!! Dropped at close"), 1u) << said;
        return said;
    };

    size_t closes = 0;
    for (const bool information : {true, false}) {
        SCOPED_TRACE(information ? "Information alarms mailed" : "Information alarms not mailed");
        StoreAlarmMail(port, information);
        if (HasFatalFailure()) return;
        RegCloseStore();
        for (int close = 1; close <= 3; ++close) {
            SCOPED_TRACE(close);
            const std::string said = closeAsTheProductWaits(StrFormat("close-%d-%d", information, close), 60);
            ++closes;
            EXPECT_EQ(DroppedProductAlarmsMailed(*server), closes) << said << ReadLog(appLog);
        }
    }

    // The mail server's port taken by one that never answers.
    server.reset();
    test::UnansweredPort silent(port);
    ASSERT_TRUE(silent.ok());
    for (int close = 1; close <= 2; ++close) {
        SCOPED_TRACE(StrFormat("server silent, close %d", close));
        // The close's wait for the mail ends it well before the mail's own 30 s connect bound.
        const std::string said = closeAsTheProductWaits(StrFormat("silent-%d", close), 25);
        EXPECT_NE(said.find(" had not taken by the close, for the next start"), std::string::npos) << said;
    }
    silent.Close();
    test::SmtpServer back("", port);
    ASSERT_TRUE(back.ready());
    closeAsTheProductWaits("back", 60);
    // The two kept, each once, and this close's own.
    EXPECT_EQ(DroppedProductAlarmsMailed(back), 3u) << ReadLog(appLog) << ReadLog(hritLog);
}

// The server's messages that hold the text.
size_t MailsWith(const test::SmtpServer& server, const std::string& text) {
    const std::vector<std::string> messages = server.Messages();
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.find(text) != std::string::npos;
    }));
}

// The alarm mail on and nothing listening on its port, so that every connect is refused at
// once: a close by SIGTERM and one by Exit and Yes (on an X display of the test's own), each as
// a product waits for a TCP/IP peer, keep their alarms, the close's own "closed" too. The next
// start with a good server on the port sends each once.
TEST(HalvarnProgram, TheAlarmsOfACloseTheMailServerRefusesGoOnceAtTheNextStart) {
    RegisterProgramClasses();
    test::TempDir dir;
    NeverReadingPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    StoreServiceMessageJobs(dir / "tmp", peer.Port());
    if (HasFatalFailure()) return;
    StoreAlarmMail(port, true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    const bool canClick = test::XvfbInstalled() && test::HaveProgram("xdotool") && test::StartXvfb();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    for (const bool byExit : {false, true}) {
        SCOPED_TRACE(byExit ? "Exit button" : "SIGTERM");
        const bool click = byExit && canClick;
        if (byExit && !click) std::printf("  no X display with xdotool: the second close is by SIGTERM too\n");
        const test::LogMark app(appLog), hrit(hritLog);
        peer.Forget();
        ReceiveLargeServiceMessage(dir.path(), byExit ? 2 : 1);
        ASSERT_EQ(CloseAsTheProductWaits(peer, dir / (byExit ? "exit.txt" : "sigterm.txt"), click, app, hrit), 0);
        const std::string said = app.Since();
        EXPECT_TRUE(InOrder(said, {click ? "Closed by user" : "Closed by signal SIGTERM",
                                   "had not taken by the close, for the next start", "--- Closed ---"}))
            << said;
    }

    // The file the last close held is not taken again: this close drops no product.
    EmptyReceivedFolder();
    test::SmtpServer server("", port);
    ASSERT_TRUE(server.ready());
    const test::LogMark app(appLog);
    RunUntil(dir / "good.txt", [&] {
        return MailsWith(server, "The software has been closed.") >= 2 && DroppedProductAlarmsMailed(server) >= 2 &&
               MailsWith(server, "The software has been started.") >= 1;
    }, 90);
    const std::string run = app.Since() + ReadLog(hritLog);
    // Both closes' and this one's own; the two starts before kept theirs as the server refused them.
    EXPECT_EQ(MailsWith(server, "The software has been closed."), 3u) << run;
    EXPECT_EQ(DroppedProductAlarmsMailed(server), 2u) << run;
    EXPECT_EQ(MailsWith(server, "The software has been started."), 3u) << run;
    // Every alarm once: no text mailed twice.
    std::vector<std::string> bodies;
    for (const std::string& message : server.Messages())
        bodies.push_back(message.substr(std::min(message.find("\r\n\r\n"), message.size())));
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(std::adjacent_find(bodies.begin(), bodies.end()), bodies.end()) << run;
}

// A start with 150 alarm mails kept by earlier closes, the last ten for an address alarms no
// longer go to, and a good mail server: each kept mail goes once, in order, to the address it
// was kept for (one line says so), none crowds out a new one, and the start's own alarm mail
// goes after them.
TEST(HalvarnProgram, AStartWithManyKeptAlarmMailsSendsEachOnceAndItsOwnAfter) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    StoreAlarmMail(server.port(), true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    constexpr int kKept = 150;
    {
        CMailSpool spool;
        std::string why;
        ASSERT_TRUE(spool.Open(CLogger::kAlarmMailSpool, &why)) << why;
        for (int i = 1; i <= kKept; ++i) {
            TSpooledMail mail{"Alarm mail", i > kKept - 10 ? "old@example.org" : "ops@example.org",
                              "station@example.org", "Morvane Halvarn significant alarm",
                              StrFormat("2026-03-01 12:00:00: kept alarm %d.", i)};
            ASSERT_TRUE(spool.Write(mail, &why)) << why;
        }
    }
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const test::LogMark app(appLog);
    RunUntil(dir / "run.txt", [&] { return MailsWith(server, "The software has been started.") >= 1; }, 90);
    const std::string said = app.Since();
    const std::vector<std::string> messages = server.Messages();
    const std::vector<std::string> envelopes = server.Envelopes();
    std::vector<int> kept;
    size_t started = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (const size_t at = messages[i].find(": kept alarm "); at != std::string::npos) {
            kept.push_back(std::atoi(messages[i].c_str() + at + 13));
            EXPECT_NE(envelopes[i].find(kept.back() > kKept - 10 ? "RCPT old@example.org" : "RCPT ops@example.org"),
                      std::string::npos)
                << envelopes[i];
        }
        if (messages[i].find("The software has been started.") != std::string::npos) started = i + 1;
    }
    std::vector<int> expected(kKept);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(kept, expected) << said;
    EXPECT_EQ(MailsWith(server, "The software has been started."), 1u) << said;
    EXPECT_GT(started, static_cast<size_t>(kKept)) << said;
    EXPECT_EQ(said.find("too many alarm emails are waiting"), std::string::npos) << said;
    EXPECT_EQ(Occurrences(said, "The kept alarm mails go to the address they were kept for, not to "
                                "\"ops@example.org\" where alarms go now: 10 to \"old@example.org\""),
              1u)
        << said;
}

// Every alarm mail's body (from the blank line on), sorted: a body twice is a mail sent twice.
std::vector<std::string> SortedBodies(const test::SmtpServer& server) {
    std::vector<std::string> bodies;
    for (const std::string& message : server.Messages())
        bodies.push_back(message.substr(std::min(message.find("\r\n\r\n"), message.size())));
    std::sort(bodies.begin(), bodies.end());
    return bodies;
}

// Alarm mails of every level on and nothing listening on their port at a start: the start's
// alarm, and the "Received new product" alarms of three new products 12 s in, are kept; the
// server comes up 8 s later, two more products come, and the program's own tries (a minute
// apart) send all of them while it runs, each once, in the order raised. Its close's alarm
// and the second start's go too: every alarm of both runs arrives once.
TEST(HalvarnProgram, AlarmsRaisedWhileTheMailServerIsDownGoWhileItRunsOnceItIsUp) {
    RegisterProgramClasses();
    test::TempDir dir;
    StoreAutoStartingHRITIngester(dir / "tmp", [](CIngester&) {});
    if (HasFatalFailure()) return;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    StoreAlarmMail(port, true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    fs::create_directories(dir / "made");
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    const char* products[] = {"DOWNA", "DOWNB", "DOWNC", "UPD", "UPE"};
    const auto newProductMails = [&](const test::SmtpServer& server) {
        size_t count = 0;
        for (const char* product : products) count += MailsWith(server, std::string(product) + "\".");
        return count;
    };

    Program program(dir / "first.txt");
    ASSERT_TRUE(program.Started());
    const auto started = Clock::now();
    ASSERT_TRUE(test::WaitFor([&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 60))
        << ReadText(dir / "first.txt");
    std::this_thread::sleep_until(started + std::chrono::seconds(12));
    for (int i = 0; i < 3; ++i) ReceiveLargeServiceMessage(dir / "made", i + 1, 100, products[i]);
    ASSERT_TRUE(test::WaitFor([&] { return Occurrences(hrit.Since(), "Added new product") == 3; }, 60))
        << hrit.Since();
    std::this_thread::sleep_until(started + std::chrono::seconds(20));
    test::SmtpServer server("", port);
    ASSERT_TRUE(server.ready());
    for (int i = 3; i < 5; ++i) ReceiveLargeServiceMessage(dir / "made", i + 1, 100, products[i]);
    // The program's next tries, a minute after each server's failure, with room for a loaded machine.
    EXPECT_TRUE(test::WaitFor(
        [&] { return newProductMails(server) == 5 && MailsWith(server, "The software has been started.") == 1; },
        150))
        << app.Since() << hrit.Since();
    std::string said = app.Since() + hrit.Since();
    EXPECT_NE(said.find("; it is kept, with the later ones, and tried again in 60 s"), std::string::npos) << said;
    // In the order raised.
    std::vector<std::string> order;
    for (const std::string& message : server.Messages())
        for (const char* product : products)
            if (message.find(std::string(product) + "\".") != std::string::npos) order.push_back(product);
    EXPECT_EQ(order, std::vector<std::string>(std::begin(products), std::end(products))) << said;
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "first.txt");

    // The second run's close within the first's second would mail a body the same to the letter.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    RunUntil(dir / "second.txt", [&] { return MailsWith(server, "The software has been started.") == 2; }, 90);
    ASSERT_TRUE(test::WaitFor([&] { return MailsWith(server, "The software has been closed.") == 2; }, 10));
    said = app.Since() + hrit.Since();
    EXPECT_EQ(MailsWith(server, "The software has been started."), 2u) << said;
    EXPECT_EQ(MailsWith(server, "The software has been closed."), 2u) << said;
    EXPECT_EQ(newProductMails(server), 5u) << said;
    const std::vector<std::string> bodies = SortedBodies(server);
    EXPECT_EQ(std::adjacent_find(bodies.begin(), bodies.end()), bodies.end()) << said;
    EXPECT_EQ(said.find("too many alarm"), std::string::npos) << said;
}

// Two alarm mails kept by an earlier close, and a start while the mail server is down (the
// station up before its mail relay): the server comes up 20 s later, and both kept mails and
// the start's own alarm reach it while the program runs, once each, and no kept file is left.
TEST(HalvarnProgram, KeptAlarmMailsAStartCannotSendGoWhileItRunsOnceTheServerIsUp) {
    RegisterProgramClasses();
    test::TempDir dir;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    StoreAlarmMail(port, true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    std::string folder;
    {
        CMailSpool spool;
        std::string why;
        ASSERT_TRUE(spool.Open(CLogger::kAlarmMailSpool, &why)) << why;
        folder = spool.Folder();
        for (int i = 1; i <= 2; ++i) {
            TSpooledMail mail{"Alarm mail", "ops@example.org", "station@example.org",
                              "Morvane Halvarn significant alarm", StrFormat("2026-03-01 12:00:00: kept alarm %d.", i)};
            ASSERT_TRUE(spool.Write(mail, &why)) << why;
        }
    }
    const auto keptFiles = [&] {
        std::error_code error;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder, error))
            count += entry.path().extension() == ".mail";
        return count;
    };
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const test::LogMark app(appLog);
    Program program(dir / "run.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(test::WaitFor([&] { return app.Since().find("Could not send alarm email because") != std::string::npos; },
                              60))
        << app.Since() << ReadText(dir / "run.txt");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    test::SmtpServer server("", port);
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return MailsWith(server, ": kept alarm ") == 2 && MailsWith(server, "The software has been started.") == 1;
        },
        90))
        << app.Since();
    // Each file goes as the server takes its mail.
    EXPECT_TRUE(test::WaitFor([&] { return keptFiles() == 0; }, 10)) << keptFiles();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string said = app.Since();
    EXPECT_EQ(MailsWith(server, ": kept alarm 1."), 1u) << said;
    EXPECT_EQ(MailsWith(server, ": kept alarm 2."), 1u) << said;
    EXPECT_EQ(MailsWith(server, "The software has been started."), 1u) << said;
    std::string mailed;
    for (const std::string& message : server.Messages()) mailed += message;
    EXPECT_TRUE(InOrder(mailed, {": kept alarm 1.", ": kept alarm 2.", "The software has been started."})) << said;
    EXPECT_EQ(keptFiles(), 0u);
}

// A termination signal as soon as a start's "started" alarm mail reaches the server, every
// core busy (a station's machine under load): the start is still on its way to the window then.
// Each such start closes in order once it can: exit 0, the close logged, its "closed" alarm
// sent. Three starts in a row.
TEST(HalvarnProgram, ASignalAsTheStartsFirstAlarmMailGoesClosesItInOrder) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    StoreAlarmMail(server.port(), true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    test::CpuLoad load;
    for (size_t start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const test::LogMark app(appLog);
        const fs::path output = dir / StrFormat("start%zu.txt", start);
        Program program(output);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(test::WaitFor([&] { return MailsWith(server, "The software has been started.") == start; }, 120,
                                  std::chrono::milliseconds(5)))
            << ReadText(output);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(120), 0) << ReadText(output);
        const std::string said = app.Since();
        EXPECT_TRUE(InOrder(said, {"+++ Starting +++", "Closed by signal SIGTERM", "--- Closed ---"})) << said;
        EXPECT_EQ(MailsWith(server, "The software has been closed."), start) << said;
    }
}

// The program alone in dir's "bin" folder, with a netCDF reader of the test's own: the first
// run on a path the shell pattern matches touches mark and waits 3 s, then every run is the
// real reader's.
fs::path ProgramWithSlowNetCDFReader(const fs::path& dir, const std::string& pattern, const fs::path& mark) {
    const fs::path bin = dir / "bin", reader = bin / "halvarn-netcdf-reader";
    fs::create_directories(bin);
    fs::copy_file(test::BinaryDir() / "halvarn", bin / "halvarn");
    fs::copy_file(test::BinaryDir() / "tools" / "halvarn-netcdf-trial.nc", bin / "halvarn-netcdf-trial.nc");
    std::ofstream(reader) << "#!/bin/sh\ncase \"$2\" in " << pattern << ") [ -e '" << mark.string() << "' ] || { : > '"
                          << mark.string() << "'; sleep 3; } ;; esac\nexec '"
                          << (test::BinaryDir() / "tools" / "halvarn-netcdf-reader").string() << "' \"$@\"\n";
    fs::permissions(reader, fs::perms::owner_all);
    return bin / "halvarn";
}

// A stop as a service manager makes it: the signal to the program, then to every process it
// started (and they started).
void SignalEveryProcessOf(pid_t program, int signal) {
    kill(program, signal);
    const std::vector<test::ProcessStat> processes = test::Processes();
    std::set<pid_t> family{program};
    for (bool grew = true; grew;) {
        grew = false;
        for (const test::ProcessStat& process : processes)
            grew = (family.count(process.parent) && family.insert(process.pid).second) || grew;
    }
    for (const pid_t pid : family)
        if (pid != program) kill(pid, signal);
}

// A service manager's stop (SIGTERM to every process of the program) and a Ctrl+C in its
// terminal (SIGINT to its process group) while the start tries the netCDF reader on its trial
// file, alarm mail on: the reader is not taken for broken (no line, no mail), the program closes
// in order, and the next start finds the reader working.
TEST(HalvarnProgram, AStopWhileTheStartTriesTheNetCDFReaderLeavesItWorking) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    StoreAlarmMail(server.port(), true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path mark = dir / "trying";
    const fs::path program = ProgramWithSlowNetCDFReader(dir.path(), "*/halvarn-netcdf-trial.nc", mark);
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const struct {
        const char* what;
        int signal;
        bool everyProcess;  // or the process group only
        const char* said;
    } stops[] = {
        {"service-manager-stop", SIGTERM, true, "Closed by signal SIGTERM"},
        {"ctrl-c", SIGINT, false, "Closed by signal SIGINT"},
    };
    size_t closes = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        fs::remove(mark);
        const test::LogMark app(appLog);
        const fs::path output = dir / (std::string(stop.what) + ".txt");
        Program running(output, program);
        ASSERT_TRUE(running.Started());
        ASSERT_TRUE(test::WaitFor([&] { return fs::exists(mark); }, 60, std::chrono::milliseconds(5)))
            << ReadText(output);
        if (stop.everyProcess) SignalEveryProcessOf(running.Pid(), stop.signal);
        else kill(-running.Pid(), stop.signal);
        EXPECT_EQ(running.Wait(60), 0) << ReadText(output);
        const std::string said = app.Since();
        EXPECT_TRUE(InOrder(said, {"+++ Starting +++", stop.said, "--- Closed ---"})) << said;
        EXPECT_EQ(said.find("does not work"), std::string::npos) << said;
        EXPECT_EQ(MailsWith(server, "The software has been closed."), ++closes) << said;
    }
    EXPECT_EQ(MailsWith(server, "netCDF reader"), 0u);

    // The next start tries it unheld (mark is there) and finds it working.
    const test::LogMark app(appLog);
    RunUntil(dir / "next.txt", [&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 60,
             program);
    EXPECT_EQ(app.Since().find("netCDF reader"), std::string::npos) << app.Since();
    EXPECT_EQ(MailsWith(server, "netCDF reader"), 0u);
}

// A service manager's stop while a reader reads a received netCDF file (an MTG FCI chunk): the
// file is neither blamed nor set aside, and the next start takes it and files it.
TEST(HalvarnProgram, AStopWhileAReaderReadsAReceivedFileLeavesItForTheNextStart) {
    RegisterProgramClasses();
    test::TempDir dir;
    {
        CPellmoreAppSettings app;
        app.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        app.enabledIngesters[18] = true;
        app.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        RegCloseStore();
    }
    StartAutomatically({18}, dir / "tmp");
    const fs::path source = SourceFolderOf(18, dir / "tmp");
    ASSERT_FALSE(source.empty());
    const fs::path chunkName = test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2);
    {
        test::FCIChannelChunk c{"IR_105", 5568};
        test::ChunkRows(5568, 2, 40, &c.startRow, &c.endRow);
        c.counts.assign(size_t(c.endRow - c.startRow + 1) * 5568u, uint16_t(500));
        ASSERT_TRUE(test::WriteFCIChunk((dir / chunkName).string(), {c}));
        fs::create_directories(source);
        fs::rename(dir / chunkName, source / chunkName);
    }
    const fs::path mark = dir / "reading";
    const fs::path program = ProgramWithSlowNetCDFReader(dir.path(), "*FDHSI*", mark);
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path fciLog = LogFolder() / "EUMETCast MTG FCI.log";
    {
        const test::LogMark app(appLog), fci(fciLog);
        Program running(dir / "out.txt", program);
        ASSERT_TRUE(running.Started());
        ASSERT_TRUE(test::WaitFor([&] { return fs::exists(mark); }, 60, std::chrono::milliseconds(5)))
            << ReadText(dir / "out.txt");
        SignalEveryProcessOf(running.Pid(), SIGTERM);
        EXPECT_EQ(running.Wait(60), 0) << ReadText(dir / "out.txt");
        const std::string said = app.Since() + fci.Since();
        EXPECT_TRUE(InOrder(app.Since(), {"Closed by signal SIGTERM", "--- Closed ---"})) << said;
        EXPECT_EQ(said.find("cannot be read"), std::string::npos) << said;
        EXPECT_EQ(said.find("does not work"), std::string::npos) << said;
        EXPECT_EQ(FilesIn(source / ".failed"), std::vector<std::string>{});
    }

    const test::LogMark fci(fciLog);
    RunUntil(dir / "next.txt", [&] { return fci.Since().find("Updated preview") != std::string::npos; }, 60, program);
    const std::string run = fci.Since();
    EXPECT_NE(run.find("Processing file \"" + (source / chunkName).string() + "\""), std::string::npos) << run;
    EXPECT_EQ(run.find("cannot be read"), std::string::npos) << run;
    EXPECT_EQ(FilesIn(source), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(source / ".failed"), std::vector<std::string>{});
}

fs::path ProgramWithOwnEtcFile(const fs::path& dir, const std::string& etc, const std::string& text);

// The kept alarm mails' files.
size_t KeptAlarmMailFiles() {
    CMailSpool spool;
    std::string why;
    if (!spool.Open(CLogger::kAlarmMailSpool, &why)) return 0;
    std::error_code error;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(spool.Folder(), error)) count += entry.path().extension() == ".mail";
    return count;
}

// A station with an HRIT ingester that starts by itself, without jobs, and alarm mails of every
// level on to host:port; dir's "made" folder is where the test makes the products it receives.
void StoreAlarmMailStation(const fs::path& dir, int port, const std::string& host = "127.0.0.1") {
    StoreAutoStartingHRITIngester(dir / "tmp", [](CIngester&) {});
    if (testing::Test::HasFatalFailure()) return;
    StoreAlarmMail(port, true, host);
    if (testing::Test::HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    fs::create_directories(dir / "made");
}

// Alarm mails of every level on, to a relay that greets 3 s after each connection (a greet
// pause), named by host: the relay is away 10 s once. The alarm raised meanwhile ("Received new
// product" of AWAY) fails its try; the two raised 5 s after the relay is back wait for the next
// try, a minute after the failure, which gets the times of a first try: all three reach the
// relay while the program runs, once each, in order. The close's alarm is sent or kept (only
// within the close's wait).
void RunAlarmsThroughARelayAwayOnce(const std::string& host, const fs::path& binary, bool closeWithinItsWait) {
    test::TempDir dir;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    StoreAlarmMailStation(dir.path(), port, host);
    if (testing::Test::HasFatalFailure()) return;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    const char* kRelay = "--mode drip --greet-delay 3";
    auto relay = std::make_unique<test::SmtpServer>(kRelay, port);
    ASSERT_TRUE(relay->ready());

    Program program(dir / "run.txt", binary);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(test::WaitFor([&] { return MailsWith(*relay, "The software has been started.") == 1; }, 90))
        << app.Since() << ReadText(dir / "run.txt");
    relay.reset();
    const auto away = Clock::now();
    ReceiveLargeServiceMessage(dir / "made", 1, 100, "AWAY");
    ASSERT_TRUE(test::WaitFor([&] { return hrit.Since().find("Could not send alarm email because") != std::string::npos; },
                              60))
        << hrit.Since();
    std::this_thread::sleep_until(std::max(Clock::now(), away + std::chrono::seconds(10)));
    test::SmtpServer back(kRelay, port);
    ASSERT_TRUE(back.ready());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (const auto& [sequence, product] : {std::pair{2, "BACKB"}, std::pair{3, "BACKC"}})
        ReceiveLargeServiceMessage(dir / "made", sequence, 100, product);
    const auto mailed = [&](const char* product) { return MailsWith(back, std::string(product) + "\"."); };
    // The try a minute after the failure, with room for a loaded machine.
    EXPECT_TRUE(test::WaitFor([&] { return mailed("AWAY") + mailed("BACKB") + mailed("BACKC") >= 3; }, 150))
        << app.Since() << hrit.Since();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string said = app.Since() + hrit.Since();
    for (const char* product : {"AWAY", "BACKB", "BACKC"}) EXPECT_EQ(mailed(product), 1u) << product << "\n" << said;
    std::string order;
    for (const std::string& message : back.Messages())
        for (const char* product : {"AWAY", "BACKB", "BACKC"})
            if (message.find(std::string(product) + "\".") != std::string::npos) order += std::string(product) + " ";
    EXPECT_EQ(order, "AWAY BACKB BACKC ") << said;
    const size_t closed = MailsWith(back, "The software has been closed.");
    if (closeWithinItsWait) {
        EXPECT_EQ(closed, 1u) << said;
        EXPECT_EQ(KeptAlarmMailFiles(), 0u) << said;
    } else {
        // A 5 s lookup and a 3 s greeting may outlast the close's wait: its alarm is sent or kept.
        EXPECT_LE(closed, 1u) << said;
        EXPECT_TRUE(closed == 1 || said.find(" had not taken by the close, for the next start") != std::string::npos)
            << said;
    }
}

TEST(HalvarnProgram, AlarmsReachARelayThatGreetsLateOnceItIsBackWhileItRuns) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayAwayOnce("127.0.0.1", test::BinaryDir() / "halvarn", true);
}

// The same relay named by a host name whose lookup takes 5 s: the resolver's configuration
// names a first name server that never answers.
TEST(HalvarnProgram, AlarmsReachARelayWhoseNameIsSlowToLookUpOnceItIsBackWhileItRuns) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::LoopbackNameServer down("127.0.0.4", "relay.example", true), up("127.0.0.5", "relay.example");
    if (!down.ok() || !up.ok()) GTEST_SKIP() << "no name server on port 53 of 127.0.0.4 and .5 (needs root, free ports)";
    const fs::path program =
        ProgramWithOwnEtcFile(dir.path(), "/etc/resolv.conf", "nameserver 127.0.0.4\nnameserver 127.0.0.5\n");
    if (program.empty()) GTEST_SKIP() << "no mount namespace for a resolver configuration (needs root and unshare)";
    RunAlarmsThroughARelayAwayOnce("relay.example", program, false);
    EXPECT_GT(down.Asked(), 0);  // the lookups went the resolver's way
}

// Alarm mails of every level on, to a relay that answers each end of the data 65 s after it
// (it checks what it took first), past the alarm mail's minute for a reply: the start's alarm
// and two "Received new product" alarms each reach it once, each waited for to its answer.
TEST(HalvarnProgram, EachAlarmMailReachesARelaySlowToAnswerItsEndOnce) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer relay("--mode drip --end-delay 65");
    ASSERT_TRUE(relay.ready());
    StoreAlarmMailStation(dir.path(), relay.port());
    if (HasFatalFailure()) return;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    Program program(dir / "run.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(test::WaitFor([&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 60))
        << ReadText(dir / "run.txt");
    for (const auto& [sequence, product] : {std::pair{1, "SLOWA"}, std::pair{2, "SLOWB"}})
        ReceiveLargeServiceMessage(dir / "made", sequence, 100, product);
    // Each answered, one after the other (the mails ready at once share a connection): the
    // client's QUIT follows the relay's 250 to the third.
    const auto answeredAll = [&] {
        const std::string events = relay.Events();
        const size_t last = events.rfind("END ");
        return Occurrences(events, "END ") >= 3 && events.find("CMD QUIT", last == std::string::npos ? 0 : last) !=
                                                        std::string::npos;
    };
    EXPECT_TRUE(test::WaitFor(answeredAll, 200)) << app.Since() << hrit.Since() << relay.Events();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string said = app.Since() + hrit.Since();
    EXPECT_EQ(MailsWith(relay, "The software has been started."), 1u) << said;
    EXPECT_EQ(MailsWith(relay, "SLOWA\"."), 1u) << said;
    EXPECT_EQ(MailsWith(relay, "SLOWB\"."), 1u) << said;
    EXPECT_EQ(said.find("Could not send alarm email"), std::string::npos) << said;
}

// The relay's connections ("CONNECT <seconds since it started>" events) that came before
// seconds.
std::vector<double> ConnectionTimes(const test::SmtpServer& relay, double seconds) {
    std::vector<double> times;
    const std::string events = relay.Events();
    for (size_t at = events.find("CONNECT "); at != std::string::npos; at = events.find("CONNECT ", at + 1))
        if (const double time = std::stod(events.substr(at + 8)); time < seconds) times.push_back(time);
    return times;
}

// The most connections in any minute of times.
size_t MostInAMinute(const std::vector<double>& times) {
    size_t most = 0;
    for (const double from : times)
        most = std::max<size_t>(most, std::count_if(times.begin(), times.end(), [&](double time) {
                                    return time >= from && time < from + 60;
                                }));
    return most;
}

// A station whose alarm mails of every level go to a loopback relay (the test server with
// relayArgs), with its program started: what the relay runs below share.
struct RelayStation {
    explicit RelayStation(const std::string& relayArgs) : relay(relayArgs) {}
    // False, with the failure said, when the relay or the program did not start.
    bool Start() {
        if (!relay.ready()) {
            ADD_FAILURE() << "the relay did not start";
            return false;
        }
        started = Clock::now();
        StoreAlarmMailStation(dir.path(), relay.port());
        if (testing::Test::HasFatalFailure()) return false;
        program = std::make_unique<Program>(dir / "run.txt");
        if (!program->Started()) ADD_FAILURE() << "the program did not start";
        return program->Started();
    }
    // The program's and the ingester's log lines since the start.
    std::string Said() const { return app.Since() + hrit.Since(); }
    // Seconds since the relay started.
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - started).count(); }

    test::TempDir dir;
    test::SmtpServer relay;
    Clock::time_point started = Clock::now();
    const test::LogMark app{LogFolder() / (std::string(kApplicationName) + ".log")};
    const test::LogMark hrit{LogFolder() / "EUMETCast HRIT.log"};
    std::unique_ptr<Program> program;
};

// Alarm mails of every level on, to a relay that puts off every mail for its first balkSeconds
// (answer), a product every `every` seconds from 20 s on, a SIGTERM tailSeconds after the relay
// takes mail again (a shortened run of a longer balk; the retry stays the program's own minute): the
// put-off mails wait together, the relay asked at most mostInAMinute times in any minute and
// the putting off said a few times, not once a mail and try; once the relay takes mail every
// alarm goes once, the products' in the order raised, the start's and the close's included,
// and no kept file is left.
//
// With a burst, that many products come at once 30 s in, and every alarm raised goes within the
// tail, while the program runs (the close's pass not counted on).
void RunAlarmsThroughARelayThatBalks(const std::string& answer, int every, size_t mostInAMinute,
                                     int balkSeconds = 130, int tailSeconds = 20, const std::string& relayArgs = {},
                                     int burst = 0) {
    RelayStation station(StrFormat("--mode drip --note-connects --answer '%s' --answer-for %d %s", answer.c_str(),
                                   balkSeconds, relayArgs.c_str()));
    if (!station.Start()) return;
    const test::SmtpServer& relay = station.relay;
    const fs::path& dir = station.dir.path();
    const auto relayStarted = station.started;
    const auto said = [&] { return station.Said(); };
    Program& program = *station.program;
    std::vector<std::string> products;
    const auto raise = [&] {
        products.push_back(StrFormat("BALK%02d", static_cast<int>(products.size())));
        ReceiveLargeServiceMessage(dir / "made", static_cast<int>(products.size()) % 60 + 1, 100,
                                   products.back().c_str());
    };
    for (int second = 20; second <= balkSeconds + tailSeconds - 10; second += every) {
        std::this_thread::sleep_until(relayStarted + std::chrono::seconds(second));
        raise();
        if (burst && second + every > 30 && second <= 30)
            for (int i = 0; i < burst; ++i) raise();
    }
    const auto mailed = [&](const std::string& product) { return MailsWith(relay, product + "\"."); };
    std::this_thread::sleep_until(relayStarted + std::chrono::seconds(balkSeconds + tailSeconds));
    size_t goneWhileItRan = 0;
    for (const std::string& product : products) goneWhileItRan += mailed(product) ? 1 : 0;
    if (burst) EXPECT_EQ(goneWhileItRan, products.size()) << said();
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string text = said();
    const std::vector<double> balked = ConnectionTimes(relay, balkSeconds);
    std::printf("  balk time: %zu connections, at most %zu in a minute; %zu \"Could not send\" lines in the run\n",
                balked.size(), MostInAMinute(balked), Occurrences(text, "Could not send alarm email"));
    // Before, each put-off mail was asked again a minute after its own try, or (put off at the
    // end of its data) at every new alarm, on a connection of its own, with a line each time.
    EXPECT_LE(MostInAMinute(balked), mostInAMinute) << relay.Events() << text;
    EXPECT_LE(Occurrences(text, "Could not send alarm email"), static_cast<size_t>(balkSeconds / 13)) << text;
    std::string order;
    for (const std::string& message : relay.Messages())
        for (const std::string& product : products)
            if (message.find(product + "\".") != std::string::npos) order += product + " ";
    // In the order the ingester raised them: a burst is taken in the order of its data.
    std::vector<std::pair<size_t, std::string>> byRaise;
    const std::string ingested = station.hrit.Since();
    for (const std::string& product : products)
        byRaise.emplace_back(ingested.find("Added new product \"MSG4 > Alpha-numeric text > SERVICE > " + product + "\""),
                             product);
    std::sort(byRaise.begin(), byRaise.end());
    std::string raised;
    for (const auto& [at, product] : byRaise) raised += product + " ";
    EXPECT_EQ(order, raised) << text;
    for (const std::string& product : products) EXPECT_EQ(mailed(product), 1u) << product << "\n" << text;
    EXPECT_EQ(MailsWith(relay, "The software has been started."), 1u) << text;
    EXPECT_EQ(MailsWith(relay, "The software has been closed."), 1u) << text;
    EXPECT_EQ(KeptAlarmMailFiles(), 0u) << text;
}

// 452 to every MAIL FROM ("insufficient system storage"), a product every 12 s.
TEST(HalvarnProgram, AlarmsARelayPutsOffWaitTogetherAndGoInOrderOnceItTakesMail) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayThatBalks("MAIL=452 4.3.1 insufficient system storage", 12, 7);
}

// 451 to every end of the data ("queue file write error": its queue disk full, a milter down),
// a product every 10 s: asked about as often as a relay that balks at MAIL FROM, once a round
// about the newest too.
TEST(HalvarnProgram, AlarmsARelayPutsOffAtTheEndOfTheirDataWaitTogetherAndGoInOrder) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayThatBalks("END=451 4.3.0 Error: queue file write error", 10, 8);
}

// A relay that counts a session's errors as Postfix does by default (each reply a second late
// from the tenth, the session ended at the twentieth) puts off every mail at the end of its data
// for 130 s, a product every 10 s and a burst of 100 at 30 s: a pass offers the burst on as many
// connections as its error count needs, and once the relay takes mail every alarm goes, in
// order, within 20 s.
TEST(HalvarnProgram, AlarmsARelayCountingErrorsPutsOffGoInOrderOnceItTakesMail) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayThatBalks("END=451 4.3.0 Error: queue file write error", 10,
                                    8 + 100 / CSMTPClient::kMaxFailedOnAConnection + 1, 130, 20,
                                    "--whole-replies --error-limits 10:20", 100);
}

// Alarm mails of every level on, to a relay that takes one mail a connection and answers a later
// MAIL FROM on it with 550 or 452, the connection left open (its cap on a connection's mails):
// 50 alarms at once all reach it within a minute, in order, none dropped or kept.
TEST(HalvarnProgram, AlarmsARelayCappingAConnectionsMailsAllGoAtOnce) {
    RegisterProgramClasses();
    for (const char* cap : {"550 5.7.0 Too many messages on this connection", "452 4.5.3 Too many messages on this connection"}) {
        SCOPED_TRACE(cap);
        RelayStation station(StrFormat("--mode drip --whole-replies --cap '1=%s'", cap));
        if (!station.Start()) return;
        const test::SmtpServer& relay = station.relay;
        ASSERT_TRUE(test::WaitFor([&] { return MailsWith(relay, "The software has been started.") == 1; }, 90))
            << station.Said();
        std::vector<std::string> products;
        for (int i = 0; i < 50; ++i) {
            products.push_back(StrFormat("CAP%02d", i));
            ReceiveLargeServiceMessage(station.dir / "made", i + 1, 100, products.back().c_str());
        }
        const auto raised = Clock::now();
        const auto mailed = [&] {
            size_t count = 0;
            for (const std::string& product : products) count += MailsWith(relay, product + "\".") ? 1 : 0;
            return count;
        };
        EXPECT_TRUE(test::WaitFor([&] { return mailed() == products.size(); }, 90)) << station.Said();
        const double took = std::chrono::duration<double>(Clock::now() - raised).count();
        std::printf("  %s: 50 alarms in %.1f s\n", cap, took);
        EXPECT_LE(took, 60) << station.Said();
        station.program->Signal(SIGTERM);
        ASSERT_EQ(station.program->Wait(60), 0) << ReadText(station.dir / "run.txt");
        const std::string text = station.Said();
        std::string order, raisedOrder;
        for (const std::string& message : relay.Messages())
            for (const std::string& product : products)
                if (message.find(product + "\".") != std::string::npos) order += product + " ";
        for (const std::string& product : products) raisedOrder += product + " ";
        EXPECT_EQ(order, raisedOrder) << text;
        for (const std::string& product : products) EXPECT_EQ(MailsWith(relay, product + "\"."), 1u) << product;
        EXPECT_EQ(text.find("Could not send alarm email"), std::string::npos) << text;
        EXPECT_EQ(MailsWith(relay, "The software has been closed."), 1u) << text;
        EXPECT_EQ(KeptAlarmMailFiles(), 0u) << text;
    }
}

// Alarm mails of every level on, to a relay that puts off some mails one by one at the end of
// their data (relayArgs: a content filter, a greylist keyed by each message), a product every
// 10 s from 20 s to lastSecond, a SIGTERM at closeSecond: each product's alarm goes once, within
// what wait(product index) allows after it was raised, the relay gets at most mostInAMinute
// connections in any minute, and no kept file is left (with closeKept, only the close's own:
// the relay puts them off as every new mail).
// With a burst, that many more products come at once 30 s in.
void RunAlarmsThroughARelayThatPutsOffOneByOne(const std::string& relayArgs, int lastSecond, int closeSecond,
                                               const std::function<double(size_t)>& wait, size_t mostInAMinute,
                                               bool closeKept = false, int burst = 0) {
    RelayStation station("--mode drip --note-connects " + relayArgs);
    if (!station.Start()) return;
    const test::SmtpServer& relay = station.relay;
    const fs::path& dir = station.dir.path();
    const auto said = [&] { return station.Said(); };
    Program& program = *station.program;
    const auto seconds = [&] { return station.Seconds(); };
    std::vector<std::string> products;
    std::vector<double> raisedAt, arrivedAt;
    for (int second = 20; seconds() < closeSecond;) {
        if (second <= lastSecond && seconds() >= second) {
            for (int i = 0; i < (burst && second == 30 ? burst + 1 : 1); ++i) {
                products.push_back(StrFormat("ONE%02d", static_cast<int>(products.size())));
                raisedAt.push_back(seconds());
                arrivedAt.push_back(-1);
                ReceiveLargeServiceMessage(dir / "made", static_cast<int>(products.size()) % 60 + 1, 100,
                                           products.back().c_str());
            }
            second += 10;
        }
        const std::vector<std::string> messages = relay.Messages();
        for (size_t i = 0; i < products.size(); ++i)
            if (arrivedAt[i] < 0 && std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
                    return message.find(products[i] + "\".") != std::string::npos;
                }))
                arrivedAt[i] = seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string text = said();
    const std::vector<double> connections = ConnectionTimes(relay, 1e9);
    double longest = 0;
    for (size_t i = 0; i < products.size(); ++i) {
        SCOPED_TRACE(products[i]);
        EXPECT_EQ(MailsWith(relay, products[i] + "\"."), 1u) << text;
        EXPECT_GE(arrivedAt[i], 0) << text;
        if (arrivedAt[i] >= 0) EXPECT_LE(arrivedAt[i] - raisedAt[i], wait(i)) << text;
        longest = std::max(longest, arrivedAt[i] - raisedAt[i]);
    }
    std::printf("  %zu connections, at most %zu in a minute; the longest wait %.1f s; %zu \"Could not send\" lines\n",
                connections.size(), MostInAMinute(connections), longest,
                Occurrences(text, "Could not send alarm email"));
    EXPECT_LE(MostInAMinute(connections), mostInAMinute) << relay.Events() << text;
    EXPECT_EQ(MailsWith(relay, "The software has been started."), 1u) << text;
    EXPECT_EQ(MailsWith(relay, "The software has been closed."), closeKept ? 0u : 1u) << text;
    if (closeKept) {
        EXPECT_GE(KeptAlarmMailFiles(), 1u) << text;
        EXPECT_LE(KeptAlarmMailFiles(), 3u) << text;
    } else {
        EXPECT_EQ(KeptAlarmMailFiles(), 0u) << text;
    }
}

// A content filter that answers 451 at the end of the data to the products numbered 3, 6 or 9
// in each ten, for its first 150 s: every other alarm goes within 20 s of being raised; each
// filtered one goes once the filter lets it through, within a round and a pass after.
TEST(HalvarnProgram, AlarmsAContentFilterPutsOffHoldBackNoOther) {
    RegisterProgramClasses();
    const auto filtered = [](size_t index) { return index % 10 == 3 || index % 10 == 6 || index % 10 == 9; };
    std::string args = "--whole-replies --refuse-for 150";
    for (size_t i = 0; i < 12; ++i)
        if (filtered(i)) args += StrFormat(" --refuse-body 'ONE%02d\".'", static_cast<int>(i));
    RunAlarmsThroughARelayThatPutsOffOneByOne(
        args, 130, 240,
        [&](size_t index) { return filtered(index) ? 150.0 - (20 + 10.0 * index) + 60 + 15 : 20.0; }, 16);
}

// The same filter on a relay that counts a session's errors as Postfix does (each reply a second
// late from the tenth, the session ended at the twentieth), with a burst of 150 products at 30 s
// (45 of them filtered): the rounds' passes over the filtered ones go on as many connections as
// the relay's error count needs, and hold back no other alarm.
TEST(HalvarnProgram, AlarmsAContentFilterPutsOffHoldBackNoOtherOfABurstOnARelayCountingErrors) {
    RegisterProgramClasses();
    const auto filtered = [](size_t index) { return index % 10 == 3 || index % 10 == 6 || index % 10 == 9; };
    std::string args = "--whole-replies --error-limits 10:20 --refuse-for 150";
    for (size_t i = 0; i < 12 + 150; ++i)
        if (filtered(i)) args += StrFormat(" --refuse-body 'ONE%02d\".'", static_cast<int>(i));
    RunAlarmsThroughARelayThatPutsOffOneByOne(
        args, 130, 240, [&](size_t index) { return filtered(index) ? 150.0 - 20 + 60 + 15 : 20.0; }, 40, false, 150);
}

// A greylist keyed by each message (451 at the end of its data until it was first offered 90 s
// before): each mail is offered as it comes, so each goes within 90 s and two rounds of being
// raised, while the program runs.
TEST(HalvarnProgram, AlarmsARelayGreylistsOneByOneEachGoAfterTheirOwnDelay) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayThatPutsOffOneByOne("--whole-replies --greylist 90", 80, 260,
                                              [](size_t) { return 90.0 + 60 + 20; }, 16, true);
}

// The same greylist on a relay that counts a session's errors as Postfix does, with a burst of
// 100 products at 30 s: the burst is offered on as many connections as the relay's error count
// needs, and each mail still goes within 90 s and two rounds, once.
TEST(HalvarnProgram, AlarmsOfABurstARelayCountingErrorsGreylistsEachGoAfterTheirOwnDelay) {
    RegisterProgramClasses();
    RunAlarmsThroughARelayThatPutsOffOneByOne("--whole-replies --error-limits 10:20 --greylist 90", 80, 260,
                                              [](size_t) { return 90.0 + 60 + 20; },
                                              16 + 2 * 100 / CSMTPClient::kMaxFailedOnAConnection, true, 100);
}

// The start's alarm put off by a passing 452 (the relay's first 15 s), the relay taking mail
// again 12 s before a SIGTERM: the close tries it once more, and it reaches the relay by the
// close, once, before the close's own; no kept file is left.
TEST(HalvarnProgram, TheStartsAlarmARelayPutOffReachesItByTheClose) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer relay("--mode drip --answer 'MAIL=452 4.3.1 insufficient system storage' --answer-for 15");
    ASSERT_TRUE(relay.ready());
    const auto relayStarted = Clock::now();
    StoreAlarmMailStation(dir.path(), relay.port());
    if (HasFatalFailure()) return;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const test::LogMark app(appLog);
    Program program(dir / "run.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(test::WaitFor([&] { return app.Since().find("452 4.3.1 insufficient system storage") != std::string::npos; },
                              14))
        << app.Since() << ReadText(dir / "run.txt");
    std::this_thread::sleep_until(relayStarted + std::chrono::seconds(15 + 12));
    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string said = app.Since();
    EXPECT_EQ(MailsWith(relay, "The software has been started."), 1u) << said;
    EXPECT_EQ(MailsWith(relay, "The software has been closed."), 1u) << said;
    std::string mailed;
    for (const std::string& message : relay.Messages()) mailed += message;
    EXPECT_TRUE(InOrder(mailed, {"The software has been started.", "The software has been closed."})) << said;
    EXPECT_EQ(KeptAlarmMailFiles(), 0u) << said;
}

// Alarm mails of every level on, to a relay host behind a firewall (its SYNs unanswered): the
// first product's alarm fails its 30 s connect, and 150 more products come 1 s into the next
// try, while it waits for the connection. A SIGTERM once all are raised (sooner than a station
// would, to keep the run short), then a good server on the port and a start: none was dropped,
// and all 151 reach the server, each as often as it was raised.
TEST(HalvarnProgram, AlarmsRaisedWhileARetryWaitsForAFirewalledRelayAreKeptNotDropped) {
    RegisterProgramClasses();
    test::TempDir dir;
    auto firewalled = std::make_unique<test::UnansweredPort>();
    ASSERT_TRUE(firewalled->ok());
    const int port = firewalled->port();
    StoreAlarmMailStation(dir.path(), port);
    if (HasFatalFailure()) return;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    const auto said = [&] { return app.Since() + hrit.Since(); };
    constexpr int kMore = 150;
    const auto product = [](int i) { return StrFormat("FW%03d", i); };
    {
        Program program(dir / "first.txt");
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(test::WaitFor([&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 60))
            << ReadText(dir / "first.txt");
        ReceiveLargeServiceMessage(dir / "made", 1, 100, product(0).c_str());
        ASSERT_TRUE(test::WaitFor(
            [&] { return hrit.Since().find("tried again in 60 s") != std::string::npos; }, 90))
            << said();
        const auto failed = Clock::now();
        std::this_thread::sleep_until(failed + std::chrono::seconds(61));
        for (int i = 1; i <= kMore; ++i) ReceiveLargeServiceMessage(dir / "made", i % 50 + 1, 100, product(i).c_str());
        EXPECT_TRUE(test::WaitFor([&] { return Occurrences(hrit.Since(), "Added new product") >= kMore + 1u; }, 60))
            << said();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(60), 0) << ReadText(dir / "first.txt");
    }
    EXPECT_EQ(said().find("too many alarm"), std::string::npos) << said();
    firewalled.reset();
    test::SmtpServer server("", port);
    ASSERT_TRUE(server.ready());
    const auto productMails = [&] {
        size_t count = 0;
        for (const std::string& message : server.Messages())
            count += message.find("Received new product") != std::string::npos ? 1 : 0;
        return count;
    };
    // Each product's alarm as often as it was raised (a file taken twice raises it twice).
    const auto raised = [&](const std::string& name) {
        return Occurrences(hrit.Since(), "Added new product \"MSG4 > Alpha-numeric text > SERVICE > " + name + "\"");
    };
    size_t alarms = 0;
    for (int i = 0; i <= kMore; ++i) alarms += raised(product(i));
    EXPECT_GE(alarms, kMore + 1u) << said();
    RunUntil(dir / "second.txt", [&] { return productMails() >= alarms; }, 120);
    const std::string text = said();
    for (int i = 0; i <= kMore; ++i)
        EXPECT_EQ(MailsWith(server, product(i) + "\"."), raised(product(i))) << product(i) << "\n" << text;
    alarms = 0;
    for (int i = 0; i <= kMore; ++i) alarms += raised(product(i));
    EXPECT_EQ(productMails(), alarms) << text;
}

// The settings store on a small file system of its own (a 16 MB tmpfs under the store's
// folder) that the test fills and frees; the test's own store is put back at the end. Each
// store a test makes has a folder name of its own: a run says a notice of one store once.
class SettingsDisk {
public:
    explicit SettingsDisk(const std::string& folder = "settings-disk")
        : ownStore_(RegStorePath()), disk_(fs::path(ownStore_).parent_path() / folder) {
        fs::create_directories(disk_);
        mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=16m") == 0;
        if (!mounted_) return;
        RegCloseStore();
        setenv("HALVARN_REGISTRY", Store().c_str(), 1);
    }
    ~SettingsDisk() {
        if (!mounted_) return;
        RegCloseStore();
        setenv("HALVARN_REGISTRY", ownStore_.c_str(), 1);
        ::umount2(disk_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    fs::path Store() const { return disk_ / "registry.sqlite"; }
    // Opened again first, so that the store has a write-ahead log of its own to grow; with
    // reopen false the store keeps the log this run has grown. leave: the bytes left free.
    void Fill(uint64_t leave = 0, bool reopen = true) {
        if (reopen) RegCloseStore();
        ASSERT_TRUE(RegistryKeyExists(RegCurrentUser(), kRegistryRoot));
        {
            std::ofstream filler(disk_ / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        const uint64_t size = fs::file_size(disk_ / "filler");
        ASSERT_GE(size, leave);
        fs::resize_file(disk_ / "filler", size - leave);
    }
    void Free() { fs::remove(disk_ / "filler"); }
    // The note of this store's loss for the next start, as it stands (beyond the process's line).
    std::string Note() const {
        std::string note = ReadText(Store().string() + ".unsaved");
        note.erase(0, note.find('\n') + 1);
        note.erase(note.find_last_not_of(' ') + 1);
        return note;
    }
    // The head of the line that says a loss of this store's.
    std::string CouldNotSave() const { return "The settings store \"" + Store().string() + "\" could not save "; }
    std::string CouldNotSave(int changes) const {
        return CouldNotSave() + std::to_string(changes) + (changes == 1 ? " changed setting" : " changed settings") +
               " (";
    }

private:
    std::string ownStore_;
    fs::path disk_;
    bool mounted_ = false;
};

// The EUMETCast HRIT ingester's "Start automatically" as the store holds it (2 when missing).
uint32_t StoredStartAutomatically() {
    HKEY key = nullptr;
    uint32_t value = 2;
    if (RegOpenKey(RegCurrentUser(), std::string(kRegistryRoot) + "\\EUMETCast HRIT", &key) == kRegSuccess) {
        RegGetDword(key, "Start automatically", &value);
        RegCloseKey(key);
    }
    return value;
}

size_t LinesWith(const std::vector<std::string>& lines, const std::string& what) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(what) != std::string::npos; }));
}

// The EUMETCast HRIT page as the program makes it, its ingester's log recorded, and its
// settings stored as a run leaves them (with their Apply: one alarm, the change).
std::unique_ptr<CIngesterDlg> OpenHRITPage(const fs::path& temporary, test::RecordingLogger** logger) {
    std::unique_ptr<CIngesterDlg> page(CreateIngesterDlg(2, temporary.string(), nullptr));
    if (!page) return page;
    page->Create();
    auto owned = std::make_unique<test::RecordingLogger>();
    *logger = owned.get();
    page->GetIngester()->SetLogger(std::move(owned));
    page->OnApplySettings();
    return page;
}

// A setting applied while the settings store's disk is full: the Apply says, once, in a line and
// an alarm, that the store could not keep it, and the next start, after a run that never closed,
// says it again; the stored value is the old one. The run's close on the full disk then counts
// that one change, not every setting it saves.
TEST(HalvarnProgram, ASettingTheFullStoreCannotKeepIsSaidAtTheApplyAndByTheNextStart) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir dir;
    SettingsDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

    test::RecordingLogger* recorded = nullptr;
    std::unique_ptr<CIngesterDlg> page = OpenHRITPage(dir / "tmp", &recorded);
    ASSERT_TRUE(page);
    test::RecordingLogger& logger = *recorded;
    ASSERT_EQ(logger.Alarms().size(), 1u) << ::testing::PrintToString(logger.Alarms());
    logger.Clear();
    ASSERT_NO_FATAL_FAILURE(disk.Fill());
    page->GetControls().startAutomatically->setChecked(true);
    page->OnApplySettings();
    const std::string said = disk.CouldNotSave(1);
    EXPECT_EQ(LinesWith(logger.Lines(), said), 1u) << ::testing::PrintToString(logger.Lines());
    const std::vector<std::string> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 2u) << ::testing::PrintToString(alarms);  // the change, and the loss
    EXPECT_NE(alarms[1].find("|2|" + said), std::string::npos) << alarms[1];

    // The next start while this run has not closed (as after a kill): the page closes only at
    // the test's end.
    disk.Free();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    RunUntil(dir / "next.txt", [&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 30);
    const std::string run = app.Since();
    EXPECT_EQ(Occurrences(run, "!!! " + said), 1u) << run;
    EXPECT_NE(run.find("when the program last ran: it still holds that setting as it was before"), std::string::npos)
        << run;
    EXPECT_EQ(hrit.Since().find("Starting automatically"), std::string::npos) << "the stored value is the old one";

    // This run's close on the full disk: of every setting saved anew, only the operator's one
    // change is lost (lists saved as they stand change nothing).
    ASSERT_NO_FATAL_FAILURE(disk.Fill());
    {
        RegDeferredSync close;
        CPellmoreAppSettings shown;
        ASSERT_TRUE(shown.Load(RegCurrentUser(), kRegistryRoot, true, nullptr));
        shown.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        page->Shutdown();
    }
    for (const std::string& notice : RegTakeStoreNotices()) EXPECT_NE(notice.find(said), std::string::npos) << notice;
}

// An Apply the full settings disk refused: its line says what is so (the ingester runs with the
// setting, the store holds the old one; nothing was taken back) and Apply stays offered, so that
// once there is room it saves the setting. Refused once more and then kept by the close (as Exit
// closes the program), the next start says no loss, raises no alarm for one, and starts the
// ingester by itself, as the store now says.
TEST(HalvarnProgram, AnApplyTheFullDiskRefusedIsSavedByTheNextApplyOrTheClose) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir dir;
    SettingsDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

    test::RecordingLogger* recorded = nullptr;
    std::unique_ptr<CIngesterDlg> page = OpenHRITPage(dir / "tmp", &recorded);
    ASSERT_TRUE(page);
    test::RecordingLogger& logger = *recorded;
    const CIngesterDlg::Controls& c = page->GetControls();
    // The operator's way: the box ticked, Apply clicked.
    auto apply = [&](bool start) {
        if (c.startAutomatically->isChecked() != start) c.startAutomatically->click();
        ASSERT_TRUE(c.apply->isEnabled());
        c.apply->click();
    };
    auto critical = [&] { return LinesWith(logger.Alarms(), "|2|"); };

    ASSERT_NO_FATAL_FAILURE(disk.Fill());
    logger.Clear();
    ASSERT_NO_FATAL_FAILURE(apply(true));
    const std::string said = disk.CouldNotSave(1);
    const std::vector<std::string> lines = logger.Lines();
    ASSERT_EQ(LinesWith(lines, said), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(LinesWith(lines, "taken back"), 0u) << ::testing::PrintToString(lines);
    EXPECT_EQ(LinesWith(lines, "the EUMETCast HRIT ingester runs with the settings applied, but the store still "
                               "holds what it held before"),
              1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(critical(), 1u) << ::testing::PrintToString(logger.Alarms());
    EXPECT_TRUE(c.apply->isEnabled()) << "Apply is offered until the store keeps the settings";
    EXPECT_EQ(StoredStartAutomatically(), 0u);

    // Room made: Apply saves the setting, with no word of a loss.
    disk.Free();
    logger.Clear();
    c.apply->click();
    EXPECT_EQ(StoredStartAutomatically(), 1u);
    EXPECT_FALSE(c.apply->isEnabled());
    EXPECT_EQ(critical(), 0u) << ::testing::PrintToString(logger.Alarms());
    EXPECT_EQ(LinesWith(logger.Lines(), "The settings applied are saved now"), 1u)
        << ::testing::PrintToString(logger.Lines());
    ASSERT_NO_FATAL_FAILURE(apply(false));
    EXPECT_EQ(StoredStartAutomatically(), 0u);

    // Refused again; room made; the close (as Exit closes the program) saves every page's
    // settings, this one among them.
    ASSERT_NO_FATAL_FAILURE(disk.Fill());
    logger.Clear();
    ASSERT_NO_FATAL_FAILURE(apply(true));
    EXPECT_EQ(LinesWith(logger.Lines(), said), 1u) << ::testing::PrintToString(logger.Lines());
    EXPECT_TRUE(c.apply->isEnabled());
    disk.Free();
    {
        RegDeferredSync close;
        page->Shutdown();
    }
    EXPECT_EQ(RegTakeStoreNotices(), std::vector<std::string>{});
    page.reset();
    RegCloseStore();
    EXPECT_EQ(StoredStartAutomatically(), 1u);
    RegCloseStore();

    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark app(appLog), hrit(hritLog);
    RunUntil(dir / "next.txt", [&] {
        return app.Since().find("Initialisation complete") != std::string::npos &&
               hrit.Since().find("Starting automatically") != std::string::npos;
    }, 30);
    const std::string run = app.Since() + ReadText(dir / "next.txt");
    EXPECT_EQ(run.find("could not save"), std::string::npos) << run;
    EXPECT_EQ(run.find("when the program last ran"), std::string::npos) << run;
}

// Where windows were left is no setting: on a full settings disk, the Ingesters... and
// Diagnostics... dialogs opened and cancelled with Escape, and the main window moved, raise no
// Critical alarm and say no loss of settings (one plain line says that places are not kept);
// nor does the close on the full disk, nor the next start.
// The main window as the program opens it, its temporary files below tmp.
std::unique_ptr<CPellmoreMainDlg> OpenMainWindow(const fs::path& tmp) {
    auto window = std::make_unique<CPellmoreMainDlg>();
    window->SetTemporaryFolder(tmp.string());
    window->Initialise();
    return window;
}

// The main window shown, with its EUMETCast HRIT page's ingester log recorded.
struct ShownWindow {
    std::unique_ptr<CPellmoreMainDlg> window;
    CIngesterDlg* page = nullptr;
    test::RecordingLogger* logger = nullptr;
    // The page's lines since the last call.
    std::string Logged() {
        std::string all;
        for (const std::string& line : logger->Lines()) all += line + "\n";
        logger->Clear();
        return all;
    }
};

void ShowMainWindow(const fs::path& tmp, ShownWindow* shown) {
    shown->window = OpenMainWindow(tmp);
    shown->window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown->window.get()));
    shown->page = shown->window->GetPage(2);
    ASSERT_TRUE(shown->page && shown->page->GetIngester());
    auto owned = std::make_unique<test::RecordingLogger>();
    shown->logger = owned.get();
    shown->page->GetIngester()->SetLogger(std::move(owned));
}

// The Exit question the window asks, answered No.
std::string ExitQuestion(CPellmoreMainDlg& window) {
    std::string asked;
    SetMessageBoxHandler([&](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        asked = text;
        return kIdNo;
    });
    window.OnExit();
    SetMessageBoxHandler({});
    return asked;
}

// A first run, closed: the settings are stored as a run leaves them.
void RunOnceAndClose(const fs::path& tmp) {
    auto first = OpenMainWindow(tmp);
    RegDeferredSync close;
    first->Shutdown();
}

TEST(HalvarnProgram, WindowPlacesTheFullDiskRefusesAreNoLostSettings) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir dir;
    SettingsDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Alarms : IAlarmSink {
        void DeliverAlarm(const CLoggerAlarm& alarm) override {
            std::lock_guard<std::mutex> hold(lock);
            raised.push_back(StrFormat("%d|%s", alarm.level, alarm.text.c_str()));
        }
        std::mutex lock;
        std::vector<std::string> raised;
    } sink;
    CPellmoreApp program;
    program.GetLogger()->SetAlarmWindow(&sink);
    {
        // The program's log, into a folder of the test's.
        CDatedArchive folder;
        folder.path = (dir / "logs").string();
        const bool on = true, off = false;
        program.GetLogger()->SetName("Station");
        program.GetLogger()->SetSettings(&on, nullptr, &folder, &off, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
    }
    auto programLog = [&] {
        std::string all;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "logs", error))
            if (entry.path().extension() == ".log") all += ReadText(entry.path());
        return all;
    };
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    RunOnceAndClose(dir / "tmp");
    {
        auto window = OpenMainWindow(dir / "tmp");
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_NO_FATAL_FAILURE(disk.Fill());
        // Each dialog is cancelled with Escape as soon as it is up.
        std::vector<std::string> cancelled;
        auto escapeWhenUp = [&] {
            auto* poll = new QTimer(window.get());
            QObject::connect(poll, &QTimer::timeout, poll, [&cancelled, poll] {
                QWidget* dialog = QApplication::activeModalWidget();
                if (!dialog || !dialog->isVisible()) return;
                cancelled.push_back(dialog->windowTitle().toStdString());
                QTest::keyClick(dialog, Qt::Key_Escape);
                poll->deleteLater();
            });
            poll->start(50);
        };
        escapeWhenUp();
        window->OnIngesters();
        escapeWhenUp();
        window->OnDiagnostics();
        EXPECT_EQ(cancelled.size(), 2u) << ::testing::PrintToString(cancelled);
        window->move(window->pos() + QPoint(40, 30));
        QCoreApplication::processEvents();
        program.TellLostSettings(true);  // as the window's timer does
        // The Exit question: with nothing unapplied it says nothing of settings; with a change
        // unapplied it promises no keeping on the disk that refused the places, and says that.
        std::string asked = ExitQuestion(*window);
        EXPECT_EQ(asked.find("settings"), std::string::npos) << asked;
        ASSERT_TRUE(window->GetPage(2));
        window->GetPage(2)->NotifyChanged();
        asked = ExitQuestion(*window);
        EXPECT_NE(asked.find(" Settings you have changed but not applied will be applied. Saving the settings will be "
                             "tried as the program closes, but the settings store could not keep where windows were "
                             "left (database or disk is full).\n"),
                  std::string::npos)
            << asked;
        {
            RegDeferredSync close;
            window->Shutdown();
        }
        program.TellLostSettings(false);
    }
    program.GetLogger()->SetAlarmWindow(nullptr);
    // The places were refused indeed, and said once, as a plain line (the first run's log has
    // nothing of the store's).
    const std::string said = programLog();
    EXPECT_EQ(Occurrences(said, "could not keep where windows were left (database or disk is full)"), 1u) << said;
    EXPECT_EQ(said.find("!!!"), std::string::npos) << said;
    EXPECT_EQ(said.find("could not save"), std::string::npos) << said;
    {
        std::lock_guard<std::mutex> hold(sink.lock);
        EXPECT_EQ(std::count_if(sink.raised.begin(), sink.raised.end(),
                                [](const std::string& alarm) { return alarm.rfind("2|", 0) == 0; }),
                  0)
            << ::testing::PrintToString(sink.raised);
        EXPECT_EQ(LinesWith(sink.raised, "settings store"), 0u) << ::testing::PrintToString(sink.raised);
    }
    RegCloseStore();
    disk.Free();
    const test::LogMark app(appLog);
    RunUntil(dir / "next.txt", [&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 30);
    const std::string run = app.Since() + ReadText(dir / "next.txt");
    EXPECT_EQ(run.find("could not save"), std::string::npos) << run;
}

// The name of the EUMETCast HRIT ingester's first raw-file job as the store holds it.
std::string StoredRawJobName(const fs::path& temporary) {
    std::unique_ptr<CIngester> ingester = CreateIngester(2, temporary.string());
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    std::unique_ptr<CLayerSettings> record = ingester->GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
    std::string name = "(none)";
    if (presentation && ingester->GetPresentationLayerSettings(presentation, false, nullptr))
        if (CDataOutputSettings* kind = presentation->outputs.GetOrAddType(2, "")->GetOrAddOutput(4011);
            kind && !kind->jobs.empty())
            name = kind->jobs.front()->name;
    RegCloseStore();
    return name;
}

// The tree item of the page's raw-file job on its Output tab.
QTreeWidgetItem* RawJobItem(const CIngesterDlg& page) {
    QTabWidget* tabs = page.GetControls().pages;
    CPresentationLayerSettingsDlg* tab = nullptr;
    for (int i = 0; i < tabs->count() && !tab; ++i)
        if (tabs->tabText(i) == "Output") tab = tabs->widget(i)->findChild<CPresentationLayerSettingsDlg*>();
    QTreeWidget* tree = tab ? tab->GetControls().tree : nullptr;
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            if (QTreeWidgetItem* kind = tree->topLevelItem(i)->child(j); kind->text(0) == "Raw file" && kind->childCount())
                return kind->child(0);
    return nullptr;
}

// A job renamed as the operator does it in the main window: the page's Output tab shown, the job
// chosen, Edit clicked, the name typed into the job's dialog and OK; the page then holds the
// change unapplied.
void RenameJob(QWidget& window, CIngesterDlg& page, QTreeWidgetItem* job, const std::string& name) {
    job->treeWidget()->setCurrentItem(job);
    SetOutputDialogRunner([name](CSettingsDlg& dialog) {
        auto& edit = dynamic_cast<CDataOutputJobDlg&>(dialog);
        edit.NameEdit()->setText(QString::fromStdString(name));
        edit.OnOK();
    });
    CPresentationLayerSettingsDlg* tab = nullptr;
    for (QWidget* up = job->treeWidget(); up && !tab; up = up->parentWidget())
        tab = qobject_cast<CPresentationLayerSettingsDlg*>(up);
    ASSERT_TRUE(tab);
    // The Output tab of the page shown, as the operator has it to edit a job.
    for (QWidget* up = tab; up && up != &window; up = up->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(up->parentWidget())) stack->setCurrentWidget(up);
    ASSERT_TRUE(tab->isVisible());
    ASSERT_TRUE(tab->GetControls().outputData->isChecked());
    ASSERT_TRUE(tab->GetControls().edit->isEnabled());
    std::vector<std::string> boxes;
    SetMessageBoxHandler([&](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        boxes.push_back(text);
        return kIdOk;
    });
    tab->GetControls().edit->click();
    SetMessageBoxHandler({});
    SetOutputDialogRunner(nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_EQ(job->text(0).toStdString(), name);
    ASSERT_TRUE(test::PumpUntil([&] { return page.HasUnappliedChanges(); }, 10));
}

// An output job edited on a full settings disk in the main window: its Apply is refused, and
// says the count of settings it could not save that the note for the next start holds; the
// Exit question then promises no save. Room made, a dialog opened for the first time (its
// placement takes a row of the keys the refused save made), then Apply, or apart the close (as
// Exit closes the program): the store holds the edit, and the next start says no loss.
TEST(HalvarnProgram, AJobEditTheFullDiskRefusedIsSavedByALaterApplyOrTheClose) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir dir;
    CPellmoreApp program;  // the Diagnostics dialog edits its logger
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    for (const bool byApply : {true, false}) {
        SCOPED_TRACE(byApply ? "saved by Apply" : "saved by the close");
        SettingsDisk disk;
        if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        {
            std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
            ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
            ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
            std::unique_ptr<CLayerSettings> record = ingester->GetPresentationLayer()->NewSettings();
            auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
            ASSERT_TRUE(ingester->GetPresentationLayerSettings(presentation, false, nullptr));
            presentation->outputs.enabled = true;
            test::AddServiceMessageRawJob(*presentation, (dir / "raw").string());
            ASSERT_TRUE(ingester->SetPresentationLayerSettings(presentation));
            ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
        }
        RunOnceAndClose(dir / "tmp");
        ShownWindow shown;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(dir / "tmp", &shown));
        std::unique_ptr<CPellmoreMainDlg>& window = shown.window;
        CIngesterDlg* page = shown.page;
        auto logged = [&] { return shown.Logged(); };
        QTreeWidgetItem* job = RawJobItem(*page);
        ASSERT_TRUE(job);
        ASSERT_NO_FATAL_FAILURE(disk.Fill());
        ASSERT_NO_FATAL_FAILURE(RenameJob(*window, *page, job, "Edited on a full disk"));
        logged();
        page->GetControls().apply->click();
        // Refused: said by the count of settings, the same as the note holds for the next start.
        const std::string refused = logged();
        const size_t at = refused.find(disk.CouldNotSave());
        ASSERT_NE(at, std::string::npos) << refused;
        std::string said = refused.substr(at + disk.CouldNotSave().size());
        said.erase(said.find(')') + 1);
        EXPECT_NE(said.find(" changed settings ("), std::string::npos) << said;
        EXPECT_EQ(disk.Note(), said);
        EXPECT_TRUE(page->GetControls().apply->isEnabled());
        if (!byApply) {
            // A change not applied while the disk is full: the Exit question promises no save.
            page->NotifyChanged();
            const std::string asked = ExitQuestion(*window);
            EXPECT_EQ(asked.find("will be applied and kept"), std::string::npos) << asked;
            EXPECT_NE(asked.find("Settings you have changed but not applied will be applied. Saving the settings will "
                                 "be tried as the program closes, but the settings store could not save " +
                                 said + ": it still holds those settings as they were before."),
                      std::string::npos)
                << asked;
            EXPECT_TRUE(window->isVisible());
        }

        disk.Free();
        bool cancelled = false;
        auto* poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [&cancelled, poll] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible()) return;
            cancelled = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
            poll->deleteLater();
        });
        poll->start(50);
        window->OnDiagnostics();  // opened for the first time: its placement is stored anew
        EXPECT_TRUE(cancelled);
        if (byApply) {
            page->GetControls().apply->click();
            const std::string again = logged();
            EXPECT_NE(again.find("The settings applied are saved now"), std::string::npos) << again;
            EXPECT_EQ(again.find("could not save"), std::string::npos) << again;
        }
        {
            RegDeferredSync close;
            window->Shutdown();
        }
        EXPECT_EQ(RegTakeStoreNotices(), std::vector<std::string>{});
        window.reset();
        RegCloseStore();
        EXPECT_EQ(StoredRawJobName(dir / "tmp"), "Edited on a full disk");
        EXPECT_EQ(disk.Note(), "");

        const test::LogMark app(appLog);
        const fs::path output = dir / (byApply ? "after-apply.txt" : "after-close.txt");
        RunUntil(output, [&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 30);
        const std::string run = app.Since() + ReadText(output);
        EXPECT_EQ(run.find("could not save"), std::string::npos) << run;
        EXPECT_EQ(run.find("when the program last ran"), std::string::npos) << run;
        EXPECT_EQ(StoredRawJobName(dir / "tmp"), "Edited on a full disk");
    }
}

// The program in a mount namespace of its own in which the file etc (/etc/hosts,
// /etc/resolv.conf) holds text. A script in dir that starts it so; empty when this machine
// cannot make the namespace (not root, no unshare).
fs::path ProgramWithOwnEtcFile(const fs::path& dir, const std::string& etc, const std::string& text) {
    const std::string name = fs::path(etc).filename().string();
    const fs::path file = dir / name, script = dir / ("own-" + name + "-halvarn");
    std::ofstream(file) << text;
    if (::geteuid() != 0 || !test::HaveProgram("unshare") ||
        std::system(("unshare -m sh -c 'mount --bind \"" + file.string() + "\" " + etc + "' 2>/dev/null").c_str()) != 0)
        return {};
    std::ofstream(script) << "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" " << etc << " && exec \"$1\"' \""
                          << file.string() << "\" \"" << (test::BinaryDir() / "halvarn").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// A stock Debian /etc/hosts: "localhost" is 127.0.0.1 and ::1, and the resolver gives ::1 first.
fs::path ProgramWithStockHostsFile(const fs::path& dir) {
    return ProgramWithOwnEtcFile(dir, "/etc/hosts", "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n");
}

// A socat listening on 127.0.0.1 alone that appends what every connection brings to file (it
// forks, so the probe that waits for it to listen does not use it up); null when it does not
// listen.
std::unique_ptr<test::ChildProcess> FilePeer(int port, const fs::path& file) {
    auto peer = std::make_unique<test::ChildProcess>("exec socat -u TCP-LISTEN:" + std::to_string(port) +
                                                     ",bind=127.0.0.1,reuseaddr,fork OPEN:'" + file.string() +
                                                     "',creat,append");
    if (!test::WaitForTcpListener(port, 15000)) return nullptr;
    fs::remove(file);  // the probe's connection
    return peer;
}

// A TCP/IP client job to "localhost" on a stock Debian machine, whose resolver gives ::1 before
// 127.0.0.1, with its peer listening on 127.0.0.1 alone: the program delivers every product
// whole, once, and says no failure.
TEST(HalvarnProgram, AJobToLocalhostReachesAPeerListeningOnIPv4Alone) {
    RegisterProgramClasses();
    test::TempDir dir;
    if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    const fs::path program = ProgramWithStockHostsFile(dir.path());
    if (program.empty()) GTEST_SKIP() << "no mount namespace for a stock hosts file (needs root and unshare)";
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const fs::path got = dir / "peer.bin";
    const std::unique_ptr<test::ChildProcess> peer = FilePeer(port, got);
    ASSERT_TRUE(peer);
    StoreServiceMessageJobs(dir / "tmp", port, {}, "localhost");
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    for (int sequence = 1; sequence <= 2; ++sequence) ReceiveLargeServiceMessage(dir.path(), sequence);
    const std::string text = ServiceMessageText(1, 8u << 20) + ServiceMessageText(2, 8u << 20);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const auto sent = [&] {
        const std::string run = hrit.Since();
        size_t n = 0;
        for (size_t at = run.find("TCP/IP output: Sent "); at != std::string::npos; at = run.find("TCP/IP output: Sent ", at + 1))
            ++n;
        return n;
    };
    RunUntil(dir / "run.txt", [&] { return sent() >= 2; }, 120, program);
    EXPECT_EQ(sent(), 2u) << hrit.Since();
    EXPECT_EQ(ReadText(got) == text, true) << fs::file_size(got) << " bytes at the peer";
    EXPECT_EQ(hrit.Since().find("TCP/IP output: !!!"), std::string::npos) << hrit.Since();
}

// A station whose resolver configuration names two name servers, the first of which never
// answers: the resolver asks the second after its own 5 s, and the job's lookup waits for it,
// so every product, each coming alone, reaches the peer whole, once, and no line says a
// failure. HALVARN_TEST_TCP_BY_HAND=1 runs four products 20 s apart.
TEST(HalvarnProgram, AJobWhoseFirstNameServerNeverAnswersDeliversEveryProduct) {
    RegisterProgramClasses();
    test::TempDir dir;
    if (!test::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    test::LoopbackNameServer down("127.0.0.2", "receiver.example", true), up("127.0.0.3", "receiver.example");
    if (!down.ok() || !up.ok()) GTEST_SKIP() << "no name server on port 53 of 127.0.0.2 and .3 (needs root, free ports)";
    const fs::path program =
        ProgramWithOwnEtcFile(dir.path(), "/etc/resolv.conf", "nameserver 127.0.0.2\nnameserver 127.0.0.3\n");
    if (program.empty()) GTEST_SKIP() << "no mount namespace for a resolver configuration (needs root and unshare)";
    const bool byHand = std::getenv("HALVARN_TEST_TCP_BY_HAND") != nullptr;
    const int kProducts = byHand ? 4 : 2;
    constexpr size_t kBytes = 1u << 20;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const fs::path got = dir / "peer.bin";
    const std::unique_ptr<test::ChildProcess> peer = FilePeer(port, got);
    ASSERT_TRUE(peer);
    StoreServiceMessageJobs(dir / "tmp", port, {}, "receiver.example");
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const auto said = [&] {
        const std::string log = hrit.Since();
        return Occurrences(log, "TCP/IP output: Sent ") + Occurrences(log, " is not sent");
    };
    const fs::path output = dir / "run.txt";
    Program run(output, program);
    ASSERT_TRUE(run.Started());
    std::string text;
    for (int sequence = 1; sequence <= kProducts; ++sequence) {
        if (byHand && sequence > 1) std::this_thread::sleep_for(std::chrono::seconds(20));
        ReceiveLargeServiceMessage(dir.path(), sequence, kBytes);
        text += ServiceMessageText(sequence, kBytes);
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (said() < static_cast<size_t>(sequence) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(60), 0) << ReadText(output);
    const std::string log = hrit.Since();
    std::printf("  the silent name server was asked %d times, the other %d\n", down.Asked(), up.Asked());
    EXPECT_GT(down.Asked(), 0);  // the lookup went the resolver's way
    EXPECT_EQ(Occurrences(log, "TCP/IP output: Sent "), static_cast<size_t>(kProducts)) << log;
    EXPECT_TRUE(ReadText(got) == text) << ReadText(got).size() << " bytes at the peer";
    EXPECT_EQ(log.find("TCP/IP output: !!!"), std::string::npos) << log;
}

// A loopback peer program that restarts: it reads its first connection's first bytes, then
// goes as a program that exits does (its kernel resets the connection over what it had not
// read, and its port refuses), and listens on the same port again after away. It reads every
// later connection to its end, each into a stream of its own. Its receive buffer is small, so
// that its TCP acknowledges hardly more than it reads.
class RestartingPeer {
public:
    RestartingPeer(size_t readBefore, std::chrono::seconds away)
        : port_(test::FreeLoopbackPort(SOCK_STREAM)), readBefore_(readBefore), away_(away) {
        listener_ = test::SmallBufferListener(port_, 16);
        if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~RestartingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    bool Ok() const { return listener_ >= 0; }
    int Port() const { return port_; }
    bool Back() const { return back_; }
    std::vector<std::string> Streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }

private:
    void Run() {
        std::vector<char> buffer(1 << 16);
        int current = -1;
        bool restarted = false;
        size_t read = 0;  // of the first connection
        while (!stop_) {
            pollfd ready[2] = {{listener_, POLLIN, 0}, {current, POLLIN, 0}};
            if (poll(ready, current >= 0 ? 2 : 1, 50) <= 0) continue;
            if (ready[0].revents & POLLIN) {
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                if (current >= 0) close(current);  // the writer gave that one up
                current = connection;
                std::lock_guard<std::mutex> lock(mutex_);
                streams_.emplace_back();
                continue;
            }
            if (current < 0 || !ready[1].revents) continue;
            const size_t want = restarted ? buffer.size() : std::min(buffer.size(), readBefore_ - read);
            const ssize_t n = recv(current, buffer.data(), want, 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                streams_.back().append(buffer.data(), static_cast<size_t>(n));
                if (!restarted) read += static_cast<size_t>(n);
            }
            if (n <= 0) {
                close(current);
                current = -1;
            } else if (!restarted && read >= readBefore_) {
                // The exit, which closes the listener first (its descriptor is the lower): the
                // port refuses, and unread bytes make the kernel reset the connection.
                close(listener_);
                listener_ = -1;
                close(current);
                current = -1;
                for (const auto back = Clock::now() + away_; !stop_ && Clock::now() < back;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                listener_ = test::SmallBufferListener(port_, 16);
                restarted = back_ = true;
            }
        }
        if (current >= 0) close(current);
    }
    int port_;
    size_t readBefore_;
    std::chrono::seconds away_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, back_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> streams_;
};

// Eight 1 MB products for a TCP/IP client job, with the program's own bounds, to a peer
// program that restarts (away 3 s) while they wait for it: every product reaches it whole and
// once, each is said sent, and none is said not sent.
TEST(HalvarnProgram, APeerThatRestartsWhileProductsWaitGetsEveryProductOnce) {
    constexpr int kProducts = 8;
    constexpr size_t kBytes = 1u << 20;
    RegisterProgramClasses();
    test::TempDir dir;
    RestartingPeer peer(kBytes + kBytes / 2, std::chrono::seconds(3));
    ASSERT_TRUE(peer.Ok());
    StoreServiceMessageJobs(dir / "tmp", peer.Port());
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    for (int sequence = 1; sequence <= kProducts; ++sequence) ReceiveLargeServiceMessage(dir.path(), sequence, kBytes);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const auto said = [&] {
        const std::string log = hrit.Since();
        return Occurrences(log, "TCP/IP output: Sent ") + Occurrences(log, " is not sent");
    };
    RunUntil(dir / "run.txt", [&] { return said() >= kProducts; }, 120);
    const std::string log = hrit.Since();
    EXPECT_TRUE(peer.Back()) << log;
    std::vector<size_t> copies(kProducts);
    for (const std::string& stream : peer.Streams())
        for (int sequence = 1; sequence <= kProducts; ++sequence)
            copies[sequence - 1] += Occurrences(stream, ServiceMessageText(sequence, kBytes));
    std::printf("  %zu connections\n", peer.Streams().size());
    EXPECT_EQ(copies, std::vector<size_t>(kProducts, 1)) << log;
    EXPECT_EQ(Occurrences(log, "TCP/IP output: Sent "), static_cast<size_t>(kProducts)) << log;
    EXPECT_EQ(Occurrences(log, " is not sent"), 0u) << log;
}

// A loopback peer that reads every connection at rate bytes a second, each into a stream of its
// own, and whose host stops answering once, from `from` after its first connection for `away`:
// it reads nothing more of its connection (or resets it, with reset), and new connects get no
// answer (its port's accept queue is full); then it listens and reads again, a new connection
// taking the place of the old. It goes away only where no end of a product (of productBytes,
// each connection's stream starting with one) is among the bytes its TCP holds unread, so that
// a product the writer counts as taken is whole in a stream.
class PeerWhoseHostGoesAway {
public:
    PeerWhoseHostGoesAway(size_t rate, size_t productBytes, std::chrono::milliseconds from,
                          std::chrono::milliseconds away, bool reset)
        : port_(test::FreeLoopbackPort(SOCK_STREAM)), rate_(rate), productBytes_(productBytes), from_(from),
          away_(away), reset_(reset) {
        listener_ = Listen(port_);
        if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~PeerWhoseHostGoesAway() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    // False when it could not listen, or its port could not be made to leave connects unanswered.
    bool Ok() const { return listener_ >= 0 && !failed_; }
    int Port() const { return port_; }
    bool Back() const { return back_; }
    std::vector<std::string> Streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }

private:
    // Its listener: a small receive buffer, so that its TCP acknowledges hardly more than it
    // reads; its port may be taken over while a connection of it lives on.
    static int Listen(int port) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1, small = 4096;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 16) == 0)
            return listener;
        close(listener);
        return -1;
    }
    void Run() {
        constexpr size_t kHeldAtMost = 64 << 10;  // more than its TCP holds unread
        std::vector<char> buffer(1 << 16);
        int current = -1;
        size_t read = 0;  // of the current connection
        double credit = 0;
        std::optional<Clock::time_point> first, wentAway;
        std::unique_ptr<test::UnansweredPort> unanswered;
        for (auto last = Clock::now(); !stop_;) {
            const auto now = Clock::now();
            credit = std::min(credit + rate_ * std::chrono::duration<double>(now - last).count(), rate_ / 5.0);
            last = now;
            if (first && !wentAway && now - *first >= from_ && current >= 0 &&
                productBytes_ - read % productBytes_ > kHeldAtMost) {
                // The port stops answering before the connection goes, so that no reconnection
                // comes between.
                close(listener_);
                listener_ = -1;
                unanswered = std::make_unique<test::UnansweredPort>(port_);
                failed_ = !unanswered->ok();
                if (reset_) {
                    const linger abort{1, 0};
                    setsockopt(current, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    close(current);
                    current = -1;
                }
                wentAway = now;
            }
            if (wentAway && !back_ && now - *wentAway >= away_) {
                unanswered.reset();
                listener_ = Listen(port_);
                failed_ = failed_ || listener_ < 0;
                back_ = true;
            }
            const bool away = wentAway && !back_;
            pollfd ready[2] = {{away ? -1 : listener_, POLLIN, 0}, {!away && credit >= 1 ? current : -1, POLLIN, 0}};
            if (poll(ready, 2, 10) <= 0) continue;
            if (ready[0].revents & POLLIN) {
                const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                if (current >= 0) close(current);  // the writer gave that one up
                current = connection;
                read = 0;
                if (!first) first = Clock::now();
                std::lock_guard<std::mutex> lock(mutex_);
                streams_.emplace_back();
                continue;
            }
            if (!ready[1].revents) continue;
            const ssize_t n = recv(current, buffer.data(), std::min(buffer.size(), static_cast<size_t>(credit)), 0);
            if (n > 0) {
                credit -= static_cast<double>(n);
                read += static_cast<size_t>(n);
                std::lock_guard<std::mutex> lock(mutex_);
                streams_.back().append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(current);
                current = -1;
            }
        }
        if (current >= 0) close(current);
    }
    int port_;
    double rate_;
    size_t productBytes_;
    std::chrono::milliseconds from_, away_;
    bool reset_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, back_{false}, failed_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> streams_;
};

// Two TCP/IP client jobs, with the program's own bounds, each with a burst of products made at
// once for a peer that takes them slowly, whose host stops answering a minute in, while
// products still wait: 40 of 500 KB for a peer reading 200 KB/s whose host is away 20 s (its
// connection stalls), and 14 of 200 KB for one reading 30 KB/s whose connection is reset and
// whose connects go unanswered for 7.5 s (8 s would race the connect's SYN sent again 3 s into
// it). The products that waited only because the peer reads slowly are not taken for ones that
// waited for an absent peer: an outage costs one product for each connect that finds no peer,
// and every other product reaches its peer whole, once.
TEST(HalvarnProgram, ProductsWaitingBehindASlowPeerRideOutAShortOutage) {
    using std::chrono::milliseconds;
    const struct Case {
        const char* product;
        int first, count;
        size_t bytes, rate;
        milliseconds away;
        bool reset;
        size_t mostLost;
    } cases[] = {
        {"ADMIN", 1, 40, 500000, 200000, milliseconds(20000), false, 3},
        {"BULK", 41, 14, 200000, 30000, milliseconds(7500), true, 1},
    };
    RegisterProgramClasses();
    test::TempDir dir;
    std::vector<std::unique_ptr<PeerWhoseHostGoesAway>> peers;
    for (const Case& c : cases) {
        peers.push_back(std::make_unique<PeerWhoseHostGoesAway>(c.rate, c.bytes, milliseconds(60000), c.away, c.reset));
        ASSERT_GT(peers.back()->Port(), 0);
    }
    StoreAutoStartingHRITIngester(dir / "tmp", [&](CIngester& ingester) {
        std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
        auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(ingester.GetPresentationLayerSettings(presentation, false, nullptr));
        presentation->outputs.enabled = true;
        for (size_t i = 0; i < std::size(cases); ++i)
            test::AddServiceMessageTcpClientJob(*presentation, peers[i]->Port(), cases[i].product);
        ASSERT_TRUE(ingester.SetPresentationLayerSettings(presentation));
    });
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    for (const Case& c : cases)
        for (int sequence = c.first; sequence < c.first + c.count; ++sequence)
            ReceiveLargeServiceMessage(dir.path(), sequence, c.bytes, c.product);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    // The job's lines that end so, for each product.
    const auto said = [&](const Case& c, const std::string& what) {
        size_t n = 0;
        std::istringstream log(hrit.Since());
        for (std::string line; std::getline(log, line);)
            n += line.find(what) != std::string::npos &&
                 line.find(std::string("\"MSG4: SERVICE: ") + c.product + "\" (") != std::string::npos;
        return n;
    };
    const auto sent = [&](const Case& c) { return said(c, "TCP/IP output: Sent "); };
    const auto notSent = [&](const Case& c) { return said(c, " is not sent"); };
    // How many times each product is whole at its peer.
    const auto copies = [&](size_t i) {
        const Case& c = cases[i];
        std::vector<size_t> n(c.count);
        for (const std::string& stream : peers[i]->Streams())
            for (int k = 0; k < c.count; ++k) n[k] += Occurrences(stream, ServiceMessageText(c.first + k, c.bytes));
        return n;
    };
    const auto whole = [&](size_t i) {
        const std::vector<size_t> n = copies(i);
        return static_cast<size_t>(std::count(n.begin(), n.end(), size_t{1}));
    };
    const fs::path output = dir / "run.txt";
    Program program(output);
    ASSERT_TRUE(program.Started());
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    const auto done = [&] {
        for (size_t i = 0; i < std::size(cases); ++i)
            if (!peers[i]->Back() || sent(cases[i]) + notSent(cases[i]) < static_cast<size_t>(cases[i].count) ||
                whole(i) < sent(cases[i]))
                return false;
        return true;
    };
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
    const std::string log = hrit.Since();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.product);
        const std::vector<size_t> n = copies(i);
        std::printf("  %s: %zu of %d whole at the peer, %zu said not sent, %zu connections\n", c.product, whole(i),
                    c.count, notSent(c), peers[i]->Streams().size());
        EXPECT_TRUE(peers[i]->Ok());
        EXPECT_TRUE(peers[i]->Back());
        EXPECT_LE(*std::max_element(n.begin(), n.end()), 1u) << ::testing::PrintToString(n);
        EXPECT_LE(notSent(c), c.mostLost) << log;
        EXPECT_EQ(sent(c) + notSent(c), static_cast<size_t>(c.count)) << log;
        EXPECT_EQ(whole(i), static_cast<size_t>(c.count) - notSent(c)) << ::testing::PrintToString(n);
    }
}

// A TCP/IP client job whose peer refuses every connect while three products wait for it: the
// job's sender asks the peer again and again but wakes only a few times a second, each product
// fails with its line after a connect's 5 s, and SIGTERM during a wait between the asks ends
// the sender at once and closes the program in order.
TEST(HalvarnProgram, AJobsSenderWakesOnlyAFewTimesASecondWhileItsPeerRefuses) {
    RegisterProgramClasses();
    test::TempDir dir;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    StoreServiceMessageJobs(dir / "tmp", port);
    if (HasFatalFailure()) return;
    RegCloseStore();
    EmptyReceivedFolder();
    for (int sequence = 1; sequence <= 3; ++sequence) ReceiveLargeServiceMessage(dir.path(), sequence, 100000);
    const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
    const test::LogMark hrit(hritLog);
    const fs::path output = dir / "run.txt";
    Program program(output);
    ASSERT_TRUE(program.Started());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (test::ThreadSwitches("tcp sender", program.Pid()) < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long before = test::ThreadSwitches("tcp sender", program.Pid());
    ASSERT_GE(before, 0) << ReadText(output);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const double perSecond = static_cast<double>(test::ThreadSwitches("tcp sender", program.Pid()) - before) / 8;
    const std::string log = hrit.Since();
    // The close comes 2 s into a connect, between its asks at 1.75 and 3.75 s: the sender ends
    // at once, not at the next ask.
    const auto connects = [&] { return Occurrences(hrit.Since(), "!!! Could not open connection to port "); };
    const size_t ended = connects();
    const auto next = Clock::now() + std::chrono::seconds(20);
    while (connects() == ended && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(connects(), ended) << hrit.Since();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const auto signalled = Clock::now();
    program.Signal(SIGTERM);
    while (test::ThreadSwitches("tcp sender", program.Pid()) >= 0 && Clock::now() < signalled + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto senderEnded = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
    std::printf("  the sender woke %.1f times a second; %zu products failed in 8 s; it ended %lld ms after the "
                "SIGTERM\n",
                perSecond, Occurrences(log, " is not sent"), static_cast<long long>(senderEnded.count()));
    EXPECT_LE(perSecond, 5.0);
    EXPECT_EQ(Occurrences(log, " - Connection refused; \"MSG4: SERVICE: ADMIN\" ("), 1u) << log;
    EXPECT_LT(senderEnded, std::chrono::milliseconds(1000));
}

// The page's job of that name on its Output tab; null when there is none.
QTreeWidgetItem* JobItemNamed(const CIngesterDlg& page, const std::string& name) {
    QTabWidget* tabs = page.GetControls().pages;
    CPresentationLayerSettingsDlg* tab = nullptr;
    for (int i = 0; i < tabs->count() && !tab; ++i)
        if (tabs->tabText(i) == "Output") tab = tabs->widget(i)->findChild<CPresentationLayerSettingsDlg*>();
    QTreeWidget* tree = tab ? tab->GetControls().tree : nullptr;
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (item->text(0).toStdString() == name) return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem* found = find(item->child(i))) return found;
        return nullptr;
    };
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* found = find(tree->topLevelItem(i))) return found;
    return nullptr;
}

// The EUMETCast HRIT ingester's jobs the store holds under these names, each with the count of
// values in its key and below it (its products, its archive), as the store holds them now.
std::vector<std::pair<std::string, size_t>> StoredJobsNamed(const std::set<std::string>& names) {
    std::function<size_t(HKEY)> values = [&](HKEY key) {
        size_t count = 0;
        std::string name;
        while (RegEnumValue(key, static_cast<uint32_t>(count), &name) == kRegSuccess) ++count;
        for (uint32_t i = 0; RegEnumKey(key, i, &name) == kRegSuccess; ++i) {
            HKEY sub = nullptr;
            if (RegOpenKey(key, name, &sub) != kRegSuccess) continue;
            count += values(sub);
            RegCloseKey(sub);
        }
        return count;
    };
    std::vector<std::pair<std::string, size_t>> jobs;
    std::function<void(HKEY)> walk = [&](HKEY key) {
        std::string name;
        if (RegGetString(key, "Name", &name) == kRegSuccess && names.count(name)) {
            jobs.emplace_back(name, values(key));
            return;
        }
        for (uint32_t i = 0; RegEnumKey(key, i, &name) == kRegSuccess; ++i) {
            HKEY sub = nullptr;
            if (RegOpenKey(key, name, &sub) != kRegSuccess) continue;
            walk(sub);
            RegCloseKey(sub);
        }
    };
    HKEY ingester = nullptr;
    if (RegOpenKey(RegCurrentUser(), std::string(kRegistryRoot) + "\\EUMETCast HRIT", &ingester) == kRegSuccess) {
        walk(ingester);
        RegCloseKey(ingester);
    }
    return jobs;
}

// The count in "could not save N changed settings (" after head, the store's own words; 0 when
// the text does not say it.
int ChangesSaid(const std::string& text, const std::string& head) {
    const size_t at = text.find(head);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + head.size());
}

// A GeoTIFF job renamed and applied while the settings disk has a few tens of kB free, the band
// where an Apply's writes outgrow the room: the store holds the renamed job whole or the old one
// alone, never one half made. A refused Apply says so by the count of settings the store lacks,
// and the Exit question, the close on the full disk and the next start say the same count; a
// kept one says no loss. Free space after an earlier Apply of the run (the store's log grown a
// little), and on the run's first edit.
TEST(HalvarnProgram, AnApplyTheSettingsDiskRefusesIsKeptOrLostWhole) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir dir;
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    ASSERT_TRUE(test::SaveOrthographicMapOption("Europe", 50, 200, 10));  // the job's map
    const struct {
        int freeKb;
        bool earlierApply;
    } cases[] = {{40, true}, {48, true}, {56, true}, {64, true}, {160, false}};
    int refused = 0, kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(StrFormat("%d kB free%s", c.freeKb, c.earlierApply ? " after an earlier Apply" : ", a first edit"));
        SettingsDisk disk(StrFormat("settings-disk-%d", c.freeKb));
        if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        {
            std::unique_ptr<CIngester> ingester = CreateIngester(2, (dir / "tmp").string());
            ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
            ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
            ASSERT_NO_FATAL_FAILURE(test::AddProjectedJob(*ingester, CXRITGeoTIFFOutput::kOutputTypeId,
                                                          [&](CProjectedOutputJob& job) {
                                                              test::FillInfraredGeoTiffJob(job, (dir / "tiff").string(),
                                                                                           "Europe");
                                                              job.name = "t one";
                                                          }));
            ASSERT_TRUE(ingester->SaveSettings(RegCurrentUser(), kRegistryRoot));
        }
        RunOnceAndClose(dir / "tmp");
        const std::set<std::string> names{"t one", "t two"};
        const auto before = StoredJobsNamed(names);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(before[0].first, "t one");
        const size_t whole = before[0].second;
        RegCloseStore();  // as a start finds it

        ShownWindow shown;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(dir / "tmp", &shown));
        std::unique_ptr<CPellmoreMainDlg>& window = shown.window;
        CIngesterDlg* page = shown.page;
        auto logged = [&] { return shown.Logged(); };
        if (c.earlierApply) {
            page->GetControls().startAutomatically->click();
            ASSERT_TRUE(page->GetControls().apply->isEnabled());
            page->GetControls().apply->click();
            ASSERT_EQ(logged().find("could not save"), std::string::npos);
        }
        ASSERT_NO_FATAL_FAILURE(disk.Fill(static_cast<uint64_t>(c.freeKb) * 1024, !c.earlierApply));
        QTreeWidgetItem* job = JobItemNamed(*page, "t one");
        ASSERT_TRUE(job);
        ASSERT_NO_FATAL_FAILURE(RenameJob(*window, *page, job, "t two"));
        logged();
        page->GetControls().apply->click();
        const std::string applied = logged();
        const int said = ChangesSaid(applied, disk.CouldNotSave());
        const auto stored = StoredJobsNamed(names);
        auto renamed = stored;  // the renamed job whole, as the close saves it
        if (said == 0) {
            ++kept;
            EXPECT_EQ(applied.find("could not save"), std::string::npos) << applied;
            disk.Free();
            {
                RegDeferredSync close;
                window->Shutdown();
            }
            EXPECT_EQ(RegTakeStoreNotices(), std::vector<std::string>{});
            // The close saved the renamed job whole again: the Apply had it whole already.
            renamed = StoredJobsNamed(names);
            ASSERT_EQ(renamed.size(), 1u);
            EXPECT_EQ(renamed[0].first, "t two");
            EXPECT_EQ(stored, renamed) << applied;
        } else {
            ++refused;
            EXPECT_EQ(stored, before) << applied;
            EXPECT_NE(applied.find(disk.CouldNotSave(said)), std::string::npos) << applied;
            EXPECT_NE(applied.find("the store still holds what it held before"), std::string::npos) << applied;
            EXPECT_EQ(disk.Note().rfind(StrFormat("%d changed settings (", said), 0), 0u) << disk.Note();
            // The renamed job's every value, its old key deleted and its new keys made.
            EXPECT_GT(static_cast<size_t>(said), whole) << applied;
            // Nothing is left unapplied, yet the close saves the settings the store lacks.
            const std::string asked = ExitQuestion(*window);
            EXPECT_EQ(asked.find("not applied"), std::string::npos) << asked;
            EXPECT_NE(asked.find(StrFormat(" Saving the settings will be tried as the program closes, but the settings "
                                           "store could not save %d changed settings (database or disk is full): it "
                                           "still holds those settings as they were before.",
                                           said)),
                      std::string::npos)
                << asked;
            // The close on the full disk says the same count.
            {
                RegDeferredSync close;
                window->Shutdown();
            }
            std::string closed;
            for (const std::string& notice : RegTakeStoreNotices()) closed += notice + "\n";
            EXPECT_EQ(ChangesSaid(closed, disk.CouldNotSave()), said) << closed;
            disk.Free();
        }
        window.reset();
        RegCloseStore();
        EXPECT_EQ(StoredJobsNamed(names), said ? before : renamed);
        RegCloseStore();

        const test::LogMark app(appLog);
        const fs::path output = dir / StrFormat("next-%d.txt", c.freeKb);
        RunUntil(output, [&] { return app.Since().find("Initialisation complete") != std::string::npos; }, 30);
        const std::string run = app.Since() + ReadText(output);
        if (said == 0) {
            EXPECT_EQ(run.find("could not save"), std::string::npos) << run;
        } else {
            EXPECT_EQ(ChangesSaid(run, disk.CouldNotSave()), said) << run;
            EXPECT_NE(run.find("when the program last ran: it still holds those settings as they were before"),
                      std::string::npos)
                << run;
        }
        EXPECT_EQ(StoredJobsNamed(names), said ? before : renamed);
        RegCloseStore();
    }
    std::printf("  %d Apply refused whole, %d kept whole\n", refused, kept);
}

// The program's visible window named name on the test's X display, waited for up to 30 s: the
// one that came last when several have the name. Empty when none came.
std::string WaitForProgramWindow(const std::string& name, size_t count = 1) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<std::string> ids;
    do {
        ids.clear();
        std::istringstream list(CommandOutput("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null"));
        for (std::string id; list >> id;) ids.push_back(id);
        if (ids.size() >= count) return ids.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return {};
}

// The program's main window on the test's X display, waited for up to 60 s: the one window of
// its name, and a large one (the opening notice, which has the name too, is small). Empty when
// it did not come.
std::string WaitForMainWindow() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    do {
        const std::vector<std::string> windows = ProgramWindows();
        if (windows.size() == 1) {
            std::istringstream geometry(CommandOutput("xdotool getwindowgeometry --shell " + windows[0]));
            for (std::string line; std::getline(geometry, line);)
                if (line.rfind("WIDTH=", 0) == 0 && std::atoi(line.c_str() + 6) > 600) return windows[0];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < deadline);
    return {};
}

// Keys (xdotool's names) pressed in a window of the program's, given the focus first: the test's
// X display has no window manager to give it.
void PressKeys(const std::string& window, const std::string& keys) {
    CommandOutput("xdotool windowfocus --sync " + window + " key --delay 150 " + keys + " 2>&1");
}

// Whether the store's EUMETCast HRIT ingester has its output data on.
bool StoredOutputDataOn(const fs::path& temporary) {
    std::unique_ptr<CIngester> ingester = CreateIngester(2, temporary.string());
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    std::unique_ptr<CLayerSettings> record = ingester->GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
    const bool on = presentation && ingester->GetPresentationLayerSettings(presentation, false, nullptr) &&
                    presentation->outputs.enabled;
    RegCloseStore();
    return on;
}

// A termination signal while a job's Add dialog is open with a name typed, while the question of
// its Escape is open over it (a second signal coming as the close runs), and while the Exit
// question is open. The program runs on the test's own X display, driven by the keyboard as an
// operator drives it. Each run ends (in seconds) with status 0 and its close logged in order, the
// open windows said as they go; the new job is not kept, the stored one is, and the page's
// change the operator had not applied (the output data ticked) is kept as any close keeps it.
TEST(HalvarnProgram, ASignalClosesInOrderWhateverDialogOrQuestionIsOpen) {
    if (!test::XvfbInstalled() || !test::HaveProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    ASSERT_TRUE(test::StartXvfb());
    RegisterProgramClasses();
    test::TempDir dir;
    // Not started by itself: the page's Start button leads its keys.
    StoreAutoStartingHRITIngester(
        dir / "tmp",
        [&](CIngester& ingester) {
            std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
            auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
            ASSERT_TRUE(ingester.GetPresentationLayerSettings(presentation, false, nullptr));
            test::AddServiceMessageRawJob(*presentation, (dir / "raw").string());
            presentation->outputs.GetOrAddType(2, "")->GetOrAddOutput(4011)->jobs.back()->name = "Kept";
            presentation->outputs.enabled = false;
            ASSERT_TRUE(ingester.SetPresentationLayerSettings(presentation));
        },
        false);
    if (HasFatalFailure()) return;
    RegCloseStore();
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const std::string title = kApplicationName;
    const char* addDialog = "The open dialog \"Tolma image output settings\" is closed and its unconfirmed changes to "
                            "the new job \"Bulletins\" are discarded";
    const struct {
        const char* name;
        bool addDialog;
        bool escape;
        int sigterms;
        std::vector<const char*> lines;
    } cases[] = {
        {"the Add dialog with a name typed", true, false, 1, {addDialog}},
        {"the discard question over it, and a second signal",
         true,
         true,
         2,
         {"The open message \"You have changed this job.\" is closed unanswered", addDialog}},
        {"the Exit question",
         false,
         false,
         1,
         {"The open message \"Exiting Morvane Halvarn will stop any ingesting in progress.\" is closed unanswered"}},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::LogMark app(appLog);
        const fs::path output = dir / (std::string(c.name) + ".txt");
        std::optional<LeaksOfTheDisplayAllowed> allowed(std::in_place, output.parent_path());
        Program program(output, test::BinaryDir() / "halvarn", "xcb");
        allowed.reset();
        ASSERT_TRUE(program.Started());
        const std::string main = WaitForMainWindow();
        ASSERT_FALSE(main.empty()) << ReadText(output);
        if (c.addDialog) {
            // From the row of tabs: Start, "Start ingesting automatically", the layers' tabs to
            // Output, then its map overlays path, Choose, previews and the output data (ticked
            // the first time), the tree's first kind and its Add button.
            PressKeys(main, std::string("Tab Tab Tab Right Right Right Tab Tab Tab Tab") + (first ? " space" : "") +
                                " Tab Down Tab Tab space");
            const std::string dialog = WaitForProgramWindow("Tolma image output settings");
            ASSERT_FALSE(dialog.empty()) << "no Add dialog";
            CommandOutput("xdotool windowfocus --sync " + dialog + " type --delay 50 Bulletins");
            if (c.escape) PressKeys(dialog, "Escape");
        } else {
            PressKeys(main, "ctrl+q");
        }
        if (c.escape || !c.addDialog) ASSERT_FALSE(WaitForProgramWindow(title, 2).empty()) << "no question";
        const auto signalled = Clock::now();
        for (int i = 0; i < c.sigterms; ++i) {
            program.Signal(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Before, the program waited on the dialog's question for ever.
        EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
        std::printf("  %s: ended %lld ms after SIGTERM\n", c.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()));
        const std::string run = app.Since();
        size_t at = run.find("Closed by signal SIGTERM");
        EXPECT_NE(at, std::string::npos) << run;
        for (const char* line : c.lines) {
            at = run.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << run;
        }
        EXPECT_TRUE(InOrder(run.substr(at == std::string::npos ? 0 : at), {"Closing", "--- Closed ---"})) << run;
        EXPECT_EQ(run.find("Closed by signal"), run.rfind("Closed by signal")) << run;
        first = false;
    }
    const std::vector<std::pair<std::string, size_t>> jobs = StoredJobsNamed({"Kept", "Bulletins"});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].first, "Kept");
    RegCloseStore();
    EXPECT_TRUE(StoredOutputDataOn(dir / "tmp"));
}


// Two alarm mails kept by an earlier close for the old "Alarms to" address, which the mail
// server now puts off ("450 ... try again later", a mailbox over quota), the alarms now going to
// another: the start's alarm and the close's reach the server once each, and the two old ones
// stay kept, their putting off said once.
TEST(HalvarnProgram, KeptAlarmMailsTheServerPutsOffHoldBackNoNewAlarm) {
    RegisterProgramClasses();
    test::TempDir dir;
    test::SmtpServer server("--mode drip --refuse-rcpt 'old@example.org=450 4.2.1 mailbox unavailable, try again later'");
    ASSERT_TRUE(server.ready());
    StoreAlarmMail(server.port(), true);
    if (HasFatalFailure()) return;
    RegCloseStore();
    {
        CMailSpool spool;
        std::string why;
        ASSERT_TRUE(spool.Open(CLogger::kAlarmMailSpool, &why)) << why;
        for (int i = 1; i <= 2; ++i) {
            TSpooledMail mail{"Alarm mail", "old@example.org", "station@example.org",
                              "Morvane Halvarn significant alarm", StrFormat("2026-03-01 12:00:00: kept alarm %d.", i)};
            ASSERT_TRUE(spool.Write(mail, &why)) << why;
        }
    }
    const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
    const test::LogMark app(appLog);
    Program program(dir / "run.txt");
    ASSERT_TRUE(program.Started());
    // Before, the old ones held it until the next start.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return MailsWith(server, "The software has been started.") == 1 &&
                   app.Since().find("Initialisation complete") != std::string::npos;
        },
        45))
        << app.Since() << ReadText(dir / "run.txt");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(60), 0) << ReadText(dir / "run.txt");
    const std::string said = app.Since();
    EXPECT_EQ(MailsWith(server, "The software has been started."), 1u) << said;
    EXPECT_EQ(MailsWith(server, "The software has been closed."), 1u) << said;
    EXPECT_EQ(MailsWith(server, ": kept alarm "), 0u) << said;
    EXPECT_EQ(KeptAlarmMailFiles(), 2u) << said;
    // Said once for the address: the second waits with the first.
    EXPECT_EQ(Occurrences(said, "450 4.2.1 mailbox unavailable, try again later\"; it is kept, and tried again in "
                                "60 s with any others put off"),
              1u)
        << said;
}


// Sets the alarm mail's port in Diagnostics... as the operator does, with xdotool on the
// program's X display: the main window's Diagnostics... button (the bottom row's third from the
// left) clicked, the port typed over in its dialog and Enter for OK. False when a window did not
// come.
bool SetAlarmMailPortInDiagnostics(const std::string& main, int port) {
    std::istringstream geometry(CommandOutput("xdotool getwindowgeometry --shell " + main));
    int height = 0;
    for (std::string line; std::getline(geometry, line);)
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    if (height < 100) return false;
    CommandOutput("xdotool mousemove --window " + main + " 228 " + std::to_string(height - 22) + " click 1");
    const std::string dialog = WaitForProgramWindow("Diagnostics settings");
    if (dialog.empty()) return false;
    // From "Log activity": the log folder, Choose, Delete files, its days, Show log files, Send
    // alarm emails, Information, Significant (Critical is never a stop), To, From, SMTP host, Port.
    PressKeys(dialog, "Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab ctrl+a");
    CommandOutput("xdotool windowfocus --sync " + dialog + " type --delay 50 " + std::to_string(port));
    PressKeys(dialog, "Return");
    return true;
}

// The alarm mail set to a port nothing listens on, so that the start's alarm and a product's
// are kept for it, or to a server that takes each mail and never answers its end (the tries
// wait for it), and the port mended in Diagnostics... while the program runs: the alarms of two
// products that come after the OK reach the mended server while it runs, and so do the earlier
// ones, each once there.
TEST(HalvarnProgram, AlarmsRaisedAfterTheAlarmServerIsMendedInDiagnosticsGoWhileItRuns) {
    if (!test::XvfbInstalled() || !test::HaveProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    ASSERT_TRUE(test::StartXvfb());
    RegisterProgramClasses();
    for (const bool answersNoEnd : {false, true}) {
        SCOPED_TRACE(answersNoEnd ? "the old server never answers the end of the data" : "nothing listens");
        // Each run's products new to the filters tree, so that each raises its alarm.
        const std::string before = answersNoEnd ? "EARLY" : "BEFORE", afterA = answersNoEnd ? "LATEA" : "AFTERA",
                          afterB = answersNoEnd ? "LATEB" : "AFTERB";
        test::TempDir dir;
        StoreAutoStartingHRITIngester(dir / "tmp", [](CIngester&) {});
        if (HasFatalFailure()) return;
        std::optional<test::SmtpServer> old;
        if (answersNoEnd) {
            old.emplace("--mode drip --hang end:600");
            ASSERT_TRUE(old->ready());
        }
        StoreAlarmMail(answersNoEnd ? old->port() : test::FreeLoopbackPort(SOCK_STREAM), true);
        if (HasFatalFailure()) return;
        RegCloseStore();
        EmptyReceivedFolder();
        fs::create_directories(dir / "made");
        test::SmtpServer server;
        ASSERT_TRUE(server.ready());
        const fs::path appLog = LogFolder() / (std::string(kApplicationName) + ".log");
        const fs::path hritLog = LogFolder() / "EUMETCast HRIT.log";
        const test::LogMark app(appLog), hrit(hritLog);
        const auto said = [&] { return app.Since() + hrit.Since(); };
        const fs::path output = dir / "run.txt";
        std::optional<LeaksOfTheDisplayAllowed> allowed(std::in_place, dir.path());
        Program program(output, test::BinaryDir() / "halvarn", "xcb");
        allowed.reset();
        ASSERT_TRUE(program.Started());
        const std::string main = WaitForMainWindow();
        ASSERT_FALSE(main.empty()) << ReadText(output);
        ReceiveLargeServiceMessage(dir / "made", 1, 100, before.c_str());
        ASSERT_TRUE(test::WaitFor(
            [&] {
                // Both logs' mails failed, or wait at the old server's end of the data.
                if (answersNoEnd) return Occurrences(old->Events(), "HANG end") >= 2;
                return Occurrences(hrit.Since(), "Could not send alarm email because") >= 1 &&
                       Occurrences(app.Since(), "Could not send alarm email because") >= 1;
            },
            60))
            << said();
        ASSERT_TRUE(SetAlarmMailPortInDiagnostics(main, server.port())) << ReadText(output);
        ASSERT_TRUE(test::WaitFor(
            [&] { return app.Since().find("Diagnostics settings changed by user") != std::string::npos; }, 30))
            << said();
        ReceiveLargeServiceMessage(dir / "made", 2, 100, afterA.c_str());
        ReceiveLargeServiceMessage(dir / "made", 3, 100, afterB.c_str());
        // Before, they waited behind the kept ones, which were tried at the old port a minute
        // apart, or behind the tries waiting for the old server's answer.
        EXPECT_TRUE(
            test::WaitFor([&] { return MailsWith(server, afterA + "\".") + MailsWith(server, afterB + "\".") == 2; }, 45))
            << said();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(60), 0) << ReadText(output);
        for (const std::string& text : {afterA + "\".", afterB + "\".", before + "\".",
                                        std::string("The software has been started."),
                                        std::string("The software has been closed.")})
            EXPECT_EQ(MailsWith(server, text), 1u) << text << "\n" << said();
        const std::vector<std::string> bodies = SortedBodies(server);
        EXPECT_EQ(std::adjacent_find(bodies.begin(), bodies.end()), bodies.end()) << said();
    }
}

}  // namespace
}  // namespace halvarn
