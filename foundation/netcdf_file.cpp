/*
 * Opens netCDF files read-only once they have passed two checks: vetting by the reader process,
 * then a walk over the classic header that allocates nothing from the counts it reads. Open runs
 * them in that order before nc_open and keeps the id until the next Open or the destructor. The
 * walk advances one shared file position through dimensions, attributes and variables, so its
 * steps must follow the file's layout. Two helpers word failures and check an attribute's length.
 */
#include "foundation/netcdf_file.h"

#include <netcdf.h>
#include <sys/stat.h>


#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/netcdf_reader.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Sane sets size_, count_ and offset_ before it calls the helpers, which depend on them. A helper
// that returns false ends the whole walk through the && chains.
class CClassicHeaderCheck {
public:
    explicit CClassicHeaderCheck(std::FILE* file) : file_(file) {}

    bool Sane() {
        uint8_t magic[4];
        if (std::fread(magic, 1, 4, file_) != 4 || std::memcmp(magic, "CDF", 3) != 0) return true;
        if (magic[3] != 1 && magic[3] != 2 && magic[3] != 5) return true;  // the library refuses it
        if (std::fseek(file_, 0, SEEK_END) != 0) return false;
        const long end = std::ftell(file_);
        if (end < 0 || std::fseek(file_, 4, SEEK_SET) != 0) return false;
        size_ = static_cast<uint64_t>(end);
        // Version 5 has 8-byte counts, the others 4-byte ones; only version 1 has 4-byte data
        // offsets.
        count_ = magic[3] == 5 ? 8 : 4;
        offset_ = magic[3] == 1 ? 4 : 8;
        uint64_t records = 0, dimensions = 0;
        // The record count is read only to move past it. A dimension takes at least a name length
        // and a length, 8 bytes with 4-byte counts, so 100 remaining bytes allow no more than 12.
        return Number(count_, &records) && List(0x0A, 2 * count_, &dimensions, [this] {
                   uint64_t length = 0;
                   return Name() && Number(count_, &length);
               }) &&
               Attributes() && List(0x0B, 2 * count_ + 8 + count_ + offset_, nullptr, [this, &dimensions] {
                   uint64_t rank = 0, id = 0, type = 0, size = 0, begin = 0;
                   if (!Name() || !Number(count_, &rank) || !Fits(rank, count_)) return false;
                   for (uint64_t i = 0; i < rank; ++i) {
                       // Dimension ids are indexes into the list read earlier, so an id equal to
                       // the count is already out of range.
                       if (!Number(count_, &id) || id >= dimensions) return false;
                   }
                   // A type the library does not know has no size: it divides by it on opening.
                   return Attributes() && Number(4, &type) && type != 0 && type <= 11 && Number(count_, &size) &&
                          Number(offset_, &begin);
               });
    }

private:
    // A seek may land past the end of the file; answering 0 there keeps the unsigned subtraction
    // from wrapping.
    uint64_t Remaining() const {
        const long at = std::ftell(file_);
        return at < 0 || static_cast<uint64_t>(at) > size_ ? 0 : size_ - static_cast<uint64_t>(at);
    }
    // Divides rather than multiplies, since a count of 2^61 times 8 would wrap to 0 and seem to
    // fit. The size given must not be 0.
    bool Fits(uint64_t count, uint64_t each) const { return count <= Remaining() / each; }
    // Big-endian, at most 8 bytes: 00 00 01 02 gives 258.
    bool Number(int bytes, uint64_t* value) {
        uint8_t buffer[8];
        if (std::fread(buffer, 1, static_cast<size_t>(bytes), file_) != static_cast<size_t>(bytes)) return false;
        *value = 0;
        for (int i = 0; i < bytes; ++i) *value = (*value << 8) | buffer[i];
        return true;
    }
    // Data is padded to 4 bytes, so 5 bytes move the position by 8. Only the unpadded length must
    // fit, which lets the last padding be absent at the end of the file.
    bool Skip(uint64_t bytes) {
        const uint64_t padded = (bytes + 3) / 4 * 4;
        if (bytes > Remaining() || padded > static_cast<uint64_t>(LONG_MAX)) return false;
        return std::fseek(file_, static_cast<long>(padded), SEEK_CUR) == 0;
    }
    bool Name() {
        uint64_t length = 0;
        return Number(count_, &length) && length > 0 && Skip(length);
    }
    // A list: absent (two zeros) or its tag, its element count and the elements.
    template <typename Element>
    bool List(uint64_t tag, uint64_t smallest, uint64_t* count, Element element) {
        uint64_t found = 0, elements = 0;
        if (!Number(4, &found) || !Number(count_, &elements)) return false;
        // Stored before the elements are walked; the variables later check their dimension ids
        // against it.
        if (count) *count = elements;
        if (found == 0) return elements == 0;
        if (found != tag || !Fits(elements, smallest)) return false;
        for (uint64_t i = 0; i < elements; ++i) {
            if (!element()) return false;
        }
        return true;
    }
    bool Attributes() {
        return List(0x0C, 2 * count_ + 4, nullptr, [this] {
            // Bytes per value, indexed by type number; entry 0 is never used, as type 0 is refused
            // below.
            static const uint64_t sizes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
            uint64_t type = 0, values = 0;
            if (!Name() || !Number(4, &type) || type == 0 || type > 11 || !Number(count_, &values)) return false;
            // Fits comes first so that the product cannot overflow.
            return Fits(values, sizes[type]) && Skip(values * sizes[type]);
        });
    }

    // Borrowed: ClassicHeaderIsSane opens and closes it.
    std::FILE* file_;
    uint64_t size_ = 0;
    int count_ = 4;
    int offset_ = 4;
};

}  // namespace

bool ClassicHeaderIsSane(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return true;  // the library reports what is wrong with the path
    const bool sane = CClassicHeaderCheck(file).Sane();
    std::fclose(file);
    return sane;
}

CNetCDFFile::~CNetCDFFile() {
    if (ncid_ >= 0) nc_close(ncid_);
}

int CNetCDFFile::Open(const std::string& path) {
    if (ncid_ >= 0) {
        nc_close(ncid_);
        ncid_ = -1;
    }
    // A path that names no file is left to the library: it parses nothing then.
    struct stat st{};
    if (int status = NC_NOERR; ::stat(path.c_str(), &st) == 0 && !VetNetCDFFile(path, nullptr, &status))
        return status;
    if (!ClassicHeaderIsSane(path)) return NC_ENOTNC;
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid_);
    // The destructor and the next Open close any id that is not negative, so a failed open must
    // leave -1.
    if (status != NC_NOERR) ncid_ = -1;
    return status;
}

std::string NetCDFFailureText(int status, const char* during, const std::string& path, const char* word) {
    if (status == kNetCDFReaderNotRun) {
        const std::string problem = NetCDFReaderProblem();
        return StrFormat("file \"%s\" cannot be read: %s", path.c_str(),
                         problem.empty() ? "the netCDF reader cannot be started" : problem.c_str());
    }
    return StrFormat("%s %d (%s) while %s file \"%s\"", word, status, nc_strerror(status), during, path.c_str());
}

// False for a missing attribute as well. Text counts by character, so "ab" has length 2 and fails.
bool HasOneValue(int ncid, int varid, const char* name) {
    size_t length = 0;
    return nc_inq_attlen(ncid, varid, name, &length) == NC_NOERR && length == 1;
}

}  // namespace halvarn
