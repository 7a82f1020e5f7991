#pragma once
// A loopback SMTP server for the tests (tests/foundation/smtp_test_server.py) and a
// certificate authority made with openssl.
#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "support/test_env.h"

namespace halvarn::test {

// A CA and a server certificate for 127.0.0.1 and localhost, made in dir.
struct TestCertificates {
    std::string caFile, certFile, keyFile;
};
TestCertificates MakeCertificates(const std::filesystem::path& dir, const std::string& tag = "ca");

class SmtpServer {
public:
    // extraArgs: "--tls CERT KEY", "--auth user:pw", "--plain-auth", "--mode drip".
    // port: 0 for a free one.
    explicit SmtpServer(const std::string& extraArgs = {}, int port = 0);
    int port() const { return port_; }
    bool ready() const { return ready_; }
    // The messages stored so far, as received (after dot-unstuffing), and their envelopes.
    std::vector<std::string> Messages() const;
    std::vector<std::string> Envelopes() const;
    std::string Events() const;  // AUTH attempts (aiosmtpd) or commands (drip)
    const std::filesystem::path& out() const { return out_; }

private:
    TempDir dir_;
    std::filesystem::path out_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace halvarn::test
