/*
 * Unpacks the regular files of a tar archive one at a time, each call writing one member to a
 * file. Open must succeed first; it turns a tgz into a plain temporary tar, so that the reading
 * code sees only one format. ExtractNext then walks the 512-byte blocks from the current file
 * position, which carries over from call to call, as does a long name waiting for its member.
 * Close drops the archive, that name and the temporary copy.
 */
#include "session/tar_extractor.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/path_utils.h"
#include "platform/stream_decompress.h"
#include "session/compressed_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {
constexpr size_t kBlock = 512;
// Bounds the buffer allocated for a long name; a larger record is skipped like other non-file
// members.
constexpr uint64_t kMaxLongName = 64 * 1024;

// The text of a NUL-padded header field.
std::string Field(const uint8_t* block, size_t offset, size_t length) {
    // A field filled to its full width has no NUL, and then the whole length is the text.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(block + offset, 0, length));
    return std::string(reinterpret_cast<const char*>(block + offset),
                       end ? static_cast<size_t>(end - (block + offset)) : length);
}

// An absolute name or one with a ".." component would leave the folder it is unpacked into.
bool LeavesItsFolder(const std::string& name) {
    if (!name.empty() && name[0] == '/') return true;
    size_t start = 0;
    while (start <= name.size()) {
        // The last component has no slash after it, so npos is cut down to the name's size. For
        // "a/.." the second round compares the characters 2 to 4 and finds "..", while "a..b"
        // passes as one component.
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}
constexpr size_t kSizeField = 124, kSizeLength = 12, kChecksumField = 148, kChecksumLength = 8, kTypeField = 156;
}  // namespace

CTarExtractor::CTarExtractor(const std::string& outputFolder)
    : m_strOutputFolder(outputFolder), m_nLimit(kDefaultDecompressLimit) {}

CTarExtractor::~CTarExtractor() { Close(); }

// Each member is emptied once released, so repeated calls do nothing more. m_strError is left
// alone, which lets Open set its message before calling this.
void CTarExtractor::Close() {
    if (m_pArchive) std::fclose(m_pArchive);
    m_pArchive = nullptr;
    m_strLongName.clear();
    if (!m_strDecompressedCopy.empty()) ::unlink(m_strDecompressedCopy.c_str());
    m_strDecompressedCopy.clear();
}

bool CTarExtractor::Open(CAcquiredFile* file) {
    Close();
    m_strError.clear();
    if (!file) return false;
    const std::string path = file->GetCanonicalName(false, true, true);
    std::string extension;
    GetFileExtension(path, extension);
    std::string archive = path;
    // Only the extension, in any letter case, selects decompression; any other file is read as a
    // plain tar.
    if (strcasecmp(extension.c_str(), "tgz") == 0) {
        CGZipData gzip;
        gzip.SetOutputLimit(m_nLimit);
        if (!gzip.Decompress(file)) {
            m_strError = gzip.GetError();
            return false;
        }
        std::string folder = m_strOutputFolder;
        if (folder.empty()) GetTempFolder(folder);
        if (!MakeTempFileName(folder, "TAR", m_strDecompressedCopy)) {
            // Cleared so that Close does not delete a file under a name that was never made.
            m_strDecompressedCopy.clear();
            m_strError = "cannot make a temporary file in \"" + folder + "\"";
            return false;
        }
        std::FILE* copy = std::fopen(m_strDecompressedCopy.c_str(), "wb");
        const bool written = copy && gzip.WriteTo(copy);
        // Buffered bytes may reach the disk only in fclose, so its result counts as part of the
        // write. It is tested first so that the file is closed even when writing failed.
        if ((copy && std::fclose(copy) != 0) || !written) {
            // The message needs the path, which Close clears.
            m_strError = "cannot write \"" + m_strDecompressedCopy + "\"";
            Close();
            return false;
        }
        archive = m_strDecompressedCopy;
    }
    m_pArchive = std::fopen(archive.c_str(), "rb");
    if (!m_pArchive) {
        m_strError = "cannot open \"" + archive + "\"";
        Close();
        return false;
    }
    return true;
}

// Removes the partial output and empties the path, so a failed call leaves no file behind. The
// error is taken by value because ExtractNext also passes m_strError itself.
bool CTarExtractor::Fail(std::string* path, std::string error) {
    if (!path->empty()) ::unlink(path->c_str());
    path->clear();
    m_strError = std::move(error);
    return false;
}

