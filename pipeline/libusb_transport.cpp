// The USB transport over libusb-1.0: one context per transport, and for a stream (isochronous
// or bulk) one event thread that serves a pool of transfers until the stream is stopped.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "pipeline/usb_transport.h"

namespace halvarn {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
// The type and recipient bits are shared and only the direction differs: vendor 0x40 with device
// 0x00 makes 0x40 for requests to the device, and the IN bit 0x80 makes 0xC0 for requests from it.
constexpr uint8_t kVendorToDevice = uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_RECIPIENT_DEVICE);
constexpr uint8_t kVendorIn = kVendorToDevice | uint8_t(LIBUSB_ENDPOINT_IN);
constexpr uint8_t kVendorOut = kVendorToDevice | uint8_t(LIBUSB_ENDPOINT_OUT);
constexpr auto kStopTimeout = std::chrono::seconds(2);

// Both ids are padded to four hex digits, so 0x12ab and 0x3c give "12ab:003c". The text takes nine
// characters and a terminator.
std::string IdText(uint16_t vendorId, uint16_t productId) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
    return text;
}

std::string LibusbText(int rc) { return libusb_strerror(rc); }

// "bus-port.port..." as the kernel names the device in sysfs.
std::string PathOf(libusb_device* device) {
    // USB allows at most seven ports in a chain, so eight entries are enough. A device on bus 3
    // behind port 1 and then port 4 becomes "3-1.4".
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
    if (n <= 0) return path + "0";  // a root hub
    for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
    return path;
}

// Open remembers ids and path, Configure claims an interface, and the requests and streams then
// use the one open handle. Failures come back as false with a text in error, which most methods
// write without a null check, so callers pass a real string.
class CLibusbTransport : public IUsbTransport {
public:
    ~CLibusbTransport() override {
        // The handle belongs to the context, so it is closed before the context goes.
        Close();
        if (m_pContext) libusb_exit(m_pContext);
    }

