// The e-mail output at a real SMTP server (aiosmtpd) on loopback: the subject, the body as it
// arrives, STARTTLS with AUTH LOGIN against a CA made with openssl, the refused unencrypted
// sign-in, a silent server, and which MSG "SERVICE" sets are sent.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/socket.h"
#include "outputs/email_output.h"
#include "layers/layer_test_support.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/presentation_layer.h"
#include "smtp_test_support.h"
#include "support/made_up_password.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FakeFile;
using test::RecordingLogger;
using test::SmtpServer;

// Sends text products through the e-mail outputs 3110 and 3111 to a local server and checks what
// arrives, what is logged and how often something is sent. Use makes the output, its settings and
// one job, the test fills in the port, and then Receive and Produce run once for each set. Mail
// goes out on the output's own thread, so a true from Produce does not mean it has arrived; the
// tests wait for the server or for a log line first. The helpers read the fixture's subType, which
// must match the job's.
constexpr int64_t kBase = 1700000000;
constexpr int32_t kText = 2;

// The part of a stored message behind its header block.
std::string BodyOf(const std::string& message) {
    // The first blank line ends the headers; later ones belong to the body and stay in it. A
    // message without any gives an empty string.
    const size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : message.substr(end + 4);
}

// The 2 keeps the line break of the last header line, so every header line in the result is
// complete. The message must contain a blank line.
std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

// Starting the search with a line break keeps "Subject: " inside another header from matching. The
// search text is 11 characters long, so with a match at 100 the subject starts at 111 and runs to
// the next line break, which is looked for from 102 to get past the one at 100.
std::string SubjectOf(const std::string& message) {
    const size_t start = message.find("\r\nSubject: ");
    if (start == std::string::npos) return {};
    const size_t end = message.find("\r\n", start + 2);
    return message.substr(start + 11, end - start - 11);
}

class EmailOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (test::RunCommand("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
            GTEST_SKIP() << "aiosmtpd is not installed";
        RegisterEmailOutputs();
        logger.SetName("Ingest Z");
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(received);
    }
    // Makes the output kind id the one of the text type, with one job for "VIS006".
    void Use(int32_t id) {
        // Drops an output made earlier, so that the kind starts fresh. The settings are not
        // cleared: a second call in one test would add a second job.
        outputs.types.clear();
        output = static_cast<CEmailOutput*>(outputs.GetOrAddType(kText)->GetOrCreateOutput(id, &layer));
        // caFile is read here, so a test that needs a CA has to set it before it calls Use.
        output->SetTransport(5000, 5000, 5000, caFile);
        kind = static_cast<CEmailOutputSettings*>(settings.GetOrAddType(kText, "")->GetOrAddOutput(id));
        kind->from = "station@example.org";
        kind->host = "127.0.0.1";
        job = static_cast<CEmailOutputJob*>(kind->AddJob(nullptr));
        job->service = "MSG4";
        // Copied once: a test that changes subType later must change the job's as well, or the two
        // no longer match.
        job->subType = subType;
        job->products = {{0, "VIS006"}};
        // One field with two recipients, one of them with a display name; the server must see two
        // bare addresses.
        job->to = "ops@example.org, Duty <duty@example.org>";
    }
    void Receive(int64_t time, const std::string& text, int32_t sequence = 0) {
        // The sequence is part of the name, so sets of the same time do not overwrite each other's
        // file.
        const fs::path path = received / ("r" + std::to_string(time) + "_" + std::to_string(sequence));
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the tree gets the file.
        std::ofstream(path, std::ios::binary) << text;
        tree.AddFile(new FakeFile({.path = path.string(), .time = kBase + time, .sequence = sequence, .type = kText,
                                   .subType = subType}));
    }
    bool Produce(int64_t time) {
        return outputs.Produce(&tree, "MSG4", kText, subType, CTimeEx(kBase + time), &settings, false, true, false,
                               false);
    }
    // The output sends on its own thread: waits (bounded) for the server to hold n messages.
    static bool WaitForMessages(const SmtpServer& server, size_t n) {
        // Waits up to 30 seconds for at least n messages, then requires exactly n, so one too many
        // fails as well. With n at 0 it returns at once and says nothing about a message still on
        // its way.
        return test::WaitFor([&] { return server.Messages().size() >= n; }, 30) && server.Messages().size() == n;
    }
    std::string Local(int64_t time, const char* format = "%Y-%m-%d %H:%M:%S") {
        return CTimeEx(kBase + time).FormatLocal(format);
    }

    test::TempDir dir;
    fs::path received = dir / "received";
    std::string caFile;
    std::string subType = "Full disk";
    RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"Test", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    // Borrowed pointers, set by Use: the output belongs to outputs, the settings and the job to
    // settings.
    CEmailOutput* output = nullptr;
    CEmailOutputSettings* kind = nullptr;
    CEmailOutputJob* job = nullptr;
};

