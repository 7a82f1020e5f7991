/*
 * Controls the device and the reader that receives its stream. Open resets and configures the
 * device; StartTransfer then starts a reader on the shared buffer before switching streaming on,
 * and StopTransfer shuts the reader down before switching streaming off. Close includes
 * StopTransfer, so it may be called in any state. Stream operations report through m_strErrorText,
 * while control-byte requests use a separate text behind a mutex because they may come from other
 * threads.
 */
#include "pipeline/usb_interface.h"

#include <new>

#include "pipeline/usb_interface_reader.h"

namespace halvarn {

namespace {

constexpr uint32_t kTransferHeaderBytes = 16;
constexpr uint32_t kPacketDescriptorBytes = 12;

}  // namespace

CMorvaneUSBInterface::CMorvaneUSBInterface(int type, const CIngestDeviceSettings* settings, uint32_t packetSize,
                                           uint32_t packetsPerTransfer, uint32_t transferBuffers,
                                           std::unique_ptr<IUsbTransport> transport)
    : CUSBIOIngestDevice(type, settings, std::move(transport)) {
    m_geometry.endpoint = kStreamEndpoint;
    m_geometry.packetSize = packetSize;
    m_geometry.packetsPerTransfer = packetsPerTransfer;
    m_geometry.transferCount = transferBuffers;
}

// The reader holds a pointer to the buffer, so it must be shut down by Close before the buffer is
// freed.
CMorvaneUSBInterface::~CMorvaneUSBInterface() {
    Close();
    FreeBuffer();
}

CMorvaneUSBHRITInterface::CMorvaneUSBHRITInterface(const CIngestDeviceSettings* settings,
                                                   std::unique_ptr<IUsbTransport> transport)
    : CMorvaneUSBInterface(kIngestDeviceUSBHRIT, settings, kPacketSize, kPacketsPerTransfer, kTransferBuffers,
                           std::move(transport)) {}

CMorvaneUSBLRITInterface::CMorvaneUSBLRITInterface(const CIngestDeviceSettings* settings,
                                                   std::unique_ptr<IUsbTransport> transport)
    : CMorvaneUSBInterface(kIngestDeviceUSBLRIT, settings, kPacketSize, kPacketsPerTransfer, kTransferBuffers,
                           std::move(transport)) {}

uint32_t CMorvaneUSBInterface::GetTransferBufferSize() const {
    // For LRIT this is 16 * (128 + 12) + 16 = 2256 bytes, for HRIT 16 * (640 + 12) + 16 = 10448.
    return m_geometry.packetsPerTransfer * (m_geometry.packetSize + kPacketDescriptorBytes) + kTransferHeaderBytes;
}

bool CMorvaneUSBInterface::VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                                    bool acceptShort, std::string* error) {
    if (!IsOpen()) {
        *error = "The USB device is not open";
        return false;
    }
    uint16_t got = 0;
    if (!m_pTransport->ControlIn(request, value, index, data, length, &got, error)) return false;
    // A short answer, even an empty one, passes only with acceptShort, and the caller is not told
    // the count. Callers therefore preset their byte to 0.
    if (got == length || (acceptShort && got < length)) return true;
    *error = "The USB device returned " + std::to_string(got) + " of " + std::to_string(length) +
             " bytes to request " + std::to_string(request);
    return false;
}

bool CMorvaneUSBInterface::VendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                                     uint16_t length, std::string* error) {
    if (!IsOpen()) {
        *error = "The USB device is not open";
        return false;
    }
    return m_pTransport->ControlOut(request, value, index, data, length, error);
}

// Success clears the text of an earlier failure. Returning ok unchanged lets callers record the
// outcome and return it in one statement.
bool CMorvaneUSBInterface::RequestResult(bool ok, const std::string& error) {
    std::lock_guard<std::mutex> lock(m_requestErrorMutex);
    m_strRequestError = ok ? std::string() : error;
    return ok;
}

std::string CMorvaneUSBInterface::GetRequestErrorText() const {
    std::lock_guard<std::mutex> lock(m_requestErrorMutex);
    return m_strRequestError;
}

