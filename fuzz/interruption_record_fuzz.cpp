// Feeds arbitrary texts to the reader of the count kept beside a held file the program died on
// (layers/interruption_record.h), as a start finds it in "<hold>/.interrupted": a text it takes
// must be one the writer could have written (a count of at least one, a run token of digits and
// '-'), and what it read must be written and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layers/interruption_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halvarn::InterruptionRecord;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    InterruptionRecord record;
    if (!halvarn::ParseInterruptionRecord(text, &record)) return 0;
    if (record.deaths < 1 || record.run.empty() || record.modifiedNanoseconds > 999999999 ||
        size > halvarn::kInterruptionRecordMax)
        __builtin_trap();
    for (const char c : record.run)
        if ((c < '0' || c > '9') && c != '-') __builtin_trap();
    InterruptionRecord again;
    if (!halvarn::ParseInterruptionRecord(halvarn::FormatInterruptionRecord(record), &again) ||
        !again.SameFile(record) || again.deaths != record.deaths || again.run != record.run)
        __builtin_trap();
    return 0;
}
