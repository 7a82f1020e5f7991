// The alarm mail queue: a server away while it runs holds the mails on disk until it is back;
// at the close, the mails queued just before it are mailed within its wait, or kept on disk
// and mailed once at the next start, never thrown away.
#include "foundation/alarm_mail_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/mail_spool.h"
#include "platform/format.h"
#include "smtp_test_support.h"
#include "support/syscall_fault.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using Clock = std::chrono::steady_clock;

AlarmServer ServerAt(int port) {
    AlarmServer server;
    server.host = "127.0.0.1";
    server.port = port;
    server.connectTimeoutMs = server.readTimeoutMs = server.writeTimeoutMs = 5000;
    return server;
}

AlarmMail Alarm(int n) {
    AlarmMail mail;
    mail.from = "station@example.org";
    mail.to = "ops@example.org";
    mail.subject = "RECP critical alarm";
    mail.body = "2026-03-01 12:00:00: alarm " + std::to_string(n) + " of the close";
    return mail;
}

// The lines a queue logs, from its thread too.
class QueueLines {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The alarm numbers of the server's messages, in the order they came.
std::vector<int> AlarmsMailed(const test::SmtpServer& server) {
    std::vector<int> numbers;
    for (const std::string& message : server.Messages()) {
        const size_t at = message.find(": alarm ");
        numbers.push_back(at == std::string::npos ? -1 : std::stoi(message.substr(at + 8)));
    }
    return numbers;
}

// Polls done until it holds; false once seconds have passed without.
bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The mail files a spool holds ("<number>.mail"; those set aside not counted).
size_t FilesKept(const std::string& key) {
    CMailSpool spool;
    std::string why;
    if (!spool.Open(key, &why)) return 0;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(spool.Folder())) {
        const std::string name = entry.path().filename().string();
        count += name.size() > 5 && name.compare(name.size() - 5, 5, ".mail") == 0 ? 1 : 0;
    }
    return count;
}

// A mail server away while the program runs (nothing listens, its SYNs go unanswered, or it
// drops every connection mid-way), for more alarms than the queue holds: every alarm is taken
// and kept on disk as it comes, the server is tried again, spaced, and once it is back each
// mail goes once, in the order raised, without a close between, and no file is left.
TEST(AlarmMailQueueThreads, MailsAServerIsAwayForGoOnceItIsBackWhileTheQueueRuns) {
    struct Outage {
        const char* name;
        std::function<std::shared_ptr<void>(int port)> occupy;  // what holds the port meanwhile
    };
    const Outage outages[] = {
        {"nothing listens", [](int) { return std::shared_ptr<void>(); }},
        {"SYNs unanswered", [](int port) { return std::make_shared<test::UnansweredPort>(port); }},
        {"connection dropped", [](int port) { return std::make_shared<test::SmtpServer>("--mode drip --cut-data 10", port); }},
    };
    constexpr int kAlarms = static_cast<int>(CAlarmMailQueue::kMaxPending) + 20, kBatch = 30;
    for (const Outage& outage : outages) {
        SCOPED_TRACE(outage.name);
        const std::string key = std::string("alarms, away: ") + outage.name;
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        std::shared_ptr<void> away = outage.occupy(port);
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(port));
            queue.SetRetry(2000);
            ASSERT_TRUE(queue.Post(Alarm(1)));
            ASSERT_TRUE(WaitFor([&] { return lines.Text().find("tried again in 2 s") != std::string::npos; }, 60))
                << lines.Text();
            // In batches, each on disk before the next: the queue's bound holds no alarm back.
            for (int n = 2; n <= kAlarms;) {
                for (const int last = std::min(n + kBatch - 1, kAlarms); n <= last; ++n)
                    EXPECT_TRUE(queue.Post(Alarm(n))) << n;
                ASSERT_TRUE(WaitFor([&] { return FilesKept(key) == static_cast<size_t>(n - 1); }, 60))
                    << FilesKept(key) << " of " << n - 1 << "\n" << lines.Text();
            }
            away.reset();
            test::SmtpServer server("", port);
            ASSERT_TRUE(server.ready());
            ASSERT_TRUE(queue.Post(Alarm(kAlarms + 1)));
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= kAlarms + 1u; }, 120)) << lines.Text();
            EXPECT_TRUE(queue.WaitIdle(30000));
            std::vector<int> expected(kAlarms + 1);
            std::iota(expected.begin(), expected.end(), 1);
            EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
            EXPECT_EQ(FilesKept(key), 0u);
        }
        const std::string said = lines.Text();
        EXPECT_EQ(said.find("too many alarm"), std::string::npos) << said;
        EXPECT_EQ(said.find("Kept "), std::string::npos) << said;
    }
}

// A server that failed a try and is back as a relay slow to greet (a greet pause) or slow to
// answer the end of the data (it checks the mail first, past the reply time-out): the next try
// waits for it as a first try would, and each mail goes once, in order, no file left.
TEST(AlarmMailQueueThreads, AServerBackSlowToGreetOrToTakeAMailGetsEachMailOnce) {
    const struct {
        const char* name;
        const char* server;
    } relays[] = {
        {"greets 3 s late", "--mode drip --greet-delay 3"},
        {"answers the end of the data 7 s late", "--mode drip --end-delay 7"},
    };
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.name);
        const std::string key = std::string("alarms, slow relay: ") + relay.name;
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(port));
            queue.SetRetry(500);
            // Nothing listens: the first try fails.
            ASSERT_TRUE(queue.Post(Alarm(1)));
            ASSERT_TRUE(WaitFor([&] { return lines.Text().find("tried again in 1 s") != std::string::npos; }, 30))
                << lines.Text();
            test::SmtpServer server(relay.server, port);
            ASSERT_TRUE(server.ready());
            ASSERT_TRUE(queue.Post(Alarm(2)));
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= 2; }, 60)) << lines.Text();
            EXPECT_TRUE(queue.WaitIdle(30000));
            EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1, 2})) << lines.Text() << server.Events();
            EXPECT_EQ(FilesKept(key), 0u);
        }
    }
}

// A server that cannot be reached (nothing listens, or its SYNs go unanswered, the change coming
// while a try waits for it), then the server set to one that answers (the operator's fix): the
// mails held for the old one go to the new one at once, not at the old one's next try a minute
// on, and the later ones after them, each once, in order.
TEST(AlarmMailQueueThreads, AServerChangedWhileMailsAreHeldIsTriedAtOnce) {
    for (const bool duringATry : {false, true}) {
        SCOPED_TRACE(duringATry ? "during a try" : "after a failure");
        test::UnansweredPort silent;
        ASSERT_TRUE(silent.ok());
        const int oldPort = duringATry ? silent.port() : test::FreeLoopbackPort(SOCK_STREAM);
        test::SmtpServer server;
        ASSERT_TRUE(server.ready());
        const std::string key = duringATry ? "alarms, changed during a try" : "alarms, changed after a failure";
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(oldPort));
            ASSERT_TRUE(queue.Post(Alarm(1)));
            ASSERT_TRUE(queue.Post(Alarm(2)));
            if (duringATry) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            else ASSERT_TRUE(WaitFor([&] { return FilesKept(key) == 2; }, 30)) << lines.Text();
            queue.SetServer(ServerAt(server.port()));
            ASSERT_TRUE(queue.Post(Alarm(3)));
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= 3; }, 20)) << lines.Text();
            EXPECT_TRUE(queue.WaitIdle(10000));
        }
        EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1, 2, 3})) << lines.Text();
        EXPECT_EQ(FilesKept(key), 0u);
    }
}

