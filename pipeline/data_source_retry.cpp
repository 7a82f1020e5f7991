/*
 * Tracks one outage: Failed opens or prolongs it, Opened marks the source as up but unproven, and
 * IsBack tells when Recovered may close it. A further Failed withdraws the opened mark, so the
 * proof starts anew, while the first failure time and the attempt count run on until Cancel. The
 * interval is shared by all objects.
 */
#include "pipeline/data_source_retry.h"

#include <atomic>

namespace halvarn {

namespace {

std::atomic<int64_t> g_intervalMs{CDataSourceRetry::kIntervalSeconds * 1000};

std::string IntervalText() {
    const int64_t ms = CDataSourceRetry::IntervalMs();
    // Whole seconds print as seconds: 10000 gives "10 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

int64_t CDataSourceRetry::IntervalMs() { return g_intervalMs.load(); }

// Zero or a negative value restores the default; a wait already set by Failed keeps its due time.
void CDataSourceRetry::SetIntervalMs(int64_t ms) { g_intervalMs.store(ms > 0 ? ms : kIntervalSeconds * 1000); }

std::string CDataSourceRetry::Noted(const std::string& failure) {
    return failure + " (tried again every " + IntervalText() + ")";
}

std::string CDataSourceRetry::NotedAlarm(const std::string& alarm) {
    return alarm + " It is tried again every " + IntervalText() + ".";
}

int64_t CDataSourceRetry::MsUntilDue() const {
    if (!m_bOutage) return -1;
    const int64_t left = m_nNextAttempt - m_clock();
    return left > 0 ? left : 0;
}

bool CDataSourceRetry::NoteUnusable() {
    if (m_bUnusableTold) return false;
    m_bUnusableTold = true;
    return true;
}

bool CDataSourceRetry::Failed(const std::string& reason) {
    // Must be judged before the flag and the reason are overwritten below.
    const bool report = !m_bOutage || reason != m_reason;
    if (!m_bOutage) m_nFirstFailure = m_clock();
    m_bOutage = true;
    m_bOpened = false;
    m_reason = reason;
    m_nNextAttempt = m_clock() + IntervalMs();
    return report;
}

void CDataSourceRetry::Opened() {
    m_bOpened = true;
    m_nOpenedAt = m_clock();
}

bool CDataSourceRetry::IsBack(bool delivered) const {
    return m_bOutage && m_bOpened && (delivered || m_clock() - m_nOpenedAt >= IntervalMs());
}

int CDataSourceRetry::Recovered(int64_t* seconds) {
    // Read before Cancel zeroes it.
    const int attempts = m_nAttempts;
    if (seconds) *seconds = m_bOutage ? (m_clock() - m_nFirstFailure) / 1000 : 0;
    Cancel();
    return attempts;
}

void CDataSourceRetry::Cancel() {
    m_bOutage = false;
    m_bOpened = false;
    m_nAttempts = 0;
    m_bUnusableTold = false;
    m_reason.clear();
}

}  // namespace halvarn
