/*
 * Writes dated lines to daily log files, sends alarms by mail and to a sink, and warns once when a
 * folder runs low on space. Log goes through Write, which calls RollOver when the current file
 * carries an earlier local date. RaiseAlarm goes through SendAlarm, which posts to a mail queue
 * made on first use. That queue reports back through Log, so waiting for it, ending it and posting
 * kept mail happen with the alarms lock released. Changes to the mail server's settings end in
 * AlarmServerChanged, which hands the queue a fresh copy of them.
 */
#include "foundation/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/alarm_mail_queue.h"
#include "foundation/file_stamp.h"
#include "foundation/path_utils.h"
#include "foundation/scramble.h"
#include "foundation/smtp_client.h"
#include "platform/archive_stream.h"
#include "platform/descriptors.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Loops because write may take only part of the bytes: if 50 of 120 go out, the next call starts
// at offset 50 with 70 left. Empty input returns true without touching the descriptor, which Write
// relies on when it is given an empty text.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that arrives before anything was written is not a failure, so the same bytes
        // are tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a descriptor that takes nothing would keep the
        // loop running for ever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Local calendar date as one comparable number.
int LocalDateKey(const CTimeEx& t) {
    return t.GetLocalYear() * 10000 + t.GetLocalMonth() * 100 + t.GetLocalDay();
}

}  // namespace

CLogger::CLogger() {
    // Log files and alarm subjects carry this name until SetName is called. It is set here and not
    // in ResetValues, so going back to the defaults keeps a name already given.
    name_ = "Unnamed";
    ResetValues(false);
}

CLogger::~CLogger() {
    // The mail thread logs its failures through this logger: end it first. Its end waits a
    // moment for the mails still to go and keeps the rest for the next start.
    EndAlarmMail();
    // EndAlarmMail returns early when it cannot get the alarms lock. In that case the queue is
    // still held here and must go before the members its log callback uses; otherwise the pointer
    // is already empty.
    mailQueue_.reset();
}

// Takes the three locks one after another, never two together. The name, the warned folders, the
// mail time-outs and the CA file keep their values. The defaults here are repeated in
// DescribeValues, so change both together.
void CLogger::ResetValues(bool) {
    {
        Lock lock(fileLock_);
        loggingEnabled_ = false;
        loggingDateFormat_ = "%Y-%m-%d %H:%M:%S";
        logArchive_.SetDefaults();
        logArchive_.manage = true;
        logArchive_.limit = 7;
        logArchive_.appendTime = false;
        logArchive_.byDate = true;
        logArchive_.byTime = false;
        logArchive_.dateFormat = "%Y-%m-%d";
    }
    {
        Lock lock(alarmsLock_);
        // A reset also detaches the alarm sink; its owner has to call SetAlarmWindow again to go
        // on receiving alarms.
        alarmWindow_ = nullptr;
        alarmsEnabled_ = false;
        alarmsDateFormat_ = "%Y-%m-%d %H:%M:%S";
        alarmsTo_.clear();
        alarmsFrom_.clear();
        smtpHost_.clear();
        smtpPort_ = 25;
        smtpAuthenticate_ = false;
        smtpUser_.clear();
        smtpPassword_.clear();
        smtpAllowPlainAuthentication_ = false;
        alarmsMaximumAge_ = 1;
        informationEnabled_ = true;
        significantEnabled_ = true;
        criticalEnabled_ = true;
        // Does nothing during construction, as no queue exists yet. On a later reset it takes the
        // old server away from a running queue.
        AlarmServerChanged();
    }
    {
        Lock lock(thresholdsLock_);
        availableSpaceThreshold_ = 500;
        availableSpaceBuffer_ = 100;
        noDataThreshold_ = 30;
    }
}

CLogger& CLogger::operator=(const CLogger& other) {
    CopyFrom(other);
    return *this;
}

