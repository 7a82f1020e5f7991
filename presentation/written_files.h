#pragma once
// Which output job last wrote each file in this run of the program: a job that writes a file
// another job wrote before (two jobs whose names and folders coincide) replaces that file, and
// its log line says so. Shared by every presentation layer, so jobs of two ingesters count too.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvarn {

struct TFileWriter {
    const void* layer = nullptr;  // the owning layer: job ids are only unique within it
    int32_t outputTypeId = 0;
    uint32_t jobId = 0;
    std::string title;  // the job's title, for the log line

    // Whether the two are one job; an edit gives a job a new id but keeps its title.
    bool IsSameJob(const TFileWriter& other) const {
        return layer == other.layer && outputTypeId == other.outputTypeId &&
               (jobId == other.jobId || title == other.title);
    }
};

// Records that writer wrote path; answers the title of the other job that wrote it last, empty
// when none did. The most recent kMaxRememberedWrittenFiles files are
// remembered.
std::string NoteWrittenFile(const std::string& path, const TFileWriter& writer);
// Forgets every file (for tests).
void ForgetWrittenFiles();

inline constexpr size_t kMaxRememberedWrittenFiles = 20000;

}  // namespace halvarn
