#include "foundation/alarm_mail_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "foundation/alarm_mail_keep.h"
#include "foundation/smtp_client.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int64_t kNever = INT64_MAX;

std::atomic<bool> g_programClosing{false};
// At the program's close, when its wait for the alarm mails ends (steady clock ms; 0: not yet
// set): every log's mails share it, so a server that does not answer holds the close once.
std::atomic<int64_t> g_closeWaitEndsMs{0};
// What a log whose mails are still to go when that wait has ended gets, in its place.
constexpr int kLastMomentMs = 1000;

// The queues alive, for a close that ends the process under them.
std::mutex g_liveMutex;
std::set<CAlarmMailQueue*>& Live() {
    static auto* live = new std::set<CAlarmMailQueue*>;
    return *live;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* Plural(size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

CAlarmMailQueue::CAlarmMailQueue(std::function<void(const std::string&)> log, std::string keepKey, int closeWaitMs)
    : log_(std::move(log)), keepKey_(std::move(keepKey)), closeWaitMs_(closeWaitMs) {
    std::lock_guard<std::mutex> live(g_liveMutex);
    Live().insert(this);
}

CAlarmMailQueue::~CAlarmMailQueue() {
    {
        std::lock_guard<std::mutex> live(g_liveMutex);
        Live().erase(this);
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        // A server due later is tried once more now: it may be back; so is each address's
        // put-off mails, and no round after.
        if (retryAtMs_) retryAtMs_ = 1;
        putOff_.PassAll();
        putOff_.EndRounds();
        wake_.notify_all();
        if (thread_.joinable()) {
            const int64_t now = SteadyMs();
            int64_t ends = now + closeWaitMs_;
            if (g_programClosing) {
                int64_t shared = 0;
                g_closeWaitEndsMs.compare_exchange_strong(shared, ends);
                if (shared != 0) ends = std::max(shared, now + std::min(closeWaitMs_, kLastMomentMs));
            }
            // The mails still in memory are written within the wait: the time they take, as this
            // disk has been writing, is kept back for them (half the wait at most).
            const int64_t writing =
                keepKey_.empty() ? 0 : std::min<int64_t>((ends - now) / 2, WritingMs(Unwritten()) + 1);
            const auto idle = [this] { return Idle(); };
            if (!idle_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ends - writing - now, 0)), idle) &&
                !keepKey_.empty()) {
                keepAll_ = true;
                WakeKeeper();
                idle_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ends - SteadyMs(), 0)), idle);
            }
        }
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keeperStop_ = true;
    }
    keep_.notify_all();
    if (keeper_.joinable()) keeper_.join();

    // The threads have gone: what they did not send or write is kept.
    KeepUnsent();
    std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
    std::erase_if(ClaimedAlarmMails(), [this](const auto& entry) { return entry.second == this; });
}

void CAlarmMailQueue::KeepUnsent() {
    std::deque<AlarmMail> unsent;
    std::string host;
    size_t untried = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // In the order raised, the put-off ones among the others.
        if (closing_) untried = putOff_.Untried();  // a put-off mail the close had no time to try
        unsent = std::move(waiting_);
        waiting_.clear();
        inMemory_ = 0;
        std::deque<AlarmMail> putOff = putOff_.TakeAll();
        std::deque<AlarmMail> merged;
        std::merge(std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()),
                   std::make_move_iterator(putOff.begin()), std::make_move_iterator(putOff.end()),
                   std::back_inserter(merged), [](const AlarmMail& a, const AlarmMail& b) { return a.order < b.order; });
        unsent = std::move(merged);
        host = server_.host;
    }
    if (unsent.empty() || keepKey_.empty()) return;
    std::string why;
    const size_t kept = KeepOnDisk(unsent, &why);
    untried = std::min(untried, kept);
    if (kept > untried && log_)
        log_(StrFormat("Kept %zu alarm mail%s the SMTP server \"%s\" had not taken by the close, for the next start",
                       kept - untried, Plural(kept - untried), host.c_str()));
    if (untried && log_)
        log_(StrFormat("Kept %zu alarm mail%s the SMTP server \"%s\" had put off, not tried again within the "
                       "close's wait, for the next start",
                       untried, Plural(untried), host.c_str()));
    if (kept < unsent.size() && log_)
        log_(StrFormat("!!! Dropped at close: %zu alarm mail%s not sent could not be kept for the next start: %s",
                       unsent.size() - kept, Plural(unsent.size() - kept), why.c_str()));
}

