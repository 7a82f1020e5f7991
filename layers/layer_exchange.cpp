// A layer's status and settings exchange, its activity text and its logger services.
#include "foundation/archive_folders.h"
#include "layers/change_stamp.h"
#include "layers/layer.h"
#include "layers/layer_logger.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {
namespace {

// A holder's stamp from the future means the clock was set back since it copied. Once the
// worker has taken notice of the change, the shared record carries stamps of the new clock
// that never look later than the holder's; any other stamp is then a change.
bool FromBeforeClockSetBack(const SYSTEMTIME& held, const SYSTEMTIME& shared) {
    // Holder at 12:00, clock set back to 11:00, shared record stamped 11:02: a change. Equal
    // stamps are none, however far ahead they lie, or the same record would be reported again and
    // again.
    return IsStampLater(held, UtcNow()) && !IsSameStamp(held, shared);
}

}  // namespace

// The stamp goes into the caller's object before the lock is taken, so it is altered even when the
// lock fails and nothing is published.
bool CLayer::PublishStatus(CLayerStatus* status) {
    if (!status || !m_pSharedStatus) return false;
    status->m_stamp = UtcNow();
    CLayerLockHolder lock(m_statusLock);
    if (!lock.Held()) return false;
    m_pSharedStatus->CopyFrom(*status);
    return true;
}

// The return value says whether the exchange took place, not whether anything changed; that goes
// to changed, which stays untouched on failure. With onlyIfChanged false the record is copied
// regardless.
bool CLayer::GetStatusIfChanged(CLayerStatus* status, bool onlyIfChanged, bool* changed) {
    if (!status || !m_pSharedStatus) return false;
    CLayerLockHolder lock(m_statusLock);
    if (!lock.Held()) return false;
    CLayerStatus& shared = *m_pSharedStatus;
    // Two unset records count as a change, so a reader that holds nothing yet gets its first copy
    // even before anything was published.
    const bool isChanged = IsStampLater(shared.m_stamp, status->m_stamp) ||
                           (shared.IsUnset() && status->IsUnset()) || IsClockChanged(false) ||
                           FromBeforeClockSetBack(status->m_stamp, shared.m_stamp);
    if (isChanged || !onlyIfChanged) {
        // A record nobody has published yet is stamped at its first reading, so later readings
        // have a time to compare with.
        if (shared.IsUnset()) shared.m_stamp = UtcNow();
        status->CopyFrom(shared);
    }
    if (changed) *changed = isChanged;
    return true;
}

// The request is set and signalled before the shared record is touched, so it stands even when
// this returns false for want of a record or the lock.
bool CLayer::RequestStatisticsReset() {
    m_nStatisticsReset.store(1);
    Signal();  // an idle worker resets its counters at once
    if (!m_pSharedStatus) return false;
    CLayerLockHolder lock(m_statusLock);
    if (!lock.Held()) return false;
    m_pSharedStatus->Reset();
    return true;
}

bool CLayer::IsStatisticsResetRequested() { return m_nStatisticsReset.load() != 0; }

bool CLayer::ApplySettings(CLayerSettings* settings) {
    if (!settings || !m_pSharedSettings) return false;
    settings->m_stamp = UtcNow();
    {
        // The lock ends with this block, before Signal(), so a woken worker does not find it still
        // held by this thread.
        CLayerLockHolder lock(m_settingsLock);
        if (!lock.Held()) return false;
        m_pSharedSettings->CopyFrom(*settings);
    }
    Signal();  // an idle worker takes them up at once
    return true;
}

bool CLayer::GetSettingsIfChanged(CLayerSettings* settings, bool onlyIfChanged, bool* changed) {
    if (!settings || !m_pSharedSettings) return false;
    CLayerLockHolder lock(m_settingsLock);
    if (!lock.Held()) return false;
    CLayerSettings& shared = *m_pSharedSettings;
    bool isChanged = IsStampLater(shared.m_stamp, settings->m_stamp) || (shared.IsUnset() && settings->IsUnset());
    // Unlike in GetStatusIfChanged, a clock change counts only when the stamps differ: settings
    // the holder already has are not reported as new just because the clock moved.
    if (!isChanged && !IsSameStamp(shared.m_stamp, settings->m_stamp))
        isChanged = IsClockChanged(false) || FromBeforeClockSetBack(settings->m_stamp, shared.m_stamp);
    if (isChanged || !onlyIfChanged) {
        if (shared.IsUnset()) shared.m_stamp = UtcNow();
        settings->CopyFrom(shared);
    }
    if (changed) *changed = isChanged;
    return true;
}

bool CLayer::LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst) {
    if (!m_pSharedSettings) return false;
    // An empty keyPath gives the layer's name alone, without a leading backslash; SaveSettings
    // builds the same key, so both reach the same place.
    const std::string key = keyPath.empty() ? m_strName : keyPath + "\\" + m_strName;
    // Held throughout the load, so a reader that takes the lock never sees half-loaded settings.
    CLayerLockHolder lock(m_settingsLock);
    if (!lock.Held()) return false;
    return m_pSharedSettings->Load(parent, key, setDefaultsFirst, nullptr);
}

