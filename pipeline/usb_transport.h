#pragma once
// What the USB ingest devices need of a USB stack: find and open a device by its vendor and
// product ids and its bus and port path, configure it, exchange vendor requests (control
// transfers) and bulk transfers, and stream an isochronous or bulk IN endpoint through a pool
// of transfers served by one event thread. The libusb backend is the real one; tests put a
// simulated device behind the same interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvarn {

// One attached device: its ids and its bus and port path ("1-1.4": bus 1, port 1, port 4),
// which stays the same for a socket of a hub until the hubs are rewired.
struct TUsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string path;
};

// The geometry of a stream. A bulk stream's transfers are one packet each: a buffer of
// packetSize bytes that completes with whatever the device sent into it.
struct TUsbIsoGeometry {
    uint8_t endpoint = 0x81;
    uint32_t packetSize = 0;       // bytes per isochronous packet, or per bulk transfer
    uint32_t packetsPerTransfer = 0;  // 1 for a bulk stream
    uint32_t transferCount = 0;    // transfers kept in flight
    bool bulk = false;
};

// One isochronous packet of a completed transfer.
struct TUsbIsoPacket {
    int status = 0;  // 0: received
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Receives the completed transfers of a stream, on the stream's event thread.
class IUsbIsoSink {
public:
    virtual ~IUsbIsoSink() = default;
    // status 0: the transfer completed (its packets carry their own statuses). Answers
    // whether the transfer is to be submitted again.
    virtual bool OnTransferComplete(int status, const TUsbIsoPacket* packets, uint32_t count) = 0;
    // Every transfer has been retired; the event thread ends after this call.
    virtual void OnStreamEnded() = 0;
};

class IUsbTransport {
public:
    virtual ~IUsbTransport() = default;

    // The attached devices with the ids; false (with the reason) when the USB system itself
    // is not available.
    virtual bool ListDevices(uint16_t vendorId, uint16_t productId, std::vector<TUsbDeviceInfo>* devices,
                             std::string* error) = 0;
    // Opens the device with the ids at the path; false with a text that says why.
    virtual bool Open(uint16_t vendorId, uint16_t productId, const std::string& path, std::string* error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // A port reset of the open device.
    virtual bool Reset(std::string* error) = 0;
    // Selects the configuration and claims the interface in the alternate setting.
    virtual bool Configure(int configuration, int interfaceNumber, int alternateSetting, std::string* error) = 0;
    // Releases what Configure claimed.
    virtual bool Unconfigure(std::string* error) = 0;

    // Vendor requests to the device. In: up to length bytes into data, *transferred says how
    // many came. Out: length bytes of data (none when length is 0).
    virtual bool ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                           uint16_t* transferred, std::string* error) = 0;
    virtual bool ControlOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length,
                            std::string* error) = 0;

    // Bulk transfers on an endpoint of the claimed interface, waiting at most timeoutMs. In:
    // up to length bytes into data, *transferred says how many came (a time-out with nothing
    // received is a failure). Out: every byte of data, or a failure.
    virtual bool BulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred,
                        unsigned timeoutMs, std::string* error) = 0;
    virtual bool BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, unsigned timeoutMs,
                         std::string* error) = 0;
    // Clears a halt of the endpoint (a stalled bulk pipe becomes usable again).
    virtual bool ClearHalt(uint8_t endpoint, std::string* error) = 0;

    // Allocates and submits the transfers and starts the event thread, which hands every
    // completed transfer to the sink until the sink declines it or the stream is stopped.
    virtual bool StartIsoStream(const TUsbIsoGeometry& geometry, IUsbIsoSink* sink, std::string* error) = 0;
    // Cancels the transfers in flight, ends the event thread and frees every transfer. False
    // when the transfers could not be retired (they are then left allocated, never freed
    // while the stack may still write to them).
    virtual bool StopIsoStream() = 0;
    virtual bool IsIsoStreamRunning() const = 0;
};

using UsbTransportFactory = std::function<std::unique_ptr<IUsbTransport>()>;

// A new transport of the installed kind: the libusb backend unless a test installed its own.
std::unique_ptr<IUsbTransport> CreateUsbTransport();
// Installs the factory of CreateUsbTransport; an empty one puts the libusb backend back.
void SetUsbTransportFactory(UsbTransportFactory factory);
// The libusb backend.
std::unique_ptr<IUsbTransport> CreateLibusbTransport();

}  // namespace halvarn
