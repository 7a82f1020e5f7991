#pragma once
// Reading the wavelet reference vectors and their tables (test helpers).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace halvarn::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// A .raw16 file: big-endian 16-bit samples.
std::vector<uint16_t> ReadRaw16(const std::filesystem::path& path);
void WriteRaw16(const std::filesystem::path& path, const std::vector<uint16_t>& samples);
// 16-bit binary PGM with the given maximum value.
void WritePgm16(const std::filesystem::path& path, const std::vector<uint16_t>& samples, int width, int height,
                int max_value);
// The rows of a tab-separated table with a header line, each as column name -> text.
std::vector<std::map<std::string, std::string>> ReadTsv(const std::filesystem::path& path);
std::filesystem::path CompressionDir();

}  // namespace halvarn::test