// The names are the keys the values are stored under, so renaming one loses what was saved under
// the old name. It takes no lock itself; Load and Save hold all three around their calls to the
// base class. The mail time-outs and the CA file are not listed and so are not stored.
void CLogger::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Flag("Logging enabled", loggingEnabled_, false);
    v.Text("Logging date format", loggingDateFormat_, "%Y-%m-%d %H:%M:%S");
    v.Record("Archive", logArchive_);
    v.Flag("Alarms enabled", alarmsEnabled_, false);
    v.Text("Alarms date format", alarmsDateFormat_, "%Y-%m-%d %H:%M:%S");
    v.Text("Alarms to", alarmsTo_, "");
    v.Text("Alarms from", alarmsFrom_, "");
    v.Text("Alarms SMTP host", smtpHost_, "");
    v.Int("Alarms SMTP port", smtpPort_, 25);
    v.Flag("Alarms SMTP authenticate", smtpAuthenticate_, false);
    v.Secret("Alarms SMTP user", smtpUser_, "");
    v.Secret("Alarms SMTP password", smtpPassword_, "");
    v.Int("Alarms maximum age", alarmsMaximumAge_, 1);
    v.Flag("Information alarms enabled", informationEnabled_, true);
    v.Flag("Significant alarms enabled", significantEnabled_, true);
    v.Flag("Critical alarms enabled", criticalEnabled_, true);
    v.Int("Available space threshold", availableSpaceThreshold_, 500);
    v.Int("Available space buffer", availableSpaceBuffer_, 100);
    v.Int("No data threshold", noDataThreshold_, 30);
    v.Flag("Alarms SMTP allow unencrypted sign-in", smtpAllowPlainAuthentication_, false);
}

bool CLogger::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    Locks locks(fileLock_, alarmsLock_, &thresholdsLock_);
    if (!locks) return false;
    const bool loaded = CSettings::Load(parent, subKey, setDefaultsFirst, openKey);
    // The base class fills the members directly and knows nothing of the queue, so the queue is
    // told here, while the alarms lock is still held.
    AlarmServerChanged();
    return loaded;
}

bool CLogger::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    Locks locks(fileLock_, alarmsLock_, &thresholdsLock_);
    if (!locks) return false;
    return CSettings::Save(parent, subKey, openKey);
}

// Fields are read in exactly the order they are written, so a new field needs a higher version and
// a place at the end, as the three level flags have. Each group has its lock only while it is
// transferred. The permission for unencrypted sign-in is not in this format, and a load leaves it
// as it is.
void CLogger::Serialize(CArchiveStream& ar) {
    auto need = [&](Lock& lock) {
        if (!lock) throw CArchiveException(CArchiveException::kBadFormat, "logger settings are busy");
    };
    // Written as it stands when storing; when loading, the number from the stream replaces it and
    // decides whether the level flags are read at the end.
    int32_t version = 2;
    if (ar.IsStoring()) {
        ar << version;
    } else {
        ar >> version;
    }
    {
        Lock lock(fileLock_);
        need(lock);
        if (ar.IsStoring()) {
            ar << loggingEnabled_ << loggingDateFormat_;
        } else {
            ar >> loggingEnabled_ >> loggingDateFormat_;
        }
        logArchive_.Serialize(ar);
    }
    {
        Lock lock(alarmsLock_);
        need(lock);
        if (ar.IsStoring()) {
            ar << alarmsEnabled_ << alarmsDateFormat_ << alarmsTo_ << alarmsFrom_ << smtpHost_ << smtpPort_
               << smtpAuthenticate_ << ScrambleText(std::string()) << ScrambleText(std::string())
               << alarmsMaximumAge_;
        } else {
            // Read into locals first, so that the members change only after a field has proved
            // readable.
            std::string user, password;
            ar >> alarmsEnabled_ >> alarmsDateFormat_ >> alarmsTo_ >> alarmsFrom_ >> smtpHost_ >> smtpPort_ >>
                smtpAuthenticate_ >> user >> password >> alarmsMaximumAge_;
            // A field that cannot be unscrambled, or that comes out empty, leaves the current user
            // in place. The password is tested separately in the same way.
            if (UnscrambleText(user) && !user.empty()) smtpUser_ = user;
            if (UnscrambleText(password) && !password.empty()) smtpPassword_ = password;
            AlarmServerChanged();
        }
    }
    {
        Lock lock(thresholdsLock_);
        need(lock);
        if (ar.IsStoring()) {
            ar << availableSpaceThreshold_ << availableSpaceBuffer_ << noDataThreshold_;
        } else {
            ar >> availableSpaceThreshold_ >> availableSpaceBuffer_ >> noDataThreshold_;
        }
    }
    // The level flags belong to the alarms group but come last in the stream, hence the second
    // entry of this lock. The thresholds lock has been released by now, so the order file, alarms,
    // thresholds is not broken.
    Lock lock(alarmsLock_);
    need(lock);
    if (ar.IsStoring()) {
        ar << informationEnabled_ << significantEnabled_ << criticalEnabled_;
    } else if (version >= 2) {
        ar >> informationEnabled_ >> significantEnabled_ >> criticalEnabled_;
    } else {
        // Version 1 streams end before these flags, so the three levels take their default, on.
        informationEnabled_ = significantEnabled_ = criticalEnabled_ = true;
    }
}

