/*
 * Plays a USB device and its transport in memory, so that streaming and control code can run
 * without hardware. The transport checks that it is open, logs its calls and passes requests on to
 * a shared device, which answers them from its registers, parameter store and packet queues. While
 * a stream runs, one event thread copies fed bytes into transfer buffers and hands them to the
 * sink, adding errors, empty packets and short packets on a fixed pattern. m_mutex guards the fed
 * bytes, the logs and the device state shared between that thread and its callers, and m_cv
 * announces progress. A stream needs an open transport, and stopping it joins the thread.
 */
#include "simulated_usb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace halvarn::test {

namespace {

constexpr int kPipeError = -9;  // a stalled request, as libusb numbers it

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a trace in
// failure messages.
void PrintTo(const ControlTrace& t, std::ostream* os) {
    *os << (t.in ? "in " : "out ") << int(t.request) << " value " << t.value << " index " << t.index << " [";
    for (size_t i = 0; i < t.data.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", t.data[i]);
        *os << (i ? " " : "") << hex;
    }
    *os << "]";
}

SimulatedUsbDevice::SimulatedUsbDevice() {
    // An erased store: every byte 0xFF, so F_XTAL is not a number until one is written.
    std::memset(m_params, 0xFF, sizeof m_params);
    // Registers as the oscillator comes from the factory for 10 MHz: HS_DIV 11, N1 44,
    // RFREQ ~42.0 with a 114.285 MHz crystal.
    m_registers = {{7, 0xE1}, {8, 0xC2}, {9, 0xA0}, {10, 0x12}, {11, 0x34}, {12, 0x56}, {135, 0}, {137, 0}};
}

// Drops the bytes already delivered before appending, so the buffer holds only what is left. The
// read index must go back to 0 under the same lock: with 10 bytes stored and 6 delivered, feeding
// 5 leaves 9 and starts again at 0.
void SimulatedUsbDevice::Feed(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(m_pendingAt));
    m_pendingAt = 0;
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
}

// Sets the number of coming transfers that end in an error, replacing any count still left. The
// event thread counts it down.
void SimulatedUsbDevice::FailTransfers(uint32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failTransfers = count;
}

// Waits until the fed bytes and requested failures are used up and the sink has returned from its
// last call, which is what m_bBusy tracks. It returns false on timeout, and true as well when the
// event thread is not running, even with bytes left over.
bool SimulatedUsbDevice::WaitDelivered(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return (m_pendingAt == m_pending.size() && m_failTransfers == 0 && !m_bBusy) || !m_threadRunning; });
}

std::vector<ControlTrace> SimulatedUsbDevice::TakeTrace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The exchange empties the log while reading it, so a caller gets only the requests made since
    // the previous call.
    return std::exchange(m_trace, {});
}

bool SimulatedUsbDevice::Streaming() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStreaming;
}

bool SimulatedUsbDevice::Configured() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bConfigured;
}

TUsbIsoGeometry SimulatedUsbDevice::LastGeometry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_geometry;
}

std::map<uint8_t, uint8_t> SimulatedUsbDevice::Registers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers;
}

void SimulatedUsbDevice::SetRegisters(const std::map<uint8_t, uint8_t>& registers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // This merges: registers that are not named keep their values.
    for (const auto& [n, v] : registers) m_registers[n] = v;
}

std::vector<uint8_t> SimulatedUsbDevice::Parameters(uint16_t first, uint16_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller must keep first + count within the store.
    return std::vector<uint8_t>(m_params + first, m_params + first + count);
}

void SimulatedUsbDevice::SetParameters(uint16_t first, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Writes straight into the store, so it leaves no control trace and is not bound by the 8-byte
    // limit of request 4.
    std::memcpy(m_params + first, bytes.data(), bytes.size());
}

void PrintTo(const BulkTrace& t, std::ostream* os) {
    *os << "bulk " << std::hex << int(t.endpoint) << " [";
    // The cast makes the stream print a number; a uint8_t would come out as a character.
    for (uint8_t b : t.data) *os << " " << int(b);
    *os << " ]" << std::dec;
}

// Packets are read back in the order queued. The endpoint must include the direction bit, 0x81 and
// not 1, because BulkIn sets that bit before the lookup.
void SimulatedUsbDevice::QueueBulkIn(uint8_t endpoint, const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bulkIn[endpoint].push_back(packet);
}

