/*
 * Moves samples and tables between disk and memory for the decoder tests. Samples are stored as
 * big-endian byte pairs, so the raw reader and writer are inverses whatever the host's byte order.
 * The damaged-field loader builds on the table and byte readers, joining each corrupt entry to the
 * manifest row it came from. Unreadable input files throw, while the writers do not report
 * failure.
 */
#include "platform/wavelet_test_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

namespace halvarn::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint16_t> ReadRaw16(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // The division drops an odd last byte: 5 bytes give 2 samples.
    std::vector<uint16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return samples;
}

void WriteRaw16(const std::filesystem::path& path, const std::vector<uint16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (uint16_t s : samples) {
        const char be[2] = {static_cast<char>(s >> 8), static_cast<char>(s & 0xFF)};
        out.write(be, 2);
    }
}

void WritePgm16(const std::filesystem::path& path, const std::vector<uint16_t>& samples, int width, int height,
                int max_value) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n" << max_value << "\n";
    for (uint16_t s : samples) {
        const char be[2] = {static_cast<char>(s >> 8), static_cast<char>(s & 0xFF)};
        out.write(be, 2);
    }
}

std::vector<std::map<std::string, std::string>> ReadTsv(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // std::getline yields no cell after a final tab, so a row whose last column is empty comes out
    // one cell short.
    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        return cells;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> names = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = split(line);
        std::map<std::string, std::string> row;
        // Stops at the shorter of the two, so a short row simply lacks its last columns and
        // looking them up with at() throws.
        for (size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::filesystem::path CompressionDir() { return SharedDir() / "xrit-compression"; }

long FirstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    // A difference at the first sample gives 0 as well, so only -1 means equal.
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

std::vector<DamagedField> DamagedFields(const std::string& prefix) {
    std::map<std::string, std::map<std::string, std::string>> manifest;
    // Indexed by name for the lookups below; if a name is repeated, the later row wins.
    for (const auto& row : ReadTsv(CompressionDir() / "manifest.tsv")) manifest[row.at("name")] = row;
    std::vector<DamagedField> fields;
    for (const auto& row : ReadTsv(CompressionDir() / "corrupt.tsv")) {
        DamagedField d;
        d.file = std::filesystem::path(row.at("file")).filename().string();
        // Searching from position 0 only makes rfind a prefix test, and fields of other prefixes
        // are skipped before their bytes are read.
        if (d.file.rfind(prefix, 0) != 0) continue;
        // at() throws when the manifest has no such vector, so a broken table stops the test
        // instead of yielding a field without a shape.
        d.source = manifest.at(row.at("derived_from"));
        d.bytes = ReadBytes(CompressionDir() / row.at("file"));
        d.nb = std::stoi(d.source.at("nb_out"));
        d.nc = std::stoi(d.source.at("nc"));
        d.nl = std::stoi(d.source.at("nl"));
        fields.push_back(std::move(d));
    }
    return fields;
}

}  // namespace halvarn::test
