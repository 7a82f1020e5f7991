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
    bool OnTimeChange() override;

protected:
    CLayer* m_pFrameProcessor = nullptr;  // owned
};

}  // namespace halvarn
