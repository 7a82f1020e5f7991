// The alarm mail queue's keeping on disk: its keeper thread, which writes the mails that are to
// be on disk off the thread that raises the alarms, and the spool's writes and removals.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/alarm_mail_keep.h"
#include "foundation/alarm_mail_queue.h"

namespace halvarn {

namespace {
// The mails a batch copies under the queue's lock at most; the rest go in the next.
constexpr size_t kKeepBatch = 256;
// After a batch the spool failed (a full disk), the next try comes this long after at the soonest.
constexpr int64_t kKeepRetryMs = 1000;

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

double MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The mail as the spool keeps it; the body only to write it.
TSpooledMail SpooledOf(const AlarmMail& mail, bool withBody) {
    TSpooledMail spooled;
    spooled.name = "Alarm mail";
    spooled.to = mail.to;
    spooled.from = mail.from;
    spooled.subject = mail.subject;
    if (withBody) spooled.body = mail.body;
    return spooled;
}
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
    size_t kept = 0;
    std::vector<AlarmMail*> unwritten;
    for (AlarmMail& mail : mails) {
        if (mail.kept.number) ++kept;
        else unwritten.push_back(&mail);
    }
    if (unwritten.empty() || !OpenToKeep(why)) return kept;
    // All written, then flushed together: a slow disk holds the close about once, not once a mail.
    std::vector<CMailSpool::TAside> aside(unwritten.size());
    size_t written = 0;
    while (written < unwritten.size() && spool_.WriteAside(SpooledOf(*unwritten[written], true), &aside[written], why))
        ++written;
    const bool flushed = written > 0 && spool_.FlushAside(aside, why);
    size_t placed = 0;
    for (size_t i = 0; i < written; ++i) {
        TSpooledMail spooled = SpooledOf(*unwritten[i], false);
        // In order: a mail that cannot be put in place keeps the later ones out too.
        if (!flushed || !spool_.PutInPlace(aside[i], spooled, why)) {
            for (size_t j = i; j < written; ++j) CMailSpool::DropAside(aside[j]);
            break;
        }
        ClaimedAlarmMails().try_emplace(KeptAlarmMailFile(spool_, spooled.number), this);
        unwritten[i]->kept = std::move(spooled);
        unwritten[i]->body.clear();
        ++placed;
    }
    // Kept once their names are on disk too: a power cut before would leave them unnamed.
    if (placed && spool_.FlushPlaced(why)) kept += placed;
    return kept;
}

bool CAlarmMailQueue::OpenToKeep(std::string* why) {
    if (!spool_.IsOpen() && !spool_.Open(keepKey_, why)) return false;
    // Another queue may have written to the folder since.
    spool_.SkipNumbersInUse();
    return true;
}

void CAlarmMailQueue::WakeKeeper() {
    if (keepKey_.empty()) return;
    // A spool that failed is tried again a while later, not at each new mail: a full disk frees
    // no room within ms, and each alarm would cost a write, and a wake-up under the queue's lock.
    if (keepFailed_ && !keepAll_ && !keeping_ && NowMs() < keepRetryAtMs_) {
        keepLater_ = true;
        return;
    }
    const bool told = keepDue_ || keeping_;  // it looks at keepDue_ again before it waits
    keepDue_ = true;
    if (!keeper_.joinable()) keeper_ = std::thread(&CAlarmMailQueue::Keep, this);
    else if (!told) keep_.notify_one();  // a call to the kernel under the queue's lock: once
}

size_t CAlarmMailQueue::Unwritten() const {
    size_t count = inMemory_ + (underWay_.order && !underWayKept_.number ? 1 : 0);
    for (const AlarmMail* mail : putOff_.All()) count += mail->kept.number ? 0 : 1;
    return count;
}

int64_t CAlarmMailQueue::WritingMs(size_t mails) const {
    if (mails == 0) return 0;
    // A flush a batch, and the close's own for what is left.
    const size_t flushes = (mails + kKeepBatch - 1) / kKeepBatch + 1;
    return static_cast<int64_t>(static_cast<double>(mails) * keepMsPerMail_ + static_cast<double>(flushes) * keepFlushMs_);
}

std::vector<AlarmMail> CAlarmMailQueue::ToKeep() const {
    // Picked by pointer, only the batch copied: however many wait, a raise waits for no copy of
    // them (this runs under the queue's lock).
    std::vector<const AlarmMail*> due;
    // The put-off ones always: they may wait long. The waiting ones while the server is away,
    // past the memory queue's bound, or at the close; the one under way ahead of them.
    for (const AlarmMail* mail : putOff_.All())
        if (!mail->kept.number) due.push_back(mail);
    if (keepAll_ || retryAtMs_ || inMemory_ >= kMaxPending) {
        // In the order raised already: the oldest batch of them is all a batch can take.
        size_t taken = 0;
        for (auto it = waiting_.begin(); it != waiting_.end() && taken < kKeepBatch; ++it) {
            if (it->kept.number) continue;
            due.push_back(&*it);
            ++taken;
        }
        if (underWay_.order && !underWayKept_.number) due.push_back(&underWay_);
    }
    const auto older = [](const AlarmMail* a, const AlarmMail* b) { return a->order < b->order; };
    if (due.size() > kKeepBatch) {
        std::nth_element(due.begin(), due.begin() + kKeepBatch, due.end(), older);
        due.resize(kKeepBatch);
    }
    std::sort(due.begin(), due.end(), older);
    std::vector<AlarmMail> batch;
    batch.reserve(due.size());
    for (const AlarmMail* mail : due) batch.push_back(*mail);
    return batch;
}

bool CAlarmMailQueue::ToWrite(uint64_t order) {
    if (underWay_.order == order) return !underWayKept_.number;
    const auto at = std::lower_bound(waiting_.begin(), waiting_.end(), order,
                                     [](const AlarmMail& other, uint64_t value) { return other.order < value; });
    if (at != waiting_.end() && at->order == order) return !at->kept.number;
    const AlarmMail* mail = putOff_.Find(order);
    return mail && !mail->kept.number;
}

bool CAlarmMailQueue::Apply(uint64_t order, TSpooledMail& written) {
    const auto at = std::lower_bound(waiting_.begin(), waiting_.end(), order,
                                     [](const AlarmMail& other, uint64_t value) { return other.order < value; });
    const bool wasWaiting = at != waiting_.end() && at->order == order;
    AlarmMail* mail = wasWaiting ? &*at : putOff_.Find(order);
    if (mail && !mail->kept.number) {
        mail->kept = std::move(written);
        mail->body.clear();  // sent from its file from now on
        if (wasWaiting) --inMemory_;
        return true;
    }
    if (underWay_.order == order && !underWayKept_.number) {
        // The sender's once its try ends: it removes the file itself if the mail went.
        underWayKept_ = std::move(written);
        return true;
    }
    return false;
}

void CAlarmMailQueue::Keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        while (!keeperStop_ && !keepDue_ && !(keepLater_ && NowMs() >= keepRetryAtMs_)) {
            if (keepLater_) keep_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(keepRetryAtMs_ - NowMs(), 1)));
            else keep_.wait(lock);
        }
        if (keeperStop_) return;
        keepDue_ = keepLater_ = false;
        std::vector<AlarmMail> batch = ToKeep();
        // The spool failed the last batch: one mail tells whether it takes mails again.
        const bool probe = keepFailed_ && batch.size() > 1;
        if (probe) batch.resize(1);
        if (batch.empty()) {
            idle_.notify_all();
            continue;
        }
        keeping_ = true;
        lock.unlock();

        std::string why;
        const auto started = Clock::now();
        bool failed = false;
        {
            std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
            failed = !OpenToKeep(&why);
        }
        // Written aside, then flushed together (only these files, not what else the disk holds):
        // a disk slow to flush holds a batch about once, not once a mail. The close's stop ends
        // the writing; it keeps the rest itself.
        std::vector<CMailSpool::TAside> aside;
        aside.reserve(batch.size());
        for (size_t i = 0; !failed && i < batch.size() && !stop_; ++i) {
            aside.emplace_back();
            if (!spool_.WriteAside(SpooledOf(batch[i], true), &aside.back(), &why)) {
                aside.pop_back();
                failed = true;
            }
        }
        const auto written = Clock::now();
        if (!aside.empty() && !spool_.FlushAside(aside, &why)) failed = true;
        const auto flushed = Clock::now();
        // Each file goes in place and to its mail at once, oldest first, so that the mails the
        // sender takes meanwhile are sent from it and remove it as they go: after a kill, no file
        // is left of a mail that went but the one under way.
        for (size_t i = 0; i < aside.size(); ++i) {
            const uint64_t order = batch[i].order;
            lock.lock();
            const bool wanted = !failed && ToWrite(order);
            lock.unlock();
            if (!wanted) {  // gone meanwhile: no file, that a next start would send again
                CMailSpool::DropAside(aside[i]);
                continue;
            }
            TSpooledMail spooled = SpooledOf(batch[i], false);
            {
                std::lock_guard<std::mutex> keep(AlarmMailKeepLock());
                if (!spool_.PutInPlace(aside[i], spooled, &why)) {
                    failed = true;
                    continue;
                }
                // This queue's to send: no start's look at the spool takes it too.
                ClaimedAlarmMails().try_emplace(KeptAlarmMailFile(spool_, spooled.number), this);
            }
            lock.lock();
            const bool applied = Apply(order, spooled);
            if (applied) unnamed_.insert(order);
            lock.unlock();
            if (!applied) Forget(spooled);  // it went as its file was put in place
        }
        const auto placed = Clock::now();
        // The names of the files put in place on disk, once for the batch: only then are they kept
        // whatever a power cut does, and a close counts them so.
        lock.lock();
        const bool toName = !unnamed_.empty();
        lock.unlock();
        const bool named = !toName || spool_.FlushPlaced(&why);
        if (!named) failed = true;
        const auto flushedNames = Clock::now();

        lock.lock();
        if (named) unnamed_.clear();
        if (!failed && !aside.empty()) {
            keepMsPerMail_ = (MsSince(started, written) + MsSince(flushed, placed)) / static_cast<double>(aside.size());
            keepFlushMs_ = MsSince(written, flushed) + MsSince(placed, flushedNames);
        }
        keepFailed_ = failed;
        if (failed) keepRetryAtMs_ = NowMs() + kKeepRetryMs;
        keeping_ = false;
        // A batch that was cut short by its bound goes on (what came meanwhile woke the keeper
        // already); after one the spool failed, the next mail to keep comes a while later.
        if (!failed && (batch.size() == kKeepBatch || probe)) keepDue_ = true;
        // Idle() or a close's wait for the keeper.
        idle_.notify_all();
    }
}

}  // namespace halvarn