std::vector<BulkTrace> SimulatedUsbDevice::TakeBulkTrace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_bulkTrace, {});
}

bool SimulatedUsbDevice::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred,
                              std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    char ep[8];
    std::snprintf(ep, sizeof ep, "0x%02x", endpoint);
    BulkTrace t{endpoint, {}};
    // A forced failure is logged with empty data, so a test can still see that the transfer was
    // attempted.
    if (int(endpoint) == failBulkEndpoint) {
        *error = std::string("USB endpoint ") + ep + " failed (Pipe error)";
        m_bulkTrace.push_back(t);
        return false;
    }
    if (endpoint & 0x80) {
        auto& queue = m_bulkIn[endpoint];
        // An empty queue acts as a timeout and is not logged, so polling for a packet does not
        // fill the trace.
        if (queue.empty()) {
            *error = std::string("USB endpoint ") + ep + " failed (Operation timed out)";
            return false;
        }
        const std::vector<uint8_t> packet = queue.front();
        queue.erase(queue.begin());
        // A packet longer than the caller's buffer is cut and the rest is lost, since it has
        // already left the queue: a 64-byte packet read with length 16 loses 48 bytes.
        const uint32_t n = std::min<uint32_t>(uint32_t(packet.size()), length);
        std::memcpy(data, packet.data(), n);
        *transferred = n;
        t.data.assign(packet.begin(), packet.begin() + n);
    } else {
        t.data.assign(data, data + length);
        *transferred = length;
    }
    m_bulkTrace.push_back(t);
    return true;
}

bool SimulatedUsbDevice::Control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                 uint16_t length, uint16_t* transferred, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ControlTrace t{in, request, value, index, {}};
    // Stalled requests are logged too, with whatever data the trace holds by then. An OUT request
    // stopped by failRequest therefore shows no payload, while one rejected further down does.
    auto stall = [&] {
        *error = "USB request " + std::to_string(request) + " failed (Pipe error)";
        m_trace.push_back(t);
        return false;
    };
    if (int(request) == failRequest) return stall();
    std::vector<uint8_t> reply;
    if (in) {
        switch (request) {
        case 2: reply = {uint8_t(m_bStreaming ? 1 : 0)}; break;
        case 3:
            // Here value is the byte count and index the start, while request 4 takes its start
            // from value. The 16-bit operands are widened to int before the addition, so the sum
            // cannot wrap past the check.
            if (index + value > int(sizeof m_params)) return stall();
            reply.assign(m_params + index, m_params + index + value);
            break;
        case 6:
            // The reply has a fixed order of eight bytes: registers 7 to 12, then 135 and 137.
            for (uint8_t n : {7, 8, 9, 10, 11, 12, 135, 137}) reply.push_back(m_registers[n]);
            break;
        case 21: reply = {m_controlByte}; break;
        default: return stall();
        }
        // The reply is cut to the caller's length, and the trace records only the bytes handed
        // over.
        const uint16_t n = uint16_t(std::min<size_t>(reply.size(), length));
        std::memcpy(data, reply.data(), n);
        *transferred = n;
        t.data.assign(reply.begin(), reply.begin() + n);
    } else {
        t.data.assign(data, data + length);
        switch (request) {
        // This flag is what request 2 and Streaming report; it does not start or hold back the
        // event thread.
        case 1: m_bStreaming = value != 0; break;
        case 4:
            // A write carries 1 to 8 bytes and must end inside the store; with value 10 and length
            // 8 it fills bytes 10 to 17.
            if (length < 1 || length > 8 || value + length > int(sizeof m_params)) return stall();
            std::memcpy(m_params + value, data, length);
            break;
        case 8:
            // The payload is pairs of register number and value, such as 7, 0xE1, 8, 0xC2. An odd
            // length is refused before any register changes.
            if (length % 2) return stall();
            for (uint16_t i = 0; i < length; i += 2) m_registers[data[i]] = data[i + 1];
            break;
        case 20: m_controlByte = uint8_t(value); break;
        default: return stall();
        }
    }
    m_trace.push_back(t);
    return true;
}

