// The MSG e-mail output of the EUMETCast HRIT ingester, as the program runs it, at SMTP servers
// that never answer, answer every step late, read slowly, take a mail and then answer QUIT late,
// drip their TLS handshake, send a reply that never ends or kill the program mid-mail: every
// wait ends within its step's bound, a stop (the page's Stop, or the bounded stop a SIGTERM runs)
// ends it at once, a mail the server took is sent once, the mails for a server that does not
// answer wait for it without holding the received files, one alarm for them all, none lost, and
// the mails kept at a close or a kill go at the next start by themselves. A TCP/IP peer that
// takes the connection and reads nothing holds neither the mails nor the raw files either.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/data_root.h"
#include "foundation/socket.h"
#include "foundation/time_ex.h"
#include "layers/layer_test_support.h"
#include "missions/msg_test_files.h"
#include "outputs/email_output.h"
#include "outputs/tcpip_output.h"
#include "pipeline/ingester.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/special_folders.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/xrit_presentation_layer.h"
#include "smtp_test_support.h"
#include "presentation/produced_sets.h"
#include "support/ingester_runs.h"
#include "support/made_up_password.h"
#include "support/service_message_mail.h"
#include "support/test_env.h"
#include "support/thread_switches.h"
#include "transport/taken_file_hold.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

long long MsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A listener that takes every connection and never answers; the connections stay open until
// it closes.
class SilentPeer {
public:
    explicit SilentPeer(int port) {
        ok_ = listener_.Create(port, 8, CWizSyncSocket::kStream, "127.0.0.1");
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~SilentPeer() { Close(); }
    bool ok() const { return ok_; }
    int Connections() const { return connections_; }
    void Close() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int handle : held_) close(handle);
        held_.clear();
        listener_.Close();
    }

private:
    void Run() {
        while (!stop_) {
            pollfd ready{listener_.GetHandle(), POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const int handle = accept(listener_.GetHandle(), nullptr, nullptr);
            if (handle < 0) continue;
            held_.push_back(handle);
            ++connections_;
        }
    }
    CWizSyncSocket listener_;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> held_;  // the thread's until it is joined
};

// The ingester's logger, whose lines outlive it (a layer's last words come as it goes).
struct KeptLogger : test::RecordingLogger {
    explicit KeptLogger(std::vector<std::string>* keep) : keep(keep) {}
    ~KeptLogger() override { *keep = Lines(); }
    std::vector<std::string>* keep;
};

// Set by a SIGTERM in a forked run, which then stops and closes as the program does.
volatile sig_atomic_t g_terminated = 0;

// The service message's sequence number a mail carries; 0 for none.
int SequenceOf(const std::string& mail) {
    const size_t at = mail.find("Service message ");
    return at == std::string::npos ? 0 : std::atoi(mail.c_str() + at + 16);
}

std::vector<int> SequencesOf(const std::vector<std::string>& mails) {
    std::vector<int> sequences;
    for (const std::string& mail : mails) sequences.push_back(SequenceOf(mail));
    return sequences;
}

// The peak memory of this process so far (kB).
long PeakKiB() {
    std::ifstream status(fs::path("/") / "proc" / "self" / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

constexpr const char* kFailure = "OUTP: Email output: !!! Failed to send ADMIN to ops@example.org: ";
constexpr const char* kKept = "OUTP: Email output: Kept ADMIN for ops@example.org: ";
constexpr const char* kSent = "OUTP: Email output: Sent ADMIN to ops@example.org";

class EmailPeerBounds : public ::testing::Test {
protected:
    // The ingester with one e-mail job for MSG4 service messages at the port, each step of a
    // mail bounded by stepMs; tune sets the rest of the output and its settings.
    void SetUpIngester(int port, int stepMs,
                       const std::function<void(CEmailOutput&, CEmailOutputSettings&)>& tune = {}) {
        RegisterProgramClasses();
        ingester = CreateIngester(2, (dir / "tmp").string());
        ASSERT_TRUE(ingester);
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        ASSERT_TRUE(SetUpNewIngester(*ingester, 2, false, nullptr));
        auto owned = std::make_unique<KeptLogger>(&kept);
        logger = owned.get();
        ingester->SetLogger(std::move(owned));

        auto* layer = static_cast<CPresentationLayer*>(ingester->GetPresentationLayer());
        std::unique_ptr<CLayerSettings> record = layer->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetPresentationLayerSettings(settings, false, nullptr));
        CEmailOutputSettings* kind = test::AddServiceMessageMailJob(*settings, port);
        ASSERT_TRUE(kind);
        auto* output = dynamic_cast<CEmailOutput*>(layer->GetOutputs().GetOrAddType(2)->GetOrCreateOutput(3111, layer));
        ASSERT_TRUE(output);
        output->SetTransport(stepMs, stepMs, stepMs, "");
        output->SetDataEndTime(stepMs);
        if (tune) tune(*output, *kind);
        if (tuneTcp) {
            auto* tcp = dynamic_cast<CTCPIPOutput*>(layer->GetOutputs().GetOrAddType(2)->GetOrCreateOutput(5200, layer));
            ASSERT_TRUE(tcp);
            tuneTcp(*tcp);
        }
        if (moreJobs) moreJobs(*settings);
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
        ASSERT_TRUE(ingester->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    }
    // Each test a station of its own: no mail, held file or record of sent sets left by the
    // test before it in this process.
    void SetUp() override {
        fs::remove_all(SpoolFolder());
        fs::remove_all(HoldFolderOf(GetDefaultReceivedFolder()));
        fs::remove_all(CProducedSets::Folder());
    }
    // The ingester goes before `kept`, which its logger writes as it goes.
    void TearDown() override {
        if (ingester) StopIngesterBounded(*ingester, 60000, false);
        ingester.reset();
    }
    // The text of a service message of the sequence number, padded with lines to about bytes.
    static std::string ServiceText(int sequence, size_t bytes = 0, const std::string& message = {}) {
        std::string text = message.empty() ? "Service message " + std::to_string(sequence) + "\r\n" : message;
        while (text.size() < bytes) text += "Padding of the service message, a line of it.\r\n";
        return text;
    }
    // A service message of the sequence number, 10 minutes a number after 12:00 (and minute
    // more), put into "Received" as the reception does; padded with lines to about bytes.
    void Receive(int sequence, size_t bytes = 0, const std::string& message = {}, const char* product = "ADMIN",
                 int minute = 0) {
        const fs::path made = dir / "made";
        fs::create_directories(made);
        test::MSGFileSpec spec;
        spec.name = test::MSGName('H', "MSG4", "SERVICE", product, StrFormat("%05d", sequence),
                                  "202603011" + std::to_string(200 + sequence / 6 * 100 + sequence % 6 * 10 + minute),
                                  "__");
        spec.type = 2;
        const std::string text = ServiceText(sequence, bytes, message);
        spec.data.assign(text.begin(), text.end());
        const fs::path path = test::WriteMSGFile(made, spec);
        // A forked run may not have made the folder yet.
        fs::create_directories(GetDefaultReceivedFolder());
        fs::rename(path, GetDefaultReceivedFolder() / path.filename());
    }
    // The ingester in a process of its own until the caller ends it: SIGKILL, or SIGTERM, which
    // it answers as the program does, with the bounded stop and a close.
    pid_t StartForked(int port, int stepMs) {
        const pid_t child = fork();
        if (child != 0) return child;
        g_terminated = 0;
        ::signal(SIGTERM, [](int) { g_terminated = 1; });
        SetUpIngester(port, stepMs);
        if (!ingester) _exit(3);
        while (!g_terminated) ::usleep(20000);
        ingester->NoteClosing();  // as the program's close does
        StopIngesterBounded(*ingester, 10000, false);
        ingester.reset();
        // Its last words, for the test.
        std::ofstream out(ForkedLines());
        for (const std::string& line : kept) out << line << "\n";
        out.close();
        _exit(0);
    }
    // The lines of the forked run, written as it ends after a SIGTERM.
    std::filesystem::path ForkedLines() const { return dir / "forked-lines.txt"; }
    // Kills a forked run that is left when a test ends early.
    struct Forked {
        pid_t pid;
        ~Forked() {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    };
    // Waits for the forked run to end (killing it when it does not); its status.
    static int Reap(pid_t child, int seconds) {
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, seconds)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        return status;
    }
    // Each test or row a station of its own: no mail, held file or record of sent sets left.
    static void CleanStation() {
        fs::remove_all(SpoolFolder());
        fs::remove_all(HoldFolderOf(GetDefaultReceivedFolder()));
        fs::remove_all(CProducedSets::Folder());
    }
    std::vector<std::string> Lines(const std::string& start) { return logger->LinesOf(start); }
    // The service messages padded to bytes that arrived whole in the streams a TCP peer read,
    // by their sequence numbers, in the order they came.
    static std::vector<int> WholeProducts(const std::vector<std::string>& streams, size_t bytes) {
        std::vector<int> whole;
        for (const std::string& stream : streams) {
            for (size_t at = stream.find("Service message "); at != std::string::npos;) {
                const size_t next = stream.find("Service message ", at + 1);
                const size_t size = (next == std::string::npos ? stream.size() : next) - at;
                const int sequence = std::atoi(stream.c_str() + at + 16);
                if (size == ServiceText(sequence, bytes).size() && stream.compare(at, size, ServiceText(sequence, bytes)) == 0)
                    whole.push_back(sequence);
                at = next;
            }
        }
        return whole;
    }
    bool Filed() {
        CXRITPresentationLayerStatus status;
        ingester->GetPresentationLayerStatus(&status, false, nullptr);
        CAvailableData* tree = status.GetTreeCopy();
        CAvailableDataProduct* product = nullptr;
        return tree &&
               tree->FindProduct("MSG2", 0, "MSG2", UTCSecondsFromDate(2010, 1, 19, 12, 0, 0), "IR_134", &product) &&
               product && !product->m_strPreviewImagePath.empty();
    }
    // The page's Stop: how long until every layer had stopped (ms), -1 when they did not.
    long long TimedStop() {
        const auto start = std::chrono::steady_clock::now();
        if (!ingester->Stop(false, false) ||
            !WaitFor([&] { return ingester->AreAllLayersStopped(); }, 30, std::chrono::milliseconds(10)))
            return -1;
        return MsSince(start);
    }
    static fs::path SpoolFolder() { return fs::path(GetDataRootFolder()) / ".mail-spool"; }
    // The mail files kept in the spool folders. A mail being written lies under a temporary
    // name first: it is not kept until renamed (a kill then leaves it to the next start's sweep).
    static size_t SpooledFiles() {
        size_t n = 0;
        std::error_code error;
        for (const auto& e : fs::recursive_directory_iterator(SpoolFolder(), error))
            n += e.is_regular_file() && !IsOwnTemporaryName(e.path().filename().string()) ? 1 : 0;
        return n;
    }
    size_t MailAlarms() {
        size_t count = 0;
        for (const std::string& alarm : logger->Alarms())
            if (alarm.find("Email output: ") != std::string::npos) ++count;
        return count;
    }

    test::TempDir dir;
    // Other jobs for the next SetUpIngester, beside the e-mail job.
    std::function<void(CPresentationLayerSettings&)> moreJobs;
    // Sets the TCP/IP output of the next SetUpIngester, when given.
    std::function<void(CTCPIPOutput&)> tuneTcp;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    std::vector<std::string> kept;  // the lines of the last ingester, once it has gone
};

// A server that takes the connection and never answers fails the first mail at the greeting's
// bound, with the reason and the one alarm, and the next is kept for the server at once, not
// lost; one that answers every step a second late, each within its bound, takes both mails
// however long the whole takes.
TEST_F(EmailPeerBounds, ASilentServerFailsAtTheGreetingsBoundAndASlowOneTakesEveryMail) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    {
        SCOPED_TRACE("silent");
        CWizSyncSocket listener;
        ASSERT_TRUE(listener.Create(port, 4, CWizSyncSocket::kStream, "127.0.0.1"));
        SetUpIngester(port, 2000);
        Receive(1);
        Receive(2);
        // Both kept at once; the output's sender fails the first at the bound and keeps both.
        const std::string keptBoth = "OUTP: Email output: Kept 2 mails for the SMTP server \"127.0.0.1\", which did "
                                     "not answer; tried again in 60 s";
        ASSERT_TRUE(WaitFor([&] { return !Lines(keptBoth).empty(); }, 30)) << ::testing::PrintToString(logger->Lines());
        EXPECT_EQ(Lines(kFailure), std::vector<std::string>{std::string(kFailure) +
                                                            "the SMTP server \"127.0.0.1\" took the connection but did "
                                                            "not greet: no reply to the greeting within 2 s"});
        EXPECT_EQ(Lines(keptBoth).size(), 1u);
        EXPECT_EQ(MailAlarms(), 1u) << ::testing::PrintToString(logger->Alarms());
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
        EXPECT_EQ(std::count(kept.begin(), kept.end(),
                             "OUTP: Email output: Kept 2 mails for the SMTP server \"127.0.0.1\", which did not "
                             "answer, for the next start"),
                  1);
    }
    {
        SCOPED_TRACE("slow at every step");
        // A station of its own: the silent case's mails, held files and record go.
        fs::remove_all(SpoolFolder());
        fs::remove_all(HoldFolderOf(GetDefaultReceivedFolder()));
        fs::remove_all(CProducedSets::Folder());
        test::SmtpServer server("--mode drip --delay 1");
        ASSERT_TRUE(server.ready());
        SetUpIngester(server.port(), 2000);
        Receive(1);
        Receive(2);
        ASSERT_TRUE(WaitFor([&] { return Lines(kSent).size() == 2; }, 60)) << ::testing::PrintToString(logger->Lines());
        EXPECT_TRUE(Lines(kFailure).empty());
        EXPECT_EQ(MailAlarms(), 0u);
        EXPECT_EQ(server.Messages().size(), 2u);
        EXPECT_EQ(SpooledFiles(), 0u);
    }
}

// Three mails kept through a 451 outage when the program is killed (SIGKILL) or closed
// (SIGTERM, which it answers with the bounded stop): the next start with a good server sends
// them by itself, with no new mail, each once and in order, and a newer mail after them. The
// kill often lands after the third mail is kept but before its set is noted as made: the set
// is made again at the start, and its mail still goes once.
TEST_F(EmailPeerBounds, MailsKeptAtACloseOrAKillGoAtTheNextStartWithoutANewMail) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        CleanStation();
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        {
            test::SmtpServer outage("--mode drip --answer 'MAIL=451 4.3.0 try later'", port);
            ASSERT_TRUE(outage.ready());
            const pid_t child = StartForked(port, 10000);
            ASSERT_GT(child, 0);
            const Forked guard{child};
            for (int sequence = 1; sequence <= 3; ++sequence) Receive(sequence);
            // Looked for every millisecond: the kill comes as the third mail lands in the spool,
            // before its set is noted as made, as often as not.
            const bool keptAll = WaitFor([&] { return SpooledFiles() == 3; }, 60, std::chrono::milliseconds(1));
            ::kill(child, signal);
            const int status = Reap(child, 30);
            ASSERT_TRUE(keptAll);
            if (signal == SIGKILL) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            EXPECT_TRUE(outage.Messages().empty());
        }
        ASSERT_EQ(SpooledFiles(), 3u);
        for (const auto& e : fs::recursive_directory_iterator(SpoolFolder())) {
            if (e.is_regular_file()) {
                EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            }
        }

        test::SmtpServer good("", port);
        ASSERT_TRUE(good.ready());
        SetUpIngester(port, 10000);
        EXPECT_TRUE(WaitFor([&] { return good.Messages().size() == 3; }, 60)) << ::testing::PrintToString(logger->Lines());
        EXPECT_EQ(SequencesOf(good.Messages()), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(Lines("OUTP: Email output: Kept 3 mails from an earlier run"),
                  std::vector<std::string>{"OUTP: Email output: Kept 3 mails from an earlier run for the SMTP server "
                                           "\"127.0.0.1\"; sent before newer ones"});
        EXPECT_EQ(SpooledFiles(), 0u);
        Receive(4);
        EXPECT_TRUE(WaitFor([&] { return good.Messages().size() == 4; }, 60));
        EXPECT_FALSE(WaitFor([&] { return good.Messages().size() > 4; }, 2));
        EXPECT_EQ(SequencesOf(good.Messages()), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(MailAlarms(), 0u);
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
    }
}

// The program killed (SIGKILL) by the server at the end of the second mail's data, before any
// reply or right after its 250, then started with a good server: each message arrives once and
// in order; only the one taken right before the kill may come twice. Its set is not made again.
TEST_F(EmailPeerBounds, AKillWhileAMailIsSentSendsItOnceAfterTheRestart) {
    for (const std::string when : {"before", "after"}) {
        SCOPED_TRACE(when);
        CleanStation();
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        std::vector<std::string> mails;
        {
            const pid_t child = StartForked(port, 20000);
            ASSERT_GT(child, 0);
            const Forked guard{child};
            test::SmtpServer killer("--mode drip --kill-at 2:" + when + " --kill-pid " + std::to_string(child), port);
            const bool ready = killer.ready();
            if (ready)
                for (int sequence = 1; sequence <= 3; ++sequence) Receive(sequence);
            const int status = Reap(child, ready ? 60 : 0);
            ASSERT_TRUE(ready);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ASSERT_NE(killer.Events().find("KILLED"), std::string::npos);
            mails = killer.Messages();
        }
        EXPECT_EQ(SequencesOf(mails), (when == "before" ? std::vector<int>{1} : std::vector<int>{1, 2}));

        test::SmtpServer good("", port);
        ASSERT_TRUE(good.ready());
        SetUpIngester(port, 20000);
        EXPECT_TRUE(WaitFor([&] { return !good.Messages().empty() && SequenceOf(good.Messages().back()) == 3; }, 60))
            << ::testing::PrintToString(logger->Lines());
        EXPECT_FALSE(WaitFor([&] { return SequenceOf(good.Messages().back()) != 3; }, 3));
        for (const std::string& mail : good.Messages()) mails.push_back(mail);
        const std::vector<int> sequences = SequencesOf(mails);
        EXPECT_TRUE(std::is_sorted(sequences.begin(), sequences.end())) << ::testing::PrintToString(sequences);
        EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 1), 1);
        EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 3), 1);
        const long twos = std::count(sequences.begin(), sequences.end(), 2);
        if (when == "before") {
            EXPECT_EQ(twos, 1);
        } else {
            EXPECT_GE(twos, 1);
            EXPECT_LE(twos, 2);
        }
        EXPECT_EQ(SpooledFiles(), 0u);
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
    }
}

