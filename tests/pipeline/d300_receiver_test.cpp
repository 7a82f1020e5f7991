// The network receiver against a WebSocket peer over TLS on loopback (tests/pipeline/d300_peer.py,
// python3-websockets): which certificates it trusts, what it sends for each of its commands and
// how it takes the peer's replies, closings and silences.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "pipeline/secure_websocket_transport.h"
#include "platform/registry.h"
#include "receivers/orbital_d300_receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "stream_peer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::ChildProcess;
using test::CommandOutput;
using test::TempDir;

// A file that cannot be opened gives an empty string, not an error, so a log the peer has not
// written yet reads as having no lines.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The certificates of the trust cases, made once per test in the test's own folder.
struct Certificates {
    std::string caFile, caKey;          // a test authority
    std::string certFile, keyFile;      // CA-signed for 127.0.0.1 and localhost
    std::string selfCert, selfKey;      // self-signed for 127.0.0.1
    std::string wrongNameCert;          // CA-signed, for another name only (same key)
    std::string expiredCert;            // CA-signed, valid for two days in 2020 (same key)
    // Stays false until the openssl commands end with status 0; a test must check it before it
    // uses a path, as the paths are set whether or not the files exist.
    bool ok = false;

    // With all false just the self-signed pair is made, which is enough for tests that pin the
    // certificate. The other paths are filled in all the same but name files that do not exist.
    Certificates(const std::filesystem::path& dir, bool all) {
        const std::string d = dir.string();
        caFile = d + "/ca.pem";
        caKey = d + "/ca.key";
        certFile = d + "/server.pem";
        keyFile = d + "/server.key";
        selfCert = d + "/self.pem";
        selfKey = d + "/self.key";
        wrongNameCert = d + "/wrong.pem";
        expiredCert = d + "/expired.pem";
        // Signing a request with "openssl x509 -req" takes its extensions from a separate file, so
        // the names a certificate is valid for are given here. That lets one server.csr, with one
        // key, become the right, the wrong-name and the expired certificate.
        std::ofstream(d + "/right.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        std::ofstream(d + "/wrong.cnf") << "subjectAltName=DNS:wrong.example\n";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        // The file names are relative, so this works only after the cd into the folder that starts
        // the command line.
        const std::string sign = " -CA ca.pem -CAkey ca.key -CAcreateserial ";
        const std::string self = "openssl req -x509" + ec + "-keyout self.key -out self.pem -days 2 -subj /CN=d300 "
                                 "-addext subjectAltName=IP:127.0.0.1 2>/dev/null";
        if (!all) {
            ok = test::RunCommand("cd '" + d + "' && " + self) == 0;
            return;
        }
        // "set -e" ends the shell at the first failing step; without it only the status of the
        // last step would reach ok. The order matters: the authority and server.csr must exist
        // before the three signings. The expired certificate is signed with the clock set to 2020
        // by faketime, so a machine without that tool leaves ok false.
        const std::string cmd =
            "set -e; cd '" + d + "'; " + self + "; "
            "openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Halvarn test CA' 2>/dev/null; "
            "openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null; "
            "openssl x509 -req -in server.csr" + sign + "-out server.pem -days 2 -extfile right.cnf 2>/dev/null; "
            "openssl x509 -req -in server.csr" + sign + "-out wrong.pem -days 2 -extfile wrong.cnf 2>/dev/null; "
            "faketime '2020-01-01 00:00:00' openssl x509 -req -in server.csr" + sign +
            "-out expired.pem -days 2 -extfile right.cnf 2>/dev/null";
        ok = test::RunCommand(cmd) == 0;
    }
};

// What "openssl x509 -fingerprint -sha256" prints for a certificate, after its '='.
std::string OpenSSLFingerprint(const std::string& certificate) {
    std::string out = CommandOutput("openssl x509 -in '" + certificate + "' -noout -fingerprint -sha256");
    // Keeps what follows the '='. If there is none, find gives npos, and npos + 1 wraps to 0, so
    // the whole output stays.
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Runs the Python peer as a child process and reads back what it saw. The log file is the one
// channel from the peer to the test: the query methods read it afresh at each call, so a later
// call also sees lines added in between.
class Peer {
public:
    Peer(const std::string& cert, const std::string& key, const std::string& script = {},
         const std::string& password = "vorquel")
        : dir_("d300") {
        port_ = test::FreeLoopbackPort(SOCK_STREAM);
        log_ = dir_.path() / "peer.log";
        // With exec, Python replaces the shell that parsed the command, so the child process is
        // the peer itself and not a shell with the peer below it.
        std::string command = "exec /usr/bin/python3 '" + (test::SourceDir() / "tests/pipeline/d300_peer.py").string() +
                              "' --port " + std::to_string(port_) + " --cert '" + cert + "' --key '" + key +
                              "' --log '" + log_.string() + "' --password '" + password + "'";
        if (!script.empty()) {
            // The temporary stream is closed at the end of this statement, so the script is
            // complete on disk before the peer starts and reads it.
            std::ofstream(dir_.path() / "script.json") << script;
            command += " --script '" + (dir_.path() / "script.json").string() + "'";
        }
        process_ = std::make_unique<ChildProcess>(command + " 2>'" + (dir_.path() / "stderr.log").string() + "'");
        // A constructor cannot use ASSERT_TRUE, which returns from its function, so the outcome is
        // kept and the test asserts ready() before it goes on.
        ready_ = test::WaitListening(port_, 15000);
    }
    int port() const { return port_; }
    bool ready() const { return ready_; }
    // The log's lines that begin with the prefix ("REQUEST", or "MSG", "CONNECT" of a user).
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(log_));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
    // The commands a user's connections sent, in order.
    std::vector<std::string> Commands(const std::string& user) const {
        std::vector<std::string> commands;
        // The space after the user keeps "case1" from also matching the messages of "case10".
        for (const auto& line : Lines("MSG " + user + " ")) {
            const auto at = line.find("\"command\":\"");
            if (at == std::string::npos) continue;
            // 11 is the length of "command":" with its three quotes and the colon, so start is the
            // first letter of the name. The search expects no blank after the colon; a message
            // without this exact text is left out of the list.
            const auto start = at + 11;
            commands.push_back(line.substr(start, line.find('"', start) - start));
        }
        return commands;
    }
    std::string Log() const { return ReadAll(log_); }

private:
    // Declared first and so destroyed last: process_ goes before the folder that holds its log and
    // script.
    TempDir dir_;
    int port_ = 0;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// The host is the address that the certificates are issued for, so a name check can succeed. User
// and password keep the defaults of the settings class, which the tests expect to be "vorquel",
// like the default password of Peer.
COrbitalD300ReceiverSettings Settings(int port, int mode = 6) {
    COrbitalD300ReceiverSettings s(mode);
    s.m_strTCPIPHost = "127.0.0.1";
    s.m_nTCPIPPort = port;
    return s;
}

std::unique_ptr<COrbitalD300Receiver> Receiver(const COrbitalD300ReceiverSettings& s, int mode = 6) {
    auto r = std::make_unique<COrbitalD300Receiver>(MakeSecureWebSocketTransport(), &s, mode);
    r->SetTimeouts({3000, 1500, 100});
    return r;
}

// A reply of the command with the response and further "key":"value" members.
std::string Reply(const std::string& command, const std::string& response, const std::string& members = {}) {
    // The members are pasted in as they are, so the caller writes their quotes and commas.
    // Reply("GetModes", "OK") gives {"command":"GetModes","response":"OK"}.
    return "{\"command\":\"" + command + "\",\"response\":\"" + response + "\"" +
           (members.empty() ? "" : "," + members) + "}";
}
// A script entry's text action, the JSON text quoted for the script.
std::string Text(const std::string& text) {
    // The reply is JSON carried inside a string of another JSON text, so its quotes and
    // backslashes need one more level of escaping. Control characters are not handled; the replies
    // must not contain any.
    std::string quoted;
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "{\"text\":\"" + quoted + "\"}";
}

struct TrustCase {
    const char* what;
    // An empty pin means that no fingerprint is set; with caFile empty as well, the system's
    // certificate store decides.
    std::string cert, key, pin, caFile;
    bool trusted;
};

// Each case's receiver asks its peer for the status: a trusted server gets "/" and the "/wss"
// upgrade with the credentials; a refused one gets no request at all, and the status text names
// the fingerprint of the certificate it offered. The password shows nowhere.
void RunTrustCases(const std::vector<TrustCase>& cases) {
    const std::string secret = "s3cret-Pa55";
    // Cases with the same certificate share a running peer, which saves starting a process for
    // each. Its log therefore grows from case to case.
    std::map<std::string, std::unique_ptr<Peer>> peers;  // one per certificate
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto& slot = peers[k.cert];
        if (!slot) slot = std::make_unique<Peer>(k.cert, k.key, std::string(), secret);
        Peer& peer = *slot;
        ASSERT_TRUE(peer.ready());
        // The shared log may already hold requests of earlier cases, so the checks below count
        // from this mark.
        const size_t requestsBefore = peer.Lines("REQUEST").size();
        auto s = Settings(peer.port());
        s.m_strPassword = secret;
        s.m_strCertificateFingerprint = k.pin;
        s.m_strCAFile = k.caFile;
        auto r = Receiver(s);
        std::string text;
        const bool ok = r->GetStatusText(&text, 0);
        EXPECT_EQ(ok, k.trusted) << text;
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(r->GetLastError().find(secret), std::string::npos);
        const auto requests = peer.Lines("REQUEST");
        if (k.trusted) {
            ASSERT_EQ(requests.size(), requestsBefore + 2);
            // The first request must carry no credentials, although the settings hold a password;
            // they belong on the upgrade request alone.
            EXPECT_EQ(requests[requestsBefore], "REQUEST / auth=none agent=Halvarn/0.1.0");
            EXPECT_EQ(requests[requestsBefore + 1], "REQUEST /wss auth=ok agent=Halvarn/0.1.0");
            EXPECT_NE(text.find("Receiver: "), std::string::npos) << text;
        } else {
            // An unchanged count shows that the receiver gave up during the TLS handshake, before
            // any HTTP request and so before any credentials went out.
            EXPECT_EQ(requests.size(), requestsBefore) << peer.Log();
            EXPECT_NE(text.find(OpenSSLFingerprint(k.cert)), std::string::npos) << text;
            EXPECT_FALSE(r->IsOpen());
        }
    }
    // The peer must not write the password down either; its log says just auth=ok, auth=bad or
    // auth=none.
    for (const auto& [cert, peer] : peers) EXPECT_EQ(peer->Log().find(secret), std::string::npos);
}

TEST(D300Trust, PinnedFingerprintDecidesAlone) {
    TempDir dir("certs");
    Certificates c(dir.path(), true);
    ASSERT_TRUE(c.ok);
    // The same pin in another spelling: openssl prints 32 upper-case pairs joined by colons, 95
    // characters, and this leaves 64 lower-case hex digits. Both forms must match.
    std::string lowerPin;
    for (char ch : OpenSSLFingerprint(c.selfCert))
        if (ch != ':') lowerPin += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The self-signed certificate passes with a right pin although no authority vouches for it.
    // The last case is the reverse: the CA file alone would accept the server, yet the pin of
    // another certificate must refuse it, so the two checks are not alternatives of which one is
    // enough.
    RunTrustCases({
        {"pin right", c.selfCert, c.selfKey, OpenSSLFingerprint(c.selfCert), "", true},
        {"pin right, lower case without colons", c.selfCert, c.selfKey, lowerPin, "", true},
        {"pin wrong", c.selfCert, c.selfKey, OpenSSLFingerprint(c.certFile), "", false},
        {"pin wrong beats a right CA file", c.certFile, c.keyFile, OpenSSLFingerprint(c.selfCert), c.caFile, false},
    });
}

TEST(D300Trust, CAFileOrSystemStoreCheckChainDatesAndName) {
    TempDir dir("certs");
    Certificates c(dir.path(), true);
    ASSERT_TRUE(c.ok);
    // Each of the first two refusals breaks one property and keeps the others: the wrong-name
    // certificate has a good chain and good dates, the expired one a good chain and name. In the
    // last case neither pin nor file is set, and no system store knows a certificate made a moment
    // ago.
    RunTrustCases({
        {"CA file", c.certFile, c.keyFile, "", c.caFile, true},
        {"CA file, wrong name", c.wrongNameCert, c.keyFile, "", c.caFile, false},
        {"CA file, expired", c.expiredCert, c.keyFile, "", c.caFile, false},
        {"CA file of another authority", c.selfCert, c.selfKey, "", c.caFile, false},
        {"none: the system store", c.selfCert, c.selfKey, "", "", false},
    });
}

TEST(D300Trust, AChangedPinInTheSettingsTakesEffectAtTheNextConfiguration) {
    TempDir dir("certs");
    Certificates c(dir.path(), false);
    ASSERT_TRUE(c.ok);
    Peer peer(c.selfCert, c.selfKey);
    ASSERT_TRUE(peer.ready());
    auto s = Settings(peer.port());
    // A pin of the right length, 64 hex digits for SHA-256, so the refusal comes from the
    // comparison and not from a malformed value.
    s.m_strCertificateFingerprint = std::string(64, 'a');
    auto r = Receiver(s);
    std::string text;
    EXPECT_FALSE(r->GetStatusText(&text, 0));
    EXPECT_TRUE(peer.Lines("REQUEST").empty());
    s.m_strCertificateFingerprint = OpenSSLFingerprint(c.selfCert);
    // The same receiver object gets the changed settings here; it must compare against the new pin
    // and not the one it was built with.
    r->Configure(6, &s, false, 0);
    // One connection makes two requests, "/" and "/wss". The count is a lower bound because the
    // test does not fix how many connections a configuration opens.
    EXPECT_GE(peer.Lines("REQUEST").size(), 2u);
    EXPECT_FALSE(peer.Commands("vorquel").empty());
    EXPECT_FALSE(r->IsOpen());  // a configuration ends closed
}

TEST(D300Trust, WrongPasswordIs401AndThePasswordIsStoredScrambled) {
    TempDir dir("certs");
    Certificates c(dir.path(), false);
    ASSERT_TRUE(c.ok);
    Peer peer(c.selfCert, c.selfKey, {}, "the-right-one");
    ASSERT_TRUE(peer.ready());
    auto s = Settings(peer.port());
    s.m_strPassword = "Wr0ng-Secret";
    s.m_strCertificateFingerprint = OpenSSLFingerprint(c.selfCert);
    auto r = Receiver(s);
    std::string text;
    EXPECT_FALSE(r->GetStatusText(&text, 0));
    EXPECT_NE(text.find("401"), std::string::npos) << text;
    EXPECT_EQ(text.find("Wr0ng-Secret"), std::string::npos);
    // The certificate is trusted here, so both requests arrive, and it is the second, with the
    // credentials, that the peer rejects.
    EXPECT_EQ(peer.Lines("REQUEST").size(), 2u);
    EXPECT_NE(peer.Lines("REQUEST").back().find("auth=bad"), std::string::npos);

    // Saved settings: fingerprint and CA file beside host and port, the password scrambled.
    ASSERT_TRUE(s.Save(RegCurrentUser(), "Receiver", nullptr));
    COrbitalD300ReceiverSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Receiver", true, nullptr));
    EXPECT_FALSE(loaded.IsDifferent(s));
    EXPECT_EQ(loaded.m_strCertificateFingerprint, s.m_strCertificateFingerprint);
    std::string store = ReadAll(RegStorePath());
    // The store is an SQLite file, and fresh writes can still sit in its write-ahead log beside
    // it. Searching the main file alone could miss the password.
    if (std::filesystem::exists(RegStorePath() + "-wal")) store += ReadAll(RegStorePath() + "-wal");
    // Finding the value's name first proves that the bytes read really hold the saved settings;
    // otherwise the absence of the password below would show nothing.
    EXPECT_NE(store.find("Certificate fingerprint"), std::string::npos);
    EXPECT_EQ(store.find("Wr0ng-Secret"), std::string::npos);
}

TEST(D300Commands, EnvelopeOfGetModes) {
    // The envelope is a tnetstring: length, colon, payload, then a type mark, ',' for a string and
    // '}' for a dictionary. The JSON has 46 bytes, so its item takes 50; the three items before it
    // take 7 each, which makes 71. The outer "71:" and '}' add 4, hence 75.
    const std::string json = "{\"app\":\"ctl\",\"command\":\"GetModes\",\"params\":{}}";
    const std::string envelope = COrbitalD300Receiver::MakeEnvelope(json);
    EXPECT_EQ(envelope, "71:4:type,4:JSON,4:data,46:{\"app\":\"ctl\",\"command\":\"GetModes\",\"params\":{}},}");
    EXPECT_EQ(envelope.size(), 75u);
}

TEST(D300Commands, JsonReaders) {
    // The readers work on the message text set below, so neither a transport nor settings are
    // needed.
    COrbitalD300Receiver r(nullptr, nullptr, 6);
    r.SetMessageText("{\"command\":\"ReadState\", \"ebno\":12.5,\"rssi_dbm\": \"-60.25\" ,\"x\":{\"Mode\":\"NPP\"}}");
    std::string value;
    EXPECT_TRUE(r.FindValue("ebno", &value));
    EXPECT_EQ(value, "12.5");
    EXPECT_FALSE(r.FindString("ebno", &value));  // a bare number is no string
    EXPECT_TRUE(r.FindString("rssi_dbm", &value));
    EXPECT_EQ(value, "-60.25");
    // The position is both input and output: the first call finds the name, even inside a nested
    // object, and moves past it, so the second call searches the rest and finds nothing. A failed
    // search also clears the value, so no earlier result lingers.
    size_t position = 0;
    EXPECT_TRUE(r.FindString("Mode", &value, &position));
    EXPECT_EQ(value, "NPP");
    EXPECT_FALSE(r.FindString("Mode", &value, &position));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(r.FindValue("missing", &value));
    // Case and outer blanks do not matter in a mode name, and an unknown name gives -1.
    EXPECT_EQ(r.GetModeFromName(" fengyun 3d "), 29);
    EXPECT_EQ(r.GetModeFromName("NPP"), 21);
    EXPECT_EQ(r.GetModeFromName("L-band"), -1);
}

// A JSON string literal of a text.
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// One peer per test serving all its cases, each case as its own user ("case0", "case1", ...)
// with its own script of command -> replies.
class D300Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The exchange tests pin the self-signed certificate, so the authority and its
        // certificates are not made. A fatal failure here keeps the test body from running.
        certificates_ = std::make_unique<Certificates>(dir_.path(), false);
        ASSERT_TRUE(certificates_->ok);
    }
    // scripts[i]: the object of command -> replies of case i.
    void StartPeer(const std::vector<std::string>& scripts) {
        // Builds one object keyed by user, such as {"case0":{...},"case1":{}}; an empty script
        // becomes an empty object so that the JSON stays valid. Must run before Receiver(), which
        // takes the port from the peer.
        std::string script = "{";
        for (size_t i = 0; i < scripts.size(); ++i)
            script += (i ? "," : "") + Quote(User(i)) + ":" + (scripts[i].empty() ? "{}" : scripts[i]);
        peer_ = std::make_unique<Peer>(certificates_->selfCert, certificates_->selfKey, script + "}");
        ASSERT_TRUE(peer_->ready());
    }
    static std::string User(size_t i) { return "case" + std::to_string(i); }
    std::unique_ptr<COrbitalD300Receiver> Receiver(size_t user, int mode = 6) {
        // settings_ is shared by the whole fixture and rewritten at each call, so it holds the
        // values of the case created last. Inside the fixture this method hides the free function
        // of the same name.
        settings_.Assign(Settings(peer_->port(), mode));
        settings_.m_strUser = User(user);
        settings_.m_strCertificateFingerprint = OpenSSLFingerprint(certificates_->selfCert);
        auto r = std::make_unique<COrbitalD300Receiver>(MakeSecureWebSocketTransport(), &settings_, mode);
        r->SetTimeouts({3000, 400, 100});
        return r;
    }
    std::vector<std::string> Commands(size_t user) const { return peer_->Commands(User(user)); }
    std::vector<std::string> Messages(size_t user) const { return peer_->Lines("MSG " + User(user) + " "); }

    // Declared first so that it is destroyed last, after the peer that was started with the
    // certificate files in it.
    TempDir dir_{"certs"};
    std::unique_ptr<Certificates> certificates_;
    std::unique_ptr<Peer> peer_;
    COrbitalD300ReceiverSettings settings_;
};

