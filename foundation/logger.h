#pragma once
// The logger: daily log files with a roll-over into a dated archive, alarms e-mailed (from a
// queue with its own thread) and handed to the alarm sink, and the thresholds of the free-space
// and no-data watches. Every operation may be called from any thread. Three timed locks guard
// the settings groups and are always taken in the order file, alarms, thresholds.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/alarm_sink.h"
#include "foundation/archive_folders.h"
#include "foundation/settings.h"
#include "foundation/timed_lock.h"
#include "foundation/time_ex.h"

namespace halvarn {

class CAlarmMailQueue;

// Registry values under the logger's key: "Logging enabled", "Logging date format", the log
// archive under "\Archive", "Alarms enabled", "Alarms date format", "Alarms to", "Alarms
// from", "Alarms SMTP host", "Alarms SMTP port", "Alarms SMTP authenticate", "Alarms SMTP
// user" and "Alarms SMTP password" (scrambled), "Alarms maximum age", the three level flags,
// the three thresholds, and "Alarms SMTP allow unencrypted sign-in" (off by default).
class CLogger : public CSettings {
public:
    static constexpr int kLockTimeoutMs = 5000;
    // The spool every logger keeps its alarm mails in, for the next start.
    static constexpr const char* kAlarmMailSpool = "\nalarm mail";

    CLogger();
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger& other);

    // Each settings group under its own lock; the name and the warned folders are not copied.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    // Under all three locks; false when one cannot be had.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    // Version 2. Secrets are not written to settings files: the scrambled empty text stands
    // in their place, and reading one keeps the logger's own. A lock not had raises
    // CArchiveException.
    void Serialize(CArchiveStream& stream) override;

    bool Log(const std::string& text) { return Write(std::string(), text); }
    // Appends one dated line to "<logName>.log" (empty: the logger's name) in the log folder,
    // control characters escaped (EscapeControlCharacters); an empty text only checks for the
    // day's roll-over. Alarms are escaped alike.
    bool Write(const std::string& logName, const std::string& text);
    bool RaiseAlarm(const std::string& text, int level);
    bool SendAlarm(const std::string& source, const std::string& text, int level);
    bool CheckDiskSpace(const std::string& path, const std::string& description, std::string* logText,
                        std::string* alarmText);

    // Null pointers skip their value. The last argument is the permission to sign in to a mail
    // server that offers no encryption.
    bool GetSettings(bool* loggingEnabled, std::string* loggingDateFormat, CDatedArchive* logArchive,
                     bool* alarmsEnabled, std::string* alarmsDateFormat, std::string* alarmsTo,
                     std::string* alarmsFrom, std::string* smtpHost, int* alarmsMaximumAge,
                     int* availableSpaceThreshold, int* availableSpaceBuffer, int* noDataThreshold,
                     int* smtpPort, bool* smtpAuthenticate, std::string* smtpUser, std::string* smtpPassword,
                     bool* informationEnabled, bool* significantEnabled, bool* criticalEnabled,
                     bool* smtpAllowPlainAuthentication = nullptr);
    bool SetSettings(const bool* loggingEnabled, const std::string* loggingDateFormat,
                     const CDatedArchive* logArchive, const bool* alarmsEnabled, const std::string* alarmsDateFormat,
                     const std::string* alarmsTo, const std::string* alarmsFrom, const std::string* smtpHost,
                     const int* alarmsMaximumAge, const int* availableSpaceThreshold,
                     const int* availableSpaceBuffer, const int* noDataThreshold, const int* smtpPort,
                     const bool* smtpAuthenticate, const std::string* smtpUser, const std::string* smtpPassword,
                     const bool* informationEnabled, const bool* significantEnabled, const bool* criticalEnabled,
                     const bool* smtpAllowPlainAuthentication = nullptr);

    bool GetName(std::string* name);
    bool SetName(const std::string& name);
    bool SetAlarmWindow(IAlarmSink* sink);