// A large mail to a server that reads it slowly, then a small one: the data moves within every
// step's bound, so the large mail is taken once, however long the whole takes, and the small one
// goes after it.
TEST_F(EmailPeerBounds, ALargeMailToASlowServerIsTakenOnceAndTheNextFollows) {
    constexpr size_t kLarge = 300 * 1000;  // 3 s at the server's pace
    test::SmtpServer server("--mode drip --read-rate 100000");
    ASSERT_TRUE(server.ready());
    SetUpIngester(server.port(), 2000, [](CEmailOutput& output, CEmailOutputSettings&) {
        output.SetDataEndTime(30000);
        output.SetRetry(500);
    });
    const auto start = std::chrono::steady_clock::now();
    Receive(1, kLarge);
    Receive(2);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSent).size() == 2; }, 120)) << ::testing::PrintToString(logger->Lines());
    std::printf("  %zu bytes at 100 kB/s, then a small mail: both sent after %lld ms\n", kLarge, MsSince(start));
    EXPECT_FALSE(WaitFor([&] { return server.Messages().size() > 2; }, 2));
    const std::vector<std::string> mails = server.Messages();
    EXPECT_EQ(SequencesOf(mails), (std::vector<int>{1, 2}));
    if (!mails.empty()) {
        EXPECT_GE(mails[0].size(), kLarge);
    }
    EXPECT_TRUE(Lines(kFailure).empty());
    EXPECT_EQ(MailAlarms(), 0u);
}

// A server that did not answer, back as a relay that greets 3 s after a connection (a greet
// pause): the next try waits for the greeting as a first try does, and the kept mail and the
// next go once each, in order.
TEST_F(EmailPeerBounds, AServerBackWithALateGreetingGetsTheKeptMails) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    SetUpIngester(port, 5000, [](CEmailOutput& output, CEmailOutputSettings&) { output.SetRetry(500); });
    Receive(1);
    ASSERT_TRUE(WaitFor([&] { return !Lines(kFailure).empty(); }, 60)) << ::testing::PrintToString(logger->Lines());
    test::SmtpServer server("--mode drip --greet-delay 3", port);
    ASSERT_TRUE(server.ready());
    Receive(2);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSent).size() == 2; }, 60)) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(SequencesOf(server.Messages()), (std::vector<int>{1, 2}));
    EXPECT_EQ(SpooledFiles(), 0u);
    EXPECT_EQ(MailAlarms(), 1u) << ::testing::PrintToString(logger->Alarms());
}

// A mail that a server which answers keeps refusing (451 to its data, the later ones taken) holds
// the later ones only for the give-up time: then it is set aside in the spool folder, with a line
// and an alarm, and the next goes.
TEST_F(EmailPeerBounds, AMailThatNeverGoesIsSetAsideAndTheNextGoes) {
    test::SmtpServer server("--mode drip --refuse-body 'Service message 1'");
    ASSERT_TRUE(server.ready());
    SetUpIngester(server.port(), 5000, [](CEmailOutput& output, CEmailOutputSettings&) {
        output.SetRetry(300);
        output.SetGiveUpTime(1500);
    });
    Receive(1);
    Receive(2);
    ASSERT_TRUE(WaitFor([&] { return Lines(kSent).size() == 1; }, 60)) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(SequencesOf(server.Messages()), std::vector<int>{2});
    const std::vector<std::string> aside = Lines("OUTP: Email output: !!! Set aside ADMIN for ops@example.org, which");
    ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(logger->Lines());
    EXPECT_NE(aside[0].find("the server answered \"451 4.3.0 not this one\""), std::string::npos) << aside[0];
    // The first failure's alarm and the set-aside's.
    EXPECT_EQ(MailAlarms(), 2u) << ::testing::PrintToString(logger->Alarms());
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(SpoolFolder()))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"00000000000000000001.mail.set-aside"});
}

