// Prediction data files downloaded over loopback: a python http.server peer (plain files and
// misbehaving paths, tests/orbits/http_peer.py) and openssl s_server -WWW with a certificate
// of the test's own CA.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "foundation/net_test_util.h"
#include "foundation/registry_helpers.h"
#include "orbits/pred_data_file.h"
#include "platform/download_session.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Downloads prediction files from local servers into a temporary folder and checks that the target
// file is either replaced completely or left as it was. The fixture starts the HTTP peer over a
// folder of generated files and puts an old target in place; each test then runs downloads through
// a session and looks at the target, at the folder's entries and at the error text. The HTTPS test
// starts a second server with its own certificate chain. A last test, without any network, covers
// the registry values and copying.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the folder holds besides the target: a temporary left behind would show here.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class PredDataDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same bytes on every run, and random binary data would expose
        // any text conversion on the way.
        std::mt19937 rng(112);
        big_.resize(3 * 1000 * 1000);
        for (char& c : big_) c = char(rng());
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the peer starts.
        std::ofstream(served_ / "big.tle", std::ios::binary).write(big_.data(), std::streamsize(big_.size()));
        std::ofstream(served_ / "small.tle") << "small";
        port_ = test::FreeLoopbackPort(SOCK_STREAM);
        // With exec the shell turns into the Python process, so the child held here is the server
        // itself and not a shell around it.
        peer_ = std::make_unique<test::ChildProcess>(
            "exec /usr/bin/python3 '" + (test::SourceDir() / "tests/orbits/http_peer.py").string() + "' " +
                std::to_string(port_) + " '" + served_.path().string() + "'",
            (served_.path() / "peer.log").string());
        // Without this wait the first request could arrive before the peer listens and be refused.
        ASSERT_TRUE(test::WaitForTcpListener(port_, 15000));
        std::ofstream(target_ / "noaa.tle") << "old elements";
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The local name is the same for any URL, which shows that the target is chosen by fileName
    // and not by the last part of the address.
    CPredDataFile File(const std::string& url) const {
        CPredDataFile file;
        file.enabled = true;
        file.url = url;
        file.fileName = "noaa.tle";
        return file;
    }

    // Members are destroyed in reverse order, so peer_ goes before the folder it serves from.
    test::TempDir served_{"served"}, target_{"elements"};
    std::string big_;
    int port_ = 0;
    std::unique_ptr<test::ChildProcess> peer_;
};

TEST_F(PredDataDownload, CompleteTransferReplacesTheFile) {
    CDownloadSession session;
    CPredDataFile file = File(Url("/big.tle"));
    std::string error;
    ASSERT_TRUE(file.Download(&session, target_.path().string(), &error)) << error;
    EXPECT_TRUE(file.downloaded);
    EXPECT_EQ(ReadAll(target_ / "noaa.tle"), big_);
    EXPECT_EQ(Entries(target_.path()), (std::vector<std::string>{"noaa.tle"}));
    // A redirect within http is followed.
    std::ofstream(target_ / "noaa.tle") << "old elements";
    CPredDataFile moved = File(Url("/redirect-to-big"));
    ASSERT_TRUE(moved.Download(&session, target_.path().string(), &error)) << error;
    // The old text has 12 bytes, so the size alone tells that the redirected transfer took its
    // place.
    EXPECT_EQ(ReadAll(target_ / "noaa.tle").size(), big_.size());
}

