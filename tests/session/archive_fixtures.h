#pragma once
// Fixtures for the decompressor and TAR tests, made at run time by the real gzip, bzip2, zip
// and tar tools from payloads the tests write.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvarn::test {

// Deterministic bytes that compress somewhat (a text-like pattern with noise).
std::vector<uint8_t> Payload(size_t size, uint32_t seed);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
// Runs the command in the folder; fails the test when it does not exit with 0.
void RunIn(const std::filesystem::path& folder, const std::string& command);

}  // namespace halvarn::test