// A server that greets and then puts one address off with a 4xx at RCPT TO, MAIL FROM, DATA
// or the end of the data: those mails are kept for their next round and the later ones go at
// once, each once; no wait for the queue waits for the ones put off, the close tries them once
// and keeps them, and the putting off of an address is said once.
TEST(AlarmMailQueueThreads, AMailTheServerPutsOffHoldsUpNoLaterOne) {
    const struct {
        const char* name;
        const char* server;
        bool byAddress;  // only the old address is put off
    } cases[] = {
        {"RCPT TO", "--mode drip --refuse-rcpt 'old@example.org=450 4.2.1 mailbox unavailable, try again later'",
         true},
        {"MAIL FROM", "--mode drip --answer 'MAIL=451 4.3.0 try again later'", false},
        {"DATA", "--mode drip --answer 'DATA=452 4.3.1 no room now'", false},
        {"the end of the data", "--mode drip --answer 'END=451 4.7.1 greylisted'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmtpServer server(c.server);
        ASSERT_TRUE(server.ready());
        const std::string key = std::string("alarms, put off at ") + c.name;
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(server.port()));
            queue.SetRetry(60000);
            for (int n = 1; n <= 2; ++n) {
                AlarmMail mail = Alarm(n);
                mail.to = "old@example.org";
                ASSERT_TRUE(queue.Post(mail));
            }
            ASSERT_TRUE(queue.Post(Alarm(3)));
            EXPECT_TRUE(queue.WaitIdle(20000)) << lines.Text();
            if (c.byAddress) EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{3})) << lines.Text();
            EXPECT_EQ(FilesKept(key), c.byAddress ? 2u : 3u) << lines.Text();
        }
        EXPECT_EQ(FilesKept(key), c.byAddress ? 2u : 3u) << lines.Text();
        const std::string said = lines.Text();
        // The old address's first mail (the new one's, put off too, within the same round is not
        // said again); then the close's line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        EXPECT_EQ(said.find("with the later ones"), std::string::npos) << said;
        EXPECT_NE(said.find("; it is kept, and tried again in 60 s with any others put off"), std::string::npos)
            << said;
        EXPECT_NE(said.find(" had not taken by the close, for the next start"), std::string::npos) << said;
    }
}

// The connections the server took in its first seconds (its "CONNECT <seconds>" events).
size_t ConnectionsWithin(const test::SmtpServer& server, double seconds) {
    const std::string events = server.Events();
    size_t count = 0;
    for (size_t at = events.find("CONNECT "); at != std::string::npos; at = events.find("CONNECT ", at + 1))
        count += std::stod(events.substr(at + 8)) < seconds ? 1 : 0;
    return count;
}

size_t LinesWith(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A relay that puts off every mail for its first 6 s (its queue disk low: 452 to MAIL FROM, or
// 451 to the end of the data), hundreds of alarms posted meanwhile in bursts, a short retry:
// the put-off mails wait together, asked about once a round and once a burst, not once a mail
// (a burst's first mail may be tried before the rest come; a relay that balks at the end of
// the data is asked about the newest too, once a round); none is dropped; the putting off is
// said once and then a line a round at most; once the relay takes mail, each goes once, in the
// order raised, no file left.
TEST(AlarmMailQueueThreads, MailsARelayPutsOffWaitTogetherAndNoneIsDropped) {
    constexpr double kBalkSeconds = 6;
    constexpr int kBursts = 40, kBurst = 5, kRetryMs = 1000;
    const struct {
        const char* name;
        const char* answer;
    } relays[] = {
        {"452 to MAIL FROM", "'MAIL=452 4.3.1 insufficient system storage'"},
        {"451 to the end of the data", "'END=451 4.3.0 Error: queue file write error'"},
    };
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.name);
        // The relay changes its mind between connections: one that starts taking mail in the
        // middle of a pass takes the mail it is asked about then ahead of those it put off in it.
        test::SmtpServer server(std::string("--mode drip --note-connects --whole-replies --answer ") + relay.answer +
                                " --answer-for 6 --answer-by-connection");
        ASSERT_TRUE(server.ready());
        const std::string key = std::string("alarms, relay balks a while: ") + relay.name;
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(server.port()));
            queue.SetRetry(kRetryMs);
            int n = 0;
            for (int burst = 0; burst < kBursts; ++burst) {
                for (int i = 0; i < kBurst; ++i) EXPECT_TRUE(queue.Post(Alarm(++n))) << n;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= static_cast<size_t>(n); }, 60))
                << lines.Text();
            EXPECT_TRUE(queue.WaitIdle(10000));
            std::vector<int> expected(n);
            std::iota(expected.begin(), expected.end(), 1);
            EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
            EXPECT_EQ(FilesKept(key), 0u);
        }
        const std::string said = lines.Text();
        // A try a burst and a round's; before, one a mail and more.
        const size_t rounds = static_cast<size_t>(kBalkSeconds * 1000 / kRetryMs) + 1;
        EXPECT_LE(ConnectionsWithin(server, kBalkSeconds), 2 * kBursts + rounds) << said;
        EXPECT_LE(LinesWith(said, "Could not send alarm email"), rounds + 2) << said;
        EXPECT_EQ(said.find("too many alarm"), std::string::npos) << said;
    }
}

// A relay that puts off one mail alone at the end of its data, every try (its content: a
// filter), and takes every other: each later alarm goes within a round of being raised, in
// order, and the one put off is tried about once a round.
TEST(AlarmMailQueueThreads, AMailARelayPutsOffAloneHoldsBackNoLaterOne) {
    constexpr int kRetryMs = 1000, kAlarms = 12;
    test::SmtpServer server("--mode drip --whole-replies --refuse-body 'alarm 3 of'");
    ASSERT_TRUE(server.ready());
    const std::string key = "alarms, one put off alone";
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        queue.SetRetry(kRetryMs);
        for (int n = 1; n <= kAlarms; ++n) {
            ASSERT_TRUE(queue.Post(Alarm(n)));
            // Each within a round of being raised, 3 aside.
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= static_cast<size_t>(n < 3 ? n : n - 1); },
                                2 * kRetryMs / 1000))
                << n << "\n" << lines.Text();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto started = Clock::now();
        const size_t ends = LinesWith(server.Events(), "END ");
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * kRetryMs + 500));
        const double rounds = std::chrono::duration<double>(Clock::now() - started).count() * 1000 / kRetryMs;
        // The put-off one's tries: about one a round.
        const size_t tries = LinesWith(server.Events(), "END ") - ends;
        EXPECT_GE(tries, static_cast<size_t>(rounds) - 1) << server.Events();
        EXPECT_LE(tries, static_cast<size_t>(rounds) + 1) << server.Events();
        std::vector<int> expected;
        for (int n = 1; n <= kAlarms; ++n)
            if (n != 3) expected.push_back(n);
        EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
    }
    EXPECT_EQ(FilesKept(key), 1u);
}

