#include "platform/stream_decompress.h"

#include <bzlib.h>
#include <minizip/unzip.h>
#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace halvarn {

namespace {

constexpr size_t kStep = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// errno of a failed file call, never 0 (a read error that set none is an I/O error).
void NoteIOFault(int* ioFault) {
    if (ioFault) *ioFault = errno != 0 ? errno : EIO;
}

FilePtr OpenAt(const std::string& path, uint64_t offset, std::string& error, int* ioFault) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        NoteIOFault(ioFault);
        error = "cannot open \"" + path + "\"";
        return nullptr;
    }
    if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        NoteIOFault(ioFault);
        error = "cannot seek to the data of \"" + path + "\"";
        return nullptr;
    }
    return file;
}

// One read of the file; -1 (with the error and the fault noted) when it failed.
int64_t ReadSome(std::FILE* file, void* buffer, size_t size, const std::string& path, std::string& error,
                 int* ioFault) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, size, file);
    if (std::ferror(file)) {
        NoteIOFault(ioFault);
        error = "read error in \"" + path + "\"";
        return -1;
    }
    return static_cast<int64_t>(got);
}

std::string LimitText(uint64_t limit) {
    return "output exceeds the limit of " + std::to_string(limit) + " bytes";
}

// Grows `out` by one step; false (with the error) when memory runs out.
bool Grow(std::vector<uint8_t>& out, size_t used, uint64_t limit, std::string& error) {
    try {
        out.resize(static_cast<size_t>(std::min<uint64_t>(used + kStep, limit)));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    return true;
}

bool Fail(std::vector<uint8_t>& out, std::string& error, std::string text) {
    out.clear();
    out.shrink_to_fit();
    if (!text.empty()) error = std::move(text);
    return false;
}

}  // namespace

bool GunzipFile(const std::string& path, uint64_t offset, uint64_t limit, std::vector<uint8_t>& out,
                std::string& error, int* ioFault) {
    out.clear();
    error.clear();
    if (ioFault) *ioFault = 0;
    FilePtr file = OpenAt(path, offset, error, ioFault);
    if (!file) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Fail(out, error, "cannot start the gzip decoder");
    std::unique_ptr<z_stream, int (*)(z_streamp)> guard(&z, inflateEnd);
    std::vector<uint8_t> in(kStep);
    size_t used = 0;
    bool inMember = false;  // a member started and has not ended yet
    bool members = false;   // at least one member ended
    for (;;) {
        if (z.avail_in == 0) {
            const int64_t got = ReadSome(file.get(), in.data(), in.size(), path, error, ioFault);
            if (got < 0) return Fail(out, error, {});
            if (got == 0) break;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        if (!inMember) {
            // Another member follows only where the gzip magic does.
            if (members && (z.avail_in < 2 ? z.next_in[0] != 0x1F : (z.next_in[0] != 0x1F || z.next_in[1] != 0x8B)))
                break;
            inMember = true;
        }
        // At the limit one byte more is asked for: any output then exceeds it.
        uint8_t probe = 0;
        const bool full = used >= limit;
        if (!full && used == out.size() && !Grow(out, used, limit, error)) return Fail(out, error, {});
        z.next_out = full ? &probe : out.data() + used;
        z.avail_out = full ? 1 : static_cast<uInt>(std::min<uint64_t>(out.size() - used, limit - used));
        const uInt before = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        if (full && z.avail_out == 0) return Fail(out, error, LimitText(limit));
        if (!full) used += before - z.avail_out;
        if (r == Z_STREAM_END) {
            inMember = false;
            members = true;
            inflateReset(&z);
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            return Fail(out, error, std::string("corrupt gzip data") + (z.msg ? std::string(": ") + z.msg : ""));
        }
    }
    if (inMember) return Fail(out, error, "truncated gzip data");
    if (!members) return Fail(out, error, "no gzip data");
    out.resize(used);
    return true;
}

namespace {

// The first bzip2 stream from a reader: read(buffer, size) gives the bytes it read, 0 at the
// end, -1 on an error (whose text it sets).
template <typename Read>
bool Bunzip2From(Read read, uint64_t limit, std::vector<uint8_t>& out, std::string& error) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return Fail(out, error, "cannot start the bzip2 decoder");
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&z, BZ2_bzDecompressEnd);
    std::vector<char> in(kStep);
    size_t used = 0;
    bool any = false;  // bytes were read: a stream cut short before its first block is truncated too
    for (;;) {
        if (z.avail_in == 0) {
            const int64_t got = read(in.data(), in.size());
            if (got < 0) return Fail(out, error, {});
            if (got == 0) return Fail(out, error, any ? "truncated bzip2 data" : "no bzip2 data");
            any = true;
            z.next_in = in.data();
            z.avail_in = static_cast<unsigned>(got);
        }
        char probe = 0;
        const bool full = used >= limit;
        if (!full && used == out.size() && !Grow(out, used, limit, error)) return Fail(out, error, {});
        z.next_out = full ? &probe : reinterpret_cast<char*>(out.data() + used);
        z.avail_out = full ? 1 : static_cast<unsigned>(std::min<uint64_t>(out.size() - used, limit - used));
        const unsigned before = z.avail_out;
        const int r = BZ2_bzDecompress(&z);
        if (full && z.avail_out == 0) return Fail(out, error, LimitText(limit));
        if (!full) used += before - z.avail_out;
        if (r == BZ_STREAM_END) {
            // Streams written one after another (parallel compressors, appended parts) are one
            // file: bzip2 itself goes on with the next one, so a reader stopping here would
            // lose their data. Anything after the last stream that is not one is ignored.
            if (z.avail_in < 3) {
                // Enough of what follows to tell a next stream by its signature.
                const unsigned kept = z.avail_in;
                std::memmove(in.data(), z.next_in, kept);
                const int64_t got = read(in.data() + kept, in.size() - kept);
                if (got < 0) return Fail(out, error, {});
                z.next_in = in.data();
                z.avail_in = kept + static_cast<unsigned>(got);
            }
            if (z.avail_in < 3 || std::memcmp(z.next_in, "BZh", 3) != 0) break;
            char* const next = z.next_in;
            const unsigned left = z.avail_in;
            BZ2_bzDecompressEnd(&z);
            z = bz_stream{};
            if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) {
                guard.release();
                return Fail(out, error, "cannot start the bzip2 decoder");
            }
            z.next_in = next;
            z.avail_in = left;
            continue;
        }
        if (r != BZ_OK) return Fail(out, error, "corrupt bzip2 data");
    }
    out.resize(used);
    return true;
}

}  // namespace

