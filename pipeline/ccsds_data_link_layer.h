#pragma once
// The data link layer of CCSDS links: the attached sync marker 1A CF FC 1D, frame
// synchronisation over every block read (pipeline/frame_sync.h), and each complete transfer
// frame handed to the frame processor as a job. The link classes fix their constants (mode
// code, device block layout, imperfect-marker run limit) and their frame class.
#include <memory>
#include <string>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/data_link_layer.h"
#include "pipeline/data_link_layer_status.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/frame_sync.h"
#include "pipeline/ingest_control.h"

namespace halvarn {

// The data link statistics followed by the frame processor's, which the ingester copies in so
// that one page shows both layers.
class CCCSDSDataLinkLayerStatus : public CDataLinkLayerStatus, public CEmbeddedFrameProcessorStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;
    CLayerStatus* GetFrameProcessorStatus() override { return &m_frameProcessor; }

    CCCSDSFrameProcessorSubLayerStatus m_frameProcessor;
};

class CCCSDSDataLinkLayer : public CDataLinkLayer {
public:
    CCCSDSDataLinkLayer();
    explicit CCCSDSDataLinkLayer(const std::string& workingFolder);
    ~CCCSDSDataLinkLayer() override;

    // The base buffers, then the marker and mask and a fresh frame search.
    bool CreateIngestBuffers() override;
    void DestroyIngestBuffers() override;
    // One block, every complete frame in it handed up.
    bool ReadData() override;
    bool FindNextFrame() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    const CFrameSync* GetFrameSync() const { return m_pSync.get(); }
    const CCSDSLinkConstants* GetLink() const { return m_pLink; }

protected:
    void OnSilence() override;
    // Fixes the link constants and makes the link's settings records.
    void SetLink(const char* key);

private:
    void Construct();
    CCCSDSDataLinkLayerStatus* Status() const;

    const CCSDSLinkConstants* m_pLink = nullptr;
    std::unique_ptr<CFrameSync> m_pSync;
};

class CXRITDataLinkLayer : public CCCSDSDataLinkLayer {
public:
    using CCCSDSDataLinkLayer::CCCSDSDataLinkLayer;
    ~CXRITDataLinkLayer() override;
    CDataUnit* CreateFrameUnit() override;
};

class CGK2AUHRITDataLinkLayer : public CCCSDSDataLinkLayer {
public:
    CGK2AUHRITDataLinkLayer();
    explicit CGK2AUHRITDataLinkLayer(const std::string& workingFolder);
    ~CGK2AUHRITDataLinkLayer() override;
    CDataUnit* CreateFrameUnit() override;
};

#define HALVARN_XRIT_LINK_LAYER(Name)                       \
    class Name : public CXRITDataLinkLayer {                \
    public:                                                 \
        Name();                                             \
        explicit Name(const std::string& workingFolder);    \
        ~Name() override;                                   \
    };

HALVARN_XRIT_LINK_LAYER(CGOESLRITDataLinkLayer)
HALVARN_XRIT_LINK_LAYER(CGOESHRITDataLinkLayer)
HALVARN_XRIT_LINK_LAYER(CElectroLRITDataLinkLayer)
HALVARN_XRIT_LINK_LAYER(CElectroHRITDataLinkLayer)
HALVARN_XRIT_LINK_LAYER(CGK2ALRITDataLinkLayer)
HALVARN_XRIT_LINK_LAYER(CGK2AHRITDataLinkLayer)

#undef HALVARN_XRIT_LINK_LAYER

// The data link layer of a link by its key ("goes-lrit", ...), or null.
CCCSDSDataLinkLayer* CreateCCSDSDataLinkLayer(const std::string& key, const std::string& workingFolder);
// The frame processor layer for the link's frames.
CCCSDSFrameProcessorSubLayer* CreateCCSDSFrameProcessor(const CCSDSLinkConstants& link,
                                                        const std::string& workingFolder);

}  // namespace halvarn
