#pragma once
// What the USB ingest device tests share: settings for the simulated device, and a reader
// that drains a device and compares what it hands over with the bytes fed to the device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "pipeline/ingest_device.h"
#include "simulated_usb.h"
#include "stream_peer.h"

namespace halvarn::test {

template <class Settings>
Settings AttachedSettings() {
    Settings s;
    s.m_strDevicePath = SimulatedUsbDevice::kPath;
    s.m_nUSBVendorId = SimulatedUsbDevice::kVendorId;
    s.m_nUSBProductId = SimulatedUsbDevice::kProductId;
    return s;
}

// What a reader saw.
struct Received {
    size_t bytes = 0;
    size_t reads = 0;
    size_t mismatchAt = SIZE_MAX;
    bool overflow = false;
    bool failed = false;
};

// Reads until the expected bytes have come, the device fails or the time is up; consumed
// counts what was taken (for a simulated bus that holds back).
inline Received ReadStream(CIngestDevice& d, const std::vector<uint8_t>& expected, std::atomic<uint64_t>& consumed,
                           int timeoutMs) {
    Received r;
    const int64_t end = SteadyMsNow() + timeoutMs;
    while (r.bytes < expected.size() && SteadyMsNow() < end) {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        bool overflow = false;
        if (!d.Read(&data, &length, &overflow)) {
            r.failed = true;
            break;
        }
        r.overflow |= overflow;
        if (length == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        ++r.reads;
        const size_t n = std::min<size_t>(length, expected.size() - r.bytes);
        if (r.mismatchAt == SIZE_MAX && (n != length || std::memcmp(data, expected.data() + r.bytes, n) != 0))
            r.mismatchAt = r.bytes;
        r.bytes += length;
        consumed += length;
    }
    return r;
}

}  // namespace halvarn::test
