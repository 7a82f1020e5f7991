/*
 * Converts between milliseconds since 1970 and calendar fields, with the current time read through
 * one replaceable clock. LayerClock() picks the installed clock, or the system clock when none is
 * set, and the "now" functions and LocalDayOfMonth build on it. The conversions themselves read no
 * clock and round down, so times before 1970 still give fields in range.
 */
#include "layers/layer_clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace halvarn {
namespace {

class CSystemLayerClock final : public CLayerClock {
public:
    int64_t UtcMilliseconds() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    int32_t LocalBiasSeconds(int64_t utcSeconds) const override {
        const time_t t = static_cast<time_t>(utcSeconds);
        tm local{};
        // A time that cannot be converted gets a bias of 0, so the caller's local time equals UTC.
        if (!localtime_r(&t, &local)) return 0;
        return static_cast<int32_t>(local.tm_gmtoff);
    }
    int64_t SteadyMilliseconds() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

const CSystemLayerClock g_systemClock;
std::atomic<const CLayerClock*> g_clock{nullptr};

// C++ division truncates toward zero; this takes one off when a remainder is left and the signs
// differ. FloorDiv(-1, 1000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
    // 719468: era 4, year 369 of the era, day 306 of that year, hence 1 January 1970.
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

const CLayerClock& LayerClock() {
    const CLayerClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_systemClock;
}

// Only the pointer is kept, so the clock must outlive its use here.
void SetLayerClock(const CLayerClock* clock) { g_clock.store(clock, std::memory_order_release); }

SYSTEMTIME SystemTimeFromMilliseconds(int64_t ms) {
    const int64_t days = FloorDiv(ms, 86400000);
    // Never negative, because days was rounded down: ms = -1 gives day -1 and 86399999, the last
    // millisecond of 31 December 1969.
    const int64_t inDay = ms - days * 86400000;
    int y = 1970;
    unsigned m = 1, d = 1;
    CivilFromDays(days, y, m, d);
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    // The remainder lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 4
    // (Thursday, with Sunday as 0), day -1 gives 3.
    t.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.wHour = static_cast<uint16_t>(inDay / 3600000);
    t.wMinute = static_cast<uint16_t>(inDay / 60000 % 60);
    t.wSecond = static_cast<uint16_t>(inDay / 1000 % 60);
    t.wMilliseconds = static_cast<uint16_t>(inDay % 1000);
    return t;
}

int64_t MillisecondsFromSystemTime(const SYSTEMTIME& t) {
    return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400000 + t.wHour * 3600000LL + t.wMinute * 60000LL +
           t.wSecond * 1000LL + t.wMilliseconds;
}

SYSTEMTIME UtcNow() { return SystemTimeFromMilliseconds(LayerClock().UtcMilliseconds()); }

SYSTEMTIME LocalNow() {
    const CLayerClock& clock = LayerClock();
    const int64_t ms = clock.UtcMilliseconds();
    return SystemTimeFromMilliseconds(ms + clock.LocalBiasSeconds(FloorDiv(ms, 1000)) * 1000LL);
}

int64_t UtcSecondsNow() { return FloorDiv(LayerClock().UtcMilliseconds(), 1000); }

int LocalDayOfMonth(int64_t utcSeconds) {
    // With a bias of 3600, second 84600 (23:30 UTC on the 1st) becomes 88200, which falls on the
    // 2nd.
    const int64_t local = utcSeconds + LayerClock().LocalBiasSeconds(utcSeconds);
    return SystemTimeFromMilliseconds(local * 1000).wDay;
}

}  // namespace halvarn
