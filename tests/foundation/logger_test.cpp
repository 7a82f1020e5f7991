/*
 * Drives a logger through its settings: log files that change with the day, alarms shown to a sink
 * and mailed over SMTP, warnings about disk space, and storage in the registry or in a file. Lines
 * and sink deliveries are done when the call returns, but mail is sent apart from the caller, so
 * tests call WaitForAlarmMail before they look at mails or at lines about failed ones. SetSettings
 * and GetSettings take a row of pointers in a fixed order, and a null pointer passes over that
 * setting. The clock and the free space reader can be replaced, so tests need not wait for
 * midnight or a full disk.
 */
#include "foundation/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/file_stamp.h"
#include "foundation/mail_spool.h"
#include "foundation/registry_helpers.h"
#include "platform/descriptors.h"
#include "platform/registry.h"
#include "foundation/socket.h"
#include "smtp_test_support.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Keeps every alarm it is given. The mutex is needed because alarms may be raised on several
// threads at once, and Alarms returns a copy so that no caller reads the vector outside the lock.
class RecordingSink : public IAlarmSink {
public:
    void DeliverAlarm(const CLoggerAlarm& alarm) override {
        std::lock_guard<std::mutex> lock(mutex_);
        alarms_.push_back(alarm);
    }
    std::vector<CLoggerAlarm> Alarms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return alarms_;
    }
private:
    std::mutex mutex_;
    std::vector<CLoggerAlarm> alarms_;
};

