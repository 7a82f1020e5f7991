// Feeds hostile admin messages (APID 6) to the message reader: the input is the message
// itself (after the 27 bytes the instrument data begins with), bzip2 or XML or anything. The
// packet is decompressed when it can be and every reader runs over it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orbits/ahrpt_admin_packet.h"
#include "orbits/sgp4_model.h"

using namespace halvarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(6 + 8 + 6 + 27);
    bytes[0] = 0x08, bytes[1] = 6;
    bytes.insert(bytes.end(), data, data + size);
    bytes.insert(bytes.end(), {0, 0});
    CAHRPTAdminPacket packet(true, bytes.data(), bytes.size(), true);
    (void)packet.IsKnownFormat();
    uint64_t values[2];
    std::string text;
    (void)packet.GetBinaryValues(values);
    for (int i = 0; i < 3; ++i) (void)packet.GetBinaryText(i, &text);
    (void)packet.Decompress();
    TAttitudeCorrection correction{};
    (void)packet.ReadAttitudeCorrection(&correction);
    packet.ResetParsing();
    double d = 0;
    int64_t n = 0;
    SYSTEMTIME st;
    (void)packet.ReadDouble("a", &d);
    (void)packet.ReadInt64("b", &n);
    (void)packet.ReadTime("c", &n);
    (void)packet.ReadAttributeSystemTime("e", "f", &st, false);
    (void)packet.ReadAttributeDouble("e", "g", &d, true);
    (void)packet.ReadElement("x", &text, false);
    while (packet.FindText("<")) {
    }
    return 0;
}