bool Bunzip2File(const std::string& path, uint64_t offset, uint64_t limit, std::vector<uint8_t>& out,
                 std::string& error, int* ioFault) {
    out.clear();
    error.clear();
    if (ioFault) *ioFault = 0;
    FilePtr file = OpenAt(path, offset, error, ioFault);
    if (!file) return false;
    return Bunzip2From(
        [&](char* buffer, size_t size) { return ReadSome(file.get(), buffer, size, path, error, ioFault); }, limit,
        out, error);
}

bool Bunzip2Buffer(const uint8_t* data, uint64_t length, uint64_t limit, std::vector<uint8_t>& out,
                   std::string& error) {
    out.clear();
    error.clear();
    if (!data && length) return Fail(out, error, "no bzip2 data");
    uint64_t at = 0;
    return Bunzip2From(
        [&](char* buffer, size_t size) -> int64_t {
            const uint64_t n = std::min<uint64_t>(size, length - at);
            if (n) std::memcpy(buffer, data + at, static_cast<size_t>(n));
            at += n;
            return static_cast<int64_t>(n);
        },
        limit, out, error);
}

std::string PlainMemberName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return {};
    for (const unsigned char c : last)
        if (c < 0x20 || c == 0x7F) return {};
    return last;
}

bool ReadFirstZipMember(const std::string& zipPath, uint64_t limit, std::vector<uint8_t>& out, std::string& name,
                        std::string& error, int* ioFault) {
    out.clear();
    name.clear();
    error.clear();
    if (ioFault) *ioFault = 0;
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip) {
        // Not a zip archive, or not a file that can be opened at all: only the second is no
        // fault of what it holds.
        if (FilePtr file(std::fopen(zipPath.c_str(), "rb")); !file) {
            NoteIOFault(ioFault);
            return Fail(out, error, "cannot open \"" + zipPath + "\"");
        }
        return Fail(out, error, "not a zip archive");
    }
    std::unique_ptr<void, int (*)(unzFile)> guard(zip, unzClose);
    if (unzGoToFirstFile(zip) != UNZ_OK) return Fail(out, error, "zip archive without members");
    unz_file_info64 info{};
    char raw[257] = {};
    if (unzGetCurrentFileInfo64(zip, &info, raw, sizeof raw - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
        return Fail(out, error, "unreadable zip member header");
    const std::string rawName(raw);
    // Unix file type in the upper half of the external attributes (made on Unix).
    const uint32_t unixMode = static_cast<uint32_t>(info.external_fa >> 16);
    const bool madeOnUnix = (info.version >> 8) == 3;
    if (madeOnUnix && (unixMode & 0170000) != 0 && (unixMode & 0170000) != 0100000)
        return Fail(out, error, "zip member \"" + rawName + "\" is not a regular file");
    if (!rawName.empty() && (rawName.back() == '/' || rawName.back() == '\\'))
        return Fail(out, error, "zip member \"" + rawName + "\" is a folder");
    if (info.flag & 1) return Fail(out, error, "zip member \"" + rawName + "\" is encrypted");
    name = PlainMemberName(rawName);
    if (name.empty()) return Fail(out, error, "zip member name \"" + rawName + "\" is not a plain file name");
    if (info.uncompressed_size > limit) {
        name.clear();
        return Fail(out, error, LimitText(limit));
    }
    if (info.uncompressed_size == 0) {
        name.clear();
        return Fail(out, error, "empty zip member");
    }
    try {
        // One byte more than declared shows a member longer than its header says.
        out.resize(static_cast<size_t>(info.uncompressed_size) + 1);
    } catch (const std::bad_alloc&) {
        name.clear();
        return Fail(out, error, "out of memory");
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        name.clear();
        return Fail(out, error, "cannot open zip member \"" + rawName + "\"");
    }
    uint64_t got = 0;
    int r = 0;
    while (got < out.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(out.size() - got, kStep));
        r = unzReadCurrentFile(zip, out.data() + got, chunk);
        if (r <= 0) break;
        got += static_cast<uint64_t>(r);
    }
    const int closed = unzCloseCurrentFile(zip);  // checks the CRC after a whole read
    if (r < 0 || got != info.uncompressed_size || closed != UNZ_OK) {
        name.clear();
        return Fail(out, error, "corrupt zip member \"" + rawName + "\"");
    }
    out.resize(got);
    return true;
}

}  // namespace halvarn
