/*
 * Serializes numbers, flags and texts to a file or a byte vector, in a little-endian layout that
 * does not depend on the host. Every operator ends in Write or Read, which check the stream's
 * direction and throw CArchiveException on failure. For files, one buffer serves both directions:
 * pos_ is the next byte to fill or take, and fill_ marks the end of what was read ahead. In
 * memory, storing appends to the vector and pos_ is the load position. Flush must run before
 * others use the file's position.
 */
#include "platform/archive_stream.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace halvarn {

namespace {

// The file constructor raises smaller sizes to this, so any single number, at most 8 bytes, fits
// the buffer.
constexpr size_t kMinBuffer = 16;
constexpr size_t kTextChunk = 64 * 1024;  // texts are read in pieces: memory follows the data

template <typename T>
void PutLE(CArchiveStream& ar, T value) {
    // Bytes are taken by shifting, lowest first: the 16-bit value 0x1234 is written as 34 12.
    // Signed values are cast to unsigned by the operators beforehand.
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    ar.Write(bytes, sizeof bytes);
}

template <typename T>
T GetLE(CArchiveStream& ar) {
    uint8_t bytes[sizeof(T)];
    ar.Read(bytes, sizeof bytes);
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return static_cast<T>(value);
}

// Picks the shortest form for the code point: U+20AC falls in the three-byte range and becomes E2
// 82 AC. The caller passes no lone surrogates and nothing above U+10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t count = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8;
    };
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = unit(i);
        // A high surrogate counts only when a low one follows; the bound is tested before the next
        // unit is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
        // increment skips the second unit.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

// The stream does not take over the file: the destructor flushes but never closes it.
CArchiveStream::CArchiveStream(std::FILE* file, Mode mode, size_t bufferSize)
    : mode_(mode), file_(file), buffer_(std::max(bufferSize, kMinBuffer)) {}

CArchiveStream::CArchiveStream(std::vector<uint8_t>* memory, Mode mode) : mode_(mode), memory_(memory) {}

CArchiveStream::~CArchiveStream() {
    // An exception leaving a destructor would end the program, so a failed last write is dropped
    // silently. Callers that need to know must call Flush themselves first.
    try {
        Flush();
    } catch (const CArchiveException&) {
    }
}

void CArchiveStream::WriteBuffer() {
    const size_t size = pos_;
    // Reset before writing, so that after a failure the destructor's flush does not send the same
    // bytes again.
    pos_ = 0;
    if (size && std::fwrite(buffer_.data(), 1, size, file_) != size) {
        throw CArchiveException(CArchiveException::kWriteFailed, "archive: write failed");
    }
}

void CArchiveStream::Flush() {
    // Memory streams have no buffer to empty, so this does nothing for them.
    if (!file_) return;
    if (mode_ == kStore) {
        WriteBuffer();
        if (std::fflush(file_) != 0) throw CArchiveException(CArchiveException::kWriteFailed, "archive: flush failed");
    } else {
        // Give back what was read ahead, so the file stands just after the last byte taken.
        if (fill_ > pos_) fseeko(file_, -static_cast<off_t>(fill_ - pos_), SEEK_CUR);
        // An empty buffer makes the next Read fetch from the file's new position.
        pos_ = fill_ = 0;
    }
}