// A kept mail far larger than the product that made it (written by hand, sparse) is sent from
// its file in pieces at the next start: the process's peak memory hardly grows.
TEST_F(EmailPeerBounds, AHugeKeptMailIsSentWithoutMemoryToMatch) {
    constexpr uint64_t kBody = uint64_t{256} << 20;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    fs::path folder;
    {
        test::SmtpServer outage("--mode drip --answer 'MAIL=451 4.3.0 try later'", port);
        ASSERT_TRUE(outage.ready());
        SetUpIngester(port, 10000);
        Receive(1);
        ASSERT_TRUE(WaitFor([&] { return SpooledFiles() == 1; }, 60));
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
        for (const auto& e : fs::recursive_directory_iterator(SpoolFolder()))
            if (e.is_regular_file()) folder = e.path().parent_path();
    }
    ASSERT_FALSE(folder.empty());
    {
        const fs::path path = folder / "00000000000000000002.mail";
        const std::string head = "HVMAIL 1\n4\nHUGE\n15\nops@example.org\n19\nstation@example.org\n4\nHUGE\n" +
                                 std::to_string(kBody) + "\n";
        std::ofstream(path, std::ios::binary) << head;
        fs::resize_file(path, head.size() + kBody);
        std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
    test::SmtpServer sink("--mode drip --sink", port);
    ASSERT_TRUE(sink.ready());
    const long before = PeakKiB();
    SetUpIngester(port, 10000);
    ASSERT_TRUE(WaitFor([&] { return sink.Messages().size() == 2; }, 120)) << ::testing::PrintToString(logger->Lines());
    const long grown = PeakKiB() - before;
    std::printf("  a kept mail of %llu MiB: peak memory grew by %ld KiB\n",
                static_cast<unsigned long long>(kBody >> 20), grown);
    EXPECT_LT(grown, 64 * 1024);
    EXPECT_GE(std::atoll(sink.Messages()[1].c_str() + 6), static_cast<long long>(kBody));
    EXPECT_TRUE(WaitFor([&] { return SpooledFiles() == 0; }, 10));
}

// A stop while a mail waits for a silent server ends the wait at once, whichever way it comes:
// the page's Stop, or the bounded stop of the whole ingester that the program runs on SIGTERM.
// The mail is no failure: it stays kept on disk for the next start, its set produced.
TEST_F(EmailPeerBounds, AStopEndsTheWaitForTheServer) {
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "page Stop" : "bounded stop");
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        CWizSyncSocket listener;
        ASSERT_TRUE(listener.Create(port, 4, CWizSyncSocket::kStream, "127.0.0.1"));
        SetUpIngester(port, 600000);
        Receive(1);
        ASSERT_TRUE(WaitFor([&] { return !Lines("OUTP: Email output: Producing \"").empty(); }, 30));
        if (page) {
            ASSERT_TRUE(ingester->Stop(false, false));
            EXPECT_TRUE(WaitFor([&] { return ingester->AreAllLayersStopped(); }, 5));
        } else {
            EXPECT_TRUE(StopIngesterBounded(*ingester, 5000, false));
        }
        EXPECT_TRUE(Lines("OUTP: Email output: Stopped producing \"").empty())
            << ::testing::PrintToString(logger->Lines());
        EXPECT_TRUE(Lines(kFailure).empty());
        EXPECT_EQ(MailAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
        ingester.reset();
        // Closed without a next start: the mail stays kept for it, and said so.
        EXPECT_EQ(std::count(kept.begin(), kept.end(),
                             "OUTP: Email output: Kept 1 mail for the SMTP server \"127.0.0.1\", which did not "
                             "answer, for the next start"),
                  1)
            << ::testing::PrintToString(kept);
        for (const std::string& line : kept) EXPECT_EQ(line.find("Dropped at close"), std::string::npos) << line;
        EXPECT_EQ(SpooledFiles(), 1u);
        CleanStation();
    }
}

// The page's Stop while the sender awaits a server, in three places: inside a hang (the server
// took the connection and never greets), connecting to a port whose SYNs go unanswered, and
// waiting out its retry after a failure. Its connection ends within 2 s, with no failure line
// or alarm; the good server that takes the port meanwhile gets nothing while the ingester stays
// stopped; the next Start sends the two kept mails at once, each once, whatever retry was due.
TEST_F(EmailPeerBounds, AStopHoldsTheSenderUntilTheNextStart) {
    struct Row {
        const char* name;
        bool connecting;    // SYNs unanswered, else a silent server
        int stepMs;         // each step's bound
        size_t failures;    // failure lines before the stop
    };
    const Row rows[] = {
        {"inside a hang", false, 600000, 0},
        {"connecting", true, 600000, 0},
        {"waiting for its retry", false, 1000, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanStation();
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        auto silent = row.connecting ? nullptr : std::make_unique<SilentPeer>(port);
        auto unanswered = row.connecting ? std::make_unique<test::UnansweredPort>(port) : nullptr;
        ASSERT_TRUE(row.connecting ? unanswered->ok() : silent->ok());
        // The sender's connections (the good server's own check of its port not counted).
        const auto open = [&] { return unanswered ? unanswered->Hanging() : test::ConnectsTo(port, true); };
        // The default retry (60 s) and the greeting time left as the program has them.
        SetUpIngester(port, row.stepMs);
        Receive(1);
        Receive(2);
        if (row.failures) {
            ASSERT_TRUE(WaitFor([&] { return Lines(kFailure).size() == 1 && SpooledFiles() == 2; }, 30))
                << ::testing::PrintToString(logger->Lines());
        } else {
            ASSERT_TRUE(WaitFor([&] { return open() == 1 && SpooledFiles() == 2; }, 30))
                << ::testing::PrintToString(logger->Lines());
        }
        const auto stop = std::chrono::steady_clock::now();
        ASSERT_TRUE(ingester->Stop(false, false));
        EXPECT_TRUE(WaitFor([&] { return open() == 0; }, 2, std::chrono::milliseconds(10)));
        std::printf("  %s: the connection ended %lld ms after the Stop\n", row.name, MsSince(stop));
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersStopped(); }, 10));

        // A good server takes the port; the ingester stays stopped.
        silent.reset();
        unanswered.reset();
        test::SmtpServer good("", port);
        ASSERT_TRUE(good.ready());
        EXPECT_FALSE(WaitFor([&] { return !good.Messages().empty() || open() > 0; }, 4))
            << ::testing::PrintToString(logger->Lines());
        EXPECT_EQ(Lines(kFailure).size(), row.failures) << ::testing::PrintToString(logger->Lines());
        EXPECT_EQ(MailAlarms(), row.failures) << ::testing::PrintToString(logger->Alarms());
        EXPECT_EQ(SpooledFiles(), 2u);

        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(ingester->Start(true, false, false));
        EXPECT_TRUE(WaitFor([&] { return good.Messages().size() == 2; }, 15))
            << ::testing::PrintToString(logger->Lines());
        std::printf("  %s: both kept mails went %lld ms after the Start\n", row.name, MsSince(start));
        EXPECT_FALSE(WaitFor([&] { return good.Messages().size() > 2; }, 2));
        EXPECT_EQ(SequencesOf(good.Messages()), (std::vector<int>{1, 2}));
        EXPECT_EQ(Lines(kSent).size(), 2u);
        EXPECT_EQ(SpooledFiles(), 0u);
        EXPECT_EQ(Lines(kFailure).size(), row.failures);
        EXPECT_EQ(MailAlarms(), row.failures);
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
    }
}

