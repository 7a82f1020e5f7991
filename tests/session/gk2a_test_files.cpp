/*
 * Builds key messages and enciphered data fields for the decryption tests, and moves bytes to and
 * from disk. Both kinds of data are enciphered in place through the same block routine.
 */
#include "gk2a_test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/checksum.h"

namespace halvarn::test {

std::vector<uint8_t> MakeKeyMessage(const std::vector<KeyRecord>& records, uint64_t mac,
                                    const std::vector<uint8_t>& date, size_t extra) {
    std::vector<uint8_t> out(date);
    // The seven date bytes get one zero, so records start at offset 8 and take 18 bytes each.
    // Three records and 3 extra bytes give 8 + 54 + 3 + 2 = 67.
    out.resize(8, 0);
    const CCOMSXRITDecryptor::Key messageKey = KeyMessageKey(mac);
    for (const auto& [number, key] : records) {
        out.push_back(static_cast<uint8_t>(number >> 8));
        out.push_back(static_cast<uint8_t>(number));
        std::vector<uint8_t> block(key.begin(), key.end());
        // The key already fills a block, so the padding is a whole second block of eight 0x08
        // bytes.
        block.resize(16, 0x08);
        EXPECT_TRUE(DESEncryptBlocks(messageKey, block.data(), block.size(), nullptr));
        out.insert(out.end(), block.begin(), block.end());
    }
    // Added before the CRC is computed, so the CRC covers these bytes too.
    out.resize(out.size() + extra, 0x5A);
    uint16_t crc = 0;
    CCRC16CCITT().Compute(out.data(), out.size(), &crc);
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

std::vector<uint8_t> Encipher(std::vector<uint8_t> data, const CCOMSXRITDecryptor::Key& key) {
    EXPECT_TRUE(DESEncryptBlocks(key, data.data(), data.size(), nullptr));
    return data;
}

// Highest byte first: 0x0102030405060708 gives key[0] = 1 and key[7] = 8.
CCOMSXRITDecryptor::Key KeyOf(uint64_t value) {
    CCOMSXRITDecryptor::Key key;
    for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return key;
}

// The temporary stream closes at the end of the statement, so the file can be opened again at
// once.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace halvarn::test