// Settings of another type, or the logger itself, leave everything unchanged. When a lock cannot
// be had the copying stops there, and the groups copied before it stay copied.
CSettings& CLogger::CopyFrom(const CSettings& otherSettings) {
    auto* otherLogger = dynamic_cast<const CLogger*>(&otherSettings);
    if (otherLogger == nullptr || otherLogger == this) return *this;
    const CLogger& other = *otherLogger;
    // Each group is read under the other's lock and written under ours, one lock at a time,
    // so two loggers copying from each other cannot deadlock.
    {
        bool enabled;
        std::string format;
        CDatedArchive archive;
        {
            // Scoped so that the other logger's lock is released before this one's is requested.
            // Holding both would let a copy from A to B and one from B to A wait for each other.
            Lock lock(other.fileLock_);
            if (!lock) return *this;
            enabled = other.loggingEnabled_;
            format = other.loggingDateFormat_;
            archive.CopyFrom(other.logArchive_);
        }
        Lock lock(fileLock_);
        if (!lock) return *this;
        loggingEnabled_ = enabled;
        loggingDateFormat_ = format;
        logArchive_.CopyFrom(archive);
    }
    {
        // Using a whole logger saves a local variable for every field. It is visible to this
        // thread only, so its fields are set without its lock, and it never makes a mail queue, so
        // its destructor has none to end.
        CLogger copy;  // a holder for the alarm group
        IAlarmSink* window;
        {
            Lock lock(other.alarmsLock_);
            if (!lock) return *this;
            window = other.alarmWindow_;
            copy.alarmsEnabled_ = other.alarmsEnabled_;
            copy.alarmsDateFormat_ = other.alarmsDateFormat_;
            copy.alarmsTo_ = other.alarmsTo_;
            copy.alarmsFrom_ = other.alarmsFrom_;
            copy.smtpHost_ = other.smtpHost_;
            copy.smtpPort_ = other.smtpPort_;
            copy.smtpAuthenticate_ = other.smtpAuthenticate_;
            copy.smtpUser_ = other.smtpUser_;
            copy.smtpPassword_ = other.smtpPassword_;
            copy.smtpAllowPlainAuthentication_ = other.smtpAllowPlainAuthentication_;
            copy.alarmsMaximumAge_ = other.alarmsMaximumAge_;
            copy.informationEnabled_ = other.informationEnabled_;
            copy.significantEnabled_ = other.significantEnabled_;
            copy.criticalEnabled_ = other.criticalEnabled_;
            copy.mailConnectTimeoutMs_ = other.mailConnectTimeoutMs_;
            copy.mailReadTimeoutMs_ = other.mailReadTimeoutMs_;
            copy.mailWriteTimeoutMs_ = other.mailWriteTimeoutMs_;
            copy.mailCAFile_ = other.mailCAFile_;
        }
        Lock lock(alarmsLock_);
        if (!lock) return *this;
        // Both loggers deliver to the same sink from here on, so the sink's owner has to detach it
        // from each of them before deleting it.
        alarmWindow_ = window;
        alarmsEnabled_ = copy.alarmsEnabled_;
        alarmsDateFormat_ = copy.alarmsDateFormat_;
        alarmsTo_ = copy.alarmsTo_;
        alarmsFrom_ = copy.alarmsFrom_;
        smtpHost_ = copy.smtpHost_;
        smtpPort_ = copy.smtpPort_;
        smtpAuthenticate_ = copy.smtpAuthenticate_;
        smtpUser_ = copy.smtpUser_;
        smtpPassword_ = copy.smtpPassword_;
        smtpAllowPlainAuthentication_ = copy.smtpAllowPlainAuthentication_;
        alarmsMaximumAge_ = copy.alarmsMaximumAge_;
        informationEnabled_ = copy.informationEnabled_;
        significantEnabled_ = copy.significantEnabled_;
        criticalEnabled_ = copy.criticalEnabled_;
        mailConnectTimeoutMs_ = copy.mailConnectTimeoutMs_;
        mailReadTimeoutMs_ = copy.mailReadTimeoutMs_;
        mailWriteTimeoutMs_ = copy.mailWriteTimeoutMs_;
        mailCAFile_ = copy.mailCAFile_;
        // Called once all the server fields are in place, so the queue never sees the new host
        // with the old password.
        AlarmServerChanged();
    }
    {
        int threshold, buffer, noData;
        {
            Lock lock(other.thresholdsLock_);
            if (!lock) return *this;
            threshold = other.availableSpaceThreshold_;
            buffer = other.availableSpaceBuffer_;
            noData = other.noDataThreshold_;
        }
        Lock lock(thresholdsLock_);
        if (!lock) return *this;
        availableSpaceThreshold_ = threshold;
        availableSpaceBuffer_ = buffer;
        noDataThreshold_ = noData;
    }
    return *this;
}

