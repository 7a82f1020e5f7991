// The MSG e-mail output of the EUMETCast HRIT ingester, as the program runs it, at SMTP servers
// that never answer or answer every step late: each mail fails within its total time with the
// reason and one alarm, and a stop (the page's Stop, or the bounded stop a SIGTERM runs) ends
// the wait at once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/socket.h"
#include "layers/layer_test_support.h"
#include "missions/msg_test_files.h"
#include "outputs/email_output.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "smtp_test_support.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

// The ingester's logger, whose lines outlive it (a layer's last words come as it goes).
struct KeptLogger : test::RecordingLogger {
    explicit KeptLogger(std::vector<std::string>* keep) : keep(keep) {}
    ~KeptLogger() override { *keep = Lines(); }
    std::vector<std::string>* keep;
};

constexpr const char* kFailure = "OUTP: Email output: !!! Failed to send ADMIN to ops@example.org: ";

class EmailPeerBounds : public ::testing::Test {
protected:
    // The ingester with one e-mail job for MSG4 service messages at the port, each mail
    // bounded by totalMs.
    void SetUpIngester(int port, int totalMs) {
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
        auto* kind = dynamic_cast<CEmailOutputSettings*>(settings->outputs.GetOrAddType(2, "")->GetOrAddOutput(3111));
        ASSERT_TRUE(kind);
        settings->outputs.enabled = true;
        kind->enabled = true;
        kind->from = "station@example.org";
        kind->host = "127.0.0.1";
        kind->port = port;
        auto* job = static_cast<CEmailOutputJob*>(kind->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "SERVICE";
        job->products = {{0, "ADMIN"}};
        job->to = "ops@example.org";
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
        auto* output = dynamic_cast<CEmailOutput*>(layer->GetOutputs().GetOrAddType(2)->GetOrCreateOutput(3111, layer));
        ASSERT_TRUE(output);
        output->SetTotalTime(totalMs);
        ASSERT_TRUE(ingester->Start(true, false, false));
        ASSERT_TRUE(WaitFor([&] { return ingester->AreAllLayersRunning(); }, 10));
    }
    void TearDown() override {
        if (ingester) StopIngesterBounded(*ingester, 60000, false);
    }
    // A service message of the sequence number, 15 minutes a number after 12:00, put into
    // "Received" as the reception does.
    void Receive(int sequence) {
        const fs::path made = dir / "made";
        fs::create_directories(made);
        test::MSGFileSpec spec;
        spec.name = test::MSGName('H', "MSG4", "SERVICE", "ADMIN", "0000" + std::to_string(sequence),
                                  "2026030112" + std::to_string(15 * sequence),
                                  "__");
        spec.type = 2;
        const std::string text = "Service message " + std::to_string(sequence) + "\r\n";
        spec.data.assign(text.begin(), text.end());
        const fs::path path = test::WriteMSGFile(made, spec);
        fs::rename(path, GetDefaultReceivedFolder() / path.filename());
    }
    std::vector<std::string> Lines(const std::string& start) { return logger->LinesOf(start); }
    size_t MailAlarms() {
        size_t count = 0;
        for (const std::string& alarm : logger->Alarms())
            if (alarm.find("Email output: ") != std::string::npos) ++count;
        return count;
    }

    test::TempDir dir;
    std::unique_ptr<CIngester> ingester;
    test::RecordingLogger* logger = nullptr;
    std::vector<std::string> kept;  // the lines of the last ingester, once it has gone
};

// A server that takes the connection and never answers, and one that answers every step a
// second late (within every step's time-out): each mail fails at its total time, with the
// reason and one alarm, and the next mail is taken.
TEST_F(EmailPeerBounds, SilentAndSlowServersFailEachMailWithinItsTotalTime) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    struct Case {
        const char* name;
        std::string server;  // drip mode's arguments; empty: a listener that never answers
    };
    for (const Case& c : {Case{"silent", ""}, Case{"slow", "--mode drip --delay 1"}}) {
        SCOPED_TRACE(c.name);
        CWizSyncSocket listener;
        std::unique_ptr<test::SmtpServer> server;
        int at = port;
        if (c.server.empty()) {
            ASSERT_TRUE(listener.Create(port, 4, CWizSyncSocket::kStream, "127.0.0.1"));
        } else {
            server = std::make_unique<test::SmtpServer>(c.server);
            ASSERT_TRUE(server->ready());
            at = server->port();
        }
        SetUpIngester(at, 2000);
        Receive(1);
        Receive(2);
        ASSERT_TRUE(WaitFor([&] { return Lines(kFailure).size() == 2; }, 30))
            << ::testing::PrintToString(logger->Lines());
        for (const std::string& line : Lines(kFailure))
            EXPECT_EQ(line, std::string(kFailure) +
                                "the SMTP server \"127.0.0.1\" did not take the message within 2 seconds");
        EXPECT_EQ(MailAlarms(), 2u) << ::testing::PrintToString(logger->Alarms());
        EXPECT_TRUE(StopIngesterBounded(*ingester, 10000, false));
        if (server) EXPECT_TRUE(server->Messages().empty());
        ingester.reset();
    }
}

// A stop while a mail waits for a silent server ends the wait at once, whichever way it comes:
// the page's Stop, or the bounded stop of the whole ingester that the program runs on SIGTERM.
// The mail is no failure: it goes again after the next start.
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
        EXPECT_EQ(Lines("OUTP: Email output: Stopped producing \"").size(), 1u)
            << ::testing::PrintToString(logger->Lines());
        EXPECT_TRUE(Lines(kFailure).empty());
        EXPECT_EQ(MailAlarms(), 0u) << ::testing::PrintToString(logger->Alarms());
        ingester.reset();
        // Closed without a next start: the mail kept for it is dropped, and said so.
        size_t dropped = 0;
        for (const std::string& line : kept)
            dropped += line == "OUTP: !!! Dropped at close: 0 received files and 1 production cut short by the stop; "
                               "the files stay in the archive";
        EXPECT_EQ(dropped, 1u) << ::testing::PrintToString(kept);
    }
}

}  // namespace
}  // namespace halvarn
