/*
 * Turns the blocks read from a CCSDS link into transfer frames for the layer above. A link class's
 * constructor calls SetLink, which fixes the constants and settings; CreateIngestBuffers later
 * builds the frame search from them, so the link has to be set first. ReadData then feeds one
 * block at a time to the search and passes the complete frames up as jobs, which carry the frame's
 * ownership with them. Counters live in the working status, and changes of lock come back from the
 * search through callbacks.
 */
#include "pipeline/ccsds_data_link_layer.h"

#include <new>

#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/transfer_frame.h"

namespace halvarn {

namespace {
constexpr uint8_t kMarker[4] = {0x1A, 0xCF, 0xFC, 0x1D};
}  // namespace

CLayerStatus& CCCSDSDataLinkLayerStatus::CopyFrom(const CLayerStatus& other) {
    CDataLinkLayerStatus::CopyFrom(other);
    // A status of another class still supplies its base part; the frame processor part is then
    // left as it was. Copying onto itself skips this step.
    if (auto* o = dynamic_cast<const CCCSDSDataLinkLayerStatus*>(&other); o && o != this)
        m_frameProcessor.CopyFrom(o->m_frameProcessor);
    return *this;
}

void CCCSDSDataLinkLayerStatus::Reset() {
    CDataLinkLayerStatus::Reset();
    m_frameProcessor.Reset();
}

CCCSDSDataLinkLayer::CCCSDSDataLinkLayer() { Construct(); }

CCCSDSDataLinkLayer::CCCSDSDataLinkLayer(const std::string& workingFolder) : CDataLinkLayer(workingFolder) {
    Construct();
}

// Shared by both constructors. The status records must be of this class, because Status() finds
// the working one by a dynamic cast; if an allocation fails, Status() gives null and ReadData runs
// without counters.
void CCCSDSDataLinkLayer::Construct() {
    m_nSyncMarkerLength = 4;
    m_nLockTolerance = 14;
    m_bMarkerNotKept = true;
    m_pSharedStatus.reset(new (std::nothrow) CCCSDSDataLinkLayerStatus());
    m_pWorkingStatus.reset(new (std::nothrow) CCCSDSDataLinkLayerStatus());
}

// The worker has to end while the object is still whole: after this destructor m_pSync is gone and
// virtual calls no longer reach this class's overrides.
CCCSDSDataLinkLayer::~CCCSDSDataLinkLayer() {
    StopWorker();
    CloseDataSource();  // while this layer's buffer operations still exist
}

void CCCSDSDataLinkLayer::SetLink(const char* key) {
    m_pLink = FindCCSDSLink(key);
    // An unknown key leaves the link null and the constants and settings as they were; NewSettings
    // then falls back to the base record.
    if (!m_pLink) return;
    m_nReceiverMode = m_pLink->receiverMode;
    m_nIngestBlockSize = m_pLink->blockSize;
    m_nIngestBlockCount = m_pLink->blockCount;
    m_nImperfectRunLimit = m_pLink->runLimit;
    // Two separate records, so that a change to the shared settings does not reach the working
    // ones by itself.
    m_pSharedSettings = CreateCCSDSLinkSettings(*m_pLink);
    m_pWorkingSettings = CreateCCSDSLinkSettings(*m_pLink);
}

std::unique_ptr<CLayerSettings> CCCSDSDataLinkLayer::NewSettings() const {
    if (m_pLink) return CreateCCSDSLinkSettings(*m_pLink);
    return CDataLinkLayer::NewSettings();
}

CCCSDSDataLinkLayerStatus* CCCSDSDataLinkLayer::Status() const {
    return dynamic_cast<CCCSDSDataLinkLayerStatus*>(m_pWorkingStatus.get());
}

bool CCCSDSDataLinkLayer::CreateIngestBuffers() {
    if (!CDataLinkLayer::CreateIngestBuffers()) return false;
    // Guards the writes to the first four bytes of both buffers below.
    if (m_marker.size() < 4 || m_mask.size() < 4) return false;
    FrameSyncParameters p;
    for (size_t i = 0; i < 4; ++i) {
        m_marker[i] = kMarker[i];
        m_mask[i] = 0xFF;
        p.marker[i] = kMarker[i];
        p.mask[i] = 0xFF;
    }
    p.markerLength = m_nSyncMarkerLength;
    p.lockTolerance = m_nLockTolerance;
    p.runLimit = m_nImperfectRunLimit;
    // The two flags have opposite senses: with m_bMarkerNotKept true, as Construct sets it, the
    // search is told not to keep the marker.
    p.markerKept = !m_bMarkerNotKept;
    // The search asks for frame units through the virtual CreateFrameUnit, so each link gets its
    // own frame class. The callbacks hold this layer's pointer, which is sound because the layer
    // owns the search.
    m_pSync = std::make_unique<CFrameSync>(p, [this] { return CreateFrameUnit(); });
    const CDataLinkLayerSettings* ws = WorkingSettings();
    m_pSync->SetWordAligned(ws && ws->m_pIngestDeviceSettings && ws->m_pIngestDeviceSettings->m_bWordAligned);
    m_pSync->onSyncState = [this](bool synchronised) {
        // The state is set only on a real change, so repeated reports of the same state do
        // nothing.
        if (synchronised != IsSynchronised()) SetSyncState(synchronised);
    };
    m_pSync->onSyncReported = [this](bool synchronised) {
        Log(synchronised ? "Frame synchronised" : "!!! Frame synchronisation lost");
        if (CCCSDSDataLinkLayerStatus* st = Status()) {
            st->m_bSynchronised = synchronised;
            PublishStatus(st);
        }
    };
    return true;
}

void CCCSDSDataLinkLayer::DestroyIngestBuffers() {
    CDataLinkLayer::DestroyIngestBuffers();
    // The search is restarted, not deleted, so its callbacks remain; the next CreateIngestBuffers
    // replaces it with a new one.
    if (m_pSync) m_pSync->Restart();
}

void CCCSDSDataLinkLayer::OnSilence() {
    if (m_pSync) m_pSync->DropLock();
}

bool CCCSDSDataLinkLayer::FindNextFrame() { return m_pSync && m_pSync->FindNextFrame(); }

bool CCCSDSDataLinkLayer::ReadData() {
    CCCSDSDataLinkLayerStatus* st = Status();
    if (st && st->CheckDayChange(true, this)) PublishStatus(st);
    if (!CDataLinkLayer::ReadData()) {
        SetStatusIdle();
        return false;
    }
    if (st) {
        st->m_nBytesReceived += GetBlockLength();
        PublishStatus(st);
    }
    // Without a search the block still counts as read, but no frames are taken from it.
    if (!m_pSync) return true;
    m_pSync->SetBlock(GetBlock(), GetBlockLength());
    bool first = false;
    for (;;) {
        if (!FindNextFrame()) return true;
        // The frame just completed is not handed up; the rest of the block is dropped.
        if (IsStopRequested() || IsPauseRequested()) return true;
        HoldWhileLayersAboveBusy();
        if (st && st->m_nFramesReceived == 0) first = true;
        if (st) ++st->m_nFramesReceived;
        CDataUnit* unit = m_pSync->GetFrameUnit();
        // A missing or incomplete unit is counted as invalid and stays with the search. Of three
        // frames with one incomplete, received and processed both rise by 3 and invalid by 1.
        if (unit && unit->IsComplete()) {
            NoteFrameDelivered();
            auto* job = new (std::nothrow) CCCSDSFrameProcessorSubLayerJob(nullptr, first);
            if (job) {
                // The frame's ownership moves from the search to the job. The cast is unchecked,
                // so every CreateFrameUnit must return a class derived from CVCDU. If the job
                // could not be allocated, the frame is not taken at all.
                job->m_pFrame = static_cast<CVCDU*>(m_pSync->TakeFrame().release());
                // Once accepted, the job is no longer this layer's to touch. On refusal the frame
                // is detached before the job is deleted, so that the search gets its unit back.
                if (!PassJobToNextLayer(job)) {
                    // Kept for the next search, which resets it: this frame is lost.
                    m_pSync->ReturnFrame(std::unique_ptr<CDataUnit>(job->DetachFrame()));
                    delete job;
                }
            }
        } else if (st) {
            ++st->m_nInvalidFrames;
        }
        if (st) {
            ++st->m_nFramesProcessed;
            PublishStatus(st);
        }
    }
}

CXRITDataLinkLayer::~CXRITDataLinkLayer() = default;

CDataUnit* CXRITDataLinkLayer::CreateFrameUnit() { return new (std::nothrow) CXRITVCDU(); }

CGK2AUHRITDataLinkLayer::CGK2AUHRITDataLinkLayer() { SetLink("gk2a-uhrit"); }

CGK2AUHRITDataLinkLayer::CGK2AUHRITDataLinkLayer(const std::string& workingFolder)
    : CCCSDSDataLinkLayer(workingFolder) {
    SetLink("gk2a-uhrit");
}

// Repeats the base destructor's steps, since the worker must end before this class's
// CreateFrameUnit override stops being reachable.
CGK2AUHRITDataLinkLayer::~CGK2AUHRITDataLinkLayer() {
    StopWorker();
    CloseDataSource();
}

CDataUnit* CGK2AUHRITDataLinkLayer::CreateFrameUnit() { return new (std::nothrow) CGK2AUHRITVCDU(); }

// Defines both constructors and the destructor of an xRIT link class. The key must match an entry
// of the link table, or SetLink changes nothing. The destructor ends the worker at the most
// derived level, for the same reason as above.
#define HALVARN_XRIT_LINK_LAYER(Name, key)                                                       \
    Name::Name() { SetLink(key); }                                                               \
    Name::Name(const std::string& workingFolder) : CXRITDataLinkLayer(workingFolder) { SetLink(key); } \
    Name::~Name() {                                                                              \
        StopWorker();                                                                            \
        CloseDataSource();                                                                       \
    }

HALVARN_XRIT_LINK_LAYER(CGOESLRITDataLinkLayer, "goes-lrit")
HALVARN_XRIT_LINK_LAYER(CGOESHRITDataLinkLayer, "goes-hrit")
HALVARN_XRIT_LINK_LAYER(CElectroLRITDataLinkLayer, "electro-lrit")
HALVARN_XRIT_LINK_LAYER(CElectroHRITDataLinkLayer, "electro-hrit")
HALVARN_XRIT_LINK_LAYER(CGK2ALRITDataLinkLayer, "gk2a-lrit")
HALVARN_XRIT_LINK_LAYER(CGK2AHRITDataLinkLayer, "gk2a-hrit")

#undef HALVARN_XRIT_LINK_LAYER

CCCSDSDataLinkLayer* CreateCCSDSDataLinkLayer(const std::string& key, const std::string& folder) {
    // The caller owns the layer. Null means either an unknown key or a failed allocation. A new
    // link needs a line here as well as its table entry and settings class.
    if (key == "goes-lrit") return new (std::nothrow) CGOESLRITDataLinkLayer(folder);
    if (key == "goes-hrit") return new (std::nothrow) CGOESHRITDataLinkLayer(folder);
    if (key == "electro-lrit") return new (std::nothrow) CElectroLRITDataLinkLayer(folder);
    if (key == "electro-hrit") return new (std::nothrow) CElectroHRITDataLinkLayer(folder);
    if (key == "gk2a-lrit") return new (std::nothrow) CGK2ALRITDataLinkLayer(folder);
    if (key == "gk2a-hrit") return new (std::nothrow) CGK2AHRITDataLinkLayer(folder);
    if (key == "gk2a-uhrit") return new (std::nothrow) CGK2AUHRITDataLinkLayer(folder);
    return nullptr;
}

CCCSDSFrameProcessorSubLayer* CreateCCSDSFrameProcessor(const CCSDSLinkConstants& link, const std::string& folder) {
    // The frame kind decides, not the key: the six xRIT links share one processor class and only
    // gk2a-uhrit takes the other.
    if (link.frameKind == CCSDSFrameKind::kUHRIT) return new (std::nothrow) CGK2AUHRITFrameProcessorSubLayer(folder);
    return new (std::nothrow) CXRITFrameProcessorSubLayer(folder);
}

}  // namespace halvarn
