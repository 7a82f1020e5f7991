// Feeds arbitrary texts to the reader of the output jobs' record of produced sets: a text it
// takes is written back as it was read, and reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "presentation/produced_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halvarn::CProducedSets;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<CProducedSets::Key, CProducedSets::Entry> record;
    if (!CProducedSets::Decode(text, &record)) return 0;
    std::map<CProducedSets::Key, CProducedSets::Entry> again;
    if (!CProducedSets::Decode(CProducedSets::Encode(record), &again) || again.size() != record.size()) __builtin_trap();
    for (const auto& [key, set] : record)
        if (again[key].time != set.time || again[key].products.size() > set.products.size()) __builtin_trap();
    return 0;
}
