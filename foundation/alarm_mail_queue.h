#pragma once
// Sends alarm e-mails on a thread of its own, so that a slow or dead mail server delays no
// log line and holds no lock of the logger. Mails wait in a bounded queue; a failed send is
// reported through the failure callback (the logger's own log), never with the password.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halvarn {

struct AlarmMail {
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
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
};

class CAlarmMailQueue {
public:
    static constexpr size_t kMaxPending = 100;

    explicit CAlarmMailQueue(std::function<void(const std::string&)> onFailure);
    // Finishes the mail being sent (bounded by its time-outs); mails still waiting are dropped.
    ~CAlarmMailQueue();
    CAlarmMailQueue(const CAlarmMailQueue&) = delete;
    CAlarmMailQueue& operator=(const CAlarmMailQueue&) = delete;

    // False when the queue is full (the mail is dropped).
    bool Post(AlarmMail mail);
    // Waits until every posted mail has been sent or has failed; false on time-out.
    bool WaitIdle(int timeoutMs);

private:
    void Run();

    std::function<void(const std::string&)> onFailure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<AlarmMail> pending_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace halvarn
