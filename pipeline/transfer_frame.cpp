/*
 * Reads the fields of a transfer frame straight out of its bytes: a Layout says which optional
 * parts exist, and a field's position is the sum of the parts before it. The getters write their
 * outputs only when they return true, and the zone getters hand out pointers into the unit's own
 * buffer, not copies. RemoveCheckSymbols shortens both the unit and its layout, after which the
 * check symbol getters fail. The M_PDU classes treat the bytes held after a 2-byte header as the
 * packet zone, and the CRC class compares a frame's stored error control field with a computed
 * one.
 */
#include "pipeline/transfer_frame.h"

namespace halvarn {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The upper bytes are widened to unsigned before the shift: a first byte of 0x80 or more, shifted
// by 24 as a plain int, would run into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// The xRIT layout gives 6 + 886 + 128 = 1020 and the UHRIT layout 6 + 2036 + 2 = 2044, the kLength
// of those classes. The sum must follow the same parts as the offsets in the getters.
uint64_t CVCDU::FrameLength(const Layout& l) {
    return (l.fhec ? 8 : 6) + l.insertZone + l.dataZone + (l.ocf ? 4 : 0) + (l.fecf ? 2 : 0) + l.checkSymbols;
}

CVCDU::CVCDU(const Layout& layout) : CDataUnit(FrameLength(layout)), layout_(layout) {}

CVCDU::CVCDU(const Layout& layout, const void* bytes, uint64_t length, bool final)
    : CDataUnit(FrameLength(layout), bytes, length, final), layout_(layout) {}

CVCDU::CVCDU(const Layout& layout, void* buffer, uint64_t length, bool owns, bool final)
    : CDataUnit(FrameLength(layout), buffer, length, owns, final), layout_(layout) {}

CVCDU::~CVCDU() = default;
CXRITVCDU::~CXRITVCDU() = default;
CGK2AUHRITVCDU::~CGK2AUHRITVCDU() = default;

bool CVCDU::GetVersion(uint8_t* version) const {
    if (!version || !Holds(1)) return false;
    *version = GetBuffer()[0] >> 6;
    return true;
}

// The identifier straddles two bytes: bytes 0x45 0x7F read as version 1, spacecraft (5 << 2) + 1 =
// 21 and virtual channel 63.
bool CVCDU::GetSpacecraftID(uint8_t* id) const {
    if (!id || !Holds(2)) return false;
    const uint8_t* p = GetBuffer();
    *id = static_cast<uint8_t>((p[0] & 0x3F) << 2 | p[1] >> 6);
    return true;
}

bool CVCDU::GetVCID(uint8_t* vcid) const {
    if (!vcid || !Holds(2)) return false;
    *vcid = GetBuffer()[1] & 0x3F;
    return true;
}

// The counter has 24 bits, so it ends at 16777215; bytes 0x01 0x02 0x03 give 65536 + 512 + 3 =
// 66051.
bool CVCDU::GetVCFrameCounter(uint32_t* counter) const {
    if (!counter || !Holds(5)) return false;
    const uint8_t* p = GetBuffer();
    *counter = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 8 | p[4];
    return true;
}

// Byte 5 serves three getters: 0xC5 reads as replay set, count usage set and cycle 5. The bits of
// 0x30 are not looked at.
bool CVCDU::GetReplayFlag(bool* flag) const {
    if (!flag || !Holds(6)) return false;
    *flag = (GetBuffer()[5] & 0x80) != 0;
    return true;
}

bool CVCDU::GetFrameCountUsageFlag(bool* flag) const {
    if (!flag || !Holds(6)) return false;
    *flag = (GetBuffer()[5] & 0x40) != 0;
    return true;
}

bool CVCDU::GetFrameCountCycle(uint8_t* cycle) const {
    if (!cycle || !Holds(6)) return false;
    *cycle = GetBuffer()[5] & 0x0F;
    return true;
}

// The whole zone must have arrived; a partly filled frame gives false, not a shorter length.
bool CVCDU::GetDataZone(uint8_t** zone, uint64_t* length) {
    if (!zone || !length || !Holds(DataZoneOffset() + layout_.dataZone)) return false;
    *zone = GetBuffer() + DataZoneOffset();
    *length = layout_.dataZone;
    return true;
}

bool CVCDU::GetDataZoneLength(uint64_t* length) const {
    if (!length || !Holds(DataZoneOffset() + layout_.dataZone)) return false;
    *length = layout_.dataZone;
    return true;
}

// Unlike the data zone getters, this needs only the header and the insert zone to be held, so it
// can succeed while the frame is still filling.
bool CVCDU::GetInsertZone(uint8_t** zone, uint64_t* length) {
    if (!zone || !length || layout_.insertZone == 0 || !Holds(DataZoneOffset())) return false;
    *zone = GetBuffer() + GetHeaderLength();
    *length = layout_.insertZone;
    return true;
}

bool CVCDU::GetInsertZoneLength(uint64_t* length) const {
    if (!length || layout_.insertZone == 0 || !Holds(DataZoneOffset())) return false;
    *length = layout_.insertZone;
    return true;
}

bool CVCDU::GetFHEC(uint16_t* value) const {
    if (!value || !layout_.fhec || !Holds(8)) return false;
    *value = Be16(GetBuffer() + 6);
    return true;
}

bool CVCDU::GetOCF(uint32_t* value) const {
    const uint64_t at = DataZoneOffset() + layout_.dataZone;
    if (!value || !layout_.ocf || !Holds(at + 4)) return false;
    *value = Be32(GetBuffer() + at);
    return true;
}

// The field moves back by four bytes when an operational control field precedes it. For UHRIT it
// lies at 6 + 2036 = 2042, so all 2044 bytes must be held.
bool CVCDU::GetFECF(uint16_t* value) const {
    const uint64_t at = DataZoneOffset() + layout_.dataZone + (layout_.ocf ? 4 : 0);
    if (!value || !layout_.fecf || !Holds(at + 2)) return false;
    *value = Be16(GetBuffer() + at);
    return true;
}

// Check symbols are given out only from a completely filled unit. For xRIT they start at 6 + 886 =
// 892 and end at 1020.
bool CVCDU::GetCheckSymbols(uint8_t** symbols, uint64_t* length) {
    const uint64_t at = DataZoneOffset() + layout_.dataZone + GetTrailerLength();
    if (!symbols || !length || layout_.checkSymbols == 0 || !GetBuffer() ||
        GetBytesHeld() != GetAllocatedSize() || GetAllocatedSize() < at + layout_.checkSymbols)
        return false;
    *symbols = GetBuffer() + at;
    *length = layout_.checkSymbols;
    return true;
}

bool CVCDU::GetCheckSymbolsLength(uint64_t* length) const {
    if (!length || layout_.checkSymbols == 0 || !GetBuffer() || GetBytesHeld() != GetAllocatedSize())
        return false;
    *length = layout_.checkSymbols;
    return true;
}

// An xRIT frame goes from 1020 to 892 bytes. Clearing the count in the layout keeps FrameLength of
// the layout equal to the new size; a second call computes the same length again.
void CVCDU::RemoveCheckSymbols() {
    const uint64_t length = DataZoneOffset() + layout_.dataZone + GetTrailerLength();
    SetDefaultSize(length);
    TruncateTo(length);
    layout_.checkSymbols = 0;
}

bool CVCDU::IsFill() const {
    uint8_t vcid = 0;
    return GetVCID(&vcid) && vcid == kFillVCID;
}

// The two extra bytes are the header, so the unit fills a frame's data zone exactly: 884 + 2 = 886
// for xRIT, 2034 + 2 = 2036 for UHRIT.
CMPDU::CMPDU(uint64_t nominal) : CDataUnit(nominal + 2), nominal_(nominal) {}
CMPDU::CMPDU(uint64_t nominal, const void* bytes, uint64_t length, bool final)
    : CDataUnit(nominal + 2, bytes, length, final), nominal_(nominal) {}
CMPDU::CMPDU(uint64_t nominal, void* buffer, uint64_t length, bool owns, bool final)
    : CDataUnit(nominal + 2, buffer, length, owns, final), nominal_(nominal) {}
CMPDU::~CMPDU() = default;
CXRITMPDU::~CXRITMPDU() = default;
CGK2AUHRITMPDU::~CGK2AUHRITMPDU() = default;

// The upper five bits of the first byte are masked off; 0x07 0xFF gives 2047, which is
// kNoPacketStart.
bool CMPDU::GetFirstHeaderPointer(uint16_t* pointer) const {
    if (!pointer || !GetBuffer() || GetBytesHeld() < 2) return false;
    *pointer = static_cast<uint16_t>((GetBuffer()[0] & 0x07) << 8 | GetBuffer()[1]);
    return true;
}

// A header alone gives false, so a length handed out is at least 1. It follows the bytes held, not
// the nominal size.
bool CMPDU::GetPacketZone(uint8_t** zone, uint64_t* length) {
    if (!zone || !length || !GetBuffer() || GetBytesHeld() <= 2) return false;
    *zone = GetBuffer() + 2;
    *length = GetBytesHeld() - 2;
    return true;
}

bool CMPDU::GetPacketZoneLength(uint64_t* length) const {
    if (!length || !GetBuffer() || GetBytesHeld() <= 2) return false;
    *length = GetBytesHeld() - 2;
    return true;
}

// The size test also keeps the unsigned subtraction below from wrapping.
bool CGK2AUHRITVCDUCRC::ComputeFrame(const CVCDU* frame, uint16_t* crc) const {
    if (!frame || !frame->GetBuffer() || frame->GetBytesHeld() <= 2) return false;
    return Compute(frame->GetBuffer(), frame->GetBytesHeld() - 2, crc);
}

// ComputeFrame leaves out the last two bytes held, while GetFECF reads at the place the layout
// gives. Both mean the same bytes only when the frame ends with that field, as UHRIT's does. A
// layout without the field gives false.
bool CGK2AUHRITVCDUCRC::VerifyFrame(const CVCDU* frame) const {
    uint16_t fecf = 0, crc = 0;
    if (!frame || !frame->GetBuffer() || !frame->GetFECF(&fecf)) return false;
    return ComputeFrame(frame, &crc) && crc == fecf;
}

}  // namespace halvarn
