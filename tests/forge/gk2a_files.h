#pragma once
// GK-2A files for forge streams as the ground segment makes them for a registered station:
// image segments whose data field is lossless-JPEG compressed and then DES-enciphered under a
// numbered key (Botan's DES on whole 8-byte blocks, a trailing partial block as it is), and
// the key message that carries the keys, enciphered under the station's MAC address.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "forge/stream_forge.h"

namespace halvarn::forge {

using DESKey = std::array<uint8_t, 8>;

// A GK-2A LRIT image segment of columns x lines 8-bit samples (given back in samples),
// compression flag 1; keyNumber 0 leaves the data field plain.
Input GK2AJpegImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns,
                    int lines, int seed, uint32_t keyNumber, const DESKey& key, std::vector<uint8_t>* samples);
// The same as one segment of segmentCount of a full-disc image: with its navigation record
// (whole disc over the whole image) and segmentation record (128).
Input GK2AJpegSegment(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns,
                      int lines, int seed, int segment, int segmentCount, uint32_t keyNumber, const DESKey& key,
                      std::vector<uint8_t>* samples);
// A key message (validity start 2024-03-15 09:30:00 in BCD, CRC-16/CCITT-FALSE at the end).
std::vector<uint8_t> GK2AKeyMessage(const std::vector<std::pair<uint16_t, DESKey>>& keys, uint64_t macAddress);
// A GOES file of the type with a NOAA header of the compression code around the bytes.
Input GOESProductFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
                      uint8_t noaaCompression, const std::vector<uint8_t>& bytes);

}  // namespace halvarn::forge
