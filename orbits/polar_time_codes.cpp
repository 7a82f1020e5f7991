/*
 * Packs and unpacks three downlink time codes held as raw bytes in their CTimeStamp base. The
 * constructors build the byte layout, the getters decode it on each call, and calendar times,
 * intervals and comparisons are computed from the getters. Nothing decoded is cached, so the bytes
 * are the only state. A code that is too short therefore reads as zeros through the whole chain.
 */
#include "orbits/polar_time_codes.h"

#include <cmath>

#include "platform/system_time.h"

namespace halvarn {
namespace {

// 10957 days of 86400 seconds.
constexpr int64_t kSecondsFrom1970To2000 = 946684800;

// The bytes when at least size of them are held, else null.
const uint8_t* Bytes(const CTimeStamp& stamp, size_t size) {
    return stamp.GetSize() >= size ? stamp.GetBytes() : nullptr;
}

template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode() : CTimeStamp(kSize) {}
CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode(uint16_t day, uint32_t milliseconds, uint16_t microseconds)
    : CTimeStamp(kSize) {
    Encode(day, milliseconds, microseconds);
}
CCCSDSLevel1TimeCode::CCCSDSLevel1TimeCode(const uint8_t* bytes, size_t length) : CTimeStamp(kSize, bytes, length) {}

// The casts keep the low 8 bits of each shifted value, which gives big-endian order: day 9000
// (0x2328) is stored as 23 28.
void CCCSDSLevel1TimeCode::Encode(uint16_t day, uint32_t ms, uint16_t us) {
    const uint8_t b[kSize] = {uint8_t(day >> 8), uint8_t(day),     uint8_t(ms >> 24), uint8_t(ms >> 16),
                              uint8_t(ms >> 8),  uint8_t(ms),      uint8_t(us >> 8),  uint8_t(us)};
    SetBytes(b, kSize);
}

uint16_t CCCSDSLevel1TimeCode::GetDay() const {
    const uint8_t* b = Bytes(*this, kSize);
    // The length alone is not enough here: a full-length code whose valid_ flag is off reads 0
    // too.
    return (b && valid_) ? uint16_t((b[0] << 8) | b[1]) : 0;
}

uint32_t CCCSDSLevel1TimeCode::GetMilliseconds() const {
    const uint8_t* b = Bytes(*this, kSize);
    return (b && valid_) ? (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5] : 0;
}

uint16_t CCCSDSLevel1TimeCode::GetMicroseconds() const {
    const uint8_t* b = Bytes(*this, kSize);
    return (b && valid_) ? uint16_t((b[6] << 8) | b[7]) : 0;
}

CTimeEx CCCSDSLevel1TimeCode::GetTime() const {
    // The day is widened first because 65535 * 86400 does not fit 32 bits. Milliseconds below a
    // full second are dropped by the integer division.
    return CTimeEx(kSecondsFrom1970To2000 + int64_t{GetDay()} * 86400 + GetMilliseconds() / 1000);
}

void CCCSDSLevel1TimeCode::SetTime(const CTimeEx& time) {
    const int64_t seconds = time.GetTime() - kSecondsFrom1970To2000;
    // Division rounds down before 2000 as well, so the rest of the day is not negative: -1 second
    // gives day -1 and 86399 seconds.
    const int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t ms = (seconds - day * 86400) * 1000;
    Encode(uint16_t(day), uint32_t(ms), 0);
}

void CCCSDSLevel1TimeCode::SetTime(const SYSTEMTIME& st) {
    SetTime(CTimeEx(st, 0, false));
    // The call above must come first: it encodes the day and the whole seconds, which are read
    // back here so that only the milliseconds are added.
    const uint8_t* b = GetBytes();
    const uint32_t ms = GetMilliseconds() + st.wMilliseconds;
    Encode(uint16_t((b[0] << 8) | b[1]), ms, 0);
}

// The day decides first; then both fractions are joined, so microseconds above 999 carry over: 1
// ms 1500 us sorts after 2 ms. Two codes that are not valid compare equal, since their fields all
// read 0.
int CCCSDSLevel1TimeCode::Compare(const CCCSDSLevel1TimeCode& o) const {
    if (GetDay() != o.GetDay()) return Order(GetDay(), o.GetDay());
    const double a = GetMilliseconds() + GetMicroseconds() / 1000.0;
    const double b = o.GetMilliseconds() + o.GetMicroseconds() / 1000.0;
    return Order(a, b);
}

CHRPTTimeCode::CHRPTTimeCode() : CTimeStamp(kSize) {}
CHRPTTimeCode::CHRPTTimeCode(const uint8_t* bytes, size_t length) : CTimeStamp(kSize, bytes, length) {}

// Day 200 doubled is 0x190, stored as 0x90 and 1. Noon, 43200000 ms, splits into 41, 203 and 512
// for w2, w3 and w4. The extra bits set in w2 (0x80 and the 2) are masked off again by
// GetMillisecondOfDay.
CHRPTTimeCode::CHRPTTimeCode(uint16_t d, uint32_t m) : CTimeStamp(kSize) {
    const uint8_t b[kSize] = {uint8_t((2 * d) & 0xFF), uint8_t((d >> 7) & 3),  uint8_t((m >> 20) | 0x80),
                              2,                       uint8_t((m >> 10) & 0xFF), uint8_t((m >> 18) & 3),
                              uint8_t(m & 0xFF),       uint8_t((m >> 8) & 3)};
    SetBytes(b, kSize);
}

uint16_t CHRPTTimeCode::GetDayOfYear() const {
    const uint8_t* b = Bytes(*this, kSize);
    // The shift drops bit 0 of the word and the mask drops what lies above bit 9: 0x90 and 1 give
    // 128 + 72 = 200.
    return b ? uint16_t(((b[1] << 7) & 0x1FF) | (b[0] >> 1)) : 0;
}

uint32_t CHRPTTimeCode::GetMillisecondOfDay() const {
    const uint8_t* b = Bytes(*this, kSize);
    if (!b) return 0;
    const uint32_t w2 = b[2] | (uint32_t(b[3] & 3) << 8);
    const uint32_t w3 = b[4] | (uint32_t(b[5] & 3) << 8);
    const uint32_t w4 = b[6] | (uint32_t(b[7] & 3) << 8);
    return ((w2 & 127) << 20) + (w3 << 10) + w4;
}

CTimeEx CHRPTTimeCode::GetTime(int year) const {
    const CTimeEx first(year, 1, 1, 0, 0, 0, 0, false);
    // Days count from 1, hence the -1, done in signed 64 bits so that day 0 lands on the day
    // before 1 January. The code holds no year; the caller supplies it.
    return first + (int64_t{GetDayOfYear()} - 1) * 86400 + GetMillisecondOfDay() / 1000;
}

bool CHRPTTimeCode::GetSystemTime(int year, SYSTEMTIME* out) const {
    int month = 0, day = 0;
    // The date is checked before the first write, so a failure leaves the output untouched.
    if (!out || !DayOfYearToMonthDay(GetDayOfYear(), year, month, day)) return false;
    const uint32_t ms = GetMillisecondOfDay();
    out->wYear = uint16_t(year);
    out->wMonth = uint16_t(month);
    out->wDay = uint16_t(day);
    out->wHour = uint16_t(ms / 3600000);
    out->wMinute = uint16_t(ms / 60000 % 60);
    out->wSecond = uint16_t(ms / 1000 % 60);
    out->wMilliseconds = uint16_t(ms % 1000);
    return true;
}

// Day 1 at 67 ms after day 365 at 86399900 ms gives 167. Codes of the same day in reverse order
// give a negative value.
double CHRPTTimeCode::GetInterval(const CHRPTTimeCode& earlier) const {
    const double difference = double(GetMillisecondOfDay()) - double(earlier.GetMillisecondOfDay());
    const int day = GetDayOfYear(), before = earlier.GetDayOfYear();
    if (day == before) return difference;
    if (day == before + 1 || (day == 1 && (before == 365 || before == 366))) return difference + 86400000.0;
    return kNoInterval;
}

int CHRPTTimeCode::GetLinesSince(const CHRPTTimeCode& earlier) const {
    // Rounding to the nearest line absorbs the whole-millisecond jitter, and the -1 leaves out the
    // later frame itself: 500 ms is 3 periods, so 2 lines lie between.
    const double lines = std::floor(GetInterval(earlier) / 166.66666666666666 + 0.5) - 1;
    // Only checked values become an int: the no-interval value and negative counts give 0.
    if (!(lines > 0)) return 0;
    return lines < 2147483647.0 ? int(lines) : 0;
}

bool CHRPTTimeCode::IsIntervalIrregular(const CHRPTTimeCode& earlier) const {
    const double interval = GetInterval(earlier);
    // One line is 166.67 ms, so whole-millisecond codes differ by 166 or 167. Repeated codes,
    // reversed codes and kNoInterval all count as irregular.
    return interval < 166 || interval > 167;
}

bool CHRPTTimeCode::IsValid() const { return GetDayOfYear() <= 366 && GetMillisecondOfDay() < 86400000; }

bool CHRPTTimeCode::IsEmpty() const {
    for (uint8_t b : bytes_)
        if (b) return false;
    return true;
}

int CHRPTTimeCode::Compare(const CHRPTTimeCode& o) const {
    if (GetDayOfYear() != o.GetDayOfYear()) return Order(GetDayOfYear(), o.GetDayOfYear());
    return Order(GetMillisecondOfDay(), o.GetMillisecondOfDay());
}

CSBT::CSBT() : CTimeStamp(kSize) {}
CSBT::CSBT(const uint8_t* bytes, size_t length) : CTimeStamp(kSize, bytes, length) {}
// Bits of the coarse count above the low 24 are dropped, and GetCoarse does not look at the
// leading 0.
CSBT::CSBT(uint32_t coarse, uint16_t fine) : CTimeStamp(kSize) {
    const uint8_t b[kSize] = {0, uint8_t(coarse >> 16), uint8_t(coarse >> 8), uint8_t(coarse), uint8_t(fine >> 8),
                              uint8_t(fine)};
    SetBytes(b, kSize);
}

uint32_t CSBT::GetCoarse() const {
    const uint8_t* b = Bytes(*this, kSize);
    return b ? (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3] : 0;
}

uint16_t CSBT::GetFine() const {
    const uint8_t* b = Bytes(*this, kSize);
    return b ? uint16_t((b[4] << 8) | b[5]) : 0;
}

int CSBT::Compare(const CSBT& o) const {
    if (GetCoarse() != o.GetCoarse()) return Order(GetCoarse(), o.GetCoarse());
    return Order(GetFine(), o.GetFine());
}

}  // namespace halvarn