void CArchiveStream::Write(const void* data, size_t size) {
    if (mode_ != kStore) throw CArchiveException(CArchiveException::kReadOnly, "archive: write to a load stream");
    if (size == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (memory_) {
        memory_->insert(memory_->end(), bytes, bytes + size);
        return;
    }
    // Buffered bytes go out first to keep the order. With a 16-byte buffer holding 10, a write of
    // 8 sends the 10 and then buffers the 8; a write of 16 or more bypasses the buffer.
    if (pos_ + size > buffer_.size()) {
        WriteBuffer();
        if (size >= buffer_.size()) {
            if (std::fwrite(bytes, 1, size, file_) != size) {
                throw CArchiveException(CArchiveException::kWriteFailed, "archive: write failed");
            }
            return;
        }
    }
    std::memcpy(buffer_.data() + pos_, bytes, size);
    pos_ += size;
}

void CArchiveStream::Read(void* data, size_t size) {
    if (mode_ != kLoad) throw CArchiveException(CArchiveException::kWriteOnly, "archive: read from a store stream");
    if (size == 0) return;
    auto* out = static_cast<uint8_t*>(data);
    if (memory_) {
        // Compared by subtraction because pos_ + size could wrap. A short read copies nothing and
        // moves to the end, so later reads of any bytes fail as well.
        if (size > memory_->size() - pos_) {
            pos_ = memory_->size();
            throw CArchiveException(CArchiveException::kEndOfFile, "archive: read past the end");
        }
        std::memcpy(out, memory_->data() + pos_, size);
        pos_ += size;
        return;
    }
    // Takes what is buffered, then refills. With 4 bytes left in a 16-byte buffer, a read of 30
    // copies those 4 and fetches the other 26 straight from the file.
    while (size) {
        if (pos_ == fill_) {
            pos_ = fill_ = 0;
            // Reading past the buffer is allowed only here, where it is empty; otherwise bytes
            // already read ahead would be skipped.
            if (size >= buffer_.size()) {
                const size_t got = std::fread(out, 1, size, file_);
                if (got != size) throw CArchiveException(CArchiveException::kEndOfFile, "archive: read past the end");
                return;
            }
            fill_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            if (fill_ == 0) throw CArchiveException(CArchiveException::kEndOfFile, "archive: read past the end");
        }
        const size_t take = std::min(size, fill_ - pos_);
        std::memcpy(out, buffer_.data() + pos_, take);
        pos_ += take;
        out += take;
        size -= take;
    }
}

// What is left to read, or the largest size_t when the file's size cannot be known (a pipe).
size_t CArchiveStream::Remaining() const {
    if (memory_) return memory_->size() - pos_;
    if (mode_ != kLoad) return 0;
    struct stat st {};
    const off_t at = ftello(file_);
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode) || at < 0) return std::numeric_limits<size_t>::max();
    const off_t left = st.st_size > at ? st.st_size - at : 0;
    // The file position is ahead of the reader by the unread buffer, which is added back. In a
    // 100-byte file with 64 bytes buffered and 10 taken, 36 + 54 = 90 are left.
    return static_cast<size_t>(left) + (fill_ - pos_);
}

// Signed values pass through the unsigned type of the same width, which keeps their two's
// complement bits: an int16_t of -2 is stored as FE FF.
CArchiveStream& CArchiveStream::operator<<(int8_t v) { PutLE(*this, static_cast<uint8_t>(v)); return *this; }
CArchiveStream& CArchiveStream::operator<<(uint8_t v) { PutLE(*this, v); return *this; }
CArchiveStream& CArchiveStream::operator<<(int16_t v) { PutLE(*this, static_cast<uint16_t>(v)); return *this; }
CArchiveStream& CArchiveStream::operator<<(uint16_t v) { PutLE(*this, v); return *this; }
CArchiveStream& CArchiveStream::operator<<(int32_t v) { PutLE(*this, static_cast<uint32_t>(v)); return *this; }
CArchiveStream& CArchiveStream::operator<<(uint32_t v) { PutLE(*this, v); return *this; }
CArchiveStream& CArchiveStream::operator<<(int64_t v) { PutLE(*this, static_cast<uint64_t>(v)); return *this; }
CArchiveStream& CArchiveStream::operator<<(uint64_t v) { PutLE(*this, v); return *this; }

CArchiveStream& CArchiveStream::operator<<(float v) {
    uint32_t bits;
    // Copies the bit pattern, so NaN payloads and negative zero are not changed by a numeric
    // conversion.
    std::memcpy(&bits, &v, sizeof bits);
    PutLE(*this, bits);
    return *this;
}

CArchiveStream& CArchiveStream::operator<<(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutLE(*this, bits);
    return *this;
}

CArchiveStream& CArchiveStream::operator<<(bool v) {
    // A flag takes four bytes in the archive, whatever the size of bool; loading must read the
    // same width.
    PutLE(*this, static_cast<uint32_t>(v ? 1 : 0));
    return *this;
}

// The length prefix grows by escapes of all-ones values. A length of 200 is stored as C8, 300 as
// FF 2C 01, and 65534, which would collide with the UTF-16 mark, as FF FF FF FE FF 00 00. The text
// follows as raw bytes without a terminator.
CArchiveStream& CArchiveStream::operator<<(const std::string& v) {
    const uint64_t length = v.size();
    // 0xFFFE after the first 0xFF marks a UTF-16 text, so 16-bit lengths stop below it.
    if (length < 0xFF) {
        PutLE(*this, static_cast<uint8_t>(length));
    } else if (length < 0xFFFE) {
        PutLE(*this, uint8_t{0xFF});
        PutLE(*this, static_cast<uint16_t>(length));
    } else if (length < 0xFFFFFFFF) {
        PutLE(*this, uint8_t{0xFF});
        PutLE(*this, uint16_t{0xFFFF});
        PutLE(*this, static_cast<uint32_t>(length));
    } else {
        PutLE(*this, uint8_t{0xFF});
        PutLE(*this, uint16_t{0xFFFF});
        PutLE(*this, uint32_t{0xFFFFFFFF});
        PutLE(*this, length);
    }
    Write(v.data(), v.size());
    return *this;
}

