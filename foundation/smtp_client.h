#pragma once
// Sends one e-mail to an SMTP server per connection, or several on one kept open (SetKeepOpen): greeting, HELO (EHLO when signing in),
// STARTTLS when the server offers it and we sign in, AUTH LOGIN, MAIL FROM, RCPT TO, DATA,
// QUIT. The outcome is a result code with a sentence for log lines, the server's reply to the
// step that failed, and whether the server refused the message itself (a 5xx reply to it): only
// then would sending it again fail again. A message the server took (250 after the data) is
// sent, whatever QUIT meets; QUIT gets a moment only. Connecting and every reply, in the clear
// or over TLS, are bounded by time-outs (the reply to the end of the data by one of its own),
// every send by a time without progress, so a large mail to a slow server goes at the server's
// pace; the whole mail is bounded by a total time only when one is set. A cancel predicate (a
// stop) ends any wait, the host name's lookup and the connecting included, within a tenth of a
// second. The body may come from a reader in pieces, so a mail of any size costs no memory to
// match. A reply is read to a few kilobytes at most. Credentials never leave this object
// except on the wire, and over a plain connection only when the operator allows it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "foundation/socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace halvarn {

class CMailMessage;

class CSMTPClient {
public:
    enum Result {
        kSent = 0,
        kNoMessage = -10,
        kNoSocket = -20,
        kNoConnection = -30,
        kNoSecureConnection = -32,
        kAuthRefused = -34,
        kPlainAuthNotAllowed = -36,
        kMailFromFailed = -40,
        kNoRecipients = -50,
        kRecipientRefused = -60,
        kDataFailed = -70,
        kQuitFailed = -80,
        kTimedOut = -90,
        kCancelled = -92,
        kReplyTooLong = -94,
        kBodyUnreadable = -96,
    };
    // Fills buffer with up to size bytes of the body: the count, 0 at its end, below 0 when it
    // cannot be read.
    using BodyReader = std::function<long long(char* buffer, size_t size)>;
    // A reader of length bytes of file from where it stands (a kept mail's body); the file
    // stays the caller's.
    static BodyReader ReaderOf(std::FILE* file, uint64_t length);

    CSMTPClient();
    ~CSMTPClient();
    CSMTPClient(const CSMTPClient&) = delete;
    CSMTPClient& operator=(const CSMTPClient&) = delete;

    void SetHost(const std::string& host) { host_ = host; }
    void SetPort(int port) { port_ = port; }
    void SetAuthentication(bool authenticate, const std::string& user, const std::string& password);
    // Milliseconds for connecting, for each whole reply, and for each send to make progress.
    void SetTimeouts(int connectMs, int readMs, int writeMs);
    // How long a server may take to answer the end of the data (it may check the whole message
    // first): RFC 5321's 10 minutes, as the e-mail outputs and the alarm mail both wait.
    static constexpr int kDataEndTimeoutMs = 10 * 60000;
    // Milliseconds for the reply to the end of the data; 0: the reply time-out.
    void SetDataEndTimeout(int ms) { dataEndTimeoutMs_ = ms; }
    // Called once the server has taken the message (its 250 to the end of the data), before
    // QUIT.
    void SetOnTaken(std::function<void()> onTaken) { onTaken_ = std::move(onTaken); }
    // Milliseconds for the whole mail, from connecting to QUIT; 0 for none.
    void SetTotalTimeout(int totalMs) { totalTimeoutMs_ = totalMs; }
    // Asked while waiting for the server; true gives up at once (kCancelled).
    void SetCancel(std::function<bool()> cancel) { cancel_ = std::move(cancel); }
    // Sign in over a connection without encryption when the server offers no STARTTLS.
    void SetAllowPlainAuthentication(bool allow) { allowPlainAuth_ = allow; }
    // Certificate authorities to trust in place of the system store (PEM file).
    void SetCAFile(const std::string& path) { caFile_ = path; }
    // Keeps the connection after a mail the server took, put off or refused, for the next mail
    // to the same server (a new transaction, after RSET where one was left open), until
    // EndSession. A kept connection is only a saving: whatever it meets that a fresh one may not
    // (dropped, closed with 421, RSET refused or not answered within kResetWaitMs, a failure of
    // MAIL FROM after an earlier transaction: a relay's cap on a connection's mails) gives the
    // mail its answer from a fresh connection, once; and a connection carries at most
    // kMaxFailedOnAConnection failed transactions, below the error counts relays slow down or
    // hang up at.
    void SetKeepOpen(bool keep) { keepOpen_ = keep; }
    static constexpr int kMaxFailedOnAConnection = 5;
    static constexpr int kResetWaitMs = 5000;
    // The last send found the kept connection failing where a fresh one did not (RSET refused or
    // unanswered, or MAIL FROM failed on it and went on a fresh one): such a relay does better
    // with one mail a connection.
    bool KeptConnectionFailed() const { return keptFailed_; }
    // A connection is kept open.
    bool IsOpen() const { return socket_.IsOpen() && !broken_; }
    // QUIT to a connection kept open, and its close.
    void EndSession();