// When each alarm reached the server (seconds since the watch began), polled as it runs.
class Arrivals {
public:
    explicit Arrivals(const test::SmtpServer& server) : server_(server), thread_([this] { Watch(); }) {}
    ~Arrivals() {
        stop_ = true;
        thread_.join();
    }
    Clock::time_point Started() const { return started_; }
    // Each alarm's arrivals.
    std::map<int, std::vector<double>> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void Watch() {
        size_t known = 0;
        while (!stop_) {
            const std::vector<int> mailed = AlarmsMailed(server_);
            const double now = std::chrono::duration<double>(Clock::now() - started_).count();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (; known < mailed.size(); ++known) seen_[mailed[known]].push_back(now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const test::SmtpServer& server_;
    const Clock::time_point started_ = Clock::now();
    std::mutex mutex_;
    std::map<int, std::vector<double>> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Relays that put off some mails one by one at the end of their data, an alarm every 250 ms and
// a round of 1 s: a content filter that turns away the alarms numbered 3, 6 or 9 in each ten for
// its first 6 s, and a greylist that turns away each message until it was first offered 3 s
// before. No such mail holds back a later one: each other alarm goes within moments; each put
// off one is tried about once a round and goes once the relay lets it through; each once; the
// connections stay about one a new alarm and one a round.
TEST(AlarmMailQueueThreads, MailsARelayPutsOffOneByOneHoldBackNoLaterOne) {
    constexpr int kRetryMs = 1000, kEveryMs = 250, kAlarms = 32;
    const struct {
        const char* name;
        const char* relay;
        bool filtered[10];    // by the alarm's last digit
        double latest;        // s, the latest a filtered alarm may go after being raised
    } relays[] = {
        {"a content filter", "--refuse-body '3 of the' --refuse-body '6 of the' --refuse-body '9 of the' --refuse-for 6",
         {false, false, false, true, false, false, true, false, false, true}, 6 + 2.5},
        {"a greylist by message", "--greylist 3", {true, true, true, true, true, true, true, true, true, true}, 3 + 2.5},
    };
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.name);
        test::SmtpServer server(std::string("--mode drip --note-connects --whole-replies ") + relay.relay);
        ASSERT_TRUE(server.ready());
        const std::string key = std::string("alarms, put off one by one: ") + relay.name;
        QueueLines lines;
        std::vector<double> raisedAt(kAlarms + 1);
        const auto started = Clock::now();
        {
            Arrivals arrivals(server);
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(server.port()));
            queue.SetRetry(kRetryMs);
            for (int n = 1; n <= kAlarms; ++n) {
                raisedAt[n] = std::chrono::duration<double>(Clock::now() - started).count();
                ASSERT_TRUE(queue.Post(Alarm(n)));
                std::this_thread::sleep_for(std::chrono::milliseconds(kEveryMs));
            }
            EXPECT_TRUE(WaitFor([&] { return arrivals.Seen().size() >= kAlarms; }, 20)) << lines.Text();
            EXPECT_TRUE(queue.WaitIdle(10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a mail sent twice shows
            const std::map<int, std::vector<double>> seen = arrivals.Seen();
            for (int n = 1; n <= kAlarms; ++n) {
                SCOPED_TRACE(n);
                ASSERT_EQ(seen.count(n), 1u);
                ASSERT_EQ(seen.at(n).size(), 1u);  // once
                const double wait = seen.at(n).front() - raisedAt[n];
                // Before: a filtered mail held each later one back a round and more.
                EXPECT_LE(wait, relay.filtered[n % 10] ? relay.latest : kRetryMs / 6000.0 + 0.5);
            }
        }
        // About one a new alarm and one a round while the relay puts mails off.
        const double seconds = 6;
        EXPECT_LE(ConnectionsWithin(server, seconds), static_cast<size_t>(seconds * (1000.0 / kEveryMs + 1000.0 / kRetryMs)) + 2)
            << server.Events();
        // The filtered ones' tries: their first, the next alarm's pass, and one a round.
        const std::string events = server.Events();
        if (relay.filtered[1] == false) {
            const size_t filteredTries = LinesWith(events, "FILTERED ");
            size_t filtered = 0;
            double rounds = 0;
            for (int n = 1; n <= kAlarms; ++n)
                if (relay.filtered[n % 10] && raisedAt[n] < 6) {
                    ++filtered;
                    rounds += (6 - raisedAt[n]) * 1000 / kRetryMs;
                }
            EXPECT_LE(filteredTries, static_cast<size_t>(2 * filtered + rounds + filtered)) << events;
        }
        EXPECT_EQ(FilesKept(key), 0u);
    }
}

// A relay's limits on one connection, met by the mails a burst sends on one kept connection: a
// cap of ten mails a connection, later MAIL FROMs on it answered 452 or 550 (the connection left
// open), or an RSET never answered after mails a content filter put off. A kept connection is
// only a saving: every alarm goes as on connections of its own, within seconds, in order, none
// dropped or kept for a round.
TEST(AlarmMailQueueThreads, ARelaysLimitsOnAConnectionDropOrHoldBackNoAlarm) {
    const struct {
        const char* name;
        const char* relay;
        int alarms;
        int retryMs;
        double within;    // s, for every alarm the relay takes
        bool filtered;    // alarms 1, 3 and 5 put off for their content, for good
    } cases[] = {
        {"a cap answered 452, rounds of 3 s", "--cap '10=452 4.5.3 Too many messages on this connection'", 100, 3000,
         15, false},
        {"a cap answered 452", "--cap '10=452 4.5.3 Too many messages on this connection'", 30, 60000, 10, false},
        {"a cap answered 550", "--cap '10=550 5.7.0 Too many messages on this connection'", 100, 60000, 15, false},
        {"RSET never answered", "--silent-rset --refuse-body 'alarm 1 of' --refuse-body 'alarm 3 of' "
         "--refuse-body 'alarm 5 of'", 8, 60000, 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmtpServer server(std::string("--mode drip --note-connects --whole-replies ") + c.relay);
        ASSERT_TRUE(server.ready());
        const std::string key = std::string("alarms, a relay's limits: ") + c.name;
        QueueLines lines;
        std::vector<int> expected;
        for (int n = 1; n <= c.alarms; ++n)
            if (!c.filtered || (n != 1 && n != 3 && n != 5)) expected.push_back(n);
        {
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            AlarmServer at = ServerAt(server.port());
            at.readTimeoutMs = 60000;  // a reply's wait as the program's
            queue.SetServer(at);
            queue.SetRetry(c.retryMs);
            const auto started = Clock::now();
            for (int n = 1; n <= c.alarms; ++n) ASSERT_TRUE(queue.Post(Alarm(n)));
            EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= expected.size(); }, 60)) << lines.Text();
            const double took = std::chrono::duration<double>(Clock::now() - started).count();
            EXPECT_LE(took, c.within) << lines.Text() << server.Events();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a mail sent twice shows
            EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
        }
        const std::string said = lines.Text();
        EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        EXPECT_EQ(said.find("with the later ones"), std::string::npos) << said;
        EXPECT_EQ(FilesKept(key), c.filtered ? 3u : 0u) << said;
    }
}

// Whether numbers is in order but for one number moved ahead of smaller ones (a relay that mends
// in the middle of a pass takes the mail it is asked about then first).
bool InOrderButOne(const std::vector<int>& numbers) {
    for (size_t skip = 0; skip <= numbers.size(); ++skip) {
        std::vector<int> rest;
        for (size_t i = 0; i < numbers.size(); ++i)
            if (i != skip) rest.push_back(numbers[i]);
        if (std::is_sorted(rest.begin(), rest.end())) return true;
    }
    return false;
}

// A relay that counts a session's errors as relays do (each reply a second late from the tenth,
// the session ended at the twentieth) and puts off every mail at the end of its data for its
// first 8 s: an alarm, a burst of 100 and an alarm every 500 ms, rounds of 3 s. A pass offers the
// burst on as many connections as the relay's error count needs; the relay is never slowed or
// made to hang up; once it takes mail, every alarm goes once, in the order raised, within
// moments of the mend.
TEST(AlarmMailQueueThreads, ARelaysErrorCountSlowsOrCutsNoPass) {
    constexpr double kBalkSeconds = 8;
    test::SmtpServer server("--mode drip --note-connects --whole-replies --error-limits 10:20 "
                            "--answer 'END=451 4.3.0 Error: queue file write error' --answer-for 8");
    ASSERT_TRUE(server.ready());
    const auto relayStarted = Clock::now();
    const std::string key = "alarms, a relay that counts errors";
    QueueLines lines;
    std::vector<double> raisedAt{0};  // s since the watch began, by alarm
    {
        Arrivals arrivals(server);
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        queue.SetRetry(3000);
        const auto raise = [&] {
            raisedAt.push_back(std::chrono::duration<double>(Clock::now() - arrivals.Started()).count());
            return queue.Post(Alarm(static_cast<int>(raisedAt.size()) - 1));
        };
        ASSERT_TRUE(raise());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(raise());
        while (Clock::now() < relayStarted + std::chrono::milliseconds(11000)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(raise());
        }
        const size_t alarms = raisedAt.size() - 1;
        EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= alarms; }, 30)) << lines.Text();
        const double mended = kBalkSeconds - std::chrono::duration<double>(arrivals.Started() - relayStarted).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a mail sent twice shows
        const std::map<int, std::vector<double>> seen = arrivals.Seen();
        for (size_t alarm = 1; alarm <= alarms; ++alarm) {
            SCOPED_TRACE(alarm);
            const int number = static_cast<int>(alarm);
            ASSERT_EQ(seen.count(number), 1u) << lines.Text();
            EXPECT_EQ(seen.at(number).size(), 1u);
            // Within a new alarm's pass of the mend, or of being raised after it.
            EXPECT_LE(seen.at(number).front(), std::max(mended, raisedAt[alarm]) + 2.5) << lines.Text();
        }
    }
    const std::vector<int> mailed = AlarmsMailed(server);
    EXPECT_TRUE(InOrderButOne(mailed)) << testing::PrintToString(mailed);
    const std::string events = server.Events();
    EXPECT_EQ(events.find("TOO MANY ERRORS"), std::string::npos) << events;
    const std::string said = lines.Text();
    EXPECT_EQ(said.find("with the later ones"), std::string::npos) << said;
    EXPECT_LE(LinesWith(said, "Could not send alarm email"), 5u) << said;  // the first, and a round's
    EXPECT_EQ(FilesKept(key), 0u);
}