CArchiveStream& CArchiveStream::operator>>(int8_t& v) { v = static_cast<int8_t>(GetLE<uint8_t>(*this)); return *this; }
CArchiveStream& CArchiveStream::operator>>(uint8_t& v) { v = GetLE<uint8_t>(*this); return *this; }
CArchiveStream& CArchiveStream::operator>>(int16_t& v) { v = static_cast<int16_t>(GetLE<uint16_t>(*this)); return *this; }
CArchiveStream& CArchiveStream::operator>>(uint16_t& v) { v = GetLE<uint16_t>(*this); return *this; }
CArchiveStream& CArchiveStream::operator>>(int32_t& v) { v = static_cast<int32_t>(GetLE<uint32_t>(*this)); return *this; }
CArchiveStream& CArchiveStream::operator>>(uint32_t& v) { v = GetLE<uint32_t>(*this); return *this; }
CArchiveStream& CArchiveStream::operator>>(int64_t& v) { v = static_cast<int64_t>(GetLE<uint64_t>(*this)); return *this; }
CArchiveStream& CArchiveStream::operator>>(uint64_t& v) { v = GetLE<uint64_t>(*this); return *this; }

CArchiveStream& CArchiveStream::operator>>(float& v) {
    const uint32_t bits = GetLE<uint32_t>(*this);
    std::memcpy(&v, &bits, sizeof v);
    return *this;
}

CArchiveStream& CArchiveStream::operator>>(double& v) {
    const uint64_t bits = GetLE<uint64_t>(*this);
    std::memcpy(&v, &bits, sizeof v);
    return *this;
}

CArchiveStream& CArchiveStream::operator>>(bool& v) {
    // Storing writes 0 or 1, but any nonzero value loads as true.
    v = GetLE<uint32_t>(*this) != 0;
    return *this;
}

// Undoes the prefix of the string operator and also accepts the UTF-16 mark, after which a fresh
// length follows: FF FE FF 05 means five 16-bit units. The caller must set *utf16 to false
// beforehand; a second mark throws, which limits the recursion to one level.
uint64_t CArchiveStream::ReadTextLength(bool* utf16) {
    const uint8_t byteLength = GetLE<uint8_t>(*this);
    if (byteLength < 0xFF) return byteLength;
    const uint16_t wordLength = GetLE<uint16_t>(*this);
    if (wordLength == 0xFFFE) {
        if (*utf16) throw CArchiveException(CArchiveException::kBadFormat, "archive: bad text length");
        *utf16 = true;
        return ReadTextLength(utf16);
    }
    if (wordLength < 0xFFFF) return wordLength;
    const uint32_t dwordLength = GetLE<uint32_t>(*this);
    if (dwordLength < 0xFFFFFFFF) return dwordLength;
    return GetLE<uint64_t>(*this);
}

CArchiveStream& CArchiveStream::operator>>(std::string& v) {
    bool utf16 = false;
    const uint64_t length = ReadTextLength(&utf16);
    // The length counts 16-bit units for UTF-16, hence the doubling; a product that wrapped is
    // refused by the first test below.
    const uint64_t bytes = utf16 ? length * 2 : length;
    // A damaged length must not make a huge allocation: check it against what is left.
    const bool buffered = !memory_ && bytes <= fill_ - pos_;
    // Text that lies wholly in the buffer skips Remaining and its file system calls. For a pipe
    // Remaining gives the largest size_t, so there the piecewise reading below is what limits
    // memory.
    if ((utf16 && length > std::numeric_limits<uint64_t>::max() / 2) || (!buffered && bytes > Remaining())) {
        throw CArchiveException(CArchiveException::kEndOfFile, "archive: text longer than the data left");
    }
    std::string text;
    text.reserve(static_cast<size_t>(std::min<uint64_t>(bytes, kTextChunk)));
    // The string grows only as data really arrives: 150000 bytes are read as 65536, 65536 and
    // 18928, and Read throws as soon as the source runs dry.
    for (uint64_t done = 0; done < bytes;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes - done, kTextChunk));
        const size_t at = text.size();
        text.resize(at + piece);
        Read(text.data() + at, piece);
        done += piece;
    }
    // Assigned only once the whole text is in, so a failed load leaves v unchanged, though the
    // stream has moved on.
    v = utf16 ? Utf16ToUtf8(text) : std::move(text);
    return *this;
}

}  // namespace halvarn
