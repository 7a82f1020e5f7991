/*
 * Turns frames into packets: ProcessFrame lets the subclass's CheckFrame correct or reject a
 * frame, compares its counter with the channel's last one and hands it to ProcessMPDU, which cuts
 * the packet zone into packets. A packet may span frames, so slots_ keeps one open packet per
 * virtual channel, and PassPacket judges, counts and hands on what is finished. Frames of a
 * channel must therefore arrive in order; a gap closes the open packet before new bytes are added.
 * The subclasses supply the mpdu_ unit, the packet type and the frame check.
 */
#include "pipeline/frame_processor.h"

#include <algorithm>
#include <new>

#include "platform/format.h"
#include "transport/source_packet.h"

namespace halvarn {

void FrameProcessorCounters::ClearCounters() {
    framesProcessed = errorFrames = uncorrectableFrames = correctedFrames = 0;
    fillFrames = packetsReceived = packetsProcessed = fillPackets = 0;
    // Rows are cleared in place, not erased; open packets and the last frame counters are left
    // alone, so counting can restart in mid-stream.
    for (auto& [vcid, row] : channels) row.ClearCounters();
    for (auto& [apid, row] : apids) row.ClearCounters();
}

CFrameProcessor::CFrameProcessor() = default;

CFrameProcessor::~CFrameProcessor() = default;

// The base class has no packet format; null makes ProcessMPDU leave its loop without a packet.
CCPPDU* CFrameProcessor::CreatePacketUnit() { return nullptr; }

bool CFrameProcessor::CheckFrame(CVCDU* frame) { return frame != nullptr; }

// Both maps go together: an open packet kept without its channel's last counter would be continued
// by the next frame with no gap noticed. The open packets are dropped uncounted.
void CFrameProcessor::ClearPacketState() {
    lastCounters_.clear();
    slots_.clear();
}

bool CFrameProcessor::ProcessFrame(CVCDU* frame) {
    if (!frame) return false;
    // A rejected frame leaves lastCounters_ as it was, so the loss shows at the next good one:
    // after 10, with 11 rejected, 12 differs from the expected 11 and counts as a sequence error.
    if (CheckFrame(frame)) {
        uint8_t vcid = 0;
        if (frame->IsFill()) {
            ++counters_->fillFrames;
        } else if (frame->GetVCID(&vcid)) {
            FrameProcessorVCCounters& row = counters_->channels[vcid];
            row.vcid = vcid;
            ++row.frames;
            uint32_t counter = 0;
            if (frame->GetVCFrameCounter(&counter)) {
                const auto last = lastCounters_.find(vcid);
                // The counter has 24 bits, so 0xFFFFFF is followed by 0 without an error. A
                // channel's first frame has nothing to compare with and is accepted as it is.
                if (last != lastCounters_.end() && ((last->second + 1) & 0xFFFFFF) != counter) {
                    ++row.sequenceErrors;
                    uint8_t spacecraftId = 0;
                    frame->GetSpacecraftID(&spacecraftId);
                    // Done before ProcessMPDU, which would otherwise append this frame's bytes to
                    // a packet whose middle is lost.
                    CloseBrokenPacket(spacecraftId, vcid);
                }
                lastCounters_[vcid] = counter;
            }
            ProcessMPDU(frame);
        }
    }
    // Rejected and fill frames count here too.
    ++counters_->framesProcessed;
    return true;
}

void CFrameProcessor::LogPacketError(uint8_t vcid, const CCPPDU* packet, const std::string& text) {
    if (!logSink_) return;
    uint16_t apid = 0, counter = 0;
    if (packet) {
        packet->GetAPID(&apid);
        packet->GetSequenceCounter(&counter);
    }
    logSink_(StrFormat("!!! %s (VCID=%hu, APID=%hu, counter=%hu)", text.c_str(), static_cast<unsigned short>(vcid),
                       apid, counter));
}

// The rest of the frame is skipped: what follows cannot be placed.
void CFrameProcessor::PointerError(uint8_t vcid, CCPPDU* packet, const std::string& detail) {
    // The header fields are read before Reset empties the packet, which keeps later frames from
    // continuing it. Only the channel's packetErrors rises; packetsReceived and packetsProcessed
    // belong to PassPacket.
    uint16_t apid = 0, counter = 0;
    if (packet) {
        packet->GetAPID(&apid);
        packet->GetSequenceCounter(&counter);
        packet->Reset();
    }
    if (logSink_) {
        logSink_(StrFormat("!!! %s (VCID=%hu, APID=%hu, counter=%hu)", ("Packet first header pointer " + detail).c_str(),
                           static_cast<unsigned short>(vcid), apid, counter));
    }
    FrameProcessorVCCounters& row = counters_->channels[vcid];
    row.vcid = vcid;
    ++row.packetErrors;
}

namespace {

// Tells ProcessMPDU what to do with the slot: pass the packet on, leave it for the next frame, or
// empty it.
enum class Continued { kWhole, kOpen, kPadding };

// Continues a packet from a zone in which no packet starts: no more than the packet still
// needs is taken, so one that ends inside the zone is whole at once (what follows it is
// padding), and a header that turns out all zeros was padding too.
Continued ContinuePacket(CCPPDU& packet, const uint8_t* zone, uint64_t length) {
    uint64_t at = 0;
    // The header itself may be split between frames, and the length is unknown until it is whole.
    // With 2 bytes of a 6-byte header held, 4 are taken here and the data starts at zone + 4.
    if (packet.GetPosition() < CCPPDU::kPrimaryHeaderSize) {
        at = std::min<uint64_t>(CCPPDU::kPrimaryHeaderSize - packet.GetPosition(), length);
        packet.Append(zone, at, false);
    }
    bool secondary = false;
    uint16_t apid = 0, counter = 0, dataLength = 0;
    uint8_t flags = 0;
    if (!packet.GetSecondaryHeaderFlag(&secondary) || !packet.GetAPID(&apid) || !packet.GetSequenceFlags(&flags) ||
        !packet.GetSequenceCounter(&counter) || !packet.GetDataLength(&dataLength))
        return Continued::kOpen;
    if (!secondary && apid == 0 && flags == 0 && counter == 0 && dataLength == 0) return Continued::kPadding;
    // The data length field holds the number of data bytes less one, hence the + 1: a value of 99
    // means 100 bytes after the header.
    const uint64_t total = packet.GetHeaderSize() + dataLength + 1;
    const uint64_t needed = total > packet.GetPosition() ? total - packet.GetPosition() : 0;
    if (needed <= length - at) {
        packet.Append(zone + at, needed, true);
        return Continued::kWhole;
    }
    packet.Append(zone + at, length - at, false);
    return Continued::kOpen;
}

}  // namespace

bool CFrameProcessor::ProcessMPDU(CVCDU* frame) {
    if (!mpdu_ || !frame) return false;
    uint8_t spacecraftId = 0, vcid = 0;
    frame->GetSpacecraftID(&spacecraftId);
    if (!frame->GetVCID(&vcid)) return false;

    uint8_t* dataZone = nullptr;
    uint64_t dataLength = 0;
    if (!frame->GetDataZone(&dataZone, &dataLength)) return false;
    // The one mpdu_ is attached anew to each frame, so pointer and zone hold for this call only.
    mpdu_->Attach(dataZone, dataLength, false, true);
    uint16_t pointer = 0;
    uint8_t* zone = nullptr;
    uint64_t zoneLength = 0;
    if (!mpdu_->GetFirstHeaderPointer(&pointer) || !mpdu_->GetPacketZone(&zone, &zoneLength)) return false;

    std::unique_ptr<CCPPDU>& slot = slots_[vcid];
    uint64_t offset = 0;
    if (!slot) {
        // With no open packet, a zone without a packet start holds only the tail of something
        // already lost or finished.
        if (pointer == CMPDU::kNoPacketStart) return true;
        // Starting anywhere else would read continuation bytes as a packet header.
        if (pointer >= zoneLength) {
            PointerError(vcid, nullptr,
                         StrFormat("out of range - should be {0..%llu}, is %hu", static_cast<unsigned long long>(zoneLength - 1), pointer));
            return true;
        }
        offset = pointer;
    } else if (pointer == 0) {
        if (!slot->IsEmpty()) {
            // A packet starts at the zone's first byte, so the open one can get no more;
            // PassPacket decides whether it is complete.
            slot->SetFinal(true);
            PassPacket(spacecraftId, vcid, slot);
        }
    } else if (pointer == CMPDU::kNoPacketStart) {
        if (slot->IsEmpty()) return true;
        // Only a zone of nominal length may lack a packet start while a packet is open; any other
        // length is reported as a pointer error.
        if (zoneLength == mpdu_->GetNominalPacketZoneLength()) {
            // A packet that ends here goes up now, not when the channel's next packet starts.
            switch (ContinuePacket(*slot, zone, zoneLength)) {
            case Continued::kWhole: PassPacket(spacecraftId, vcid, slot); break;
            case Continued::kPadding: slot->Reset(); break;
            case Continued::kOpen: break;
            }
            return true;
        }
        PointerError(vcid, slot.get(), "expected but missing");
        return true;
    } else {
        if (pointer >= zoneLength) {
            PointerError(vcid, slot.get(),
                         StrFormat("out of range - should be {0..%llu}, is %hu", static_cast<unsigned long long>(zoneLength - 1), pointer));
            return true;
        }
        if (!slot->IsEmpty()) {
            // The bytes before the pointer belong to the open packet and end it, whatever its
            // length field says; PassPacket reports a mismatch.
            slot->Append(zone, pointer, true);
            PassPacket(spacecraftId, vcid, slot);
        }
        offset = pointer;
    }

    // Each turn takes one packet. From offset 100, a 6-byte header and a length field of 99 move
    // offset to 106 and then to 206, where the next header is expected. PassPacket leaves the slot
    // null or reset, so both are handled at the top.
    while (offset < zoneLength) {
        if (slot) {
            slot->Reset();
        } else {
            slot.reset(CreatePacketUnit());
            if (!slot) break;
        }
        // Near the zone's end fewer bytes than a header may be left; they stay in the slot until
        // the next frame completes them.
        const uint64_t head = std::min<uint64_t>(CCPPDU::kPrimaryHeaderSize, zoneLength - offset);
        slot->Append(zone + offset, head, false);
        offset += head;

        bool secondary = false;
        uint16_t apid = 0, counter = 0, length = 0;
        uint8_t flags = 0;
        if (!slot->GetSecondaryHeaderFlag(&secondary) || !slot->GetAPID(&apid) || !slot->GetSequenceFlags(&flags) ||
            !slot->GetSequenceCounter(&counter) || !slot->GetDataLength(&length)) {
            break;  // the header continues in the channel's next frame
        }
        if (!secondary && apid == 0 && flags == 0 && counter == 0 && length == 0) {
            slot->Reset();  // nothing but padding follows
            break;
        }
        const uint64_t needed = slot->GetHeaderSize() + length + 1 - CCPPDU::kPrimaryHeaderSize;
        // A packet that ends exactly with the zone is whole too and goes up now; the loop then
        // ends with no packet open.
        if (needed <= zoneLength - offset) {
            slot->Append(zone + offset, needed, true);
            offset += needed;
            PassPacket(spacecraftId, vcid, slot);
        } else {
            slot->Append(zone + offset, zoneLength - offset, false);
            break;
        }
    }
    return true;
}

void CFrameProcessor::CloseBrokenPacket(uint8_t spacecraftId, uint8_t vcid) {
    const auto it = slots_.find(vcid);
    // An empty slot is skipped so that a gap between packets does not count as a packet error.
    if (it == slots_.end() || !it->second || it->second->IsEmpty()) return;
    it->second->SetFinal(true);
    PassPacket(spacecraftId, vcid, it->second);  // incomplete: counted and logged as a packet error
}

// Leaves the slot either null, when the packet was moved out, or reset, so no packet is handled
// twice. The result is true only when the sink accepted the packet; broken and fill packets give
// false.
bool CFrameProcessor::PassPacket(uint8_t spacecraftId, uint8_t vcid, std::unique_ptr<CCPPDU>& slot) {
    if (!slot) return false;
    ++counters_->packetsReceived;
    FrameProcessorVCCounters& row = counters_->channels[vcid];
    row.vcid = vcid;
    bool passed = false;
    if (!slot->IsComplete()) {
        uint16_t length = 0;
        slot->GetDataLength(&length);
        const auto expected = static_cast<unsigned long long>(slot->GetHeaderSize() + length + 1);
        LogPacketError(vcid, slot.get(),
                       StrFormat("Incorrect packet size - expected %llu bytes, received %llu", expected,
                                 static_cast<unsigned long long>(slot->GetPosition())));
        ++row.packetErrors;
        slot->Reset();  // closed: it must not be closed again by the next frame
    } else if (slot->IsFill()) {
        ++counters_->fillPackets;
        slot->Reset();
    } else {
        slot->SetSpacecraftID(spacecraftId);
        uint16_t apid = 0;
        slot->GetAPID(&apid);
        FrameProcessorAPIDCounters& apidRow = counters_->apids[apid];
        apidRow.apid = apid;
        // Counted before the sink is asked, whereas the channel's packets count rises only if it
        // accepts; the two can differ.
        ++apidRow.packets;
        std::unique_ptr<CCPPDU> packet = std::move(slot);
        if (packetSink_ && packetSink_(std::move(packet))) {
            ++row.packets;
            passed = true;
        }
    }
    ++counters_->packetsProcessed;
    return passed;
}

CXRITFrameProcessor::CXRITFrameProcessor() : decoder_(8, 16, 112, 11, 0, 4, 1) {
    // If the allocation fails mpdu_ stays null, and ProcessMPDU then returns false for each frame.
    mpdu_.reset(new (std::nothrow) CXRITMPDU());
}

CXRITFrameProcessor::~CXRITFrameProcessor() = default;

CCPPDU* CXRITFrameProcessor::CreatePacketUnit() { return new (std::nothrow) CXRITCPPDU(); }

bool CXRITFrameProcessor::CheckFrame(CVCDU* frame) {
    if (!frame || !frame->GetBuffer()) return false;
    // Comes first, since the decoding below works on the resulting bytes.
    sequence_.ApplyToUnit(frame);
    if (!decoder_.IsUsable()) return false;
    // Nothing to decode or strip: the frame is accepted without touching the error counters.
    if (frame->HasNoCheckSymbols()) return true;
    FrameProcessorCounters& counters = GetCounters();
    // A short frame cannot be decoded in place.
    if (frame->GetBytesHeld() < static_cast<uint64_t>(decoder_.GetBlockLength())) {
        ++counters.errorFrames;
        ++counters.uncorrectableFrames;
        return false;
    }
    int corrected = 0, uncorrectable = 0;
    decoder_.Decode(frame->GetBuffer(), &corrected, &uncorrectable);
    // These count frames, not symbols or blocks. With 3 corrected and 1 uncorrectable, each of the
    // three counters rises by one, and the frame is still rejected.
    if (corrected > 0 || uncorrectable > 0) ++counters.errorFrames;
    if (corrected > 0) ++counters.correctedFrames;
    if (uncorrectable > 0) ++counters.uncorrectableFrames;
    frame->RemoveCheckSymbols();
    return uncorrectable == 0;
}

CGK2AUHRITFrameProcessor::CGK2AUHRITFrameProcessor() { mpdu_.reset(new (std::nothrow) CGK2AUHRITMPDU()); }

CGK2AUHRITFrameProcessor::~CGK2AUHRITFrameProcessor() = default;

CCPPDU* CGK2AUHRITFrameProcessor::CreatePacketUnit() { return new (std::nothrow) CGK2AUHRITCPPDU(); }

bool CGK2AUHRITFrameProcessor::CheckFrame(CVCDU* frame) {
    if (!frame) return false;
    if (crc_.VerifyFrame(frame)) return true;
    // The check can only detect an error, not mend it, so each failure counts as uncorrectable as
    // well.
    ++GetCounters().errorFrames;
    ++GetCounters().uncorrectableFrames;
    return false;
}

}  // namespace halvarn