// A file that cannot be opened gives an empty list, just like an empty file, so tests that care
// about the difference ask fs::exists as well.
std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Switches logging on with its files directly in the given folder. The archive settings are read
// first and only two fields are changed, so the limit and the others keep their values. A failed
// ASSERT in here ends this helper but not the test that called it.
void EnableLogging(CLogger& logger, const fs::path& folder) {
    bool on = true;
    CDatedArchive archive;
    ASSERT_TRUE(logger.GetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
    archive.path = folder.string();
    archive.enabled = true;  // the archive given wins over the flag that logging sets
    ASSERT_TRUE(logger.SetSettings(&on, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr));
}

// Points alarm mail at a server on this machine. All else is passed as null, so it can follow
// EnableLogging without undoing it.
void EnableAlarmMail(CLogger& logger, int port) {
    bool on = true;
    std::string to = "ops@example.org", from = "Station <station@example.org>", host = "127.0.0.1";
    ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, nullptr, &on, nullptr, &to, &from, &host, nullptr, nullptr,
                                   nullptr, nullptr, &port, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(Logger, DisabledLoggingTouchesNothing) {
    test::TempDir dir;
    CLogger logger;
    CDatedArchive archive;
    archive.path = (dir / "logs").string();
    ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    // With logging off the call still reports success, because having nothing to do is no failure;
    // not even the folder is created.
    EXPECT_TRUE(logger.Log("nothing"));
    EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST(Logger, AppendsToTodaysFileAndCreatesAnEmptyOne) {
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");
    EXPECT_TRUE(logger.Write("", ""));  // creates the missing file, empty
    ASSERT_TRUE(fs::exists(dir / "logs" / "RECP.log"));
    EXPECT_EQ(fs::file_size(dir / "logs" / "RECP.log"), 0u);
    EXPECT_TRUE(logger.Log("first"));
    // A name given to Write selects another file in the same folder, so this line must not be
    // among the two counted in RECP.log.
    EXPECT_TRUE(logger.Write("Other", "elsewhere"));
    EXPECT_TRUE(logger.Log("second"));
    auto lines = Lines(dir / "logs" / "RECP.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" first"), std::string::npos);
    // The time is not known here, so only the length is compared: a stamp of 19 characters, a
    // blank and the text.
    EXPECT_EQ(lines[0].size(), std::string("2024-05-06 07:08:09 first").size());
    EXPECT_EQ(Lines(dir / "logs" / "Other.log").size(), 1u);
}

// Day change with an injected clock, in a zone west of UTC where the day's last second is
// already the next day in UTC.
// Short of descriptors (the soft limit lowered under what the process holds, as prlimit does
// from outside), where no other open succeeds: the lines are still written, in the room reserved
// for the log, which is taken again for the next line.
TEST(Logger, LinesAreWrittenWhileTheProcessIsShortOfDescriptors) {
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("FACQ"));
    EnableLogging(logger, dir / "logs");
    ASSERT_TRUE(logger.Log("before"));
    // The room is reserved while descriptors can still be had, before the shortage begins.
    ReserveDescriptors(2);
    test::DescriptorShortage shortage;
    ASSERT_TRUE(shortage.Lowered());
    // This open has to fail, or the test would prove nothing about the shortage. errno is saved at
    // once, as the log calls that follow may change it.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int otherError = errno;
    const bool first = logger.Log("short one");
    const bool second = logger.Log("short two");
    // The shortage ends before any check, because reading the log back needs a descriptor of its
    // own.
    shortage.End();
    if (other >= 0) ::close(other);
    EXPECT_EQ(other, -1) << "the shortage let other opens through";
    EXPECT_EQ(otherError, EMFILE);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    const auto lines = Lines(dir / "logs" / "FACQ.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(" short one"), std::string::npos);
    EXPECT_NE(lines[2].find(" short two"), std::string::npos);
}

TEST(Logger, DayChangeFilesYesterdaysLogUnderItsLocalDate) {
    // In POSIX notation XST+5 is five hours behind UTC, so 23:59:30 on 6 May is already 04:59:30
    // on 7 May in UTC, and a folder named after the UTC date would be wrong. tzset makes the C
    // library take up the new zone.
    setenv("TZ", "XST+5", 1);
    tzset();
    test::TempDir dir;
    std::atomic<int64_t> now{CTimeEx(2024, 5, 6, 20, 0, 0, -1, true).GetTime()};
    CLogger logger;
    // The logger asks this function for the time, so assigning to now moves its clock.
    logger.SetClock([&] { return now.load(); });
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");

    EXPECT_TRUE(logger.Log("evening line"));
    now = CTimeEx(2024, 5, 6, 23, 59, 30, -1, true).GetTime();
    EXPECT_TRUE(logger.Log("late line"));
    now = CTimeEx(2024, 5, 7, 0, 0, 5, -1, true).GetTime();
    EXPECT_TRUE(logger.Log("morning line"));

    fs::path archived = dir / "logs" / "2024-05-06" / "RECP.log";
    ASSERT_TRUE(fs::exists(archived));
    // The closing line goes into the old file before it is filed, so that file ends with a line
    // bearing the new day's time.
    EXPECT_EQ(Lines(archived), (std::vector<std::string>{"2024-05-06 20:00:00 evening line",
                                                         "2024-05-06 23:59:30 late line",
                                                         "2024-05-07 00:00:05 Date changed - starting new log file"}));
    int64_t stamp = 0;
    ASSERT_TRUE(GetFileStamp(archived.string(), &stamp));
    // The filed log is stamped with the last second of its own day, not with 00:00:05 on the next,
    // when it was moved.
    EXPECT_EQ(stamp, CTimeEx(2024, 5, 6, 23, 59, 59, -1, true).GetTime());
    EXPECT_EQ(Lines(dir / "logs" / "RECP.log"),
              (std::vector<std::string>{"2024-05-07 00:00:05 Started new log file",
                                        "2024-05-07 00:00:05 morning line"}));

    // The periodic empty write rolls the next day without any traffic.
    now = CTimeEx(2024, 5, 8, 0, 0, 1, -1, true).GetTime();
    EXPECT_TRUE(logger.Write("", ""));
    EXPECT_TRUE(fs::exists(dir / "logs" / "2024-05-07" / "RECP.log"));
    EXPECT_EQ(Lines(dir / "logs" / "RECP.log"),
              (std::vector<std::string>{"2024-05-08 00:00:01 Started new log file"}));
    // A clock set back does not roll.
    now = CTimeEx(2024, 5, 7, 12, 0, 0, -1, true).GetTime();
    EXPECT_TRUE(logger.Log("clock went back"));
    // The file still holds the start line of 8 May, and the new line is simply added to it.
    EXPECT_EQ(Lines(dir / "logs" / "RECP.log").size(), 2u);
}

// Names from received data may hold control characters: a line break in a file name must not
// forge a log line of its own, nor a terminal escape reach whoever reads the log.
TEST(Logger, ControlCharactersInTextsAreEscapedInLinesAndAlarms) {
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");
    RecordingSink sink;
    ASSERT_TRUE(logger.SetAlarmWindow(&sink));
    // The name holds a line break followed by what looks like a complete log line, then a carriage
    // return, a tab, a terminal escape, DEL and a two-byte UTF-8 letter.
    const std::string name = "H-000\n2024-05-06 07:08:09 Archived \"x\"\r\t\x1b[2J\x7f\xc3\xa9";
    // Each control byte becomes a backslash, x and two hex digits, so the line break reads \x0a,
    // and DEL is treated alike. The UTF-8 bytes c3 a9 pass unchanged.
    const std::string escaped = "H-000\\x0a2024-05-06 07:08:09 Archived \"x\"\\x0d\\x09\\x1b[2J\\x7f\xc3\xa9";
    EXPECT_TRUE(logger.Log("Received \"" + name + "\""));
    EXPECT_TRUE(logger.SendAlarm("Ingester\nforged", "Failed to decompress \"" + name + "\".", 2));
    const auto lines = Lines(dir / "logs" / "RECP.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" Received \"" + escaped + "\"")) << lines[0];
    const auto alarms = sink.Alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].source, "Ingester\\x0aforged");
    EXPECT_EQ(alarms[0].text, "Failed to decompress \"" + escaped + "\".");
}

TEST(Logger, AlarmsReachTheMailServerAndTheSink) {
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");
    EnableAlarmMail(logger, server.port());
    RecordingSink sink;
    ASSERT_TRUE(logger.SetAlarmWindow(&sink));

    EXPECT_TRUE(logger.RaiseAlarm("Frame lock lost", CLoggerAlarm::kCritical));
    EXPECT_TRUE(logger.SendAlarm("Data link", "Odd level", 3));  // no mail, still shown
    // An alarm without text is refused and does not reach the sink, which is why only two are
    // counted below.
    EXPECT_FALSE(logger.SendAlarm("Data link", "", CLoggerAlarm::kCritical));
    ASSERT_TRUE(logger.WaitForAlarmMail(20000));

    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The subject is made of the logger's name and the text for the level.
    EXPECT_NE(mails[0].find("\r\nSubject: RECP critical alarm\r\n"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find(": Frame lock lost\r\n"), std::string::npos) << mails[0];
    auto alarms = sink.Alarms();
    ASSERT_EQ(alarms.size(), 2u);
    // RaiseAlarm takes no source, so the logger's own name stands there, whereas SendAlarm is
    // given one.
    EXPECT_EQ(alarms[0].source, "RECP");
    EXPECT_EQ(alarms[0].text, "Frame lock lost");
    EXPECT_EQ(alarms[0].level, CLoggerAlarm::kCritical);
    EXPECT_EQ(alarms[1].level, 3);
    EXPECT_EQ(CLoggerAlarm::GetLevelText(alarms[1].level), "(unknown)");
    EXPECT_FALSE(fs::exists(dir / "logs" / "RECP.log"));  // nothing failed, nothing logged
}

// Alarm mail on with no SMTP host (a set-up not finished): each alarm gets its line and is
// shown, and none is kept for a server to come.
TEST(Logger, AnAlarmMailWithNoServerIsNotKept) {
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");
    EnableAlarmMail(logger, 25);
    const std::string none;
    // EnableAlarmMail has set a host, so it must be overwritten here; a null pointer would leave
    // it in place.
    ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &none, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr));
    RecordingSink sink;
    ASSERT_TRUE(logger.SetAlarmWindow(&sink));
    EXPECT_TRUE(logger.RaiseAlarm("Frame lock lost", CLoggerAlarm::kCritical));
    EXPECT_TRUE(logger.RaiseAlarm("Disk failing", CLoggerAlarm::kCritical));
    ASSERT_TRUE(logger.WaitForAlarmMail(20000));
    logger.EndAlarmMail();
    EXPECT_EQ(sink.Alarms().size(), 2u);

    const std::vector<std::string> lines = Lines(dir / "logs" / "RECP.log");
    std::string said;
    for (const std::string& line : lines) said += line + "\n";
    // Each alarm has a failure line of its own, unlike with a server that takes the connection and
    // stays silent, where later mails wait behind the first without a line.
    ASSERT_EQ(lines.size(), 2u) << said;
    for (const std::string& line : lines)
        EXPECT_NE(line.find("Could not send alarm email because a connection to the SMTP server \"\" could not be "
                            "established: Host not found: Name or service not known"),
                  std::string::npos)
            << line;
    CMailSpool spool;
    std::string why;
    ASSERT_TRUE(spool.Open(CLogger::kAlarmMailSpool, &why)) << why;
    // Mail kept for a later try would lie in this folder, so an empty folder shows that none was
    // kept.
    EXPECT_TRUE(fs::is_empty(spool.Folder())) << spool.Folder();
}