    // Waits until every queued alarm e-mail has been sent or has failed.
    bool WaitForAlarmMail(int timeoutMs);
    // At a start: queues the alarm e-mails a close kept for want of a server that took them in
    // time, ahead of this logger's new ones (other loggers' go meanwhile), when alarm e-mails
    // are on and have a server. Each goes to the address it was kept for. The number queued.
    size_t SendKeptAlarmMail();
    // At a close: waits a moment for the alarm e-mails still to go and keeps the rest on disk
    // for the next start (the logger's end does the same).
    void EndAlarmMail();

    // Replaceable services, for tests and for the application's own set-up.
    void SetClock(std::function<int64_t()> clock);  // UTC seconds
    void SetFreeSpaceReader(std::function<bool(const std::string& folder, uint64_t* bytes)> reader);
    void SetAlarmMailTransport(int connectTimeoutMs, int readTimeoutMs, int writeTimeoutMs,
                               const std::string& caFile = {});

    static std::string LevelWord(int level);

protected:
    void DescribeValues(CSettingsValues& values) override;
    // Holds one of the logger's locks, entered with the 5000 ms time-out; false when not had.
    class Lock {
    public:
        explicit Lock(CTimedLock& lock) : lock_(lock), held_(lock.Lock(kLockTimeoutMs, 5)) {}
        ~Lock() { unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        explicit operator bool() const { return held_; }
        void unlock() {
            if (held_) lock_.Unlock();
            held_ = false;
        }
    private:
        CTimedLock& lock_;
        bool held_;
    };
    // Two or three of the logger's locks, entered in the order given and left in reverse;
    // false unless every one was had (a lock not had ends the entering). Holders of more than
    // one keep the order file, alarms, thresholds.
    class Locks {
    public:
        Locks(CTimedLock& first, CTimedLock& second, CTimedLock* third = nullptr) : first_(first) {
            if (!first_) return;
            second_.emplace(second);
            if (!*second_) return;
            if (third) {
                third_.emplace(*third);
                if (!*third_) return;
            }
            held_ = true;
        }
        explicit operator bool() const { return held_; }
    private:
        Lock first_;
        std::optional<Lock> second_;
        std::optional<Lock> third_;
        bool held_ = false;
    };
    CTimeEx Now() const;
    // Under the alarms lock: the mail queue, made on first use, set to the server as it is set
    // now.
    CAlarmMailQueue& MailQueue();
    // Under the alarms lock: a change of the alarm mail's server reaches the queue's next try.
    void AlarmServerChanged();
    bool RollOver(const std::string& fullPath, const CTimeEx& fileTime, const std::string& stamp);
    bool OpenWithRetries(const std::string& fullPath, int flags, int* fd);

    // File lock.
    mutable CTimedLock fileLock_;
    std::string name_;
    bool loggingEnabled_;
    std::string loggingDateFormat_;
    CDatedArchive logArchive_;

    // Alarms lock.
    mutable CTimedLock alarmsLock_;
    IAlarmSink* alarmWindow_ = nullptr;
    bool alarmsEnabled_;
    std::string alarmsDateFormat_;
    std::string alarmsTo_;
    std::string alarmsFrom_;
    std::string smtpHost_;
    int smtpPort_;
    bool smtpAuthenticate_;
    std::string smtpUser_;
    std::string smtpPassword_;
    bool smtpAllowPlainAuthentication_;
    int alarmsMaximumAge_;
    bool informationEnabled_;
    bool significantEnabled_;
    bool criticalEnabled_;
    int mailConnectTimeoutMs_ = 30000;
    int mailReadTimeoutMs_ = 60000;
    int mailWriteTimeoutMs_ = 60000;
    std::string mailCAFile_;

    // Thresholds lock.
    mutable CTimedLock thresholdsLock_;
    int availableSpaceThreshold_;
    int availableSpaceBuffer_;
    int noDataThreshold_;
    std::map<std::string, int64_t> warnedFolders_;

    // Set once before the logger is shared between threads.
    std::function<int64_t()> clock_;
    std::function<bool(const std::string&, uint64_t*)> freeSpaceReader_;
    std::shared_ptr<CAlarmMailQueue> mailQueue_;  // a waiter holds a copy while it waits
};

}  // namespace halvarn
