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
        // A server due later is tried once more now: it may be back.
        if (retryAtMs_) retryAtMs_ = 1;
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
    }
    if (unsent.empty() || keepKey_.empty()) return;
    std::string why;
    const size_t kept = KeepOnDisk(unsent, &why);
    if (kept && log_)
        log_(StrFormat("Kept %zu alarm mail%s the SMTP server \"%s\" had not taken by the close, for the next start",
                       kept, Plural(kept), host.c_str()));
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
        // What failed was the old server's: the new one gets a first try, now.
        retryAtMs_ = 0;
        for (AlarmMail& mail : putOff_) mail.retryAtMs = 1;
    }
    wake_.notify_all();
}

bool CAlarmMailQueue::Post(AlarmMail mail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ || pending_.size() >= kMaxPending) return false;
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
    // A mail with no server to go to waits for one; a put-off one for its own try.
    return !busy_ && ((pending_.empty() && kept_.empty()) || Held() || server_.host.empty());
}

bool CAlarmMailQueue::Held() const { return retryAtMs_ && SteadyMs() < retryAtMs_; }

bool CAlarmMailQueue::PutOffDue() const {
    return !closing_ && !putOff_.empty() && putOff_.front().retryAtMs <= SteadyMs();
}

int CAlarmMailQueue::Send(AlarmMail& mail, const AlarmServer& server, bool* taken, bool* refused, bool* putOff,
                          std::string* failure) {
    CSMTPClient client;
    client.SetHost(server.host);
    client.SetPort(server.port);
    client.SetAuthentication(server.authenticate, server.user, server.password);
    client.SetAllowPlainAuthentication(server.allowPlainAuthentication);
    client.SetTimeouts(server.connectTimeoutMs, server.readTimeoutMs, server.writeTimeoutMs);
    // A relay that checks the mail before it answers its end gets as long as an output's mail.
    client.SetDataEndTimeout(CSMTPClient::kDataEndTimeoutMs);
    if (!server.caFile.empty()) client.SetCAFile(server.caFile);
    // The close's wait has ended: the mail is kept, not waited for; a try under way, a retry's
    // included, ends at once.
    client.SetCancel([this] { return stop_.load(); });
    // Its kept file goes the moment the server has it, so that no later close keeps it again.
    client.SetOnTaken([this, &mail, taken] {
        *taken = true;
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
            *failure = "the kept mail could not be read: " + why;
            *refused = true;
            return CSMTPClient::kBodyUnreadable;
        }
        result = client.SendMail(mail.from, mail.to, mail.subject, CSMTPClient::ReaderOf(file, mail.kept.bodyLength));
        std::fclose(file);
    }
    *failure = client.GetFailureText();
    *refused = client.WasRefused();
    *putOff = client.WasPutOff();
    return result;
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
        const bool putOffDue = PutOffDue();
        if (!waiting && !putOffDue) {
            if (putOff_.empty() || closing_) wake_.wait(lock);
            else wake_.wait_for(lock, std::chrono::milliseconds(putOff_.front().retryAtMs - SteadyMs()));
            continue;
        }
        // The kept ones first: they are older than any mail still waiting; then a put-off one
        // whose try is due.
        std::deque<AlarmMail>& from = !kept_.empty() ? kept_ : putOffDue ? putOff_ : pending_;
        AlarmMail mail = std::move(from.front());
        from.pop_front();
        busy_ = true;
        const int retryMs = retryMs_;
        const AlarmServer server = server_;
        lock.unlock();

        bool taken = false;
        bool refused = false;
        bool putOff = false;
        std::string failure;
        const int result = Send(mail, server, &taken, &refused, &putOff, &failure);
        bool again = false;
        bool away = false;
        bool closing = false;
        bool changed = false;  // the server's settings changed while it was tried
        {
            std::lock_guard<std::mutex> closingLock(mutex_);
            closing = closing_;
            changed = !(server_ == server);
        }
        const auto retried = [&] {
            return closing ? std::string("; it is kept for the next start")
                           : StrFormat("; it is kept%s, and tried again in %d s",
                                       putOff ? " alone" : ", with the later ones", (retryMs + 999) / 1000);
        };
        if (result == CSMTPClient::kSent || taken) {
            Forget(mail);
        } else if (result == CSMTPClient::kCancelled && stop_) {
            again = true;  // the close keeps it
        } else if (refused) {
            // It can never go: a kept one is not tried again either.
            if (log_) log_("Could not send alarm email because " + failure);
            if (result == CSMTPClient::kBodyUnreadable && mail.kept.number) {
                std::lock_guard<std::mutex> keepLock(g_keepMutex);
                spool_.SetAside(mail.kept);
            } else {
                Forget(mail);
            }
        } else if (changed && !closing) {
            // What failed was the old server: the new one is tried at once.
            again = true;
            if (log_)
                log_("Could not send alarm email because " + failure + "; it is tried again now, with the changed settings");
        } else if (putOff) {
            // The server is there and put this one mail off: it alone waits, the later ones go.
            if (log_) log_("Could not send alarm email because " + failure + retried());
        } else {
            // The server, not the mail: this one and the later ones wait for it, in order.
            away = true;
            if (log_) log_("Could not send alarm email because " + failure + retried());
        }

        lock.lock();
        if (again) from.push_front(std::move(mail));
        if (putOff && !again) {
            mail.retryAtMs = std::max<int64_t>(SteadyMs() + retryMs, 1);
            if (!keepKey_.empty()) {
                std::lock_guard<std::mutex> keep(g_keepMutex);
                std::string why;
                if (OpenToKeep(&why)) WriteKept(mail, &why);
            }
            putOff_.push_back(std::move(mail));
        }
        if (away) {
            kept_.push_front(std::move(mail));
            retryAtMs_ = std::max<int64_t>(SteadyMs() + retryMs, 1);
        } else if (!again) {
            retryAtMs_ = 0;
        }
        busy_ = false;
        if (Idle()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace halvarn
