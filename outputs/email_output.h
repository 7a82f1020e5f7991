#pragma once
// The text and e-mail outputs: a completed text product goes out as the body of one e-mail per
// produced set, through SMTP, with a subject of the ingester's name, the sub-type, the product
// name and the data time. The text output is the base kind and does nothing of its own; the
// mission kinds only choose which sets to send.
//
// Signing in happens only over an encrypted connection (STARTTLS) unless "SMTP allow
// unencrypted sign-in" is set. The user and password are kept scrambled in the store and are
// never logged.
//
// A server that does not take a mail for a passing reason (no connection, no greeting, not
// within the mail's bound, a 4xx reply, a connection lost mid-way, a reply past its cap, TLS or
// sign-in) fails it once, with one alarm; that mail and every later one for it are kept, in
// order, and sent when the server takes mail again. Until then a later mail costs no wait, and
// the server is tried again, every retry time, for no longer than the greeting time, or at
// once when the server's settings change. Only a mail the server refuses for good (a 5xx reply
// to it) is dropped, its line quoting the reply.
//
// Every mail is also written to the output's spool folder (see mail_spool.h) until its server
// has taken it, so the mails still kept when the program closes are not lost: the output's
// first mail of the next start finds them and sends them first, in order, each once.
#include <cstdint>
#include <deque>
#include <string>

#include "outputs/mail_spool.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CTextOutputJob : public CDataOutputJob {};

class CTextOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 3000;
    CTextOutputSettings() { SetKind(kOutputTypeId, "Text", false); }
    CDataOutputJob* CreateJob() const override { return new CTextOutputJob; }
};

class CEmailOutputJob : public CTextOutputJob {
public:
    CEmailOutputJob() { CEmailOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override { return {}; }
    std::string DescribeArchiving() const override { return {}; }

    std::string to;  // the recipients, separated by commas

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CEmailOutputSettings : public CTextOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 3100;
    CEmailOutputSettings() {
        SetKind(kOutputTypeId, "Email", true);
        CEmailOutputSettings::SetDefaults();
    }
    CDataOutputJob* CreateJob() const override { return new CEmailOutputJob; }

    std::string from;
    std::string host;
    int32_t port;
    bool authenticate;
    std::string user;
    std::string password;
    bool allowPlainAuthentication;  // sign in over a connection without encryption
    std::string dateFormat;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CTextOutput : public CDataOutput {
public:
    explicit CTextOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(CTextOutputSettings::kOutputTypeId); }
};

class CEmailOutput : public CTextOutput {
public:
    explicit CEmailOutput(CLayer* layer) : CTextOutput(layer) { SetOutputTypeId(CEmailOutputSettings::kOutputTypeId); }
    ~CEmailOutput() override;

    // Sends the first segment of the job's product; true when the server took the message, or
    // when the message is kept for a server that did not answer before (false when the server
    // fails to answer now: the message is kept all the same).
    bool Produce(CDataOutputJob* job) override;
    // Sends the kept mails when it is time to try their server again.
    void Idle() override;

    // The SMTP client's time-outs (ms) and a file of authorities to trust in place of the
    // system's (empty: the system's).
    void SetTransport(int connectMs, int readMs, int writeMs, const std::string& caFile);
    // The bound of one mail from connecting to QUIT (ms): a server that answers late at every
    // step holds the layer no longer than this.
    void SetTotalTime(int totalMs) { m_nTotalMs = totalMs; }
    // How long a server that did not answer is left alone (ms), and how long it then has to
    // greet before the kept mails wait again.
    void SetRetry(int retryMs, int greetingMs) {
        m_nRetryMs = retryMs;
        m_nGreetingMs = greetingMs;
    }

    // "<ingester> <sub-type> <product> <time>": the ingester's name and its blank only when
    // the layer has a logger.
    std::string BuildSubject(const std::string& subType, const std::string& product) const;

protected:
    CEmailOutput(CLayer* layer, int32_t id) : CEmailOutput(layer) { SetOutputTypeId(id); }

private:
    using TMail = TSpooledMail;
    // The server of the output's settings as the last set found them.
    struct TServer {
        std::string host;
        int port = 25;
        bool authenticate = false;
        std::string user, password;
        bool allowPlain = false;
        bool operator==(const TServer&) const = default;
    };
    enum class Outcome { kSent, kKept, kFailed, kStopped };
    // Sends the kept mails, oldest first, until one stays kept or a stop comes; the outcome
    // of the last one tried. alarmed: whether the server's failure to answer raised the alarm.
    Outcome SendKept(bool* alarmed);
    // One mail with the SMTP client; greetingMs above 0 bounds the greeting. *error: why it
    // failed, with the server's reply; *refused: for good; *answered: the server answered.
    int SendOne(const TMail& mail, int greetingMs, std::string* error, bool* refused, bool* answered);
    // Opens the output's spool folder once and takes up the mails an earlier run kept there.
    void OpenSpool();
    // Keeps the mail, in memory and on disk.
    void Keep(TMail mail);

    int m_nConnectMs = 30000;
    int m_nReadMs = 60000;
    int m_nWriteMs = 60000;
    int m_nTotalMs = 20000;
    int m_nRetryMs = 60000;
    int m_nGreetingMs = 2000;
    std::string m_strCAFile;
    TServer m_server;
    std::deque<TMail> m_kept;  // oldest first
    CMailSpool m_spool;
    bool m_bSpoolTried = false;
    int64_t m_nRetryAtMs = 0;  // 0: the server answered last time
    std::string m_strWaitReason = "did not answer";  // why the kept mails wait
};

// The xRIT kinds (3110, 3112, 3114).
class CXRITEmailOutput : public CEmailOutput {
public:
    CXRITEmailOutput(CLayer* layer, int32_t id) : CEmailOutput(layer, id) {}
};

// MSG (3111): only "SERVICE" messages, each instance once: a product whose sequence number is
// not above the one the job last sent is not sent again. A product the job has not sent yet
// is sent.
class CMSGXRITEmailOutput : public CXRITEmailOutput {
public:
    explicit CMSGXRITEmailOutput(CLayer* layer) : CXRITEmailOutput(layer, 3111) {}
    bool AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) override;
};

// Enters the text and e-mail outputs and their settings kinds in the output factories.
void RegisterEmailOutputs();

}  // namespace halvarn