TEST_F(PredDataDownload, FailuresLeaveTheOldFile) {
    TDownloadLimits limits;
    limits.maxBytes = 2 * 1000 * 1000;  // below the 3 MB file
    // Keeps the stalling case short; the test would otherwise wait as long as the default limit
    // allows.
    limits.stallSeconds = 2;
    limits.connectTimeoutSeconds = 5;
    // One session serves the whole table, so a failed transfer must not disturb the ones after it.
    CDownloadSession session(limits);
    const std::string cases[] = {
        Url("/missing.tle"),        // 404
        Url("/cut"),                // closed mid-body
        Url("/big.tle"),            // larger than the cap (declared length)
        Url("/endless"),            // larger than the cap (no length)
        Url("/stall"),              // stalls
        Url("/redirect-to-file"),   // redirect to file://
        Url("/loop"),               // endless redirects
        "file:///etc/hostname",     // not http
        "ftp://127.0.0.1:" + std::to_string(port_) + "/small.tle",
        "",
    };
    for (const std::string& url : cases) {
        CPredDataFile file = File(url);
        std::string error;
        EXPECT_FALSE(file.Download(&session, target_.path().string(), &error)) << url;
        EXPECT_FALSE(file.downloaded) << url;
        EXPECT_FALSE(error.empty()) << url;
        EXPECT_EQ(ReadAll(target_ / "noaa.tle"), "old elements") << url;
        EXPECT_EQ(Entries(target_.path()), (std::vector<std::string>{"noaa.tle"})) << url;
    }
    // This file exists and is below the cap, so the two failures that follow come from the missing
    // session and from the file name alone.
    CPredDataFile file = File(Url("/small.tle"));
    EXPECT_FALSE(file.Download(nullptr, target_.path().string()));  // no session
    file.fileName = "../escape.tle";                                 // outside the folder
    EXPECT_FALSE(file.Download(&session, target_.path().string()));
    EXPECT_FALSE(fs::exists(target_.path().parent_path() / "escape.tle"));
}

TEST_F(PredDataDownload, HttpsNeedsATrustedCertificate) {
    if (!test::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    const std::string dir = served_.path().string();
    const std::string ext = dir + "/ext.cnf";
    // The URL uses the numeric address, so the certificate must list it as an IP entry. With the
    // name matching, trust in the CA is all that decides the outcome.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // The -nodes option leaves the keys without a passphrase, as nobody is there to type one.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The error output is thrown away, so set -e is needed to turn a failure of any step into a
    // non-zero exit code.
    ASSERT_EQ(test::RunCommand("set -e; cd '" + dir + "'; openssl req -x509" + ec +
                               "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Halvarn download test CA' 2>/dev/null; "
                               "openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null; "
                               "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                               "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null"),
              0);
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // s_server -WWW serves files relative to its working directory, hence the cd into the folder
    // that holds small.tle and the certificates.
    test::ChildProcess server("cd '" + dir + "' && exec openssl s_server -WWW -quiet -accept 127.0.0.1:" +
                                  std::to_string(port) + " -cert server.pem -key server.key",
                              dir + "/s_server.log");
    ASSERT_TRUE(test::WaitForTcpListener(port, 15000));
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/small.tle";

    CDownloadSession untrusting;
    CPredDataFile file = File(url);
    std::string error;
    // The test CA is not known to this session, so the handshake fails and the old target has to
    // stay.
    EXPECT_FALSE(file.Download(&untrusting, target_.path().string(), &error));
    EXPECT_EQ(ReadAll(target_ / "noaa.tle"), "old elements");
    EXPECT_EQ(Entries(target_.path()), (std::vector<std::string>{"noaa.tle"}));

    CDownloadSession trusting;
    trusting.SetCAFile(dir + "/ca.pem");
    // Same file object and URL as before; only the CA file of the session differs.
    ASSERT_TRUE(file.Download(&trusting, target_.path().string(), &error)) << error;
    EXPECT_EQ(ReadAll(target_ / "noaa.tle"), "small");
}

TEST(PredDataFile, RegistryValues) {
    constexpr char kKey[] = "Software\\Halvarn\\Test\\PredData";
    CPredDataFile file;
    file.enabled = true;
    file.url = "https://example.invalid/weather.txt";
    file.fileName = "weather.txt";
    // Set to true so that the false expected after loading shows the flag was left out of the
    // registry.
    file.downloaded = true;
    ASSERT_TRUE(file.Save(RegCurrentUser(), kKey, nullptr));
    CPredDataFile loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_TRUE(loaded.enabled);
    EXPECT_EQ(loaded.url, file.url);
    EXPECT_EQ(loaded.fileName, file.fileName);
    EXPECT_FALSE(loaded.downloaded);  // not stored
    CPredDataFile copy;
    copy.CopyFrom(file);
    // Unlike Save and Load, CopyFrom carries the download state along.
    EXPECT_TRUE(copy.downloaded);
    EXPECT_EQ(copy.url, file.url);
}

}  // namespace
}  // namespace halvarn
