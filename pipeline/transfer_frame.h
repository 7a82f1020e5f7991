#pragma once
// Transfer frames (virtual channel data units) and M_PDUs laid over a frame's data zone.
// Every accessor checks that the unit holds the bytes of its field first and answers false
// when it does not. Multi-byte fields are big-endian.
#include <cstdint>

#include "foundation/checksum.h"
#include "foundation/data_unit.h"

namespace halvarn {

class CVCDU : public CDataUnit {
public:
    struct Layout {
        bool fhec = false;            // 2-byte frame header error control after the header
        uint64_t insertZone = 0;
        uint64_t dataZone = 0;
        bool ocf = false;             // 4-byte operational control field
        bool fecf = false;            // 2-byte frame error control field
        uint64_t checkSymbols = 0;    // Reed-Solomon check symbols at the end
    };
    static constexpr uint8_t kFillVCID = 63;

    explicit CVCDU(const Layout& layout);
    CVCDU(const Layout& layout, const void* bytes, uint64_t length, bool final);
    CVCDU(const Layout& layout, void* buffer, uint64_t length, bool owns, bool final);
    ~CVCDU() override;

    bool GetVersion(uint8_t* version) const;
    bool GetSpacecraftID(uint8_t* id) const;
    bool GetVCID(uint8_t* vcid) const;
    bool GetVCFrameCounter(uint32_t* counter) const;
    bool GetReplayFlag(bool* flag) const;
    bool GetFrameCountUsageFlag(bool* flag) const;
    bool GetFrameCountCycle(uint8_t* cycle) const;

    bool GetDataZone(uint8_t** zone, uint64_t* length);
    bool GetDataZoneLength(uint64_t* length) const;
    bool GetInsertZone(uint8_t** zone, uint64_t* length);
    bool GetInsertZoneLength(uint64_t* length) const;
    bool GetFHEC(uint16_t* value) const;
    bool GetOCF(uint32_t* value) const;
    bool GetFECF(uint16_t* value) const;
    bool GetCheckSymbols(uint8_t** symbols, uint64_t* length);
    bool GetCheckSymbolsLength(uint64_t* length) const;
    bool HasNoCheckSymbols() const { return layout_.checkSymbols == 0; }
    // Drops the check symbols once the frame is decoded: the default size, the allocated
    // size and the fill position are cut to header + zones + trailer.
    void RemoveCheckSymbols();

    bool IsFill() const override;

    uint64_t GetHeaderLength() const { return layout_.fhec ? 8 : 6; }
    uint64_t GetTrailerLength() const { return (layout_.ocf ? 4 : 0) + (layout_.fecf ? 2 : 0); }
    const Layout& GetLayout() const { return layout_; }

    static uint64_t FrameLength(const Layout& layout);

private:
    bool Holds(uint64_t bytes) const { return GetBuffer() && GetBytesHeld() >= bytes; }
    uint64_t DataZoneOffset() const { return GetHeaderLength() + layout_.insertZone; }

    Layout layout_;
};

// xRIT (LRIT/HRIT) frame: 6-byte header, 886-byte data zone, 128 Reed-Solomon check symbols.
class CXRITVCDU : public CVCDU {
public:
    static constexpr uint64_t kLength = 1020;
    static Layout FrameLayout() { return Layout{false, 0, 886, false, false, 128}; }
    CXRITVCDU() : CVCDU(FrameLayout()) {}
    CXRITVCDU(const void* bytes, uint64_t length, bool final) : CVCDU(FrameLayout(), bytes, length, final) {}
    CXRITVCDU(void* buffer, uint64_t length, bool owns, bool final)
        : CVCDU(FrameLayout(), buffer, length, owns, final) {}
    ~CXRITVCDU() override;
};

// GK-2A UHRIT frame: 6-byte header, 2036-byte data zone, CRC-16 frame error control.
class CGK2AUHRITVCDU : public CVCDU {
public:
    static constexpr uint64_t kLength = 2044;
    static Layout FrameLayout() { return Layout{false, 0, 2036, false, true, 0}; }
    CGK2AUHRITVCDU() : CVCDU(FrameLayout()) {}
    CGK2AUHRITVCDU(const void* bytes, uint64_t length, bool final)
        : CVCDU(FrameLayout(), bytes, length, final) {}
    CGK2AUHRITVCDU(void* buffer, uint64_t length, bool owns, bool final)
        : CVCDU(FrameLayout(), buffer, length, owns, final) {}
    ~CGK2AUHRITVCDU() override;
};

// Multiplexing PDU: 2-byte header with an 11-bit first header pointer, then the packet zone.
class CMPDU : public CDataUnit {
public:
    static constexpr uint16_t kNoPacketStart = 2047;

    explicit CMPDU(uint64_t nominalPacketZone);
    CMPDU(uint64_t nominalPacketZone, const void* bytes, uint64_t length, bool final);
    CMPDU(uint64_t nominalPacketZone, void* buffer, uint64_t length, bool owns, bool final);
    ~CMPDU() override;

    bool GetFirstHeaderPointer(uint16_t* pointer) const;
    bool GetPacketZone(uint8_t** zone, uint64_t* length);
    bool GetPacketZoneLength(uint64_t* length) const;
    uint64_t GetNominalPacketZoneLength() const { return nominal_; }

private:
    uint64_t nominal_;
};

class CXRITMPDU : public CMPDU {
public:
    static constexpr uint64_t kPacketZone = 884;
    CXRITMPDU() : CMPDU(kPacketZone) {}
    CXRITMPDU(const void* bytes, uint64_t length, bool final) : CMPDU(kPacketZone, bytes, length, final) {}
    CXRITMPDU(void* buffer, uint64_t length, bool owns, bool final)
        : CMPDU(kPacketZone, buffer, length, owns, final) {}
    ~CXRITMPDU() override;
};

class CGK2AUHRITMPDU : public CMPDU {
public:
    static constexpr uint64_t kPacketZone = 2034;
    CGK2AUHRITMPDU() : CMPDU(kPacketZone) {}
    CGK2AUHRITMPDU(const void* bytes, uint64_t length, bool final) : CMPDU(kPacketZone, bytes, length, final) {}
    CGK2AUHRITMPDU(void* buffer, uint64_t length, bool owns, bool final)
        : CMPDU(kPacketZone, buffer, length, owns, final) {}
    ~CGK2AUHRITMPDU() override;
};

// CRC-16/CCITT-FALSE of a UHRIT frame: over every byte held but the last two, which carry it.
class CGK2AUHRITVCDUCRC : public CCRC16CCITT {
public:
    bool ComputeFrame(const CVCDU* frame, uint16_t* crc) const;
    bool VerifyFrame(const CVCDU* frame) const;
};

}  // namespace halvarn
