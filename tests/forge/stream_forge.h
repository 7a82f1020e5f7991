#pragma once
// The stream forge: makes, from xRIT files or any byte payloads, the byte stream that a
// ground station receives, so that the reception chain can be tested end to end without a
// satellite. Test-only; never linked into the program. Everything here is written
// independently of the code under test: its own CRCs and randomiser, and Reed-Solomon
// parity from libfec's encoder (dual basis).
//
// Use:
//   forge::ForgeConfig config;                      // xRIT link by default
//   auto stream = forge::Forge(config, {forge::Input{vcid, apid, fileCounter, bytes}, ...});
//   forge::InjectSymbolErrors(stream, 8, seed);     // optional impairments on frames:
//                                                   // CorruptMarker, InjectCodewordErrors,
//                                                   // DropFrame, DuplicateFrame, SwapFrames
//   std::vector<uint8_t> wire = stream.Serialise(); // the received byte stream
//   wire = forge::BitSlip(wire, atBit, -3);          // and on the serial stream
//   auto blocks = forge::SplitIntoBlocks(wire, 1, 5000, seed);  // as a device delivers it
// Each ForgedFrame and ForgedPacket records what was sent (VCID, counters, first header
// pointer, the frame as it must read once checked, the packet bytes and where each packet
// starts), so a test can compare what the receiver recovers with what went in.
//
// Layers made for each input, as the satellite's ground segment does:
//   1. Source packets per APID: the first packet's data field starts with the 10-byte
//      transport file header (file counter, file length in bits); sequence flags 1/0/2, or
//      3 for a single packet; a 14-bit sequence counter per APID that runs on across files;
//      xRIT packets end with a CRC-16/CCITT-FALSE, UHRIT packets have an 8-byte secondary
//      header and end with an IEEE CRC-32 (both over the data field without the trailer).
//   2. M_PDUs per virtual channel: the channel's packets back to back in 884-byte (xRIT) or
//      2034-byte (UHRIT) packet zones, each with its first header pointer (2047 when no
//      packet starts in the zone). The last zone of a channel is topped up with an idle
//      packet (0F FF C0 00 ..., APID 2047) on xRIT links, which runs on through one more
//      frame when fewer than 7 bytes are left; with zeros on UHRIT links. UHRIT packets carry
//      the fixed secondary header 00 01 00 00 00 2A 00 00.
//   3. Frames: VCDU header (version 1, spacecraft id, VCID, 24-bit counter per channel);
//      channels interleaved frame by frame (round robin), optionally with fill frames on
//      VCID 63. xRIT: Reed-Solomon (255,223) parity, interleave 4, dual basis, then the CCSDS
//      randomiser over the 1020 bytes. UHRIT: 2044-byte frames with a CRC-16 in the last two
//      bytes, no randomiser, no Reed-Solomon.
//   4. Each frame is preceded by the attached sync marker 1A CF FC 1D.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

namespace halvarn::forge {

enum class Link {
    kXRIT,   // LRIT/HRIT: 1024 bytes per frame on the wire (marker + 1020)
    kUHRIT,  // GK-2A UHRIT: 2048 bytes per frame on the wire (marker + 2044)
};

struct ForgeConfig {
    Link link = Link::kXRIT;
    uint8_t spacecraftId = 0xC3;
    uint32_t firstFrameCounter = 0;       // of every channel (24 bits; wraps)
    uint16_t firstSequenceCounter = 0;    // of every APID (14 bits; wraps)
    uint64_t packetDataSize = 0;          // data bytes per packet; 0: the largest (8190/16372)
    bool secondaryHeaderOnEveryPacket = false;  // xRIT: flag only on first/unsegmented packets
    bool interleaveApids = true;          // packets of different APIDs on one channel alternate
    unsigned leadingFillFrames = 0;       // fill frames (VCID 63) before the first data frame
    unsigned fillFrameEvery = 0;          // one fill frame after every N data frames (0: none)
};

// One file (or any payload) to send on a virtual channel and APID.
struct Input {
    Input() = default;
    Input(uint8_t v, uint16_t a, uint16_t counter, std::vector<uint8_t> b,
          std::vector<std::vector<uint8_t>> s = {})
        : vcid(v), apid(a), fileCounter(counter), bytes(std::move(b)), segments(std::move(s)) {}

