#pragma once
// A simulated USB LRIT/HRIT interface behind the USB transport interface: it answers the
// interfaces' vendor requests from its own state (streaming flag, control byte, stored
// parameters, Si57x registers), records every control transfer, and streams the bytes a test
// feeds it in isochronous packets (or bulk transfers) on an event thread of its own, through a
// pool of transfer buffers that it counts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/usb_transport.h"

namespace halvarn::test {

// One control transfer as the device saw it (for direction in, the bytes it returned).
struct ControlTrace {
    bool in = false;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;
    bool operator==(const ControlTrace&) const = default;
};
void PrintTo(const ControlTrace& t, std::ostream* os);

// One bulk transfer as the device saw it (for direction in, the bytes it returned).
struct BulkTrace {
    uint8_t endpoint = 0;
    std::vector<uint8_t> data;
    bool operator==(const BulkTrace&) const = default;
};
void PrintTo(const BulkTrace& t, std::ostream* os);

class SimulatedUsbDevice {
public:
    static constexpr uint16_t kVendorId = 0x1234;
    static constexpr uint16_t kProductId = 0x5678;
    static constexpr const char* kPath = "1-1.4";

    SimulatedUsbDevice();

    // --- What the test sets up --------------------------------------------------------
    std::vector<TUsbDeviceInfo> attached{{kVendorId, kProductId, kPath}};
    int failRequest = -1;  // this vendor request stalls; set while no request is under way
    // Every bad-packet-th packet is a failed packet with garbage, and the one after it an
    // empty one: neither may reach the data.
    uint32_t badPacketEvery = 0;
    // While this answers true the stream holds back (a bus no faster than the consumer).
    std::function<bool(uint64_t delivered)> holdWhile;

    // The alternate setting the device's interface accepts.
    int alternateSetting = 1;

    // Bulk: a transfer on this endpoint stalls (a halt on it cannot be cleared); the packets each IN endpoint answers with, one
    // per transfer (an endpoint with none times out).
    int failBulkEndpoint = -1;
    void QueueBulkIn(uint8_t endpoint, const std::vector<uint8_t>& packet);
    std::vector<BulkTrace> TakeBulkTrace();
    // The transport's calls other than transfers, in order: "open 1-1.4", "reset",
    // "configure 1 0 1", "unconfigure", "clear halt 0x81", "stream 0x82 bulk 32768 x 17" (the
    // transfer size and count), "stop stream", "close".
    std::vector<std::string> TakeCalls();

    void Feed(const std::vector<uint8_t>& bytes);
    // The next count transfers complete with an error (a failed bulk transfer carries garbage).
    void FailTransfers(uint32_t count);
    // Waits until every fed byte has gone to the sink (or the stream ended).
    bool WaitDelivered(int timeoutMs = 10000);

    // --- What the test checks ---------------------------------------------------------
    std::vector<ControlTrace> TakeTrace();
    uint64_t Delivered() const { return m_delivered.load(); }
    int LiveTransfers() const { return m_liveTransfers.load(); }
    int TransfersEverAllocated() const { return m_everAllocated.load(); }
    bool EventThreadRunning() const { return m_threadRunning.load(); }
    bool Streaming();
    bool Configured();
    TUsbIsoGeometry LastGeometry();
    std::map<uint8_t, uint8_t> Registers();
    void SetRegisters(const std::map<uint8_t, uint8_t>& registers);
    std::vector<uint8_t> Parameters(uint16_t first, uint16_t count);
    void SetParameters(uint16_t first, const std::vector<uint8_t>& bytes);

private:
    friend class SimulatedUsbTransport;
    bool Control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                 uint16_t* transferred, std::string* error);
    bool Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred, std::string* error);
    bool Start(const TUsbIsoGeometry& g, IUsbIsoSink* sink, std::string* error);
    bool Stop();
    void EventLoop(TUsbIsoGeometry g, IUsbIsoSink* sink);
    void Call(std::string call);
    // One transfer of a bulk stream (under the lock): its bytes delivered.
    uint64_t FillBulkTransfer(const TUsbIsoGeometry& g, uint8_t* buffer, uint64_t number, int* status,
                              TUsbIsoPacket* packet);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ControlTrace> m_trace;
    std::vector<BulkTrace> m_bulkTrace;
    std::vector<std::string> m_calls;
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> m_bulkIn;
    bool m_bStreaming = false;
    bool m_bConfigured = false;
    uint8_t m_controlByte = 0x3C;
    uint8_t m_params[256];
    std::map<uint8_t, uint8_t> m_registers;
    std::vector<uint8_t> m_pending;  // fed, not yet delivered from m_pendingAt on
    size_t m_pendingAt = 0;
    uint32_t m_failTransfers = 0;
    bool m_bBusy = false;  // a transfer is between the device and the sink
    TUsbIsoGeometry m_geometry;

    std::vector<std::unique_ptr<uint8_t[]>> m_pool;  // the transfers' buffers
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_threadRunning{false};
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<int> m_liveTransfers{0};
    std::atomic<int> m_everAllocated{0};
};

class SimulatedUsbTransport : public IUsbTransport {
public:
    explicit SimulatedUsbTransport(std::shared_ptr<SimulatedUsbDevice> device) : m_device(std::move(device)) {}
    ~SimulatedUsbTransport() override { Close(); }

    bool ListDevices(uint16_t vendorId, uint16_t productId, std::vector<TUsbDeviceInfo>* devices,
                     std::string* error) override;
    bool Open(uint16_t vendorId, uint16_t productId, const std::string& path, std::string* error) override;
    void Close() override;
    bool IsOpen() const override { return m_bOpen; }
    bool Reset(std::string* error) override;
    bool Configure(int configuration, int interfaceNumber, int alternateSetting, std::string* error) override;
    bool Unconfigure(std::string* error) override;
    bool ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                   uint16_t* transferred, std::string* error) override;
    bool ControlOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length,
                    std::string* error) override;
    bool BulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred, unsigned timeoutMs,
                std::string* error) override;
    bool BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, unsigned timeoutMs,
                 std::string* error) override;
    bool ClearHalt(uint8_t endpoint, std::string* error) override;
    bool StartIsoStream(const TUsbIsoGeometry& geometry, IUsbIsoSink* sink, std::string* error) override;
    bool StopIsoStream() override;
    bool IsIsoStreamRunning() const override { return m_device->EventThreadRunning(); }

private:
    std::shared_ptr<SimulatedUsbDevice> m_device;
    bool m_bOpen = false;
    bool m_bStreamStarted = false;
};

// Makes CreateUsbTransport hand out transports to the device for the life of the object.
class SimulatedUsbInstalled {
public:
    explicit SimulatedUsbInstalled(std::shared_ptr<SimulatedUsbDevice> device);
    ~SimulatedUsbInstalled();
};

}  // namespace halvarn::test
