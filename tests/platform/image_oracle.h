#pragma once
// Test helpers for decoders checked against independent encoders run as programs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvarn::test {

// Binary PGM: 8-bit samples when max_value < 256, else 16-bit big-endian.
void WritePgm(const std::filesystem::path& path, const std::vector<uint16_t>& samples, int width, int height,
              int max_value);
// Samples of a binary PGM (8- or 16-bit); width and height are returned.
std::vector<uint16_t> ReadPgm(const std::filesystem::path& path, int& width, int& height);
// Runs a shell command in `dir`; fails the test with the command's output when it fails.
void Run(const std::filesystem::path& dir, const std::string& command);
// Unpacks MSB-first samples of nb bits.
std::vector<uint16_t> Unpack(const std::vector<uint8_t>& packed, int nb, size_t count);
// Largest absolute difference of two equally long sample lists.
int MaxDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

}  // namespace halvarn::test
