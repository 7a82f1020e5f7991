/*
 * Makes a data link layer and a frame processor look like one layer to the ingester's callers.
 * Frames go from the data link layer through the frame processor to the transport layer; without a
 * frame processor the data link layer feeds the transport layer directly. Starting therefore
 * begins at the receiving end, and teardown ends the feeding worker first. Control calls and
 * settings go to both layers with their answers combined, and the frame processor's status is
 * embedded in the data link status.
 */
#include "pipeline/ccsds_ingester.h"

#include <memory>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ingest_control.h"
#include "transport/xrit_transport_layers.h"

namespace halvarn {

// The qualified name states which version runs: a virtual call in a destructor would not reach a
// derived class anyway.
CCCSDSIngester::~CCCSDSIngester() { CCCSDSIngester::DeleteLayers(); }

bool CCCSDSIngester::StartDataLinkLayer(bool live, bool wait, bool pump) {
    // The frame processor starts first so that it is there to take the first frames; if it fails,
    // the data link layer is not started.
    if (m_pFrameProcessor && !StartLayer(m_pFrameProcessor, m_pTransportLayer, live, wait, pump)) return false;
    return StartLayer(m_pDataLinkLayer, m_pFrameProcessor ? m_pFrameProcessor : m_pTransportLayer, live, wait, pump);
}

// Both are always asked; the answer is true only when both succeed.
#define HALVARN_BOTH(Call)                                                   \
    {                                                                        \
        const bool fp = m_pFrameProcessor ? m_pFrameProcessor->Call : true;  \
        const bool dl = m_pDataLinkLayer ? m_pDataLinkLayer->Call : true;    \
        return fp && dl;                                                     \
    }
// A missing layer counts as success, so with neither layer present these calls return true.
bool CCCSDSIngester::RestartDataLinkLayer(bool wait, bool pump) HALVARN_BOTH(Restart(wait, pump))
bool CCCSDSIngester::PauseDataLinkLayer(bool wait, bool pump) HALVARN_BOTH(Pause(wait, pump))
bool CCCSDSIngester::ResumeDataLinkLayer(bool wait, bool pump) HALVARN_BOTH(Resume(wait, pump))
bool CCCSDSIngester::StopDataLinkLayer(bool wait, bool pump) HALVARN_BOTH(Stop(wait, pump))
#undef HALVARN_BOTH

// Intermediate states: either of the two. Settled states: the data link layer, and the frame
// processor too when there is one.
bool CCCSDSIngester::IsDataLinkLayerStarting() {
    return CIngester::IsDataLinkLayerStarting() || (m_pFrameProcessor && m_pFrameProcessor->IsStarting());
}
bool CCCSDSIngester::IsDataLinkLayerPausing() {
    return CIngester::IsDataLinkLayerPausing() || (m_pFrameProcessor && m_pFrameProcessor->IsPausing());
}
bool CCCSDSIngester::IsDataLinkLayerResuming() {
    return CIngester::IsDataLinkLayerResuming() || (m_pFrameProcessor && m_pFrameProcessor->IsResuming());
}
bool CCCSDSIngester::IsDataLinkLayerStopping() {
    return CIngester::IsDataLinkLayerStopping() || (m_pFrameProcessor && m_pFrameProcessor->IsStopping());
}
// Liveness needs only one of the two layers, unlike the settled states below.
bool CCCSDSIngester::IsDataLinkLayerLive() {
    return CIngester::IsDataLinkLayerLive() || (m_pFrameProcessor && m_pFrameProcessor->IsLive());
}
// While one layer is paused and the other still runs, neither this nor IsDataLinkLayerPaused is
// true.
bool CCCSDSIngester::IsDataLinkLayerRunning() {
    return CIngester::IsDataLinkLayerRunning() && (!m_pFrameProcessor || m_pFrameProcessor->IsRunning());
}
bool CCCSDSIngester::IsDataLinkLayerPaused() {
    return CIngester::IsDataLinkLayerPaused() && (!m_pFrameProcessor || m_pFrameProcessor->IsPaused());
}
bool CCCSDSIngester::IsDataLinkLayerStopped() {
    return CIngester::IsDataLinkLayerStopped() && (!m_pFrameProcessor || m_pFrameProcessor->IsStopped());
}

bool CCCSDSIngester::GetDataLinkLayerStatusText(std::string* text) {
    if (!text) return false;
    std::string dataLink;
    const bool haveDataLink = m_pDataLinkLayer && m_pDataLinkLayer->GetStatusText(&dataLink);
    // An idle data link layer gives way to the frame processor, which may still be working on
    // frames. If that has no text, "Idle" is shown after all, and "Not running" only when neither
    // layer has a text.
    if (haveDataLink && dataLink != "Idle") {
        *text = dataLink;
        return true;
    }
    std::string frames;
    if (m_pFrameProcessor && m_pFrameProcessor->GetStatusText(&frames)) {
        *text = frames;
        return true;
    }
    *text = haveDataLink ? dataLink : "Not running";
    return true;
}

bool CCCSDSIngester::GetDataLinkLayerStatus(CLayerStatus* status, bool onlyIfChanged, bool* changed) {
    bool dlChanged = false, fpChanged = false;
    const bool ok = CIngester::GetDataLinkLayerStatus(status, onlyIfChanged, &dlChanged);
    if (m_pFrameProcessor) {
        // Only a status record with a place for the frame processor's part receives it; with
        // others the data link part alone is filled. A change in either layer sets the changed
        // flag, but the result speaks for the data link layer only.
        if (auto* embedding = dynamic_cast<CEmbeddedFrameProcessorStatus*>(status)) {
            if (CLayerStatus* inner = embedding->GetFrameProcessorStatus())
                m_pFrameProcessor->GetStatusIfChanged(inner, onlyIfChanged, &fpChanged);
        }
    }
    if (changed) *changed = dlChanged || fpChanged;
    return ok;
}

bool CCCSDSIngester::SetDataLinkLayerSettings(CLayerSettings* settings) {
    // Both calls are made before the results are combined, so a refusal by one layer does not keep
    // the settings from the other.
    const bool dl = CIngester::SetDataLinkLayerSettings(settings);
    const bool fp = m_pFrameProcessor ? m_pFrameProcessor->ApplySettings(settings) : true;
    return dl && fp;
}

bool CCCSDSIngester::LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst) {
    const bool ok = CIngester::LoadSettings(parent, keyPath, setDefaultsFirst);
    // The frame processor works from the data link layer's settings, so once these are loaded they
    // are read into a temporary record of the link's class and applied to it. The result reports
    // the base load only.
    if (m_pFrameProcessor && m_pDataLinkLayer) {
        std::unique_ptr<CLayerSettings> record = m_pDataLinkLayer->NewSettings();
        if (record && m_pDataLinkLayer->GetSettingsIfChanged(record.get(), false))
            m_pFrameProcessor->ApplySettings(record.get());
    }
    return ok;
}