TEST(LoggerThreads, DeadMailServerDelaysNoLogLine) {
    int port = test::FreeLoopbackPort(SOCK_STREAM);
    CWizSyncSocket silent;  // connections complete, nothing is ever answered
    ASSERT_TRUE(silent.Create(port, 8, CWizSyncSocket::kStream, "127.0.0.1"));
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("RECP"));
    EnableLogging(logger, dir / "logs");
    EnableAlarmMail(logger, port);
    logger.SetAlarmMailTransport(2000, 2000, 2000);
    std::string password = "s3cret-pw";
    bool on = true;
    std::string user = "station";
    ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, &on, &user, &password, nullptr,
                                   nullptr, nullptr));
    RecordingSink sink;
    logger.SetAlarmWindow(&sink);

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(logger.RaiseAlarm("Disk failing", CLoggerAlarm::kCritical));
    std::thread other([&] { EXPECT_TRUE(logger.Log("line from another thread")); });
    other.join();
    EXPECT_TRUE(logger.Log("line after the alarms"));
    // The time covers three alarms and two log lines, one from another thread. If any of them
    // waited for the silent server, directly or through a lock held during sending, the bound
    // would be passed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(sink.Alarms().size(), 3u);

    // Until the server's next try: the first mail failed, the later ones are kept behind it.
    ASSERT_TRUE(logger.WaitForAlarmMail(30000));
    auto lines = Lines(dir / "logs" / "RECP.log");
    // Two lines come from the Log calls and one from the failed mail. No line may contain the
    // password, which the logger holds for signing in.
    ASSERT_EQ(lines.size(), 3u);
    int failures = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(password), std::string::npos);
        if (line.find("Could not send alarm email because the SMTP server \"127.0.0.1\" took the connection but did "
                      "not greet") != std::string::npos &&
            line.find("; it is kept, with the later ones, and tried again in 60 s") != std::string::npos) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1);
}

