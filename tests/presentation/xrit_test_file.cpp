/*
 * Builds an xRIT file in memory, writes it in one go and opens such files for the tests. The
 * optional image records and the annotation are assembled first, because the primary record in
 * front of them states their total length. The data field follows unpadded, and opening hands back
 * a file only once its headers have been read.
 */
#include "xrit_test_file.h"

#include <cstring>
#include <fstream>

namespace halvarn::test {

namespace {

// Appends the low bytes of value, most significant first: 0x0102 in 2 bytes gives 01 02.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void WriteXRITFile(const std::string& path, const XRITSpec& spec) {
    std::vector<uint8_t> headers;
    // Structure and navigation records only for images.
    if (spec.fileType == 0) {
        Put(headers, 1, 1);
        Put(headers, 9, 2);
        Put(headers, spec.bitsPerPixel, 1);
        Put(headers, spec.columns, 2);
        Put(headers, spec.lines, 2);
        Put(headers, spec.compression, 1);
        Put(headers, 2, 1);
        Put(headers, 51, 2);
        char name[32] = {};
        std::memcpy(name, "GEOS(+000.0)", 12);
        headers.insert(headers.end(), name, name + 32);
        Put(headers, static_cast<uint32_t>(spec.cfac), 4);
        Put(headers, static_cast<uint32_t>(spec.lfac), 4);
        Put(headers, static_cast<uint32_t>(spec.coff), 4);
        Put(headers, static_cast<uint32_t>(spec.loff), 4);
    }
    Put(headers, 4, 1);
    // A record's length includes its own type byte and two length bytes, so "TEST" gives 7.
    Put(headers, 3 + spec.annotation.size(), 2);
    headers.insert(headers.end(), spec.annotation.begin(), spec.annotation.end());
    std::vector<uint8_t> file;
    Put(file, 0, 1);
    Put(file, 16, 2);
    Put(file, spec.fileType, 1);
    // With default image settings this is 16 + 9 + 51 + 7 = 83.
    Put(file, 16 + headers.size(), 4);
    Put(file, spec.dataBits ? spec.dataBits : spec.data.size() * 8, 8);
    file.insert(file.end(), headers.begin(), headers.end());
    file.insert(file.end(), spec.data.begin(), spec.data.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

CTestXRITFile* OpenTestXRITFile(const std::string& path, XRITFacts facts) {
    auto* file = new CTestXRITFile(std::move(facts));
    // A file that fails to open or parse is deleted here, so callers get either a usable object or
    // null.
    if (!file->Open(path, false) || !file->ReadRemainingHeaders()) {
        delete file;
        return nullptr;
    }
    return file;
}

}  // namespace halvarn::test