// Hundreds of alarm mails for an old address the relay puts off for good (450 at RCPT TO),
// and new ones to the address alarms go to now, one every 50 ms, a short retry: each new one
// goes as it comes, none is dropped, and the old ones are asked about a round at a time.
TEST(AlarmMailQueueThreads, MailsPutOffForGoodHoldBackNoNewOne) {
    constexpr int kOld = 300, kNew = 40, kRetryMs = 500;
    test::SmtpServer server("--mode drip --note-connects --whole-replies "
                            "--refuse-rcpt 'old@example.org=450 4.2.1 mailbox unavailable, try again later'");
    ASSERT_TRUE(server.ready());
    const std::string key = "alarms, old address put off";
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        queue.SetRetry(kRetryMs);
        for (int n = 1; n <= kOld; ++n) {
            AlarmMail mail = Alarm(n);
            mail.to = "old@example.org";
            EXPECT_TRUE(queue.Post(mail)) << n;
        }
        ASSERT_TRUE(WaitFor([&] { return FilesKept(key) == kOld; }, 30)) << FilesKept(key) << lines.Text();
        const size_t connections = ConnectionsWithin(server, 1e9);
        const auto started = Clock::now();
        for (int n = kOld + 1; n <= kOld + kNew; ++n) {
            EXPECT_TRUE(queue.Post(Alarm(n))) << n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Each as it comes: the last within moments of its post.
        EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= kNew; }, 2)) << lines.Text();
        std::vector<int> expected(kNew);
        std::iota(expected.begin(), expected.end(), kOld + 1);
        EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // The new ones' connections and a round's each retry time.
        const size_t rounds = static_cast<size_t>(seconds * 1000 / kRetryMs) + 2;
        EXPECT_LE(ConnectionsWithin(server, 1e9) - connections, kNew + rounds) << lines.Text();
    }
    EXPECT_EQ(FilesKept(key), static_cast<size_t>(kOld));
    const std::string said = lines.Text();
    EXPECT_EQ(said.find("too many alarm"), std::string::npos) << said;
    EXPECT_NE(said.find("Kept 300 alarm mails the SMTP server \"127.0.0.1\" had not taken by the close"),
              std::string::npos)
        << said;
}

// A relay host behind a firewall (its SYNs unanswered): the first mail fails, and while the
// queue's retry waits for the connection 150 alarms come, then 250 in a tight loop: each is
// kept on disk past the memory queue's bound, none dropped; once the server is back each goes
// once, in the order raised.
TEST(AlarmMailQueueThreads, AlarmsThatComeWhileATryIsUnderWayAreKeptNotDropped) {
    auto silent = std::make_unique<test::UnansweredPort>();
    ASSERT_TRUE(silent->ok());
    const int port = silent->port();
    const std::string key = "alarms, during a retry";
    QueueLines lines;
    int n = 0;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        AlarmServer server = ServerAt(port);
        server.connectTimeoutMs = 3000;
        queue.SetServer(server);
        queue.SetRetry(500);
        ASSERT_TRUE(queue.Post(Alarm(++n)));
        ASSERT_TRUE(WaitFor([&] { return lines.Text().find("tried again in 1 s") != std::string::npos; }, 30))
            << lines.Text();
        // Into the retry's wait for the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        for (int i = 0; i < 150; ++i) EXPECT_TRUE(queue.Post(Alarm(++n))) << n;
        for (int i = 0; i < 250; ++i) EXPECT_TRUE(queue.Post(Alarm(++n))) << n;
        silent.reset();
        test::SmtpServer back("--mode drip --whole-replies", port);
        ASSERT_TRUE(back.ready());
        EXPECT_TRUE(WaitFor([&] { return back.Messages().size() >= static_cast<size_t>(n); }, 120))
            << back.Messages().size() << "\n" << lines.Text();
        EXPECT_TRUE(queue.WaitIdle(10000));
        std::vector<int> expected(n);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(AlarmsMailed(back), expected) << lines.Text();
    }
    EXPECT_EQ(FilesKept(key), 0u);
    EXPECT_EQ(lines.Text().find("too many alarm"), std::string::npos) << lines.Text();
}

// 300 alarms raised at once while a try waits for a firewalled relay's connection, each flush
// to disk held 5 s (a slow card or share): the raising thread never waits for the disk (the
// posts are all back while the first batch is still being flushed); once the disk and the relay
// are back, each alarm goes once, in the order raised, none dropped.
TEST(AlarmMailQueueThreads, AlarmsRaisedAtOnceWaitForNoWriteToTheDisk) {
    auto silent = std::make_unique<test::UnansweredPort>();
    ASSERT_TRUE(silent->ok());
    const int port = silent->port();
    const std::string key = "alarms, slow disk";
    constexpr int kAlarms = 301;
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        AlarmServer server = ServerAt(port);
        server.connectTimeoutMs = 30000;
        queue.SetServer(server);
        queue.SetRetry(500);
        ASSERT_TRUE(queue.Post(Alarm(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the try's connect
        auto slowDisk = std::make_unique<test::SyscallFault>("fsync,fdatasync", "delay_enter=5000000");
        if (!slowDisk->Attached()) GTEST_SKIP() << "strace cannot attach here";
        std::atomic<bool> posted{false};
        std::atomic<int64_t> longestUs{0};
        std::thread raiser([&] {
            for (int n = 2; n <= kAlarms; ++n) {
                const auto started = Clock::now();
                EXPECT_TRUE(queue.Post(Alarm(n))) << n;
                const int64_t us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
                if (us > longestUs) longestUs = us;
            }
            posted = true;
        });
        // Before, the post past the memory queue's bound wrote the waiting mails itself: 5 s each.
        const bool back = WaitFor([&] { return posted.load(); }, 4);
        EXPECT_TRUE(back) << "the posts wait for the disk";
        EXPECT_EQ(FilesKept(key), 0u);  // the keeper's first write is still held
        slowDisk.reset();
        raiser.join();
        std::printf("  the longest of %d posts took %lld us\n", kAlarms - 1, static_cast<long long>(longestUs.load()));
        silent.reset();
        test::SmtpServer relay("--mode drip --whole-replies", port);
        ASSERT_TRUE(relay.ready());
        EXPECT_TRUE(WaitFor([&] { return relay.Messages().size() >= static_cast<size_t>(kAlarms); }, 120))
            << relay.Messages().size() << "\n" << lines.Text();
        EXPECT_TRUE(queue.WaitIdle(10000));
        std::vector<int> expected(kAlarms);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(AlarmsMailed(relay), expected) << lines.Text();
    }
    EXPECT_EQ(FilesKept(key), 0u);
    EXPECT_EQ(lines.Text().find("too many alarm"), std::string::npos) << lines.Text();
}

// A close while a try waits for a relay that never answers the final dot, 150 alarms raised
// meanwhile (past the memory queue's bound, so the later ones went to disk during the try): the
// mail under way keeps its place, and the next start sends every alarm once, in the order raised.
TEST(AlarmMailQueueThreads, ACloseDuringAHungTryKeepsTheMailsInTheOrderRaised) {
    test::SmtpServer hung("--mode drip --whole-replies --hang end:600");
    ASSERT_TRUE(hung.ready());
    const std::string key = "alarms, closed at a hung end of data";
    constexpr int kAlarms = 151;
    QueueLines lines;
    auto closed = Clock::now();
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(hung.port()));
        ASSERT_TRUE(queue.Post(Alarm(1)));
        ASSERT_TRUE(WaitFor([&] { return hung.Events().find("HANG end") != std::string::npos; }, 20)) << hung.Events();
        for (int n = 2; n <= kAlarms; ++n) EXPECT_TRUE(queue.Post(Alarm(n))) << n;
        // The ones past the bound are on disk before the close.
        EXPECT_TRUE(WaitFor([&] { return FilesKept(key) >= CAlarmMailQueue::kMaxPending; }, 30)) << lines.Text();
        closed = Clock::now();
    }
    std::printf("  the close with its 1000 ms wait took %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - closed).count());
    EXPECT_EQ(FilesKept(key), static_cast<size_t>(kAlarms)) << lines.Text();
    test::SmtpServer server("--mode drip --whole-replies");
    ASSERT_TRUE(server.ready());
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        EXPECT_EQ(queue.PostKept("ops@example.org"), static_cast<size_t>(kAlarms));
        EXPECT_TRUE(queue.WaitIdle(120000));
    }
    std::vector<int> expected(kAlarms);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
    EXPECT_EQ(FilesKept(key), 0u);
}