TEST(Logger, LowFreeSpaceWarnsOnceADay) {
    test::TempDir dir;
    std::atomic<int64_t> now{1714979289};
    std::atomic<uint64_t> freeBytes{3ULL << 30};  // 3 GB
    CLogger logger;
    logger.SetClock([&] { return now.load(); });
    logger.SetFreeSpaceReader([&](const std::string&, uint64_t* bytes) {
        *bytes = freeBytes.load();
        return true;
    });
    // A path is warned about below 4000 MB. After a warning it must rise above 4000 + 100 = 4100
    // MB before a new drop warns at once.
    int threshold = 4000, buffer = 100;
    ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &threshold, &buffer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    std::string logText, alarmText;
    ASSERT_TRUE(logger.CheckDiskSpace(dir.path().string(), "", &logText, &alarmText));
    EXPECT_EQ(logText, "!!! The path \"" + dir.path().string() + "\" has less than 4000MB available");
    EXPECT_EQ(alarmText,
              "The path \"" + dir.path().string() + "\" has less than 4000MB of available space remaining");
    // True means that a warning is due now, so a second call at the same time returns false
    // although the space is still low.
    EXPECT_FALSE(logger.CheckDiskSpace(dir.path().string(), "", &logText, &alarmText));
    now += 86399;
    EXPECT_FALSE(logger.CheckDiskSpace(dir.path().string(), "", &logText, &alarmText));
    // 86399 seconds after the warning the logger is still silent; this one makes 86400, a full
    // day, and the warning comes again.
    now += 1;
    EXPECT_TRUE(logger.CheckDiskSpace(dir.path().string(), "Archive", &logText, nullptr));
    EXPECT_EQ(logText, "!!! Archive path (\"" + dir.path().string() + "\") has less than 4000MB available");
    // An empty path is the current folder, and the text names it.
    EXPECT_TRUE(logger.CheckDiskSpace("", "PGM file output", &logText, nullptr));
    EXPECT_EQ(logText, "!!! PGM file output path (\"" + std::filesystem::current_path().string() +
                           "/\") has less than 4000MB available");

    // Above threshold but within the buffer: still warned. Above threshold plus buffer: re-armed.
    freeBytes = 4050ULL << 20;
    EXPECT_FALSE(logger.CheckDiskSpace(dir.path().string(), "", nullptr, nullptr));
    freeBytes = 3999ULL << 20;
    EXPECT_FALSE(logger.CheckDiskSpace(dir.path().string(), "", nullptr, nullptr));
    // 4050 MB did not pass 4100, so the drop to 3999 MB stayed silent. 4101 MB does pass it, and
    // the next drop warns although the clock has not moved.
    freeBytes = 4101ULL << 20;
    EXPECT_FALSE(logger.CheckDiskSpace(dir.path().string(), "", nullptr, nullptr));
    freeBytes = 3999ULL << 20;
    EXPECT_TRUE(logger.CheckDiskSpace(dir.path().string(), "", nullptr, nullptr));

    // The reader reports 3999 MB for this path as well, so the answer is false because the folder
    // does not exist, not for want of a low value.
    EXPECT_FALSE(logger.CheckDiskSpace((dir / "missing").string(), "", nullptr, nullptr));
}

