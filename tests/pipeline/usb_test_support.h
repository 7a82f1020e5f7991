#pragma once
// What the USB ingest device tests share: settings for the simulated device, the stream reader
// with a count of what was taken, and the reader's limit of failed transfers in a row.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layers/layer_test_support.h"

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

// Reads as ReadStream does; consumed counts what was taken (for a simulated bus that holds
// back).
inline Received ReadStream(CIngestDevice& d, const std::vector<uint8_t>& expected, std::atomic<uint64_t>& consumed,
                           int timeoutMs) {
    return ReadStream(d, expected, timeoutMs, [&consumed](uint32_t length, size_t) { consumed += length; });
}

// Fifty failed transfers in a row are tolerated (their garbage never shows, the stream goes
// on); one more ends the stream, and the next empty read fails and says why.
inline void ExpectReaderGivesUpAfterFiftyFailures(SimulatedUsbDevice& sim,
                                                  const std::function<std::unique_ptr<CIngestDevice>()>& make) {
    for (const uint32_t failures : {50u, 51u}) {
        SCOPED_TRACE(failures);
        auto d = make();
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->Open());
        ASSERT_TRUE(d->CreateBuffers(1000, 4));
        ASSERT_TRUE(d->StartTransfer());
        sim.FailTransfers(failures);
        ASSERT_TRUE(sim.WaitDelivered());
        if (failures > 50) {
            ASSERT_TRUE(Eventually([&] { return !sim.EventThreadRunning(); }));
        }
        const auto bytes = KnownStream(300, failures);
        sim.Feed(bytes);
        sim.WaitDelivered();
        uint8_t* data = nullptr;
        uint32_t length = 0;
        bool overflow = false;
        const bool ok = d->Read(&data, &length, &overflow);
        if (failures == 50) {
            ASSERT_TRUE(ok) << d->GetErrorText();
            EXPECT_EQ(std::vector<uint8_t>(data, data + length), bytes);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(d->GetErrorText(), "The USB stream has stopped after repeated transfer errors");
            EXPECT_FALSE(sim.EventThreadRunning());
        }
        EXPECT_TRUE(d->Close());
        EXPECT_EQ(sim.LiveTransfers(), 0);
    }
}

}  // namespace halvarn::test