// The server changed while a try waits for the old one's answer to the end of the data (it
// has the mail whole and says nothing): the try ends at once and the mail goes to the new
// server, with a line that says the old one may deliver it too.
TEST(AlarmMailQueueThreads, AChangeOfServerEndsATryUnderWayToTheOldOne) {
    test::SmtpServer old("--mode drip --hang end:40");
    ASSERT_TRUE(old.ready());
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), "alarms, changed at the end of the data", 1000);
        queue.SetServer(ServerAt(old.port()));
        ASSERT_TRUE(queue.Post(Alarm(1)));
        ASSERT_TRUE(WaitFor([&] { return old.Events().find("HANG end") != std::string::npos; }, 20)) << old.Events();
        queue.SetServer(ServerAt(server.port()));
        EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= 1; }, 5)) << lines.Text();
        EXPECT_TRUE(queue.WaitIdle(10000));
    }
    EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1})) << lines.Text();
    EXPECT_NE(lines.Text().find("tried again now, with the changed settings (the SMTP server \"127.0.0.1\" had the "
                                "whole mail, and may deliver it too)"),
              std::string::npos)
        << lines.Text();
}

// A mail a passing 452 put off, the relay taking mail again before the close: the close tries
// it once, within its wait, and it goes; no file is kept.
TEST(AlarmMailQueueThreads, TheCloseTriesThePutOffMailsOnce) {
    test::SmtpServer server("--mode drip --whole-replies --answer 'MAIL=452 4.3.1 insufficient system storage' "
                            "--answer-for 2");
    ASSERT_TRUE(server.ready());
    const auto started = Clock::now();
    const std::string key = "alarms, put off before the close";
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 2000);
        queue.SetServer(ServerAt(server.port()));
        ASSERT_TRUE(queue.Post(Alarm(1)));
        ASSERT_TRUE(WaitFor([&] { return lines.Text().find("452 4.3.1") != std::string::npos; }, 10)) << lines.Text();
        std::this_thread::sleep_until(started + std::chrono::milliseconds(2500));
    }
    EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1})) << lines.Text();
    EXPECT_EQ(FilesKept(key), 0u);
    EXPECT_EQ(lines.Text().find("Kept "), std::string::npos) << lines.Text();
}

// A mail the server refuses for good (5xx) is not kept or tried again; the next one goes.
TEST(AlarmMailQueueThreads, AMailTheServerRefusesIsNotTriedAgain) {
    test::SmtpServer server("--mode drip --answer 'END=550 5.7.1 not this one'");
    ASSERT_TRUE(server.ready());
    const std::string key = "alarms, refused";
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        queue.SetRetry(500);
        ASSERT_TRUE(queue.Post(Alarm(1)));
        EXPECT_TRUE(queue.WaitIdle(30000));
        EXPECT_EQ(FilesKept(key), 0u);
        // Well past a retry.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const std::string said = lines.Text();
    const std::string events = server.Events();
    size_t ends = 0;
    for (size_t at = events.find("END "); at != std::string::npos; at = events.find("END ", at + 1)) ++ends;
    EXPECT_EQ(ends, 1u) << events << said;
    EXPECT_NE(said.find("550 5.7.1 not this one"), std::string::npos) << said;
    EXPECT_EQ(said.find("kept"), std::string::npos) << said;
}

// The thread only just started for the first mail, or busy with one while more wait: the
// close sends them all before it ends.
TEST(AlarmMailQueueThreads, MailsQueuedJustBeforeTheCloseAreMailedWithinItsWait) {
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    std::vector<int> expected;
    int n = 0;
    for (const int count : {1, 6}) {
        SCOPED_TRACE(count);
        QueueLines lines;
        {
            CAlarmMailQueue queue(lines.Sink());
            queue.SetServer(ServerAt(server.port()));
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(queue.Post(Alarm(++n)));
                expected.push_back(n);
            }
        }
        EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
    }
}

// A server that takes connections and never answers, and none at all: the close ends within
// its wait and keeps what did not go; a next start with the server still away keeps them
// again, not twice; the first start that reaches a server sends each once, in order, and the
// one after sends nothing.
TEST(AlarmMailQueueThreads, MailsNotSentWithinTheClosesWaitAreKeptAndGoOnceAtTheNextStart) {
    for (const bool answersNothing : {true, false}) {
        SCOPED_TRACE(answersNothing ? "a server that never answers" : "no server");
        const std::string key = answersNothing ? "alarms, silent" : "alarms, absent";
        auto silent = std::make_unique<test::UnansweredPort>();
        int port = test::FreeLoopbackPort(SOCK_STREAM);
        if (answersNothing) {
            ASSERT_TRUE(silent->ok());
            port = silent->port();
        } else {
            silent.reset();
            // Mails the server cannot be reached for are kept once the program's close has begun.
            CAlarmMailQueue::NoteProgramClosing();
        }
        constexpr int kCloseWaitMs = 1000;
        // One run of the program: the queue made, used, and closed.
        auto run = [&](const std::function<void(CAlarmMailQueue&)>& use) {
            QueueLines lines;
            const auto started = Clock::now();
            {
                CAlarmMailQueue queue(lines.Sink(), key, kCloseWaitMs);
                queue.SetServer(ServerAt(port));
                use(queue);
            }
            // Far inside the mail's own 30 s bounds: the close's wait ends the send.
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << lines.Text();
            return lines.Text();
        };
        std::string said = run([&](CAlarmMailQueue& queue) {
            for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Post(Alarm(i)));
        });
        EXPECT_NE(said.find("Kept 3 alarm mails"), std::string::npos) << said;

        said = run([&](CAlarmMailQueue& queue) { EXPECT_EQ(queue.PostKept("ops@example.org"), 3u); });
        EXPECT_NE(said.find("Sending 3 alarm mails kept at an earlier close"), std::string::npos) << said;

        silent.reset();
        test::SmtpServer server("", port);
        ASSERT_TRUE(server.ready());
        said = run([&](CAlarmMailQueue& queue) {
            EXPECT_EQ(queue.PostKept("ops@example.org"), 3u);
            // A second look of this run, or another queue's, takes none of them again.
            EXPECT_EQ(queue.PostKept("ops@example.org"), 0u);
            EXPECT_TRUE(queue.WaitIdle(30000));
        });
        EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1, 2, 3})) << said;
        for (const std::string& message : server.Messages())
            EXPECT_NE(message.find("\r\nSubject: RECP critical alarm\r\n"), std::string::npos) << message;

        said = run([&](CAlarmMailQueue& queue) { EXPECT_EQ(queue.PostKept("ops@example.org"), 0u); });
        EXPECT_EQ(server.Messages().size(), 3u) << said;
    }
}