// Returns true with a path for a member, true with an empty path at the end of the archive, and
// false on an error. A path passed in is written over, and deleted at the end or on failure, so
// pass an empty one to keep the previous member's file.
bool CTarExtractor::ExtractNext(std::string* path) {
    if (!path || !m_pArchive) return false;
    m_strError.clear();
    if (path->empty()) {
        std::string folder = m_strOutputFolder;
        if (folder.empty()) GetTempFolder(folder);
        if (!MakeTempFileName(folder, "TAR", *path)) return Fail(path, "cannot make a temporary file in \"" + folder + "\"");
    }
    uint8_t block[kBlock];
    for (;;) {
        const size_t got = std::fread(block, 1, kBlock, m_pArchive);
        // Must precede the checksum test: an all-zero block would sum to 256 against a stored 0
        // and be refused. The first zero block ends the archive, as does the end of the file.
        if (got == 0 || IsEndBlock(block, got)) {
            ::unlink(path->c_str());
            path->clear();
            return true;
        }
        if (got < kBlock) return Fail(path, "archive cut inside a header");
        if (!IsHeaderChecksumValid(block, kBlock)) return Fail(path, "header checksum does not verify");
        // A size in base-256 (first byte with its top bit set) is larger than any we take.
        if (block[kSizeField] & 0x80) return Fail(path, "member size out of range");
        const uint64_t size = ParseOctal(block, kBlock, kSizeField, kSizeLength);
        // Member data fills whole blocks: 1000 bytes give 1511 / 512 = 2 blocks, or 1024. Twelve
        // octal digits stay below 2^36, so the sum cannot overflow.
        const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        const uint8_t type = block[kTypeField];
        if (type == 'L' && size <= kMaxLongName) {
            // GNU long name of the next member: its data, NUL padded.
            std::vector<uint8_t> name(static_cast<size_t>(padded));
            if (std::fread(name.data(), 1, name.size(), m_pArchive) != name.size())
                return Fail(path, "archive cut inside a member");
            m_strLongName = Field(name.data(), 0, static_cast<size_t>(size));
            continue;
        }
        const bool longName = !m_strLongName.empty();
        std::string name = longName ? m_strLongName : Field(block, 0, 100);
        // A long name serves one member only, even if that member is then skipped.
        m_strLongName.clear();
        // A ustar header may split a long path: prefix "a/b" and name "c.txt" give "a/b/c.txt". A
        // GNU long name is already complete and takes no prefix.
        if (!longName && std::memcmp(block + 257, "ustar", 5) == 0 && block[345] != 0)
            name = Field(block, 345, 155) + "/" + name;
        // Tested before the type, so a directory or link with such a name also stops the
        // extraction. The name serves only this check; the output goes to *path.
        if (LeavesItsFolder(name)) return Fail(path, "member name \"" + name + "\" leaves the archive's folder");
        // Types '0' and NUL are regular files; the rest is passed over with its data.
        if (type != '0' && type != 0) {
            if (::fseeko(m_pArchive, static_cast<off_t>(padded), SEEK_CUR) != 0) return Fail(path, "cannot skip a member");
            continue;
        }
        if (size > m_nLimit)
            return Fail(path, "member of " + std::to_string(size) + " bytes exceeds the limit of " +
                                  std::to_string(m_nLimit) + " bytes");
        std::FILE* out = std::fopen(path->c_str(), "wb");
        if (!out) return Fail(path, "cannot create \"" + *path + "\"");
        std::vector<uint8_t> chunk(64 * 1024);
        // The padding is read but not written, which leaves the position on the next header. For
        // 1000 bytes, 1024 are read and 1000 written.
        uint64_t left = padded, toWrite = size;
        bool ok = true;
        while (ok && left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            if (std::fread(chunk.data(), 1, n, m_pArchive) != n) {
                ok = false;
                m_strError = "archive cut inside a member";
                break;
            }
            const size_t w = static_cast<size_t>(std::min<uint64_t>(toWrite, n));
            if (w > 0 && std::fwrite(chunk.data(), 1, w, out) != w) {
                ok = false;
                m_strError = "cannot write \"" + *path + "\"";
            }
            left -= n;
            toWrite -= w;
        }
        // An earlier error keeps its message; the file is closed in either case.
        if (std::fclose(out) != 0 && ok) {
            ok = false;
            m_strError = "cannot write \"" + *path + "\"";
        }
        if (!ok) return Fail(path, m_strError);
        return true;
    }
}

bool CTarExtractor::IsEndBlock(const uint8_t* block, size_t size) {
    if (!block || size != kBlock) return false;
    for (size_t i = 0; i < kBlock; ++i)
        if (block[i] != 0) return false;
    return true;
}

// Skips leading characters that are not octal digits, then reads up to the next one: "0000644"
// gives 420. A field without digits gives 0.
uint64_t CTarExtractor::ParseOctal(const uint8_t* block, size_t size, size_t offset, size_t length) {
    if (!block || offset > size || length > size - offset) return 0;
    size_t i = offset;
    const size_t end = offset + length;
    while (i < end && (block[i] < '0' || block[i] > '7')) ++i;
    uint64_t value = 0;
    for (; i < end && block[i] >= '0' && block[i] <= '7'; ++i) {
        // Beyond this value the multiplication by 8 would wrap round to a small, plausible size.
        if (value > (UINT64_MAX >> 3)) return UINT64_MAX;  // never a size we take
        value = value * 8 + static_cast<uint64_t>(block[i] - '0');
    }
    return value;
}

// The sum was formed with the checksum field itself taken as eight spaces, so those bytes count as
// 32 each whatever they hold.
bool CTarExtractor::IsHeaderChecksumValid(const uint8_t* block, size_t size) {
    if (!block || size != kBlock) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= kChecksumField && i < kChecksumField + kChecksumLength) ? 32u : block[i];
    return sum == ParseOctal(block, size, kChecksumField, kChecksumLength);
}

}  // namespace halvarn