    bool ListDevices(uint16_t vendorId, uint16_t productId, std::vector<TUsbDeviceInfo>* devices,
                     std::string* error) override {
        if (!devices || !Context(error)) return false;
        devices->clear();
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_pContext, &list);
        if (count < 0) {
            *error = "The USB devices could not be listed (" + LibusbText(int(count)) + ")";
            return false;
        }
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d{};
            // A device whose descriptor cannot be read is passed over and does not fail the whole
            // listing.
            if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
            if (d.idVendor == vendorId && d.idProduct == productId)
                devices->push_back({d.idVendor, d.idProduct, PathOf(list[i])});
        }
        libusb_free_device_list(list, 1);
        return true;
    }

    bool Open(uint16_t vendorId, uint16_t productId, const std::string& path, std::string* error) override {
        Close();
        m_nVendorId = vendorId;
        m_nProductId = productId;
        m_strPath = path;
        return OpenDevice(error);
    }

    void Close() override {
        // The order matters: transfers refer to the handle, so the stream ends first, then the
        // claimed interface is released, and the handle is closed last.
        StopIsoStream();
        if (!m_pHandle) return;
        if (m_nClaimed >= 0) libusb_release_interface(m_pHandle, m_nClaimed);
        m_nClaimed = -1;
        libusb_close(m_pHandle);
        m_pHandle = nullptr;
    }

    bool IsOpen() const override { return m_pHandle != nullptr; }

    bool Reset(std::string* error) override {
        if (!CheckOpen(error)) return false;
        const int rc = libusb_reset_device(m_pHandle);
        if (rc == 0) return true;
        if (rc == LIBUSB_ERROR_NOT_FOUND) {
            // The device came back as a new device: open it again at the same path.
            libusb_close(m_pHandle);
            // Cleared before the new attempt, because OpenDevice leaves the member alone when it
            // finds no matching device; IsOpen would otherwise report a handle that is already
            // closed.
            m_pHandle = nullptr;
            return OpenDevice(error);
        }
        *error = "The USB device could not be reset (" + LibusbText(rc) + ")";
        return false;
    }

    bool Configure(int configuration, int interfaceNumber, int alternateSetting, std::string* error) override {
        if (!CheckOpen(error)) return false;
        int current = -1;
        int rc = libusb_get_configuration(m_pHandle, &current);
        // Selecting the active configuration again would make the device do a light reset, so it
        // is set only when it differs. An error from either call reaches the check below.
        if (rc == 0 && current != configuration) rc = libusb_set_configuration(m_pHandle, configuration);
        if (rc != 0) {
            *error = "The USB device could not be configured (" + LibusbText(rc) + ")";
            return false;
        }
        rc = libusb_claim_interface(m_pHandle, interfaceNumber);
        if (rc != 0) {
            *error = "The USB interface could not be claimed (" + LibusbText(rc) + ")";
            return false;
        }
        // Recorded before the alternate setting is chosen, so that Close still releases the
        // interface when that step fails.
        m_nClaimed = interfaceNumber;
        rc = libusb_set_interface_alt_setting(m_pHandle, interfaceNumber, alternateSetting);
        if (rc != 0) {
            *error = "The USB interface's alternate setting could not be selected (" + LibusbText(rc) + ")";
            return false;
        }
        return true;
    }

    bool Unconfigure(std::string* error) override {
        // Nothing claimed counts as success, so the call may be repeated. A device that has been
        // unplugged counts too, since its claim is gone with it.
        if (!m_pHandle || m_nClaimed < 0) return true;
        const int rc = libusb_release_interface(m_pHandle, m_nClaimed);
        m_nClaimed = -1;
        if (rc == 0 || rc == LIBUSB_ERROR_NO_DEVICE) return true;
        *error = "The USB interface could not be released (" + LibusbText(rc) + ")";
        return false;
    }

    bool ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                   uint16_t* transferred, std::string* error) override {
        if (!CheckOpen(error)) return false;
        const int rc = libusb_control_transfer(
            m_pHandle, kVendorIn, request, value,
            index, data, length, kControlTimeoutMs);
        // A negative result is an error code; otherwise it is the number of bytes received, which
        // cannot exceed the 16-bit length and may be less than was asked for.
        if (rc < 0) return RequestFailed(request, rc, error);
        *transferred = uint16_t(rc);
        return true;
    }

    bool ControlOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length,
                    std::string* error) override {
        if (!CheckOpen(error)) return false;
        // libusb takes a non-const buffer for both directions, so the caller's bytes are copied. A
        // null data pointer gives an empty copy and a request without a data stage, whatever
        // length says.
        std::vector<uint8_t> copy(data, data + (data ? length : 0));
        const int rc = libusb_control_transfer(
            m_pHandle, kVendorOut, request, value,
            index, copy.data(), uint16_t(copy.size()), kControlTimeoutMs);
        if (rc < 0) return RequestFailed(request, rc, error);
        return true;
    }

    bool BulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred, unsigned timeoutMs,
                std::string* error) override {
        *transferred = 0;
        if (!CheckOpen(error)) return false;
        int done = 0;
        // The IN bit is added here, so endpoint 0x02 and endpoint 0x82 both read from 0x82.
        const int rc = libusb_bulk_transfer(m_pHandle, uint8_t(endpoint | LIBUSB_ENDPOINT_IN), data, int(length),
                                            &done, timeoutMs);
        *transferred = uint32_t(std::max(done, 0));
        // A time-out after some bytes still hands those bytes over.
        if (rc == 0 || (rc == LIBUSB_ERROR_TIMEOUT && done > 0)) return true;
        return BulkFailed(endpoint, rc, error);
    }

    bool BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, unsigned timeoutMs,
                 std::string* error) override {
        if (!CheckOpen(error)) return false;
        std::vector<uint8_t> copy(data, data + (data ? length : 0));
        int done = 0;
        const int rc = libusb_bulk_transfer(m_pHandle, uint8_t(endpoint & ~LIBUSB_ENDPOINT_IN), copy.data(),
                                            int(copy.size()), &done, timeoutMs);
        if (rc < 0) return BulkFailed(endpoint, rc, error);
        // A short write is reported as a time-out: if 512 of 1024 bytes went out, the caller gets
        // a failure and is not told how many were sent.
        if (uint32_t(done) != copy.size()) return BulkFailed(endpoint, LIBUSB_ERROR_TIMEOUT, error);
        return true;
    }

    bool ClearHalt(uint8_t endpoint, std::string* error) override {
        if (!CheckOpen(error)) return false;
        // The endpoint goes through unchanged, unlike in the bulk calls, so the caller must
        // include the direction bit: 0x82 for the IN side of endpoint 2.
        const int rc = libusb_clear_halt(m_pHandle, endpoint);
        if (rc == 0) return true;
        return BulkFailed(endpoint, rc, error);
    }

    bool StartIsoStream(const TUsbIsoGeometry& g, IUsbIsoSink* sink, std::string* error) override {
        if (!CheckOpen(error)) return false;
        // Zero sizes or counts are refused. A bulk stream must have one packet per transfer,
        // because Completed reports each bulk transfer to the sink as a single packet.
        if (!sink || g.packetSize == 0 || g.packetsPerTransfer == 0 || g.transferCount == 0 ||
            (g.bulk && g.packetsPerTransfer != 1)) {
            *error = "Invalid USB stream";
            return false;
        }
        StopIsoStream();
        m_pSink = sink;
        m_bStopping = false;
        m_nInFlight = 0;
        // Each transfer has one buffer for all its packets: 32 packets of 1024 bytes need 32768
        // bytes, and four such transfers take 131072 in all.
        const uint32_t length = g.packetSize * g.packetsPerTransfer;
        for (uint32_t i = 0; i < g.transferCount; ++i) {
            libusb_transfer* t = libusb_alloc_transfer(g.bulk ? 0 : int(g.packetsPerTransfer));
            auto buffer = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[length]);
            if (!t || !buffer) {
                if (t) libusb_free_transfer(t);
                *error = "Out of memory for the USB transfers";
                // Nothing has been submitted yet, so the pairs made in earlier rounds can be freed
                // at once; the one from this round is not in the lists.
                FreeTransfers();
                return false;
            }
            if (g.bulk) {
                // No time-out: a quiet device leaves its transfers pending until it sends.
                libusb_fill_bulk_transfer(t, m_pHandle, uint8_t(g.endpoint | LIBUSB_ENDPOINT_IN), buffer.get(),
                                          int(length), &CLibusbTransport::Completed, this, 0);
            } else {
                libusb_fill_iso_transfer(t, m_pHandle, g.endpoint, buffer.get(), int(length),
                                         int(g.packetsPerTransfer), &CLibusbTransport::Completed, this, 0);
                libusb_set_iso_packet_lengths(t, g.packetSize);
            }
            m_transfers.push_back(t);
            // Moving the owner does not move the bytes, so the address already stored in the
            // transfer stays valid. The buffer must live as long as its transfer.
            m_buffers.push_back(std::move(buffer));
        }
        for (libusb_transfer* t : m_transfers) {
            // Counted before it is submitted: another thread's synchronous request may run
            // the completion at once.
            ++m_nInFlight;
            const int rc = libusb_submit_transfer(t);
            if (rc != 0) {
                --m_nInFlight;
                *error = "The USB stream could not be started (" + LibusbText(rc) + ")";
                // With nothing in flight the transfers can be freed here. If some were accepted,
                // the stack still owns them, so the event thread is started merely to collect
                // their cancellations, and StopIsoStream then cleans up.
                if (m_nInFlight == 0) {
                    FreeTransfers();
                    return false;
                }
                m_bStopping = true;
                break;
            }
        }
        // Set before the thread starts; set afterwards, it could overwrite the false that a
        // quickly ending EventLoop stores.
        m_bRunning = true;
        m_thread = std::thread([this] { EventLoop(); });
        if (!m_bStopping) return true;
        StopIsoStream();
        return false;
    }

    // Asks for cancellation, waits for the event thread and then frees the transfers. A stream
    // that ended by itself still has a joinable thread and its transfers, so it needs this call as
    // well. It must not be called on the event thread, which would be joining itself. False means
    // that some transfers did not come back in time.
    bool StopIsoStream() override {
        if (!m_thread.joinable()) return true;
        m_bStopping = true;
        for (libusb_transfer* t : m_transfers) libusb_cancel_transfer(t);  // those not in flight refuse
        m_thread.join();
        if (m_nInFlight != 0) {
            // Still owned by the stack, which may yet write to them: they are given up, never
            // freed.
            m_transfers.clear();
            for (auto& buffer : m_buffers) static_cast<void>(buffer.release());
            m_buffers.clear();
            return false;
        }
        FreeTransfers();
        return true;
    }

    bool IsIsoStreamRunning() const override { return m_bRunning; }