// An empty function brings back the system clock, because Now tests for one. The clock also
// decides the day's roll-over and the expiry of disk space warnings.
void CLogger::SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

void CLogger::SetFreeSpaceReader(std::function<bool(const std::string&, uint64_t*)> reader) {
    freeSpaceReader_ = std::move(reader);
}

void CLogger::SetAlarmMailTransport(int connectTimeoutMs, int readTimeoutMs, int writeTimeoutMs,
                                    const std::string& caFile) {
    Lock lock(alarmsLock_);
    mailConnectTimeoutMs_ = connectTimeoutMs;
    mailReadTimeoutMs_ = readTimeoutMs;
    mailWriteTimeoutMs_ = writeTimeoutMs;
    mailCAFile_ = caFile;
    AlarmServerChanged();
}

CTimeEx CLogger::Now() const { return clock_ ? CTimeEx(clock_()) : CTimeEx::GetCurrentTime(); }

// SendAlarm mails only the three known levels, so the fallback word does not reach a mail subject.
// An alarm of another level still goes to the sink.
std::string CLogger::LevelWord(int level) {
    switch (level) {
    case CLoggerAlarm::kInformation: return "information";
    case CLoggerAlarm::kSignificant: return "significant";
    case CLoggerAlarm::kCritical: return "critical";
    default: return "(unknown)";
    }
}

namespace {

// Short of descriptors, the line is written in the room one reserved for the log leaves
// (Write takes it again once the file is closed).
int OpenLogFile(const std::string& path, int flags) {
    // O_CLOEXEC keeps the log's descriptor out of programs started by this process.
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && ReleaseReservedDescriptor()) {
        fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
        // The reserved descriptor was given up for nothing, so it is taken back at once. After a
        // successful open it stays released until the caller has closed the log and calls
        // ReplenishReserve.
        if (fd < 0) ReplenishReserve();
    }
    return fd;
}

}  // namespace

