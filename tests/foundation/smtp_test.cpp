#include "foundation/mail_message.h"
#include "foundation/smtp_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "foundation/socket.h"
#include "smtp_test_support.h"

namespace halvarn {
namespace {

using test::SmtpServer;

TEST(MailMessage, RecipientsAndAddresses) {
    CMailMessage m("Station <station@example.org>",
                   " ops@example.org ,, Duty Officer <duty@example.org>,", "s", "b");
    ASSERT_EQ(m.GetRecipients().size(), 2u);
    EXPECT_EQ(m.GetRecipients()[0], "ops@example.org");
    EXPECT_EQ(m.GetRecipientsText(", "), "<ops@example.org>, Duty Officer <duty@example.org>");

    struct { const char* text; const char* address; const char* formatted; } cases[] = {
        {"a@b.c", "a@b.c", "<a@b.c>"},
        {"Name <a@b.c>", "a@b.c", "Name <a@b.c>"},
        {"a@b.c>", "a@b.c", "<a@b.c>>"},
        {">x <a@b.c>", "", "<>x <a@b.c>>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMailMessage::ExtractAddress(c.text), c.address) << c.text;
        EXPECT_EQ(CMailMessage::FormatAddress(c.text), c.formatted) << c.text;
    }
    EXPECT_TRUE(CMailMessage::IsSafeAddress("ops@example.org"));
    for (const char* bad : {"a\r\nRCPT TO:<x@y>", "a\nb", "a\tb", "a<b", "a>b", "a\x7f"}) {
        EXPECT_FALSE(CMailMessage::IsSafeAddress(bad)) << bad;
    }
    EXPECT_EQ(CMailMessage::StripLineBreaks("Product\r\nBcc: x\r"), "ProductBcc: x");
}

TEST(SmtpClient, BodyLinesEndInCrLfAndAreDotStuffed) {
    struct { const char* body; const char* wire; } cases[] = {
        {"one\r\n", "one\r\n"},
        {"one", "one\r\n"},
        {".", "..\r\n"},
        {".lead\n.\nmid.dle\r\n..", "..lead\r\n..\r\nmid.dle\r\n...\r\n"},
        {"bare\rcr\n\nend", "bare\r\ncr\r\n\r\nend\r\n"},
        {"", "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(CSMTPClient::EncodeBody(c.body), c.wire) << c.body;
}

// What the server must hold after the Date line for the message of the two tests below.
const char* const kExpectedAfterDate =
    "To: <ops@example.org>, Duty Officer <duty@example.org>\r\n"
    "From: Station <station@example.org>\r\n"
    "Subject: Product X Bcc: evil@example.org\r\n"
    "\r\n"
    "First line\r\n"
    ".\r\n"
    ".hidden line\r\n"
    "last line\r\n";

void SendSampleAndCheck(SmtpServer& server, CSMTPClient& client, const char* helo) {
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    int rc = client.SendMail("Station <station@example.org>",
                             "ops@example.org, , Duty Officer <duty@example.org>",
                             "Product X\r\n Bcc: evil@example.org",
                             "First line\n.\n.hidden line\r\nlast line");
    ASSERT_EQ(rc, 0) << client.GetErrorText();
    EXPECT_EQ(client.GetErrorText(), "The email message was sent successfully.");
    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mails[0], m,
                                  std::regex("^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                             "[A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")))
        << mails[0];
    EXPECT_EQ(mails[0].substr(m.length()), kExpectedAfterDate);
    EXPECT_EQ(server.Envelopes()[0], std::string("HELO ") + helo +
                                         "\nFROM station@example.org\nRCPT ops@example.org\n"
                                         "RCPT duty@example.org\n");
}

TEST(SmtpClient, PlainMailArrivesByteExact) {
    SmtpServer server;
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    SendSampleAndCheck(server, client, "example.org");
}

// A body read a byte at a time (a CR at the end of one piece, its LF at the start of the next,
// a dot at a line's start) arrives as the whole one does; a body that cannot be read ends the
// connection before the end of the data: nothing stored, and the mail refused for good.
TEST(SmtpClient, ABodyReadInPiecesArrivesAsTheWholeDoes) {
    SmtpServer server;
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    const std::string body = "First line\n.\n.hidden line\r\nlast line";
    size_t at = 0;
    const auto byByte = [&](char* buffer, size_t) -> long long {
        if (at == body.size()) return 0;
        buffer[0] = body[at++];
        return 1;
    };
    ASSERT_EQ(client.SendMail("Station <station@example.org>", "ops@example.org, , Duty Officer <duty@example.org>",
                              "Product X\r\n Bcc: evil@example.org", byByte),
              CSMTPClient::kSent)
        << client.GetFailureText();
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string mail = server.Messages()[0];
    EXPECT_EQ(mail.substr(mail.find("\r\n") + 2), kExpectedAfterDate);

    at = 0;
    const auto failing = [&](char* buffer, size_t) -> long long {
        if (at == 5) return -1;
        buffer[0] = body[at++];
        return 1;
    };
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", failing), CSMTPClient::kBodyUnreadable);
    EXPECT_TRUE(client.WasRefused());
    EXPECT_EQ(client.GetErrorText(), "the message's text could not be read");
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(SmtpClient, ServerAnsweringOneByteAtATime) {
    SmtpServer server("--mode drip");
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    SendSampleAndCheck(server, client, "example.org");
    EXPECT_NE(server.Events().find("CMD QUIT\n"), std::string::npos);
    EXPECT_EQ(server.Events().find("CMD QUIT \n"), std::string::npos);
}

TEST(SmtpClient, AuthLoginAfterStartTls) {
    test::TempDir dir;
    auto certs = test::MakeCertificates(dir.path());
    ASSERT_FALSE(certs.caFile.empty());
    SmtpServer server("--tls " + certs.certFile + " " + certs.keyFile + " --auth station:s3cret");
    ASSERT_TRUE(server.ready());

    for (const char* host : {"127.0.0.1", "localhost"}) {
        CSMTPClient client;
        client.SetCAFile(certs.caFile);
        client.SetHost(host);
        client.SetPort(server.port());
        client.SetAuthentication(true, "station", "s3cret");
        ASSERT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", "body"), 0)
            << host << ": " << client.GetErrorText();
    }
    EXPECT_EQ(server.Messages().size(), 2u);
    EXPECT_EQ(server.Events(), "AUTH LOGIN tls=True ok=True\nAUTH LOGIN tls=True ok=True\n");

    // A wrong password is refused by the server.
    CSMTPClient client;
    client.SetCAFile(certs.caFile);
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    client.SetAuthentication(true, "station", "wrong");
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", "body"), -34);
    EXPECT_EQ(client.GetErrorText(), "an unknown error (-34) occurred");

    // A certificate from an authority we do not trust: no credentials are sent.
    auto other = test::MakeCertificates(dir.path(), "other");
    CSMTPClient untrusting;
    untrusting.SetCAFile(other.caFile);
    untrusting.SetHost("127.0.0.1");
    untrusting.SetPort(server.port());
    untrusting.SetAuthentication(true, "station", "s3cret");
    EXPECT_EQ(untrusting.SendMail("station@example.org", "ops@example.org", "s", "body"), -32);
    EXPECT_EQ(server.Events().size(), std::string("AUTH LOGIN tls=True ok=True\n").size() * 2 +
                                          std::string("AUTH LOGIN tls=True ok=False\n").size());
    EXPECT_EQ(server.Messages().size(), 2u);
}

TEST(SmtpClient, AuthOverPlainConnectionOnlyWhenAllowed) {
    SmtpServer server("--auth station:s3cret --plain-auth");
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    client.SetAuthentication(true, "station", "s3cret");
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", "b"), -36);
    EXPECT_NE(client.GetErrorText().find("offers no encryption"), std::string::npos);
    EXPECT_EQ(server.Events(), "");
    EXPECT_TRUE(server.Messages().empty());

    client.SetAllowPlainAuthentication(true);
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", "b"), 0) << client.GetErrorText();
    EXPECT_EQ(server.Events(), "AUTH LOGIN tls=False ok=True\n");
}

// Each failure says how far the mail got: no connection (nobody listening, no answer to the
// connect), a connection the server never greeted, a body cut short, or the whole message sent
// and then refused or never confirmed; each within its bound.
TEST(SmtpClient, EachFailureSaysHowFarTheMailGot) {
    struct Case {
        const char* name;
        std::function<int()> peer;  // the port of a peer it sets up
        int result;
        std::string text;
    };
    std::unique_ptr<CWizSyncSocket> listener;
    std::unique_ptr<test::UnansweredPort> unanswered;
    std::unique_ptr<SmtpServer> server;
    const auto drip = [&](const std::string& args) {
        server = std::make_unique<SmtpServer>("--mode drip " + args);
        return server->ready() ? server->port() : -1;
    };
    const Case cases[] = {
        {"nobody listening", [] { return test::FreeLoopbackPort(SOCK_STREAM); }, CSMTPClient::kNoConnection,
         "a connection to the SMTP server \"127.0.0.1\" could not be established: Connection refused"},
        {"the connect never answered",
         [&] {
             unanswered = std::make_unique<test::UnansweredPort>();
             return unanswered->ok() ? unanswered->port() : -1;
         },
         CSMTPClient::kNoConnection,
         "a connection to the SMTP server \"127.0.0.1\" could not be established: no connection within 1 s"},
        {"taken, never greeted",
         [&] {
             // The kernel completes connections; nobody ever answers.
             const int port = test::FreeLoopbackPort(SOCK_STREAM);
             listener = std::make_unique<CWizSyncSocket>();
             return listener->Create(port, 1, CWizSyncSocket::kStream, "127.0.0.1") ? port : -1;
         },
         CSMTPClient::kNoConnection,
         "the SMTP server \"127.0.0.1\" took the connection but did not greet: no reply to the greeting within 1 s"},
        {"closed 20 bytes into the data", [&] { return drip("--cut-data 20"); }, CSMTPClient::kDataFailed,
         "the message body could not be sent"},
        {"451 after the end of the data", [&] { return drip("--answer 'END=451 4.3.0 try later'"); },
         CSMTPClient::kDataFailed,
         "the message was sent, but the SMTP server \"127.0.0.1\" did not take it: the server answered \"451 4.3.0 "
         "try later\""},
        {"550 after the end of the data", [&] { return drip("--answer 'END=550 5.7.1 spam'"); },
         CSMTPClient::kDataFailed,
         "the message was sent, but the SMTP server \"127.0.0.1\" did not take it: the server answered \"550 5.7.1 "
         "spam\""},
        {"no reply to the end of the data", [&] { return drip("--hang end:30"); }, CSMTPClient::kDataFailed,
         "the message was sent, but the SMTP server \"127.0.0.1\" did not confirm that it took it: no reply to the "
         "end of the data within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = c.peer();
        ASSERT_GT(port, 0);
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        client.SetTimeouts(1000, 1000, 1000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", std::string(4000, 'x')), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
        EXPECT_EQ(client.GetFailureText(), c.text);
        EXPECT_FALSE(client.WasGreeted() && c.result == CSMTPClient::kNoConnection);
    }
}

// A server that greeted and then failed HELO is no connection that could not be made: the line
// says that it greeted, which step failed, and how.
TEST(SmtpClient, AServerThatGreetedAndThenFailedSaysWhichStep) {
    struct Case {
        const char* server;
        std::string text;
    };
    const Case cases[] = {
        {"--mode drip --hang helo:30",
         "the SMTP server \"127.0.0.1\" greeted, then HELO failed: no reply to HELO within 1 s"},
        {"--mode drip --answer 'HELO=421 4.3.2 busy'",
         "the SMTP server \"127.0.0.1\" greeted, then HELO failed: the server answered \"421 4.3.2 busy\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        SmtpServer server(c.server);
        ASSERT_TRUE(server.ready());
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.port());
        client.SetTimeouts(5000, 1000, 1000);
        EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::kNoConnection);
        EXPECT_TRUE(client.WasGreeted());
        EXPECT_EQ(client.GetFailureText(), c.text);
        EXPECT_FALSE(client.WasRefused());
    }
}

// Each step within its own time-out, the whole mail not: the total time ends it, and says so.
TEST(SmtpClient, TheTotalTimeBoundsAServerSlowAtEveryStep) {
    SmtpServer server("--mode drip --delay 0.4");
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    client.SetTimeouts(5000, 5000, 5000);
    client.SetTotalTimeout(1000);
    EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::kTimedOut);
    EXPECT_EQ(client.GetErrorText(), "the SMTP server \"127.0.0.1\" did not take the message within 1 second");
    EXPECT_TRUE(server.Messages().empty());
}

// A cancel (the ingester's stop) ends the wait for a silent server, or for a connect that is
// never answered, whatever its time-outs.
TEST(SmtpClient, ACancelEndsTheWaitForASilentServer) {
    for (const bool connecting : {false, true}) {
        SCOPED_TRACE(connecting ? "connecting" : "awaiting the greeting");
        int port = test::FreeLoopbackPort(SOCK_STREAM);
        CWizSyncSocket listener;
        test::UnansweredPort unanswered;
        if (connecting) {
            ASSERT_TRUE(unanswered.ok());
            port = unanswered.port();
        } else {
            ASSERT_TRUE(listener.Create(port, 1, CWizSyncSocket::kStream, "127.0.0.1"));
        }
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        client.SetTimeouts(60000, 60000, 60000);
        client.SetTotalTimeout(120000);
        std::atomic<bool> stop{false};
        client.SetCancel([&] { return stop.load(); });
        std::thread stopper([&] {
            // Until the connect hangs, or a while.
            for (int i = 0; i < 50 && connecting && unanswered.Hanging() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        const int result = client.SendMail("a@example.org", "b@example.org", "s", "b");
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
        EXPECT_EQ(result, CSMTPClient::kCancelled);
        EXPECT_EQ(client.GetErrorText(), "sending was given up for a stop");
        EXPECT_EQ(client.GetFailureText(), "sending was given up for a stop");
    }
}

TEST(SmtpClient, RefusedAddressesAndMissingRecipients) {
    SmtpServer server("--mode drip");
    ASSERT_TRUE(server.ready());
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    EXPECT_EQ(client.Send(nullptr), -10);
    EXPECT_EQ(client.GetErrorText(), "no message was supplied");

    EXPECT_TRUE(client.WasRefused());
    // No server could take these: refused for good, with no reply of the server's.
    EXPECT_EQ(client.SendMail("a@example.org\r\nRSET", "b@example.org", "s", "b"), -40);
    EXPECT_TRUE(client.WasRefused());
    EXPECT_EQ(client.SendMail("a@example.org", "b@example.org\r\nDATA", "s", "b"), -60);
    EXPECT_TRUE(client.WasRefused());
    EXPECT_EQ(client.SendMail("a@example.org", " , ", "s", "b"), -50);
    EXPECT_TRUE(client.WasRefused());
    EXPECT_EQ(client.GetFailedReply(), "");
    EXPECT_EQ(client.GetErrorText(), "no recipients were specified");
    std::string events = server.Events();
    EXPECT_EQ(events.find("RSET"), std::string::npos);
    EXPECT_EQ(events.find("DATA"), std::string::npos);
    EXPECT_EQ(events.find("RCPT"), std::string::npos);
    // Two sessions reached the server; each still ended with QUIT.
    EXPECT_EQ(events, "CMD HELO example.org\nCMD MAIL FROM:<a@example.org>\nCMD QUIT\n"
                      "CMD HELO example.org\nCMD MAIL FROM:<a@example.org>\nCMD QUIT\n");
    EXPECT_TRUE(server.Messages().empty());
}

long long Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A server that stores the message and then answers QUIT late: the message is sent, after a
// moment's wait for the 221 or at a stop, well within the total time.
TEST(SmtpClient, AMessageTheServerTookIsSentWhateverQuitMeets) {
    SmtpServer server("--mode drip --quit-delay 30");
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* name;
        int totalMs;
        bool stop;
    };
    const Case cases[] = {{"total time", 20000, false}, {"stop", 0, true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.port());
        client.SetTimeouts(20000, 20000, 20000);
        client.SetTotalTimeout(c.totalMs);
        // The stop comes while QUIT waits.
        if (c.stop) {
            client.SetCancel([&] {
                const std::string events = server.Events();
                size_t quits = 0;
                for (size_t at = events.find("CMD QUIT"); at != std::string::npos; at = events.find("CMD QUIT", at + 1))
                    ++quits;
                return quits > i;
            });
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::kSent)
            << client.GetErrorText();
        EXPECT_LT(Seconds(start), 8000);
        EXPECT_EQ(server.Messages().size(), i + 1);
    }
}

// What a failure means for the message: only a 5xx reply to the message refuses it for good; a
// 4xx reply or a connection lost mid-way is the server's, and passes. The reply is quoted.
TEST(SmtpClient, OnlyA5xxReplyToTheMessageRefusesItForGood) {
    struct Case {
        const char* name;
        std::string server;
        int result;
        bool refused;
        const char* reply;
    };
    const Case cases[] = {
        {"451 to MAIL FROM", "--answer 'MAIL=451 4.3.0 try later'", CSMTPClient::kMailFromFailed, false,
         "451 4.3.0 try later"},
        {"452 after the data", "--answer 'END=452 4.3.1 insufficient storage'", CSMTPClient::kDataFailed, false,
         "452 4.3.1 insufficient storage"},
        {"closed 20 bytes into the data", "--cut-data 20", CSMTPClient::kDataFailed, false, ""},
        {"421 to DATA", "--answer 'DATA=421 4.4.2 closing'", CSMTPClient::kDataFailed, false, "421 4.4.2 closing"},
        {"550 to RCPT TO, two lines", "--answer 'RCPT=550-5.1.1 no such\r\n550 5.1.1 user\x01'",
         CSMTPClient::kRecipientRefused, true, "550-5.1.1 no such 550 5.1.1 user"},
        {"554 after the data", "--answer 'END=554 5.6.0 refused'", CSMTPClient::kDataFailed, true,
         "554 5.6.0 refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server("--mode drip " + c.server);
        ASSERT_TRUE(server.ready());
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.port());
        client.SetTimeouts(5000, 5000, 5000);
        EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", std::string(4000, 'x')), c.result);
        EXPECT_EQ(client.WasRefused(), c.refused);
        EXPECT_EQ(client.GetFailedReply(), c.reply);
        EXPECT_TRUE(server.Messages().empty());
    }
}

// A server that takes STARTTLS and then drips its handshake a byte a second: the handshake
// ends at the reply time-out, or at a stop within a moment, like any plain wait.
TEST(SmtpClient, ADrippingTlsHandshakeIsBoundedAndStopped) {
    test::TempDir dir;
    const auto certs = test::MakeCertificates(dir.path());
    ASSERT_FALSE(certs.caFile.empty());
    SmtpServer server("--mode tlsdrip");
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* name;
        int stopAfterMs;  // 0: none
        int result;
        long long withinMs;
    };
    const Case cases[] = {{"time-out", 0, CSMTPClient::kNoSecureConnection, 3000 + 3000},
                          {"stop", 1000, CSMTPClient::kCancelled, 1000 + 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.port());
        client.SetCAFile(certs.caFile);
        client.SetAuthentication(true, "station", "s3cret");
        client.SetTimeouts(3000, 3000, 3000);
        const auto start = std::chrono::steady_clock::now();
        client.SetCancel([&] { return c.stopAfterMs > 0 && Seconds(start) >= c.stopAfterMs; });
        EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), c.result);
        EXPECT_LT(Seconds(start), c.withinMs);
    }
    EXPECT_EQ(server.Events(), "CMD EHLO example.org\nCMD STARTTLS\nCMD EHLO example.org\nCMD STARTTLS\n");
}

// A server that answers EHLO with a reply that never ends: the mail fails at the reply's cap,
// with the reason, at once and without the client's memory growing.
TEST(SmtpClient, AnEndlessReplyFailsTheMailAtItsCap) {
    SmtpServer server("--mode endless");
    ASSERT_TRUE(server.ready());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.port());
    client.SetAuthentication(true, "station", "s3cret");
    client.SetTotalTimeout(3000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::kReplyTooLong);
    EXPECT_LT(Seconds(start), 2500);
    EXPECT_EQ(client.GetErrorText(), "the SMTP server \"127.0.0.1\" sent a reply longer than 8192 bytes");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

// Several mails on one connection kept open: a mail put off before its data (a 450 to its
// recipient) or at its end (451) leaves the connection to the next, which gets a clean
// transaction (RSET, its own envelope); one QUIT at the end. A kept connection the server has
// dropped since (it restarted) gives way to a fresh one, and the mail goes.
TEST(SmtpClient, AKeptConnectionCarriesTheNextMailsAndIsMadeAnewWhenDropped) {
    auto server = std::make_unique<SmtpServer>(
        "--mode drip --whole-replies --note-connects --refuse-body 'filtered' "
        "--refuse-rcpt 'old@example.org=450 4.2.1 try again later'");
    ASSERT_TRUE(server->ready());
    const int port = server->port();
    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.SetTimeouts(5000, 5000, 5000);
    client.SetKeepOpen(true);
    const struct {
        const char* to;
        const char* body;
        int result;
        bool putOff;
    } mails[] = {
        {"ops@example.org", "one", CSMTPClient::kSent, false},
        {"old@example.org", "two", CSMTPClient::kRecipientRefused, true},
        {"ops@example.org", "three filtered", CSMTPClient::kDataFailed, true},
        {"ops@example.org", "four", CSMTPClient::kSent, false},
    };
    for (const auto& mail : mails) {
        SCOPED_TRACE(mail.body);
        EXPECT_EQ(client.SendMail("station@example.org", mail.to, "s", std::string(mail.body)), mail.result);
        EXPECT_EQ(client.WasPutOff(), mail.putOff);
        EXPECT_TRUE(client.IsOpen());
    }
    client.EndSession();
    EXPECT_FALSE(client.IsOpen());
    std::string events = server->Events();
    size_t connections = 0;
    for (size_t at = events.find("CONNECT"); at != std::string::npos; at = events.find("CONNECT", at + 1)) ++connections;
    EXPECT_EQ(connections, 2u) << events;  // the server's readiness probe, and one
    EXPECT_NE(events.find("CMD RSET"), std::string::npos) << events;
    EXPECT_EQ(events.find("CMD QUIT"), events.rfind("CMD QUIT")) << events;
    const std::vector<std::string> envelopes = server->Envelopes();
    ASSERT_EQ(server->Messages().size(), 2u);
    for (const std::string& envelope : envelopes) EXPECT_EQ(envelope.find("old@"), std::string::npos) << envelope;

    // The server restarts while the connection is kept.
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", std::string("five")), CSMTPClient::kSent);
    server.reset();
    server = std::make_unique<SmtpServer>("--mode drip --whole-replies --note-connects", port);
    ASSERT_TRUE(server->ready());
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", std::string("six")), CSMTPClient::kSent)
        << client.GetFailureText();
    client.EndSession();
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_NE(server->Messages()[0].find("six"), std::string::npos);

    // A server that does not take RSET after a mail it put off: the next mail gets a fresh
    // connection, not a refusal.
    server.reset();
    server = std::make_unique<SmtpServer>("--mode drip --whole-replies --refuse-body 'filtered' "
                                          "--answer 'RSET=502 5.5.1 not here'", port);
    ASSERT_TRUE(server->ready());
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", std::string("seven filtered")),
              CSMTPClient::kDataFailed);
    EXPECT_EQ(client.SendMail("station@example.org", "ops@example.org", "s", std::string("eight")), CSMTPClient::kSent)
        << client.GetFailureText();
    EXPECT_FALSE(client.WasRefused());
    client.EndSession();
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_NE(server->Messages()[0].find("eight"), std::string::npos);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A relay's limits on one connection meet a kept one: a cap on its mails, answered to each
// later MAIL FROM with a failure (the connection left open), an error count that slows the
// session's replies from the tenth and ends it at the twentieth, an RSET never answered. Each
// mail gets its own answer, as on a fresh connection, without the relay's delays; a relay that
// failed a kept connection is told apart from one that dropped it.
TEST(SmtpClient, AKeptConnectionChangesNoMailsAnswerAtARelaysLimits) {
    const struct {
        const char* name;
        const char* relay;
        int mails;
        bool firstPutOff;      // the first mail is put off (its content), the rest go
        bool allPutOff;        // every mail is put off at the end of its data
        bool failsKeeping;     // KeptConnectionFailed after some mail
        size_t connections;    // the relay's, its readiness probe's included
        double mostSeconds;    // a mail's exchange
    } cases[] = {
        {"a cap answered 452", "--cap '3=452 4.5.3 Too many messages on this connection'", 8, false, false, true, 4, 1},
        {"a cap answered 550", "--cap '3=550 5.7.0 Too many messages on this connection'", 8, false, false, true, 4, 1},
        {"a cap answered 421", "--cap '3=421 4.7.0 Too many messages on this connection'", 8, false, false, false, 4, 1},
        {"an error count", "--answer 'END=451 4.3.0 queue file write error' --error-limits 10:20", 30, false, true,
         false, 1 + 30 / CSMTPClient::kMaxFailedOnAConnection, 0.9},
        {"RSET never answered", "--silent-rset --refuse-body 'mail 0 '", 3, true, false, true, 3,
         CSMTPClient::kResetWaitMs / 1000.0 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(std::string("--mode drip --whole-replies --note-connects ") + c.relay);
        ASSERT_TRUE(server.ready());
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.port());
        client.SetTimeouts(5000, 60000, 5000);
        client.SetKeepOpen(true);
        bool failedKeeping = false;
        size_t taken = 0;
        for (int i = 0; i < c.mails; ++i) {
            SCOPED_TRACE(i);
            const auto started = std::chrono::steady_clock::now();
            const int result =
                client.SendMail("station@example.org", "ops@example.org", "s", "mail " + std::to_string(i) + " ");
            // No reply held back by the relay's error count; an RSET given up within its few
            // seconds, not the reply time-out's minute.
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), c.mostSeconds);
            failedKeeping = failedKeeping || client.KeptConnectionFailed();
            const bool putOff = c.allPutOff || (c.firstPutOff && i == 0);
            EXPECT_EQ(result, putOff ? CSMTPClient::kDataFailed : CSMTPClient::kSent) << client.GetFailureText();
            EXPECT_EQ(client.WasPutOff(), putOff) << client.GetFailureText();
            EXPECT_FALSE(client.WasRefused()) << client.GetFailureText();
            taken += result == CSMTPClient::kSent ? 1 : 0;
        }
        client.EndSession();
        EXPECT_EQ(failedKeeping, c.failsKeeping);
        EXPECT_EQ(server.Messages().size(), taken);
        const std::string events = server.Events();
        EXPECT_EQ(events.find("TOO MANY ERRORS"), std::string::npos) << events;
        EXPECT_EQ(Count(events, "CONNECT"), c.connections) << events;
    }
}

}  // namespace
}  // namespace halvarn