// One row per peer, through the e-mail output of the running ingester: every wait within its
// bound, a stop within a moment, a mail the server took sent once, memory flat, and the mails
// for a silent server kept without holding the received Meteosat files, none lost.
TEST_F(EmailPeerBounds, EveryPeerIsBoundedStoppedAndLosesNoMail) {
    const auto certs = test::MakeCertificates(dir.path());
    ASSERT_FALSE(certs.caFile.empty());
    const auto signIn = [&](CEmailOutput& output, CEmailOutputSettings& kind) {
        output.SetTransport(3000, 3000, 3000, certs.caFile);
        kind.authenticate = true;
        kind.user = "station";
        kind.password = test::MadeUpPassword();
    };
    const std::string secure = std::string(kFailure) +
                               "a secure connection to the SMTP server \"127.0.0.1\" could not be established";
    struct Row {
        const char* name;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"taken, QUIT late, the bound ends it",
         [&] {
             test::SmtpServer server("--mode drip --quit-delay 30");
             ASSERT_TRUE(server.ready());
             SetUpIngester(server.port(), 5000);
             const auto start = std::chrono::steady_clock::now();
             Receive(1);
             ASSERT_TRUE(WaitFor([&] { return !Lines(kSent).empty(); }, 30)) << ::testing::PrintToString(logger->Lines());
             std::printf("  taken, QUIT late: sent after %lld ms (bound 5000)\n", MsSince(start));
             EXPECT_TRUE(Lines(kFailure).empty());
             EXPECT_EQ(MailAlarms(), 0u);
             EXPECT_EQ(server.Messages().size(), 1u);
         }},
        {"taken, QUIT late, a stop ends it and the next start does not send it again",
         [&] {
             test::SmtpServer server("--mode drip --quit-delay 30");
             ASSERT_TRUE(server.ready());
             SetUpIngester(server.port(), 600000);
             Receive(1);
             ASSERT_TRUE(WaitFor([&] { return Count(server.Events(), "CMD QUIT") == 1; }, 30));
             const long long stopped = TimedStop();
             std::printf("  taken, QUIT late: stopped in %lld ms\n", stopped);
             EXPECT_GE(stopped, 0);
             EXPECT_LT(stopped, 5000);
             // The sender's wait for QUIT ends with the stop: the mail was sent.
             EXPECT_TRUE(WaitFor([&] { return Lines(kSent).size() == 1; }, 5));
             EXPECT_TRUE(Lines("OUTP: Email output: Stopped producing").empty());
             // Nothing was cut short: the next start sends nothing again.
             ASSERT_TRUE(ingester->Start(true, false, false));
             ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
             EXPECT_FALSE(WaitFor([&] { return server.Messages().size() > 1; }, 3));
             EXPECT_TRUE(Lines("OUTP: Producing 1 production the last stop cut short").empty());
             EXPECT_EQ(MailAlarms(), 0u);
         }},
        {"TLS handshake dripped, the reply time-out ends it",
         [&] {
             test::SmtpServer server("--mode tlsdrip");
             ASSERT_TRUE(server.ready());
             SetUpIngester(server.port(), 20000, signIn);
             const auto start = std::chrono::steady_clock::now();
             Receive(1);
             ASSERT_TRUE(WaitFor([&] { return !Lines(kFailure).empty(); }, 60));
             const long long failed = MsSince(start);
             std::printf("  TLS drip: failed after %lld ms (bound 3000)\n", failed);
             EXPECT_LT(failed, 20000);
             EXPECT_EQ(Lines(kFailure), std::vector<std::string>{secure});
             EXPECT_EQ(MailAlarms(), 1u);
         }},
        {"TLS handshake dripped, a stop ends it",
         [&] {
             test::SmtpServer server("--mode tlsdrip");
             ASSERT_TRUE(server.ready());
             SetUpIngester(server.port(), 20000, signIn);
             Receive(1);
             ASSERT_TRUE(WaitFor([&] { return Count(server.Events(), "CMD STARTTLS") == 1; }, 30));
             std::this_thread::sleep_for(std::chrono::seconds(1));
             const long long stopped = TimedStop();
             std::printf("  TLS drip: stopped in %lld ms\n", stopped);
             EXPECT_GE(stopped, 0);
             EXPECT_LT(stopped, 5000);
             // Kept on disk for the next start, its set produced.
             EXPECT_TRUE(Lines("OUTP: Email output: Stopped producing").empty());
             EXPECT_EQ(SpooledFiles(), 1u);
             EXPECT_TRUE(Lines(kFailure).empty());
             EXPECT_EQ(MailAlarms(), 0u);
         }},
        {"an endless reply to EHLO",
         [&] {
             test::SmtpServer server("--mode endless");
             ASSERT_TRUE(server.ready());
             SetUpIngester(server.port(), 20000, signIn);
             rusage before{};
             getrusage(RUSAGE_SELF, &before);
             Receive(1);
             ASSERT_TRUE(WaitFor([&] { return !Lines(kFailure).empty(); }, 60));
             rusage after{};
             getrusage(RUSAGE_SELF, &after);
             std::printf("  endless reply: peak memory grew by %ld KiB\n", after.ru_maxrss - before.ru_maxrss);
             EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
             EXPECT_EQ(Lines(kFailure), std::vector<std::string>{std::string(kFailure) +
                                                                 "the SMTP server \"127.0.0.1\" sent a reply "
                                                                 "longer than 8192 bytes"});
             EXPECT_EQ(MailAlarms(), 1u);
         }},
        {"silent, five mails before five Meteosat files, then answering",
         [&] {
             const int port = test::FreeLoopbackPort(SOCK_STREAM);
             SilentPeer silent(port);
             ASSERT_TRUE(silent.ok());
             SetUpIngester(port, 3000, [](CEmailOutput& output, CEmailOutputSettings&) { output.SetRetry(2000); });
             for (int sequence = 1; sequence <= 5; ++sequence) Receive(sequence);
             ASSERT_TRUE(WaitFor([&] { return silent.Connections() == 1; }, 30));
             const auto start = std::chrono::steady_clock::now();
             for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
                 fs::copy_file(e.path(), GetDefaultReceivedFolder() / e.path().filename());
             ASSERT_TRUE(WaitFor([&] { return Filed(); }, 120));
             const long long filed = MsSince(start);
             std::printf("  silent: the files' previews came %lld ms after the files (bound 3000), %d connection%s\n",
                         filed, silent.Connections(), silent.Connections() == 1 ? "" : "s");
             EXPECT_LT(filed, 60000);
             // The first mail failed at its bound; the four behind it waited without a try.
             EXPECT_TRUE(WaitFor([&] { return Lines(kFailure).size() == 1; }, 30))
                 << ::testing::PrintToString(logger->Lines());
             EXPECT_EQ(MailAlarms(), 1u);

             // The server answers again on the port: the five go, in order, with no other alarm.
             silent.Close();
             test::SmtpServer server("", port);
             ASSERT_TRUE(server.ready());
             ASSERT_TRUE(WaitFor([&] { return server.Messages().size() == 5; }, 60))
                 << ::testing::PrintToString(logger->Lines());
             const std::vector<std::string> mails = server.Messages();
             for (size_t i = 0; i < mails.size(); ++i)
                 EXPECT_NE(mails[i].find("Service message " + std::to_string(i + 1)), std::string::npos) << i;
             EXPECT_TRUE(WaitFor([&] { return Lines(kSent).size() == 5; }, 10));
             EXPECT_EQ(MailAlarms(), 1u) << ::testing::PrintToString(logger->Alarms());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row a station of its own: the mails an earlier row kept for its server, its held
        // files and what its job sent go.
        fs::remove_all(SpoolFolder());
        fs::remove_all(HoldFolderOf(GetDefaultReceivedFolder()));
        fs::remove_all(CProducedSets::Folder());
        row.run();
        if (ingester) {
            EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        }
        ingester.reset();
    }
}

// One row per misbehaving server on the port, with three service messages and then the five
// real Meteosat files: a server that puts the mails off (451 to MAIL FROM, 452 after the data,
// the connection closed in the data, a reply without end) fails the first with one alarm and
// keeps all three, in order, for the good server that takes the port later, which gets each
// once; a server that takes each mail and never answers QUIT costs each a moment; one that
// refuses each with a 5xx after the data drops each, its line quoting the reply. The files'
// products never wait long for the mails.
TEST_F(EmailPeerBounds, MailsPutOffByTheServerWaitForItInOrderAndTheFilesDoNotWait) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    struct Row {
        const char* name;
        std::string server;   // the test server's arguments
        std::string failure;  // the one failure line's reason; empty: none
        bool refused;         // each mail refused for good
    };
    const Row rows[] = {
        {"451 to MAIL FROM", "--mode drip --answer 'MAIL=451 4.3.0 try later'",
         "the email transaction could not be initiated: the server answered \"451 4.3.0 try later\"", false},
        {"452 after the data", "--mode drip --answer 'END=452 4.3.1 insufficient storage'",
         "the message was sent, but the SMTP server \"127.0.0.1\" did not take it: the server answered \"452 4.3.1 "
         "insufficient storage\"",
         false},
        {"closed 20 bytes into the data", "--mode drip --cut-data 20", "the message body could not be sent", false},
        {"a reply without end", "--mode endless",
         "the SMTP server \"127.0.0.1\" sent a reply longer than 8192 bytes", false},
        {"QUIT never answered", "--mode drip --quit-delay 600", "", false},
        {"554 after the data", "--mode drip --answer 'END=554 5.6.0 refused'",
         "the message was sent, but the SMTP server \"127.0.0.1\" did not take it: the server answered \"554 5.6.0 "
         "refused\"",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row a station of its own: no mails, held files, archive or record of sent sets
        // of an earlier row.
        fs::remove_all(SpoolFolder());
        fs::remove_all(fs::path(GetDataRootFolder()) / "Archive");
        fs::remove_all(HoldFolderOf(GetDefaultReceivedFolder()));
        fs::remove_all(CProducedSets::Folder());
        const int port = test::FreeLoopbackPort(SOCK_STREAM);
        auto bad = std::make_unique<test::SmtpServer>(row.server, port);
        ASSERT_TRUE(bad->ready());
        SetUpIngester(port, 20000, [](CEmailOutput& output, CEmailOutputSettings&) { output.SetRetry(1000); });
        ASSERT_FALSE(Filed());
        for (int sequence = 1; sequence <= 3; ++sequence) Receive(sequence);
        // The files come behind the mails.
        ASSERT_TRUE(WaitFor([&] { return !Lines("OUTP: Email output: Producing \"").empty(); }, 30));
        const auto start = std::chrono::steady_clock::now();
        for (const auto& e : fs::directory_iterator(real))
            fs::copy_file(e.path(), GetDefaultReceivedFolder() / e.path().filename());
        ASSERT_TRUE(WaitFor([&] { return Filed(); }, 180));
        const long long filed = MsSince(start);
        std::printf("  %s: the files' previews came %lld ms after the files\n", row.name, filed);
        // Three mails bounded by 20 s each would hold them for a minute.
        EXPECT_LT(filed, 30000);

        // Each mail sent, kept or refused.
        std::vector<std::string> failures;
        for (size_t i = 0; i < (row.refused ? 3u : row.failure.empty() ? 0u : 1u); ++i)
            failures.push_back(kFailure + row.failure);
        const size_t sent = row.failure.empty() ? 3 : 0, kept = row.refused || row.failure.empty() ? 0 : 3;
        EXPECT_TRUE(WaitFor(
            [&] {
                return Lines(kFailure).size() == failures.size() && Lines(kSent).size() == sent &&
                       SpooledFiles() == kept;
            },
            60))
            << ::testing::PrintToString(logger->Lines());
        EXPECT_EQ(Lines(kFailure), failures);
        EXPECT_EQ(MailAlarms(), failures.size()) << ::testing::PrintToString(logger->Alarms());

        // A good server takes the port: every mail not refused arrives once, in order.
        std::vector<std::string> mails = bad->Messages();
        bad.reset();
        test::SmtpServer good("", port);
        ASSERT_TRUE(good.ready());
        const size_t expected = row.refused ? 0 : 3;
        EXPECT_TRUE(WaitFor([&] { return mails.size() + good.Messages().size() >= expected; }, 60))
            << ::testing::PrintToString(logger->Lines());
        EXPECT_FALSE(WaitFor([&] { return mails.size() + good.Messages().size() > expected; }, 3));
        for (const std::string& mail : good.Messages()) mails.push_back(mail);
        ASSERT_EQ(mails.size(), expected);
        for (size_t i = 0; i < mails.size(); ++i)
            EXPECT_NE(mails[i].find("Service message " + std::to_string(i + 1)), std::string::npos) << i;
        EXPECT_EQ(Lines(kSent).size(), expected);
        EXPECT_EQ(SpooledFiles(), 0u);
        EXPECT_EQ(MailAlarms(), failures.size());
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
    }
}

// A loopback peer that the TCP/IP job connects to: takes one connection at a time and keeps
// every byte it reads.
class TcpSink {
public:
    TcpSink() : port_(test::FreeLoopbackPort(SOCK_STREAM)) {
        ok_ = listener_.Create(port_, 4, CWizSyncSocket::kStream, "127.0.0.1");
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~TcpSink() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        listener_.Close();
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string Bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    void Run() {
        int connection = -1;
        while (!stop_) {
            pollfd ready{connection >= 0 ? connection : listener_.GetHandle(), POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            if (connection < 0) {
                connection = accept(listener_.GetHandle(), nullptr, nullptr);
                continue;
            }
            char buffer[4096];
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(connection);
                connection = -1;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_.append(buffer, static_cast<size_t>(n));
        }
        if (connection >= 0) close(connection);
    }
    int port_;
    CWizSyncSocket listener_;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string bytes_;
};

// Notes when each service message first shows in a text that read gives (polled every 20 ms
// on a thread of its own), by its sequence number.
class FirstSeen {
public:
    explicit FirstSeen(std::function<std::string()> read) : read_(std::move(read)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const std::string text = read_();
                const auto now = std::chrono::steady_clock::now();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (size_t at = text.find("Service message "); at != std::string::npos;
                         at = text.find("Service message ", at + 1))
                        seen_.emplace(std::atoi(text.c_str() + at + 16), now);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FirstSeen() {
        stop_ = true;
        thread_.join();
    }
    std::map<int, std::chrono::steady_clock::time_point> Seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::function<std::string()> read_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int, std::chrono::steady_clock::time_point> seen_;
};

// The running ingester with a mail job, a raw-file job and a TCP/IP job for the same service
// messages, and a mail server that hangs in one step (it accepts and never greets, greets and
// never answers HELO, or never answers the end of the data) for longer than the step's bound
// and a retry: every raw file and every TCP/IP product comes within 10 s of its set, whatever
// the mail server does, and once the server answers, each mail goes once, in order. The
// bounds are the program's scaled down: 12 s a step, a retry every second.
class HangingMailServerThreads : public EmailPeerBounds, public ::testing::WithParamInterface<std::string> {};

//
// HALVARN_TEST_MAIL_HANG=<seconds> runs it by hand with the program's own bounds (5 minutes a
// reply, 10 for the end of the data, a retry a minute) and the server hanging that long, a set
// every 30 s meanwhile.
TEST_P(HangingMailServerThreads, HoldsOnlyItsOwnMails) {
    const char* byHand = std::getenv("HALVARN_TEST_MAIL_HANG");
    // Scaled: the first try ends at its 12 s bound and a retry follows a second later, inside
    // the 20 s hang. The hang counts from the first connection the server holds, not from its
    // own start: on a loaded machine the ingester's start and first set took long enough that
    // the retry came after a hang counted so had ended.
    const int kStepMs = 12000, kHangSeconds = byHand ? std::atoi(byHand) : 20;
    const int kSetSeconds = byHand ? 30 : 2, kSets = byHand ? kHangSeconds / kSetSeconds + 1 : 9;
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    TcpSink sink;
    ASSERT_TRUE(sink.ok());
    moreJobs = [&](CPresentationLayerSettings& settings) {
        test::AddServiceMessageRawJob(settings, raw.string());
        test::AddServiceMessageTcpClientJob(settings, sink.port());
    };
    test::SmtpServer server("--mode drip --hang " + GetParam() + ":" + std::to_string(kHangSeconds));
    ASSERT_TRUE(server.ready());
    SetUpIngester(server.port(), kStepMs, [&](CEmailOutput& output, CEmailOutputSettings&) {
        if (byHand) {
            output.SetTransport(30000, 5 * 60000, 3 * 60000, "");
            output.SetDataEndTime(10 * 60000);
            output.SetRetry(60000);
        } else {
            output.SetRetry(1000);
        }
    });
    FirstSeen files([&] {
        std::string text;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(raw, error)) text += test::ReadWholeFile(e.path());
        return text;
    });
    FirstSeen stream([&] { return sink.Bytes(); });
    std::map<int, std::chrono::steady_clock::time_point> received;
    for (int sequence = 1; sequence <= kSets; ++sequence) {
        received[sequence] = std::chrono::steady_clock::now();
        Receive(sequence);
        std::this_thread::sleep_for(std::chrono::seconds(kSetSeconds));
    }
    // A retry fell inside the hang.
    EXPECT_GE(Count(server.Events(), "HANG " + GetParam()), 2u) << server.Events();
    std::printf("  %s: the server hung %d s, %zu connections hung: %s\n", GetParam().c_str(), kHangSeconds,
                Count(server.Events(), "HANG "), byHand ? "by hand" : "scaled");

    // Once the server answers, every mail goes once, in order.
    EXPECT_TRUE(WaitFor([&] { return server.Messages().size() >= static_cast<size_t>(kSets); }, byHand ? 300 : 60))
        << ::testing::PrintToString(logger->Lines());
    EXPECT_FALSE(WaitFor([&] { return server.Messages().size() > static_cast<size_t>(kSets); }, 2));
    std::vector<int> all(kSets);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(SequencesOf(server.Messages()), all);
    EXPECT_EQ(MailAlarms(), 1u) << ::testing::PrintToString(logger->Alarms());

    // Every other product came within 10 s of its set.
    EXPECT_TRUE(WaitFor(
        [&] {
            return files.Seen().size() == static_cast<size_t>(kSets) && stream.Seen().size() == static_cast<size_t>(kSets);
        },
        30));
    for (const auto& [what, seen] : {std::pair{"raw file", files.Seen()}, std::pair{"TCP/IP", stream.Seen()}}) {
        for (const auto& [sequence, at] : received) {
            const auto found = seen.find(sequence);
            ASSERT_NE(found, seen.end()) << what << " " << sequence;
            const long long late = std::chrono::duration_cast<std::chrono::milliseconds>(found->second - at).count();
            std::printf("  %s %s of set %d: %lld ms after its file\n", GetParam().c_str(), what, sequence, late);
            EXPECT_LT(late, 10000) << what << " " << sequence;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, HangingMailServerThreads, ::testing::Values("greeting", "helo", "end"));

// A TCP peer that takes every connection and reads nothing until told to; then it reads every
// connection to its end, each one's bytes apart. Its receive buffer is small, so a writer soon
// stalls.
class StallingPeer {
public:
    explicit StallingPeer(int port = test::FreeLoopbackPort(SOCK_STREAM)) : port_(port) {
        listener_ = test::SmallBufferListener(port_, 16);
        ok_ = listener_ >= 0;
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~StallingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Connection& c : connections_)
            if (c.handle >= 0) close(c.handle);
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    void Read() { reading_ = true; }
    size_t Connections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }
    // What each connection brought, in the order they came; and whether all have ended.
    std::vector<std::string> Streams(bool* ended = nullptr) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> streams;
        if (ended) *ended = true;
        for (const Connection& c : connections_) {
            streams.push_back(c.bytes);
            if (ended && c.handle >= 0) *ended = false;
        }
        return streams;
    }

private:
    struct Connection {
        int handle;
        std::string bytes;
    };
    void Run() {
        char buffer[65536];
        while (!stop_) {
            std::vector<pollfd> ready{{listener_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (reading_)
                    for (const Connection& c : connections_)
                        if (c.handle >= 0) ready.push_back({c.handle, POLLIN, 0});
            }
            if (poll(ready.data(), ready.size(), 20) <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (ready[0].revents & POLLIN)
                if (const int handle = accept(listener_, nullptr, nullptr); handle >= 0) connections_.push_back({handle, {}});
            for (size_t i = 1; i < ready.size(); ++i) {
                if (!ready[i].revents) continue;
                for (Connection& c : connections_) {
                    if (c.handle != ready[i].fd) continue;
                    const ssize_t n = recv(c.handle, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.bytes.append(buffer, static_cast<size_t>(n));
                    } else {
                        close(c.handle);
                        c.handle = -1;
                    }
                }
            }
        }
    }
    int port_;
    int listener_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false}, reading_{false};
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
};

// The running ingester with a mail job and a raw-file job for the service messages and a
// TCP/IP job for large ones, at a peer that takes the connection and reads nothing: every raw
// file and every mail comes within 10 s of its set, however long the TCP/IP job's sends and
// reconnections take. A Stop in that state ends the TCP/IP sends at once and nothing goes out
// while stopped; after the next start, the peer, reading again, gets every product the stop
// kept, whole and in order, and every other one is told as not sent, with its reason and one
// alarm. The bounds are the program's scaled down: 2 s for a write without progress.
class StalledTcpPeerThreads : public EmailPeerBounds {};

TEST_F(StalledTcpPeerThreads, HoldsOnlyItsOwnProductsAndAStopKeepsTheRestWhole) {
    const int kSets = 8, kSetSeconds = 2;
    const size_t kLarge = size_t{6} << 20;  // more than the loopback buffers take
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    StallingPeer peer;
    ASSERT_TRUE(peer.ok());
    moreJobs = [&](CPresentationLayerSettings& settings) {
        test::AddServiceMessageRawJob(settings, raw.string());
        test::AddServiceMessageTcpClientJob(settings, peer.port(), "BULK");
    };
    test::SmtpServer server("");
    ASSERT_TRUE(server.ready());
    SetUpIngester(server.port(), 5000, [&](CEmailOutput& output, CEmailOutputSettings&) {
        output.SetRetry(1000);
        auto* layer = static_cast<CPresentationLayer*>(ingester->GetPresentationLayer());
        auto* tcp = dynamic_cast<CTCPIPOutput*>(layer->GetOutputs().GetOrAddType(2)->GetOrCreateOutput(5200, layer));
        ASSERT_TRUE(tcp);
        tcp->SetTimeouts(2000, 2000, 2000);
    });
    FirstSeen files([&] {
        std::string text;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(raw, error)) text += test::ReadWholeFile(e.path());
        return text;
    });
    FirstSeen mails([&] {
        std::string text;
        for (const std::string& mail : server.Messages()) text += mail;
        return text;
    });
    std::map<int, std::chrono::steady_clock::time_point> received;
    for (int sequence = 1; sequence <= kSets; ++sequence) {
        received[sequence] = std::chrono::steady_clock::now();
        Receive(sequence);
        Receive(sequence, kLarge, {}, "BULK", 5);
        std::this_thread::sleep_for(std::chrono::seconds(kSetSeconds));
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            return files.Seen().size() == static_cast<size_t>(kSets) && mails.Seen().size() == static_cast<size_t>(kSets);
        },
        30));
    for (const auto& [what, seen] : {std::pair{"raw file", files.Seen()}, std::pair{"mail", mails.Seen()}}) {
        for (const auto& [sequence, at] : received) {
            const auto found = seen.find(sequence);
            ASSERT_NE(found, seen.end()) << what << " " << sequence;
            const long long late = std::chrono::duration_cast<std::chrono::milliseconds>(found->second - at).count();
            std::printf("  %s of set %d: %lld ms after its file\n", what, sequence, late);
            EXPECT_LT(late, 10000) << what << " " << sequence;
        }
    }

    // The Stop, while a send waits for the peer, ends it at once; nothing goes while stopped.
    ASSERT_TRUE(Lines("OUTP: TCP/IP output: Sent ").empty()) << ::testing::PrintToString(logger->Lines());
    const long long stopMs = TimedStop();
    EXPECT_GE(stopMs, 0);
    EXPECT_LT(stopMs, 2000);
    EXPECT_EQ(Lines("OUTP: TCP/IP output: !!! Stopped sending to host \"127.0.0.1\" port " + std::to_string(peer.port()) +
                    " for the stop: ")
                  .size(),
              1u)
        << ::testing::PrintToString(logger->Lines());
    std::vector<std::string> keptLine;
    for (const std::string& line : Lines("OUTP: TCP/IP output: "))
        if (line.find(" not sent to the host, which has not taken ") != std::string::npos) keptLine.push_back(line);
    ASSERT_EQ(keptLine.size(), 1u) << ::testing::PrintToString(logger->Lines());
    const int keptAtStop = std::atoi(keptLine[0].c_str() + std::strlen("OUTP: TCP/IP output: "));
    EXPECT_GE(keptAtStop, 1);
    // The products the sender gave up, each with its reason.
    const auto notSent = [&] {
        size_t n = 0;
        for (const std::string& line : Lines("OUTP: TCP/IP output: !!! Failed to send data to host \"127.0.0.1\" port " +
                                             std::to_string(peer.port()) +
                                             " - the host took nothing for 2 s; \"MSG4: SERVICE: BULK\" (SERVICE set of "))
            n += line.find(") is not sent") != std::string::npos;
        return n;
    };
    const size_t failedAtStop = notSent();
    peer.Read();
    bool ended = false;
    ASSERT_TRUE(WaitFor([&] { return peer.Streams(&ended), ended; }, 30));
    const std::vector<std::string> atStop = peer.Streams();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(peer.Streams(), atStop);

    // The next start sends what the stop kept, whole and in order, to the peer reading again.
    ASSERT_TRUE(ingester->Start(true, false, false));
    std::vector<int> whole;  // the products that arrived whole, in the order they came
    const auto wholeProducts = [&] {
        whole = WholeProducts(peer.Streams(), kLarge);
        return whole.size() >= static_cast<size_t>(keptAtStop);
    };
    EXPECT_TRUE(WaitFor(wholeProducts, 60)) << ::testing::PrintToString(logger->Lines());
    std::vector<int> last(keptAtStop);
    std::iota(last.begin(), last.end(), kSets - keptAtStop + 1);
    EXPECT_EQ(whole, last);
    // Every product before them is told as not sent, each once.
    EXPECT_EQ(failedAtStop, static_cast<size_t>(kSets - keptAtStop));
    EXPECT_EQ(notSent(), failedAtStop);
    size_t alarms = 0;
    for (const std::string& alarm : logger->Alarms()) alarms += alarm.find("TCP/IP output: ") != std::string::npos;
    EXPECT_EQ(alarms, 1u) << ::testing::PrintToString(logger->Alarms());
}

// A loopback TCP peer with a small receive buffer that takes one connection at a time and keeps
// each one's bytes apart. It reads at most `rate` bytes a second (0: as they come), or closes
// every connection as soon as it has taken it, or resets a connection (by its number, the first
// 0) once it has read a given number of its bytes. It may shut down its own sending side as it
// takes a connection, and tell each read's stream as it has it.
class PacedPeer {
public:
    struct Options {
        size_t rate = 0;
        bool closeAtOnce = false;
        std::map<size_t, size_t> resetAfter = {};
        bool halfClose = false;
        std::function<void(const std::string& stream)> onRead = {};
    };
    explicit PacedPeer(Options options) : options_(std::move(options)), port_(test::FreeLoopbackPort(SOCK_STREAM)) {
        listener_ = test::SmallBufferListener(port_, 16);
        ok_ = listener_ >= 0;
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~PacedPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // From now on at most rate bytes a second (0: as they come).
    void SetRate(size_t rate) {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.rate = rate;
        paceStart_ = std::chrono::steady_clock::now();
        paced_ = 0;
    }
    std::vector<std::string> Streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }
    size_t Bytes() const {
        size_t n = 0;
        for (const std::string& stream : Streams()) n += stream.size();
        return n;
    }

private:
    void Run() {
        int current = -1;
        std::vector<char> buffer(65536);
        while (!stop_) {
            pollfd ready[2] = {{listener_, POLLIN, 0}, {current, POLLIN, 0}};
            if (poll(ready, current >= 0 ? 2 : 1, 10) <= 0) continue;
            if (ready[0].revents & POLLIN) {
                const int handle = accept(listener_, nullptr, nullptr);
                if (handle < 0) continue;
                // A new connection means the writer has given up the one before.
                if (current >= 0) close(current);
                std::lock_guard<std::mutex> lock(mutex_);
                streams_.emplace_back();
                current = handle;
                if (options_.halfClose) shutdown(current, SHUT_WR);
                if (options_.closeAtOnce) {
                    close(current);
                    current = -1;
                }
                continue;
            }
            if (current < 0 || !ready[1].revents) continue;
            std::unique_lock<std::mutex> lock(mutex_);
            const size_t index = streams_.size() - 1;
            size_t want = buffer.size();
            if (options_.rate) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart_).count();
                const double allowed = seconds * static_cast<double>(options_.rate) - static_cast<double>(paced_);
                if (allowed < 1) {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                want = std::min(want, static_cast<size_t>(allowed));
            }
            const auto reset = options_.resetAfter.find(index);
            if (reset != options_.resetAfter.end()) want = std::min(want, reset->second - streams_[index].size());
            const ssize_t n = recv(current, buffer.data(), want, 0);
            if (n <= 0) {
                close(current);
                current = -1;
                continue;
            }
            streams_[index].append(buffer.data(), static_cast<size_t>(n));
            paced_ += static_cast<size_t>(n);
            if (options_.onRead) {
                const std::string stream = streams_[index];
                lock.unlock();
                options_.onRead(stream);
                lock.lock();
            }
            if (reset != options_.resetAfter.end() && streams_[index].size() >= reset->second) {
                const linger abort{1, 0};
                setsockopt(current, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(current);
                current = -1;
            }
        }
        if (current >= 0) close(current);
    }
    Options options_;
    int port_;
    int listener_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> streams_;
    std::chrono::steady_clock::time_point paceStart_ = std::chrono::steady_clock::now();
    size_t paced_ = 0;
};

// Made when SlowLookup is asked.
std::string g_lookupAsked;

// A name server that takes 30 s to answer, for the host "slow.example".
int SlowLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
    if (std::strcmp(host, "slow.example") == 0) {
        std::ofstream(g_lookupAsked).close();
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

// A name server that is out for the first lookup asked of it: that one is answered only after
// 3 s, and with a failure, as a resolver whose servers did not answer says it; every later one
// is answered.
std::atomic<int> g_lookupsAsked{0};
std::atomic<bool> g_outageAnswered{false};
int OutageLookup(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
    if (g_lookupsAsked++ == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        g_outageAnswered = true;
        return EAI_AGAIN;
    }
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

// The running ingester's TCP/IP client job for large service messages ("BULK") at real
// loopback peers: a product counts as sent only once the peer's TCP has acknowledged all of it;
// a peer that closes or resets gets it whole on the next connection or it fails with its line;
// a slow peer is never taken for a stalled one; nothing goes out while stopped; and a close ends
// a host name lookup at once and says only what it does. The bounds are the program's scaled
// down where a test would otherwise wait for them.
class TcpPeerDelivery : public EmailPeerBounds {
protected:
    static constexpr const char* kSentLine = "OUTP: TCP/IP output: Sent ";
    static constexpr const char* kFailedLine = "OUTP: TCP/IP output: !!! Failed to send data to host ";
    // The ingester with the TCP/IP job for BULK at host:port; its mail job has no server and
    // nothing to mail.
    void SetUpTcp(int port, const std::function<void(CTCPIPOutput&)>& tune, const std::string& host = "127.0.0.1") {
        moreJobs = [port, host](CPresentationLayerSettings& settings) {
            test::AddServiceMessageTcpClientJob(settings, port, "BULK", host);
        };
        tuneTcp = tune;
        SetUpIngester(test::FreeLoopbackPort(SOCK_STREAM), 5000);
    }
    void ReceiveBulk(int sequence, size_t bytes) { Receive(sequence, bytes, {}, "BULK"); }
    // The products' failure lines (not the reconnections').
    std::vector<std::string> Failures() {
        std::vector<std::string> failures;
        for (std::string& line : Lines(kFailedLine))
            if (line.find(" is not sent") != std::string::npos) failures.push_back(std::move(line));
        return failures;
    }
    // The TCP/IP output's lines in a forked run's lines.
    static std::string TcpLines(const std::string& said) {
        std::string lines;
        std::istringstream in(said);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("OUTP: TCP/IP output: ", 0) == 0) lines += line + "\n";
        return lines;
    }
    size_t TcpAlarms() {
        size_t n = 0;
        for (const std::string& alarm : logger->Alarms()) n += alarm.find("TCP/IP output: ") != std::string::npos;
        return n;
    }
};

// A peer that takes the connection and closes it at once gets nothing: no product is said to
// be sent, each has its own failure line after the one reconnection, and the outage alarms once.
TEST_F(TcpPeerDelivery, APeerThatClosesAtOnceGetsNoProductSaidSent) {
    const size_t kProducts = 6;
    PacedPeer peer({.closeAtOnce = true});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    for (size_t sequence = 1; sequence <= kProducts; ++sequence) ReceiveBulk(static_cast<int>(sequence), 50000);
    EXPECT_TRUE(WaitFor([&] { return Failures().size() >= kProducts; }, 60)) << ::testing::PrintToString(logger->Lines());
    EXPECT_FALSE(WaitFor([&] { return Failures().size() > kProducts; }, 1));
    EXPECT_TRUE(Lines(kSentLine).empty()) << ::testing::PrintToString(logger->Lines());
    const std::vector<std::string> failures = Failures();
    EXPECT_EQ(std::set<std::string>(failures.begin(), failures.end()).size(), kProducts);  // one a product
    EXPECT_EQ(TcpAlarms(), 1u) << ::testing::PrintToString(logger->Alarms());
    EXPECT_TRUE(WholeProducts(peer.Streams(), 50000).empty());
}

// A peer that resets the connection 100 KB into the first of four 1 MB products, and again
// inside the third: each reaches it whole on the next connection; the lines say sent exactly
// the products it got whole.
TEST_F(TcpPeerDelivery, APeerThatResetsInsideAProductGetsItWholeOnTheNextConnection) {
    const size_t kBytes = size_t{1} << 20;
    // The second connection carries the first product again, the second and the third.
    PacedPeer peer({.resetAfter = {{0, 100000}, {1, 2 * kBytes + 500000}}});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    for (int sequence = 1; sequence <= 4; ++sequence) ReceiveBulk(sequence, kBytes);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= 4; }, 60))
        << ::testing::PrintToString(logger->Lines());
    EXPECT_FALSE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() > 4; }, 1));
    const std::vector<int> whole = WholeProducts(peer.Streams(), kBytes);
    EXPECT_EQ(whole, (std::vector<int>{1, 2, 3, 4})) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(Lines(kSentLine).size(), whole.size());  // a product is one segment
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(Lines(kFailedLine).size() - Failures().size(), 2u);  // the reconnections
    EXPECT_EQ(peer.Streams().size(), 3u);
    EXPECT_EQ(TcpAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
}