void CAlarmMailQueue::KeepAllUnsent() {
    std::lock_guard<std::mutex> live(g_liveMutex);
    // The mails stay where they are, whole for the sender, which may be in a try: each queue's
    // keeper writes every one not on disk yet, each once, in the order raised, while this waits.
    const int64_t started = SteadyMs();
    for (CAlarmMailQueue* queue : Live()) {
        if (queue->keepKey_.empty()) continue;
        std::lock_guard<std::mutex> lock(queue->mutex_);
        queue->keepAll_ = true;
        queue->WakeKeeper();
    }
    for (CAlarmMailQueue* queue : Live()) {
        if (queue->keepKey_.empty()) continue;
        std::unique_lock<std::mutex> lock(queue->mutex_);
        const auto written = [queue] {
            return !queue->keeping_ && !queue->keepDue_ && (queue->keepFailed_ || queue->Unwritten() == 0);
        };
        const auto until = [&](int64_t endsMs) {
            return queue->idle_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(endsMs - SteadyMs(), 0)),
                                         written);
        };
        // A disk that another program fills may take the mails slowly: while the keeper is at them,
        // the close waits on, within its bound.
        const int64_t waitEnds = started + std::min(queue->closeWaitMs_, kCloseDiskWaitMs);
        int64_t heldMs = 0;
        if (!until(waitEnds) && (queue->keeping_ || queue->keepDue_) && !queue->keepFailed_) {
            until(started + kCloseDiskWaitMs);
            heldMs = std::max<int64_t>(SteadyMs() - waitEnds, 1);
        }
        // Those whose names are not on disk yet are not kept whatever a power cut does.
        size_t kept = 0, unnamed = 0;
        const auto count = [&](uint64_t order, const TSpooledMail& file) {
            if (!file.number) return;
            if (queue->unnamed_.count(order)) ++unnamed;
            else ++kept;
        };
        count(queue->underWay_.order, queue->underWayKept_);
        for (const AlarmMail& mail : queue->waiting_) count(mail.order, mail.kept);
        for (const AlarmMail* mail : queue->putOff_.All()) count(mail->order, mail->kept);
        const size_t lost = queue->Unwritten() + unnamed;
        const std::string host = queue->server_.host;
        lock.unlock();
        if (!queue->log_) continue;
        if (heldMs)
            queue->log_(StrFormat("!!! The disk held the close %.1f s past its wait while it kept the alarm mails not "
                                  "sent (another program writing to it, or a slow disk)",
                                  static_cast<double>(heldMs) / 1000));
        if (kept)
            queue->log_(StrFormat("Kept %zu alarm mail%s the SMTP server \"%s\" had not taken by the close, for the "
                                  "next start",
                                  kept, Plural(kept), host.c_str()));
        if (!lost) continue;
        const char* them = lost == 1 ? "it" : "them";
        const std::string why = heldMs ? StrFormat("the disk did not take %s within %d s", them, kCloseDiskWaitMs / 1000)
                                       : StrFormat("the spool did not take %s in time", them);
        queue->log_(StrFormat("!!! Dropped at close: %zu alarm mail%s not sent could not be kept for the next start: %s",
                              lost, Plural(lost), why.c_str()));
    }
}

void CAlarmMailQueue::SetRetry(int retryMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    retryMs_ = retryMs;
    putOff_.SetRetry(retryMs);
}

void CAlarmMailQueue::SetServer(const AlarmServer& server) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (server == server_) return;
        server_ = server;
        // What failed was the old server's: the new one gets a first try, now, and a try under
        // way to the old one ends.
        retryAtMs_ = 0;
        putOff_.PassAll();
        if (busy_) changed_ = true;
    }
    wake_.notify_all();
}

bool CAlarmMailQueue::Post(AlarmMail mail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        // Past the memory queue's bound (a try under way, a burst), or while the server is away,
        // the keeper writes the mails waiting to disk, in order; this thread never waits for it.
        const bool full = inMemory_ >= kMaxPending;
        if (!keepKey_.empty() && (full || retryAtMs_ || keepAll_)) WakeKeeper();
        if (full && (keepKey_.empty() || keepFailed_ || inMemory_ >= kMaxInMemory)) return false;
        mail.order = nextOrder_++;
        waiting_.push_back(std::move(mail));
        ++inMemory_;
        if (!thread_.joinable()) thread_ = std::thread(&CAlarmMailQueue::Run, this);
    }
    wake_.notify_one();
    return true;
}