// A close that ends the process under a queue still alive (a layer that did not stop): the
// mails still waiting are kept then, and go at the next start.
TEST(AlarmMailQueueThreads, ACloseThatEndsTheProcessKeepsTheMailsStillWaiting) {
    auto silent = std::make_unique<test::UnansweredPort>();
    ASSERT_TRUE(silent->ok());
    const int port = silent->port();
    const std::string key = "alarms, process end";
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(port));
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Post(Alarm(i)));
        CAlarmMailQueue::KeepAllUnsent();
        const std::string said = lines.Text();
        // The thread may have taken the first one: that one is under way, not waiting.
        EXPECT_TRUE(said.find("Kept 2 alarm mails") != std::string::npos ||
                    said.find("Kept 3 alarm mails") != std::string::npos)
            << said;
    }  // here the process would end; this close keeps the one under way as well

    silent.reset();
    test::SmtpServer server("", port);
    ASSERT_TRUE(server.ready());
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(port));
        EXPECT_EQ(queue.PostKept("ops@example.org"), 3u) << lines.Text();
        EXPECT_TRUE(queue.WaitIdle(30000));
    }
    std::vector<int> mailed = AlarmsMailed(server);
    std::sort(mailed.begin(), mailed.end());
    EXPECT_EQ(mailed, (std::vector<int>{1, 2, 3})) << lines.Text();
}

// A process of its own for what ends the way the program ends (its _Exit, a kill): body runs in
// a forked child, which then ends at once, destroying nothing.
pid_t RunInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// The child's wait status; -1 when it had not ended within seconds (it is killed then).
int WaitForChild(pid_t pid, int seconds) {
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// What a next start sends of the mails a spool holds: the alarm numbers, as the server got them.
std::vector<int> SentAtTheNextStart(const std::string& key, QueueLines& lines) {
    test::SmtpServer server("--mode drip --whole-replies");
    if (!server.ready()) return {-1};
    {
        CAlarmMailQueue queue(lines.Sink(), key, 1000);
        queue.SetServer(ServerAt(server.port()));
        queue.PostKept("ops@example.org");
        EXPECT_TRUE(queue.WaitIdle(120000)) << lines.Text();
    }
    return AlarmsMailed(server);
}

// A next start sends alarms 1 to alarms, each once, and leaves no file.
void ExpectEachSentOnceAtTheNextStart(const std::string& key, int alarms) {
    QueueLines lines;
    std::vector<int> sent = SentAtTheNextStart(key, lines);
    std::sort(sent.begin(), sent.end());
    std::vector<int> expected(alarms);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(sent, expected) << lines.Text();
    EXPECT_EQ(FilesKept(key), 0u);
}

// A close that ends the process under a queue still at work (KeepAllUnsent, then the exit), with
// the keeper writing a burst to disk for a relay that is away, or with a try of a put-off pass
// waiting for the relay's reply: the process ends normally, and the next start sends each alarm
// exactly once. Before, the close wrote its own copies of the mails the keeper was writing (the
// keeper's became strays its next loop never came to), and emptied the put-off mails under the
// sender, whose return then aborted the process.
TEST(AlarmMailQueueThreads, AProcessEndKeepsEachMailOnceWhateverTheSenderAndKeeperDo) {
    const struct {
        const char* name;
        const char* relay;  // empty: nothing listens
        int alarms;
    } cases[] = {
        {"a burst, the relay away", "", 301},
        {"a put-off pass's try waits for the relay",
         "--mode drip --whole-replies --delay 0.3 --answer 'MAIL=452 4.3.1 insufficient system storage'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("alarms, process end: ") + c.name;
        std::unique_ptr<test::SmtpServer> relay;
        int port = test::FreeLoopbackPort(SOCK_STREAM);
        if (*c.relay) {
            relay = std::make_unique<test::SmtpServer>(c.relay);
            ASSERT_TRUE(relay->ready());
            port = relay->port();
        }
        const pid_t child = RunInChild([&] {
            // Never closed, as at the exit: its threads run on to the child's end.
            auto* said = new QueueLines;
            auto* queue = new CAlarmMailQueue(said->Sink(), key, 1000);
            queue->SetServer(ServerAt(port));
            queue->SetRetry(600);
            if (!*c.relay) {
                for (int n = 1; n <= c.alarms; ++n)
                    if (!queue->Post(Alarm(n))) return 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else {
                if (!queue->Post(Alarm(1))) return 2;
                if (!WaitFor([&] { return said->Text().find("452 4.3.1") != std::string::npos; }, 20)) return 3;
                // It joins the one put off, and a pass is made: its try waits for the slow relay.
                if (!queue->Post(Alarm(2))) return 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            CAlarmMailQueue::KeepAllUnsent();
            // The try under way comes back meanwhile.
            if (*c.relay) std::this_thread::sleep_for(std::chrono::seconds(2));
            return 0;
        });
        ASSERT_GT(child, 0);
        const int status = WaitForChild(child, 60);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << (WIFSIGNALED(status) ? " (signal)" : "");
        relay.reset();
        ExpectEachSentOnceAtTheNextStart(key, c.alarms);
    }
}

// A close that ends the process, in a child traced as strace is told: alarms raised for the relay
// at port (nothing listens, or it never answers: the first mail under way), KeepAllUnsent 20 ms
// later, then the exit. The queue's lines, and how long KeepAllUnsent took, come back through the
// file said, flushed to disk when asked: in a trace, that flush marks the close's report.
struct TProcessEnd {
    bool traced = false;
    int status = -1;
    std::string said;
    double keepMs = -1;
};
TProcessEnd EndAProcess(const test::StraceOptions& strace, const std::string& key, int port, int alarms,
                        const std::filesystem::path& said, bool flushSaid) {
    TProcessEnd ended;
    std::filesystem::remove(said);
    int go[2];
    if (::pipe(go) != 0) return ended;
    const pid_t child = RunInChild([&] {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) return 2;
        // Never closed, as at the exit.
        auto* lines = new QueueLines;
        auto* queue = new CAlarmMailQueue(lines->Sink(), key, 1000);
        queue->SetServer(ServerAt(port));
        queue->SetRetry(600);
        for (int n = 1; n <= alarms; ++n)
            if (!queue->Post(Alarm(n))) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto started = Clock::now();
        CAlarmMailQueue::KeepAllUnsent();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        const std::string text = lines->Text() + "KeepAllUnsent took " + std::to_string(ms) + " ms\n";
        const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
        if (flushSaid) ::fsync(fd);
        ::close(fd);
        return 0;
    });
    ::close(go[0]);
    if (child <= 0) {
        ::close(go[1]);
        return ended;
    }
    {
        test::SyscallFault tracer(strace, child);
        ended.traced = tracer.Attached();
        if (!ended.traced || ::write(go[1], "g", 1) != 1) ::kill(child, SIGKILL);
        ::close(go[1]);
        // Its exit waits for any call the tracer holds: strace hangs when let go meanwhile.
        ended.status = WaitForChild(child, 60);
    }
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    ended.said = text.str();
    const size_t at = ended.said.find("KeepAllUnsent took ");
    if (at != std::string::npos) ended.keepMs = std::stod(ended.said.substr(at + 19));
    return ended;
}

// What a trace (strace -y) shows of a spool's files up to the flush of the file named mark (the
// close's report): each file put in place under a mail's name must have been flushed before its
// rename, and the folder after it. Files and the folder are known by their own names (the trace
// shows a descriptor's path with links resolved). Answers each fault found, and how many were put
// in place.
std::vector<std::string> UnflushedInTrace(const std::filesystem::path& trace, const std::string& folder,
                                          const std::string& mark, size_t* placed) {
    const auto quoted = [](const std::string& line, size_t from, size_t* end) {
        const size_t open = line.find('"', from);
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) return std::string();
        *end = close + 1;
        return line.substr(open + 1, close - open - 1);
    };
    const auto name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
    std::vector<std::string> faults;
    std::set<std::string> flushedFiles;
    std::vector<std::string> unnamed;  // put in place since the folder's last flush
    *placed = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        size_t fsync = line.find("fsync(");
        if (fsync == std::string::npos) fsync = line.find("fdatasync(");
        if (fsync != std::string::npos) {
            const size_t open = line.find('<', fsync);
            const size_t close = open == std::string::npos ? open : line.find('>', open);
            if (close == std::string::npos) continue;
            const std::string flushed = name(line.substr(open + 1, close - open - 1));
            if (flushed == name(folder)) unnamed.clear();
            else if (flushed == mark) break;
            else flushedFiles.insert(flushed);
            continue;
        }
        const size_t rename = line.find("rename");
        if (rename == std::string::npos || line.find("= 0") == std::string::npos) continue;
        size_t end = rename;
        const std::string from = quoted(line, rename, &end);
        const std::string to = quoted(line, end, &end);
        if (to.size() < 5 || to.compare(to.size() - 5, 5, ".mail") != 0) continue;
        ++*placed;
        if (!flushedFiles.count(name(from))) faults.push_back(to + " put in place from a file not flushed");
        unnamed.push_back(to);
    }
    for (const std::string& to : unnamed) faults.push_back(to + " put in place with no flush of the folder after");
    return faults;
}

// A close that ends the process (KeepAllUnsent, then the exit) while another program holds the
// disk's flushes (a flush of the whole file system waits 40 s for its data): a burst of 301 for
// a relay that is away, or the mail under way and five waiting. Each is kept, once, within the
// close's wait, each file flushed before it goes in place and the folder after, and the next
// start sends each once. Before, the close flushed the whole file system: it dropped every mail
// not on disk after its wait ("Dropped at close: 301 alarm mails"), and never flushed the folder.
TEST(AlarmMailQueueThreads, AProcessEndKeepsEveryMailWhateverElseTheDiskFlushes) {
    const struct {
        const char* name;
        bool underWay;  // the first mail's try waits for a relay that never answers
        int alarms;
    } cases[] = {
        {"a burst, the relay away", false, 301},
        {"the mail under way and five waiting", true, 6},
    };
    test::TempDir folder("process-end-flush");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("alarms, process end, disk held: ") + c.name;
        std::unique_ptr<test::UnansweredPort> silent;
        int port = test::FreeLoopbackPort(SOCK_STREAM);
        if (c.underWay) {
            silent = std::make_unique<test::UnansweredPort>();
            ASSERT_TRUE(silent->ok());
            port = silent->port();
        }
        const auto trace = folder / "trace", said = folder / "said";
        const TProcessEnd ended =
            EndAProcess({{"trace=fsync,fdatasync,rename,renameat2,syncfs", "inject=syncfs:delay_enter=40s"},
                         trace.string()},
                        key, port, c.alarms, said, true);
        if (!ended.traced) GTEST_SKIP() << "strace cannot attach here";
        EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << "status " << ended.status;
        std::printf("  KeepAllUnsent took %.0f ms\n", ended.keepMs);
        EXPECT_EQ(ended.said.find("Dropped at close"), std::string::npos) << ended.said;
        EXPECT_NE(ended.said.find(StrFormat("Kept %d alarm mails", c.alarms)), std::string::npos) << ended.said;
        EXPECT_GE(ended.keepMs, 0);
        EXPECT_LT(ended.keepMs, 30000);

        CMailSpool spool;
        std::string why;
        ASSERT_TRUE(spool.Open(key, &why)) << why;
        size_t placed = 0;
        const std::vector<std::string> faults =
            UnflushedInTrace(trace, spool.Folder(), said.filename().string(), &placed);
        EXPECT_EQ(placed, static_cast<size_t>(c.alarms));
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first " << faults.front();

        silent.reset();
        ExpectEachSentOnceAtTheNextStart(key, c.alarms);
    }
}