bool CCCSDSIngester::DeleteLayers() {
    // The frame processor hands its frames to the transport layer: its worker ends, after the
    // data link layer's that feeds it, before any layer goes.
    if (m_pDataLinkLayer) m_pDataLinkLayer->StopWorker();
    if (m_pFrameProcessor) m_pFrameProcessor->StopWorker();
    CIngester::DeleteLayers();
    delete m_pFrameProcessor;
    // Cleared so that a second call, such as the destructor's after an explicit one, does not
    // delete it twice.
    m_pFrameProcessor = nullptr;
    return true;
}

bool CCCSDSIngester::CreateLinkLayers(const std::string& linkKey) {
    const CCSDSLinkConstants* link = FindCCSDSLink(linkKey);
    // Works only on an ingester without layers: an existing one makes it fail instead of being
    // overwritten and leaked.
    if (!link || m_pDataLinkLayer || m_pFrameProcessor || m_pTransportLayer) return false;
    const std::string work = GetWorkingFolder();
    m_pTransportLayer = CreateXRITTransportLayer(link->key, work);
    m_pFrameProcessor = CreateCCSDSFrameProcessor(*link, work);
    m_pDataLinkLayer = CreateCCSDSDataLinkLayer(link->key, work);
    if (m_pTransportLayer && m_pFrameProcessor && m_pDataLinkLayer) return true;
    // All three layers or none: whatever was made is deleted, and deleting null does nothing.
    // Clearing the pointers lets a later call pass the check above.
    for (CLayer** layer : {&m_pDataLinkLayer, &m_pFrameProcessor, &m_pTransportLayer}) {
        delete *layer;
        *layer = nullptr;
    }
    return false;
}

bool CCCSDSIngester::OnTimeChange() {
    const bool ok = CIngester::OnTimeChange();
    // The frame processor's call stands on the left of the &&, so it is told of the change even
    // when the base call failed.
    return (m_pFrameProcessor ? m_pFrameProcessor->OnTimeChange() : true) && ok;
}

}  // namespace halvarn