    uint8_t vcid = 0;
    uint16_t apid = 0;
    uint16_t fileCounter = 0;             // written into the transport file header
    std::vector<uint8_t> bytes;           // the file as the receiver must assemble it
    // When not empty, the data fields sent in place of cutting `bytes` (e.g. one Rice-
    // compressed image line per packet); the first is sent behind the transport file header,
    // which announces the length of `bytes`.
    std::vector<std::vector<uint8_t>> segments;
};

struct ForgedPacket {
    uint8_t vcid = 0;
    uint16_t apid = 0;
    uint16_t sequenceCounter = 0;
    uint8_t sequenceFlags = 0;
    bool idle = false;                    // an idle packet topping up a channel's last zone
    int input = -1;                       // index of the Input it carries (-1 for idle)
    std::vector<uint8_t> bytes;           // the whole packet: header, data field, trailer
    size_t frame = 0;                     // build index of the frame in which it starts
    size_t offset = 0;                    // its offset in that frame's packet zone
};

struct ForgedFrame {
    size_t index = 0;                     // build order (kept through drop/duplicate/reorder)
    uint8_t vcid = 0;
    uint32_t counter = 0;
    bool fill = false;
    uint16_t firstHeaderPointer = 2047;
    // The frame as the frame processor must see it once checked: xRIT 1020 bytes (header,
    // data zone, parity; not randomised; the first 892 remain after the parity is removed),
    // UHRIT 2044 bytes (header, data zone, CRC).
    std::vector<uint8_t> clean;
    // Marker and frame as sent (randomised on xRIT), with the impairments applied.
    std::vector<uint8_t> wire;
    int codewordErrors[4] = {};           // symbol errors injected per codeword (UHRIT: [0] bytes)
    int markerBitErrors = 0;
};

struct ForgedStream {
    Link link = Link::kXRIT;
    std::vector<ForgedPacket> packets;    // in the order they were put into the channels
    std::vector<ForgedFrame> frames;      // in the order they are sent
    std::vector<uint8_t> Serialise() const;
};

// Builds packets, M_PDUs, frames and the coded, marked stream from the inputs.
ForgedStream Forge(const ForgeConfig& config, const std::vector<Input>& inputs);

// Impairments. All are deterministic for a given seed / generator.
// Symbol errors: on xRIT, `perCodeword` (0..255) distinct symbols of each of the four
// codewords get a random non-zero error; on UHRIT that many bytes of the frame do.
void InjectSymbolErrors(ForgedFrame& frame, int perCodeword, std::mt19937& rng);
// xRIT: `errors` distinct symbols of codeword 0..3 only (bytes codeword, codeword + 4, ...).
void InjectCodewordErrors(ForgedFrame& frame, int codeword, int errors, std::mt19937& rng);
void InjectSymbolErrors(ForgedStream& stream, int perCodeword, uint32_t seed);
// Flips `bits` distinct bits of the frame's sync marker.
void CorruptMarker(ForgedFrame& frame, int bits, std::mt19937& rng);
void DropFrame(ForgedStream& stream, size_t position);
void DuplicateFrame(ForgedStream& stream, size_t position);  // the copy follows the original
void SwapFrames(ForgedStream& stream, size_t a, size_t b);

// Bit slip in a serial stream (bits numbered from the most significant bit of byte 0):
// `bits` > 0 inserts that many zero bits at `atBit`, `bits` < 0 deletes -bits bits there.
std::vector<uint8_t> BitSlip(const std::vector<uint8_t>& bytes, uint64_t atBit, int bits);
// Cuts a stream into read blocks of random sizes in [minBlock, maxBlock].
std::vector<std::vector<uint8_t>> SplitIntoBlocks(const std::vector<uint8_t>& bytes, size_t minBlock,
                                                  size_t maxBlock, uint32_t seed);

// Independent reference codes, for checking the forge itself and for tests that build
// single units by hand.
uint16_t Crc16CcittFalse(const uint8_t* data, size_t length);
uint32_t Crc32Ieee(const uint8_t* data, size_t length);
std::vector<uint8_t> CcsdsPseudoRandom(size_t length);
// Adds the four interleaved (255,223) dual-basis parity blocks to a 892-byte frame.
std::vector<uint8_t> EncodeXRITFrame(const std::vector<uint8_t>& frame892);

constexpr uint8_t kSyncMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
// A file below the shared test data folder (test::SharedDir(); when that folder is missing,
// as in a separate git worktree, the folder named by $HALVARN_SHARED_DIR).
std::vector<uint8_t> ReadSharedFile(const std::filesystem::path& relative);

}  // namespace halvarn::forge