    int SendMail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body);
    int Send(CMailMessage* message);
    // The same with the body read from body in pieces (the message's own body unused).
    int SendMail(const std::string& from, const std::string& to, const std::string& subject,
                 const BodyReader& body);

    int GetLastResult() const { return lastResult_; }
    std::string GetErrorText() const;
    bool GetErrorText(std::string* text) const;
    // After a failed send: true when the message itself cannot go, ever: the server refused it
    // with a 5xx reply to MAIL FROM, RCPT TO, DATA or the data, or it has no recipient or an
    // address no command may carry. Any other failure (no answer, a 4xx reply, a connection
    // lost, a reply past its cap, TLS or sign-in) is the server's or the connection's.
    bool WasRefused() const { return refused_; }
    // After a failed send: true when the server greeted and then put the message itself off
    // with a 4xx reply (not 421, its own going away) to MAIL FROM, RCPT TO, DATA or the data:
    // the server is there, and another message may go.
    bool WasPutOff() const { return putOff_; }
    // The server's reply to the step that failed, its lines joined by blanks, without control
    // characters and cut to a line's length; empty when no whole reply came.
    const std::string& GetFailedReply() const { return failedReply_; }
    // GetErrorText, followed by ": the server answered \"<reply>\"" when a reply came, or by
    // why none came: the step whose time-out ran out, or why the host name or the connection
    // failed.
    std::string GetFailureText() const;
    // The server greeted (its 220 came): it was there, whatever failed later.
    bool WasGreeted() const { return greeted_; }
    // The end-of-data line went: the server had the whole message, whatever came after.
    bool WasDataEndSent() const { return dataEndSent_; }

    // The header block and the body as they go between DATA and the end-of-data line.
    static std::string FormatData(const CMailMessage& message, long long now);
    // The header block alone, with the blank line that ends it.
    static std::string FormatHeader(const CMailMessage& message, long long now);
    // Line ends made CR LF and lines beginning with "." doubled.
    static std::string EncodeBody(const std::string& body);

private:
    int Connect();
    bool StartTls();
    int SignIn();
    // MAIL FROM, RCPT TO and the data of one mail.
    int Transact();
    // A kept connection made ready for a new transaction.
    int Reset();
    int SendMailFrom();
    int SendRecipients();
    int SendData();
    // Header and body, the body from bodyReader_ or the message, in pieces; false when a send
    // failed or the body could not be read (bodyUnreadable_).
    bool SendContent();
    // The message can go to no server: refused for good, with no reply of the server's.
    int Unsendable(int result);
    int Quit();
    void Close(int result);

    // timeoutMs: in place of the send time-out when above 0.
    bool SendCommand(const std::string& command, int timeoutMs = 0);
    bool SendRaw(const std::string& bytes, int timeoutMs = 0);
    // timeoutMs: in place of the reply time-out when above 0.
    bool ReadReply(int expected, int alternative = 0, int timeoutMs = 0);
    int Receive(char* buffer, int size, long long deadlineMs);
    // Polls the socket for events in slices until the deadline (cut to the total time) or a
    // cancel; false when neither brought them.
    bool WaitReady(short events, long long deadlineMs);
    // After a TLS call returned rc: waits for what it wants; false for any other failure.
    bool WaitForTls(int rc, long long deadlineMs);
    // ms, cut to what is left of the total time (at least 1).
    int Bounded(int ms) const;

    std::string host_;
    int port_ = 25;
    bool authenticate_ = false;
    std::string user_;
    std::string password_;
    bool allowPlainAuth_ = false;
    std::string caFile_;
    int connectTimeoutMs_ = 30000;
    int readTimeoutMs_ = 60000;
    int writeTimeoutMs_ = 60000;
    int dataEndTimeoutMs_ = 0;
    const BodyReader* bodyReader_ = nullptr;  // during SendMail with a reader only
    std::function<void()> onTaken_;
    bool connected_ = false;    // the connection was made (the greeting may not have come)
    bool greeted_ = false;
    bool dataEndSent_ = false;  // the end-of-data line went: the server has the whole message
    bool bodyUnreadable_ = false;
    std::string timedOutStep_;  // why a step failed without a reply (its time-out ran out, ...), for GetFailureText
    std::string failedStep_;    // the step a failed send failed at ("HELO", "MAIL FROM", ...)
    int totalTimeoutMs_ = 0;
    long long totalDeadlineMs_ = 0;  // 0: none
    std::function<bool()> cancel_;
    bool timedOut_ = false;
    bool stepExpired_ = false;  // the last wait ran out at its own deadline
    bool cancelled_ = false;
    bool tooLong_ = false;     // a reply went past its cap

    CWizSyncSocket socket_;
    ssl_ctx_st* sslContext_ = nullptr;
    ssl_st* ssl_ = nullptr;
    CMailMessage* message_ = nullptr;
    std::string pending_;      // received bytes not yet parsed into lines
    std::string reply_;        // the lines of the last reply
    // The code of the last whole reply when it was not the one expected (0: it had none); -1
    // for none such since the last command.
    int replyCode_ = -1;
    bool refused_ = false;     // see WasRefused
    bool putOff_ = false;      // see WasPutOff
    std::string failedReply_;  // see GetFailedReply
    std::string command_;      // the last command sent (never a credential)
    bool offersStartTls_ = false;
    bool broken_ = false;      // a send or receive failed or timed out: no QUIT
    bool keepOpen_ = false;
    bool resetDue_ = false;    // the kept connection's last transaction failed: RSET first
    int failedOnConnection_ = 0;  // the failed transactions of the connection
    bool keptFailed_ = false;     // see KeptConnectionFailed
    int lastResult_ = 0;
};

}  // namespace halvarn