// Mode parameters of GetModes as the receiver lists them.
std::string ModesReply(const std::string& symbolRate, const std::string& inversion) {
    // The HRPT entry comes first with a different symbol rate, so a receiver that took the first
    // entry instead of the one named for its mode would send other changes than expected.
    return Reply("GetModes", "OK",
                 "\"modes\":[{\"Mode\":\"HRPT\",\"params\":[{\"name\":\"symbol_rate\",\"value\":\"1330800\"}]},"
                 "{\"Mode\":\"GOES LRIT\",\"params\":[{\"name\":\"byte_sync_enable\",\"value\":\"1\"},"
                 "{\"name\":\"resync_enable\",\"value\":\"1\"},{\"name\":\"spectral_inversion\",\"value\":\"" +
                     inversion + "\"},{\"name\":\"symbol_rate\",\"value\":\"" + symbolRate +
                     "\"}]},{\"Mode\":\"NPP\",\"params\":[]},{\"Mode\":\"FENGYUN 3D\",\"params\":[]}]");
}

// The reply lists values in decimal while ModifyMode carries the symbol rate in hex: 293884 is
// 47bfc. In the second case inversion 1 and rate 293000 differ from what mode 6 wants, so exactly
// these two are sent; byte_sync_enable and resync_enable already match and are left out. Modes 16
// and 17 must fail before any command goes out.
TEST_F(D300Exchange, SetModeModifiesOnlyWhatDiffers) {
    struct Case {
        int mode;
        std::string reply;
        bool result;
        std::vector<std::string> commands;
        std::string modified;  // expected in the ModifyMode message
    } cases[] = {
        {6, ModesReply("293884", "0"), true, {"GetModes", "SetMode"}, ""},
        {6, ModesReply("293000", "1"), true, {"GetModes", "ModifyMode", "SetMode"},
         "\"modified\":[{\"pName\":\"spectral_inversion\",\"value\":\"0\"},"
         "{\"pName\":\"symbol_rate\",\"value\":\"47bfc\"}]"},
        // NPP and FENGYUN 3D name modes 21 and 29: no entry matches 22 or 35.
        {22, ModesReply("1", "1"), true, {"GetModes", "SetMode"}, ""},
        {35, ModesReply("1", "1"), true, {"GetModes", "SetMode"}, ""},
        {16, ModesReply("1", "1"), false, {}, ""},
        {17, ModesReply("1", "1"), false, {}, ""},
    };
    std::vector<std::string> scripts;
    // The outer list holds the answers to successive sendings of a command, the inner one the
    // messages that make up one answer.
    for (const auto& c : cases) scripts.push_back("{\"GetModes\":[[" + Text(c.reply) + "]]}");
    StartPeer(scripts);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.mode);
        auto r = Receiver(i, c.mode);
        EXPECT_EQ(r->SetMode(c.mode, 0), c.result);
        r->Close(true);
        EXPECT_EQ(Commands(i), c.commands);
        if (!c.modified.empty()) {
            const auto msgs = Messages(i);
            ASSERT_GE(msgs.size(), 2u);
            // Message 0 is GetModes, so the changes are in message 1.
            EXPECT_NE(msgs[1].find(c.modified), std::string::npos) << msgs[1];
        }
    }
}

