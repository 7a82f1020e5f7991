/*
 * Builds xRIT files as inputs for the stream forge: lossless-JPEG images, enciphered when a key
 * number is given, the key message that delivers such keys, and GOES product files. Both image
 * functions go through one helper, which adds navigation and segmentation records when the segment
 * number is above 0. For an enciphered image to be readable, the key message must list its key
 * under the same number.
 */
#include "forge/gk2a_files.h"

#include <botan/block_cipher.h>

#include <stdexcept>

#include "platform/jpeg_test_encoder.h"
#include "transport/xrit_writer.h"

namespace halvarn::forge {

namespace {

// Works in place, each 8-byte block on its own without chaining: of 20 bytes the first 16 are
// enciphered and the last 4 stay plain.
void Encipher(const DESKey& key, uint8_t* data, size_t size) {
    auto des = Botan::BlockCipher::create_or_throw("DES");
    des->set_key(key.data(), key.size());
    des->encrypt_n(data, data, size / 8);
}

uint16_t CRC16(const std::vector<uint8_t>& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace

namespace {

// segment 0: no segmentation record nor navigation (a lone image).
Input JpegImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns, int lines,
                int seed, int segment, int segmentCount, uint32_t keyNumber, const DESKey& key,
                std::vector<uint8_t>* samples) {
    std::vector<uint16_t> values(static_cast<size_t>(columns) * lines);
    // Samples climb by 3 per column and by 1 every 97 samples, modulo 256; a seed one higher adds
    // 17 to the pattern.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>((i % static_cast<size_t>(columns)) * 3 + i / 97 + seed * 17) & 0xFF;
    if (samples) samples->assign(values.begin(), values.end());
    test::LosslessJpegParams p;
    p.width = columns;
    p.height = lines;
    std::vector<uint8_t> field = test::EncodeLosslessJpeg(values, p);
    // Compression comes first, so a reader has to decipher before it can decode.
    if (keyNumber) Encipher(key, field.data(), field.size());
    test::XritWriter writer(0);
    writer.ImageStructure(8, static_cast<uint16_t>(columns), static_cast<uint16_t>(lines), 1);
    // The factor's product needs 64 bits: for 2200 columns it is about 9.0e10 before the division
    // gives 8186509.
    if (segment > 0) {
        // The whole disc fills the image of segmentCount segments. As in the satellite's
        // files, the offsets are the whole image's, the line factor negative, and the
        // segmentation record gives the segment's first line.
        const int32_t factor = static_cast<int32_t>(40932549LL * columns / 11000);
        writer.Navigation("GEOS(128.2)", factor, -factor, columns / 2, lines * segmentCount / 2);
    }
    writer.Text(4, name).Record(
        7, {uint8_t(keyNumber >> 24), uint8_t(keyNumber >> 16), uint8_t(keyNumber >> 8), uint8_t(keyNumber)});
    if (segment > 0) {
        // Lines count from 1: segment 3 of 200-line segments starts at 401, stored as bytes 1 and
        // 145.
        const int firstLine = (segment - 1) * lines + 1;
        writer.Record(128, {uint8_t(segment), uint8_t(segmentCount), uint8_t(firstLine >> 8), uint8_t(firstLine)});
    }
    writer.Data(field);
    return Input{vcid, apid, fileCounter, writer.Bytes(), {}};
}

}  // namespace

Input GK2AJpegImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns,
                    int lines, int seed, uint32_t keyNumber, const DESKey& key, std::vector<uint8_t>* samples) {
    return JpegImage(vcid, apid, fileCounter, name, columns, lines, seed, 0, 0, keyNumber, key, samples);
}

Input GK2AJpegSegment(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns,
                      int lines, int seed, int segment, int segmentCount, uint32_t keyNumber, const DESKey& key,
                      std::vector<uint8_t>* samples) {
    return JpegImage(vcid, apid, fileCounter, name, columns, lines, seed, segment, segmentCount, keyNumber, key,
                     samples);
}

std::vector<uint8_t> GK2AKeyMessage(const std::vector<std::pair<uint16_t, DESKey>>& keys, uint64_t macAddress) {
    std::vector<uint8_t> out = {0x20, 0x24, 0x03, 0x15, 0x09, 0x30, 0x00, 0x00};
    DESKey messageKey{};
    // The 48-bit address fills the first six key bytes, highest first; the last two stay 0.
    for (int i = 0; i < 6; ++i) messageKey[size_t(i)] = static_cast<uint8_t>(macAddress >> (40 - 8 * i));
    for (const auto& [number, key] : keys) {
        out.push_back(static_cast<uint8_t>(number >> 8));
        out.push_back(static_cast<uint8_t>(number));
        std::vector<uint8_t> block(key.begin(), key.end());
        block.resize(16, 0x08);  // PKCS#7 padding of the 8 key bytes
        Encipher(messageKey, block.data(), block.size());
        out.insert(out.end(), block.begin(), block.end());
    }
    // Taken over the header and the enciphered blocks, before its own two bytes are appended; two
    // keys make 8 + 2 * 18 + 2 = 46 bytes.
    const uint16_t crc = CRC16(out);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

Input GOESProductFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
                      uint8_t noaaCompression, const std::vector<uint8_t>& bytes) {
    test::XritWriter writer(fileType);
    // The compression code is just written into the header; bytes go in unchanged and must already
    // be in that form.
    writer.Text(4, name).Record(129, {'N', 'O', 'A', 'A', 0, 1, 0, 2, 0, 3, noaaCompression}).Data(bytes);
    return Input{vcid, apid, fileCounter, writer.Bytes(), {}};
}

}  // namespace halvarn::forge
