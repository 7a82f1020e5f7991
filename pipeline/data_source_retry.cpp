#include "pipeline/data_source_retry.h"

namespace halvarn {

std::string CDataSourceRetry::Noted(const std::string& failure) {
    return failure + " (tried again every " + std::to_string(kIntervalSeconds) + " s)";
}

bool CDataSourceRetry::Failed(const std::string& reason) {
    const bool report = !m_bOutage || reason != m_reason;
    if (!m_bOutage) m_nFirstFailure = m_clock();
    m_bOutage = true;
    m_bOpened = false;
    m_reason = reason;
    m_nNextAttempt = m_clock() + kIntervalSeconds * 1000;
    return report;
}

void CDataSourceRetry::Opened() {
    m_bOpened = true;
    m_nOpenedAt = m_clock();
}

bool CDataSourceRetry::IsBack(bool delivered) const {
    return m_bOutage && m_bOpened && (delivered || m_clock() - m_nOpenedAt >= kIntervalSeconds * 1000);
}

int CDataSourceRetry::Recovered(int64_t* seconds) {
    const int attempts = m_nAttempts;
    if (seconds) *seconds = m_bOutage ? (m_clock() - m_nFirstFailure) / 1000 : 0;
    Cancel();
    return attempts;
}

void CDataSourceRetry::Cancel() {
    m_bOutage = false;
    m_bOpened = false;
    m_nAttempts = 0;
    m_reason.clear();
}

}  // namespace halvarn