bool CLayer::SaveSettings(HKEY parent, const std::string& keyPath) {
    if (!m_pSharedSettings) return false;
    const std::string key = keyPath.empty() ? m_strName : keyPath + "\\" + m_strName;
    CLayerLockHolder lock(m_settingsLock);
    if (!lock.Held()) return false;
    return m_pSharedSettings->Save(parent, key, nullptr);
}

bool CLayer::SetStatusText(const std::string& activity, std::string* oldText) {
    // Status texts name received files, whose names may hold control characters.
    const std::string text = EscapeControlCharacters(activity);
    CLayerLockHolder lock(m_activityLock);
    if (!lock.Held()) return false;
    // The old text is handed out as displayed, with its suffix.
    if (oldText) *oldText = m_strActivity;
    // Kept without the suffix, so that SetStatusSuffix can rebuild the displayed text instead of
    // adding one suffix to another.
    m_strActivityAlone = text;
    m_strActivity = text + m_strStatusSuffix;
    return true;
}

bool CLayer::SetStatusSuffix(const std::string& suffix) {
    const std::string text = EscapeControlCharacters(suffix);
    CLayerLockHolder lock(m_activityLock);
    if (!lock.Held()) return false;
    if (m_strStatusSuffix == text) return true;
    m_strStatusSuffix = text;
    m_strActivity = m_strActivityAlone + text;
    return true;
}

bool CLayer::GetStatusText(std::string* text) {
    if (!text) return false;
    CLayerLockHolder lock(m_activityLock);
    if (!lock.Held()) return false;
    *text = m_strActivity;
    return true;
}

// A null logger detaches the layer: Log and Alarm then return false, while CheckFreeSpace returns
// true without checking.
bool CLayer::SetLogger(CLayerLogger* logger) {
    CLayerLockHolder lock(m_loggerLock);
    if (!lock.Held()) return false;
    m_pLogger = logger;
    return true;
}

bool CLayer::GetLogger(CLayerLogger** logger) {
    if (!logger) return false;
    CLayerLockHolder lock(m_loggerLock);
    if (!lock.Held()) return false;
    *logger = m_pLogger;
    return true;
}

bool CLayer::Log(const std::string& text) {
    // Held during the logger's call as well, so SetLogger cannot swap the logger until the line
    // has been handed over.
    CLayerLockHolder lock(m_loggerLock);
    if (!lock.Held() || !m_pLogger) return false;
    // Empty text is passed on bare, so no line consists of a prefix alone.
    if (m_strLogPrefix.empty() || text.empty()) return m_pLogger->Log(text);
    return m_pLogger->Log(StrFormat("%s: %s", m_strLogPrefix.c_str(), text.c_str()));
}

// Works like Log, but puts the display name before the text instead of the log prefix.
bool CLayer::Alarm(const std::string& text, int level) {
    CLayerLockHolder lock(m_loggerLock);
    if (!lock.Held() || !m_pLogger) return false;
    if (m_strDisplayName.empty() || text.empty()) return m_pLogger->RaiseAlarm(text, level);
    return m_pLogger->RaiseAlarm(StrFormat("%s: %s", m_strDisplayName.c_str(), text.c_str()), level);
}

void CLayer::LogArchiveManagement(CManagedArchive& archive) {
    // The report is taken even when no logger is there to receive it, since the result of Log is
    // not looked at.
    if (const std::string line = archive.TakeManagementReport(); !line.empty()) Log(line);
}

void CLayer::RemoveStaleTemporaries(CManagedArchive& archive) {
    if (const int removed = archive.RemoveStaleTemporaries(UtcSecondsNow()); removed > 0)
        Log(StrFormat("Removed %d temporary file%s left by an earlier run from \"%s\"", removed,
                      removed == 1 ? "" : "s", archive.path.c_str()));
    // Runs whether or not temporaries were found, and logs its own count.
    RemoveWriteProbesLeftIn(archive.path);
}

void CLayer::RemoveWriteProbesLeftIn(const std::string& folder) {
    if (const int removed = RemoveWriteProbesLeft(folder); removed > 0)
        Log(StrFormat("Removed %d write probe%s left by an earlier run from \"%s\"", removed, removed == 1 ? "" : "s",
                      folder.c_str()));
}

// True means only that the check was not prevented by the lock; it is also returned without a
// logger and when an alarm was raised.
bool CLayer::CheckFreeSpace(const std::string& path, const std::string& description) {
    CLayerLockHolder lock(m_loggerLock);
    if (!lock.Held()) return false;
    if (!m_pLogger) return true;
    std::string logText, alarmText;
    if (m_pLogger->CheckDiskSpace(path, description, &logText, &alarmText)) {
        // Log and Alarm take m_loggerLock again while it is held here, so it must be a lock that
        // one thread can take twice.
        Log(logText);
        Alarm(alarmText, 2);
    }
    return true;
}

bool CLayer::GetNoDataThreshold(int* minutes) {
    if (!minutes) return false;
    CLayerLockHolder lock(m_loggerLock);
    // The order matters: the logger is looked at only once the lock is held. Without a logger the
    // result is false.
    return lock.Held() && m_pLogger && m_pLogger->GetNoDataThreshold(minutes);
}

}  // namespace halvarn

