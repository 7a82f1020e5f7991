// The alarm mail queue's keeping on disk: its keeper thread, which writes the mails that are to
// be on disk off the thread that raises the alarms, and the spool's writes and removals.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "foundation/alarm_mail_keep.h"
#include "foundation/alarm_mail_queue.h"

namespace halvarn {

namespace {
// The mails a batch copies under the queue's lock at most; the rest go in the next.
constexpr size_t kKeepBatch = 256;
}  // namespace

std::mutex& AlarmMailKeepLock() {
    static auto* lock = new std::mutex;  // never destroyed, as the claims below
    return *lock;
}

std::map<std::string, const CAlarmMailQueue*>& ClaimedAlarmMails() {
    // Never destroyed: a logger that lives to the process's end closes its queue after statics go.
    static auto* claimed = new std::map<std::string, const CAlarmMailQueue*>;
    return *claimed;
}

std::string KeptAlarmMailFile(const CMailSpool& spool, uint64_t number) {
    return spool.Folder() + "/" + std::to_string(number);
}

void CAlarmMailQueue::Forget(TSpooledMail& kept) {
    if (!kept.number) return;
    std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
    ClaimedAlarmMails().erase(KeptAlarmMailFile(spool_, kept.number));
    spool_.Remove(kept);
}

size_t CAlarmMailQueue::KeepOnDisk(std::deque<AlarmMail>& mails, std::string* why) {
    std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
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
    spooled.body = std::move(mail.body);
    if (!spool_.Write(spooled, why)) {
        mail.body = std::move(spooled.body);
        return false;
    }
    spooled.body.clear();  // sent from its file from now on
    mail.kept = std::move(spooled);
    mail.body.clear();
    // This queue's to send: no start's look at the spool takes it too.
    ClaimedAlarmMails().try_emplace(KeptAlarmMailFile(spool_, mail.kept.number), this);
    return true;
}

void CAlarmMailQueue::WakeKeeper() {
    if (keepKey_.empty()) return;
    keepDue_ = true;
    if (!keeper_.joinable()) keeper_ = std::thread(&CAlarmMailQueue::Keep, this);
    keep_.notify_one();
}

size_t CAlarmMailQueue::Unwritten() const {
    size_t count = inMemory_ + (underWay_.order && !underWayKept_.number ? 1 : 0);
    for (const AlarmMail* mail : putOff_.All()) count += mail->kept.number ? 0 : 1;
    return count;
}

std::vector<AlarmMail> CAlarmMailQueue::ToKeep() const {
    std::vector<AlarmMail> batch;
    // The put-off ones always: they may wait long. The waiting ones while the server is away,
    // past the memory queue's bound, or at the close; the one under way ahead of them.
    for (const AlarmMail* mail : putOff_.All())
        if (!mail->kept.number) batch.push_back(*mail);
    if (keepAll_ || retryAtMs_ || inMemory_ >= kMaxPending) {
        for (const AlarmMail& mail : waiting_)
            if (!mail.kept.number) batch.push_back(mail);
        if (underWay_.order && !underWayKept_.number) batch.push_back(underWay_);
    }
    std::sort(batch.begin(), batch.end(), [](const AlarmMail& a, const AlarmMail& b) { return a.order < b.order; });
    if (batch.size() > kKeepBatch) batch.resize(kKeepBatch);
    return batch;
}

void CAlarmMailQueue::Apply(const std::vector<AlarmMail>& batch, std::vector<TSpooledMail>& written) {
    for (size_t i = 0; i < written.size(); ++i) {
        const uint64_t order = batch[i].order;
        TSpooledMail& spooled = written[i];
        AlarmMail* mail = nullptr;
        bool wasWaiting = false;
        const auto at = std::lower_bound(waiting_.begin(), waiting_.end(), order,
                                         [](const AlarmMail& other, uint64_t value) { return other.order < value; });
        if (at != waiting_.end() && at->order == order) {
            mail = &*at;
            wasWaiting = true;
        } else {
            mail = putOff_.Find(order);
        }
        if (mail && !mail->kept.number) {
            mail->kept = std::move(spooled);
            mail->body.clear();
            if (wasWaiting) --inMemory_;
        } else if (underWay_.order == order && !underWayKept_.number) {
            underWayKept_ = std::move(spooled);
        } else {
            strays_.push_back(std::move(spooled));  // sent or dropped meanwhile
        }
    }
}

void CAlarmMailQueue::Keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        keep_.wait(lock, [this] { return keeperStop_ || keepDue_; });
        if (keeperStop_) {
            // The files of mails sent while they were written go: no next start sends them again.
            std::vector<TSpooledMail> strays = std::move(strays_);
            strays_.clear();
            lock.unlock();
            for (TSpooledMail& stray : strays) Forget(stray);
            return;
        }
        keepDue_ = false;
        std::vector<AlarmMail> batch = ToKeep();
        std::vector<TSpooledMail> strays = std::move(strays_);
        strays_.clear();
        if (batch.empty() && strays.empty()) {
            if (Idle()) idle_.notify_all();
            continue;
        }
        keeping_ = true;
        lock.unlock();

        std::string why;
        std::vector<TSpooledMail> written;
        const auto started = std::chrono::steady_clock::now();
        for (TSpooledMail& stray : strays) Forget(stray);
        if (!batch.empty()) {
            std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
            if (OpenToKeep(&why)) {
                for (AlarmMail& mail : batch) {
                    if (!WriteKept(mail, &why)) break;
                    written.push_back(std::move(mail.kept));  // the mail's order stays, for Apply
                }
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        lock.lock();
        if (!written.empty()) keepMsPerMail_ = ms / static_cast<double>(written.size());
        Apply(batch, written);
        keepFailed_ = written.size() < batch.size();
        keeping_ = false;
        // A batch that was cut short by its bound goes on (what came meanwhile woke the keeper
        // already); one the spool failed waits for the next mail to keep.
        if (!keepFailed_ && (batch.size() == kKeepBatch || !strays_.empty())) keepDue_ = true;
        if (Idle()) idle_.notify_all();
    }
}

}  // namespace halvarn