// A peer that reads steadily at 100 KB/s is never said to have taken nothing: it gets every
// product whole, once and in order, on one connection, and hardly a byte more than they hold.
// HALVARN_TEST_TCP_BY_HAND=1 runs it with the program's own 10 s bound and 2 MB products.
TEST_F(TcpPeerDelivery, APeerReadingSlowlyButSteadilyIsNeverTakenForStalled) {
    const bool byHand = std::getenv("HALVARN_TEST_TCP_BY_HAND") != nullptr;
    const size_t kBytes = byHand ? size_t{2} << 20 : size_t{256} << 10;
    const int kProducts = 5;
    PacedPeer peer({.rate = 100000});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [&](CTCPIPOutput& tcp) {
        if (!byHand) tcp.SetTimeouts(2000, 2000, 1000);
    });
    for (int sequence = 1; sequence <= kProducts; ++sequence) ReceiveBulk(sequence, kBytes);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= kProducts; }, byHand ? 300 : 60))
        << ::testing::PrintToString(logger->Lines());
    EXPECT_TRUE(Lines("OUTP: TCP/IP output: !!! ").empty()) << ::testing::PrintToString(logger->Lines());
    // Sent is what the peer's TCP acknowledged: the last of it may still wait in its receive
    // buffer for the peer to read it at its pace.
    WaitFor([&] { return WholeProducts(peer.Streams(), kBytes).size() >= static_cast<size_t>(kProducts); }, byHand ? 120 : 30);
    EXPECT_EQ(WholeProducts(peer.Streams(), kBytes), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(peer.Streams().size(), 1u);
    size_t products = 0;
    for (int sequence = 1; sequence <= kProducts; ++sequence) products += ServiceText(sequence, kBytes).size();
    EXPECT_LE(peer.Bytes(), products * 103 / 100);
    EXPECT_EQ(TcpAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
}

// A Stop while a peer reads at 100 KB/s ends the connection so that next to nothing reaches it
// while stopped (its own receive buffer at most); after the Start every product reaches it
// whole, once and in order, the one cut short again from its first byte.
TEST_F(TcpPeerDelivery, NothingGoesOutWhileStoppedAndTheProductUnderWayGoesWholeAfterTheStart) {
    const size_t kBytes = size_t{512} << 10;
    PacedPeer peer({.rate = 100000});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    for (int sequence = 1; sequence <= 3; ++sequence) ReceiveBulk(sequence, kBytes);
    ASSERT_TRUE(WaitFor([&] { return peer.Bytes() >= 100000; }, 30));
    ASSERT_GE(TimedStop(), 0);
    const size_t atStop = peer.Bytes();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t whileStopped = peer.Bytes() - atStop;
    std::printf("  %zu bytes reached the peer while stopped\n", whileStopped);
    EXPECT_LE(whileStopped, size_t{64} << 10);
    EXPECT_EQ(Lines(kSentLine).size(), 0u);

    peer.SetRate(0);
    ASSERT_TRUE(ingester->Start(true, false, false));
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= 3; }, 60))
        << ::testing::PrintToString(logger->Lines());
    // Acknowledged by the peer's TCP, maybe not read yet by the peer.
    WaitFor([&] { return WholeProducts(peer.Streams(), kBytes).size() >= 3; }, 10);
    EXPECT_EQ(WholeProducts(peer.Streams(), kBytes), (std::vector<int>{1, 2, 3})) << ::testing::PrintToString(logger->Lines());
    // The stop came while the first was under way; the others may not all have been made by then.
    const std::vector<std::string> sending = Lines("OUTP: TCP/IP output: Sending ");
    ASSERT_EQ(sending.size(), 1u);
    EXPECT_NE(sending[0].find(" kept over the stop, each from its first segment, before newer ones"), std::string::npos)
        << sending[0];
    EXPECT_TRUE(Failures().empty());
}