// A disk that holds even the spool's own flushes past the close's bound (each 27 s late: the
// child's exit waits for the one held): the close that ends the process still ends within 30 s (a
// service manager kills it at 90 s), and says that the disk held it and what it could not keep.
// Before, it said nothing of the disk.
TEST(AlarmMailQueueThreads, AProcessEndOnADiskThatHoldsItsFlushesEndsWithinItsBound) {
    const std::string key = "alarms, process end, flushes held";
    test::TempDir folder("process-end-held");
    const auto said = folder / "said";
    const TProcessEnd ended = EndAProcess({{"trace=fsync,fdatasync", "inject=fsync,fdatasync:delay_enter=27s"}, {}},
                                          key, test::FreeLoopbackPort(SOCK_STREAM), 301, said, false);
    if (!ended.traced) GTEST_SKIP() << "strace cannot attach here";
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << "status " << ended.status;
    std::printf("  KeepAllUnsent took %.0f ms\n", ended.keepMs);
    EXPECT_GE(ended.keepMs, 0);
    EXPECT_LT(ended.keepMs, 30000);
    EXPECT_NE(ended.said.find("!!! The disk held the close "), std::string::npos) << ended.said;
    EXPECT_NE(ended.said.find("!!! Dropped at close: 301 alarm mails not sent could not be kept for the next start: "
                              "the disk did not take them within 25 s"),
              std::string::npos)
        << ended.said;
}

// The alarm numbers of the mails a spool holds.
std::vector<int> AlarmsKept(const std::string& key) {
    CMailSpool spool;
    std::string why;
    if (!spool.Open(key, &why)) return {-1};
    std::vector<int> numbers;
    for (const TSpooledMail& mail : spool.Load(nullptr)) {
        std::string body(mail.bodyLength, '\0');
        std::FILE* file = spool.OpenBody(mail, &why);
        if (!file || std::fread(body.data(), 1, body.size(), file) != body.size()) body.clear();
        if (file) std::fclose(file);
        const size_t at = body.find(": alarm ");
        numbers.push_back(at == std::string::npos ? -1 : std::stoi(body.substr(at + 8)));
    }
    return numbers;
}

// Alarm numbers that came more than once.
std::vector<int> Twice(std::vector<int> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> twice;
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] == numbers[i - 1] && (twice.empty() || twice.back() != numbers[i])) twice.push_back(numbers[i]);
    return twice;
}