private:
    // Creates the context on first use and keeps it until destruction, so a failed attempt can be
    // repeated by a later call.
    bool Context(std::string* error) {
        if (m_pContext) return true;
        const int rc = libusb_init(&m_pContext);
        if (rc == 0) return true;
        m_pContext = nullptr;
        *error = "The USB system is not available (" + LibusbText(rc) + ")";
        return false;
    }

    bool CheckOpen(std::string* error) const {
        if (m_pHandle) return true;
        *error = "The USB device is not open";
        return false;
    }

    static bool RequestFailed(uint8_t request, int rc, std::string* error) {
        *error = "USB request " + std::to_string(request) + " failed (" + LibusbText(rc) + ")";
        return false;
    }

    static bool BulkFailed(uint8_t endpoint, int rc, std::string* error) {
        char ep[8];
        std::snprintf(ep, sizeof ep, "0x%02x", endpoint);
        *error = std::string("USB endpoint ") + ep + " failed (" + LibusbText(rc) + ")";
        return false;
    }

    // Looks for the device with the remembered ids at exactly the remembered path. Matching
    // devices at other paths are not opened but collected for the error text, for example "1-2",
    // "3-1.4", so the user can see where the device is now.
    bool OpenDevice(std::string* error) {
        if (!Context(error)) return false;
        const std::string ids = IdText(m_nVendorId, m_nProductId);
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_pContext, &list);
        if (count < 0) {
            *error = "The USB devices could not be listed (" + LibusbText(int(count)) + ")";
            return false;
        }
        libusb_device* found = nullptr;
        std::string others;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != m_nVendorId ||
                d.idProduct != m_nProductId)
                continue;
            const std::string path = PathOf(list[i]);
            if (path == m_strPath) {
                found = list[i];
                break;
            }
            others += (others.empty() ? "\"" : ", \"") + path + "\"";
        }
        int rc = LIBUSB_ERROR_NOT_FOUND;
        // Must come before the list is freed, since freeing drops the list's references to its
        // devices. An open handle holds its own reference and outlives the list.
        if (found) rc = libusb_open(found, &m_pHandle);
        libusb_free_device_list(list, 1);
        if (!found) {
            *error = others.empty() ? "No USB device " + ids + " is attached"
                                    : "No USB device " + ids + " at \"" + m_strPath + "\" (attached at " + others + ")";
            return false;
        }
        if (rc != 0) {
            m_pHandle = nullptr;
            *error = "The USB device " + ids + " at \"" + m_strPath + "\" could not be opened (" + LibusbText(rc) + ")";
            if (rc == LIBUSB_ERROR_ACCESS) *error += "; the user needs access to it through a udev rule";
            return false;
        }
        // Lets libusb detach a kernel driver when an interface is claimed and attach it again on
        // release. The result is ignored because not every platform supports this.
        libusb_set_auto_detach_kernel_driver(m_pHandle, 1);
        return true;
    }

    // Runs when a transfer finishes, on whichever thread is handling libusb events. It hands the
    // packets to the sink and either submits the same transfer again or takes it out of the
    // in-flight count; EventLoop ends once that count reaches zero.
    static void LIBUSB_CALL Completed(libusb_transfer* t) {
        auto* self = static_cast<CLibusbTransport*>(t->user_data);
        // Once a stop has begun the sink gets no more data; the transfer is only counted out.
        if (!self->m_bStopping && t->status != LIBUSB_TRANSFER_CANCELLED) {
            std::vector<TUsbIsoPacket>& packets = self->m_packets;
            const int status = t->status == LIBUSB_TRANSFER_COMPLETED ? 0 : int(t->status);
            if (t->type == LIBUSB_TRANSFER_TYPE_BULK) {
                // A bulk transfer is one packet of what the device sent.
                packets.assign(1, {status, uint32_t(std::max(t->actual_length, 0)), t->buffer});
            } else {
                packets.resize(size_t(t->num_iso_packets));
                for (int i = 0; i < t->num_iso_packets; ++i) {
                    const libusb_iso_packet_descriptor& d = t->iso_packet_desc[i];
                    // Each packet has its own status and length, so one bad packet does not spoil
                    // the rest. The buffer address assumes equal packet sizes, as set in
                    // StartIsoStream: with 1024-byte packets, packet 3 starts at byte 3072 however
                    // little the earlier ones received.
                    packets[size_t(i)] = {d.status == LIBUSB_TRANSFER_COMPLETED ? 0 : int(d.status), d.actual_length,
                                          libusb_get_iso_packet_buffer_simple(t, unsigned(i))};
                }
            }
            // Resubmitting hands the buffer back to libusb, so the sink must finish with the
            // packets before it returns. A false from the sink, a stop or a refused submit retires
            // this transfer, while the others go on.
            if (self->m_pSink->OnTransferComplete(status, packets.data(), uint32_t(packets.size())) &&
                !self->m_bStopping && libusb_submit_transfer(t) == 0)
                return;
        }
        --self->m_nInFlight;
    }

    // Serves events until no transfer is in flight. The time limit starts only when a stop is
    // first seen, so a quiet stream may run without end, but a stop waits about two seconds at
    // most for cancelled transfers.
    void EventLoop() {
        std::chrono::steady_clock::time_point deadline{};
        bool stopSeen = false;
        while (m_nInFlight > 0) {
            if (m_bStopping && !stopSeen) {
                stopSeen = true;
                deadline = std::chrono::steady_clock::now() + kStopTimeout;
            }
            if (stopSeen && std::chrono::steady_clock::now() > deadline) break;
            // Waits at most 50 ms for events, so that a stop or a passed deadline is noticed even
            // when no transfer completes.
            timeval tv{0, 50000};
            libusb_handle_events_timeout_completed(m_pContext, &tv, nullptr);
        }
        // Cleared before the sink is told, so a sink that asks from OnStreamEnded already sees the
        // stream as not running.
        m_bRunning = false;
        m_pSink->OnStreamEnded();
    }

    // Allowed only when no transfer is in flight, because libusb may still write to the buffers of
    // a submitted one. Transfers go before the buffers they point to.
    void FreeTransfers() {
        for (libusb_transfer* t : m_transfers) libusb_free_transfer(t);
        m_transfers.clear();
        m_buffers.clear();
    }

    libusb_context* m_pContext = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
    uint16_t m_nVendorId = 0;
    uint16_t m_nProductId = 0;
    std::string m_strPath;
    // The claimed interface, or -1 for none, since 0 is a valid interface number.
    int m_nClaimed = -1;

    IUsbIsoSink* m_pSink = nullptr;
    std::vector<libusb_transfer*> m_transfers;
    std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
    std::vector<TUsbIsoPacket> m_packets;  // the event thread's scratch
    std::thread m_thread;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bRunning{false};
    // Submitted transfers not yet retired. A resubmitted one stays counted throughout, so the
    // count cannot touch zero between two rounds and end the event loop early.
    std::atomic<int> m_nInFlight{0};
};

}  // namespace

std::unique_ptr<IUsbTransport> CreateLibusbTransport() { return std::make_unique<CLibusbTransport>(); }

}  // namespace halvarn
