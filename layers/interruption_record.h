#pragma once
// What is recorded of a held file the program died on while a layer worked on it: how often
// that happened, which file it was (a later file of the same name, or one that got its inode,
// is another), and which run's death was counted last (a start that looks again at the same
// mark counts nothing new). One line of text: "<deaths> <device> <inode> <size> <modified
// seconds> <nanoseconds> <run>\n".
#include <cstdint>
#include <string>
#include <string_view>

namespace halvarn {

struct InterruptionRecord {
    int deaths = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    std::string run;  // the run token of the mark whose death was counted

    bool SameFile(const InterruptionRecord& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
    }
};

// The most a record's text takes; a larger file is none of the program's.
inline constexpr size_t kInterruptionRecordMax = 160;

std::string FormatInterruptionRecord(const InterruptionRecord& record);
// False for anything FormatInterruptionRecord does not write (a count below 1, a run token
// with other than digits and '-', a missing end of line, trailing bytes, numbers that overflow).
bool ParseInterruptionRecord(std::string_view text, InterruptionRecord* record);

}  // namespace halvarn
