#pragma once
// The protocol of the maker's low-rate demodulators, as pure functions of the bytes: request
// frames ("PTI" header, start marker C0 00, ASCII letter commands, end marker C0), the reply
// frame scanner, the reply item readers and the status report built from a reply text.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace halvarn {

// The 23-byte frame that wakes the demodulator up before a configuration block.
const std::string& LowRateInitFrame();
// The whole request frame around the letter commands.
std::string LowRateRequestFrame(std::string_view payload);

// Collects the payloads of reply frames from bytes that arrive in any pieces; bytes outside
// the markers are skipped.
class CLowRateFrameScanner {
public:
    void Feed(const char* data, size_t size);
    const std::string& Text() const { return m_strText; }
    int Frames() const { return m_nFrames; }

private:
    enum class State { kSeeking, kMarker, kPayload } m_state = State::kSeeking;
    std::string m_strText;
    std::string m_strFrame;
    int m_nFrames = 0;
};

// The reply item readers; position moves through the reply text.
bool ReadReplyLetter(std::string_view reply, size_t* position, char letter, bool dataFollows);
bool ReadDecimalField(std::string_view reply, size_t* position, int width, int* value);
bool ReadTextField(std::string_view reply, size_t* position, int width, std::string* text);
// Reads the letter and its fields (widths); false when any is missing.
bool ReadReplyItem(std::string_view reply, size_t* position, char letter, std::initializer_list<int> widths, int* values);

// 0 at the start of a reply text, 1 when it begins with W (not an answer to the request).
size_t LowRateReplyStart(std::string_view reply);
// "a" with the local time of t: year modulo 100, month, day, day of the week (1 Sunday),
// hour, minute, second.
std::string LowRateClockSetForm(std::time_t t);
// A two-digit year of the receiver as a four-digit one.
int LowRateYear(int twoDigits);
std::string GetLowRateFaultName(int code);
// Tenths of a dB as the receiver's level range shows them.
std::string FormatLowRateLevel(int tenths);

struct CLowRateFault {
    int code, year, month, day, hour, minute, second;
};
// The fault-history entries from the position on (empty slots skipped).
std::vector<CLowRateFault> ReadLowRateFaults(std::string_view reply, size_t* position);
std::string FormatLowRateFault(const CLowRateFault& fault);

// Appends one line per item of a status query reply (BICHEZQYSDGNJKLMVXaP00).
void AppendLowRateStatus(std::string_view reply, std::string* text, const std::string& unavailable,
                         const std::string& unknown);

}  // namespace halvarn
