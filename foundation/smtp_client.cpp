#include "foundation/smtp_client.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "foundation/base64.h"
#include "foundation/host_lookup.h"
#include "foundation/mail_message.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// SMTP's lines are short: a reply longer than this, in all its lines, is no SMTP server's.
constexpr size_t kMaxReply = 8 * 1024;
// The most of a failed step's reply that is quoted.
constexpr size_t kMaxQuoted = 200;
// How long QUIT may take: the message has gone (or failed) by then, and the layer that sends
// waits.
constexpr int kQuitWaitMs = 1000;
// How much of a body is read and sent at a time.
constexpr size_t kBodyPiece = 64 * 1024;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE on a closed connection.
// Hold SIGPIPE back on this thread during a TLS write and swallow one that it caused.
class SigPipeGuard {
public:
    SigPipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                sigtimedwait(&pipe_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

// The reply's lines joined by blanks, as printable ASCII, cut to kMaxQuoted.
std::string OneLine(const std::string& reply) {
    std::string line;
    for (const char c : reply) {
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else if (c >= 0x20 && c < 0x7f) {
            line += c;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            line += '?';
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > kMaxQuoted) line.replace(kMaxQuoted, std::string::npos, "...");
    return line;
}

// A body's line ends made CR LF and its lines beginning with "." doubled, piece by piece: a CR
// at the end of one piece and an LF at the start of the next are one line end.
class BodyEncoder {
public:
    void Feed(const char* bytes, size_t size, std::string& out) {
        for (size_t i = 0; i < size; ++i) {
            const char c = bytes[i];
            const bool lfAfterCr = afterCr_ && c == '\n';
            afterCr_ = false;
            if (lfAfterCr) continue;
            emitted_ = true;
            if (c == '\r' || c == '\n') {
                out += "\r\n";
                lineStart_ = true;
                afterCr_ = c == '\r';
                continue;
            }
            if (lineStart_ && c == '.') out += '.';
            out += c;
            lineStart_ = false;
        }
    }
    // The body ends with a line end, and an empty body is one empty line.
    void Finish(std::string& out) {
        if (!lineStart_ || !emitted_) out += "\r\n";
    }

private:
    bool lineStart_ = true;
    bool afterCr_ = false;
    bool emitted_ = false;
};

// The step a command begins, for the line of a time-out that ran out.
std::string StepOf(const std::string& command) {
    if (command.empty()) return "the greeting";
    if (command.rfind(".\r\n", 0) == 0) return "the end of the data";
    // The greeting commands without the domain they carry.
    if (command.rfind("HELO ", 0) == 0 || command.rfind("EHLO ", 0) == 0) return command.substr(0, 4);
    return command.substr(0, command.find_first_of(":\r\n"));
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

CSMTPClient::CSMTPClient() = default;

CSMTPClient::~CSMTPClient() {
    if (ssl_ || socket_.IsOpen()) Close(lastResult_);
    Wipe(password_);
}

void CSMTPClient::SetAuthentication(bool authenticate, const std::string& user,
                                    const std::string& password) {
    authenticate_ = authenticate;
    user_ = user;
    Wipe(password_);
    password_ = password;
}

void CSMTPClient::SetTimeouts(int connectMs, int readMs, int writeMs) {
    connectTimeoutMs_ = connectMs;
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
}

int CSMTPClient::SendMail(const std::string& from, const std::string& to, const std::string& subject,
                          const std::string& body) {
    CMailMessage message(from, to, subject, body);
    return Send(&message);
}

int CSMTPClient::SendMail(const std::string& from, const std::string& to, const std::string& subject,
                          const BodyReader& body) {
    CMailMessage message(from, to, subject, std::string());
    bodyReader_ = &body;
    const int result = Send(&message);
    bodyReader_ = nullptr;
    return result;
}

int CSMTPClient::Send(CMailMessage* message) {
    refused_ = putOff_ = false;
    connected_ = greeted_ = dataEndSent_ = bodyUnreadable_ = false;
    timedOutStep_.clear();
    failedReply_.clear();
    replyCode_ = -1;
    if (message == nullptr) {
        refused_ = true;
        Close(kNoMessage);
        return kNoMessage;
    }
    message_ = message;
    timedOut_ = cancelled_ = tooLong_ = false;
    totalDeadlineMs_ = totalTimeoutMs_ > 0 ? NowMs() + totalTimeoutMs_ : 0;
    // A sender that could break the command lines is refused before anything is sent.
    if (!CMailMessage::IsSafeAddress(CMailMessage::ExtractAddress(message->GetFrom()))) {
        refused_ = true;
        Close(kMailFromFailed);
        return kMailFromFailed;
    }
    // A connection kept from the last mail serves this one; one the server has dropped since
    // (or closes with 421, or fails at MAIL FROM) gives way to a fresh one, once.
    bool reused = keepOpen_ && socket_.IsOpen() && !broken_;
    keptFailed_ = false;
    const auto afresh = [&](int failed) {
        Close(failed);
        message_ = message;
        connected_ = greeted_ = false;
        timedOutStep_.clear();
        replyCode_ = -1;
        reused = false;
    };
    int result = kSent;
    // A kept connection that does not take RSET is not one to go on with.
    if (reused && (result = Reset()) != kSent && !cancelled_) {
        // Refused or not answered, where a dropped connection (an idle time-out, a 421) is no
        // fault of keeping.
        keptFailed_ = (replyCode_ > 0 && replyCode_ != 421) || stepExpired_;
        afresh(result);
    }
    if (!reused && !cancelled_) result = Connect();
    bool connected = reused || result == kSent;
    if (result == kSent) result = Transact();
    // A relay may cap the mails of a connection and answer a later MAIL FROM with any failure,
    // 4xx or 5xx, the connection left open: that says nothing of the mail.
    const auto atMailFrom = [&] { return result == kMailFromFailed && replyCode_ > 0; };
    if (reused && result != kSent && !dataEndSent_ && !cancelled_ && !tooLong_ && !bodyUnreadable_ && !refused_ &&
        ((!stepExpired_ && replyCode_ < 0) || replyCode_ == 421 || atMailFrom())) {
        const bool mailFromFailed = atMailFrom() && replyCode_ != 421;
        afresh(result);
        result = Connect();
        connected = result == kSent;
        if (result == kSent) result = Transact();
        if (mailFromFailed && connected && !atMailFrom()) keptFailed_ = true;
    }
    // QUIT comes next: the step that failed is named now.
    failedStep_ = result == kSent ? std::string() : StepOf(command_);
    if (result != kSent && replyCode_ >= 0) {
        failedReply_ = OneLine(reply_);
        // A permanent refusal of the message itself: it would come again.
        if (connected && replyCode_ >= 500 && replyCode_ <= 599) refused_ = true;
        if (connected && replyCode_ >= 400 && replyCode_ <= 499 && replyCode_ != 421) putOff_ = true;
    }
    // The step that gave up matters less than why it did.
    int outcome = result;
    if (result != kSent && bodyUnreadable_) outcome = kBodyUnreadable;
    else if (result != kSent && tooLong_) outcome = kReplyTooLong;
    else if (result != kSent && cancelled_) outcome = kCancelled;
    else if (result != kSent && timedOut_) outcome = kTimedOut;
    if (connected && result != kSent) ++failedOnConnection_;
    // Kept for the next mail while the exchange stands where a new transaction may begin, and
    // the relay has not counted many errors on it.
    if (keepOpen_ && socket_.IsOpen() && !broken_ && greeted_ && replyCode_ != 421 && outcome != kCancelled &&
        outcome != kTimedOut && (result == kSent || putOff_ || refused_) &&
        failedOnConnection_ < kMaxFailedOnAConnection) {
        resetDue_ = result != kSent;
        message_ = nullptr;
        lastResult_ = outcome;
        return outcome;
    }
    // Once the server has taken the message (250 after the data) it is sent, whatever QUIT
    // meets: a stop, the total time or no 221.
    if (socket_.IsOpen() && !broken_) Quit();
    Close(outcome);
    return outcome;
}

int CSMTPClient::Transact() {
    int result = SendMailFrom();
    if (result == kSent) result = SendRecipients();
    if (result == kSent) result = SendData();
    return result;
}

int CSMTPClient::Reset() {
    connected_ = greeted_ = true;
    if (!resetDue_) return kSent;
    resetDue_ = false;
    // A relay that is there answers RSET at once: one that does not is given up soon, not held
    // to the reply time-out for every mail.
    if (!SendCommand("RSET\r\n") || !ReadReply(250, 0, std::min(kResetWaitMs, readTimeoutMs_))) return kNoConnection;
    return kSent;
}

void CSMTPClient::EndSession() {
    resetDue_ = false;
    if (!socket_.IsOpen()) return;
    if (!broken_) Quit();
    Close(lastResult_);
}

int CSMTPClient::Bounded(int ms) const {
    if (totalDeadlineMs_ == 0) return ms;
    const long long left = std::max<long long>(totalDeadlineMs_ - NowMs(), 1);
    return ms <= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long long>(ms, left));
}

int CSMTPClient::Connect() {
    command_.clear();
    pending_.clear();
    reply_.clear();
    offersStartTls_ = false;
    broken_ = false;
    failedOnConnection_ = 0;
    const int connectMs = Bounded(connectTimeoutMs_);
    const long long deadline = NowMs() + connectMs;
    // The name server and the connection are awaited in slices, as every later wait is: a stop
    // ends them within a tenth of a second, and neither outlasts the connect time-out.
    sockaddr_in server{};
    std::string why;
    if (!LookupHostBounded(host_, port_, connectMs, &server, &why, ::getaddrinfo, cancel_)) {
        broken_ = true;
        if (cancel_ && cancel_()) cancelled_ = true;
        else if (totalDeadlineMs_ && NowMs() >= totalDeadlineMs_) timedOut_ = true;
        else timedOutStep_ = why;
        return kNoConnection;
    }
    int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (handle < 0) return kNoSocket;
    socket_.Attach(handle, CWizSyncSocket::kStream);
    socket_.SetOption(SOL_SOCKET, SO_RCVBUF, 4096);
    // The header, the body's last piece and the end-of-data line go back to back: held for the
    // server's delayed acknowledgement, each mail would wait tens of milliseconds for nothing.
    socket_.SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    int rc;
    do {
        rc = connect(handle, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    } while (rc != 0 && errno == EINTR);
    int error = rc == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        socklen_t size = sizeof error;
        if (!WaitReady(POLLOUT, deadline)) {
            broken_ = true;
            if (stepExpired_) timedOutStep_ = StrFormat("no connection within %d s", (connectMs + 999) / 1000);
            return kNoConnection;
        }
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    if (error != 0) {
        broken_ = true;
        char text[128];
        timedOutStep_ = strerror_r(error, text, sizeof text);
        return kNoConnection;
    }
    connected_ = true;
    if (!ReadReply(220)) return kNoConnection;
    greeted_ = true;

    std::string address = CMailMessage::ExtractAddress(message_->GetFrom());
    size_t at = address.find('@');
    std::string domain = at == std::string::npos ? address : address.substr(at + 1);
    if (!SendCommand(StrFormat("%s %s\r\n", authenticate_ ? "EHLO" : "HELO", domain.c_str())) ||
        !ReadReply(250)) {
        return kNoConnection;
    }
    if (!authenticate_) return kSent;

    if (offersStartTls_) {
        if (!StartTls()) return kNoSecureConnection;
        if (!SendCommand(StrFormat("EHLO %s\r\n", domain.c_str())) || !ReadReply(250)) return kNoConnection;
    } else if (!allowPlainAuth_) {
        return kPlainAuthNotAllowed;
    }
    return SignIn();
}

bool CSMTPClient::StartTls() {
    if (!SendCommand("STARTTLS\r\n") || !ReadReply(220)) return false;
    // Anything the server sent after its 220 came before encryption: never trust it.
    pending_.clear();
    sslContext_ = SSL_CTX_new(TLS_client_method());
    if (sslContext_ == nullptr) return false;
    SSL_CTX_set_min_proto_version(sslContext_, TLS1_2_VERSION);
    SSL_CTX_set_verify(sslContext_, SSL_VERIFY_PEER, nullptr);
    bool trusted = caFile_.empty() ? SSL_CTX_set_default_verify_paths(sslContext_) == 1
                                   : SSL_CTX_load_verify_locations(sslContext_, caFile_.c_str(), nullptr) == 1;
    if (!trusted) return false;
    ssl_ = SSL_new(sslContext_);
    if (ssl_ == nullptr) return false;
    SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
    in_addr ip{};
    if (inet_pton(AF_INET, host_.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host_.c_str());
        SSL_set1_host(ssl_, host_.c_str());
    }
    if (SSL_set_fd(ssl_, socket_.GetHandle()) != 1) return false;
    const long long deadline = NowMs() + readTimeoutMs_;
    SigPipeGuard guard;
    for (;;) {
        const int rc = SSL_connect(ssl_);
        if (rc == 1 && SSL_get_verify_result(ssl_) == X509_V_OK) return true;
        if (rc == 1 || !WaitForTls(rc, deadline)) break;
    }
    // The handshake may have left the stream anywhere: no QUIT on it.
    broken_ = true;
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
}

int CSMTPClient::SignIn() {
    if (!SendCommand("AUTH LOGIN\r\n")) return kNoConnection;
    if (!ReadReply(334)) return kAuthRefused;
    std::string line = Base64Encode(user_) + "\r\n";
    bool sent = SendRaw(line);
    Wipe(line);
    if (!sent) return kNoConnection;
    if (!ReadReply(334)) return kAuthRefused;
    line = Base64Encode(password_) + "\r\n";
    sent = SendRaw(line);
    Wipe(line);
    if (!sent) return kNoConnection;
    if (!ReadReply(235)) return kAuthRefused;
    return kSent;
}

int CSMTPClient::Unsendable(int result) {
    refused_ = true;
    return result;
}

int CSMTPClient::SendMailFrom() {
    std::string address = CMailMessage::ExtractAddress(message_->GetFrom());
    if (!SendCommand(StrFormat("MAIL FROM:<%s>\r\n", address.c_str())) || !ReadReply(250)) {
        return kMailFromFailed;
    }
    return kSent;
}

int CSMTPClient::SendRecipients() {
    const auto& recipients = message_->GetRecipients();
    if (recipients.empty()) return Unsendable(kNoRecipients);
    for (const std::string& recipient : recipients) {
        std::string address = CMailMessage::ExtractAddress(recipient);
        if (!CMailMessage::IsSafeAddress(address) || address.empty()) return Unsendable(kRecipientRefused);
        if (!SendCommand(StrFormat("RCPT TO:<%s>\r\n", address.c_str())) || !ReadReply(250, 251)) {
            return kRecipientRefused;
        }
    }
    return kSent;
}

CSMTPClient::BodyReader CSMTPClient::ReaderOf(std::FILE* file, uint64_t length) {
    return [file, left = length](char* buffer, size_t size) mutable -> long long {
        if (left == 0) return 0;
        const size_t n = std::fread(buffer, 1, static_cast<size_t>(std::min<uint64_t>(size, left)), file);
        if (n == 0) return -1;
        left -= n;
        return static_cast<long long>(n);
    };
}

std::string CSMTPClient::EncodeBody(const std::string& body) {
    std::string out;
    out.reserve(body.size() + body.size() / 16 + 4);
    BodyEncoder encoder;
    encoder.Feed(body.data(), body.size(), out);
    encoder.Finish(out);
    return out;
}

std::string CSMTPClient::FormatData(const CMailMessage& message, long long now) {
    return FormatHeader(message, now) + EncodeBody(message.GetBody());
}

std::string CSMTPClient::FormatHeader(const CMailMessage& message, long long now) {
    time_t t = static_cast<time_t>(now);
    tm local{};
    localtime_r(&t, &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::string date = StrFormat("%s, %02d %s %04d %02d:%02d:%02d", kWeekdays[local.tm_wday], local.tm_mday,
                                 kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                                 local.tm_sec);
    std::string zone = StrFormat("%c%02ld%02ld", sign, offset / 3600, (offset % 3600) / 60);
    std::string header = StrFormat(
        "Date: %s %s\r\nTo: %s\r\nFrom: %s\r\nSubject: %s\r\n\r\n", date.c_str(), zone.c_str(),
        CMailMessage::StripLineBreaks(message.GetRecipientsText(", ")).c_str(),
        CMailMessage::StripLineBreaks(CMailMessage::FormatAddress(message.GetFrom())).c_str(),
        CMailMessage::StripLineBreaks(message.GetSubject()).c_str());
    return header;
}

int CSMTPClient::SendData() {
    if (!SendCommand("DATA\r\n") || !ReadReply(354)) return kDataFailed;
    // A failed send shows in the missing 250; a body that cannot be read ends the connection
    // before the end-of-data line, so the server drops the part it has.
    if (!SendContent() && bodyUnreadable_) {
        broken_ = true;
        return Unsendable(kDataFailed);
    }
    if (!SendCommand(".\r\n")) return kDataFailed;
    // The whole message is with the server now: only its verdict is missing.
    dataEndSent_ = true;
    if (!ReadReply(250, 0, dataEndTimeoutMs_)) return kDataFailed;
    if (onTaken_) onTaken_();
    return kSent;
}

bool CSMTPClient::SendContent() {
    if (!SendRaw(FormatHeader(*message_, static_cast<long long>(std::time(nullptr))))) return false;
    BodyEncoder encoder;
    std::string out;
    if (bodyReader_ == nullptr) {
        const std::string& body = message_->GetBody();
        for (size_t at = 0; at < body.size(); at += kBodyPiece) {
            out.clear();
            encoder.Feed(body.data() + at, std::min(kBodyPiece, body.size() - at), out);
            if (!SendRaw(out)) return false;
        }
    } else {
        std::unique_ptr<char[]> piece(new char[kBodyPiece]);
        for (;;) {
            const long long n = (*bodyReader_)(piece.get(), kBodyPiece);
            if (n < 0) {
                bodyUnreadable_ = true;
                return false;
            }
            if (n == 0) break;
            out.clear();
            encoder.Feed(piece.get(), static_cast<size_t>(n), out);
            if (!SendRaw(out)) return false;
        }
    }
    out.clear();
    encoder.Finish(out);
    return SendRaw(out);
}

int CSMTPClient::Quit() {
    if (!SendCommand("QUIT\r\n", kQuitWaitMs) || !ReadReply(221, 0, std::min(kQuitWaitMs, readTimeoutMs_)))
        return kQuitFailed;
    return kSent;
}

void CSMTPClient::Close(int result) {
    if (ssl_) {
        SigPipeGuard guard;
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    if (sslContext_) {
        SSL_CTX_free(sslContext_);
        sslContext_ = nullptr;
    }
    socket_.Close();
    message_ = nullptr;
    pending_.clear();
    lastResult_ = result;
}

bool CSMTPClient::SendCommand(const std::string& command, int timeoutMs) {
    command_ = command;
    // The reply to come is this command's, or none.
    reply_.clear();
    replyCode_ = -1;
    return SendRaw(command, timeoutMs);
}

bool CSMTPClient::SendRaw(const std::string& bytes, int timeoutMs) {
    if (!socket_.IsOpen() || broken_) return false;
    stepExpired_ = false;
    // The bound is on progress: a slow server that takes every piece in time gets the whole.
    const int stallMs = timeoutMs > 0 ? timeoutMs : writeTimeoutMs_;
    long long deadline = NowMs() + stallMs;
    SigPipeGuard guard;  // OpenSSL writes with write(), which raises SIGPIPE on a closed connection
    size_t done = 0;
    while (done < bytes.size()) {
        if (ssl_ == nullptr) {
            const ssize_t n = send(socket_.GetHandle(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                deadline = NowMs() + stallMs;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(POLLOUT, deadline)) continue;
        } else {
            size_t written = 0;
            const int rc = SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &written);
            if (rc == 1) {
                done += written;
                deadline = NowMs() + stallMs;
                continue;
            }
            if (WaitForTls(rc, deadline)) continue;
            ERR_clear_error();
        }
        if (stepExpired_ && timedOutStep_.empty())
            timedOutStep_ = StrFormat("the server took no data for %d s", (stallMs + 999) / 1000);
        broken_ = true;
        return false;
    }
    return true;
}

bool CSMTPClient::WaitReady(short events, long long deadlineMs) {
    if (totalDeadlineMs_ && totalDeadlineMs_ < deadlineMs) deadlineMs = totalDeadlineMs_;
    for (;;) {
        if (cancel_ && cancel_()) {
            cancelled_ = true;
            return false;
        }
        const long long left = deadlineMs - NowMs();
        if (left <= 0) {
            if (totalDeadlineMs_ && NowMs() >= totalDeadlineMs_) timedOut_ = true;
            else stepExpired_ = true;
            return false;
        }
        pollfd ready{socket_.GetHandle(), events, 0};
        const int n = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool CSMTPClient::WaitForTls(int rc, long long deadlineMs) {
    switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ: return WaitReady(POLLIN, deadlineMs);
    case SSL_ERROR_WANT_WRITE: return WaitReady(POLLOUT, deadlineMs);
    default: return false;
    }
}

int CSMTPClient::Receive(char* buffer, int size, long long deadlineMs) {
    for (;;) {
        if (ssl_ == nullptr) {
            const ssize_t n = recv(socket_.GetHandle(), buffer, static_cast<size_t>(size), 0);
            if (n >= 0) return static_cast<int>(n);
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(POLLIN, deadlineMs)) continue;
            return -1;
        }
        size_t got = 0;
        SigPipeGuard guard;  // a TLS read may have to write (key updates)
        const int rc = SSL_read_ex(ssl_, buffer, static_cast<size_t>(size), &got);
        if (rc == 1) return static_cast<int>(got);
        if (WaitForTls(rc, deadlineMs)) continue;
        ERR_clear_error();
        return -1;
    }
}

bool CSMTPClient::ReadReply(int expected, int alternative, int timeoutMs) {
    if (!socket_.IsOpen()) return false;
    reply_.clear();
    replyCode_ = -1;
    stepExpired_ = false;
    const int waitMs = timeoutMs > 0 ? timeoutMs : readTimeoutMs_;
    const long long deadline = NowMs() + waitMs;
    bool ehlo = command_.rfind("EHLO", 0) == 0;
    for (;;) {
        size_t lf;
        while ((lf = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reply_ += line;
            reply_ += '\n';
            if (ehlo && line.size() >= 12) {
                std::string keyword = line.substr(4, 8);
                for (char& c : keyword) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                if (keyword == "STARTTLS" && (line.size() == 12 || line[12] == ' ')) offersStartTls_ = true;
            }
            if (line.size() >= 4 && line[3] == '-') continue;
            // The final line of the reply carries its code.
            int code = -1;
            if (line.size() >= 3 && isdigit(static_cast<unsigned char>(line[0])) &&
                isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2]))) {
                code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            }
            const bool matched = code == expected || (alternative > 0 && code == alternative);
            if (!matched) replyCode_ = std::max(code, 0);
            return matched;
        }
        if (reply_.size() + pending_.size() > kMaxReply) {
            // The rest of such a reply is never read: no QUIT after it.
            tooLong_ = broken_ = true;
            return false;
        }
        char buffer[4096];
        int n = Receive(buffer, sizeof buffer, deadline);
        if (n <= 0) {
            if (stepExpired_ && timedOutStep_.empty() && command_.rfind("QUIT", 0) != 0)
                timedOutStep_ = StrFormat("no reply to %s within %d s", StepOf(command_).c_str(), (waitMs + 999) / 1000);
            broken_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string CSMTPClient::GetErrorText() const {
    switch (lastResult_) {
    case kSent: return "The email message was sent successfully.";
    case kNoMessage: return "no message was supplied";
    case kNoSocket: return "the socket could not be created";
    case kNoConnection:
        // After the greeting the connection was there: the step that failed is what to say.
        if (greeted_)
            return StrFormat("the SMTP server \"%s\" greeted, then %s failed", host_.c_str(), failedStep_.c_str());
        // A server that took the connection and never greeted is there, but not serving.
        if (connected_) return StrFormat("the SMTP server \"%s\" took the connection but did not greet", host_.c_str());
        return StrFormat("a connection to the SMTP server \"%s\" could not be established", host_.c_str());
    case kNoSecureConnection:
        return StrFormat("a secure connection to the SMTP server \"%s\" could not be established",
                         host_.c_str());
    case kPlainAuthNotAllowed:
        return StrFormat("the SMTP server \"%s\" offers no encryption and signing in without it is not allowed",
                         host_.c_str());
    case kMailFromFailed: return "the email transaction could not be initiated";
    case kNoRecipients: return "no recipients were specified";
    case kRecipientRefused: return "one or more of the recipients is invalid or could not be sent";
    case kDataFailed:
        // After the end-of-data line the server has the whole message: it refused it, or its
        // verdict did not come in time. A connection closed instead may have cut the body short.
        if (dataEndSent_ && !failedReply_.empty())
            return StrFormat("the message was sent, but the SMTP server \"%s\" did not take it", host_.c_str());
        if (dataEndSent_ && !timedOutStep_.empty())
            return StrFormat("the message was sent, but the SMTP server \"%s\" did not confirm that it took it",
                             host_.c_str());
        return "the message body could not be sent";
    case kQuitFailed:
        return StrFormat("the connection to the SMTP server \"%s\" could not be closed", host_.c_str());
    case kTimedOut: {
        const int seconds = (totalTimeoutMs_ + 999) / 1000;
        return StrFormat("the SMTP server \"%s\" did not take the message within %d second%s", host_.c_str(),
                         seconds, seconds == 1 ? "" : "s");
    }
    case kCancelled: return "sending was given up for a stop";
    case kBodyUnreadable: return "the message's text could not be read";
    case kReplyTooLong:
        return StrFormat("the SMTP server \"%s\" sent a reply longer than %zu bytes", host_.c_str(), kMaxReply);
    default: return StrFormat("an unknown error (%d) occurred", lastResult_);
    }
}

std::string CSMTPClient::GetFailureText() const {
    if (!failedReply_.empty()) return GetErrorText() + ": the server answered \"" + failedReply_ + "\"";
    return timedOutStep_.empty() || lastResult_ == kTimedOut ? GetErrorText() : GetErrorText() + ": " + timedOutStep_;
}

bool CSMTPClient::GetErrorText(std::string* text) const {
    if (text == nullptr) return false;
    *text = GetErrorText();
    return true;
}

}  // namespace halvarn
