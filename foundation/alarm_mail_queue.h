#pragma once
// Sends alarm e-mails on a thread of its own, so that a slow or dead mail server delays no
// log line and holds no lock of the logger. Mails wait in a bounded queue; a failed send is
// reported through the log callback (the logger's own log), never with the password. Every try
// goes to the server as it is set at that try (SetServer); a change of it is tried at once.
//
// A mail the server cannot be reached for (for a passing reason: no connection, no greeting, a
// connection lost) is kept on disk, in a mail spool, and so is every later one while the server
// stays away: they go, in the order they were raised, once the server answers again, tried
// every kMailRetryMs as the e-mail outputs' mails are. A mail a server that greeted puts off
// (a 4xx reply to it) is kept on disk with the others put off: they wait together, and are
// tried in rounds, one a retry time, in the order raised. A put-off mail stands for the later
// ones to its address: once it is put off again (at MAIL FROM, RCPT TO or DATA), they are not
// tried one connection each in that round; a mail to that address that comes meanwhile joins
// them and has them tried at once, oldest first, so that it goes the moment the relay takes
// mail again, behind the older ones. Mails to other addresses go meanwhile, and no wait for the
// queue (WaitIdle) waits for the put-off ones. A mail the server refuses for good (a 5xx reply)
// is not kept. A close (the destructor) tries a server that is due later once more, and the
// put-off mails once, gives the mails still waiting a bounded time to go, then ends the one
// under way and keeps on disk every mail not sent, so that no alarm of a close is lost to a
// server that is slow or down: the next start queues them ahead of its own (PostKept), and
// each kept mail's file goes once the server has taken it. Only the mail is kept (sender,
// recipients, subject, body), never the server's user or password.
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/mail_spool.h"

namespace halvarn {

// The server alarm mails go through.
struct AlarmServer {
    std::string host;
    int port = 25;
    bool authenticate = false;
    std::string user;
    std::string password;
    bool allowPlainAuthentication = false;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    int writeTimeoutMs = 60000;
    std::string caFile;
    bool operator==(const AlarmServer&) const = default;
};

struct AlarmMail {
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    // A mail kept on disk: its file (number not 0), the body sent from there.
    TSpooledMail kept;
    // With the put-off ones: to be tried in the round or the pass under way.
    bool due = false;
};

class CAlarmMailQueue {
public:
    static constexpr size_t kMaxPending = 100;
    // How long a close waits for the mails still to go before it keeps them for the next start.
    static constexpr int kCloseWaitMs = 5000;

    // log: the owner's log lines. keepKey names the spool a close keeps the mails not sent in
    // (empty: a close drops them).
    explicit CAlarmMailQueue(std::function<void(const std::string&)> log, std::string keepKey = {},
                             int closeWaitMs = kCloseWaitMs);
    // Waits up to the close's wait for the mails still waiting, ends the send under way, and
    // keeps on disk each mail not sent (one the server refused for good is not kept). Once the
    // program's close has begun, every queue's close shares one such wait, from the first
    // queue's close on; a queue that closes after it has ended still gets a moment.
    ~CAlarmMailQueue();
    CAlarmMailQueue(const CAlarmMailQueue&) = delete;
    CAlarmMailQueue& operator=(const CAlarmMailQueue&) = delete;

    // How long a server that failed is left alone (ms); before the first Post.
    void SetRetry(int retryMs);
    // The server the next try goes to. A change of it ends a try under way and the wait for a
    // failed server's next try, or the put-off mails' round, at once.
    void SetServer(const AlarmServer& server);

    // False when the mail is dropped: the memory queue is full and the spool cannot take it.
    // Kept mails still to go do not count: they hold only their headers, and crowd out no new
    // alarm. While the server is away, the mails posted are kept on disk as they come, and so
    // are those past the memory queue's bound while a try is under way.
    bool Post(AlarmMail mail);
    // Queues the mails an earlier close kept, oldest first and ahead of any new one. A mail
    // another queue of this process already holds is not queued again. Those kept for another
    // address than alarmsTo (where alarms go now) still go to theirs, with a line that says so.
    // The number queued.
    size_t PostKept(const std::string& alarmsTo);
    // Waits until every posted mail has been sent, has failed for good, or is kept for the
    // server's next try or its own; false on time-out.
    bool WaitIdle(int timeoutMs);
    // The program's close has begun: every queue's close from now on shares one wait.
    static void NoteProgramClosing();
    // A close that ends the process under the queues still alive: each keeps on disk the mails
    // still waiting (not the one under way, which may yet go).
    static void KeepAllUnsent();

private:
    void Run();
    // Under mutex_: nothing is under way, and nothing waits but for the server's next try, or
    // a put-off mail's own.
    bool Idle() const;
    // Under mutex_: the server failed, and its next try is not due yet.
    bool Held() const;
    // Under mutex_: the first put-off mail to be tried in the round or pass under way.
    std::deque<AlarmMail>::iterator FirstDue();
    // Under mutex_: a mail waiting for an address the put-off mails are for joins them, and has
    // them tried now; a round whose time has come makes every put-off mail due.
    void JoinPutOff();
    // Under mutex_: the mails waiting for a server that failed are kept on disk, in order,
    // those posted since behind those kept before; from the first the spool cannot take on,
    // they wait in memory (the new ones in the bounded queue).
    void KeepWaiting();
    // What a try came to.
    struct Outcome {
        int result = 0;          // the SMTP client's
        bool taken = false;      // the server took the mail
        bool refused = false;    // it can never go
        bool putOff = false;     // the server put it off (a 4xx reply to it)
        bool dataEnd = false;    // the server had the whole mail
        std::string failure;
    };
    // Sends one mail to server.
    Outcome Send(AlarmMail& mail, const AlarmServer& server);
    // Under mutex_: the mail the last try failed goes back where it waits.
    void Requeue(AlarmMail mail, bool wasPutOff, size_t at);
    // Writes the mails not yet on disk to the spool; the number on disk, with *why for those
    // that could not be.
    size_t KeepOnDisk(std::deque<AlarmMail>& mails, std::string* why);
    // Under the keep lock: the spool, open to write to; false with *why.
    bool OpenToKeep(std::string* why);
    // Under the keep lock, the spool open: writes the mail when it is not on disk yet, and
    // claims its file for this queue; true when it is on disk.
    bool WriteKept(AlarmMail& mail, std::string* why);
    void Forget(AlarmMail& mail);
    // Keeps the mails not sent on disk.
    void KeepUnsent();

    std::function<void(const std::string&)> log_;
    const std::string keepKey_;
    const int closeWaitMs_;
    CMailSpool spool_;  // under the process's keep lock
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // Kept on disk (at an earlier close, or for a server that failed), oldest first: they go
    // first. One the spool could not take stays in memory.
    std::deque<AlarmMail> kept_;
    std::deque<AlarmMail> pending_;  // new ones, at most kMaxPending
    // Put off by the server, in the order raised, tried together (on disk when the spool took
    // them).
    std::deque<AlarmMail> putOff_;
    int64_t roundAtMs_ = 0;        // steady clock: the put-off mails' next round
    int64_t putOffSaidAtMs_ = 0;   // steady clock: the last line on mails put off again
    AlarmServer server_;
    int retryMs_ = kMailRetryMs;
    int64_t retryAtMs_ = 0;  // steady clock; 0: the server did not fail the last try
    bool busy_ = false;
    bool closing_ = false;
    std::atomic<bool> stop_{false};     // also ends the send under way
    std::atomic<bool> changed_{false};  // the server changed: ends the send under way
    std::thread thread_;
};

}  // namespace halvarn