// Values are whole kilohertz in hex: 1691.0 MHz is 1691000 kHz, 19cd78. The first case must change
// both the frequency and the offset of 5; in the second the offset is already 0 and is not sent.
// When nothing differs, SetMode is skipped along with ModifyMode.
TEST_F(D300Exchange, SetFrequencySendsKilohertzInHex) {
    struct Case {
        double rf;
        std::string state;
        std::vector<std::string> commands;
        std::string modified;
    } cases[] = {
        // 1691.0 MHz with no downconverter offset.
        {1691.0, "\"rf_frequency\":\"19c8c0\",\"offset_frequency\":\"5\"", {"ReadState", "ModifyMode", "SetMode"},
         "[{\"pName\":\"offset_frequency\",\"value\":\"0\"},{\"pName\":\"rf_frequency\",\"value\":\"19cd78\"}]"},
        // Rounded to the nearest kHz: 8192.006 MHz is 7d0006, never 7d0005.
        {8192.006, "\"rf_frequency\":\"0\",\"offset_frequency\":\"0\"", {"ReadState", "ModifyMode", "SetMode"},
         "[{\"pName\":\"rf_frequency\",\"value\":\"7d0006\"}]"},
        // Equal to three decimals: only ReadState.
        {1691.0, "\"rf_frequency\":\"19cd78\",\"offset_frequency\":\"0\"", {"ReadState"}, ""},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back("{\"ReadState\":[[" + Text(Reply("ReadState", "OK", c.state)) + "]]}");
    StartPeer(scripts);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.rf);
        auto r = Receiver(i);
        EXPECT_TRUE(r->SetFrequency(c.rf, 0));
        r->Close(true);
        EXPECT_EQ(Commands(i), c.commands);
        if (!c.modified.empty()) {
            const auto msgs = Messages(i);
            ASSERT_GE(msgs.size(), 2u);
            EXPECT_NE(msgs[1].find(c.modified), std::string::npos) << msgs[1];
        }
    }
}

