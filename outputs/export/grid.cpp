/*
 * Stores rows of fixed length in a file: a 12-byte header with element size, row length and row
 * count, then the rows end to end. One buffer serves both directions, as callers fill it for
 * AppendRow and ReadRow loads a row into it, replacing what was there. Create or Open must succeed
 * first; after DetachPath has closed the file, the next append or uncached read reopens it. An
 * open file is locked exclusively, so two grids cannot have it open at once. Release deletes the
 * file if the grid owns it.
 */
#include "outputs/export/grid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/path_utils.h"

namespace halvarn {

namespace {

constexpr int64_t kHeaderBytes = 12;
// No map is wider than 32000 pixels; this leaves ample room while keeping a damaged header
// from asking for gigabytes of row buffer.
constexpr int32_t kMaxRowLength = 1 << 22;

// pwrite may write less than asked, so the loop goes on where it stopped: 300 of 400 bytes written
// leaves 100 for position + 300.
bool WriteAll(int fd, const void* data, size_t size, int64_t position) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, bytes, size, off_t(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
        position += n;
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size, int64_t position) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, bytes, size, off_t(position));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ends before the requested bytes do, which counts as a failure.
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
        position += n;
    }
    return true;
}

// Header fields are little-endian 32-bit integers, as the machine keeps them.
bool WriteInt(int fd, int32_t value, int64_t position) { return WriteAll(fd, &value, sizeof value, position); }
bool ReadInt(int fd, int32_t* value, int64_t position) { return ReadAll(fd, value, sizeof *value, position); }

}  // namespace

CGridFile::~CGridFile() { Release(); }

// An empty folder keeps the current one; GetTempFolder is asked only when there is none.
bool ChooseWorkFolder(const std::string& folder, std::string& current) {
    if (!folder.empty()) {
        current = folder;
        return true;
    }
    return !current.empty() || GetTempFolder(current);
}

bool CGridFile::SetFolder(const std::string& folder) { return ChooseWorkFolder(folder, folder_); }

bool CGridFile::AllocateRow(int32_t rowLength, bool clear) {
    try {
        buffer_.assign(size_t(rowLength) * size_t(elementSize_), 0);
    } catch (const std::bad_alloc&) {
        buffer_.clear();
        return false;
    }
    (void)clear;  // a new buffer starts cleared either way
    rowLength_ = rowLength;
    return true;
}

bool CGridFile::Create(int32_t rowLength, bool clear) {
    // Release drops the previous file but keeps folder_, so a grid can be created again in the
    // same place.
    Release();
    if (rowLength <= 0 || rowLength > kMaxRowLength || folder_.empty()) return false;
    if (!AllocateRow(rowLength, clear)) return false;
    std::string path;
    if (!MakeTempFileName(folder_, "GRD", path)) {
        Release();
        return false;
    }
    path_ = path;
    // From here on each failure deletes the new file through Release.
    deleteOnRelease_ = true;
    // A header that cannot be written fails here, not at the first row.
    if (!OpenFile(true) || !WriteInt(fd_, elementSize_, 0) || !WriteInt(fd_, rowLength_, 4) ||
        !WriteInt(fd_, 0, 8)) {
        Release();
        return false;
    }
    countPosition_ = 8;
    firstRowPosition_ = kHeaderBytes;
    rowCount_ = 0;
    return true;
}

bool CGridFile::Open(const std::string& path, bool deleteOnRelease, bool clear) {
    Release();
    path_ = path;
    deleteOnRelease_ = deleteOnRelease;
    int32_t elementSize = 0, rowLength = 0, rowCount = 0;
    struct stat st {};
    // The header reads come before the size test, so the file has at least 12 bytes there and the
    // subtraction cannot go below zero. With 8-byte elements, 100 per row and 50 rows, the file
    // needs 12 + 40000 bytes.
    bool ok = !path.empty() && OpenFile(false) && fstat(fd_, &st) == 0 && ReadInt(fd_, &elementSize, 0) &&
              ReadInt(fd_, &rowLength, 4) && ReadInt(fd_, &rowCount, 8);
    // The header's sizes must fit the element type and the file.
    ok = ok && elementSize == elementSize_ && rowLength > 0 && rowLength <= kMaxRowLength && rowCount >= 0 &&
         uint64_t(rowCount) * uint64_t(rowLength) * uint64_t(elementSize) <= uint64_t(st.st_size - kHeaderBytes);
    if (!ok || !AllocateRow(rowLength, clear)) {
        // A file the grid did not make is never deleted because its header was wrong.
        deleteOnRelease_ = false;
        Release();
        return false;
    }
    countPosition_ = 8;
    firstRowPosition_ = kHeaderBytes;
    rowCount_ = rowCount;
    return true;
}

bool CGridFile::OpenFile(bool create) {
    if (fd_ >= 0) return true;
    if (path_.empty()) return false;
    // Only creation truncates; a reopening after DetachPath must keep the rows.
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
    int fd = ::open(path_.c_str(), flags, 0600);
    if (fd < 0) return false;
    // A file locked through another descriptor fails at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool CGridFile::WriteCount() { return WriteInt(fd_, rowCount_, countPosition_); }

// DetachPath passes true, which saves a count that AppendRow(false) left only in memory. Release
// passes false and leaves the header as it is.
bool CGridFile::CloseFile(bool writeCount) {
    if (fd_ < 0) return true;
    bool ok = !writeCount || WriteCount();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
}

bool CGridFile::AppendRow(bool updateCount) {
    if (buffer_.empty() || !OpenFile(false)) return false;
    // Rows go after the last counted row, so a half-written row of a failed append is
    // overwritten by the next one rather than shifting every later row.
    const int64_t position = firstRowPosition_ + int64_t(rowCount_) * int64_t(RowBytesCount());
    if (!WriteAll(fd_, buffer_.data(), buffer_.size(), position)) return false;
    ++rowCount_;
    return !updateCount || WriteCount();
}

unsigned char* CGridFile::ReadRow(int32_t index, bool useCached) {
    if (buffer_.empty() || index < 0 || index >= rowCount_) return nullptr;
    if (index == cachedRow_ && useCached) return buffer_.data();
    if (!OpenFile(false)) return nullptr;
    const int64_t position = firstRowPosition_ + int64_t(index) * int64_t(RowBytesCount());
    // With 100 doubles per row, row 3 starts at 12 + 3 * 800 = 2412.
    if (!ReadAll(fd_, buffer_.data(), buffer_.size(), position)) {
        // A failed read may have overwritten part of the buffer, so no row counts as cached any
        // more.
        cachedRow_ = -1;
        return nullptr;
    }
    cachedRow_ = index;
    return buffer_.data();
}

// With handOver the caller takes over deleting the file; without it the grid keeps that duty, its
// buffer and its row count.
std::string CGridFile::DetachPath(bool handOver) {
    CloseFile(true);
    std::string path = path_;
    if (handOver) {
        path_.clear();
        deleteOnRelease_ = false;
    }
    return path;
}

void CGridFile::Release() {
    CloseFile(false);
    if (deleteOnRelease_ && !path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    deleteOnRelease_ = false;
    // The swap frees the memory, which clear would not. The empty buffer also makes AppendRow,
    // ReadRow and ClearRow refuse until the next Create or Open.
    std::vector<unsigned char>().swap(buffer_);
    cachedRow_ = -1;
    countPosition_ = firstRowPosition_ = 0;
    rowLength_ = rowCount_ = 0;
}

bool CGridFile::ClearRow() {
    if (buffer_.empty()) return false;
    std::memset(buffer_.data(), 0, buffer_.size());
    return true;
}

}  // namespace halvarn