bool SimulatedUsbDevice::Start(const TUsbIsoGeometry& g, IUsbIsoSink* sink, std::string* error) {
    // A thread that has ended by itself stays joinable, so Stop must be called before the next
    // Start even if the sink retired every transfer.
    if (m_thread.joinable()) {
        *error = "The stream is already running";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_geometry = g;
    }
    // The pool: each transfer's buffer lives from the start of the stream to its end.
    m_pool.clear();
    for (uint32_t i = 0; i < g.transferCount; ++i) {
        // Widening to size_t first keeps the product from overflowing 32 bits.
        m_pool.emplace_back(new uint8_t[size_t(g.packetSize) * g.packetsPerTransfer]);
        ++m_liveTransfers;
        ++m_everAllocated;
    }
    m_stop = false;
    // Set before the thread exists, so that a WaitDelivered right after Start does not take the
    // stream for ended.
    m_threadRunning = true;
    // The geometry is copied because the caller's reference may be gone while the thread runs. The
    // sink is held as a plain pointer and must outlive the stream.
    m_thread = std::thread([this, g, sink] { EventLoop(g, sink); });
    return true;
}

// Calling it again is harmless, as a joined thread is no longer joinable. It must not be called
// from a sink callback, because the event thread cannot join itself.
bool SimulatedUsbDevice::Stop() {
    if (!m_thread.joinable()) return true;
    m_stop = true;
    m_cv.notify_all();
    m_thread.join();
    return true;
}

// Fills one bulk transfer as a single packet and returns how many fed bytes it used. The caller
// holds m_mutex. Numbers start at 1: with badPacketEvery = 4, transfers 4 and 8 fail while 1, 5
// and 9 come back empty.
uint64_t SimulatedUsbDevice::FillBulkTransfer(const TUsbIsoGeometry& g, uint8_t* buffer, uint64_t number,
                                              int* status, TUsbIsoPacket* packet) {
    *packet = {0, 0, buffer};
    const bool bad = badPacketEvery && number % badPacketEvery == 0;
    if (m_failTransfers > 0 || bad) {
        // A transfer that fails by the regular pattern does not use up one of the failures
        // requested through FailTransfers.
        if (!bad) --m_failTransfers;
        *status = 1;
        // The filler is reported at full length, so a sink that used the data of a failed transfer
        // would show it in its output. No fed bytes are consumed; they go out in a later transfer.
        std::memset(buffer, 0xEE, g.packetSize);
        *packet = {1, g.packetSize, buffer};
        return 0;
    }
    if (badPacketEvery && number % badPacketEvery == 1) return 0;  // an empty transfer
    // Full transfers mostly, and now and then a short one.
    const uint32_t want = number % 7 == 3 ? g.packetSize / 3 + 1 : g.packetSize;
    // Takes no more than is left, possibly 0. With a packet size of 512, transfer 3 wants 512 / 3
    // + 1 = 171 bytes but carries 100 if only 100 remain.
    const uint32_t n = uint32_t(std::min<size_t>(want, m_pending.size() - m_pendingAt));
    if (n) std::memcpy(buffer, m_pending.data() + m_pendingAt, n);
    m_pendingAt += n;
    packet->length = n;
    return n;
}

// Takes m_mutex itself, so a caller must not already hold it.
void SimulatedUsbDevice::Call(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> SimulatedUsbDevice::TakeCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_calls, {});
}

