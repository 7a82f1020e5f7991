#pragma once
// The frame processor's work on one transfer frame, as plain code: the frame check
// (derandomising and Reed-Solomon on xRIT links, the frame CRC on UHRIT links), fill frames,
// the frame counter of every virtual channel, and the walk over the M_PDU packet zone that
// cuts out source packets, continuing on each channel the packet its previous frame left
// unfinished. Every complete packet goes to the packet sink. The layer feeds it frames and
// publishes its counters; tests drive it directly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pipeline/pseudo_random.h"
#include "pipeline/reed_solomon.h"
#include "pipeline/transfer_frame.h"

namespace halvarn {

class CCPPDU;

struct FrameProcessorVCCounters {
    uint8_t vcid = 0;
    uint32_t frames = 0;
    uint32_t sequenceErrors = 0;
    uint32_t packets = 0;
    uint32_t packetErrors = 0;
    void ClearCounters() { frames = sequenceErrors = packets = packetErrors = 0; }
};

struct FrameProcessorAPIDCounters {
    uint16_t apid = 0xFFFF;
    uint32_t packets = 0;
    void ClearCounters() { packets = 0; }
};

struct FrameProcessorCounters {
    uint32_t framesProcessed = 0;
    uint32_t errorFrames = 0;
    uint32_t uncorrectableFrames = 0;
    uint32_t correctedFrames = 0;
    uint32_t fillFrames = 0;
    uint32_t packetsReceived = 0;
    uint32_t packetsProcessed = 0;
    uint32_t fillPackets = 0;
    std::map<uint8_t, FrameProcessorVCCounters> channels;
    std::map<uint16_t, FrameProcessorAPIDCounters> apids;

    // Zeroes the counters and forgets every channel and APID.
    void Reset() { *this = FrameProcessorCounters(); }
    // Zeroes every counter but keeps the channel and APID rows (a new statistics day).
    void ClearCounters();
};

class CFrameProcessor {
public:
    // Takes a complete packet; true when it was taken on, false when refused (the packet is
    // then deleted).
    using PacketSink = std::function<bool(std::unique_ptr<CCPPDU> packet)>;
    using LogSink = std::function<void(const std::string& line)>;

    CFrameProcessor();
    virtual ~CFrameProcessor();
    CFrameProcessor(const CFrameProcessor&) = delete;
    CFrameProcessor& operator=(const CFrameProcessor&) = delete;

    void SetPacketSink(PacketSink sink) { packetSink_ = std::move(sink); }
    void SetLogSink(LogSink sink) { logSink_ = std::move(sink); }

    // One frame: check, fill frames, channel counters, packet zone. Always counts a frame
    // processed; false only for a null frame.
    bool ProcessFrame(CVCDU* frame);

    // Forgets every remembered frame counter and every packet being assembled.
    void ClearPacketState();

    // The counters kept, by default the processor's own; a layer points them at its working
    // status (null: back to the own ones).
    void SetCounters(FrameProcessorCounters* counters) { counters_ = counters ? counters : &ownCounters_; }
    FrameProcessorCounters& GetCounters() { return *counters_; }
    const FrameProcessorCounters& GetCounters() const { return *counters_; }

    // A new, empty packet of the stream's packet class (none in the base class).
    virtual CCPPDU* CreatePacketUnit();
    // True when the frame may be processed further; may derandomise and correct it.
    virtual bool CheckFrame(CVCDU* frame);
    // Walks the packet zone; false only without an M_PDU unit or for a frame that gives no
    // channel, data zone, first header pointer or packet zone.
    bool ProcessMPDU(CVCDU* frame);

protected:
    std::unique_ptr<CMPDU> mpdu_;

private:
    bool PassPacket(uint8_t spacecraftId, uint8_t vcid, std::unique_ptr<CCPPDU>& slot);
    // After a gap in a channel's frame counter the packet under way there missed bytes: it is
    // closed as a packet error, so that the next frame's bytes are never taken for its rest.
    void CloseBrokenPacket(uint8_t spacecraftId, uint8_t vcid);
    void PointerError(uint8_t vcid, CCPPDU* packet, const std::string& detail);
    void LogPacketError(uint8_t vcid, const CCPPDU* packet, const std::string& text);

    PacketSink packetSink_;
    LogSink logSink_;
    FrameProcessorCounters ownCounters_;
    FrameProcessorCounters* counters_ = &ownCounters_;
    std::map<uint8_t, std::unique_ptr<CCPPDU>> slots_;
    std::map<uint8_t, uint32_t> lastCounters_;
};

// xRIT frames: derandomised, then Reed-Solomon (255,223) x 4 decoded in the dual basis.
class CXRITFrameProcessor : public CFrameProcessor {
public:
    CXRITFrameProcessor();
    ~CXRITFrameProcessor() override;
    CCPPDU* CreatePacketUnit() override;
    bool CheckFrame(CVCDU* frame) override;

private:
    CXRITRandomisationSequence sequence_;
    CReedSolomonDecoder decoder_;
};

// GK-2A UHRIT frames: checked by their CRC-16.
class CGK2AUHRITFrameProcessor : public CFrameProcessor {
public:
    CGK2AUHRITFrameProcessor();
    ~CGK2AUHRITFrameProcessor() override;
    CCPPDU* CreatePacketUnit() override;
    bool CheckFrame(CVCDU* frame) override;

private:
    CGK2AUHRITVCDUCRC crc_;
};

}  // namespace halvarn
