/*
 * Builds complete files with generated, repeatable content and wraps each in an Input for the
 * forge. A writer collects the header records and then the data, and its bytes become what the
 * receiver must reassemble. Only Rice images also fill the segments, so their packets carry
 * compressed lines while the expected bytes stay uncompressed.
 */
#include "forge/xrit_files.h"

#include <stdexcept>

#include "transport/rice_packets.h"
#include "transport/xrit_writer.h"

namespace halvarn::forge {

namespace {

std::vector<uint8_t> NOAABody(uint8_t compression) {
    std::vector<uint8_t> b = {'N', 'O', 'A', 'A', 0, 1, 0, 2, 0, 3};
    b.push_back(compression);
    return b;
}

std::vector<uint8_t> Bytes(size_t size, int seed) {
    std::vector<uint8_t> b(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0
    // but byte 256 is (1792 + 1) & 0xFF = 1.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
    return b;
}

}  // namespace

Input GOESImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns, int lines,
                int bits, bool rice, int seed) {
    std::vector<uint8_t> image;
    std::vector<std::vector<uint8_t>> lineBytes;
    for (int l = 0; l < lines; ++l) {
        // Line seeds of neighbouring image seeds stay apart up to 1000 lines: seed 0 ends at 999,
        // seed 1 starts at 1000.
        lineBytes.push_back(test::RiceTestLine(columns, bits, seed * 1000 + l));
        image.insert(image.end(), lineBytes.back().begin(), lineBytes.back().end());
    }
    test::XritWriter writer(0);
    writer.ImageStructure(static_cast<uint8_t>(bits), static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 0)
        .Text(4, name)
        .Record(129, NOAABody(rice ? 1 : 0));
    if (rice) writer.Record(131, {0x00, 0x31, 16, 1});
    // Counts sample bits, not stored ones: 2000 x 500 at 10 bits gives 10,000,000, though the
    // samples fill two bytes each.
    writer.Data(image, uint64_t(columns) * lines * bits);
    Input in{vcid, apid, fileCounter, writer.Bytes(), {}};
    if (rice) {
        in.segments.push_back(writer.HeaderBytes());
        for (const auto& line : lineBytes) {
            // Options and block size must match the Rice record written above.
            in.segments.push_back(test::RiceEncode(line, 0x31, bits, 16, columns));
            if (in.segments.back().empty()) throw std::runtime_error("libaec could not encode a line");
        }
    }
    return in;
}

Input GOESFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
               size_t size, int seed) {
    test::XritWriter writer(fileType);
    writer.Text(4, name).Record(129, NOAABody(0)).Data(Bytes(size, seed));
    return Input{vcid, apid, fileCounter, writer.Bytes(), {}};
}

Input GK2AImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns, int lines,
                int seed) {
    test::XritWriter writer(0);
    // At 8 bits a sample is one byte, so the body is columns * lines bytes.
    writer.ImageStructure(8, static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 0)
        .Text(4, name)
        .Data(Bytes(size_t(columns) * lines, seed));
    return Input{vcid, apid, fileCounter, writer.Bytes(), {}};
}

Input GK2AFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
               size_t size, int seed) {
    test::XritWriter writer(fileType);
    writer.Text(4, name).Data(Bytes(size, seed));
    return Input{vcid, apid, fileCounter, writer.Bytes(), {}};
}

}  // namespace halvarn::forge
