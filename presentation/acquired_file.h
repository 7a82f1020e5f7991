#pragma once
// Stand-in for the acquired-file model of the transport and session layers, which replaces
// this header when it comes: only what the presentation layer's job needs of a received file
// (an object owned by the job, deleted through its base, that knows its path).
#include <string>
#include <utility>

namespace halvarn {

class CAcquiredFile {
public:
    explicit CAcquiredFile(std::string path = {}) : m_strPath(std::move(path)) {}
    virtual ~CAcquiredFile() = default;
    CAcquiredFile(const CAcquiredFile&) = delete;
    CAcquiredFile& operator=(const CAcquiredFile&) = delete;

    virtual std::string GetPath() const { return m_strPath; }

protected:
    std::string m_strPath;
};

}  // namespace halvarn