bool CMorvaneUSBInterface::Open() {
    if (!CIngestDevice::Open()) return false;
    // The first failing step skips the rest and leaves its reason in m_strErrorText, which the
    // cleanup must preserve.
    if (!OpenUsbDevice() || !m_pTransport->Reset(&m_strErrorText) ||
        !m_pTransport->Configure(kConfiguration, kInterface, kAlternateSetting, &m_strErrorText)) {
        CloseKeepingError();
        return false;
    }
    return true;
}

bool CMorvaneUSBInterface::Close() {
    // Streaming is stopped while the device is still open and configured, because the off request
    // needs it.
    bool result = StopTransfer();
    if (IsOpen()) {
        std::string error;
        if (!m_pTransport->Unconfigure(&error)) {
            // The earliest failure keeps its text; a later one is reported only if all went well
            // before it.
            if (result) m_strErrorText = error;
            result = false;
        }
        // The transport is closed even when unconfiguring failed, so the handle is not left open.
        m_pTransport->Close();
    }
    return result;
}

bool CMorvaneUSBInterface::StartTransfer() {
    m_strErrorText.clear();
    // A reader from an earlier start is shut down first, so two readers never fill the same
    // buffer.
    if (!ShutdownReader()) {
        m_strErrorText = "The USB stream could not be stopped";
        return false;
    }
    if (!IsOpen()) {
        m_strErrorText = "The USB device is not open";
        return false;
    }
    m_pReader.reset(new (std::nothrow)
                        CMorvaneUSBInterfaceReader(&m_buffer, m_geometry.packetSize, m_geometry.packetsPerTransfer));
    if (!m_pReader) {
        m_strErrorText = "Out of memory";
        return false;
    }
    // The reader is started before the device is told to send, so that it is ready for the first
    // packets.
    if (!m_pReader->Start(*m_pTransport, m_geometry, kMaxIoErrors, &m_strErrorText)) {
        m_pReader.reset();
        return false;
    }
    if (!VendorOut(kUSBRequestStreaming, 1, 0, nullptr, 0, &m_strErrorText)) {
        // Leave no stream running behind a failed start.
        const std::string error = m_strErrorText;
        // Shutting down may change the error text, so the reason for the failed start is put back
        // afterwards.
        ShutdownReader();
        m_strErrorText = error;
        return false;
    }
    return true;
}

bool CMorvaneUSBInterface::StopTransfer() {
    m_strErrorText.clear();
    bool result = true;
    if (!ShutdownReader()) {
        m_strErrorText = "The USB stream could not be stopped";
        result = false;
    }
    // The off request goes out even if the reader would not stop, so the device does not go on
    // sending.
    if (IsOpen()) {
        std::string error;
        if (!m_pTransport->ControlOut(kUSBRequestStreaming, 0, 0, nullptr, 0, &error)) {
            if (result) m_strErrorText = error;
            result = false;
        }
    }
    return result;
}

bool CMorvaneUSBInterface::IsTransferring() {
    uint8_t state = 0;
    // False can also mean that the request failed or that no byte came back, since state starts at
    // 0.
    return VendorIn(kUSBRequestStreamingState, 0, 0, &state, 1, true, &m_strErrorText) && state != 0;
}

bool CMorvaneUSBInterface::GetControlByte(uint8_t* value) {
    if (!value || !m_bHasControlByte) return RequestResult(false, "The device has no control byte");
    std::string error;
    uint8_t byte = 0;
    // The answer goes into a local, so *value is unchanged on failure.
    if (!VendorIn(kUSBRequestGetControlByte, 0, 0, &byte, 1, true, &error)) return RequestResult(false, error);
    *value = byte;
    return RequestResult(true, error);
}

bool CMorvaneUSBInterface::SetControlByte(uint8_t value) {
    if (!m_bHasControlByte) return RequestResult(false, "The device has no control byte");
    std::string error;
    return RequestResult(VendorOut(kUSBRequestSetControlByte, value, 0, nullptr, 0, &error), error);
}

}  // namespace halvarn
