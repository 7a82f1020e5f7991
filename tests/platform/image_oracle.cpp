/*
 * Carries samples between the tests and external image programs. WritePgm makes the input for a
 * program, Run executes it in the test's folder, and ReadPgm or Unpack turns its output back into
 * 16-bit samples for MaxDifference.
 */
#include "platform/image_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/wavelet_test_data.h"
#include "support/test_env.h"

namespace halvarn::test {

void WritePgm(const std::filesystem::path& path, const std::vector<uint16_t>& samples, int width, int height,
              int max_value) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n" << max_value << "\n";
    for (uint16_t s : samples) {
        if (max_value > 255) out.put(static_cast<char>(s >> 8));
        out.put(static_cast<char>(s & 0xFF));
    }
}

std::vector<uint16_t> ReadPgm(const std::filesystem::path& path, int& width, int& height) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Header: magic, width, height, maximum, each followed by white space.
    size_t pos = 0;
    // Skips white space, then collects bytes up to the next white space; at the end of the data it
    // returns an empty string.
    auto token = [&] {
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
        std::string t;
        while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
        return t;
    };
    if (token() != "P5") return {};
    width = std::stoi(token());
    height = std::stoi(token());
    const int max_value = std::stoi(token());
    // Exactly one white space byte ends the header. Skipping more could swallow a first sample
    // such as 0x20 or 0x0A.
    ++pos;
    const size_t count = static_cast<size_t>(width) * height;
    const size_t each = max_value > 255 ? 2 : 1;
    if (bytes.size() < pos + count * each) return {};
    std::vector<uint16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = each == 2 ? static_cast<uint16_t>((bytes[pos + 2 * i] << 8) | bytes[pos + 2 * i + 1])
                               : bytes[pos + i];
    return samples;
}

void Run(const std::filesystem::path& dir, const std::string& command) {
    int status = 0;
    // The braces let the redirection cover the whole command list, so error output from each step
    // reaches the failure message.
    const std::string output = CommandOutput("cd '" + dir.string() + "' && { " + command + "; } 2>&1", &status);
    // A fatal assertion leaves only this function; the calling test carries on.
    ASSERT_EQ(status, 0) << command << "\n" << output;
}

std::vector<uint16_t> Unpack(const std::vector<uint8_t>& packed, int nb, size_t count) {
    std::vector<uint16_t> samples(count);
    uint64_t bit = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        // With nb 12, the bytes AB CD EF give 0xABC and 0xDEF. Data that is too short makes at()
        // throw.
        for (int b = 0; b < nb; ++b, ++bit) v = (v << 1) | ((packed.at(bit / 8) >> (7 - bit % 8)) & 1);
        samples[i] = static_cast<uint16_t>(v);
    }
    return samples;
}

int MaxDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    // Above any possible 16-bit difference, so lists of unequal length fail whatever tolerance the
    // caller allows.
    if (a.size() != b.size()) return 1 << 20;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

}  // namespace halvarn::test
