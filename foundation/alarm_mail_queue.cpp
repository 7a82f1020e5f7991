#include "foundation/alarm_mail_queue.h"

#include <chrono>

#include "foundation/smtp_client.h"

namespace halvarn {

CAlarmMailQueue::CAlarmMailQueue(std::function<void(const std::string&)> onFailure)
    : onFailure_(std::move(onFailure)) {}

CAlarmMailQueue::~CAlarmMailQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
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

bool CAlarmMailQueue::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return pending_.empty() && !busy_; });
}

void CAlarmMailQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (stop_) break;
        AlarmMail mail = std::move(pending_.front());
        pending_.pop_front();
        busy_ = true;
        lock.unlock();

        CSMTPClient client;
        client.SetHost(mail.host);
        client.SetPort(mail.port);
        client.SetAuthentication(mail.authenticate, mail.user, mail.password);
        client.SetAllowPlainAuthentication(mail.allowPlainAuthentication);
        client.SetTimeouts(mail.connectTimeoutMs, mail.readTimeoutMs, mail.writeTimeoutMs);
        if (!mail.caFile.empty()) client.SetCAFile(mail.caFile);
        if (client.SendMail(mail.from, mail.to, mail.subject, mail.body) != CSMTPClient::kSent && onFailure_) {
            onFailure_("Could not send alarm email because " + client.GetFailureText());
        }

        lock.lock();
        busy_ = false;
        if (pending_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace halvarn
