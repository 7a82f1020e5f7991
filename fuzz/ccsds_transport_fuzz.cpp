// Feeds hostile packet streams to the GOES transport layer (file assembly, gap fill, the
// Rice decompressor behind it) and hostile data fields to the Rice decompressor directly.
// Input: byte 0 bit 0 chooses the target. Rice: bytes 1-4 give bits per pixel, pixels per
// block, pixels per line (x 16) and lines; the rest is the compressed data. Transport: the
// rest is a sequence of packets, each a 2-byte big-endian length and that many bytes (the
// packet with its header; the CRC is put right so the check passes unless byte 0 bit 1 says
// otherwise). Files go to a temporary folder that is emptied on each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/checksum.h"
#include "transport/packet_decompressor.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"
#include "transport/xrit_transport_layers.h"

using namespace halvarn;

namespace {

const std::string& WorkFolder() {
    static const std::string folder = [] {
        static char name[] = "/tmp/fuzz-ccsds-XXXXXX";
        if (!mkdtemp(name)) return std::string("/tmp");
        std::atexit([] { ::rmdir(name); });
        return std::string(name);
    }();
    return folder;
}

void FuzzRice(const uint8_t* data, size_t size) {
    if (size < 4) return;
    CRiceDecompressor rice(0x31, data[0] % 34, data[1] % 70, (data[2] % 64 + 1) * 16, data[3] % 4);
    const uint64_t expected = rice.GetExpectedOutputSize();
    if (rice.Decompress(data + 4, size - 4)) {
        const uint8_t* out = nullptr;
        uint64_t length = 0;
        if (!rice.GetOutput(&out, &length) || length != expected) std::abort();
    }
}

void FuzzTransport(const uint8_t* data, size_t size, bool fixCrc) {
    CGOESLRITTransportLayer layer(WorkFolder());
    layer.Initialise();
    CCRC16CCITT crc;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = size_t(data[at] << 8 | data[at + 1]);
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        auto* packet = new CXRITCPPDU(data + at, n, true);
        at += n;
        uint8_t* field = nullptr;
        uint64_t fieldSize = 0;
        if (fixCrc && packet->GetDataField(&field, &fieldSize, false)) {
            uint16_t value = 0;
            crc.Compute(field, fieldSize, &value);
            packet->WriteErrorControl(value, 2);
        }
        CTransportLayerJob job(packet);
        layer.ProcessJob(&job, true);
    }
    layer.CleanUp();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(WorkFolder(), ec)) std::filesystem::remove(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) FuzzTransport(data + 1, size - 1, !(data[0] & 2));
    else FuzzRice(data + 1, size - 1);
    return 0;
}