// A job to "localhost", which the resolver gives as ::1 and then 127.0.0.1, at a peer that
// listens on 127.0.0.1 alone: every product reaches it whole, once, on one connection, and no
// line says a failure.
TEST_F(TcpPeerDelivery, AJobToANameWithAnIPv6AndAnIPv4AddressReachesAPeerOnIPv4Alone) {
    PacedPeer peer({});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetHostLookup(test::StockLocalhostLookup); }, "localhost");
    for (int sequence = 1; sequence <= 2; ++sequence) ReceiveBulk(sequence, 100000);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= 2; }, 60))
        << ::testing::PrintToString(logger->Lines());
    WaitFor([&] { return WholeProducts(peer.Streams(), 100000).size() >= 2; }, 10);
    EXPECT_EQ(WholeProducts(peer.Streams(), 100000), (std::vector<int>{1, 2}));
    EXPECT_EQ(peer.Streams().size(), 1u);
    EXPECT_TRUE(Lines("OUTP: TCP/IP output: !!! ").empty()) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(TcpAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
}

// A name server out for longer than the lookup's bound (the program's 5 s bound and a 6 s
// outage scaled down): the product made during the outage fails with its line, and each one
// made after it reaches the peer whole, with a lookup of its own, not the answer the outage
// gave after its product had failed.
TEST_F(TcpPeerDelivery, EveryProductMadeAfterANameServerOutageReachesThePeer) {
    PacedPeer peer({});
    ASSERT_TRUE(peer.ok());
    g_lookupsAsked = 0;
    g_outageAnswered = false;
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) {
        tcp.SetTimeouts(2000, 2000, 2000);
        tcp.SetLookupTime(2000);
        tcp.SetHostLookup(OutageLookup);
    }, "receiver.example");
    ReceiveBulk(1, 1000);
    ASSERT_TRUE(WaitFor([&] { return g_outageAnswered && Failures().size() == 1; }, 60))
        << ::testing::PrintToString(logger->Lines());
    EXPECT_NE(Failures()[0].find("Host name lookup took longer than 2 s: receiver.example"), std::string::npos)
        << Failures()[0];
    for (int sequence = 2; sequence <= 3; ++sequence) {
        ReceiveBulk(sequence, 1000);
        EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= static_cast<size_t>(sequence); }, 60))
            << ::testing::PrintToString(logger->Lines());
    }
    WaitFor([&] { return WholeProducts(peer.Streams(), 1000).size() >= 2; }, 10);
    EXPECT_EQ(WholeProducts(peer.Streams(), 1000), (std::vector<int>{2, 3})) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(Failures().size(), 1u) << ::testing::PrintToString(logger->Lines());
}

