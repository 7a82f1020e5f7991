/*
 * Receives a bulk data stream over USB and exchanges text commands with the receiver on two
 * further endpoints. Open configures the device and readies the command and reply endpoints;
 * StartTransfer then creates a reader whose transfers go into the locked buffer inherited from the
 * base device. TransactUSB needs only a successful Open, not a running stream. Close stops the
 * stream before it gives up the interface.
 */
#include "pipeline/quorum_usb_receiver.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "pipeline/quorum_usb_reply.h"
#include "pipeline/usb_interface_reader.h"

namespace halvarn {

namespace {

constexpr auto kReplyPoll = std::chrono::milliseconds(20);

// Appends every completed transfer that brought bytes; failed and empty ones are dropped.
class CQuorumUSBXRDReceiverReader : public CMorvaneUsbIoReader {
public:
    CQuorumUSBXRDReceiverReader(CLockedDataBuffer* target, uint32_t bufferSize)
        : CMorvaneUsbIoReader(target), m_nBufferSize(bufferSize) {}
    // The stream ends before this part goes: its event thread calls ProcessTransfer.
    ~CQuorumUSBXRDReceiverReader() override { Shutdown(); }

protected:
    void ProcessTransfer(const TUsbIsoPacket* packets, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            const TUsbIsoPacket& p = packets[i];
            if (p.status != 0 || p.length == 0 || !p.data) continue;
            // Each packet was requested with m_nBufferSize bytes, so a longer reported length is
            // cut to that size before the copy.
            m_pTarget->Write(p.data, std::min(p.length, m_nBufferSize));
        }
    }

private:
    uint32_t m_nBufferSize;
};

}  // namespace

CQuorumUSBXRDReceiver::CQuorumUSBXRDReceiver(int type, const CIngestDeviceSettings* settings, uint32_t bufferSize,
                                             uint32_t bufferCount, std::unique_ptr<IUsbTransport> transport)
    : CUSBIOIngestDevice(type, settings, std::move(transport)), m_nBufferSize(bufferSize), m_nBufferCount(bufferCount) {}

CQuorumUSBXRDReceiver::~CQuorumUSBXRDReceiver() {
    // Close ends the stream first, because its reader appends to the buffer that FreeBuffer then
    // releases.
    Close();
    FreeBuffer();
}

CQuorumUSBLRD200BReceiver::CQuorumUSBLRD200BReceiver(const CIngestDeviceSettings* settings,
                                                     std::unique_ptr<IUsbTransport> transport)
    : CQuorumUSBXRDReceiver(kIngestDeviceLRD200B, settings, kBufferSize, kBufferCount, std::move(transport)) {}

bool CQuorumUSBXRDReceiver::Open() {
    if (!CIngestDevice::Open()) return false;
    if (!OpenUsbDevice()) {
        CloseKeepingError();
        return false;
    }
    std::string ignored;
    m_pTransport->Unconfigure(&ignored);  // whatever a previous owner left claimed
    // Clearing an endpoint's halt checks that it exists and leaves it ready.
    bool ok = m_pTransport->Configure(kConfiguration, kInterface, kAlternateSetting, &m_strErrorText);
    // The chain stops at the first failure, so each flag is true only if its endpoint was readied,
    // and the error text stays that of the failing step. TransactUSB refuses to run unless both
    // flags are set. The data endpoint is left to StartTransfer.
    ok = ok && (m_bCommandBound = m_pTransport->ClearHalt(kCommandEndpoint, &m_strErrorText));
    ok = ok && (m_bReplyBound = m_pTransport->ClearHalt(kReplyEndpoint, &m_strErrorText));
    if (!ok) CloseKeepingError();
    return ok;
}

// Carries on after a failed step: the transport is closed even if the stream would not stop or the
// interface could not be released, and the result reports either failure.
bool CQuorumUSBXRDReceiver::Close() {
    bool result = StopTransfer();
    m_bReplyBound = false;
    m_bCommandBound = false;
    if (IsOpen()) {
        std::string error;
        if (!m_pTransport->Unconfigure(&error)) {
            m_strErrorText = error;
            result = false;
        }
        m_pTransport->Close();
    }
    return result;
}

