#pragma once
// The real HimawariCast segment of the shared test files (band 5, segment 10 of 10), which is
// stored bzip2-compressed: decompressed into a folder under its own name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/stream_decompress.h"
#include "support/test_env.h"

namespace halvarn::test {

// The path of the decompressed segment in dir.
inline std::string RealHimawariCastSegment(const TempDir& dir) {
    const auto source = SharedDir() / "testdata" / "himawaricast" / "IMG_DK01B05_202009201110_010.hrit.bz2";
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(Bunzip2File(source.string(), 0, 1 << 26, bytes, error)) << error;
    const std::string path = (dir / "IMG_DK01B05_202009201110_010.hrit").string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr) << path;
    if (out) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    return path;
}

}  // namespace halvarn::test
