#pragma once
// What is recorded of a held file the program died on while a layer worked on it: how often
// that happened in a row, how many of those deaths were crashes the program noted (a signal it
// caught, see layers/crash_note.h), which file it was (a later file of the same name, or one
// that got its inode, is another), and which run's death was counted last (a start that looks
// again at the same mark counts nothing new). One line of text: "<deaths> <device> <inode>
// <size> <modified seconds> <nanoseconds> <run> <crashes>\n"; a record of an earlier version
// ends after the run and counts no crash (that version noted none).
//
// Beside the records, "<hold>/.interrupted/crash-note" names the last run of this program that
// crashed while it held files there, the signal and the worker (thread) that crashed: "<run>
// <signal> <worker>", padded with spaces to kCrashNoteSize bytes, the last a new line (an
// earlier version wrote no worker). It is written by a signal handler into a file
// opened in advance, so it keeps that fixed size; an unused one holds only the padding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvarn {

struct InterruptionRecord {
    int deaths = 0;
    int crashes = 0;  // of the deaths, those noted as crashes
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
// False for anything FormatInterruptionRecord (or an earlier version, without the crashes) does
// not write (a count below 1, more crashes than deaths, a run token with other than digits and
// '-', a missing end of line, trailing bytes, numbers that overflow).
bool ParseInterruptionRecord(std::string_view text, InterruptionRecord* record);

inline constexpr size_t kCrashNoteSize = 64;
// The run token, the signal and the worker of a crash note (0 for a note of an earlier version,
// which named none); false for an unused note and anything the handler does not write.
bool ParseCrashNote(std::string_view text, std::string* run, int* signal, long* worker);

}  // namespace halvarn
