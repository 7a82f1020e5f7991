#pragma once
// Big-endian fields of xRIT header records: read from record bytes, appended to a header part
// being written.
#include <cstdint>
#include <string>

namespace halvarn {

inline uint16_t XRITGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t XRITGet32(const uint8_t* p) { return uint32_t{XRITGet16(p)} << 16 | XRITGet16(p + 2); }
inline uint64_t XRITGet64(const uint8_t* p) { return uint64_t{XRITGet32(p)} << 32 | XRITGet32(p + 4); }

inline void XRITPut16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}
inline void XRITPut32(std::string& out, uint32_t v) {
    XRITPut16(out, static_cast<uint16_t>(v >> 16));
    XRITPut16(out, static_cast<uint16_t>(v & 0xffff));
}
inline void XRITPut64(std::string& out, uint64_t v) {
    XRITPut32(out, static_cast<uint32_t>(v >> 32));
    XRITPut32(out, static_cast<uint32_t>(v & 0xffffffffu));
}

}  // namespace halvarn
