#pragma once
// Whole-file decompression of gzip, bzip2 and zip data into memory, bounded. The input is
// outside data: a stream that is cut short, damaged or would give more than `limit` bytes is
// refused (no partial output), and the error text says why.
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

// The output cap used when the caller gives none (a decompression bomb stops here).
inline constexpr uint64_t kDefaultDecompressLimit = uint64_t{1} << 30;

// The file readers below set `ioFault` (when given) to errno where the file itself could not be
// opened or read: most often the station's fault (no descriptors left, a failing disk), not the
// data's. It stays 0 when the failure lies in what the file holds.

// Every gzip member of the file from `offset` on (members written back to back, as gzip does);
// bytes after the last member that do not start another one are ignored.
bool GunzipFile(const std::string& path, uint64_t offset, uint64_t limit, std::vector<uint8_t>& out,
                std::string& error, int* ioFault = nullptr);

// The first bzip2 stream of the file from `offset` on.
bool Bunzip2File(const std::string& path, uint64_t offset, uint64_t limit, std::vector<uint8_t>& out,
                 std::string& error, int* ioFault = nullptr);
// The first bzip2 stream of a buffer.
bool Bunzip2Buffer(const uint8_t* data, uint64_t length, uint64_t limit, std::vector<uint8_t>& out,
                   std::string& error);

// The first member of a zip archive, which must be a regular, unencrypted file whose data
// match its declared size and checksum. `name` is the member's name reduced to its last plain
// component (see PlainMemberName).
bool ReadFirstZipMember(const std::string& zipPath, uint64_t limit, std::vector<uint8_t>& out, std::string& name,
                        std::string& error, int* ioFault = nullptr);

// The last component of an archive member's name ('/' or '\' separated); empty when that is
// empty, "." or "..", or holds a control character.
std::string PlainMemberName(const std::string& name);

}  // namespace halvarn