// Tries three times and sleeps 100 ms after each failure, so a file that stays unavailable costs
// about 300 ms. The caller holds the file lock meanwhile, and other threads' log lines wait as
// long.
bool CLogger::OpenWithRetries(const std::string& fullPath, int flags, int* fd) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        *fd = OpenLogFile(fullPath, flags);
        if (*fd >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Closes the old day's log and clears its path for a new one. The result says only whether the
// date line was written, not whether the file was archived. The caller must hold the file lock,
// because logArchive_ is read here.
bool CLogger::RollOver(const std::string& fullPath, const CTimeEx& fileTime, const std::string& stamp) {
    bool dateLineWritten = false;
    int fd = -1;
    // There is no O_CREAT: the line belongs in the existing log, and a file that has vanished must
    // not be made again just to be archived.
    if (OpenWithRetries(fullPath, O_WRONLY | O_APPEND, &fd)) {
        dateLineWritten = WriteAll(fd, StrFormat("%s Date changed - starting new log file\n", stamp.c_str()));
        close(fd);
        ReplenishReserve();
    }
    // File the old log under its own local date: the item time is 23:59:59 local time of
    // that day, and the folder name is taken in local time.
    CTimeEx dataTime = fileTime;
    // A log stamped 2024-03-09 08:15 is filed as 2024-03-09 23:59:59. If that time cannot be
    // built, the file's own stamp, which has the same local date, is used.
    try {
        dataTime = CTimeEx(fileTime.GetLocalYear(), fileTime.GetLocalMonth(), fileTime.GetLocalDay(), 23, 59, 59,
                           -1, true);
    } catch (...) {
    }
    // The changes below are made to a copy, so the archive settings that are saved and handed out
    // stay as the user set them.
    CDatedArchive archive(logArchive_);
    if (clock_) archive.SetClock(clock_);
    archive.useLocalTime = true;
    archive.SetArchiveTime(GetTimeZoneBias(dataTime));
    bool archived = archive.enabled && archive.Archive(fullPath, dataTime, std::string(), false, true);
    if (!archived && archive.enabled) {
        // The archive could not take it: keep the day's log beside the new one under its date.
        std::string kept;
        RemoveFileExtension(fullPath, kept);
        // The date is added between the name and the extension, for example " 2024-03-09.log"
        // after the bare name.
        kept += " " + dataTime.FormatLocal("%Y-%m-%d") + ".log";
        if (MoveFilePath(fullPath, kept, false)) return dateLineWritten;
    }
    // Reached when the archive took the file, when archiving is switched off, or when the move
    // failed. In each case nothing may remain at this path, as Write starts the new day's file
    // there. With archiving off, the old day's log is deleted.
    unlink(fullPath.c_str());
    return dateLineWritten;
}

// The file lock is held from the date check to the new stamp, so two threads cannot both roll the
// same file over or mix their lines.
bool CLogger::Write(const std::string& logName, const std::string& text) {
    Lock lock(fileLock_);
    if (!lock) return false;
    // Switched-off logging counts as success, so callers do not take it for a failed write.
    if (!loggingEnabled_) return true;

    CTimeEx now = Now();
    std::string stamp = now.FormatLocal(loggingDateFormat_.c_str());
    // The name may come from a caller or from received data, so it is made into a valid file name
    // first; if nothing is left of it, no file is touched.
    std::string fileName = CManagedArchive::SafeName(logName.empty() ? name_ : logName);
    if (fileName.empty()) return false;
    std::string fullPath;
    ResolveFolder(logArchive_.path, StrFormat("%s.log", fileName.c_str()), &fullPath, true);

    bool newFileLine = false;
    bool rolledWithDateLine = false;
    int fd = -1;
    int64_t created = 0;
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    bool exists = lstat(fullPath.c_str(), &st) == 0;
    // Only a later date rolls the file over. If the clock is set back a day, the key for now is
    // smaller than the file's and the lines go on into the same file.
    if (exists && GetFileStamp(fullPath, &created) && LocalDateKey(now) > LocalDateKey(CTimeEx(created))) {
        rolledWithDateLine = RollOver(fullPath, CTimeEx(created), stamp);
        newFileLine = true;
    } else if (exists) {
        // Today's file: append, and keep the lines already in it whatever happens.
        if (!OpenWithRetries(fullPath, O_WRONLY | O_APPEND, &fd)) return false;
    }
    // The descriptor is still unset after a roll-over or when there was no file. Today's existing
    // log is already open here, so O_TRUNC below cannot empty it.
    bool madeNew = fd < 0;
    if (madeNew) {
        fd = OpenLogFile(fullPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
        // After a roll-over, the date line that reached the old log still counts as a line
        // written.
        if (fd < 0) return rolledWithDateLine;
    }
    std::string lines;
    // Written only after a roll-over; the very first log of a name starts without it.
    if (newFileLine) lines += StrFormat("%s Started new log file\n", stamp.c_str());
    // One text, one line: names from received data may hold line breaks.
    if (!text.empty()) lines += stamp + " " + EscapeControlCharacters(text) + "\n";
    // Both lines go out in one buffer. With an empty text and no roll-over the buffer is empty,
    // and this succeeds without writing.
    bool ok = WriteAll(fd, lines);
    // close can report an error that write did not show, so it counts as a failure too.
    if (close(fd) != 0) ok = false;
    ReplenishReserve();
    // The stamp is the file's creation time: set for a new file, kept through appends.
    SetFileStamp(fullPath, madeNew ? now.GetTime() : created);
    return ok || rolledWithDateLine;
}

bool CLogger::RaiseAlarm(const std::string& text, int level) {
    std::string source;
    {
        Lock lock(alarmsLock_);
        if (!lock) return false;
        // SetName changes the name under both the file and the alarms lock, so holding either one
        // is enough to read it. The lock is released before SendAlarm takes it again.
        source = name_;
    }
    return SendAlarm(source, text, level);
}

// Mail goes out only when alarms and the level are switched on, while the sink gets every alarm
// that has a text. False means an empty text, a lock not had or a full mail queue; an alarm
// without a mail server still returns true.
bool CLogger::SendAlarm(const std::string& sourceText, const std::string& alarmText, int level) {
    if (alarmText.empty()) return false;
    // Names from received data may hold line breaks; the alarm shows and mails them escaped.
    const std::string source = EscapeControlCharacters(sourceText);
    const std::string text = EscapeControlCharacters(alarmText);
    Lock lock(alarmsLock_);
    if (!lock) return false;

    bool result = true;
    bool queueFull = false;
    std::optional<AlarmMail> unsendable;  // no server to go to: said, not kept
    // A level outside the three known ones matches none of these tests and is therefore never
    // mailed.
    bool levelEnabled = (level == CLoggerAlarm::kInformation && informationEnabled_) ||
                        (level == CLoggerAlarm::kSignificant && significantEnabled_) ||
                        (level == CLoggerAlarm::kCritical && criticalEnabled_);
    if (alarmsEnabled_ && levelEnabled) {
        AlarmMail mail;
        mail.from = alarmsFrom_;
        mail.to = alarmsTo_;
        // Only the mail falls back to the logger's name, giving for instance "Unnamed critical
        // alarm"; the sink gets the source as passed, even when it is empty.
        std::string from = source.empty() ? name_ : source;
        mail.subject = StrFormat("%s %s alarm", from.c_str(), LevelWord(level).c_str());
        mail.body = StrFormat("%s: %s", Now().FormatLocal(alarmsDateFormat_.c_str()).c_str(), text.c_str());
        if (smtpHost_.empty()) {
            unsendable = std::move(mail);
        } else if (!MailQueue().Post(std::move(mail))) {
            // Only noted here. Logging takes the file lock, and taking it while holding the alarms
            // lock would reverse the fixed lock order.
            queueFull = true;
            result = false;
        }
    }
    // Delivered under the lock: once SetAlarmWindow(nullptr) returns, no thread is inside the
    // old sink, so its owner may delete it (the window closes while layers still raise alarms).
    if (IAlarmSink* sink = alarmWindow_) {
        CLoggerAlarm alarm(source, text, level);
        alarm.time = Now();
        // While the sink works, other threads that need the alarms lock wait, and their calls give
        // up after the 5000 ms time-out. DeliverAlarm should therefore return quickly.
        sink->DeliverAlarm(alarm);
    }
    // Released by hand, as the log lines below need the file lock.
    lock.unlock();

    if (queueFull) Log("Could not send alarm email because too many alarm emails are waiting");
    if (unsendable) {
        // The client says why it cannot go, as for any failed mail (it fails before any I/O).
        CSMTPClient client;
        client.SendMail(unsendable->from, unsendable->to, unsendable->subject, unsendable->body);
        Log("Could not send alarm email because " + client.GetFailureText());
    }
    return result;
}

// True only when a new warning is due, so the caller can log and send it without keeping count.
// With a threshold of 500 and a buffer of 100, a folder at 480 MB warns, stays silent at 550, is
// forgotten at 601 and warns again at 490. False also covers a lock not had and a folder that
// cannot be read.
bool CLogger::CheckDiskSpace(const std::string& path, const std::string& description, std::string* logText,
                             std::string* alarmText) {
    Lock lock(thresholdsLock_);
    if (!lock) return false;
    std::string folder;
    if (!ResolveFolder(path, std::string(), &folder, false)) return false;

    int64_t now = Now().GetTime();
    for (auto it = warnedFolders_.begin(); it != warnedFolders_.end();) {
        // A warning lapses after 86400 seconds, one day. This runs before the lookup below, so a
        // folder that is still low warns again on the first check after that. erase returns the
        // next entry, which keeps the iterator valid.
        it = now - it->second >= 86400 ? warnedFolders_.erase(it) : std::next(it);
    }
    uint64_t available = 0;
    bool read = freeSpaceReader_ ? freeSpaceReader_(folder, &available) : GetDiskFreeSpace(folder, &available);
    if (!read) return false;

    // Megabytes become bytes, so 500 gives 524288000. A negative setting counts as 0, and with a
    // threshold of 0 no folder ever warns.
    uint64_t threshold = static_cast<uint64_t>(std::max(availableSpaceThreshold_, 0)) * 1048576ULL;
    uint64_t buffer = static_cast<uint64_t>(std::max(availableSpaceBuffer_, 0)) * 1048576ULL;
    if (auto it = warnedFolders_.find(folder); it != warnedFolders_.end()) {
        // The buffer keeps free space that wavers around the threshold from raising a warning at
        // each crossing.
        if (available > threshold + buffer) warnedFolders_.erase(it);
        return false;
    }
    if (available >= threshold) return false;
    // Stored under the resolved folder, so different spellings that resolve to the same folder
    // share one warning.
    warnedFolders_[folder] = now;
    // An empty path is the current folder: the text names the folder that was looked at.
    const std::string& named = path.empty() ? folder : path;
    std::string place = description.empty() ? StrFormat("The path \"%s\"", named.c_str())
                                            : StrFormat("%s path (\"%s\")", description.c_str(), named.c_str());
    if (logText) *logText = StrFormat("!!! %s has less than %dMB available", place.c_str(), availableSpaceThreshold_);
    if (alarmText) {
        *alarmText = StrFormat("%s has less than %dMB of available space remaining", place.c_str(),
                               availableSpaceThreshold_);
    }
    return true;
}

bool CLogger::GetName(std::string* name) {
    if (name == nullptr) return false;
    Locks locks(fileLock_, alarmsLock_);
    if (!locks) return false;
    *name = name_;
    return true;
}

bool CLogger::SetName(const std::string& name) {
    // Both locks are needed: Write reads the name under the file lock and SendAlarm under the
    // alarms lock.
    Locks locks(fileLock_, alarmsLock_);
    if (!locks) return false;
    name_ = name;
    return true;
}

bool CLogger::SetAlarmWindow(IAlarmSink* sink) {
    // Waits for a delivery in progress to end. When this returns false the old sink is still
    // attached, and its owner must not delete it yet.
    Lock lock(alarmsLock_);
    if (!lock) return false;
    alarmWindow_ = sink;
    return true;
}

CAlarmMailQueue& CLogger::MailQueue() {
    // Every logger keeps its mails in one spool: the next start's application logger sends them.
    if (!mailQueue_) {
        // The callback holds a plain pointer to this logger, so the queue must end before the
        // logger does; the destructor sees to that. Its lines need only the file lock.
        mailQueue_ = std::make_shared<CAlarmMailQueue>([this](const std::string& line) { Log(line); },
                                                       kAlarmMailSpool);
        // Each change of the settings tells it from now on.
        AlarmServerChanged();
    }
    return *mailQueue_;
}

// Passes the whole server record each time, not just the changed field, so host, sign-in and
// time-outs always belong together. Without a queue there is nothing to tell; MailQueue calls this
// as soon as it has made one.
void CLogger::AlarmServerChanged() {
    if (!mailQueue_) return;
    AlarmServer server;
    server.host = smtpHost_;
    server.port = smtpPort_;
    server.authenticate = smtpAuthenticate_;
    server.user = smtpUser_;
    server.password = smtpPassword_;
    server.allowPlainAuthentication = smtpAllowPlainAuthentication_;
    server.connectTimeoutMs = mailConnectTimeoutMs_;
    server.readTimeoutMs = mailReadTimeoutMs_;
    server.writeTimeoutMs = mailWriteTimeoutMs_;
    server.caFile = mailCAFile_;
    mailQueue_->SetServer(server);
}

// Zero can mean that nothing was kept, that alarm mail is off or has no host, or that the lock was
// not had.
size_t CLogger::SendKeptAlarmMail() {
    std::shared_ptr<CAlarmMailQueue> queue;
    std::string to;
    {
        Lock lock(alarmsLock_);
        if (!lock || !alarmsEnabled_ || smtpHost_.empty()) return 0;
        MailQueue();
        // A second owner keeps the queue alive if EndAlarmMail runs on another thread after the
        // lock is released.
        queue = mailQueue_;
        to = alarmsTo_;  // where alarms go now: a kept mail addressed elsewhere is said
    }
    // Its lines are written outside the alarms lock.
    return queue->PostKept(to);
}

void CLogger::EndAlarmMail() {
    std::shared_ptr<CAlarmMailQueue> queue;
    {
        Lock lock(alarmsLock_);
        if (!lock) return;
        // The move leaves the member empty, so an alarm raised after this makes a new queue.
        queue = std::move(mailQueue_);
    }
    // Ended outside the lock: its lines go through this logger.
    queue.reset();
}

// Waits on its own reference outside the lock, so alarms can still be raised meanwhile. False
// means the time ran out or the lock was not had.
bool CLogger::WaitForAlarmMail(int timeoutMs) {
    std::shared_ptr<CAlarmMailQueue> queue;
    {
        Lock lock(alarmsLock_);
        if (!lock) return false;
        queue = mailQueue_;
    }
    // No queue means no mail was ever posted or the queue has been ended, so there is nothing to
    // wait for.
    return queue == nullptr || queue->WaitIdle(timeoutMs);
}

bool CLogger::GetSettings(bool* loggingEnabled, std::string* loggingDateFormat, CDatedArchive* logArchive,
                          bool* alarmsEnabled, std::string* alarmsDateFormat, std::string* alarmsTo,
                          std::string* alarmsFrom, std::string* smtpHost, int* alarmsMaximumAge,
                          int* availableSpaceThreshold, int* availableSpaceBuffer, int* noDataThreshold,
                          int* smtpPort, bool* smtpAuthenticate, std::string* smtpUser, std::string* smtpPassword,
                          bool* informationEnabled, bool* significantEnabled, bool* criticalEnabled,
                          bool* smtpAllowPlainAuthentication) {
    // All three locks are held together, so the values come from one moment and not from the
    // middle of a SetSettings call.
    Locks locks(fileLock_, alarmsLock_, &thresholdsLock_);
    if (!locks) return false;
    if (loggingEnabled) *loggingEnabled = loggingEnabled_;
    if (loggingDateFormat) *loggingDateFormat = loggingDateFormat_;
    if (logArchive) logArchive->CopyFrom(logArchive_);
    if (alarmsEnabled) *alarmsEnabled = alarmsEnabled_;
    if (alarmsDateFormat) *alarmsDateFormat = alarmsDateFormat_;
    if (alarmsTo) *alarmsTo = alarmsTo_;
    if (alarmsFrom) *alarmsFrom = alarmsFrom_;
    if (smtpHost) *smtpHost = smtpHost_;
    if (alarmsMaximumAge) *alarmsMaximumAge = alarmsMaximumAge_;
    if (availableSpaceThreshold) *availableSpaceThreshold = availableSpaceThreshold_;
    if (availableSpaceBuffer) *availableSpaceBuffer = availableSpaceBuffer_;
    if (noDataThreshold) *noDataThreshold = noDataThreshold_;
    if (smtpPort) *smtpPort = smtpPort_;
    if (smtpAuthenticate) *smtpAuthenticate = smtpAuthenticate_;
    if (smtpUser) *smtpUser = smtpUser_;
    if (smtpPassword) *smtpPassword = smtpPassword_;
    if (informationEnabled) *informationEnabled = informationEnabled_;
    if (significantEnabled) *significantEnabled = significantEnabled_;
    if (criticalEnabled) *criticalEnabled = criticalEnabled_;
    if (smtpAllowPlainAuthentication) *smtpAllowPlainAuthentication = smtpAllowPlainAuthentication_;
    return true;
}

bool CLogger::SetSettings(const bool* loggingEnabled, const std::string* loggingDateFormat,
                          const CDatedArchive* logArchive, const bool* alarmsEnabled,
                          const std::string* alarmsDateFormat, const std::string* alarmsTo,
                          const std::string* alarmsFrom, const std::string* smtpHost, const int* alarmsMaximumAge,
                          const int* availableSpaceThreshold, const int* availableSpaceBuffer,
                          const int* noDataThreshold, const int* smtpPort, const bool* smtpAuthenticate,
                          const std::string* smtpUser, const std::string* smtpPassword,
                          const bool* informationEnabled, const bool* significantEnabled,
                          const bool* criticalEnabled, const bool* smtpAllowPlainAuthentication) {
    Locks locks(fileLock_, alarmsLock_, &thresholdsLock_);
    if (!locks) return false;
    if (loggingEnabled) {
        loggingEnabled_ = *loggingEnabled;
        // Switching logging on or off switches the archiving of old logs with it. An archive
        // passed in the same call is copied further down and so has the last word.
        logArchive_.enabled = *loggingEnabled;
    }
    if (loggingDateFormat) loggingDateFormat_ = *loggingDateFormat;
    if (logArchive) logArchive_.CopyFrom(*logArchive);
    if (alarmsEnabled) alarmsEnabled_ = *alarmsEnabled;
    if (alarmsDateFormat) alarmsDateFormat_ = *alarmsDateFormat;
    if (alarmsTo) alarmsTo_ = *alarmsTo;
    if (alarmsFrom) alarmsFrom_ = *alarmsFrom;
    if (smtpHost) smtpHost_ = *smtpHost;
    if (alarmsMaximumAge) alarmsMaximumAge_ = *alarmsMaximumAge;
    if (availableSpaceThreshold) availableSpaceThreshold_ = *availableSpaceThreshold;
    if (availableSpaceBuffer) availableSpaceBuffer_ = *availableSpaceBuffer;
    if (noDataThreshold) noDataThreshold_ = *noDataThreshold;
    if (smtpPort) smtpPort_ = *smtpPort;
    if (smtpAuthenticate) smtpAuthenticate_ = *smtpAuthenticate;
    if (smtpUser) smtpUser_ = *smtpUser;
    if (smtpPassword) smtpPassword_ = *smtpPassword;
    if (informationEnabled) informationEnabled_ = *informationEnabled;
    if (significantEnabled) significantEnabled_ = *significantEnabled;
    if (criticalEnabled) criticalEnabled_ = *criticalEnabled;
    if (smtpAllowPlainAuthentication) smtpAllowPlainAuthentication_ = *smtpAllowPlainAuthentication;
    // Called even when no mail value was passed; the queue then just gets the same server again.
    AlarmServerChanged();
    return true;
}

}  // namespace halvarn
