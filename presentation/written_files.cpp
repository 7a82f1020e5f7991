/*
 * Keeps one process-wide table, guarded by a mutex, from path to latest writer, beside a queue of
 * paths that bounds its size.
 */
#include "presentation/written_files.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace halvarn {
namespace {

struct TWrittenFiles {
    std::mutex mutex;
    std::unordered_map<std::string, TFileWriter> writers;
    std::deque<std::string> order;  // oldest first, to forget the oldest beyond the limit
};

// Built once, at the first call, even if threads race for it; the contents still need the mutex.
TWrittenFiles& Files() {
    static TWrittenFiles files;
    return files;
}

}  // namespace

std::string NoteWrittenFile(const std::string& path, const TFileWriter& writer) {
    TWrittenFiles& files = Files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    std::string replaced;
    auto [at, added] = files.writers.try_emplace(path, writer);
    // A known path keeps its place in order, so order holds each path once and matches the map's
    // keys.
    if (!added) {
        if (!at->second.IsSameJob(writer)) replaced = at->second.title;
        at->second = writer;
        return replaced;
    }
    files.order.push_back(path);
    while (files.order.size() > kMaxRememberedWrittenFiles) {
        files.writers.erase(files.order.front());
        files.order.pop_front();
    }
    return replaced;
}

void ForgetWrittenFiles() {
    TWrittenFiles& files = Files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    files.writers.clear();
    files.order.clear();
}

}  // namespace halvarn
