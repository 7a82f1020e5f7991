#pragma once
// Sends alarm e-mails on a thread of its own, so that a slow or dead mail server delays no
// log line and holds no lock of the logger. A failed send is reported through the log callback
// (the logger's own log), never with the password. Every try goes to the server as it is set at
// that try (SetServer); a change of it is tried at once.
//
// A mail the server cannot be reached for (for a passing reason: no connection, no greeting, a
// connection lost) is kept on disk, in a mail spool, and so is every later one while the server
// stays away: they go, in the order they were raised, once the server answers again, tried
// every kMailRetryMs as the e-mail outputs' mails are. A mail a server that greeted puts off
// (a 4xx reply to it, wherever in the exchange) is kept on disk with the others put off, and
// tried as CPutOffMails says: while the relay balks at an address, one try of the oldest asks
// about all its mails, a round at a time or when a new one to it comes, and once the relay
// takes mail they go in the order raised; a mail it puts off alone holds back no later one.
// Mails to other addresses go meanwhile, and no wait for the queue (WaitIdle) waits for the
// put-off ones. A mail the server refuses for good (a 5xx reply) is not kept. The mails ready at
// once (a pass, a burst) go on one kept connection, a saving that changes no mail's answer
// (CSMTPClient::SetKeepOpen); a relay that fails a kept connection gets one mail a connection
// from then on, while its settings stay.
//
// Raising an alarm (Post) never waits for the disk: past kMaxPending mails in memory (a try
// under way, a burst), or while the server is away, a keeper thread writes the waiting mails to
// the spool, oldest first, the one under way ahead of them, so that the spool's order is the
// order raised. A batch's files are flushed together, their waits overlapping, and only they
// (whatever else is writing to the disk); each file then goes to its mail at once, a mail sent
// meanwhile getting none, so that after a kill at most the one under way goes again, and the
// folder is flushed once for the batch's new names.
//
// A close (the destructor) tries a server that is due later once more, and each address's
// put-off mails once, gives the mails still waiting a bounded time to go (the time to write
// those still in memory included), then ends the one under way and keeps on disk every mail
// not sent, so that no alarm of a close is lost to a server that is slow or down: the next start
// queues them ahead of its own (PostKept), and each kept mail's file goes once the server has
// taken it. Only the mail is kept (sender, recipients, subject, body), never the server's user
// or password.
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/alarm_mail.h"
#include "foundation/mail_spool.h"
#include "foundation/put_off_mails.h"

namespace halvarn {

class CSMTPClient;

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

class CAlarmMailQueue {
public:
    // Mails in memory past which the keeper writes the waiting ones to disk.
    static constexpr size_t kMaxPending = 100;
    // Mails in memory past which a new one is dropped: a disk far slower than the alarms come.
    static constexpr size_t kMaxInMemory = 10000;
    // How long a close waits for the mails still to go before it keeps them for the next start.
    static constexpr int kCloseWaitMs = 5000;
    // How long a close that ends the process waits for a disk slow to take the mails, all told:
    // well within a service manager's wait before it kills the program.
    static constexpr int kCloseDiskWaitMs = 25000;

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

    // How long a server that failed is left alone (ms), and a round of the put-off mails; before
    // the first Post.
    void SetRetry(int retryMs);
    // The server the next try goes to. A change of it ends a try under way and the wait for a
    // failed server's next try, or the put-off mails' round, at once.
    void SetServer(const AlarmServer& server);

