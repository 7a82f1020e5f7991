#include "foundation/alarm_mail_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "foundation/smtp_client.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int64_t kNever = INT64_MAX;

// Every queue of the process keeps its mails through one spool folder: its writes, loads and
// removals go one at a time, so that no two take one number.
std::mutex g_keepMutex;

// The kept mails a queue of this process has queued, by their files: none goes twice.
// Never destroyed: a logger that lives to the process's end closes its queue after statics go.
std::map<std::string, const CAlarmMailQueue*>& Claimed() {
    static auto* claimed = new std::map<std::string, const CAlarmMailQueue*>;
    return *claimed;
}

std::string FileOf(const CMailSpool& spool, uint64_t number) { return spool.Folder() + "/" + std::to_string(number); }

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
        // A server due later is tried once more now: it may be back; so are the put-off mails,
        // and no round after.
        if (retryAtMs_) retryAtMs_ = 1;
        for (AlarmMail& mail : putOff_) mail.due = true;
        roundAtMs_ = kNever;
        wake_.notify_all();
        if (thread_.joinable()) {
            const int64_t now = SteadyMs();
            int64_t ends = now + closeWaitMs_;
            if (g_programClosing) {
                int64_t shared = 0;
                g_closeWaitEndsMs.compare_exchange_strong(shared, ends);
                if (shared != 0) ends = std::max(shared, now + std::min(closeWaitMs_, kLastMomentMs));
            }
            idle_.wait_for(lock, std::chrono::milliseconds(ends - now), [this] { return Idle(); });
        }
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();

    // The thread has gone: what it did not send is kept.
    KeepUnsent();
    std::lock_guard<std::mutex> keep(g_keepMutex);
    std::erase_if(Claimed(), [this](const auto& entry) { return entry.second == this; });
}

void CAlarmMailQueue::KeepUnsent() {
    std::deque<AlarmMail> unsent;
    std::string host;
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Oldest first: those kept before, then the ones still waiting; the put-off ones last.
        unsent = std::move(kept_);
        kept_.clear();
        std::move(pending_.begin(), pending_.end(), std::back_inserter(unsent));
        pending_.clear();
        std::move(putOff_.begin(), putOff_.end(), std::back_inserter(unsent));
        putOff_.clear();
        host = server_.host;
        closing = closing_;
    }
    if (unsent.empty() || keepKey_.empty()) return;
    std::string why;
    const size_t kept = KeepOnDisk(unsent, &why);
    // A put-off mail the close had no time to try again was not offered: said apart.
    size_t untried = 0;
    for (const AlarmMail& mail : unsent) untried += closing && mail.due && mail.kept.number != 0 ? 1 : 0;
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
    for (CAlarmMailQueue* queue : Live()) queue->KeepUnsent();
}

void CAlarmMailQueue::SetRetry(int retryMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    retryMs_ = retryMs;
}

void CAlarmMailQueue::SetServer(const AlarmServer& server) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (server == server_) return;
        server_ = server;
        // What failed was the old server's: the new one gets a first try, now, and a try under
        // way to the old one ends.
        retryAtMs_ = 0;
        for (AlarmMail& mail : putOff_) mail.due = true;
        if (busy_) changed_ = true;
    }
    wake_.notify_all();
}