TEST_F(EmailOutput, TheMessageCarriesTheSubjectAndTheTextUnchanged) {
    SmtpServer server;
    ASSERT_TRUE(server.ready());
    Use(3110);
    kind->port = server.port();
    kind->dateFormat = "%d.%m.%Y %H%M";
    // A stored user and password are not used while "SMTP authenticate" is off.
    kind->user = "someone";
    kind->password = test::MadeUpPassword();

    // SMTP ends the text at a line with a single dot, so a leading dot has to be doubled on the
    // way and restored by the server. The lines with one dot, two dots and a dot alone would
    // arrive changed or cut off if that went wrong. The mix of line ends shows that a bare LF
    // becomes CR LF, an existing CR LF is not doubled, and the last line gets one.
    const std::string text = "First line\n.starts with a dot\n..two dots\nbare LF\r\nCR LF\n.\nlast";
    Receive(100, text);
    ASSERT_TRUE(Produce(100)) << ::testing::PrintToString(logger.Lines());
    ASSERT_TRUE(WaitForMessages(server, 1)) << ::testing::PrintToString(logger.Lines());
    const std::string message = server.Messages()[0];
    EXPECT_EQ(BodyOf(message), "First line\r\n.starts with a dot\r\n..two dots\r\nbare LF\r\nCR LF\r\n.\r\nlast\r\n");
    // The subject is the logger's name, the sub-type, the product and the set's local time in the
    // chosen format, parted by spaces.
    EXPECT_EQ(SubjectOf(message), "Ingest Z Full disk VIS006 " + Local(100, "%d.%m.%Y %H%M"));
    EXPECT_NE(server.Envelopes()[0].find("\nFROM station@example.org\nRCPT ops@example.org\nRCPT duty@example.org\n"),
              std::string::npos);
    EXPECT_EQ(server.Events(), "");  // no sign-in
    // The server can hold the message before the sending thread has logged it, so the log line
    // needs a wait of its own.
    EXPECT_TRUE(test::WaitFor([&] { return !logger.LinesOf("OUTP: Email output: Sent").empty(); }, 10));
    EXPECT_EQ(logger.LinesOf("OUTP: Email output: Sent"),
              std::vector<std::string>{"OUTP: Email output: Sent VIS006 to ops@example.org, Duty <duty@example.org>"});

    // The subject's ingester part, and a sub-type that tries to add a header line.
    struct Case {
        std::function<void()> arrange;
        std::string subType;
        std::string subject;
    };
    // An empty logger name still leaves its space in front, while no logger at all leaves neither.
    // In the last case CR and LF are dropped, which joins "Y" and "Bcc" into one subject line and
    // adds no header. The cases depend on their order, as the last one puts back the logger that
    // the second took away.
    const Case cases[] = {
        {[&] { logger.SetName(""); }, "Full disk", " Full disk VIS006 "},
        {[&] { layer.SetLogger(nullptr); }, "Full disk", "Full disk VIS006 "},
        {[&] { layer.SetLogger(&logger), logger.SetName("Z"); }, "Y\r\nBcc: evil@example.org", "Z YBcc: evil@example.org VIS006 "},
    };
    int64_t time = 100;
    for (const Case& c : cases) {
        c.arrange();
        subType = c.subType;
        job->subType = subType;
        time += 100;
        Receive(time, "text");
        ASSERT_TRUE(Produce(time));
        // The first message was sent at 100, so the cases at 200, 300 and 400 expect 2, 3 and 4
        // messages in total.
        ASSERT_TRUE(WaitForMessages(server, static_cast<size_t>(time / 100)));
        const std::string last = server.Messages().back();
        EXPECT_EQ(SubjectOf(last), c.subject + Local(time, "%d.%m.%Y %H%M"));
        EXPECT_EQ(HeaderOf(last).find("\r\nBcc"), std::string::npos);
        EXPECT_EQ(BodyOf(last), "text\r\n");
    }
    EXPECT_EQ(server.Messages().size(), 4u);
}

