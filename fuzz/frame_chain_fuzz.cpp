// Feeds hostile received data through frame synchronisation and the frame processor behind
// it, as the data link layer does. The first input byte chooses the link (bit 0: xRIT or
// UHRIT), how the rest is made into a stream (bits 1-2) and the block size the device
// delivers (bits 3-7):
//   0  the bytes as received: the sync hunts for markers in them;
//   1  a marker before every frame's worth of bytes: hostile frames that fail their check
//      (or, rarely, pass it);
//   2  the same frames made to pass their check (Reed-Solomon parity and randomising on xRIT,
//      the CRC on UHRIT): hostile M_PDU headers, first header pointers and packets reach the
//      packet walk.
// Every packet handed on must hold exactly what its header declares.
extern "C" {
#include <fec.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pipeline/frame_processor.h"
#include "pipeline/frame_sync.h"
#include "pipeline/pseudo_random.h"
#include "pipeline/transfer_frame.h"
#include "transport/source_packet.h"

using namespace halvarn;

namespace {

constexpr uint8_t kMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};

// An xRIT frame whose first 892 bytes are given: parity of the four interleaved codewords,
// then the randomiser over all 1020.
void CodeXRITFrame(uint8_t* frame) {
    for (int j = 0; j < 4; ++j) {
        uint8_t data[223], parity[32];
        for (int k = 0; k < 223; ++k) data[k] = frame[k * 4 + j];
        encode_rs_ccsds(data, parity, 0);
        for (int k = 0; k < 32; ++k) frame[892 + k * 4 + j] = parity[k];
    }
    CXRITRandomisationSequence().Apply(frame, 1020);
}

void SealUHRITFrame(uint8_t* frame) {
    CGK2AUHRITVCDU unit(frame, 2044, true);
    uint16_t crc = 0;
    CGK2AUHRITVCDUCRC().ComputeFrame(&unit, &crc);
    frame[2042] = static_cast<uint8_t>(crc >> 8);
    frame[2043] = static_cast<uint8_t>(crc);
}

std::vector<uint8_t> MakeStream(const uint8_t* data, size_t size, bool uhrit, int mode) {
    if (mode == 0) return std::vector<uint8_t>(data, data + size);
    const size_t frame = uhrit ? 2044 : 1020;
    const size_t given = mode == 2 && !uhrit ? 892 : mode == 2 ? 2042 : frame;
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < size; at += given) {
        stream.insert(stream.end(), kMarker, kMarker + 4);
        const size_t start = stream.size();
        stream.resize(start + frame, 0);
        const size_t n = size - at < given ? size - at : given;
        std::copy(data + at, data + at + n, stream.begin() + start);
        if (mode == 2) {
            if (uhrit) {
                SealUHRITFrame(stream.data() + start);
            } else {
                CodeXRITFrame(stream.data() + start);
            }
        }
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool uhrit = data[0] & 1;
    const int mode = (data[0] >> 1) & 3;
    const uint32_t block = 1 + (data[0] >> 3) * 97u;
    if (mode == 3) return 0;
    const std::vector<uint8_t> stream = MakeStream(data + 1, size - 1, uhrit, mode);

    CFrameSync sync(FrameSyncParameters::CCSDS(16), [uhrit]() -> CDataUnit* {
        if (uhrit) return new CGK2AUHRITVCDU();
        return new CXRITVCDU();
    });
    std::unique_ptr<CFrameProcessor> processor;
    if (uhrit) {
        processor = std::make_unique<CGK2AUHRITFrameProcessor>();
    } else {
        processor = std::make_unique<CXRITFrameProcessor>();
    }
    processor->SetPacketSink([](std::unique_ptr<CCPPDU> packet) {
        uint16_t length = 0;
        if (!packet->GetDataLength(&length) || !packet->IsComplete() ||
            packet->GetPosition() != packet->GetHeaderSize() + length + 1)
            std::abort();
        uint8_t* field = nullptr;
        uint64_t fieldSize = 0;
        if (!packet->GetDataField(&field, &fieldSize, true) || fieldSize != length + 1u)
            std::abort();
        return true;
    });
    processor->SetLogSink([](const std::string&) {});
    for (size_t at = 0; at < stream.size(); at += block) {
        const uint32_t n = static_cast<uint32_t>(stream.size() - at < block ? stream.size() - at : block);
        sync.SetBlock(stream.data() + at, n);
        while (sync.FindNextFrame()) {
            std::unique_ptr<CDataUnit> unit = sync.TakeFrame();
            processor->ProcessFrame(static_cast<CVCDU*>(unit.get()));
        }
    }
    return 0;
}
