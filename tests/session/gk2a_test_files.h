#pragma once
// Test files of the GK-2A decryption: key messages made as the key issuer makes them (BCD
// validity time, records of a key number and the key enciphered with PKCS#7 padding under the
// MAC address key, CRC-16/CCITT-FALSE) and GK-2A xRIT files with a key header.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session/coms_xrit_decryptor.h"

namespace halvarn::test {

using KeyRecord = std::pair<uint16_t, CCOMSXRITDecryptor::Key>;

// date: the seven bytes of the date block (year high, year low, month, day, hour, minute,
// second); extra: bytes between the last record and the CRC.
std::vector<uint8_t> MakeKeyMessage(const std::vector<KeyRecord>& records, uint64_t mac,
                                    const std::vector<uint8_t>& date = {0x20, 0x24, 0x03, 0x15, 0x09, 0x30, 0x00},
                                    size_t extra = 0);
// The data field enciphered as the satellite does (whole 8-byte blocks).
std::vector<uint8_t> Encipher(std::vector<uint8_t> data, const CCOMSXRITDecryptor::Key& key);
CCOMSXRITDecryptor::Key KeyOf(uint64_t value);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FileBytes(const std::filesystem::path& path);

}  // namespace halvarn::test
