// Feeds arbitrary texts to the readers of the count kept beside a held file the program died on
// and of the crash note beside it (layers/interruption_record.h), as a start finds them in
// "<hold>/.interrupted": a text the count's reader takes must be one the writer could have
// written (a count of at least one, no more crashes than deaths, a run token of digits and
// '-'), and what it read must be written and read back to the same record; a note it takes
// names a run of digits and '-', a signal number and a worker (0: none named).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "layers/interruption_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halvarn::InterruptionRecord;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string run;
    int signal = 0;
    long worker = -1;
    if (halvarn::ParseCrashNote(text, &run, &signal, &worker)) {
        if (run.empty() || signal < 1 || signal > 64 || worker < 0 || size != halvarn::kCrashNoteSize) __builtin_trap();
        for (const char c : run)
            if ((c < '0' || c > '9') && c != '-') __builtin_trap();
    }
    InterruptionRecord record;
    if (!halvarn::ParseInterruptionRecord(text, &record)) return 0;
    if (record.deaths < 1 || record.crashes < 0 || record.crashes > record.deaths || record.run.empty() ||
        record.modifiedNanoseconds > 999999999 || size > halvarn::kInterruptionRecordMax)
        __builtin_trap();
    for (const char c : record.run)
        if ((c < '0' || c > '9') && c != '-') __builtin_trap();
    InterruptionRecord again;
    if (!halvarn::ParseInterruptionRecord(halvarn::FormatInterruptionRecord(record), &again) ||
        !again.SameFile(record) || again.deaths != record.deaths || again.crashes != record.crashes ||
        again.run != record.run)
        __builtin_trap();
    return 0;
}