TEST(Logger, SettingsCopyAndDefaults) {
    CLogger a;
    bool on = true;
    int port = 2525;
    std::string password = "pw";
    CDatedArchive archive;
    archive.path = "/var/log/halvarn";
    archive.limit = 3;
    // The last argument, read back as plain below, may be left out, as the other tests do.
    ASSERT_TRUE(a.SetSettings(&on, nullptr, &archive, &on, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &port, nullptr, nullptr, &password, nullptr, nullptr, nullptr, &on));
    ASSERT_TRUE(a.SetName("A"));
    CLogger b;
    // The copy takes in the password as well as the plain settings and the archive, as the checks
    // below show.
    b.CopyFrom(a);
    bool enabled = false, plain = false;
    int gotPort = 0;
    std::string gotPassword, name;
    CDatedArchive gotArchive;
    ASSERT_TRUE(b.GetSettings(&enabled, nullptr, &gotArchive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &gotPort, nullptr, nullptr, &gotPassword, nullptr, nullptr,
                              nullptr, &plain));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(plain);
    EXPECT_EQ(gotPort, 2525);
    EXPECT_EQ(gotPassword, "pw");
    EXPECT_EQ(gotArchive.path, "/var/log/halvarn");
    EXPECT_EQ(gotArchive.limit, 3);
    ASSERT_TRUE(b.GetName(&name));
    EXPECT_EQ(name, "Unnamed");  // the name is not copied

    // The values copied from the other logger must give way: port 2525 goes back to 25 and the
    // archive limit from 3 to 7.
    b.SetDefaults();
    ASSERT_TRUE(b.GetSettings(&enabled, nullptr, &gotArchive, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &gotPort, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &plain));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(plain);
    EXPECT_EQ(gotPort, 25);
    EXPECT_EQ(gotArchive.limit, 7);
    EXPECT_FALSE(gotArchive.byTime);
    EXPECT_TRUE(gotArchive.manage);
}

