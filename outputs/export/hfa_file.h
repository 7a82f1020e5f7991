#pragma once
// The pieces of an HFA (ERDAS IMAGINE) file: little-endian records built in memory and a file
// of 128-byte entries, each followed by its node's data, linked into a tree. Positions in the
// format are 32-bit, so the file refuses to grow past 2 GB rather than write wrapped ones.
#include <cstdint>
#include <cstdio>
#include <string>

namespace halvarn {

// A little-endian record as the HFA dictionary's item letters lay it out.
class CHfaBytes {
public:
    CHfaBytes& Long(int32_t value);      // l
    CHfaBytes& ULong(uint32_t value);    // L, t
    CHfaBytes& Short(uint16_t value);    // S, e
    CHfaBytes& Double(double value);     // d
    CHfaBytes& Float(float value);       // f
    // A pointer item: count and position of what follows.
    CHfaBytes& Pointer(uint32_t count, uint32_t position) { return ULong(count).ULong(position); }
    CHfaBytes& Text(const std::string& text);
    CHfaBytes& Zeros(size_t count);
    // The text cut or padded with NUL bytes to length bytes.
    CHfaBytes& Field(const std::string& text, size_t length);
    size_t Size() const { return bytes_.size(); }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class CHfaFile {
public:
    static constexpr uint32_t kEntrySize = 128;
    static constexpr uint64_t kLimit = 0x7fffffff;

    CHfaFile() = default;
    CHfaFile(const CHfaFile&) = delete;
    CHfaFile& operator=(const CHfaFile&) = delete;
    ~CHfaFile();

    bool Create(const std::string& path);
    // The position the next write starts at.
    uint32_t End() const { return uint32_t(end_); }
    // Where the data of a node added now would start.
    uint32_t NextDataPosition() const { return End() + kEntrySize; }
    bool Append(const void* data, size_t bytes);
    bool Append(const CHfaBytes& bytes) { return Append(bytes.Bytes().data(), bytes.Size()); }
    // Writes a node's entry (next 0) and data at the end, followed by trailing bytes that the
    // entry's data size does not count, and makes it the next sibling of prev (when not 0).
    // Its position, or 0 on a failure.
    uint32_t AddNode(const std::string& name, const std::string& type, uint32_t parent, uint32_t prev,
                     uint32_t child, const CHfaBytes& data, const std::string& trailing = {});
    // Whether bytes more would still fit under the format's 2 GB positions.
    bool HasRoomFor(uint64_t bytes) const { return end_ + bytes <= kLimit; }
    bool Ok() const { return ok_; }
    // Flushes and closes; false when anything failed on the way.
    bool Close();

private:
    bool PatchNext(uint32_t entry, uint32_t next);

    std::FILE* file_ = nullptr;
    uint64_t end_ = 0;
    bool ok_ = false;
};

}  // namespace halvarn
