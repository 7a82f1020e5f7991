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
// Each step of the exchange has its own bound, as SMTP servers expect: the greeting and each
// command's reply, each piece of the data taken, and a longer wait for the reply to the end of
// the data, so a large mail goes at a slow server's pace and a mail the server took is not
// given up (and sent again) while the server still checks it.
//
// A server that does not take a mail for a passing reason (no connection, no greeting, a step
// past its bound, a 4xx reply, a connection lost mid-way, a reply past its cap, TLS or sign-in)
// fails it once, with one alarm; that mail and every later one for it are kept, in order, and
// sent when the server takes mail again. The server is tried again every retry time, with the
// times of a first try, or at once when the server's settings change. Only a mail the
// server refuses for good (a 5xx reply to it) is dropped, its line quoting the reply. A mail
// that a server which answers keeps failing for the give-up time (a day, counted from its first
// failure, which its file keeps across restarts) is set aside in the spool folder, with a line
// and an alarm, so that it does not hold the later ones for ever.
//
// Every mail is written to the output's spool folder (see mail_spool.h) and sent from there,
// in pieces, by the output's own sender thread, oldest first; its file goes the moment the
// server has taken it. Producing a set only keeps its mail: no job of the layer ever waits for
// a mail server, however long a step's bound. Once its mail is on disk a set counts as
// produced: a stop or a kill while it is sent does not make it again, and the spool alone sends
// it. A stop of the layer ends the sender's work at once, the name lookup and the connecting
// included, with no failure line; the mails wait for the next start, which sends them at once,
// whenever the server was due again. The mails kept there when the program closes are sent at
// the next start, first and in order, without waiting for a new mail.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/mail_spool.h"
#include "foundation/smtp_client.h"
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
    // Ends the sender (a send under way is given up, its mail stays kept) and says what is kept.
    ~CEmailOutput() override;

    // Keeps the mail of the first segment of the job's product for the sender; true once it is
    // kept (false when the product's text cannot be read).
    bool Produce(CDataOutputJob* job) override;
    // Takes up the mails an earlier run kept, and wakes the sender for the kept mails.
    void Idle(const CDataOutputSettings* settings) override;
    // The layer's clean-up at its stop: a send under way is given up at once, and the kept
    // mails wait for the layer's next start, which sends them without waiting for a retry.
    bool DestroyJobStates() override;

    // The SMTP client's time-outs (ms): connecting, the greeting and each command's reply, a
    // send without progress; and a file of authorities to trust in place of the system's
    // (empty: the system's).
    void SetTransport(int connectMs, int readMs, int writeMs, const std::string& caFile);
    // How long the server may take to answer the end of the data (ms).
    void SetDataEndTime(int ms);
    // How long a server that answers may keep failing one mail before it is set aside (ms).
    void SetGiveUpTime(int64_t ms);
    // How long a server that did not answer is left alone (ms) before the next try.
    void SetRetry(int retryMs);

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
    // The bounds of one try, as the setters left them.
    struct TBounds {
        int connectMs = 30000;
        int readMs = 5 * 60000;
        int writeMs = 3 * 60000;
        int dataEndMs = CSMTPClient::kDataEndTimeoutMs;
        int64_t giveUpMs = int64_t{24} * 3600 * 1000;
        int retryMs = kMailRetryMs;
        std::string caFile;
    };

    // The sender thread: sends the kept mails, oldest first, while the layer runs and their
    // server is due, until the output goes.
    void Work();
    // Sends the oldest kept mail once and settles what became of it.
    void SendOldest();
    // One mail with the SMTP client, its body from its file when it is on disk (which goes
    // once the server has taken it). *error: why it failed, with the server's reply; *refused:
    // for good; *answered: the server answered.
    int SendOne(TMail& mail, const TServer& server, const TBounds& bounds, std::string* error, bool* refused,
                bool* answered);
    // Takes the server from the output's settings; a change sends the kept mails now.
    void UseServer(const CEmailOutputSettings& settings);
    // Opens the output's spool folder once and takes up the mails an earlier run kept there.
    void OpenSpool();
    // Keeps the mail, in memory and on disk (its body on disk only, once written), for the
    // sender; true when it is on disk.
    bool Keep(TMail mail);
    // The layer runs again (its idle turn or a set of its own came): after a stop, the kept mails
    // are due at once.
    void EndHold();
    // Starts the sender when it is not running, and wakes it.
    void WakeSender();
    // The sender's lines and alarms (the output's own name is the layer thread's).
    void SenderLog(const std::string& text);
    void SenderAlarm(const std::string& text);

    CMailSpool m_spool;
    bool m_bSpoolTried = false;
    // The digest of the last mail an earlier run kept (empty: none, or matched), set included.
    // A run killed after it kept a set's mail but before it noted the set as made leaves the
    // set to be made again, its mail already kept (or sent by now); a kill cuts only one
    // production short, so only that run's last mail, of that very set, can be made again.
    std::string m_strEarlierLastMail;

    // Shared with the sender, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_sender;
    std::atomic<bool> m_bQuit{false};
    // The layer stopped (its request is gone once it has): the sender lets the server be until
    // the layer runs again.
    std::atomic<bool> m_bHeld{false};
    TBounds m_bounds;
    TServer m_server;
    std::string m_strSenderName;  // the output's name for the sender's lines
    std::deque<TMail> m_kept;  // oldest first; only the sender takes from the front
    int64_t m_nRetryAtMs = 0;  // steady clock; 0: the server answered last time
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