    // False when the mail is dropped: past the memory queue's bound while the spool cannot take
    // mails (or there is none), or past kMaxInMemory. Kept mails still to go do not count: they
    // hold only their headers, and crowd out no new alarm. Never waits for the disk.
    bool Post(AlarmMail mail);
    // Queues the mails an earlier close kept, oldest first and ahead of any new one. A mail
    // another queue of this process already holds is not queued again. Those kept for another
    // address than alarmsTo (where alarms go now) still go to theirs, with a line that says so.
    // The number queued.
    size_t PostKept(const std::string& alarmsTo);
    // Waits until every posted mail has been sent, has failed for good, or is kept for the
    // server's next try or its round, and the keeper has written what it had to; false on
    // time-out.
    bool WaitIdle(int timeoutMs);
    // The program's close has begun: every queue's close from now on shares one wait.
    static void NoteProgramClosing();
    // A close that ends the process under the queues still alive: each keeps on disk, once, every
    // mail not sent (the one under way too: its file goes if it goes meanwhile), waiting up to its
    // close's wait for the disk, and, while the disk is still taking them, up to kCloseDiskWaitMs
    // in all, with a line that says how long the disk held the close. A mail counts as kept once
    // its name is on disk. The mails stay queued: a send under way ends as it would.
    static void KeepAllUnsent();

private:
    void Run();
    // The keeper's thread: writes to the spool what is to be on disk, and removes the files of
    // mails gone meanwhile.
    void Keep();
    // Under mutex_: nothing is under way or to write, and nothing waits but for the server's next
    // try or a round.
    bool Idle() const;
    // Under mutex_: the server failed, and its next try is not due yet.
    bool Held() const;
    // Under mutex_: a mail waiting for an address the relay balks at joins the put-off ones.
    void JoinPutOff();
    // Under mutex_: the keeper has work; it is started on first use.
    void WakeKeeper();
    // Under mutex_: copies of the mails to write now, oldest first (a batch at most).
    std::vector<AlarmMail> ToKeep() const;
    // Under mutex_: the mail of that order is still here (waiting, put off or under way) and not
    // on disk.
    bool ToWrite(uint64_t order);
    // Under mutex_: the mail of that order gets its file; false when it has gone meanwhile (the
    // file is then the caller's to remove).
    bool Apply(uint64_t order, TSpooledMail& written);
    // Under mutex_: the mails not on disk.
    size_t Unwritten() const;
    // Under mutex_: how long writing that many mails takes, as this disk has been writing.
    int64_t WritingMs(size_t mails) const;
    // Under mutex_: a mail back to the waiting ones, at its place in the order raised.
    void PutBack(AlarmMail mail);
    // What a try came to.
    struct Outcome {
        int result = 0;          // the SMTP client's
        bool taken = false;      // the server took the mail
        bool refused = false;    // it can never go
        bool putOff = false;     // the server put it off (a 4xx reply to it)
        bool dataEnd = false;    // the server had the whole mail
        std::string failure;
    };
    // A connection to server, kept open from mail to mail when keepOpen.
    std::unique_ptr<CSMTPClient> Connection(const AlarmServer& server, bool keepOpen);
    // Sends one mail through client.
    Outcome Send(AlarmMail& mail, CSMTPClient& client);
    // Writes the mails not yet on disk to the spool; the number on disk, with *why for those
    // that could not be.
    size_t KeepOnDisk(std::deque<AlarmMail>& mails, std::string* why);
    // Under the keep lock: the spool, open to write to; false with *why.
    bool OpenToKeep(std::string* why);
    // Removes a kept mail's file (the server took it, or it is not to be sent).
    void Forget(TSpooledMail& kept);
    void Forget(AlarmMail& mail) { Forget(mail.kept); }
    // Once the threads have gone: keeps the mails not sent on disk.
    void KeepUnsent();

    std::function<void(const std::string&)> log_;
    const std::string keepKey_;
    const int closeWaitMs_;
    CMailSpool spool_;  // under the process's keep lock
    std::mutex mutex_;
    std::condition_variable wake_;  // the sender's
    std::condition_variable keep_;  // the keeper's
    std::condition_variable idle_;
    // To go, in the order raised (those an earlier close kept first): on disk, or in memory.
    std::deque<AlarmMail> waiting_;
    size_t inMemory_ = 0;  // of waiting_, those not on disk
    CPutOffMails putOff_{kMailRetryMs};
    uint64_t nextKeptOrder_ = 1;                 // kept at an earlier close: ahead of any new one
    uint64_t nextOrder_ = uint64_t{1} << 62;     // new ones
    int64_t putOffSaidAtMs_ = 0;   // steady clock: the last line on mails put off again
    AlarmServer server_;
    int retryMs_ = kMailRetryMs;
    int64_t retryAtMs_ = 0;  // steady clock; 0: the server did not fail the last try
    bool busy_ = false;
    bool closing_ = false;
    // The mail under way while it is not on disk (a copy: order 0 when none), and the file the
    // keeper gave it meanwhile.
    AlarmMail underWay_;
    TSpooledMail underWayKept_;
    // The keeper.
    bool keepDue_ = false;     // it has work
    bool keeping_ = false;     // it is writing
    bool keepAll_ = false;     // the close: every mail not on disk is written
    bool keepFailed_ = false;  // its last write failed: the spool takes no mail now
    bool keepLater_ = false;   // it has work once keepRetryAtMs_ has come
    int64_t keepRetryAtMs_ = 0;  // steady clock: the next try of a spool that failed
    // The mails (by order) whose files the keeper has put in place, their names not on disk yet.
    std::set<uint64_t> unnamed_;
    bool keeperStop_ = false;
    double keepMsPerMail_ = 5;  // as it has been writing them, the flush aside
    double keepFlushMs_ = 20;   // its last flush of a batch
    std::atomic<bool> stop_{false};     // also ends the send under way
    std::atomic<bool> changed_{false};  // the server changed: ends the send under way
    std::thread thread_;
    std::thread keeper_;
};

}  // namespace halvarn