size_t CAlarmMailQueue::PostKept(const std::string& alarmsTo) {
    if (keepKey_.empty()) return 0;
    std::string why;
    std::vector<CMailSpool::TUnreadable> unreadable;
    std::deque<AlarmMail> mails;
    std::map<std::string, size_t> elsewhere;  // kept for an address alarms no longer go to
    bool opened = true;
    {
        std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
        opened = spool_.IsOpen() || spool_.Open(keepKey_, &why);
        if (opened) {
            for (TSpooledMail& spooled : spool_.Load(&unreadable)) {
                if (!ClaimedAlarmMails().try_emplace(KeptAlarmMailFile(spool_, spooled.number), this).second) continue;
                AlarmMail mail;
                mail.from = spooled.from;
                mail.to = spooled.to;
                mail.subject = spooled.subject;
                mail.kept = std::move(spooled);
                if (mail.to != alarmsTo) ++elsewhere[mail.to];
                mails.push_back(std::move(mail));
            }
        }
    }
    if (!opened && log_) log_("!!! The alarm mails kept at an earlier close cannot be read: " + why);
    for (const CMailSpool::TUnreadable& file : unreadable) {
        if (!log_) break;
        if (!file.aside.empty())
            log_("!!! Set aside the unreadable kept alarm mail " + file.path + " (" + file.why + ") as " + file.aside);
        else
            log_("!!! The unreadable kept alarm mail " + file.path + " (" + file.why + ") could not be set aside (" +
                 file.errorText + "): it stays, and is looked at again at the next start");
    }
    const size_t count = mails.size();
    if (count == 0) return 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Older than any mail of this run; newer than those loaded before.
        for (AlarmMail& mail : mails) {
            mail.order = nextKeptOrder_++;
            PutBack(std::move(mail));
        }
        if (!thread_.joinable()) thread_ = std::thread(&CAlarmMailQueue::Run, this);
    }
    wake_.notify_one();
    if (log_) log_(StrFormat("Sending %zu alarm mail%s kept at an earlier close", count, Plural(count)));
    // They were addressed when they were kept: they go there, and the operator is told.
    if (!elsewhere.empty() && log_) {
        std::string where;
        for (const auto& [to, number] : elsewhere)
            where += StrFormat("%s%zu to \"%s\"", where.empty() ? "" : ", ", number, to.c_str());
        log_(StrFormat("The kept alarm mails go to the address they were kept for, not to \"%s\" where alarms go "
                       "now: %s",
                       alarmsTo.c_str(), where.c_str()));
    }
    return count;
}

void CAlarmMailQueue::NoteProgramClosing() { g_programClosing = true; }

bool CAlarmMailQueue::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return Idle(); });
}

bool CAlarmMailQueue::Idle() const {
    // A mail with no server to go to waits for one; the put-off ones for their round.
    return !busy_ && !keeping_ && !keepDue_ &&
           ((waiting_.empty() && !putOff_.PassDue()) || Held() || server_.host.empty());
}

bool CAlarmMailQueue::Held() const { return retryAtMs_ && SteadyMs() < retryAtMs_; }

void CAlarmMailQueue::JoinPutOff() {
    if (putOff_.Empty()) return;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (!putOff_.Balks(it->to)) {
            ++it;
            continue;
        }
        // They may wait long: on disk, as the put-off ones are.
        if (!it->kept.number) {
            --inMemory_;
            WakeKeeper();
        }
        putOff_.Join(std::move(*it), SteadyMs());
        it = waiting_.erase(it);
    }
}

void CAlarmMailQueue::PutBack(AlarmMail mail) {
    if (!mail.kept.number) ++inMemory_;
    const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), mail.order,
                                     [](uint64_t order, const AlarmMail& other) { return order < other.order; });
    waiting_.insert(at, std::move(mail));
}

std::unique_ptr<CSMTPClient> CAlarmMailQueue::Connection(const AlarmServer& server, bool keepOpen) {
    auto client = std::make_unique<CSMTPClient>();
    client->SetHost(server.host);
    client->SetPort(server.port);
    client->SetAuthentication(server.authenticate, server.user, server.password);
    client->SetAllowPlainAuthentication(server.allowPlainAuthentication);
    client->SetTimeouts(server.connectTimeoutMs, server.readTimeoutMs, server.writeTimeoutMs);
    // A relay that checks the mail before it answers its end gets as long as an output's mail.
    client->SetDataEndTimeout(CSMTPClient::kDataEndTimeoutMs);
    if (!server.caFile.empty()) client->SetCAFile(server.caFile);
    // The close's wait has ended, or the settings changed: the mail is kept, or tried with the
    // new ones, not waited for; a try under way, a retry's included, ends at once.
    client->SetCancel([this] { return stop_.load() || changed_.load(); });
    // The mails a pass or a burst has ready go on one connection, as a relay's own queue sends,
    // unless the relay has failed a kept connection.
    client->SetKeepOpen(keepOpen);
    return client;
}