// Completes the transfers in turn: it fills one buffer under the lock, calls the sink without it,
// and retires the transfer if the sink returns false. The loop ends on a stop request or once
// every transfer is retired.
void SimulatedUsbDevice::EventLoop(TUsbIsoGeometry g, IUsbIsoSink* sink) {
    std::vector<std::unique_ptr<uint8_t[]>>& pool = m_pool;
    std::vector<bool> retired(g.transferCount, false);
    uint32_t inFlight = g.transferCount;
    std::vector<TUsbIsoPacket> packets(g.packetsPerTransfer);
    uint64_t packetNumber = 0;
    uint32_t next = 0;
    while (!m_stop && inFlight > 0) {
        // The loop condition guarantees that at least one transfer is still active, so this search
        // comes to an end.
        if (retired[next]) {
            next = (next + 1) % g.transferCount;
            continue;
        }
        // While the hook returns true for the bytes delivered so far, no transfer completes. Going
        // back to the loop condition keeps a held stream stoppable.
        if (holdWhile && holdWhile(m_delivered.load())) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        uint8_t* buffer = pool[next].get();
        int status = 0;
        uint64_t bytes = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait releases the lock, so Feed can add bytes meanwhile. Either way a transfer
            // is completed afterwards, carrying empty packets if there is still nothing to send.
            if (m_pendingAt == m_pending.size() && m_failTransfers == 0) {
                // A quiet bus: the transfers come back empty about once a millisecond.
                m_cv.notify_all();
                m_cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return m_stop.load(); });
            }
            // Raised under the same lock as the copying, so WaitDelivered cannot see the bytes as
            // consumed before the sink has received them.
            m_bBusy = true;
            if (g.bulk) {
                // For a bulk stream packetNumber counts transfers; for an isochronous one it
                // counts packets.
                bytes = FillBulkTransfer(g, buffer, ++packetNumber, &status, &packets[0]);
            } else if (m_failTransfers > 0) {
                --m_failTransfers;
                status = 1;  // a transfer error
            }
            for (uint32_t i = 0; !g.bulk && i < g.packetsPerTransfer; ++i) {
                uint8_t* at = buffer + size_t(i) * g.packetSize;
                TUsbIsoPacket& p = packets[i];
                p = {0, 0, at};
                ++packetNumber;
                if (badPacketEvery && packetNumber % badPacketEvery == 0) {
                    std::memset(at, 0xEE, g.packetSize);
                    // One packet can fail while the transfer status stays 0, so a sink has to
                    // check both.
                    p = {-1, g.packetSize, at};
                    continue;
                }
                if (badPacketEvery && packetNumber % badPacketEvery == 1) continue;  // empty
                // In a failed transfer the remaining packets stay at length 0 and consume nothing,
                // so the fed bytes arrive later and in order.
                if (status != 0) continue;
                // Full packets mostly, and now and then a short one.
                const uint32_t want = packetNumber % 7 == 3 ? g.packetSize / 3 + 1 : g.packetSize;
                const uint32_t n = uint32_t(std::min<size_t>(want, m_pending.size() - m_pendingAt));
                if (n) std::memcpy(at, m_pending.data() + m_pendingAt, n);
                m_pendingAt += n;
                p.length = n;
                bytes += n;
            }
        }
        // The lock is released here, so the sink may call device methods that take m_mutex without
        // a deadlock.
        const bool again = sink->OnTransferComplete(status, packets.data(), g.packetsPerTransfer);
        // Counted after the callback, so holdWhile sees only bytes the sink has already been
        // given.
        m_delivered += bytes;
        if (!again) {
            retired[next] = true;
            --inFlight;
        }
        next = (next + 1) % g.transferCount;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bBusy = false;
        }
        m_cv.notify_all();
    }
    // The sink hears of the end before the buffers are freed, because the packets it was given
    // point into them.
    sink->OnStreamEnded();
    pool.clear();
    m_liveTransfers -= int(g.transferCount);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadRunning = false;
    }
    m_cv.notify_all();
}

bool SimulatedUsbTransport::ListDevices(uint16_t vendorId, uint16_t productId, std::vector<TUsbDeviceInfo>* devices,
                                        std::string*) {
    // The list is replaced, not extended, and finding no match still counts as success.
    devices->clear();
    for (const auto& d : m_device->attached)
        if (d.vendorId == vendorId && d.productId == productId) devices->push_back(d);
    return true;
}

bool SimulatedUsbTransport::Open(uint16_t vendorId, uint16_t productId, const std::string& path, std::string* error) {
    // Reopening first ends any stream and closes the earlier session, so those calls appear in the
    // log ahead of the new open.
    Close();
    m_device->Call("open " + path);
    std::vector<TUsbDeviceInfo> devices;
    if (!ListDevices(vendorId, productId, &devices, error)) return false;
    for (const auto& d : devices)
        if (d.path == path) return m_bOpen = true;
    *error = "No USB device at \"" + path + "\" (simulated)";
    return false;
}

void SimulatedUsbTransport::Close() {
    // The stream goes first, so the event thread has ended before the device loses its
    // configuration.
    StopIsoStream();
    if (m_bOpen) {
        // Logged before the lock below is taken, because Call locks the same mutex. A second Close
        // logs nothing.
        m_device->Call("close");
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->m_bConfigured = false;
    }
    m_bOpen = false;
}

