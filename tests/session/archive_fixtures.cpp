/*
 * Makes repeatable test bytes, moves them to and from disk unchanged in binary mode, and runs
 * shell commands on them in a given folder.
 */
#include "archive_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/test_env.h"

namespace halvarn::test {

std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Six of seven bytes are letters that change every fifth position, which compress well;
        // each seventh is noise from the generator's top byte.
        bytes[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>('a' + (i / 5) % 26);
    }
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RunIn(const std::filesystem::path& folder, const std::string& command) {
    // A failed ASSERT leaves only this function, so the calling test is marked failed but runs on.
    ASSERT_EQ(RunCommand("cd '" + folder.string() + "' && " + command), 0) << command;
}

}  // namespace halvarn::test
