/*
 * Runs the frame processor as a layer worker. Each loop turn takes one job from the queue and
 * hands its frame to the processor, whose packet sink wraps each finished packet in a transport
 * job for the next layer, so packets leave while their frame is still being processed. The
 * processor counts straight into the layer's working status, which is published after each frame
 * job. The status must therefore exist before the processor is attached, and its counters must
 * stay at the same address.
 */
#include "pipeline/frame_processor_layer.h"

#include <new>

#include "pipeline/data_link_settings.h"
#include "pipeline/transfer_frame.h"
#include "platform/format.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"

namespace halvarn {

// ---- Status ------------------------------------------------------------------------------

CLayerItemStatus& CCCSDSFrameProcessorSubLayerVCStatus::CopyFrom(const CLayerItemStatus& other) {
    // A record of another class fails the cast, and this row then keeps its counters.
    if (auto* row = dynamic_cast<const CCCSDSFrameProcessorSubLayerVCStatus*>(&other)) m_counters = row->m_counters;
    return *this;
}

void CCCSDSFrameProcessorSubLayerVCStatus::Reset() { m_counters = FrameProcessorVCCounters(); }

CLayerItemStatus& CCCSDSFrameProcessorSubLayerAPIDStatus::CopyFrom(const CLayerItemStatus& other) {
    if (auto* row = dynamic_cast<const CCCSDSFrameProcessorSubLayerAPIDStatus*>(&other)) m_counters = row->m_counters;
    return *this;
}

void CCCSDSFrameProcessorSubLayerAPIDStatus::Reset() { m_counters = FrameProcessorAPIDCounters(); }

CLayerStatus& CCCSDSFrameProcessorSubLayerStatus::CopyFrom(const CLayerStatus& other) {
    CLayerStatus::CopyFrom(other);
    if (auto* status = dynamic_cast<const CCCSDSFrameProcessorSubLayerStatus*>(&other)) {
        // The base part is copied in either case; a status of another class leaves the counters
        // here as they were.
        if (status != this) m_counters = status->m_counters;
    }
    return *this;
}

void CCCSDSFrameProcessorSubLayerStatus::Reset() {
    // Reset in place: the processor holds a pointer to m_counters, so the object may be emptied
    // but not replaced.
    m_counters.Reset();
    CLayerStatus::Reset();
}

bool CCCSDSFrameProcessorSubLayerStatus::CheckDayChange(bool onlyOnNewDay, CLayer* layer) {
    // The base decides whether a new day has begun. The totals of the old day are logged before
    // they are zeroed; with a null layer the lines are left out, but the counters are still
    // cleared.
    const bool newDay = CLayerStatus::CheckDayChange(onlyOnNewDay, layer);
    if (newDay) {
        if (layer) {
            const FrameProcessorCounters& c = m_counters;
            layer->Log(StrFormat("Frames processed: %u", c.framesProcessed));
            layer->Log(StrFormat("Error frames: %u", c.errorFrames));
            layer->Log(StrFormat("Uncorrectable frames: %u", c.uncorrectableFrames));
            layer->Log(StrFormat("Corrected frames: %u", c.correctedFrames));
            layer->Log(StrFormat("Fill frames: %u", c.fillFrames));
            layer->Log(StrFormat("Packets received: %u", c.packetsReceived));
            layer->Log(StrFormat("Packets processed: %u", c.packetsProcessed));
            layer->Log(StrFormat("Fill packets: %u", c.fillPackets));
        }
        m_counters.ClearCounters();
    }
    return newDay;
}

bool CCCSDSFrameProcessorSubLayerStatus::GetVCStatus(uint8_t vcid, CCCSDSFrameProcessorSubLayerVCStatus* row) const {
    const auto it = m_counters.channels.find(vcid);
    // On false the caller's row is untouched. A lookup does not add a row for a channel that has
    // none.
    if (!row || it == m_counters.channels.end()) return false;
    row->m_counters = it->second;
    return true;
}

bool CCCSDSFrameProcessorSubLayerStatus::GetAPIDStatus(uint16_t apid, CCCSDSFrameProcessorSubLayerAPIDStatus* row) const {
    const auto it = m_counters.apids.find(apid);
    if (!row || it == m_counters.apids.end()) return false;
    row->m_counters = it->second;
    return true;
}

// ---- Job ---------------------------------------------------------------------------------

CCCSDSFrameProcessorSubLayerJob::CCCSDSFrameProcessorSubLayerJob(CVCDU* frame, bool first) : m_pFrame(frame) {
    m_bFirst = first;
}

// After DetachFrame the pointer is null, so this delete does nothing and the frame belongs to
// whoever took it.
CCCSDSFrameProcessorSubLayerJob::~CCCSDSFrameProcessorSubLayerJob() { delete m_pFrame; }

void CCCSDSFrameProcessorSubLayerJob::Reset() {
    delete m_pFrame;
    // Cleared so that the destructor does not delete the same frame a second time.
    m_pFrame = nullptr;
    CLayerJob::Reset();
}

// ---- Layer -------------------------------------------------------------------------------

CCCSDSFrameProcessorSubLayer::CCCSDSFrameProcessorSubLayer() { Construct(); }

CCCSDSFrameProcessorSubLayer::CCCSDSFrameProcessorSubLayer(const std::string& workingFolder)
    : CLayer(workingFolder) {
    Construct();
}

void CCCSDSFrameProcessorSubLayer::Construct() {
    m_strName = "CCSDS Frame Processor";
    m_strDisplayName = "CCSDS Frame Processor";
    m_strLogPrefix = "FPRO";
    m_nIdleInterval = 50;
    // Stopped before the data link layer, it may be handed frames of the ending run after
    // its queue was emptied: they go at the next start, not into the next run's counts.
    m_bClearJobsOnStart = true;
    m_pWorkerProc = &CCCSDSFrameProcessorSubLayer::FrameProcessorThreadProc;
    // Both status records are made before SetProcessor at the end, because that call points the
    // processor's counters into the working one. If the allocation fails, the processor counts in
    // its own record instead.
    m_pSharedStatus.reset(new (std::nothrow) CCCSDSFrameProcessorSubLayerStatus());
    m_pWorkingStatus.reset(new (std::nothrow) CCCSDSFrameProcessorSubLayerStatus());
    // Data link settings records without a receiver mode; the frame processor reads none of
    // their values.
    m_pSharedSettings.reset(new (std::nothrow) CDataLinkLayerSettings(-1));
    m_pWorkingSettings.reset(new (std::nothrow) CDataLinkLayerSettings(-1));
    SetProcessor(std::unique_ptr<CFrameProcessor>(new (std::nothrow) CFrameProcessor()));
}

CCCSDSFrameProcessorSubLayer::~CCCSDSFrameProcessorSubLayer() { StopWorker(); }

void CCCSDSFrameProcessorSubLayer::SetProcessor(std::unique_ptr<CFrameProcessor> processor) {
    m_pProcessor = std::move(processor);
    // A null processor is allowed: the forwarding methods then answer false or null, and frame
    // jobs pass without being counted.
    if (!m_pProcessor) return;
    CCCSDSFrameProcessorSubLayerStatus* status = WorkingStatus();
    // The counts live in the status, not in the processor, so exchanging the processor keeps them.
    // The two sinks below capture this layer, so the processor must not be used after the layer is
    // gone.
    m_pProcessor->SetCounters(status ? &status->m_counters : nullptr);
    m_pProcessor->SetPacketSink([this](std::unique_ptr<CCPPDU> packet) { return PassPacket(std::move(packet)); });
    m_pProcessor->SetLogSink([this](const std::string& line) { Log(line); });
}

CCCSDSFrameProcessorSubLayerStatus* CCCSDSFrameProcessorSubLayer::WorkingStatus() {
    // The cast is unchecked: it relies on Construct having put this very class into
    // m_pWorkingStatus.
    return static_cast<CCCSDSFrameProcessorSubLayerStatus*>(m_pWorkingStatus.get());
}

std::unique_ptr<CLayerSettings> CCCSDSFrameProcessorSubLayer::NewSettings() const {
    return std::make_unique<CDataLinkLayerSettings>(-1);
}

uint32_t CCCSDSFrameProcessorSubLayer::FrameProcessorThreadProc(CLayer* layer) { return StandardWorker(layer); }

CCPPDU* CCCSDSFrameProcessorSubLayer::CreatePacketUnit() {
    return m_pProcessor ? m_pProcessor->CreatePacketUnit() : nullptr;
}

bool CCCSDSFrameProcessorSubLayer::CheckFrame(CVCDU* frame) { return m_pProcessor && m_pProcessor->CheckFrame(frame); }

bool CCCSDSFrameProcessorSubLayer::ProcessMPDU(CVCDU* frame) { return m_pProcessor && m_pProcessor->ProcessMPDU(frame); }

void CCCSDSFrameProcessorSubLayer::ClearPacketState() {
    if (m_pProcessor) m_pProcessor->ClearPacketState();
}

bool CCCSDSFrameProcessorSubLayer::Initialise() {
    if (!CLayer::Initialise()) return false;
    SetStatusText("Initialising");
    if (m_pWorkingStatus) {
        m_pWorkingStatus->Reset();
        PublishStatus(m_pWorkingStatus.get());
    }
    // Frame counters remembered from the last run would make the first frame of this one look like
    // a gap, and a half-built packet would be continued with unrelated bytes.
    ClearPacketState();
    return true;
}

bool CCCSDSFrameProcessorSubLayer::CleanUp() {
    SetStatusText("Cleaning up");
    const bool result = CLayer::CleanUp();
    // Dropped even when the base clean-up failed; the base result is still what the caller gets.
    ClearPacketState();
    return result;
}

bool CCCSDSFrameProcessorSubLayer::HandleStatisticsReset() {
    if (!CLayer::HandleStatisticsReset()) return false;
    // Reached only when the base call returned true; on other turns the packets under way must
    // survive, as this runs on every loop turn.
    ClearPacketState();
    return true;
}

void CCCSDSFrameProcessorSubLayer::LoopTurn() {
    HandleStatisticsReset();
    GetSettingsIfChanged(m_pWorkingSettings.get(), true);
    const bool took = DequeueJob();
    if (took) {
        SetStatusText("Processing frame");
        // The null job makes ProcessJob fall back on m_pCurrentJob, the job just dequeued.
        ProcessJob(nullptr, true);
    }
    // "Idle" once after the last job.
    Service(took);
}

bool CCCSDSFrameProcessorSubLayer::ProcessJob(CLayerJob* job, bool result) {
    if (!job) job = m_pCurrentJob;
    CCCSDSFrameProcessorSubLayerStatus* status = WorkingStatus();
    // Checked before the frame is counted, so the first frame after the change of day goes into
    // the new day's counters, not into the totals being logged.
    if (status && status->CheckDayChange(true, this)) PublishStatus(status);
    if (!result || !job) {
        SetStatusIdle();
        return CLayer::ProcessJob(job, false);
    }
    if (job->IsEndOfData()) {
        // The end mark travels the same way as the packets. Those of earlier frames were handed on
        // during their own ProcessJob calls, so the mark comes behind them. It is deleted here if
        // the next layer refuses it, and this layer stops in either case.
        CLayerJob* end = new (std::nothrow) CTransportLayerJob();
        if (end) {
            end->m_bEndOfData = true;
            if (!PassJobToNextLayer(end)) delete end;
        }
        Stop(false, false);
        return CLayer::ProcessJob(job, true);
    }
    auto* frameJob = dynamic_cast<CCCSDSFrameProcessorSubLayerJob*>(job);
    CVCDU* frame = frameJob ? frameJob->m_pFrame : nullptr;
    if (m_pProcessor && frame) {
        m_pProcessor->ProcessFrame(frame);
    } else if (m_pProcessor) {
        // A job without a frame, or of another class, still counts as one processed frame, since
        // ProcessFrame is not called for it.
        ++m_pProcessor->GetCounters().framesProcessed;
    }
    if (status) PublishStatus(status);
    return CLayer::ProcessJob(job, true);
}

bool CCCSDSFrameProcessorSubLayer::PassPacket(std::unique_ptr<CCPPDU> packet) {
    // Ownership moves in two steps. The packet stays with the unique_ptr until the job exists, so
    // a failed allocation still deletes it on return. After release the job holds it, and a
    // refused job is deleted here together with its packet; releasing earlier would leak the
    // packet when no job can be made.
    CTransportLayerJob* job = new (std::nothrow) CTransportLayerJob(packet.get());
    if (!job) return false;
    packet.release();
    if (PassJobToNextLayer(job)) return true;
    delete job;
    return false;
}

CXRITFrameProcessorSubLayer::CXRITFrameProcessorSubLayer() {
    // The base constructor has already attached the plain processor; this replaces it, and
    // SetProcessor wires the counters and sinks again for the new one.
    SetProcessor(std::unique_ptr<CFrameProcessor>(new (std::nothrow) CXRITFrameProcessor()));
}

CXRITFrameProcessorSubLayer::CXRITFrameProcessorSubLayer(const std::string& workingFolder)
    : CCCSDSFrameProcessorSubLayer(workingFolder) {
    SetProcessor(std::unique_ptr<CFrameProcessor>(new (std::nothrow) CXRITFrameProcessor()));
}

// Ends the worker while the derived object is still whole. The base destructor also stops it, but
// by then the derived part would be gone while the worker could still be calling virtual methods.
CXRITFrameProcessorSubLayer::~CXRITFrameProcessorSubLayer() { StopWorker(); }

CGK2AUHRITFrameProcessorSubLayer::CGK2AUHRITFrameProcessorSubLayer() {
    SetProcessor(std::unique_ptr<CFrameProcessor>(new (std::nothrow) CGK2AUHRITFrameProcessor()));
}

CGK2AUHRITFrameProcessorSubLayer::CGK2AUHRITFrameProcessorSubLayer(const std::string& workingFolder)
    : CCCSDSFrameProcessorSubLayer(workingFolder) {
    SetProcessor(std::unique_ptr<CFrameProcessor>(new (std::nothrow) CGK2AUHRITFrameProcessor()));
}

CGK2AUHRITFrameProcessorSubLayer::~CGK2AUHRITFrameProcessorSubLayer() { StopWorker(); }

}  // namespace halvarn