// A close (SIGTERM) while the job's host name takes 30 s to look up ends the lookup at once:
// the program exits 0 within 5 s and says the product it drops, with its alarm.
TEST_F(TcpPeerDelivery, ACloseEndsASlowHostNameLookupAndSaysTheProductItDrops) {
    moreJobs = [](CPresentationLayerSettings& settings) {
        test::AddServiceMessageTcpClientJob(settings, 5000, "BULK");
        auto* kind = settings.outputs.GetOrAddType(2, "")->GetOrAddOutput(CTCPIPOutputSettings::kOutputTypeId);
        static_cast<CTCPIPOutputJob*>(kind->jobs.back().get())->host = "slow.example";
    };
    // The lookup's own bound does not end it first.
    tuneTcp = [](CTCPIPOutput& tcp) {
        tcp.SetTimeouts(5000, 120000, 5000);
        tcp.SetLookupTime(120000);
        tcp.SetHostLookup(SlowLookup);
    };
    g_lookupAsked = (dir / "lookup-asked").string();
    const pid_t child = StartForked(test::FreeLoopbackPort(SOCK_STREAM), 5000);
    ASSERT_GT(child, 0);
    const Forked guard{child};
    ReceiveBulk(1, 1000);
    ASSERT_TRUE(WaitFor([] { return fs::exists(g_lookupAsked); }, 60));
    const auto closing = std::chrono::steady_clock::now();
    ::kill(child, SIGTERM);
    const int status = Reap(child, 60);
    const long long closeMs = MsSince(closing);
    std::printf("  the close took %lld ms\n", closeMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(closeMs, 5000);
    const std::string said = test::ReadWholeFile(ForkedLines());
    EXPECT_EQ(Count(said, "OUTP: TCP/IP output: !!! Dropped at close: 1 product not sent to the host\n"), 1u) << said;
    EXPECT_EQ(Count(TcpLines(said), "next start"), 0u) << said;
}

// A close while products wait for a peer that takes the connection and reads nothing: no line
// promises them to a next start, and the close drops exactly the products the peer never got.
TEST_F(TcpPeerDelivery, ACloseDropsWhatThePeerNeverGotAndPromisesNothing) {
    const size_t kBytes = size_t{1} << 20;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    moreJobs = [&](CPresentationLayerSettings& settings) { test::AddServiceMessageTcpClientJob(settings, port, "BULK"); };
    tuneTcp = [](CTCPIPOutput& tcp) {
        tcp.SetTimeouts(5000, 5000, 120000);
        tcp.SetProductTime(120000);
    };
    const pid_t child = StartForked(test::FreeLoopbackPort(SOCK_STREAM), 5000);
    ASSERT_GT(child, 0);
    const Forked guard{child};
    // Its thread starts after the fork: a forked run has none but its own.
    StallingPeer peer(port);
    ASSERT_TRUE(peer.ok());
    for (int sequence = 1; sequence <= 3; ++sequence) ReceiveBulk(sequence, kBytes);
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() > 0; }, 60));
    // Time for the other two to be made: how many were is read from the lines below.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(child, SIGTERM);
    const int status = Reap(child, 60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    peer.Read();
    bool ended = false;
    EXPECT_TRUE(WaitFor([&] { return peer.Streams(&ended), ended; }, 30));
    const size_t got = WholeProducts(peer.Streams(), kBytes).size();
    const std::string said = test::ReadWholeFile(ForkedLines());
    EXPECT_EQ(Count(TcpLines(said), "next start"), 0u) << said;
    EXPECT_EQ(Count(TcpLines(said), "starts again"), 0u) << said;
    // The product under way is said stopped for what ended it.
    EXPECT_EQ(Count(TcpLines(said), " for the stop: "), 0u) << said;
    EXPECT_EQ(Count(TcpLines(said), " for the close: "), 1u) << said;
    // The first waits alone; each later one is kept behind those before it.
    const size_t made = 1 + Count(said, "OUTP: TCP/IP output: Kept the product for the host behind ");
    EXPECT_EQ(made, 3u) << said;
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Count(said, StrFormat("OUTP: TCP/IP output: !!! Dropped at close: %zu product%s not sent to the host\n",
                                    made - got, made - got == 1 ? "" : "s")),
              1u)
        << said;
}

// A peer that shuts down its own sending side as it starts reading (a FIN) still reads: it
// gets every product whole, once and in order, on the one connection, with no failure line and
// no alarm.
TEST_F(TcpPeerDelivery, APeerThatHalfClosesAsItStartsReadingGetsEveryProductOnOneConnection) {
    const size_t kBytes = 100000;
    const int kProducts = 8;
    PacedPeer peer({.halfClose = true});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    for (int sequence = 1; sequence <= kProducts; ++sequence) ReceiveBulk(sequence, kBytes);
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= kProducts; }, 60))
        << ::testing::PrintToString(logger->Lines());
    WaitFor([&] { return WholeProducts(peer.Streams(), kBytes).size() >= static_cast<size_t>(kProducts); }, 30);
    EXPECT_EQ(WholeProducts(peer.Streams(), kBytes), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(peer.Streams().size(), 1u);
    EXPECT_EQ(Lines(kSentLine).size(), static_cast<size_t>(kProducts));
    EXPECT_TRUE(Lines("OUTP: TCP/IP output: !!! ").empty()) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(TcpAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
}

// A relay of a TCP port to a file whose own input has ended, as a socket relay run with its
// input closed behaves: it shuts down its sending side as it takes a connection, writes what it
// reads to the file, and closes the connection half a second later; then it takes the next.
// What reached its receive buffer is read before it closes, so that only the sender is judged.
class EndedInputRelay {
public:
    explicit EndedInputRelay(fs::path file) : file_(std::move(file)), port_(test::FreeLoopbackPort(SOCK_STREAM)) {
        listener_ = test::SmallBufferListener(port_, 16);
        ok_ = listener_ >= 0;
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~EndedInputRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    size_t Connections() const { return connections_; }
    size_t Closed() const { return closed_; }

private:
    void Run() {
        std::ofstream out(file_, std::ios::binary);
        std::vector<char> buffer(65536);
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const int handle = accept(listener_, nullptr, nullptr);
            if (handle < 0) continue;
            ++connections_;
            shutdown(handle, SHUT_WR);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            for (bool open = true; open;) {
                const bool late = stop_ || std::chrono::steady_clock::now() >= until;
                pollfd in{handle, POLLIN, 0};
                if (!late && poll(&in, 1, 10) <= 0) continue;
                const ssize_t n = recv(handle, buffer.data(), buffer.size(), late ? MSG_DONTWAIT : 0);
                if (n > 0) {
                    out.write(buffer.data(), n);
                    out.flush();
                }
                open = n > 0 || (!late && n < 0 && errno == EINTR);
            }
            close(handle);
            ++closed_;
        }
    }
    fs::path file_;
    int port_;
    int listener_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0}, closed_{0};
};

