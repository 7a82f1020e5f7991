// The reader process for received netCDF files: real files that crash HDF5 (SIGSEGV, SIGABRT)
// or make it spin end the reader, never the test process, and say how; a FIFO that never
// delivers a byte is ended at the wall-clock limit, and at once by the program's stop. A signal
// meant for the program does not make a reader look broken, and a killed program leaves none.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/netcdf_reader.h"
#include "support/proc_files.h"
#include "support/test_env.h"

extern char** environ;

namespace halvarn {
namespace {

namespace fs = std::filesystem;

fs::path Fixture(const char* name) { return test::SourceDir() / "tests/fixtures/netcdf" / name; }

TEST(NetCDFReader, EndsOfRealFilesAreToldApart) {
    ASSERT_FALSE(NetCDFReaderProgram().empty()) << "halvarn-netcdf-reader is built beside the tests";
    SetNetCDFReaderLimits({3, 2ull << 30});
    struct Case {
        const char* file;
        NetCDFReaderEnd end;
        const char* said;
    } cases[] = {
        {"fci_chunk.nc", NetCDFReaderEnd::kFinished, ""},
        {"fci_chunk.cdl", NetCDFReaderEnd::kRefused, "NetCDF error -51 (NetCDF: Unknown file format)"},
        {"fci_chunk_segv.nc", NetCDFReaderEnd::kSignal, "the reader was killed by signal SIGSEGV (Segmentation fault)"},
        {"abi_segv.nc", NetCDFReaderEnd::kSignal, "the reader was killed by signal SIGSEGV (Segmentation fault)"},
        {"abi_abort.nc", NetCDFReaderEnd::kSignal, "the reader was killed by signal SIGABRT (Aborted)"},
        {"abi_spin.nc", NetCDFReaderEnd::kTimedOut, "the reader ran out of time (3 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's report of a crash, its symbols looked up, may take seconds on a loaded
        // machine: only the spinning file is held to the 3 s.
        SetNetCDFReaderLimits({c.end == NetCDFReaderEnd::kTimedOut ? 3u : 60u, 2ull << 30});
#endif
        std::shared_ptr<const CNetCDFReaderOutput> output;
        std::string why;
        NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
        const auto start = std::chrono::steady_clock::now();
        const bool read = RunNetCDFReader("vet", Fixture(c.file).string(), &output, &why, &end);
        EXPECT_EQ(read, c.end == NetCDFReaderEnd::kFinished);
        EXPECT_EQ(end, c.end);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports what it finds first and aborts.
        if (c.end == NetCDFReaderEnd::kSignal) {
            EXPECT_EQ(why.rfind("the reader was killed by signal SIG", 0), 0u) << why;
            continue;
        }
#endif
        EXPECT_EQ(why, c.said);
        EXPECT_EQ(output != nullptr, read);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

TEST(NetCDFReader, VettingIsKeptPerFileAndFailuresAreTakenOnce) {
    test::TempDir dir;
    const fs::path good = dir / "good.nc", bad = dir / "bad.nc";
    fs::copy_file(Fixture("fci_chunk.nc"), good);
    fs::copy_file(Fixture("fci_chunk_segv.nc"), bad);
    const uint64_t runs = NetCDFReaderRuns();
    EXPECT_TRUE(VetNetCDFFile(good.string()));
    EXPECT_TRUE(IsVettedNetCDFFile(good.string()));
    EXPECT_TRUE(VetNetCDFFile(good.string()));
    EXPECT_EQ(NetCDFReaderRuns(), runs + 1) << "the answer is kept";

#if defined(__SANITIZE_ADDRESS__)
    const char* const killed = "killed by signal SIG";  // the sanitizer reports first and aborts
#else
    const char* const killed = "SIGSEGV";
#endif
    std::string why;
    int status = 0;
    EXPECT_FALSE(VetNetCDFFile(bad.string(), &why, &status));
    EXPECT_NE(why.find(killed), std::string::npos) << why;
    EXPECT_EQ(status, -101);  // NC_EHDFERR
    EXPECT_FALSE(IsVettedNetCDFFile(bad.string()));
    EXPECT_TRUE(TakeNetCDFReadFailure(bad.string(), &why));
    EXPECT_NE(why.find(killed), std::string::npos) << why;
    EXPECT_FALSE(TakeNetCDFReadFailure(bad.string(), &why)) << "said once";
    EXPECT_FALSE(TakeNetCDFReadFailure(good.string(), &why));

    // Other bytes under the same name are vetted again.
    fs::remove(good);
    fs::copy_file(Fixture("abi_segv.nc"), good);
    EXPECT_FALSE(IsVettedNetCDFFile(good.string()));
    EXPECT_FALSE(VetNetCDFFile(good.string(), &why));
    EXPECT_EQ(NetCDFReaderRuns(), runs + 3);
}

// Notes no layer takes (files read outside the layers) never silence a later failure: the
// oldest make way.
TEST(NetCDFReader, ALaterFailureIsNotedWhateverWasLeftUntaken) {
    for (int n = 0; n < 1500; ++n) NoteNetCDFReadFailure("/left/" + std::to_string(n) + ".nc", "left");
    NoteNetCDFReadFailure("/later.nc", "the reader was killed by signal SIGSEGV (Segmentation fault)");
    EXPECT_TRUE(HasNetCDFReadFailure("/later.nc"));
    std::string why;
    EXPECT_TRUE(TakeNetCDFReadFailure("/later.nc", &why));
    EXPECT_EQ(why, "the reader was killed by signal SIGSEGV (Segmentation fault)");
    EXPECT_FALSE(HasNetCDFReadFailure("/later.nc"));
    EXPECT_FALSE(TakeNetCDFReadFailure("/left/0.nc", &why)) << "the oldest made way";
    EXPECT_TRUE(TakeNetCDFReadFailure("/left/1499.nc", &why));
}

TEST(NetCDFReader, AReaderThatNeverEndsIsKilledAtItsLimitOrAtTheStop) {
    test::TempDir dir;
    const fs::path fifo = dir / "never.nc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SetNetCDFReaderLimits({1, 2ull << 30});
    std::string why;
    NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
    EXPECT_FALSE(RunNetCDFReader("vet", fifo.string(), nullptr, &why, &end));
    EXPECT_EQ(end, NetCDFReaderEnd::kTimedOut);
    EXPECT_EQ(why, "the reader ran out of time (1 s)");

    // The program's stop ends a run long before its limit, and refuses new ones.
    SetNetCDFReaderLimits({600, 2ull << 30});
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StopNetCDFReaders();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunNetCDFReader("vet", fifo.string(), nullptr, &why, &end));
    stopper.join();
    EXPECT_EQ(end, NetCDFReaderEnd::kStopped);
    EXPECT_EQ(why, "the program is closing");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(VetNetCDFFile(Fixture("fci_chunk.nc").string(), &why));
    EXPECT_EQ(why, "the program is closing");
    EXPECT_FALSE(IsVettedNetCDFFile(Fixture("fci_chunk.nc").string())) << "no answer is kept";
}

// The readers of a process (this one) once one is running (none after 30 s).
std::vector<pid_t> RunningReaders(pid_t parent = ::getpid()) {
    std::vector<pid_t> readers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((readers = test::NetCDFReadersOf(parent)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readers;
}

// A reader ends by SIGTERM, as a service manager's stop signals every process of the program.
// Before the program's close is asked that is a reader killed (a trial then tells whether the
// file or the reader is at fault); once it is asked, the reader was stopped with the program.
// A reader is in a process group of its own: a Ctrl+C to the program's group misses it.
TEST(NetCDFReader, ATerminationSignalStopsAReaderOnceTheProgramsCloseIsAsked) {
    test::TempDir dir;
    const fs::path fifo = dir / "never.nc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SetNetCDFReaderLimits({600, 2ull << 30});
    const struct {
        bool closeAsked;
        NetCDFReaderEnd end;
        const char* said;
    } cases[] = {
        {false, NetCDFReaderEnd::kSignal, "the reader was killed by signal SIGTERM (Terminated)"},
        {true, NetCDFReaderEnd::kStopped, "the program is closing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeAsked ? "close asked" : "no close asked");
        if (c.closeAsked) NoteNetCDFReadersCloseAsked();
        std::string why;
        NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
        std::thread run([&] { RunNetCDFReader("vet", fifo.string(), nullptr, &why, &end); });
        const std::vector<pid_t> readers = RunningReaders();
        EXPECT_EQ(readers.size(), 1u);
        for (const pid_t reader : readers) {
            EXPECT_EQ(::getpgid(reader), reader) << "a process group of its own";
            ::kill(reader, SIGTERM);
        }
        if (readers.empty()) StopNetCDFReaders();
        run.join();
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(why, c.said);
    }
}

// The tests' look for readers, with readers starting and ending all around it: it throws for
// none that ends as it is read, and finds the one that stays at every look.
TEST(NetCDFReader, TheLookForReadersSkipsThoseThatEndAsItLooks) {
    test::TempDir dir;
    const fs::path fifo = dir / "never.nc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SetNetCDFReaderLimits({600, 2ull << 30});
    std::thread staying([&] { RunNetCDFReader("vet", fifo.string(), nullptr, nullptr); });
    const std::vector<pid_t> found = RunningReaders();
    EXPECT_EQ(found.size(), 1u);
    std::atomic<bool> done{false};
    std::vector<std::thread> ending;
    // Readers that refuse an empty file, and processes that end at once.
    for (int n = 0; n < 2; ++n)
        ending.emplace_back([&] {
            while (!done) RunNetCDFReader("vet", "/dev/null", nullptr, nullptr);
        });
    for (int n = 0; n < 3; ++n)
        ending.emplace_back([&] {
            char name[] = "true";
            char* argv[] = {name, nullptr};
            for (pid_t pid = -1; !done;)
                if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
        });
    size_t looks = 0, missed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!found.empty() && std::chrono::steady_clock::now() < until) {
        std::vector<pid_t> readers;
        try {
            readers = test::NetCDFReadersOf(getpid());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "look " << looks << ": " << e.what();
            break;
        }
        ++looks;
        missed += std::find(readers.begin(), readers.end(), found.front()) == readers.end();
    }
    done = true;
    for (std::thread& thread : ending) thread.join();
    StopNetCDFReaders();
    staying.join();
    EXPECT_EQ(missed, 0u) << "of " << looks << " looks";
}

// A reader is not in its program's process group, yet goes with the program however that ends:
// killed (SIGKILL), the program leaves no reader behind, not even one that would wait for ever.
TEST(NetCDFReader, AReaderEndsWithItsProgramKilled) {
    test::TempDir dir;
    const fs::path fifo = dir / "never.nc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        SetNetCDFReaderLimits({600, 2ull << 30});
        RunNetCDFReader("vet", fifo.string(), nullptr, nullptr);
        ::_exit(0);
    }
    ASSERT_GT(program, 0);
    const std::vector<pid_t> readers = RunningReaders(program);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_EQ(readers.size(), 1u);
    const auto running = [&] {
        test::ProcessStat stat;
        return test::ReadProcessStat(readers.front(), &stat) && stat.state != 'Z';
    };
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running());
    if (running()) ::kill(readers.front(), SIGKILL);
}

}  // namespace
}  // namespace halvarn
