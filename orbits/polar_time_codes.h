#pragma once
// Time codes of polar-orbiter downlinks: the day-segmented level-1 code of AHRPT source
// packets, the four 10-bit words of an HRPT minor frame, and the 6-byte binary count (SBT).
// Fields read 0 while the bytes are missing or short.
#include <cstdint>

#include "foundation/time_ex.h"
#include "foundation/time_stamp.h"

struct SYSTEMTIME;

namespace halvarn {

// 8 bytes, big-endian: day since 2000-01-01 (16 bits), millisecond of the day (32 bits),
// microsecond of the millisecond (16 bits). Fields read 0 while the code is not valid.
class CCCSDSLevel1TimeCode : public CTimeStamp {
public:
    static constexpr size_t kSize = 8;
    CCCSDSLevel1TimeCode();
    CCCSDSLevel1TimeCode(uint16_t day, uint32_t milliseconds, uint16_t microseconds);
    CCCSDSLevel1TimeCode(const uint8_t* bytes, size_t length);

    uint16_t GetDay() const;
    uint32_t GetMilliseconds() const;
    uint16_t GetMicroseconds() const;
    // 2000-01-01 00:00:00 UTC plus the day and the whole seconds of the milliseconds.
    CTimeEx GetTime() const;
    void SetTime(const CTimeEx& time);
    void SetTime(const SYSTEMTIME& time);

    bool operator==(const CCCSDSLevel1TimeCode& o) const { return Compare(o) == 0; }
    bool operator!=(const CCCSDSLevel1TimeCode& o) const { return Compare(o) != 0; }
    bool operator<(const CCCSDSLevel1TimeCode& o) const { return Compare(o) < 0; }
    bool operator<=(const CCCSDSLevel1TimeCode& o) const { return Compare(o) <= 0; }
    bool operator>(const CCCSDSLevel1TimeCode& o) const { return Compare(o) > 0; }
    bool operator>=(const CCCSDSLevel1TimeCode& o) const { return Compare(o) >= 0; }

private:
    void Encode(uint16_t day, uint32_t milliseconds, uint16_t microseconds);
    int Compare(const CCCSDSLevel1TimeCode& o) const;
};

// Four 10-bit words, two bytes each (low 8 bits, then the upper 2): day of the year in bits
// 9..1 of w1, the 27-bit millisecond of the day in w2 (low 7 bits), w3 and w4.
class CHRPTTimeCode : public CTimeStamp {
public:
    static constexpr size_t kSize = 8;
    // The interval between codes more than a day apart.
    static constexpr double kNoInterval = 1.7976931348623157e308;
    CHRPTTimeCode();
    CHRPTTimeCode(uint16_t dayOfYear, uint32_t millisecond);
    CHRPTTimeCode(const uint8_t* bytes, size_t length);

    uint16_t GetDayOfYear() const;
    uint32_t GetMillisecondOfDay() const;
    CTimeEx GetTime(int year) const;
    // False when the day does not exist in that year.
    bool GetSystemTime(int year, SYSTEMTIME* out) const;
    // Milliseconds from the earlier code to this one: same day, next day (day 1 after 365 or
    // 366), else kNoInterval.
    double GetInterval(const CHRPTTimeCode& earlier) const;
    // Scan lines strictly between the two frames at six lines a second, at least 0.
    int GetLinesSince(const CHRPTTimeCode& earlier) const;
    bool IsIntervalIrregular(const CHRPTTimeCode& earlier) const;
    bool IsValid() const;
    bool IsEmpty() const;

    bool operator==(const CHRPTTimeCode& o) const { return Compare(o) == 0; }
    bool operator!=(const CHRPTTimeCode& o) const { return Compare(o) != 0; }
    bool operator<(const CHRPTTimeCode& o) const { return Compare(o) < 0; }
    bool operator<=(const CHRPTTimeCode& o) const { return Compare(o) <= 0; }
    bool operator>(const CHRPTTimeCode& o) const { return Compare(o) > 0; }
    bool operator>=(const CHRPTTimeCode& o) const { return Compare(o) >= 0; }

private:
    int Compare(const CHRPTTimeCode& o) const;
};

// 6 bytes, big-endian: 0, a 24-bit coarse count, a 16-bit fine count.
class CSBT : public CTimeStamp {
public:
    static constexpr size_t kSize = 6;
    CSBT();
    CSBT(uint32_t coarse, uint16_t fine);
    CSBT(const uint8_t* bytes, size_t length);

    uint32_t GetCoarse() const;
    uint16_t GetFine() const;

    bool operator==(const CSBT& o) const { return Compare(o) == 0; }
    bool operator!=(const CSBT& o) const { return Compare(o) != 0; }
    bool operator<(const CSBT& o) const { return Compare(o) < 0; }
    bool operator<=(const CSBT& o) const { return Compare(o) <= 0; }
    bool operator>(const CSBT& o) const { return Compare(o) > 0; }
    bool operator>=(const CSBT& o) const { return Compare(o) >= 0; }

private:
    int Compare(const CSBT& o) const;
};

}  // namespace halvarn
