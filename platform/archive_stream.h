#pragma once
// Versioned archive streams in the class library's binary encoding, for the system's own
// stored objects (settings files, acquired files, navigations, calibrations, documents):
// - fixed-width little-endian integers (8, 16, 32, 64 bits) and IEEE floats and doubles;
// - a bool is written as a 32-bit integer (the class library's BOOL);
// - texts with a length prefix: one byte when the length is below 0xFF; else 0xFF and a
//   16-bit length when below 0xFFFE; else 0xFF, 0xFFFF and a 32-bit length (below
//   0xFFFFFFFF); else 0xFF, 0xFFFF, 0xFFFFFFFF and a 64-bit length. The 16-bit 0xFFFE is
//   the class library's mark of a UTF-16 text (another length prefix follows, counting
//   UTF-16 units): such texts are read and turned into UTF-8, never written.
// A read past the end (or a text length longer than what is left) raises CArchiveException;
// callers catch it where the system says and turn it into a false result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvarn {

class CArchiveException : public std::runtime_error {
public:
    enum Cause { kEndOfFile = 1, kBadFormat = 2, kWriteFailed = 3, kReadOnly = 4, kWriteOnly = 5 };
    CArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }
private:
    Cause cause_;
};

class CArchiveStream {
public:
    enum Mode { kStore, kLoad };

    // A stream over an open stdio file (not owned), buffered.
    CArchiveStream(std::FILE* file, Mode mode, size_t bufferSize = 4096);
    // A stream over a memory buffer: load reads from it, store appends to it.
    CArchiveStream(std::vector<uint8_t>* memory, Mode mode);
    ~CArchiveStream();  // flushes a store stream (errors are swallowed; call Flush to see them)
    CArchiveStream(const CArchiveStream&) = delete;
    CArchiveStream& operator=(const CArchiveStream&) = delete;

    bool IsStoring() const { return mode_ == kStore; }
    bool IsLoading() const { return mode_ == kLoad; }
    void Flush();
    void Close() { Flush(); }

    void Write(const void* data, size_t size);
    void Read(void* data, size_t size);  // exactly size bytes or CArchiveException

    CArchiveStream& operator<<(int8_t v);
    CArchiveStream& operator<<(uint8_t v);
    CArchiveStream& operator<<(int16_t v);
    CArchiveStream& operator<<(uint16_t v);
    CArchiveStream& operator<<(int32_t v);
    CArchiveStream& operator<<(uint32_t v);
    CArchiveStream& operator<<(int64_t v);
    CArchiveStream& operator<<(uint64_t v);
    CArchiveStream& operator<<(float v);
    CArchiveStream& operator<<(double v);
    CArchiveStream& operator<<(bool v);
    CArchiveStream& operator<<(const std::string& v);

    CArchiveStream& operator>>(int8_t& v);
    CArchiveStream& operator>>(uint8_t& v);
    CArchiveStream& operator>>(int16_t& v);
    CArchiveStream& operator>>(uint16_t& v);
    CArchiveStream& operator>>(int32_t& v);
    CArchiveStream& operator>>(uint32_t& v);
    CArchiveStream& operator>>(int64_t& v);
    CArchiveStream& operator>>(uint64_t& v);
    CArchiveStream& operator>>(float& v);
    CArchiveStream& operator>>(double& v);
    CArchiveStream& operator>>(bool& v);
    CArchiveStream& operator>>(std::string& v);  // the length is bounded by what is left

    // Bytes left to read: what a loading stream's counts are checked against before anything
    // is allocated. SIZE_MAX when unknown (a pipe); 0 on a storing stream.
    size_t Remaining() const;

private:
    void WriteBuffer();
    uint64_t ReadTextLength(bool* utf16);

    Mode mode_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t>* memory_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;   // read position in buffer_ (file) or *memory_ (memory)
    size_t fill_ = 0;  // bytes valid in buffer_ (file, load)
};

}  // namespace halvarn
