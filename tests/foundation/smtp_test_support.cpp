/*
 * Runs a mail server script as a child process and hands back what it has stored. The constructor
 * picks a port, starts the script with an output directory inside a temporary one, and waits for
 * the port to accept connections. The accessors read that directory afresh on each call, so
 * results grow as mail arrives. Certificates for TLS runs come from the openssl command line.
 */
#include "smtp_test_support.h"

#include <sys/socket.h>

#include <fstream>
#include <sstream>

namespace halvarn::test {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TestCertificates MakeCertificates(const fs::path& dir, const std::string& tag) {
    TestCertificates c;
    std::string d = dir.string() + "/" + tag;
    c.caFile = d + "-ca.pem";
    c.certFile = d + "-server.pem";
    c.keyFile = d + "-server.key";
    std::ofstream(d + "-ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // With set -e the shell stops at the first openssl that fails, so the exit status covers the
    // CA, the server request and the signing.
    std::string cmd =
        "set -e; cd '" + dir.string() + "'; "
        "openssl req -x509" + ec + "-keyout " + d + "-ca.key -out " + c.caFile +
        " -days 2 -subj '/CN=Halvarn test CA " + tag + "' 2>/dev/null; "
        "openssl req" + ec + "-keyout " + c.keyFile + " -out " + d + "-server.csr -subj /CN=localhost 2>/dev/null; "
        "openssl x509 -req -in " + d + "-server.csr -CA " + c.caFile + " -CAkey " + d + "-ca.key"
        " -CAcreateserial -out " + c.certFile + " -days 2 -extfile " + d + "-ext.cnf 2>/dev/null";
    if (RunCommand(cmd) != 0) return {};
    return c;
}

SmtpServer::SmtpServer(const std::string& extraArgs, int port) : dir_("smtp") {
    out_ = dir_.path() / "out";
    port_ = port > 0 ? port : FreeLoopbackPort(SOCK_STREAM);
    std::string script = (SourceDir() / "tests/foundation/smtp_test_server.py").string();
    process_ = std::make_unique<ChildProcess>(
        "exec /usr/bin/python3 '" + script + "' --port " + std::to_string(port_) + " --out '" +
            out_.string() + "' " + extraArgs,
        (dir_.path() / "server.log").string());
    ready_ = WaitForTcpListener(port_, 15000);
}

namespace {
std::vector<std::string> Collect(const fs::path& out, const char* ext) {
    std::vector<std::string> items;
    // Files count up from 0, and the first missing number ends the list.
    for (int i = 0;; ++i) {
        fs::path p = out / (std::to_string(i) + ext);
        if (!fs::exists(p)) break;
        items.push_back(ReadWholeFile(p));
    }
    return items;
}
}  // namespace

std::vector<std::string> SmtpServer::Messages() const { return Collect(out_, ".eml"); }
std::vector<std::string> SmtpServer::Envelopes() const { return Collect(out_, ".env"); }
std::string SmtpServer::Events() const { return ReadWholeFile(out_ / "events.log"); }

}  // namespace halvarn::test
