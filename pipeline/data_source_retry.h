#pragma once
// When a live data source (a device: a TCP/IP or UDP/IP stream, a USB receiver) fails to
// open, start or read, the data link layer tries it again at a fixed interval until it works,
// ingest is stopped or the settings change: the peer may simply not be up yet, or may come
// back. This keeps the count of one such outage and decides what of it is reported: the first
// failure, a failure whose reason differs from the one before, and the return of the source.
// Measured on a steady clock (milliseconds) that the owner supplies.
#include <cstdint>
#include <functional>
#include <string>

namespace halvarn {

class CDataSourceRetry {
public:
    using SteadyClock = std::function<int64_t()>;
    static constexpr int64_t kIntervalSeconds = 10;

    explicit CDataSourceRetry(SteadyClock clock) : m_clock(std::move(clock)) {}

    // The interval between attempts, kIntervalSeconds unless a test shortened it (for every
    // layer of the process, from their next failure on).
    static int64_t IntervalMs();
    static void SetIntervalMs(int64_t ms);

    // A failure line or status text, saying that the source is tried again.
    static std::string Noted(const std::string& failure);
    // An alarm text (a sentence), followed by the sentence saying that the source is tried again.
    static std::string NotedAlarm(const std::string& alarm);

    // The source failed for reason: the next attempt is due one interval from now. True when
    // the failure is worth a line: the first of the outage, or a reason that changed.
    bool Failed(const std::string& reason);
    // An attempt starts now (counted).
    void Attempt() { ++m_nAttempts; }
    // An attempt opened and started the source. The outage is not over yet: a source that
    // opens and then fails its reads (a peer that accepts and drops the connection) would
    // otherwise start a new outage, with its line and alarm, at every attempt.
    void Opened();
    // The outage is over once the opened source delivered frames or stayed up for an interval;
    // bytes without a frame (a peer that babbles and hangs up) do not end it.
    bool IsBack(bool delivered) const;
    // The source works again: the outage ends. The number of attempts it took and the
    // seconds since its first failure.
    int Recovered(int64_t* seconds);
    // Ingest was stopped or restarted on other grounds: no further attempt.
    void Cancel();

    bool IsOutage() const { return m_bOutage; }
    // An outage whose wait has passed.
    bool IsDue() const { return m_bOutage && m_clock() >= m_nNextAttempt; }
    // Milliseconds until the next attempt is due (0 when it is); -1 without an outage.
    int64_t MsUntilDue() const;
    // A connection of this outage delivered bytes but no frame: true the first time, so that
    // it is told once.
    bool NoteUnusable();

private:
    SteadyClock m_clock;
    bool m_bOutage = false;
    bool m_bOpened = false;
    int64_t m_nOpenedAt = 0;
    int m_nAttempts = 0;
    int64_t m_nNextAttempt = 0;
    int64_t m_nFirstFailure = 0;
    bool m_bUnusableTold = false;
    std::string m_reason;
};

}  // namespace halvarn
