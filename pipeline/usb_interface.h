#pragma once
// The maker's USB LRIT and HRIT interfaces (device types 2 and 3). Each delivers the
// demodulated downlink on isochronous endpoint 0x81 once streaming is switched on by a vendor
// request; a reader on the stream's event thread fills the locked double buffer, and each Read
// hands over everything received since the previous one, up to one unit. The LRIT interface
// also carries an Si57x oscillator, set through vendor requests, and stored parameters.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/si57x.h"
#include "pipeline/usbio_ingest_device.h"

namespace halvarn {

// The interfaces' vendor requests.
enum MorvaneUSBRequest : uint8_t {
    kUSBRequestStreaming = 1,        // out, value 1 on / 0 off
    kUSBRequestStreamingState = 2,   // in, 1 byte
    kUSBRequestReadParameter = 3,    // in, value length, index parameter
    kUSBRequestWriteParameter = 4,   // out, value parameter, 1 to 8 bytes
    kUSBRequestReadXORegisters = 6,  // in, value 8, registers 7-12, 135, 137
    kUSBRequestWriteXORegisters = 8, // out, number and value per register
    kUSBRequestSetControlByte = 20,  // out, value the byte
    kUSBRequestGetControlByte = 21,  // in, 1 byte
};

class CMorvaneUSBInterface : public CUSBIOIngestDevice {
public:
    static constexpr uint8_t kStreamEndpoint = 0x81;
    static constexpr uint32_t kMaxIoErrors = 50;
    static constexpr int kConfiguration = 1;
    static constexpr int kInterface = 0;
    static constexpr int kAlternateSetting = 1;

    CMorvaneUSBInterface(int type, const CIngestDeviceSettings* settings, uint32_t packetSize,
                         uint32_t packetsPerTransfer, uint32_t transferBuffers,
                         std::unique_ptr<IUsbTransport> transport);
    ~CMorvaneUSBInterface() override;

    bool Open() override;
    bool Close() override;
    bool StartTransfer() override;
    bool StopTransfer() override;
    bool IsTransferring() override;

    // The interface's control byte; false when the device has none or is not open.
    bool GetControlByte(uint8_t* value);
    bool SetControlByte(uint8_t value);
    // Control-byte and oscillator requests come from other threads than the data link
    // worker: the text of their last failure is kept apart from the device's error text.
    std::string GetRequestErrorText() const;

    const TUsbIsoGeometry& GetGeometry() const { return m_geometry; }
    // One transfer as the driver lays it out: a 16-byte header, 12 bytes of descriptor per
    // packet, then the packets.
    uint32_t GetTransferBufferSize() const;

protected:
    // A vendor request of direction in that must return exactly length bytes (or, with
    // acceptShort, up to length); false with the error text.
    bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length, bool acceptShort,
                  std::string* error);
    bool VendorOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length,
                   std::string* error);
    // Records the outcome of a control-byte or oscillator request.
    bool RequestResult(bool ok, const std::string& error);

    bool m_bHasControlByte = true;
    TUsbIsoGeometry m_geometry;

private:
    mutable std::mutex m_requestErrorMutex;
    std::string m_strRequestError;
};

class CMorvaneUSBHRITInterface : public CMorvaneUSBInterface {
public:
    static constexpr uint32_t kPacketSize = 640;
    static constexpr uint32_t kPacketsPerTransfer = 16;
    static constexpr uint32_t kTransferBuffers = 16;
    explicit CMorvaneUSBHRITInterface(const CIngestDeviceSettings* settings,
                                      std::unique_ptr<IUsbTransport> transport = CreateUsbTransport());
};

class CMorvaneUSBLRITInterface : public CMorvaneUSBInterface {
public:
    static constexpr uint32_t kPacketSize = 128;
    static constexpr uint32_t kPacketsPerTransfer = 16;
    static constexpr uint32_t kTransferBuffers = 16;
    // Stored parameters.
    static constexpr uint16_t kParamXtalValid = 0;
    static constexpr uint16_t kParamSetFrequency = 1;
    static constexpr uint16_t kParamRegisterCount = 2;
    static constexpr uint16_t kParamXtalFrequency = 8;
    static constexpr uint16_t kParamRegisterList = 64;
    static constexpr size_t kMaxStoredListBytes = 64;

    explicit CMorvaneUSBLRITInterface(const CIngestDeviceSettings* settings,
                                      std::unique_ptr<IUsbTransport> transport = CreateUsbTransport());

    // The oscillator's output frequency in MHz from the stored F_XTAL and the registers.
    bool GetXOFrequency(double* mhz);
    // Sets the oscillator to mhz; with store also as the start-up frequency. Nothing is
    // written when no divider pair reaches the frequency.
    bool SetXOFrequency(double mhz, bool store);

    bool ReadXtalValidFlag(bool* valid);
    bool ReadSetFrequencyFlag(bool* set);
    bool ReadXtalFrequency(double* mhz);
    bool SetXtalValidFlag(bool valid);
    bool WriteSetFrequencyFlag(bool set);
    // 0, negative and non-finite values are refused.
    bool WriteXtalFrequency(double mhz);

    bool ReadOscillatorRegisters(TXORegisterMap* registers);
    bool WriteOscillatorRegisters(const TXORegisterList& registers);
    // Stores the list as the start-up registers; a list of more than 64 bytes is refused.
    bool StoreStartupRegisters(const TXORegisterList& registers);
    static int GetHSDivider(const TXORegisterMap& r) { return si57x::GetHSDivider(r); }
    static int GetN1Divider(const TXORegisterMap& r) { return si57x::GetN1Divider(r); }
    static uint64_t GetRFREQ(const TXORegisterMap& r) { return si57x::GetRFREQ(r); }

private:
    bool ReadParameter(uint16_t parameter, uint8_t* data, uint16_t length, std::string* error);
    bool WriteParameter(uint16_t parameter, const uint8_t* data, uint16_t length, std::string* error);
    bool ReadFlag(uint16_t parameter, bool* value, std::string* error);
    bool WriteFlag(uint16_t parameter, bool value, std::string* error);
    bool ReadXtal(double* mhz, std::string* error);
    bool ReadRegisters(TXORegisterMap* registers, std::string* error);
    bool WriteRegisters(const TXORegisterList& registers, std::string* error);
    bool StoreRegisters(const TXORegisterList& registers, std::string* error);
};

}  // namespace halvarn
