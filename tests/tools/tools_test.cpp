// halvarn-regdump and halvarn-replay run as a user runs them: one table of runs with the exit
// code and message of each, and what each leaves behind; and the same stream replayed again
// and again on one core gives the same packets every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "forge/stream_forge.h"
#include "platform/registry.h"
#include "support/file_snapshot.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileSnapshot;

constexpr uid_t kOtherUser = 4242;
const bool kRoot = geteuid() == 0;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int status = -1;  // exit code, or 128 + the signal that ended it
    std::string out, err;
};

struct RunOptions {
    std::string tmpdir;             // TMPDIR of the tool
    bool asOtherUser = false;       // through setpriv (root only)
    bool oneCore = false;
    bool terminateOnceWorking = false;  // SIGTERM once the tool's folder appears in tmpdir
};

// Runs a tool with its output in files of the test's own folder; bounded in time.
ToolRun RunTool(std::vector<std::string> args, const RunOptions& options = {}) {
    static int serial = 0;
    const fs::path out = test::ProcessRoot() / ("run-" + std::to_string(++serial));
    if (options.asOtherUser) {
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser),
                                   "--regid=" + std::to_string(kOtherUser), "--clear-groups"});
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open((out.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open((out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
        if (options.oneCore) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            sched_setaffinity(0, sizeof one, &one);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool signalled = false;
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
        if (options.terminateOnceWorking && !signalled && !fs::is_empty(options.tmpdir)) {
            kill(pid, SIGTERM);
            signalled = true;
        }
        std::this_thread::sleep_for(1ms);
    }
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = ReadText(out.string() + ".out");
    run.err = ReadText(out.string() + ".err");
    return run;
}

// A store with "Key" holding "Value" = 7, closed.
void MakeStore(const fs::path& path) {
    const std::string saved = RegStorePath();
    RegCloseStore();
    setenv("HALVARN_REGISTRY", path.c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKey(RegCurrentUser(), "Key", &key), kRegSuccess);
    EXPECT_EQ(RegSetDword(key, "Value", 7), kRegSuccess);
    RegCloseKey(key);
    RegCloseStore();
    setenv("HALVARN_REGISTRY", saved.c_str(), 1);
}

// A small xRIT stream (two channels, two APIDs each, correctable errors), as the forge makes it.
forge::ForgedStream SmallStream() {
    forge::ForgeConfig config;
    config.fillFrameEvery = 20;
    std::vector<forge::Input> inputs;
    for (int i = 0; i < 4; ++i) {
        forge::Input in;
        in.vcid = i < 2 ? 0 : 5;
        in.apid = static_cast<uint16_t>(100 + i);
        in.fileCounter = static_cast<uint16_t>(i);
        in.bytes.resize(150000 + 977 * i);
        for (size_t k = 0; k < in.bytes.size(); ++k) in.bytes[k] = static_cast<uint8_t>(k * 31 + i);
        inputs.push_back(std::move(in));
    }
    auto stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 8, 3);
    return stream;
}

void WriteStream(const fs::path& path, const forge::ForgedStream& stream) {
    const auto wire = stream.Serialise();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wire.data()), wire.size());
}

struct ToolCase {
    const char* name;
    // Makes what the run needs in dir and answers the command line (empty: cannot be made here).
    std::function<std::vector<std::string>(const fs::path& dir)> make;
    int status;
    const char* message;           // found in the tool's standard error (or output when status 0)
    const char* watched = nullptr;  // a file in dir that must be left exactly as it was
    bool asOtherUser = false;
    bool terminateOnceWorking = false;
};

std::vector<std::string> Regdump(const fs::path& store, const std::string& key = {}) {
    std::vector<std::string> args = {HALVARN_REGDUMP, "--file", store.string()};
    if (!key.empty()) args.push_back(key);
    return args;
}

std::vector<std::string> Replay(std::vector<std::string> rest) {
    rest.insert(rest.begin(), HALVARN_REPLAY);
    return rest;
}

