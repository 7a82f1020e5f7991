#pragma once
// Tells which files of a watched source folder their writers have finished: inotify reports a
// file closed after writing or moved into the folder, and a file being created or written.
// Only what the kernel reports is known; a file system that sends no events (a network
// share) reports nothing, and the caller falls back on its own rule.
#include <string>
#include <utility>
#include <vector>

namespace halvarn {

class CSourceFolderWatch {
public:
    CSourceFolderWatch() = default;
    ~CSourceFolderWatch();
    CSourceFolderWatch(const CSourceFolderWatch&) = delete;
    CSourceFolderWatch& operator=(const CSourceFolderWatch&) = delete;

    // Watches the folder in place of the one before; false when it cannot be watched.
    bool Watch(const std::string& folder);
    void Close();
    const std::string& Folder() const { return m_folder; }

    // What an event says of a name: created, opened, changed (written to, or its time set),
    // closed without a change, or done (closed after writing, or moved in).
    enum class Kind { kCreated, kOpened, kChanged, kClosedUnchanged, kDone };
    using Event = std::pair<std::string, Kind>;
    // The events since the last call, in order. False when the kernel dropped some (its queue
    // overflowed): what the caller knew from events is no longer complete.
    bool Collect(std::vector<Event>& events);

    // Whether anyone on this machine holds the file open for writing, asked of the kernel (a
    // read lease is refused while a writer has it open). Unknown where that cannot be told:
    // a file of another owner, a network or user-space file system (a writer elsewhere is not
    // seen), no lease support; why (optional) then says which. Asking opens the file for
    // reading, which the folder's watch reports like any other reader's opening.
    enum class Writer { kNone, kWriting, kUnknown };
    static Writer WriterOf(const std::string& path, std::string* why = nullptr);

private:
    int m_fd = -1;
    std::string m_folder;
};

}  // namespace halvarn
