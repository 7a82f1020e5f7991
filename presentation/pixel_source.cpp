/*
 * Keeps one mutex-guarded table of openers, tries them on a regular file until one returns a
 * source or reports a problem, and unpacks bit-packed samples.
 */
#include "presentation/pixel_source.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace halvarn {

namespace {

struct Openers {
    std::mutex mutex;
    std::map<int32_t, PixelSourceOpener> byClass;
};

Openers& Table() {
    // Built on first use, so registering during static initialisation works whatever the order of
    // the translation units.
    static Openers table;
    return table;
}

}  // namespace

void RegisterPixelSource(int32_t classCode, PixelSourceOpener opener) {
    Openers& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.byClass[classCode] = std::move(opener);
}

std::unique_ptr<CPixelSource> OpenPixelSource(const std::string& path, std::string* problem) {
    std::string why;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (problem) *problem = "cannot be read";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        if (problem) *problem = "not a regular file";
        return nullptr;
    }
    std::map<int32_t, PixelSourceOpener> openers;
    {
        Openers& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Copied so that the openers run without the lock: one that registers a class itself does
        // not deadlock.
        openers = table.byClass;
    }
    for (const auto& [code, open] : openers) {
        if (!open) continue;
        std::unique_ptr<CPixelSource> source = open(path, &why);
        if (source) return source;
        if (!why.empty()) {
            if (problem) *problem = why;
            return nullptr;
        }
    }
    if (problem) *problem = "not an image file of any known kind";
    return nullptr;
}

bool PackedSample(const uint8_t* data, size_t size, uint64_t index, int bits, uint32_t* value) {
    if (!data || bits <= 0 || bits > 32) return false;
    const uint64_t first = index * static_cast<uint64_t>(bits);
    // With bits at most 32, the index limit rules out a wrapped product passing the size check.
    if (index > UINT64_MAX / 64 || first + static_cast<uint64_t>(bits) > uint64_t{size} * 8) return false;
    uint32_t v = 0;
    for (int k = 0; k < bits; ++k) {
        const uint64_t bit = first + static_cast<uint64_t>(k);
        // For 10-bit sample 1, bits 10 to 19 are read: the low six of byte 1, then the high four
        // of byte 2.
        v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    *value = v;
    return true;
}

}  // namespace halvarn