bool CAlarmMailQueue::Post(AlarmMail mail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return false;
        // The memory queue is full (a try under way, a burst): the mails go to disk, in order.
        if (pending_.size() >= kMaxPending) KeepWaiting();
        if (pending_.size() >= kMaxPending) return false;
        pending_.push_back(std::move(mail));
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
        std::lock_guard<std::mutex> keep(g_keepMutex);
        opened = spool_.IsOpen() || spool_.Open(keepKey_, &why);
        if (opened) {
            for (TSpooledMail& spooled : spool_.Load(&unreadable)) {
                if (!Claimed().try_emplace(FileOf(spool_, spooled.number), this).second) continue;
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
        std::move(mails.begin(), mails.end(), std::back_inserter(kept_));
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
    const bool due = std::any_of(putOff_.begin(), putOff_.end(), [](const AlarmMail& mail) { return mail.due; });
    return !busy_ && ((pending_.empty() && kept_.empty() && !due) || Held() || server_.host.empty());
}

bool CAlarmMailQueue::Held() const { return retryAtMs_ && SteadyMs() < retryAtMs_; }

std::deque<AlarmMail>::iterator CAlarmMailQueue::FirstDue() {
    return std::find_if(putOff_.begin(), putOff_.end(), [](const AlarmMail& mail) { return mail.due; });
}

void CAlarmMailQueue::JoinPutOff() {
    if (putOff_.empty()) return;
    const int64_t now = SteadyMs();
    if (roundAtMs_ <= now) {
        for (AlarmMail& mail : putOff_) mail.due = true;
        roundAtMs_ = now + retryMs_;
    }
    std::set<std::string> addresses, joined;
    for (const AlarmMail& mail : putOff_) addresses.insert(mail.to);
    std::unique_lock<std::mutex> keep(g_keepMutex, std::defer_lock);
    std::string why;
    bool open = false;
    for (std::deque<AlarmMail>* from : {&kept_, &pending_}) {
        for (auto it = from->begin(); it != from->end();) {
            if (!addresses.count(it->to)) {
                ++it;
                continue;
            }
            // They may wait long: on disk, as the put-off ones are.
            if (!keepKey_.empty() && !keep.owns_lock()) {
                keep.lock();
                open = OpenToKeep(&why);
            }
            if (open) open = WriteKept(*it, &why);
            joined.insert(it->to);
            putOff_.push_back(std::move(*it));
            it = from->erase(it);
        }
    }
    for (AlarmMail& mail : putOff_)
        if (joined.count(mail.to)) mail.due = true;
}

CAlarmMailQueue::Outcome CAlarmMailQueue::Send(AlarmMail& mail, const AlarmServer& server) {
    Outcome outcome;
    CSMTPClient client;
    client.SetHost(server.host);
    client.SetPort(server.port);
    client.SetAuthentication(server.authenticate, server.user, server.password);
    client.SetAllowPlainAuthentication(server.allowPlainAuthentication);
    client.SetTimeouts(server.connectTimeoutMs, server.readTimeoutMs, server.writeTimeoutMs);
    // A relay that checks the mail before it answers its end gets as long as an output's mail.
    client.SetDataEndTimeout(CSMTPClient::kDataEndTimeoutMs);
    if (!server.caFile.empty()) client.SetCAFile(server.caFile);
    // The close's wait has ended, or the settings changed: the mail is kept, or tried with the
    // new ones, not waited for; a try under way, a retry's included, ends at once.
    client.SetCancel([this] { return stop_.load() || changed_.load(); });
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
            std::lock_guard<std::mutex> keep(g_keepMutex);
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

void CAlarmMailQueue::Forget(AlarmMail& mail) {
    if (!mail.kept.number) return;
    std::lock_guard<std::mutex> keep(g_keepMutex);
    Claimed().erase(FileOf(spool_, mail.kept.number));
    spool_.Remove(mail.kept);
}

size_t CAlarmMailQueue::KeepOnDisk(std::deque<AlarmMail>& mails, std::string* why) {
    std::lock_guard<std::mutex> keep(g_keepMutex);
    const bool open = OpenToKeep(why);
    size_t kept = 0;
    for (AlarmMail& mail : mails)
        if (open ? WriteKept(mail, why) : mail.kept.number != 0) ++kept;
    return kept;
}

bool CAlarmMailQueue::OpenToKeep(std::string* why) {
    if (!spool_.IsOpen() && !spool_.Open(keepKey_, why)) return false;
    // Another queue may have written to the folder since.
    spool_.SkipNumbersInUse();
    return true;
}

bool CAlarmMailQueue::WriteKept(AlarmMail& mail, std::string* why) {
    if (mail.kept.number) return true;
    TSpooledMail spooled;
    spooled.name = "Alarm mail";
    spooled.to = mail.to;
    spooled.from = mail.from;
    spooled.subject = mail.subject;
    spooled.body = mail.body;
    if (!spool_.Write(spooled, why)) return false;
    mail.kept = std::move(spooled);
    mail.body.clear();  // sent from its file from now on
    // This queue's to send: no start's look at the spool takes it too.
    Claimed().try_emplace(FileOf(spool_, mail.kept.number), this);
    return true;
}

void CAlarmMailQueue::KeepWaiting() {
    const bool unwritten = !pending_.empty() || std::any_of(kept_.begin(), kept_.end(), [](const AlarmMail& mail) {
        return mail.kept.number == 0;
    });
    if (keepKey_.empty() || !unwritten) return;
    std::lock_guard<std::mutex> keep(g_keepMutex);
    std::string why;
    if (!OpenToKeep(&why)) return;
    for (AlarmMail& mail : kept_)
        if (!WriteKept(mail, &why)) return;
    while (!pending_.empty() && WriteKept(pending_.front(), &why)) {
        kept_.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

void CAlarmMailQueue::Requeue(AlarmMail mail, bool wasPutOff, size_t at) {
    if (wasPutOff) {
        putOff_.insert(putOff_.begin() + static_cast<std::ptrdiff_t>(std::min(at, putOff_.size())), std::move(mail));
        return;
    }
    // It was the oldest waiting: ahead of the rest, on disk while the server is away.
    kept_.push_front(std::move(mail));
}

void CAlarmMailQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const bool waiting = !pending_.empty() || !kept_.empty();
        // The server failed: the mails wait for its next try on disk, not in the bounded queue.
        if (waiting && retryAtMs_) KeepWaiting();
        if ((waiting || !putOff_.empty()) && server_.host.empty()) {
            wake_.wait(lock);  // for a server to go to
            continue;
        }
        if (Held()) {
            wake_.wait_for(lock, std::chrono::milliseconds(retryAtMs_ - SteadyMs()));
            continue;
        }
        JoinPutOff();
        // The kept ones first: they are older than any mail still waiting; then the put-off ones
        // due, oldest first; then the new ones.
        const auto due = FirstDue();
        const bool wasPutOff = kept_.empty() && due != putOff_.end();
        std::deque<AlarmMail>* from = !kept_.empty()      ? &kept_
                                      : wasPutOff         ? &putOff_
                                      : !pending_.empty() ? &pending_
                                                          : nullptr;
        if (from == nullptr) {
            if (putOff_.empty() || roundAtMs_ == kNever) wake_.wait(lock);
            else wake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(roundAtMs_ - SteadyMs(), 1)));
            continue;
        }
        const size_t at = wasPutOff ? static_cast<size_t>(due - putOff_.begin()) : 0;
        AlarmMail mail = std::move((*from)[at]);
        from->erase(from->begin() + static_cast<std::ptrdiff_t>(at));
        busy_ = true;
        changed_ = false;
        const int retryMs = retryMs_;
        const AlarmServer server = server_;
        lock.unlock();

        const Outcome outcome = Send(mail, server);
        bool again = false;
        bool away = false;
        bool putOff = false;
        bool closing = false;
        bool changed = false;  // the server's settings changed while it was tried
        std::string line;
        const std::string because = "Could not send alarm email because ";
        const int seconds = (retryMs + 999) / 1000;  // as the lines say the retry
        {
            std::lock_guard<std::mutex> closingLock(mutex_);
            closing = closing_;
            changed = !(server_ == server);
            if (outcome.putOff && outcome.result != CSMTPClient::kSent && !outcome.taken && !outcome.refused &&
                !(changed && !closing) && !(outcome.result == CSMTPClient::kCancelled && stop_)) {
                putOff = true;
                const int64_t now = SteadyMs();
                if (!wasPutOff) {
                    // Its first putting off is said; after that, a line a round at most.
                    line = because + outcome.failure +
                           (closing ? std::string("; it is kept for the next start")
                                    : StrFormat("; it is kept, and tried again in %d s with any others put off",
                                                seconds));
                    putOffSaidAtMs_ = now;
                } else if (putOffSaidAtMs_ == 0 || now - putOffSaidAtMs_ >= retryMs) {
                    const size_t count = putOff_.size() + 1;
                    line = because + outcome.failure +
                           (closing ? StrFormat("; %zu alarm mail%s put off %s kept for the next start", count,
                                                Plural(count), count == 1 ? "is" : "are")
                                    : StrFormat("; %zu alarm mail%s put off %s kept, and tried again in %d s", count,
                                                Plural(count), count == 1 ? "is" : "are", seconds));
                    putOffSaidAtMs_ = now;
                }
            }
        }
        if (outcome.result == CSMTPClient::kSent || outcome.taken) {
            Forget(mail);
        } else if (outcome.result == CSMTPClient::kCancelled && stop_) {
            again = true;  // the close keeps it, as tried
            mail.due = false;
        } else if (outcome.refused) {
            // It can never go: a kept one is not tried again either.
            line = because + outcome.failure;
            if (outcome.result == CSMTPClient::kBodyUnreadable && mail.kept.number) {
                std::lock_guard<std::mutex> keepLock(g_keepMutex);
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
        if (putOff) {
            mail.due = false;
            if (!wasPutOff && !keepKey_.empty()) {
                std::lock_guard<std::mutex> keep(g_keepMutex);
                std::string why;
                if (OpenToKeep(&why)) WriteKept(mail, &why);
            }
            // Put off before the end of its data, it stands for the later mails to its address:
            // they are not tried one connection each in this round.
            if (!outcome.dataEnd) {
                for (AlarmMail& other : putOff_)
                    if (other.to == mail.to) other.due = false;
                // A pass that stood for every put-off mail was their round.
                if (!closing_ && std::all_of(putOff_.begin(), putOff_.end(),
                                             [&](const AlarmMail& other) { return other.to == mail.to; }))
                    roundAtMs_ = SteadyMs() + retryMs;
            }
            if (putOff_.empty()) roundAtMs_ = closing_ ? kNever : SteadyMs() + retryMs;
            if (wasPutOff) Requeue(std::move(mail), true, at);
            else putOff_.push_back(std::move(mail));
        } else if (again || away) {
            // A put-off one waits with the others (due: tried once the server is back).
            Requeue(std::move(mail), wasPutOff, at);
        }
        if (away) retryAtMs_ = std::max<int64_t>(SteadyMs() + retryMs, 1);
        else if (!again) retryAtMs_ = 0;
        if (putOff_.empty() && !closing_) roundAtMs_ = 0;
        busy_ = false;
        if (Idle()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace halvarn