TEST_F(EmailOutput, SignInOnlyOverTlsUnlessUnencryptedSignInIsAllowed) {
    std::string password = test::MadeUpPassword();
    // Replacing all but letters and digits keeps the shell from reading anything into the
    // password. The cast is needed because isalnum is undefined for negative values.
    for (char& c : password)  // it goes to the server's command line
        if (!isalnum(static_cast<unsigned char>(c))) c = 'p';
    const auto certs = test::MakeCertificates(dir.path());
    ASSERT_FALSE(certs.caFile.empty());
    caFile = certs.caFile;
    Use(3110);
    {
        SmtpServer server("--tls " + certs.certFile + " " + certs.keyFile + " --auth station:" + password);
        ASSERT_TRUE(server.ready());
        kind->port = server.port();
        kind->authenticate = true;
        kind->user = "station";
        kind->password = password;
        Receive(100, "over TLS");
        ASSERT_TRUE(Produce(100));
        ASSERT_TRUE(WaitForMessages(server, 1));
        EXPECT_EQ(server.Events(), "AUTH LOGIN tls=True ok=True\n");
        EXPECT_EQ(BodyOf(server.Messages()[0]), "over TLS\r\n");
    }
    {
        // This server offers a sign-in but no TLS. The settings still hold the user and password
        // from the block above; only the port changes.
        SmtpServer server("--auth station:" + password + " --plain-auth");
        ASSERT_TRUE(server.ready());
        kind->port = server.port();
        Receive(200, "plain");
        // True although the mail cannot go out yet: it has been taken on and is kept.
        EXPECT_TRUE(Produce(200));
        // Kept: sent by the output's own thread, which finds no sign-in it may use.
        ASSERT_TRUE(test::WaitFor([&] { return !logger.LinesOf("OUTP: Email output: !!! Failed to send").empty(); }, 30));
        EXPECT_EQ(server.Events(), "");  // the credentials never went out
        EXPECT_TRUE(server.Messages().empty());

        // Allowed: the mail kept for the refused sign-in goes first, at once.
        kind->allowPlainAuthentication = true;
        Receive(300, "plain later");
        ASSERT_TRUE(Produce(300));
        ASSERT_TRUE(WaitForMessages(server, 2));
        // Two sign-ins for two mails, both without TLS.
        EXPECT_EQ(server.Events(), "AUTH LOGIN tls=False ok=True\nAUTH LOGIN tls=False ok=True\n");
        EXPECT_EQ(BodyOf(server.Messages()[0]), "plain\r\n");
        EXPECT_EQ(BodyOf(server.Messages()[1]), "plain later\r\n");
    }
    // The password must not show up in any log line, after successful sends or refused ones.
    for (const std::string& line : logger.Lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;

    // User and password are stored scrambled and read back whole.
    ASSERT_TRUE(settings.Save(RegCurrentUser(), "Software\\Test\\Outputs", nullptr));
    EXPECT_FALSE(test::StoreFilesContain(password));
    CDataOutputSettingsArray loaded;
    loaded.GetOrAddType(kText, "")->GetOrAddOutput(3110);
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\Test\\Outputs", true, nullptr));
    // The cast also proves that the loaded entry is of the e-mail kind.
    const auto* back = dynamic_cast<CEmailOutputSettings*>(loaded.FindType(kText)->FindOutput(3110));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->user, "station");
    EXPECT_EQ(back->password, password);
    EXPECT_TRUE(back->allowPlainAuthentication);
}