// Ten products to that relay, every third after it closed the connection the one before went
// on: the connections it ends lose no product. Each reaches the file whole, once and in order,
// with no failure line and no alarm; a product a close cut goes again, whole, on the next one.
TEST_F(TcpPeerDelivery, ARelayWhoseInputEndedGetsEveryProductWholeOnce) {
    const size_t kBytes = 200000;
    const int kProducts = 10;
    const fs::path file = dir / "relayed.bin";
    EndedInputRelay relay(file);
    ASSERT_TRUE(relay.ok());
    SetUpTcp(relay.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    for (int sequence = 1; sequence <= kProducts; ++sequence) {
        ReceiveBulk(sequence, kBytes);
        if (sequence % 3) continue;
        ASSERT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= static_cast<size_t>(sequence); }, 60))
            << ::testing::PrintToString(logger->Lines());
        const size_t closed = relay.Closed();
        ASSERT_TRUE(WaitFor([&] { return relay.Closed() > closed; }, 30));
    }
    EXPECT_TRUE(WaitFor([&] { return Lines(kSentLine).size() + Failures().size() >= kProducts; }, 60))
        << ::testing::PrintToString(logger->Lines());
    std::vector<int> whole;
    WaitFor([&] { return (whole = WholeProducts({test::ReadWholeFile(file)}, kBytes)).size() >= kProducts; }, 30);
    std::printf("  %zu connections\n", relay.Connections());
    EXPECT_EQ(whole, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << ::testing::PrintToString(logger->Lines());
    EXPECT_GE(relay.Connections(), 4u);
    EXPECT_TRUE(Failures().empty()) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(TcpAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
}

// 30 Stop and Start cycles, each Stop pressed as the peer reads a product's last bytes (so its
// TCP has just acknowledged them): a product the peer holds whole is sent, never sent again
// after the Start; every product reaches it whole exactly once, in order.
TEST_F(TcpPeerDelivery, AStopAsThePeerTakesAProductsLastBytesNeitherSendsItTwiceNorLosesIt) {
    const size_t kBytes = size_t{256} << 10;
    const int kCycles = 30;
    std::vector<std::string> texts(kCycles + 1);
    for (int sequence = 1; sequence <= kCycles; ++sequence) texts[sequence] = ServiceText(sequence, kBytes);
    std::atomic<int> armed{0};  // the product whose last bytes press Stop
    std::atomic<CIngester*> running{nullptr};
    PacedPeer peer({.onRead = [&](const std::string& stream) {
        int sequence = armed.load();
        if (sequence && stream.ends_with(texts[sequence]) && armed.compare_exchange_strong(sequence, 0))
            running.load()->Stop(false, false);
    }});
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) { tcp.SetTimeouts(2000, 2000, 2000); });
    running = ingester.get();
    for (int sequence = 1; sequence <= kCycles; ++sequence) {
        SCOPED_TRACE(sequence);
        armed = sequence;
        ReceiveBulk(sequence, kBytes);
        ASSERT_TRUE(WaitFor([&] { return armed.load() == 0; }, 60)) << ::testing::PrintToString(logger->Lines());
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersStopped(); }, 30));
        ASSERT_TRUE(ingester->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    }
    EXPECT_TRUE(WaitFor([] { return CTCPIPOutput::ProductsWaiting() == 0; }, 60));
    std::vector<int> all(kCycles);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(WholeProducts(peer.Streams(), kBytes), all) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(Lines(kSentLine).size(), static_cast<size_t>(kCycles));
    EXPECT_TRUE(Failures().empty());
}

// A peer that takes the connection and never reads: the job's sender, waiting for it to take
// the product, wakes at most a few times a second. HALVARN_TEST_TCP_BY_HAND=1 watches it for
// the full minute.
TEST_F(TcpPeerDelivery, APeerThatNeverReadsWakesTheSenderOnlyAFewTimesASecond) {
    const int seconds = std::getenv("HALVARN_TEST_TCP_BY_HAND") ? 60 : 10;
    StallingPeer peer;
    ASSERT_TRUE(peer.ok());
    SetUpTcp(peer.port(), [](CTCPIPOutput& tcp) {
        tcp.SetTimeouts(5000, 5000, 600000);
        tcp.SetProductTime(600000);
    });
    // The first fits in the sender's buffer but not in the peer's, so all of it is written and
    // awaits the acknowledgement; the second then waits for room.
    ReceiveBulk(1, size_t{1} << 20);
    ReceiveBulk(2, size_t{8} << 20);
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() > 0 && test::ThreadSwitches("tcp sender") >= 0; }, 60));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the buffers fill
    const long long before = test::ThreadSwitches("tcp sender");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = test::ThreadSwitches("tcp sender");
    const double perSecond = static_cast<double>(after - before) / seconds;
    std::printf("  the sender woke %.1f times a second\n", perSecond);
    EXPECT_LE(perSecond, 5.0);
    EXPECT_TRUE(Lines(kSentLine).empty());
    EXPECT_TRUE(Lines("OUTP: TCP/IP output: !!! ").empty()) << ::testing::PrintToString(logger->Lines());
}

// A mail set aside in a run whose spool, at its start, held only a mail set aside before: both
// stay aside, each in a file of its own, and the next start neither loads nor sends either.
TEST_F(EmailPeerBounds, AMailSetAsideTwiceInOneSpoolLifeStaysAside) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    {
        test::SmtpServer refusing("--mode drip --refuse-body 'Service message'", port);
        ASSERT_TRUE(refusing.ready());
        for (int sequence = 1; sequence <= 2; ++sequence) {
            SCOPED_TRACE(sequence);
            SetUpIngester(port, 5000, [](CEmailOutput& output, CEmailOutputSettings&) {
                output.SetRetry(300);
                output.SetGiveUpTime(1500);
            });
            Receive(sequence);
            ASSERT_TRUE(WaitFor([&] { return !Lines("OUTP: Email output: !!! Set aside ADMIN").empty(); }, 60))
                << ::testing::PrintToString(logger->Lines());
            EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
            ingester.reset();
        }
    }
    std::map<std::string, int> aside;
    for (const auto& e : fs::recursive_directory_iterator(SpoolFolder()))
        if (e.is_regular_file()) aside[e.path().filename().string()] = SequenceOf(test::ReadWholeFile(e.path()));
    EXPECT_EQ(aside, (std::map<std::string, int>{{"00000000000000000001.mail.set-aside", 1},
                                                 {"00000000000000000002.mail.set-aside", 2}}));

    test::SmtpServer good("", port);
    ASSERT_TRUE(good.ready());
    SetUpIngester(port, 5000);
    EXPECT_FALSE(WaitFor([&] { return !good.Messages().empty(); }, 3));
    EXPECT_TRUE(Lines("OUTP: Email output: Kept").empty()) << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(SpooledFiles(), 2u);
}

// With a date-only subject, a second message of the same text the same day is a mail of its
// own, also after a start that sent the mail an earlier run kept: both arrive.
TEST_F(EmailPeerBounds, TheSameTextTheSameDayAfterAStartGoesAgain) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    const auto dateOnly = [](CEmailOutput&, CEmailOutputSettings& kind) { kind.dateFormat = "%Y-%m-%d"; };
    {
        test::SmtpServer outage("--mode drip --answer 'MAIL=451 4.3.0 try later'", port);
        ASSERT_TRUE(outage.ready());
        SetUpIngester(port, 5000, dateOnly);
        Receive(1, 0, "Uplink maintenance today.\r\n");
        ASSERT_TRUE(WaitFor([&] { return !Lines(kFailure).empty(); }, 30)) << ::testing::PrintToString(logger->Lines());
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        ingester.reset();
    }
    test::SmtpServer good("", port);
    ASSERT_TRUE(good.ready());
    SetUpIngester(port, 5000, dateOnly);
    ASSERT_TRUE(WaitFor([&] { return good.Messages().size() == 1; }, 30)) << ::testing::PrintToString(logger->Lines());
    Receive(2, 0, "Uplink maintenance today.\r\n");
    EXPECT_TRUE(WaitFor([&] { return good.Messages().size() == 2; }, 30)) << ::testing::PrintToString(logger->Lines());
    EXPECT_TRUE(Lines("OUTP: Email output: ADMIN for ops@example.org was kept by an earlier run").empty());
    // The server has the mail a moment before the sender hears it took it and forgets it.
    EXPECT_TRUE(WaitFor([&] { return SpooledFiles() == 0u; }, 10)) << SpooledFiles() << " still spooled";
}

// Where the system keeps libfaketime (package faketime); empty when it has none.
std::string FindFaketime() {
    std::error_code error;
    fs::recursive_directory_iterator it(fs::path("/usr") / "lib", fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() == "libfaketime.so.1") return it->path().string();
        if (it.depth() >= 2) it.disable_recursion_pending();
    }
    return {};
}

// The station's home of the test that runs this one in a process of its own (empty: none).
std::string StationOfParent() {
    const char* home = std::getenv("HALVARN_TEST_STATION");
    return home ? home : "";
}

// A mail that a server which answers fails (451 to its data) is set aside once it has failed
// for a day, counted from its first failure across a restart: the first run sees it fail, the
// next run, in a process of its own a day and an hour later (libfaketime), sets it aside at its
// first try and sends the next.
TEST_F(EmailPeerBounds, AMailFailingForADayIsSetAsideAfterARestart) {
    const std::string faketime = FindFaketime();
    if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
    const std::string later = test::CommandOutput("LD_PRELOAD=" + faketime + " FAKETIME=+25h date +%s");
    if (std::atoll(later.c_str()) < static_cast<long long>(std::time(nullptr)) + 24 * 3600)
        GTEST_SKIP() << "libfaketime does not work here: " << later;
    test::SmtpServer server("--mode drip --refuse-body 'Service message 1'");
    ASSERT_TRUE(server.ready());
    SetUpIngester(server.port(), 5000, [](CEmailOutput& output, CEmailOutputSettings&) { output.SetRetry(300); });
    Receive(1);
    ASSERT_TRUE(WaitFor([&] { return !Lines(kFailure).empty(); }, 30)) << ::testing::PrintToString(logger->Lines());
    EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
    ingester.reset();
    ASSERT_EQ(SpooledFiles(), 1u);

    const fs::path lines = dir / "next-run.txt";
    const std::string command =
        // A sanitizer build's runtime would refuse to start behind the preloaded libfaketime.
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD=" + faketime +
        " FAKETIME=+25h FAKETIME_DONT_FAKE_MONOTONIC=1 HALVARN_TEST_STATION='" +
        std::getenv("HOME") + "' HALVARN_TEST_SMTP_PORT=" + std::to_string(server.port()) + " HALVARN_TEST_LINES='" +
        lines.string() + "' '" + GetRunningProgramPath() +
        "' --gtest_also_run_disabled_tests --gtest_filter=EmailPeerBounds.DISABLED_TheNextRunADayLater";
    test::ChildProcess next(command, (dir / "next-run.log").string());
    EXPECT_EQ(next.Wait(120000), 0) << test::ReadWholeFile(dir / "next-run.log");
    const std::string said = test::ReadWholeFile(lines);
    EXPECT_EQ(Count(said, "OUTP: Email output: !!! Set aside ADMIN for ops@example.org, which the SMTP server "
                          "\"127.0.0.1\" failed for 25 hours: the message was sent, but the SMTP server \"127.0.0.1\" did "
                          "not take it: the server answered "
                          "\"451 4.3.0 not this one\"; its file is "),
              1u)
        << said;
    EXPECT_EQ(SequencesOf(server.Messages()), std::vector<int>{2});
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(SpoolFolder()))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"00000000000000000001.mail.set-aside"});
}

// The next run of the test above, at its station, with the clock it was given.
TEST_F(EmailPeerBounds, DISABLED_TheNextRunADayLater) {
    const std::string home = StationOfParent();
    if (home.empty()) GTEST_SKIP() << "run by AMailFailingForADayIsSetAsideAfterARestart";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("HALVARN_REGISTRY", (home + "/registry.sqlite").c_str(), 1);
    SetUpIngester(std::atoi(std::getenv("HALVARN_TEST_SMTP_PORT")), 5000,
                  [](CEmailOutput& output, CEmailOutputSettings&) { output.SetRetry(300); });
    Receive(2);
    EXPECT_TRUE(WaitFor([&] { return !Lines(kSent).empty(); }, 60));
    std::ofstream out(std::getenv("HALVARN_TEST_LINES"));
    for (const std::string& line : logger->Lines()) out << line << "\n";
}

}  // namespace
}  // namespace halvarn
