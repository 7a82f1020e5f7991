#pragma once
// CGrid: a two-dimensional array kept in a file, one row in memory. Projected exports hold
// target images of up to 32000 x 32000 pixels with several values per pixel; every such array
// lives in a "GRD" temporary file that is appended row by row and read back in any order.
//
// File layout (little-endian, no padding): element size (int32), row length in elements
// (int32), row count (int32), then the rows, first row first, each as the row buffer holds it.
// The count in the file is brought up to date only when asked (AppendRow(true), CloseFile(true),
// DetachPath); the count in memory is always current. Positions are 64-bit, so grids above 4 GB
// work.
//
// A grid is used by one thread at a time. While its file is open it holds an exclusive lock on
// it, so a second grid cannot open the same file meanwhile.
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

// The source pixel of a target pixel (column, then line, as stored).
struct CGridPoint {
    int32_t column = 0;
    int32_t line = 0;
};

// The folder rule shared by grids, sources, sinks and exporters: a non-empty folder replaces
// current; an empty one keeps current, or takes the system's temporary folder when current is
// empty. False only when that cannot be found.
bool ChooseWorkFolder(const std::string& folder, std::string& current);

// The part of a grid that does not depend on the element type.
class CGridFile {
public:
    CGridFile(const CGridFile&) = delete;
    CGridFile& operator=(const CGridFile&) = delete;

    // A non-empty folder replaces the grid's folder; an empty one keeps it, or takes the
    // system's temporary folder when the grid has none. False only when that cannot be found.
    bool SetFolder(const std::string& folder);
    const std::string& GetFolder() const { return folder_; }
    const std::string& GetPath() const { return path_; }

    // A new "GRD" temporary file in the folder, owned by the grid (deleted on Release), with
    // its header written. Fails, leaving no file, for row length 0, no folder, or a header
    // that cannot be written.
    bool Create(int32_t rowLength, bool clear);
    // Opens an existing grid file. Fails, released, when the header cannot be read, names
    // another element size, or gives sizes the file cannot hold.
    bool Open(const std::string& path, bool deleteOnRelease, bool clear);
    // Writes the row buffer after the last row; with updateCount the file's count too.
    bool AppendRow(bool updateCount);
    bool OpenFile(bool create);
    bool CloseFile(bool writeCount);
    // Closes the file with its count written and gives its path; with handOver the file is
    // the caller's from then on (the grid forgets it and never deletes it).
    std::string DetachPath(bool handOver);
    void Release();
    bool ClearRow();

    bool HasRowBuffer() const { return !buffer_.empty(); }
    bool IsFileOpen() const { return fd_ >= 0; }
    int32_t GetRowLength() const { return rowLength_; }
    int32_t GetRowCount() const { return rowCount_; }
    int32_t GetElementSize() const { return elementSize_; }

protected:
    explicit CGridFile(int32_t elementSize) : elementSize_(elementSize) {}
    ~CGridFile();

    // The row's bytes in the buffer, null when the row cannot be had.
    unsigned char* ReadRow(int32_t index, bool useCached);
    unsigned char* RowBytes() { return buffer_.data(); }

private:
    bool AllocateRow(int32_t rowLength, bool clear);
    bool WriteCount();
    uint64_t RowBytesCount() const { return uint64_t(rowLength_) * uint64_t(elementSize_); }

    const int32_t elementSize_;
    std::string folder_;
    std::string path_;
    bool deleteOnRelease_ = false;
    int fd_ = -1;
    int64_t countPosition_ = 0;
    int64_t firstRowPosition_ = 0;
    int32_t rowLength_ = 0;
    int32_t rowCount_ = 0;
    std::vector<unsigned char> buffer_;
    int32_t cachedRow_ = -1;
};

template <typename T>
class CGrid : public CGridFile {
public:
    CGrid() : CGridFile(int32_t(sizeof(T))) {}
    virtual ~CGrid() = default;

    // The row buffer (row length elements), null when there is none.
    T* GetRowBuffer() { return HasRowBuffer() ? reinterpret_cast<T*>(RowBytes()) : nullptr; }
    // Reads row index into the buffer (no file access when it is the cached row and useCached
    // is set); null past the last row or on a file error.
    T* GetRow(int32_t index, bool useCached) { return reinterpret_cast<T*>(ReadRow(index, useCached)); }
};

static_assert(sizeof(CGridPoint) == 8);

}  // namespace halvarn