bool CQuorumUSBXRDReceiver::StartTransfer() {
    if (!CIngestDevice::StartTransfer()) return false;
    // A reader left from an earlier start must end before m_pReader is replaced below.
    if (!ShutdownReader()) {
        m_strErrorText = "The USB stream could not be stopped";
        return false;
    }
    if (!IsOpen()) {
        m_strErrorText = "The USB device is not open";
        return false;
    }
    if (!m_pTransport->ClearHalt(kDataEndpoint, &m_strErrorText)) return false;
    m_pReader.reset(new (std::nothrow) CQuorumUSBXRDReceiverReader(&m_buffer, m_nBufferSize));
    if (!m_pReader) {
        m_strErrorText = "Out of memory";
        return false;
    }
    TUsbIsoGeometry geometry;
    geometry.endpoint = kDataEndpoint;
    // The isochronous description also serves the bulk stream: one packet per transfer, as large
    // as the whole buffer. With 32768 bytes and 17 transfers that makes 557056 bytes.
    geometry.packetSize = m_nBufferSize;
    geometry.packetsPerTransfer = 1;
    geometry.transferCount = m_nBufferCount;
    geometry.bulk = true;
    if (!m_pReader->Start(*m_pTransport, geometry, kMaxIoErrors, &m_strErrorText)) {
        m_pReader.reset();
        return false;
    }
    return true;
}

bool CQuorumUSBXRDReceiver::StopTransfer() {
    // The base result is kept until the reader has been shut down, so a failure there does not
    // leave the stream running.
    const bool stopped = CIngestDevice::StopTransfer();
    if (!ShutdownReader()) {
        m_strErrorText = "The USB stream could not be stopped";
        return false;
    }
    return stopped;
}

bool CQuorumUSBXRDReceiver::TransactUSB(const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                                        uint32_t replySize, uint32_t* replyLength, uint64_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Reset before the argument checks, so HasUSBTimedOut speaks for the latest call even when
    // that call is refused.
    m_nUSBTimedOut = 0;
    if (replyLength) *replyLength = 0;
    if (!command || !replyLength || (!reply && replySize)) return false;
    if (!IsOpen() || !m_bCommandBound || !m_bReplyBound) {
        m_strErrorText = "The USB device is not open";
        return false;
    }
    // One deadline covers sending and receiving. The cap of INT32_MAX ms, about 24 days, keeps a
    // huge time-out from overflowing the clock arithmetic.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, uint64_t(INT32_MAX)));
    auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The floor of 1 ms matters once the deadline has passed: a negative remainder cast to
        // unsigned would become an enormous wait.
        return unsigned(std::max<int64_t>(left, 1));
    };
    for (const auto& packet : SplitQuorumUSBCommand(command, commandLength)) {
        if (!m_pTransport->BulkOut(kCommandEndpoint, packet.data(), uint32_t(packet.size()), remainingMs(),
                                   &m_strErrorText))
            return false;
    }
    CQuorumUSBReplyAssembler assembler(reply, replySize);
    uint8_t packet[kQuorumUSBPacketSize];
    for (;;) {
        uint32_t got = 0;
        std::string ignored;  // nothing yet: poll again until the time-out
        const unsigned waitMs = std::min<unsigned>(remainingMs(), unsigned(kReplyPoll.count()));
        if (m_pTransport->BulkIn(kReplyEndpoint, packet, sizeof packet, &got, waitMs, &ignored) &&
            assembler.Add(packet, got)) {
            *replyLength = uint32_t(assembler.GetLength());
            return true;
        }
        // Tested after the read, so even a time-out of 0 gets one attempt at a reply.
        if (Clock::now() >= deadline) break;
        // The pause also follows a packet that leaves the reply incomplete. A reply in four
        // packets therefore takes three pauses, about 60 ms, which the caller's time-out has to
        // allow for.
        std::this_thread::sleep_for(std::min<Clock::duration>(kReplyPoll, deadline - Clock::now()));
    }
    *replyLength = uint32_t(assembler.GetLength());
    // The partial length is still reported, so the caller can inspect what arrived before the
    // deadline.
    m_nUSBTimedOut = 1;
    m_strErrorText = "The receiver did not answer over USB within " + std::to_string(timeoutMs) + " ms";
    return false;
}

}  // namespace halvarn
