#pragma once
// The CCSDS frame processor as a layer: between the data link layer and the transport layer
// of every ingester of a received CCSDS stream. Its worker takes one frame job at a time and
// hands it to the plain frame processor (pipeline/frame_processor.h), which sends every
// complete source packet up as a transport layer job; the counters live in the layer's
// working status and are published after every frame.
#include <map>
#include <memory>
#include <string>

#include "pipeline/frame_processor.h"
#include "layers/layer.h"
#include "layers/layer_job.h"
#include "layers/layer_status.h"

namespace halvarn {

class CCPPDU;
class CVCDU;

class CCCSDSFrameProcessorSubLayerVCStatus : public CLayerItemStatus {
public:
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    void ClearCounters() override { m_counters.ClearCounters(); }
    FrameProcessorVCCounters m_counters;
};

class CCCSDSFrameProcessorSubLayerAPIDStatus : public CLayerItemStatus {
public:
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    void ClearCounters() override { m_counters.ClearCounters(); }
    FrameProcessorAPIDCounters m_counters;
};

class CCCSDSFrameProcessorSubLayerStatus : public CLayerStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;
    // On a new day: the eight day lines through the layer's log, then every counter zeroed
    // (channel and APID rows keep their keys).
    bool CheckDayChange(bool onlyOnNewDay, CLayer* layer) override;

    // The eight counters and the rows per VCID and per APID.
    FrameProcessorCounters m_counters;

    // The rows as status records.
    bool GetVCStatus(uint8_t vcid, CCCSDSFrameProcessorSubLayerVCStatus* row) const;
    bool GetAPIDStatus(uint16_t apid, CCCSDSFrameProcessorSubLayerAPIDStatus* row) const;
};

// The frame job from the data link layer: it owns its frame.
class CCCSDSFrameProcessorSubLayerJob : public CLayerJob {
public:
    CCCSDSFrameProcessorSubLayerJob() = default;
    CCCSDSFrameProcessorSubLayerJob(CVCDU* frame, bool first);
    ~CCCSDSFrameProcessorSubLayerJob() override;
    void Reset() override;
    CVCDU* DetachFrame() {
        CVCDU* frame = m_pFrame;
        m_pFrame = nullptr;
        return frame;
    }
    CVCDU* m_pFrame = nullptr;  // owned
};

class CCCSDSFrameProcessorSubLayer : public CLayer {
public:
    CCCSDSFrameProcessorSubLayer();
    explicit CCCSDSFrameProcessorSubLayer(const std::string& workingFolder);
    ~CCCSDSFrameProcessorSubLayer() override;

    bool Initialise() override;
    bool CleanUp() override;
    bool HandleStatisticsReset() override;
    bool ProcessJob(CLayerJob* job, bool result) override;
    void LoopTurn() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    virtual CCPPDU* CreatePacketUnit();
    virtual bool CheckFrame(CVCDU* frame);
    virtual bool ProcessMPDU(CVCDU* frame);

    void ClearPacketState();
    CFrameProcessor* GetProcessor() { return m_pProcessor.get(); }

    static uint32_t FrameProcessorThreadProc(CLayer* layer);

protected:
    // Each frame kind's processor; the base one passes every frame and assembles nothing.
    void SetProcessor(std::unique_ptr<CFrameProcessor> processor);

    std::unique_ptr<CFrameProcessor> m_pProcessor;

private:
    void Construct();
    CCCSDSFrameProcessorSubLayerStatus* WorkingStatus();
    bool PassPacket(std::unique_ptr<CCPPDU> packet);
};

class CXRITFrameProcessorSubLayer : public CCCSDSFrameProcessorSubLayer {
public:
    CXRITFrameProcessorSubLayer();
    explicit CXRITFrameProcessorSubLayer(const std::string& workingFolder);
    ~CXRITFrameProcessorSubLayer() override;
};

class CGK2AUHRITFrameProcessorSubLayer : public CCCSDSFrameProcessorSubLayer {
public:
    CGK2AUHRITFrameProcessorSubLayer();
    explicit CGK2AUHRITFrameProcessorSubLayer(const std::string& workingFolder);
    ~CGK2AUHRITFrameProcessorSubLayer() override;
};

}  // namespace halvarn
