#pragma once
// CCSDS source packets (CP_PDU) of the xRIT and GK-2A UHRIT streams, their error control
// checkers, and the transport file header (TP_PDU) that opens the first packet of every
// xRIT file. Every accessor answers false when the unit does not hold its field's bytes.
// Multi-byte fields are big-endian.
#include <cstdint>

#include "foundation/checksum.h"
#include "foundation/data_unit.h"

namespace halvarn {

class CCPPDU : public CDataUnit {
public:
    static constexpr uint64_t kPrimaryHeaderSize = 6;

    // The unit's size is header + largest data field + trailer.
    CCPPDU(uint64_t headerSize, uint64_t maxDataField, uint64_t trailerSize);
    CCPPDU(uint64_t headerSize, uint64_t maxDataField, uint64_t trailerSize, const void* bytes,
           uint64_t length, bool final);
    ~CCPPDU() override;

    // Reads one packet: the primary header, then the rest its data length announces.
    bool ReadFile(int handle) override;
    bool ReadSource(CByteSource* source) override;
    // Final, and exactly header size + data length + 1 bytes (data length not 0).
    bool IsComplete() const override;
    bool IsFill() const override { return false; }

    virtual bool GetVersion(uint8_t* version) const;
    virtual bool SetVersion(uint8_t version);
    virtual bool GetType(uint8_t* type) const;
    virtual bool SetType(uint8_t type);
    virtual bool GetSecondaryHeaderFlag(bool* flag) const;
    virtual bool SetSecondaryHeaderFlag(bool flag);
    virtual bool GetAPID(uint16_t* apid) const;
    virtual bool SetAPID(uint16_t apid);
    // 1 first segment, 0 continuation, 2 last segment, 3 unsegmented.
    virtual bool GetSequenceFlags(uint8_t* flags) const;
    virtual bool SetSequenceFlags(uint8_t flags);
    virtual bool GetSequenceCounter(uint16_t* counter) const;
    virtual bool SetSequenceCounter(uint16_t counter);
    virtual bool GetDataLength(uint16_t* length) const;
    virtual bool SetDataLength(uint16_t length);
    virtual bool GetDataField(uint8_t** field, uint64_t* size, bool includeTrailer);
    virtual bool GetDataFieldSize(uint64_t* size, bool includeTrailer) const;
    virtual uint64_t GetMaxDataFieldSize(bool includeTrailer) const;
    // The trailer as a 2-, 4- or 8-byte big-endian number into a value of that size.
    virtual bool ReadErrorControl(void* value, uint64_t size) const;
    virtual bool WriteErrorControl(uint64_t value, uint64_t size);

    uint64_t GetHeaderSize() const { return headerSize_; }
    uint64_t GetTrailerSize() const { return trailerSize_; }
    uint8_t GetSpacecraftID() const { return spacecraftId_; }
    void SetSpacecraftID(uint8_t id) { spacecraftId_ = id; }

protected:
    // Replaces the bits of mask in byte at (the buffer must reach it).
    bool WriteField(uint64_t at, uint8_t mask, uint8_t bits);
    bool Holds(uint64_t bytes) const { return GetBuffer() && GetBytesHeld() >= bytes; }

private:
    template <typename ReadFn>
    bool ReadPacket(ReadFn read);

    uint64_t headerSize_;
    uint64_t trailerSize_;
    uint8_t spacecraftId_ = 0;
};

// LRIT/HRIT packet: 6-byte header, data field up to 8190 bytes, CRC-16 trailer.
class CXRITCPPDU : public CCPPDU {
public:
    static constexpr uint64_t kMaxDataField = 8190;
    CXRITCPPDU() : CCPPDU(6, kMaxDataField, 2) {}
    CXRITCPPDU(const void* bytes, uint64_t length, bool final) : CCPPDU(6, kMaxDataField, 2, bytes, length, final) {}
    ~CXRITCPPDU() override;
    // Idle packet: 0F FF C0 00 (secondary header flag, APID 2047, unsegmented, counter 0).
    bool IsFill() const override;
};

// GK-2A UHRIT packet: 14-byte header (8-byte secondary header), data field up to 16372
// bytes, CRC-32 trailer. The data length counts the bytes behind the secondary header.
class CGK2AUHRITCPPDU : public CCPPDU {
public:
    static constexpr uint64_t kMaxDataField = 16372;
    CGK2AUHRITCPPDU() : CCPPDU(14, kMaxDataField, 4) {}
    CGK2AUHRITCPPDU(const void* bytes, uint64_t length, bool final)
        : CCPPDU(14, kMaxDataField, 4, bytes, length, final) {}
    ~CGK2AUHRITCPPDU() override;

    // The six secondary header fields, 0..5: bytes 6-7 (16 bits), 8-11 (32 bits), byte 12
    // bits 7-3 (5), byte 12 bits 2-0 + byte 13 bits 7-6 (5), byte 13 bits 5-4 (2), 3-0 (4).
    bool GetSecondaryHeaderField(int index, uint32_t* value) const;
    bool SetSecondaryHeaderField(int index, uint32_t value);
};

// CRC-16/CCITT-FALSE over the data field proper, compared with the 2-byte trailer.
class CXRITCPPDUCRC : public CCRC16CCITT {
public:
    bool ComputePacket(CCPPDU* packet, uint16_t* crc) const;
    bool VerifyPacket(CCPPDU* packet) const;
};

// IEEE 802.3 CRC-32 over the data field proper, compared with the 4-byte trailer.
class CGK2AUHRITCPPDUCRC : public CCRC32IEEE {
public:
    bool ComputePacket(CCPPDU* packet, uint32_t* crc) const;
    bool VerifyPacket(CCPPDU* packet) const;
};

// Transport file header: file counter (2 bytes) and file length in bits (8 bytes).
class CTPPDU : public CDataUnit {
public:
    static constexpr uint64_t kSize = 10;
    CTPPDU() : CDataUnit(kSize) {}
    CTPPDU(const void* bytes, uint64_t length, bool final) : CDataUnit(kSize, bytes, length, final) {}
    ~CTPPDU() override;
    bool IsComplete() const override { return true; }
    bool GetFileCounter(uint16_t* counter) const;
    bool GetFileLength(uint64_t* bits) const;
};

}  // namespace halvarn