// A kill 2 s into a burst of 300 alarms that the relay takes, each file's flush to disk 5 ms late
// (a batch's flushes about a second): the mails the sender sent meanwhile leave no file, so the
// next start sends again at most the one that was under way. Before, the keeper wrote the very
// mails being sent, oldest first, and removed the files of those that went only after its whole
// batch.
TEST(AlarmMailQueueThreads, AKillWhileTheKeeperWritesSendsAtMostTheMailUnderWayAgain) {
    constexpr int kAlarms = 300;
    test::SmtpServer relay("--mode drip --whole-replies");
    ASSERT_TRUE(relay.ready());
    const std::string key = "alarms, killed while kept";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = RunInChild([&] {
        ::close(go[1]);
        CAlarmMailQueue* queue = new CAlarmMailQueue(nullptr, key, 1000);
        queue->SetServer(ServerAt(relay.port()));
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) return 2;
        for (int n = 1; n <= kAlarms; ++n) queue->Post(Alarm(n));
        ::pause();
        return 0;
    });
    ASSERT_GT(child, 0);
    ::close(go[0]);
    {
        test::SyscallFault slowDisk("fsync,fdatasync", "delay_enter=5000", {}, child);
        if (!slowDisk.Attached()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            GTEST_SKIP() << "strace cannot attach here";
        }
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(go[1]);
    const std::vector<int> before = AlarmsMailed(relay);
    const size_t kept = FilesKept(key);
    QueueLines lines;
    const std::vector<int> after = SentAtTheNextStart(key, lines);
    std::printf("  sent before the kill %zu, kept %zu, sent at the next start %zu\n", before.size(), kept,
                after.size());
    std::vector<int> all = before;
    all.insert(all.end(), after.begin(), after.end());
    EXPECT_LE(Twice(all).size(), 1u) << testing::PrintToString(Twice(all)) << "\n" << lines.Text();
}

// A burst of 1,000 alarms, then a close, with the disk to itself or while another program holds
// a flush of the whole file system (10 s): the close ends within its wait and a second, and each
// alarm is sent once or kept once (the one the close ended under way maybe both). Before, the
// keeper and the close flushed the whole file system: the held flush held the close past 20 s.
TEST(AlarmMailQueueThreads, ABurstClosesWithinItsWaitWhateverElseTheDiskFlushes) {
    constexpr int kAlarms = 1000, kCloseWaitMs = 2000;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a flush of the whole file system held" : "the disk to itself");
        test::SmtpServer relay("--mode drip --whole-replies");
        ASSERT_TRUE(relay.ready());
        const std::string key = held ? "alarms, burst, flush held" : "alarms, burst";
        QueueLines lines;
        double closeMs = 0;
        {
            std::unique_ptr<test::SyscallFault> slowDisk;
            if (held) {
                slowDisk = std::make_unique<test::SyscallFault>("syncfs", "delay_enter=10000000");
                if (!slowDisk->Attached()) GTEST_SKIP() << "strace cannot attach here";
            }
            auto queue = std::make_unique<CAlarmMailQueue>(lines.Sink(), key, kCloseWaitMs);
            queue->SetServer(ServerAt(relay.port()));
            for (int n = 1; n <= kAlarms; ++n) EXPECT_TRUE(queue->Post(Alarm(n))) << n;
            const auto closing = Clock::now();
            queue.reset();
            closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
        }
        const size_t sent = relay.Messages().size(), kept = FilesKept(key);
        std::printf("  the close with its %d ms wait took %.0f ms: %zu sent, %zu kept\n", kCloseWaitMs, closeMs, sent,
                    kept);
        EXPECT_LT(closeMs, kCloseWaitMs + 1000) << lines.Text();
        const std::vector<int> mailed = AlarmsMailed(relay), left = AlarmsKept(key);
        std::vector<int> all = mailed;
        all.insert(all.end(), left.begin(), left.end());
        // Only the mail the close ended under way may be both: its data may have reached the relay
        // whole, the reply not yet read (the last one mailed, the first one kept).
        const std::vector<int> twice = Twice(all);
        if (!twice.empty()) EXPECT_EQ(twice, std::vector<int>{mailed.back()}) << lines.Text();
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::vector<int> expected(kAlarms);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(all, expected) << lines.Text();
    }
}

// 5,000 alarms while the relay balks at MAIL FROM (452) and the spool takes no mail (the disk
// full): every mail put off waits in memory, and still no raise waits more than a few ms. Before,
// each new alarm had the keeper copy and sort every unwritten put-off mail under the queue's lock:
// up to 20 ms a raise, every run.
TEST(AlarmMailQueueThreads, RaisesStayQuickWithThousandsPutOffAndTheSpoolFull) {
    constexpr int kAlarms = 5000, kBurst = 50;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int64_t kBoundUs = 50000;
#else
    constexpr int64_t kBoundUs = 5000;
#endif
    test::SmtpServer relay("--mode drip --whole-replies --answer 'MAIL=452 4.3.1 insufficient system storage'");
    ASSERT_TRUE(relay.ready());
    // The longest raise of a run. A machine busy with other work holds any thread a few ms now and
    // then (the more so with each call traced): a run that met that gets another, at most twice.
    int64_t longestUs = INT64_MAX;
    for (int run = 1; run <= 3 && longestUs >= kBoundUs; ++run) {
        const std::string key = "alarms, put off, spool full " + std::to_string(run);
        QueueLines lines;
        int64_t longest = 0;
        int taken = 0;
        {
            test::SyscallFault fullDisk("fsync,fdatasync", "error=ENOSPC");
            if (!fullDisk.Attached()) GTEST_SKIP() << "strace cannot attach here";
            CAlarmMailQueue queue(lines.Sink(), key, 1000);
            queue.SetServer(ServerAt(relay.port()));
            for (int n = 1; n <= kAlarms;) {
                for (const int last = std::min(n + kBurst - 1, kAlarms); n <= last; ++n) {
                    const auto started = Clock::now();
                    taken += queue.Post(Alarm(n)) ? 1 : 0;
                    longest = std::max<int64_t>(
                        longest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(FilesKept(key), 0u) << lines.Text();
        }
        std::printf("  the longest of %d raises took %lld us (%d taken)\n", kAlarms, static_cast<long long>(longest),
                    taken);
        EXPECT_GT(taken, kAlarms * 9 / 10) << lines.Text();
        longestUs = longest;
    }
    EXPECT_LT(longestUs, kBoundUs);
}

// More kept mails than the queue's bound, the last ten kept for an address alarms no longer go
// to: new alarms posted while they go are all taken, the kept ones go first, each once and in
// order (each to the address it was kept for, with one line that says so), then the new ones.
TEST(AlarmMailQueueThreads, KeptMailsCrowdOutNoNewAlarm) {
    const std::string key = "alarms, many kept";
    constexpr int kKept = 150, kNew = 5;
    {
        CMailSpool spool;
        std::string why;
        ASSERT_TRUE(spool.Open(key, &why)) << why;
        for (int i = 1; i <= kKept; ++i) {
            const AlarmMail alarm = Alarm(i);
            TSpooledMail mail{"Alarm mail", i > kKept - 10 ? "old@example.org" : alarm.to, alarm.from, alarm.subject,
                              alarm.body};
            ASSERT_TRUE(spool.Write(mail, &why)) << why;
        }
    }
    test::SmtpServer server;
    ASSERT_TRUE(server.ready());
    QueueLines lines;
    {
        CAlarmMailQueue queue(lines.Sink(), key);
        queue.SetServer(ServerAt(server.port()));
        ASSERT_EQ(queue.PostKept("ops@example.org"), static_cast<size_t>(kKept)) << lines.Text();
        for (int i = kKept + 1; i <= kKept + kNew; ++i) EXPECT_TRUE(queue.Post(Alarm(i))) << i;
        EXPECT_TRUE(queue.WaitIdle(120000));
    }
    std::vector<int> expected(kKept + kNew);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(AlarmsMailed(server), expected) << lines.Text();
    const std::vector<std::string> envelopes = server.Envelopes();
    ASSERT_EQ(envelopes.size(), expected.size());
    for (size_t i = 0; i < envelopes.size(); ++i)
        EXPECT_NE(envelopes[i].find(i >= kKept - 10 && i < kKept ? "RCPT old@example.org" : "RCPT ops@example.org"),
                  std::string::npos)
            << i << envelopes[i];
    const std::string said = lines.Text();
    EXPECT_NE(said.find("The kept alarm mails go to the address they were kept for, not to \"ops@example.org\" "
                        "where alarms go now: 10 to \"old@example.org\"\n"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace halvarn
