// The alarm mail queue's close: the mails queued just before it are mailed within its wait, or
// kept on disk and mailed once at the next start, never thrown away.
#include "foundation/alarm_mail_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/mail_spool.h"
#include "smtp_test_support.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using Clock = std::chrono::steady_clock;

AlarmMail MailTo(int port, int n) {
    AlarmMail mail;
    mail.host = "127.0.0.1";
    mail.port = port;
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
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(queue.Post(MailTo(server.port(), ++n)));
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
                use(queue);
            }
            // Far inside the mail's own 30 s bounds: the close's wait ends the send.
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << lines.Text();
            return lines.Text();
        };
        std::string said = run([&](CAlarmMailQueue& queue) {
            for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Post(MailTo(port, i)));
        });
        EXPECT_NE(said.find("Kept 3 alarm mails"), std::string::npos) << said;

        said = run([&](CAlarmMailQueue& queue) { EXPECT_EQ(queue.PostKept(MailTo(port, 0)), 3u); });
        EXPECT_NE(said.find("Sending 3 alarm mails kept at an earlier close"), std::string::npos) << said;

        silent.reset();
        test::SmtpServer server("", port);
        ASSERT_TRUE(server.ready());
        said = run([&](CAlarmMailQueue& queue) {
            EXPECT_EQ(queue.PostKept(MailTo(port, 0)), 3u);
            // A second look of this run, or another queue's, takes none of them again.
            EXPECT_EQ(queue.PostKept(MailTo(port, 0)), 0u);
            EXPECT_TRUE(queue.WaitIdle(30000));
        });
        EXPECT_EQ(AlarmsMailed(server), (std::vector<int>{1, 2, 3})) << said;
        for (const std::string& message : server.Messages())
            EXPECT_NE(message.find("\r\nSubject: RECP critical alarm\r\n"), std::string::npos) << message;

        said = run([&](CAlarmMailQueue& queue) { EXPECT_EQ(queue.PostKept(MailTo(port, 0)), 0u); });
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
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Post(MailTo(port, i)));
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
        EXPECT_EQ(queue.PostKept(MailTo(port, 0)), 3u) << lines.Text();
        EXPECT_TRUE(queue.WaitIdle(30000));
    }
    std::vector<int> mailed = AlarmsMailed(server);
    std::sort(mailed.begin(), mailed.end());
    EXPECT_EQ(mailed, (std::vector<int>{1, 2, 3})) << lines.Text();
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
            const AlarmMail alarm = MailTo(0, i);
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
        ASSERT_EQ(queue.PostKept(MailTo(server.port(), 0)), static_cast<size_t>(kKept)) << lines.Text();
        for (int i = kKept + 1; i <= kKept + kNew; ++i) EXPECT_TRUE(queue.Post(MailTo(server.port(), i))) << i;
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