bool SimulatedUsbTransport::Reset(std::string* error) {
    m_device->Call("reset");
    if (m_bOpen) return true;
    *error = "The USB device is not open";
    return false;
}

bool SimulatedUsbTransport::Configure(int configuration, int interfaceNumber, int alternateSetting,
                                      std::string* error) {
    m_device->Call("configure " + std::to_string(configuration) + " " + std::to_string(interfaceNumber) + " " +
                   std::to_string(alternateSetting));
    // Only configuration 1, interface 0 and the device's own alternate setting are accepted. The
    // attempt is logged first, so a refused one shows up as well.
    if (!m_bOpen || configuration != 1 || interfaceNumber != 0 || alternateSetting != m_device->alternateSetting) {
        *error = "Unexpected configuration";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->m_bConfigured = true;
    return true;
}

bool SimulatedUsbTransport::Unconfigure(std::string*) {
    m_device->Call("unconfigure");
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->m_bConfigured = false;
    return true;
}

bool SimulatedUsbTransport::ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                      uint16_t length, uint16_t* transferred, std::string* error) {
    // A request on a closed transport never reaches the device, so it leaves no control trace.
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    return m_device->Control(true, request, value, index, data, length, transferred, error);
}

bool SimulatedUsbTransport::ControlOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                                       uint16_t length, std::string* error) {
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    uint16_t unused = 0;
    // Control takes one mutable pointer for both directions; its OUT branch only reads from it,
    // which is what makes the cast acceptable.
    return m_device->Control(false, request, value, index, const_cast<uint8_t*>(data), length, &unused, error);
}

bool SimulatedUsbTransport::BulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred,
                                   unsigned, std::string* error) {
    *transferred = 0;
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    // Setting bit 7 marks the IN direction, so 1 and 0x81 both address 0x81. BulkOut clears the
    // bit in the same way.
    return m_device->Bulk(uint8_t(endpoint | 0x80), data, length, transferred, error);
}

bool SimulatedUsbTransport::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, unsigned,
                                    std::string* error) {
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    uint32_t unused = 0;
    return m_device->Bulk(uint8_t(endpoint & 0x7F), const_cast<uint8_t*>(data), length, &unused, error);
}

bool SimulatedUsbTransport::ClearHalt(uint8_t endpoint, std::string* error) {
    char ep[8];
    std::snprintf(ep, sizeof ep, "0x%02x", endpoint);
    m_device->Call(std::string("clear halt ") + ep);
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    // An endpoint set to fail stays failed: clearing the halt does not bring it back. The
    // comparison uses the full address with its direction bit.
    if (int(endpoint) == m_device->failBulkEndpoint) {
        *error = std::string("USB endpoint ") + ep + " failed (Pipe error)";
        return false;
    }
    return true;
}

bool SimulatedUsbTransport::StartIsoStream(const TUsbIsoGeometry& geometry, IUsbIsoSink* sink, std::string* error) {
    char ep[8];
    std::snprintf(ep, sizeof ep, "0x%02x", geometry.endpoint);
    // The log entry reads like "stream 0x82 bulk 512 x 8", with the packet size followed by the
    // number of transfers.
    m_device->Call(std::string("stream ") + ep + (geometry.bulk ? " bulk " : " iso ") +
                   std::to_string(geometry.packetSize) + " x " +
                   std::to_string(geometry.transferCount));
    if (!m_bOpen) {
        *error = "The USB device is not open";
        return false;
    }
    m_bStreamStarted = m_device->Start(geometry, sink, error);
    return m_bStreamStarted;
}

bool SimulatedUsbTransport::StopIsoStream() {
    // Without a started stream nothing is logged, which lets Close call this unconditionally.
    if (!m_bStreamStarted) return true;
    m_device->Call("stop stream");
    m_bStreamStarted = false;
    return m_device->Stop();
}

SimulatedUsbInstalled::SimulatedUsbInstalled(std::shared_ptr<SimulatedUsbDevice> device) {
    // The lambda holds its own shared pointer, so the device lives at least as long as the
    // factory, and each transport made by it gets the same device.
    SetUsbTransportFactory([device] { return std::make_unique<SimulatedUsbTransport>(device); });
}

// An empty factory is put back, not the one installed before, so these objects should not be
// nested.
SimulatedUsbInstalled::~SimulatedUsbInstalled() { SetUsbTransportFactory({}); }

}  // namespace halvarn::test
