#pragma once
// The ingester of received CCSDS streams: the frame processor sits between the data link
// layer and the transport layer and is driven together with the data link layer.
#include "pipeline/ingester.h"

namespace halvarn {

class CCCSDSIngester : public CIngester {
public:
    CCCSDSIngester() = default;
    explicit CCCSDSIngester(const std::string& temporaryFolder) : CIngester(temporaryFolder) {}
    ~CCCSDSIngester() override;

    bool StartDataLinkLayer(bool live, bool wait, bool pump) override;
    bool RestartDataLinkLayer(bool wait, bool pump) override;
    bool PauseDataLinkLayer(bool wait, bool pump) override;
    bool ResumeDataLinkLayer(bool wait, bool pump) override;
    bool StopDataLinkLayer(bool wait, bool pump) override;
    bool IsDataLinkLayerStarting() override;
    bool IsDataLinkLayerRunning() override;
    bool IsDataLinkLayerPausing() override;
    bool IsDataLinkLayerPaused() override;
    bool IsDataLinkLayerResuming() override;
    bool IsDataLinkLayerStopping() override;
    bool IsDataLinkLayerStopped() override;
    bool IsDataLinkLayerLive() override;
    bool GetDataLinkLayerStatusText(std::string* text) override;
    bool GetDataLinkLayerStatus(CLayerStatus* status, bool onlyIfChanged, bool* changed) override;
    bool SetDataLinkLayerSettings(CLayerSettings* settings) override;
    bool LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst) override;
    bool DeleteLayers() override;

    // Makes the lower layers of a CCSDS link by its key: the data link layer, the link's
    // frame processor and its transport layer (which assembles the packets into files).
    // False for an unknown key or when any of the three exists already.
    bool CreateLinkLayers(const std::string& linkKey);
    bool OnTimeChange() override;
    CLayer* GetFrameProcessor() const { return m_pFrameProcessor; }

protected:
    CLayer* m_pFrameProcessor = nullptr;  // owned
};

}  // namespace halvarn
