#pragma once
// Compressed xRIT data fields with what their decoders make of them, for the tests that write
// segments of each representation: the data field of a real wavelet-compressed Meteosat
// segment (testdata/msg), and the JPEG and T.4 reference vectors of the compression kit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/jpeg/jpeg_decoder.h"
#include "platform/t4/t4_decoder.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"

namespace halvarn::test {

struct CompressedField {
    std::vector<uint8_t> bytes, decoded;
    uint64_t bits = 0;
    int nb = 0, nc = 0, nl = 0;
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The data field of the first wavelet-compressed Meteosat segment that decodes.
inline CompressedField RealWaveletField() {
    CompressedField f;
    for (const auto& e : std::filesystem::directory_iterator(SharedDir() / "testdata/msg")) {
        const std::string name = e.path().filename().string();
        if (name.size() < 2 || name.substr(name.size() - 2) != "C_") continue;
        CXRITStandInFile source(CAcquiredFile::kMSGXRITFile);
        if (!source.Open(e.path().string(), false) || source.m_imageStructureHeader.recordLength == 0) continue;
        uint64_t size = 0;
        if (!source.ReadData(f.bytes, size, 1, true)) continue;
        f.bits = source.GetDataLengthBits();
        f.nb = source.m_imageStructureHeader.NB;
        f.nc = source.m_imageStructureHeader.NC;
        f.nl = source.m_imageStructureHeader.NL;
        if (DecodeWaveletField(f.bytes.data(), f.bits, f.nb, f.nc, f.nl, f.decoded) == WaveletResult::kOk) return f;
    }
    ADD_FAILURE() << "no wavelet segment in testdata/msg";
    return f;
}

// A JPEG (jpeg true) or T.4 reference vector of the compression kit as a data field.
inline CompressedField VectorField(const std::string& relative, int nb, int nc, int nl, bool jpeg) {
    CompressedField f;
    f.bytes = ReadFileBytes(SharedDir() / "xrit-compression" / relative);
    f.bits = f.bytes.size() * 8;
    f.nb = nb;
    f.nc = nc;
    f.nl = nl;
    const bool ok = jpeg ? DecodeJpegField(f.bytes.data(), f.bytes.size(), nb, nc, nl, f.decoded) == JpegResult::kOk
                         : DecodeT4Field(f.bytes.data(), f.bits, nb, nc, nl, f.decoded) == T4Result::kOk;
    EXPECT_TRUE(ok) << relative;
    return f;
}

}  // namespace halvarn::test