TEST(Tools, RunsExitCodesAndMessages) {
    const ToolCase cases[] = {
        // halvarn-regdump reads only, and leaves whatever stands at the path as it was.
        {"regdump: no store", [](const fs::path& d) { return Regdump(d / "store"); }, 1, "no registry store at "},
        {"regdump: own store",
         [](const fs::path& d) {
             MakeStore(d / "store");
             return Regdump(d / "store");
         },
         0, "\"Value\" REG_DWORD 7 (0x00000007)", "store"},
        {"regdump: 0644 store",
         [](const fs::path& d) {
             MakeStore(d / "store");
             chmod((d / "store").c_str(), 0644);
             return Regdump(d / "store");
         },
         0, "\"Value\" REG_DWORD 7", "store"},
        {"regdump: another user's store",
         [](const fs::path& d) -> std::vector<std::string> {
             if (!kRoot) return {};
             MakeStore(d / "store");
             chmod((d / "store").c_str(), 0644);
             if (chown((d / "store").c_str(), kOtherUser, kOtherUser) != 0) return {};
             return Regdump(d / "store");
         },
         0, "\"Value\" REG_DWORD 7", "store"},
        {"regdump: no such key",
         [](const fs::path& d) {
             MakeStore(d / "store");
             return Regdump(d / "store", "Key\\Missing");
         },
         1, "Key\\Missing: no such key", "store"},
        {"regdump: empty file",
         [](const fs::path& d) {
             std::ofstream(d / "store").flush();
             return Regdump(d / "store");
         },
         2, "store: not a settings store", "store"},
        {"regdump: text file",
         [](const fs::path& d) {
             std::ofstream(d / "store") << std::string(3000, 'x');
             return Regdump(d / "store");
         },
         2, "store: not a settings store (file is not a database)", "store"},
        {"regdump: symbolic link",
         [](const fs::path& d) {
             MakeStore(d / "target");
             fs::create_symlink(d / "target", d / "store");
             return Regdump(d / "store");
         },
         2, "store: a symbolic link, not the store itself", "target"},
        {"regdump: device node",
         [](const fs::path& d) -> std::vector<std::string> {
             // A twin of /dev/null: the real one is not risked.
             if (mknod((d / "store").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return {};
             return Regdump(d / "store");
         },
         2, "store: not a regular file", "store"},
        // halvarn-replay checks its command line and file before anything starts.
        {"replay: no file", [](const fs::path&) { return Replay({}); }, 2,
         "usage: halvarn-replay [--link KEY] [--packets FOLDER | --files FOLDER] FILE\nlinks: goes-lrit, goes-hrit, electro-lrit, "
         "electro-hrit, gk2a-lrit, gk2a-hrit, gk2a-uhrit\n"},
        {"replay: unknown link",
         [](const fs::path& d) {
             std::ofstream(d / "stream.bin") << "x";
             return Replay({"--link", "goes-xrit", (d / "stream.bin").string()});
         },
         2, "unknown link \"goes-xrit\"; links: goes-lrit, goes-hrit, electro-lrit, electro-hrit, gk2a-lrit, "
            "gk2a-hrit, gk2a-uhrit"},
        {"replay: missing file", [](const fs::path& d) { return Replay({(d / "none.bin").string()}); }, 1,
         "none.bin: cannot be read: No such file or directory"},
        {"replay: unreadable file",
         [](const fs::path& d) {
             std::ofstream(d / "locked.bin") << std::string(5000, 'x');
             chmod((d / "locked.bin").c_str(), 0);
             return Replay({(d / "locked.bin").string()});
         },
         1, "locked.bin: cannot be read: Permission denied", "locked.bin", kRoot},
        {"replay: folder",
         [](const fs::path& d) { return Replay({d.string()}); }, 1, ": not a regular file"},
        {"replay: empty file",
         [](const fs::path& d) {
             std::ofstream(d / "empty.bin").flush();
             return Replay({(d / "empty.bin").string()});
         },
         1, "empty.bin: empty, nothing to replay", "empty.bin"},
        {"replay: FIFO",
         [](const fs::path& d) -> std::vector<std::string> {
             if (mkfifo((d / "stream.fifo").c_str(), 0600) != 0) return {};
             return Replay({(d / "stream.fifo").string()});
         },
         1, "stream.fifo: not a regular file"},
        {"replay: SIGTERM",
         [](const fs::path& d) {
             fs::create_directory(d / "tmp");
             // Long enough to be still at work when the signal comes: zeros to search for a marker.
             fs::resize_file((std::ofstream(d / "zeros.bin"), d / "zeros.bin"), 1u << 30);
             return Replay({(d / "zeros.bin").string()});
         },
         128 + SIGTERM, "halvarn-replay: interrupted", nullptr, false, true},
        {"replay: whole stream",
         [](const fs::path& d) {
             WriteStream(d / "stream.bin", SmallStream());
             return Replay({(d / "stream.bin").string()});
         },
         0, "Temporary files left: 0", "stream.bin"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Another user must reach the folder to be refused the file itself.
        chmod(test::ProcessRoot().c_str(), 0755);
        chmod(dir.path().c_str(), 0755);
        const std::vector<std::string> args = c.make(dir.path());
        if (args.empty()) {
            std::printf("[ note ] %s: cannot be made here, not run\n", c.name);
            continue;
        }
        RunOptions options;
        options.asOtherUser = c.asOtherUser;
        options.terminateOnceWorking = c.terminateOnceWorking;
        options.tmpdir = (dir / "tmp").string();
        fs::create_directories(options.tmpdir);
        const FileSnapshot before(c.watched ? dir / c.watched : dir / "-");
        const ToolRun run = RunTool(args, options);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& text = c.status == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.message), std::string::npos) << "stdout:\n" << run.out << "stderr:\n" << run.err;
        if (c.watched) {
            EXPECT_TRUE(FileSnapshot(dir / c.watched) == before);
        }
        // Nothing is left in the temporary folder, also after a signal.
        EXPECT_TRUE(fs::is_empty(options.tmpdir));
        // The summary comes after the chain's last log line.
        if (c.status == 0 && run.out.find("Link: ") != std::string::npos) {
            const std::string summary = run.out.substr(run.out.find("Link: "));
            for (const char* prefix : {"\nRECP: ", "\nFPRO: ", "\nKEEP: "})
                EXPECT_EQ(summary.find(prefix), std::string::npos) << summary;
        }
    }
}

// The end of data reaches the top of the chain after the last packet, so a replay on one core
// (where the layers' threads take turns) or on many gives every packet, the same each time.
TEST(Tools, RepeatedReplaysGiveEveryPacketEveryTime) {
    test::TempDir dir;
    const forge::ForgedStream stream = SmallStream();
    WriteStream(dir / "stream.bin", stream);
    std::map<uint16_t, std::string> expected;
    for (const auto& p : stream.packets)
        if (!p.idle) expected[p.apid].append(p.bytes.begin(), p.bytes.end());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        RunOptions options;
        options.oneCore = i % 2 == 0;  // and on every core in between
        const fs::path packets = dir / ("packets-" + std::to_string(i));
        const ToolRun run = RunTool(Replay({"--packets", packets.string(), (dir / "stream.bin").string()}), options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<uint16_t, std::string> got;
        for (const auto& [apid, bytes] : expected) {
            char name[32];
            std::snprintf(name, sizeof name, "apid-%04u.bin", apid);
            got[apid] = ReadText(packets / name);
        }
        for (const auto& [apid, bytes] : expected) {
            EXPECT_EQ(got[apid].size(), bytes.size()) << "APID " << apid;
            EXPECT_TRUE(got[apid] == bytes) << "APID " << apid;
        }
    }
}

}  // namespace
}  // namespace halvarn