TEST_F(D300Exchange, RepliesErrorsClosingsAndSilence) {
    // 19cd78 is 1691000 kHz, which with a zero offset gives the 1691.0 MHz expected below.
    const std::string state = Reply("ReadState", "OK", "\"rf_frequency\":\"19cd78\",\"offset_frequency\":\"0\"");
    // A failed attempt costs its connection, so connections tells how many attempts were made: two
    // retries that all meet ERROR give 3. Messages that are merely skipped, such as a binary one
    // or another command's reply, must not use up an attempt, so those cases pass with 0 retries
    // on 1 connection. The fragments are cut at 20 and 35 characters, in the middle of the JSON,
    // so no single one could be read alone.
    struct Case {
        const char* what;
        std::string script;
        int retries;
        bool result;
        int connections;  // WebSocket connections the peer saw
    } cases[] = {
        {"ERROR is sent again on a fresh connection, retries + 1 times",
         "{\"ReadState\":[[" + Text(Reply("ReadState", "ERROR")) + "]]}", 2, false, 3},
        {"ERROR once, then OK", "{\"ReadState\":[[" + Text(Reply("ReadState", "ERROR")) + "],[" + Text(state) + "]]}",
         1, true, 2},
        {"another command's reply first is passed over",
         "{\"ReadState\":[[" + Text(Reply("GetModes", "OK")) + "," + Text(state) + "]]}", 0, true, 1},
        {"a binary message is dropped", "{\"ReadState\":[[{\"binary\":\"xyz\"}," + Text(state) + "]]}", 0, true, 1},
        {"a fragmented reply is joined",
         "{\"ReadState\":[[{\"fragments\":[" + Quote(state.substr(0, 20)) + "," + Quote(state.substr(20, 15)) + "," +
             Quote(state.substr(35)) + "]}]]}",
         0, true, 1},
        {"a close frame fails the command", "{\"ReadState\":[[{\"close\":1}]]}", 0, false, 1},
        {"silence fails the command", "{\"ReadState\":[[{\"silence\":1}]]}", 0, false, 1},
        {"silence, then a reply on the fresh connection", "{\"ReadState\":[[{\"silence\":1}],[" + Text(state) + "]]}",
         1, true, 2},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(c.script);
    StartPeer(scripts);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto r = Receiver(i);
        double rf = 0;
        EXPECT_EQ(r->GetFrequency(&rf, c.retries), c.result);
        // On failure the frequency carries no promise, so it is compared only after a success.
        if (c.result) {
            EXPECT_DOUBLE_EQ(rf, 1691.0);
        }
        r->Close(true);
        EXPECT_EQ(static_cast<int>(peer_->Lines("CONNECT " + User(i)).size()), c.connections);
    }
}