// Threaded cases (suite name with "Threads"): also run in the ThreadSanitizer build.
TEST(LoggerThreads, EightThreadsLoseNothingAndKeepOrder) {
    test::TempDir dir;
    CLogger logger;
    ASSERT_TRUE(logger.SetName("Threads"));
    EnableLogging(logger, dir / "logs");
    constexpr int kThreads = 8, kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // ADD_FAILURE records the failure and lets the thread go on, so the remaining
                // lines are still written and counted.
                if (!logger.Log("T" + std::to_string(t) + " " + std::to_string(i))) ADD_FAILURE();
            }
        });
    }
    for (auto& th : threads) th.join();

    // Holds for each thread the number its next line must bear. Lines of different threads may mix
    // freely, but within one thread a lost, doubled or swapped line breaks the count.
    std::vector<int> next(kThreads, 0);
    size_t total = 0;
    for (const auto& line : Lines(dir / "logs" / "Threads.log")) {
        ++total;
        // The stamp and its blank take 20 characters, which leaves text such as "T3 17": a letter,
        // the thread and the line number.
        std::istringstream in(line.substr(20));  // after the stamp
        char tag;
        int t = -1, i = -1;
        in >> tag >> t >> i;
        // This check is fatal because t is used as an index into next; a garbled line could
        // otherwise reach outside the vector.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        // Going on from the number just read, not from the one expected, reports a single gap once
        // instead of on every later line.
        next[t] = i + 1;
    }
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST(LoggerThreads, AlarmsAndSettingsFromManyThreads) {
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    test::TempDir dir;
    CLogger logger;
    EnableLogging(logger, dir / "logs");
    EnableAlarmMail(logger, server.port());
    RecordingSink sink;
    logger.SetAlarmWindow(&sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(logger.SendAlarm("L" + std::to_string(t), "alarm " + std::to_string(i),
                                             CLoggerAlarm::kSignificant));
                int threshold = 100 + i;
                // The threshold changes while other threads log, send alarms and check the disk,
                // so settings are written and read at the same time.
                logger.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &threshold, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
                logger.Log("line");
                logger.CheckDiskSpace(dir.path().string(), "", nullptr, nullptr);
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(logger.WaitForAlarmMail(60000));
    // Four threads with five alarms each make 20. The sink has them all once the threads have
    // ended, whereas the mails also need the wait above.
    EXPECT_EQ(sink.Alarms().size(), 20u);
    EXPECT_EQ(server.Messages().size(), 20u);
}

// A window closing while a worker raises an alarm: taking the sink away waits for the delivery
// under way, so the sink may be deleted as soon as SetAlarmWindow(nullptr) returns.
TEST(LoggerThreads, TakingTheSinkAwayWaitsForADeliveryUnderWay) {
    // Holds a delivery inside the sink until release is set. entered and left mark its two ends,
    // and the loop gives up after 2000 sleeps so that a failed test ends instead of hanging.
    struct GateSink : IAlarmSink {
        std::atomic<bool> entered{false}, release{false}, left{false};
        void DeliverAlarm(const CLoggerAlarm&) override {
            entered = true;
            for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            left = true;
        }
    };
    CLogger logger;
    auto sink = std::make_unique<GateSink>();
    ASSERT_TRUE(logger.SetAlarmWindow(sink.get()));
    std::thread worker([&] { logger.RaiseAlarm("Frame lock lost", CLoggerAlarm::kCritical); });
    // The sink may only be taken away once the worker is inside DeliverAlarm; before that there
    // would be no delivery to wait for.
    for (int i = 0; i < 2000 && !sink->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(sink->entered);
    // Another thread must open the gate, because this one is expected to be held in SetAlarmWindow
    // until the delivery is over.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink->release = true;
    });
    ASSERT_TRUE(logger.SetAlarmWindow(nullptr));
    // left is the last thing DeliverAlarm sets, so it would still be false if SetAlarmWindow had
    // returned too early.
    EXPECT_TRUE(sink->left) << "the sink was taken away while a delivery was still inside it";
    releaser.join();
    worker.join();
    // With the sink deleted before the last alarm, a pointer still held by the logger would be
    // used after its end, which a memory checker would report.
    sink.reset();
    EXPECT_TRUE(logger.RaiseAlarm("after", CLoggerAlarm::kCritical));  // no sink left to call
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(Logger, RegistryAndSettingsFile) {
    const std::string key = "Software\\Morvane\\Halvarn\\Logger";
    CLogger logger;
    bool on = true;
    std::string user = "station", password = "s3cret", host = "mail.example.org";
    int threshold = 2500;
    ASSERT_TRUE(logger.SetSettings(&on, nullptr, nullptr, &on, nullptr, nullptr, nullptr, &host, nullptr,
                                   &threshold, nullptr, nullptr, nullptr, &on, &user, &password, nullptr, nullptr,
                                   nullptr));
    ASSERT_TRUE(logger.Save(RegCurrentUser(), key, nullptr));

    // The password is stored scrambled; the archive lives under "\Archive".
    HKEY k = nullptr;
    // The key is opened directly, not through a logger, to see the values as they are stored.
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), key, &k), kRegSuccess);
    std::string stored;
    EXPECT_EQ(ReadRegistryString(k, "Alarms SMTP password", &stored, ""), kRegSuccess);
    EXPECT_NE(stored, "s3cret");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    // Neither the 7 set here nor the default of 1 is the expected 0, so only a value that was
    // really stored can satisfy the check.
    uint32_t plain = 7;
    EXPECT_EQ(ReadRegistryDword(k, "Alarms SMTP allow unencrypted sign-in", &plain, 1), kRegSuccess);
    EXPECT_EQ(plain, 0u);
    RegCloseKey(k);
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), key + "\\Archive"));

    CLogger loaded;
    // A fresh logger is used, so what it reports below can only have come from the registry; the
    // password must come back in plain form.
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    std::string gotPassword, gotHost;
    int gotThreshold = 0;
    bool enabled = false;
    ASSERT_TRUE(loaded.GetSettings(&enabled, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &gotHost,
                                   nullptr, &gotThreshold, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &gotPassword, nullptr, nullptr, nullptr));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(gotPassword, "s3cret");
    EXPECT_EQ(gotHost, "mail.example.org");
    EXPECT_EQ(gotThreshold, 2500);

    // A settings file carries no secret; reading it back keeps the logger's own.
    test::TempDir dir;
    std::string file = (dir / "logger.set").string();
    ASSERT_TRUE(logger.SaveFile(file));
    std::string bytes = test::ReadWholeFile(file);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    // The user name for signing in is left out of the file along with the password.
    EXPECT_EQ(bytes.find("station"), std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 2u);  // version
    // This logger gets a password of its own before loading. Host and threshold must then come
    // from the file while that password stays.
    CLogger other;
    std::string keep = "kept";
    ASSERT_TRUE(other.SetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &keep, nullptr, nullptr,
                                  nullptr));
    ASSERT_TRUE(other.LoadFile(file));
    ASSERT_TRUE(other.GetSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &gotHost, nullptr,
                                  &gotThreshold, nullptr, nullptr, nullptr, nullptr, nullptr, &gotPassword, nullptr,
                                  nullptr, nullptr));
    EXPECT_EQ(gotHost, "mail.example.org");
    EXPECT_EQ(gotThreshold, 2500);
    EXPECT_EQ(gotPassword, "kept");
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// What happens to yesterday's log when the archive cannot take it, or is switched off.
TEST(Logger, RollOverWithoutAWorkingArchive) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // Each round has its own folder and logger, so nothing left by the first can satisfy the
    // second.
    for (bool archiveOn : {true, false}) {
        test::TempDir dir;
        std::atomic<int64_t> now{CTimeEx(2024, 5, 6, 12, 0, 0, -1, true).GetTime()};
        CLogger logger;
        logger.SetClock([&] { return now.load(); });
        ASSERT_TRUE(logger.SetName("RECP"));
        EnableLogging(logger, dir / "logs");
        // EnableLogging has switched the archive on, so for the second round its settings are read
        // back and only that flag is cleared.
        if (!archiveOn) {
            CDatedArchive archive;
            ASSERT_TRUE(logger.GetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
            archive.enabled = false;
            ASSERT_TRUE(logger.SetSettings(nullptr, nullptr, &archive, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
        }
        EXPECT_TRUE(logger.Log("day one"));
        // A plain file under this name keeps the day's folder from being created, so yesterday's
        // log cannot be filed there.
        std::ofstream(dir / "logs" / "2024-05-06") << "a file where the day's folder would go";
        now = CTimeEx(2024, 5, 7, 12, 0, 0, -1, true).GetTime();
        EXPECT_TRUE(logger.Log("day two"));

        fs::path kept = dir / "logs" / "RECP 2024-05-06.log";
        // When filing fails, the old log is kept beside the new one with its date in the name.
        // With the archive off, no such dated file appears.
        EXPECT_EQ(fs::exists(kept), archiveOn) << archiveOn;
        if (archiveOn) {
            EXPECT_EQ(Lines(kept), (std::vector<std::string>{
                                       "2024-05-06 12:00:00 day one",
                                       "2024-05-07 12:00:00 Date changed - starting new log file"}));
        }
        // In both rounds the current file starts afresh, with its opening line and "day two"; if
        // yesterday's lines were still in it, there would be more than two.
        EXPECT_EQ(Lines(dir / "logs" / "RECP.log").size(), 2u);
    }
}

}  // namespace
}  // namespace halvarn