CAlarmMailQueue::Outcome CAlarmMailQueue::Send(AlarmMail& mail, CSMTPClient& client) {
    Outcome outcome;
    // Its kept file goes the moment the server has it, so that no later close keeps it again.
    client.SetOnTaken([this, &mail, &outcome] {
        outcome.taken = true;
        Forget(mail);
    });
    int result;
    if (!mail.kept.number) {
        result = client.SendMail(mail.from, mail.to, mail.subject, mail.body);
    } else {
        std::string why;
        std::FILE* file;
        {
            std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
            file = spool_.OpenBody(mail.kept, &why);
        }
        if (!file) {
            outcome.failure = "the kept mail could not be read: " + why;
            outcome.refused = true;
            outcome.result = CSMTPClient::kBodyUnreadable;
            return outcome;
        }
        result = client.SendMail(mail.from, mail.to, mail.subject, CSMTPClient::ReaderOf(file, mail.kept.bodyLength));
        std::fclose(file);
    }
    outcome.result = result;
    outcome.failure = client.GetFailureText();
    outcome.refused = client.WasRefused();
    outcome.putOff = client.WasPutOff();
    outcome.dataEnd = client.WasDataEndSent();
    return outcome;
}

void CAlarmMailQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The connection kept from the last mail, while the next is ready at once; none held idle.
    std::unique_ptr<CSMTPClient> connection;
    AlarmServer connectedTo;
    // A relay that failed a kept connection (capped its mails, did not take RSET) gets one mail a
    // connection from then on, while its settings stay.
    std::optional<AlarmServer> oneMailAConnection;
    const auto hangUp = [&] {
        if (!connection) return false;
        lock.unlock();
        connection->EndSession();
        connection.reset();
        lock.lock();
        return true;
    };
    while (!stop_) {
        if ((!waiting_.empty() || !putOff_.Empty()) && server_.host.empty()) {
            if (hangUp()) continue;
            wake_.wait(lock);  // for a server to go to
            continue;
        }
        if (Held()) {
            if (hangUp()) continue;
            wake_.wait_for(lock, std::chrono::milliseconds(retryAtMs_ - SteadyMs()));
            continue;
        }
        JoinPutOff();
        putOff_.StartRounds(SteadyMs());
        // The oldest raised first, of the mails waiting and those a put-off pass tries.
        const std::optional<CPutOffMails::Pick> pick = putOff_.Next();
        const bool fromWaiting = !waiting_.empty() && (!pick || waiting_.front().order < pick->order);
        if (!fromWaiting && !pick) {
            if (hangUp()) continue;
            const int64_t round = putOff_.NextRoundAtMs();
            if (round == kNever) wake_.wait(lock);
            else wake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(round - SteadyMs(), 1)));
            continue;
        }
        AlarmMail mail;
        if (fromWaiting) {
            mail = std::move(waiting_.front());
            waiting_.pop_front();
            if (!mail.kept.number) --inMemory_;
        } else {
            mail = putOff_.Take(*pick);
        }
        // Not on disk: a copy for the keeper, which writes it ahead of later mails it writes.
        if (!mail.kept.number && !keepKey_.empty()) underWay_ = mail;
        busy_ = true;
        changed_ = false;
        const int retryMs = retryMs_;
        const AlarmServer server = server_;
        lock.unlock();

        if (connection && !(connectedTo == server)) {
            connection->EndSession();
            connection.reset();
        }
        if (!connection) {
            connection = Connection(server, !(oneMailAConnection && *oneMailAConnection == server));
            connectedTo = server;
        }
        const Outcome outcome = Send(mail, *connection);
        if (connection->KeptConnectionFailed()) {
            oneMailAConnection = server;
            connection->EndSession();
        }
        if (!connection->IsOpen()) connection.reset();
        bool again = false;
        bool away = false;
        bool putOff = false;
        bool closing = false;
        bool changed = false;  // the server's settings changed while it was tried
        const bool stopped = outcome.result == CSMTPClient::kCancelled && stop_;
        std::string line;
        const std::string because = "Could not send alarm email because ";
        const int seconds = (retryMs + 999) / 1000;  // as the lines say the retry
        {
            std::lock_guard<std::mutex> closingLock(mutex_);
            closing = closing_;
            changed = !(server_ == server);
            if (outcome.putOff && outcome.result != CSMTPClient::kSent && !outcome.taken && !outcome.refused &&
                !(changed && !closing) && !stopped) {
                putOff = true;
                const int64_t now = SteadyMs();
                // A line a round at most on the mails put off, however many a relay puts off
                // one by one (a content filter) or a pass asks about.
                const bool due = putOffSaidAtMs_ == 0 || now - putOffSaidAtMs_ >= retryMs;
                if (fromWaiting && due) {
                    line = because + outcome.failure +
                           (closing ? std::string("; it is kept for the next start")
                                    : StrFormat("; it is kept, and tried again in %d s with any others put off",
                                                seconds));
                    putOffSaidAtMs_ = now;
                } else if (due) {
                    const size_t count = putOff_.Count() + 1;
                    line = because + outcome.failure +
                           (closing ? StrFormat("; %zu alarm mail%s put off %s kept for the next start", count,
                                                Plural(count), count == 1 ? "is" : "are")
                                    : StrFormat("; %zu alarm mail%s put off %s kept, and tried again in %d s", count,
                                                Plural(count), count == 1 ? "is" : "are", seconds));
                    putOffSaidAtMs_ = now;
                }
            }
        }
        const bool gone = outcome.result == CSMTPClient::kSent || outcome.taken;
        if (gone) {
            Forget(mail);
        } else if (stopped) {
            again = true;  // the close keeps it, as tried
        } else if (outcome.refused) {
            // It can never go: a kept one is not tried again either.
            line = because + outcome.failure;
            if (outcome.result == CSMTPClient::kBodyUnreadable && mail.kept.number) {
                std::lock_guard<std::mutex> keepLock(AlarmMailKeepLock());
                spool_.SetAside(mail.kept);
            } else {
                Forget(mail);
            }
        } else if (changed && !closing) {
            // What failed was the old server: the new one is tried at once.
            again = true;
            if (outcome.result == CSMTPClient::kCancelled)
                line = because + "the alarm mail settings changed while it was under way; it is tried again now, "
                                 "with the changed settings";
            else
                line = because + outcome.failure + "; it is tried again now, with the changed settings";
            if (outcome.dataEnd)
                line += StrFormat(" (the SMTP server \"%s\" had the whole mail, and may deliver it too)",
                                  server.host.c_str());
        } else if (!putOff) {
            // The server, not the mail: this one and the later ones wait for it, in order.
            away = true;
            line = because + outcome.failure +
                   (closing ? std::string("; it is kept for the next start")
                            : StrFormat("; it is kept, with the later ones, and tried again in %d s", seconds));
        }
        if (!line.empty() && log_) log_(line);

        lock.lock();
        const int64_t now = SteadyMs();
        // A file the keeper gave it meanwhile: its own from now on, or removed now that it has
        // gone (a kill a moment later must not send it again).
        if (underWayKept_.number) {
            if (gone || outcome.refused) {
                TSpooledMail file = std::move(underWayKept_);
                underWay_ = AlarmMail();
                underWayKept_ = TSpooledMail();
                lock.unlock();
                Forget(file);
                lock.lock();
            } else {
                mail.kept = std::move(underWayKept_);
                mail.body.clear();
            }
        }
        underWay_ = AlarmMail();
        underWayKept_ = TSpooledMail();
        if (putOff) {
            if (!mail.kept.number) WakeKeeper();  // it may wait long: on disk
            if (fromWaiting) putOff_.Add(std::move(mail), outcome.dataEnd, now);
            else putOff_.PutOffAgain(std::move(mail), *pick, outcome.dataEnd, now);
        } else if (gone) {
            if (pick && !fromWaiting) putOff_.Taken(*pick, now);
        } else if (outcome.refused && !again) {
            if (pick && !fromWaiting) putOff_.Dropped(*pick, now);
        } else if (again || away) {
            if (fromWaiting) PutBack(std::move(mail));
            else putOff_.Back(std::move(mail), *pick, stopped, now);
        }
        if (away) {
            retryAtMs_ = std::max<int64_t>(now + retryMs, 1);
            WakeKeeper();  // the waiting mails wait for the server on disk
        } else if (!again) {
            retryAtMs_ = 0;
        }
        busy_ = false;
        if (Idle()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
    lock.unlock();
    if (connection) connection->EndSession();
}

}  // namespace halvarn