TEST_F(EmailOutput, ASilentServerFailsWithinTheClientsTimeout) {
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    CWizSyncSocket listener;  // connections complete in the kernel; nobody ever answers
    ASSERT_TRUE(listener.Create(port, 1, CWizSyncSocket::kStream, "127.0.0.1"));
    Use(3110);
    kind->port = port;
    // Replaces the 5 seconds set by Use. The 1000 is in milliseconds and comes back as "within 1
    // s" in the expected log line.
    output->SetTransport(1000, 500, 500, "");
    Receive(100, "unheard");
    // Kept at once; the output's own thread finds the server silent.
    EXPECT_TRUE(Produce(100));
    // The failure line and the alarm are compared right after this wait, so the test relies on the
    // "Kept" line being logged after them.
    ASSERT_TRUE(test::WaitFor([&] { return !logger.LinesOf("OUTP: Email output: Kept ").empty(); }, 30));
    // The reason in the log line and in the one alarm.
    const std::string line = "Failed to send VIS006 to ops@example.org, Duty <duty@example.org>: the SMTP server "
                             "\"127.0.0.1\" took the connection but did not greet: no reply to the greeting within 1 s";
    EXPECT_EQ(logger.LinesOf("OUTP: Email output: !!! Failed to send"),
              std::vector<std::string>{"OUTP: Email output: !!! " + line});
    // The alarm carries the logger's name and the same text as the log line, without the
    // exclamation marks.
    EXPECT_EQ(logger.Alarms(), std::vector<std::string>{"Ingest Z|2|Output: Email output: " + line});
    // Not lost: kept for the server.
    EXPECT_EQ(logger.LinesOf("OUTP: Email output: Kept "),
              std::vector<std::string>{"OUTP: Email output: Kept 1 mail for the SMTP server \"127.0.0.1\", which did "
                                       "not answer; tried again in 60 s"});
}

TEST_F(EmailOutput, MsgSendsEachServiceMessageOnce) {
    SmtpServer server;
    ASSERT_TRUE(server.ready());
    // Set before Use, which copies it into the job.
    subType = "SERVICE";
    Use(3111);
    kind->port = server.port();
    struct Case {
        const char* subType;
        int32_t sequence;
        bool sent;
    };
    // After the first case instance 5 has been sent, so 5 and 4 are held back and 6 goes out.
    // Sequence 9 is higher still but has the wrong sub-type. The running total is 1, 1, 1, 2, 2.
    const Case cases[] = {
        {"SERVICE", 5, true},   // nothing recorded yet: sent
        {"SERVICE", 5, false},  // the same instance again
        {"SERVICE", 4, false},  // an older one
        {"service", 6, true},   // a newer one; the sub-type ignores case
        {"ADMIN", 9, false},    // not a service message
    };
    int64_t time = 0;
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subType) + " " + std::to_string(c.sequence));
        subType = c.subType;
        // The job follows the sub-type of each case, so "ADMIN" is turned down by the output
        // itself and not because the job does not match.
        job->subType = c.subType;
        // Each case has a new time, so a repeated instance is recognised by its sequence number
        // and not by its time.
        time += 100;
        Receive(time, "message " + std::to_string(c.sequence), c.sequence);
        // Holding a message back counts as success too.
        EXPECT_TRUE(Produce(time));
        expected += c.sent;
        EXPECT_TRUE(WaitForMessages(server, expected));
        // Watches one more second for a message that should not come, since the wait above can
        // return before a late one arrives.
        EXPECT_FALSE(test::WaitFor([&] { return server.Messages().size() > expected; }, 1));
    }
}

TEST(EmailOutputSettings, DefaultsAndDescription) {
    CEmailOutputSettings settings;
    EXPECT_EQ(settings.port, 25);
    EXPECT_FALSE(settings.authenticate);
    EXPECT_FALSE(settings.allowPlainAuthentication);
    EXPECT_EQ(settings.dateFormat, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(settings.GetKindName(), "Email");
    CEmailOutputJob job;
    job.service = "MSG4";
    // With only the service set, each of the other fields shows its placeholder, and the recipient
    // has a wording of its own.
    EXPECT_EQ(job.GetDescription(),
              "Service: MSG4\r\nData type: (none specified)\r\nProduct: (none specified)\r\nSend to: (no address specified)");
}

}  // namespace
}  // namespace halvarn