TEST_F(D300Exchange, StatusTexts) {
    // The values are chosen to show the formatting: 01020304 is split into pairs and becomes "1.2,
    // 3.4", and 000123 loses its leading zeros.
    const std::string site = Reply("ReadSiteInfo", "OK",
                                   "\"SoftwareRev\":\"2.1\",\"BitstreamRev\":\"01020304\",\"SerialNo\":\"000123\","
                                   "\"SiteName\":\"Roof\",\"DbRevision\":\"7\",\"DbDate\":\"2024-01-02\","
                                   "\"DbModify\":\"no\"");
    // Unlike rf_frequency, which is hex, if_frequency and lo_frequency are decimal kilohertz:
    // 140000 is shown as 140.000MHz. The temperature 41.4 is rounded to 41.
    const std::string state = Reply("ReadState", "OK",
                                    "\"currentMode\":\"GOES LRIT\",\"rf_frequency\":\"19cd78\","
                                    "\"offset_frequency\":\"0\",\"byte_sync_enable\":\"1\",\"resync_enable\":\"0\","
                                    "\"spectral_inversion\":\"0\",\"if_frequency\":\"140000\","
                                    "\"lo_frequency\":\"1551000\",\"ebno\":\"12.5\",\"rssi_dbm\":\"-60.25\","
                                    "\"ambient_temperature\":\"41.4\"");
    // A bare ebno cannot be read: the whole signal group is unavailable; a short BitstreamRev
    // stays as it is.
    std::string bare = state;
    // 13 is the length of the quoted member being replaced. The new text drops the quotes round
    // 12.5, which FindString does not accept.
    bare.replace(bare.find("\"ebno\":\"12.5\""), 13, "\"ebno\":12.5");
    std::string shortRev = site;
    // Seven digits cannot be split into four pairs, so the text must appear unchanged.
    shortRev.replace(shortRev.find("01020304"), 8, "0102030");
    StartPeer({"{\"ReadSiteInfo\":[[" + Text(site) + "]],\"ReadState\":[[" + Text(state) + "]],\"GetModes\":[[" +
                   Text(ModesReply("1", "1")) + "]]}",
               "{\"ReadSiteInfo\":[[" + Text(shortRev) + "]],\"ReadState\":[[" + Text(bare) + "]]}"});
    auto r = Receiver(0);
    std::string text;
    ASSERT_TRUE(r->GetStatusText(&text, 0));
    for (const char* line :
         {"Software revision: 2.1", "Hardware revisions: 1.2, 3.4", "Serial number: 123", "Site name: Roof",
          "Database revision: 7", "Database date: 2024-01-02", "Database modified: no",
          "Supported modes: ", "Mode: ", "Frequency: ", "IF frequency: 140.000MHz", "LO frequency: 1551.000MHz",
          "Byte sync: Enabled", "Resync: Disabled", "Spectral inversion: Disabled", "Received signal Eb/No: 12.50dB",
          "RSSI: -60.25dBm", "Board temperature: 41\u00b0C"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_FALSE(r->IsOpen());  // every status ends closed

    // The IF frequency is well formed in this reply too, yet it must be shown as unavailable
    // because it is read in the same group as ebno. The status as a whole still succeeds.
    r = Receiver(1);
    ASSERT_TRUE(r->GetStatusText(&text, 0));
    EXPECT_NE(text.find("Hardware revisions: 0102030"), std::string::npos) << text;
    EXPECT_NE(text.find("Received signal Eb/No: (unavailable)"), std::string::npos) << text;
    EXPECT_NE(text.find("IF frequency: (unavailable)"), std::string::npos) << text;
}

TEST_F(D300Exchange, EnablingStartsAndStopsThePass) {
    // An empty currentTCP says that nobody takes the receiver's data; an address says that a data
    // connection is active.
    const auto combined = [](const char* tcp) {
        return "[" + Text(Reply("RequestCombinedData", "OK", std::string("\"currentTCP\":\"") + tcp + "\"")) + "]";
    };
    struct Case {
        const char* what;
        std::string script;
        // With an active connection, enabling first stops the running pass and then starts its
        // own, hence StartStopPass twice. Disabling sends a stop just when a connection is
        // reported, so in the first case the request goes out alone, even though a pass was
        // started.
        std::vector<std::string> enable, disable;
    } cases[] = {
        {"no data connection", "{\"RequestCombinedData\":[" + combined("") + "]}",
         {"RequestCombinedData", "StartStopPass"}, {"RequestCombinedData"}},
        {"a data connection is active", "{\"RequestCombinedData\":[" + combined("10.0.0.5:5000") + "]}",
         {"RequestCombinedData", "StartStopPass", "StartStopPass"}, {"RequestCombinedData", "StartStopPass"}},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back(c.script);
    StartPeer(scripts);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto r = Receiver(i);
        ASSERT_TRUE(r->Enable(true));
        EXPECT_TRUE(r->IsPassStarted());
        EXPECT_EQ(Commands(i), c.enable);
        ASSERT_TRUE(r->Enable(false));
        // The peer's log is never cleared, so the second comparison covers the commands of
        // enabling and disabling together.
        auto all = c.enable;
        all.insert(all.end(), c.disable.begin(), c.disable.end());
        EXPECT_EQ(Commands(i), all);
        const auto msgs = Messages(i);
        // Three commands mean the stop came first, as message 1; the start is the last of the
        // enabling commands in both cases, at index 1 or 2.
        if (c.enable.size() == 3) {
            EXPECT_NE(msgs[1].find("\"action\":\"stop\""), std::string::npos);
        }
        EXPECT_NE(msgs[c.enable.size() - 1].find("\"action\":\"start\""), std::string::npos);
    }
}

// Configuring could disturb somebody else's reception, so BeginConfiguration asks for the data
// connection first and returns false if one is active. A failed request does not count as active:
// the configuration goes ahead.
TEST_F(D300Exchange, ANotEnabledReceiverRefusesToTakeAnActiveDataConnection) {
    struct Case {
        const char* what;
        std::string combined;
        bool configures;
    } cases[] = {
        {"data connection active", Text(Reply("RequestCombinedData", "OK", "\"currentTCP\":\"10.0.0.5:5000\"")), false},
        {"none", Text(Reply("RequestCombinedData", "OK", "\"currentTCP\":\"\"")), true},
        {"request fails", Text(Reply("RequestCombinedData", "ERROR")), true},
    };
    std::vector<std::string> scripts;
    for (const auto& c : cases) scripts.push_back("{\"RequestCombinedData\":[[" + c.combined + "]]}");
    StartPeer(scripts);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto r = Receiver(i);
        EXPECT_EQ(r->BeginConfiguration(6, &settings_, 0), c.configures);
        r->Close(true);
        // Only the first command is fixed here; what a permitted configuration sends after it is
        // left open.
        EXPECT_EQ(Commands(i).front(), "RequestCombinedData");
    }
}

}  // namespace
}  // namespace halvarn
