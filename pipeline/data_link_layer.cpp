/*
 * Runs reception in turns on a worker thread: a turn takes a job and new settings, carries out a
 * requested stop, tries a failed source again, starts ingest and reads a block. Control passes
 * through locked flags, raised by the controlling thread or by the worker itself and acted on at a
 * later step, so a failing source is marked in one turn and closed in the next. What the source
 * and the receiver report goes through m_events, which can hold it back during a repeated attempt.
 * Initialise has to come first, because a turn without m_pPrevious does nothing but service the
 * layer.
 */
#include "pipeline/data_link_layer.h"

#include <chrono>
#include <new>
#include <thread>

#include "platform/format.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

// Members are built in the order of their declaration, so m_events exists before m_source and
// m_receiver are given it.
CDataLinkLayer::CDataLinkLayer()
    : CLayer(), m_source(m_events, GetWorkingFolder(), 0, 0, [this] { return SteadyNow(); }),
      m_timers([this] { return SteadyNow(); }),
      m_retry([this] { return SteadyNow(); }) {
    Construct();
}

CDataLinkLayer::CDataLinkLayer(const std::string& workingFolder)
    : CLayer(workingFolder), m_source(m_events, GetWorkingFolder(), 0, 0, [this] { return SteadyNow(); }),
      m_timers([this] { return SteadyNow(); }),
      m_retry([this] { return SteadyNow(); }) {
    Construct();
}

void CDataLinkLayer::Construct() {
    m_strName = "Reception";
    m_strDisplayName = "Reception";
    m_strLogPrefix = "RECP";
    m_nIdleInterval = 100;
    // Between attempts on a failed source the worker sleeps until the next one.
    m_nLongestIdleSleepMs = CDataSourceRetry::kIntervalSeconds * 1000;
    m_pWorkerProc = &CLayer::StandardWorker;
    // The link subclasses replace these with records of their own classes.
    m_pSharedSettings = std::make_unique<CDataLinkLayerSettings>();
    m_pWorkingSettings = std::make_unique<CDataLinkLayerSettings>();
    m_pSharedStatus = std::make_unique<CDataLinkLayerStatus>();
    m_pWorkingStatus = std::make_unique<CDataLinkLayerStatus>();
    // The source reaches the buffers through these hooks, and so through virtual methods: a link
    // subclass that overrides them takes part whenever the source calls a hook.
    m_source.createIngestBuffers = [this] { return CreateIngestBuffers(); };
    m_source.destroyIngestBuffers = [this] { DestroyIngestBuffers(); };
}

// The worker has to end first, because it uses the receiver and the source without a lock. The
// subclass part is already destroyed here, so the virtual calls run this class's own versions.
CDataLinkLayer::~CDataLinkLayer() {
    StopWorker();
    CloseReceiver();
    CloseDataSource();
}

int64_t CDataLinkLayer::SteadyNow() const { return LayerClock().SteadyMilliseconds(); }

// The long sleep needs an outage with a restart pending and no request waiting. In all other cases
// the worker comes back after m_nIdleInterval, 100 ms as set in Construct.
int64_t CDataLinkLayer::IdleDutyDelay() {
    if (!IsIngestActive() && m_retry.IsOutage() && GetFlag(m_restartPending) && !GetFlag(m_startRequest) &&
        !GetFlag(m_stopRequest))
        return m_retry.MsUntilDue();
    return m_nIdleInterval;
}

void CDataLinkLayer::Events::Log(const std::string& text) {
    if (m_bHolding)
        m_held.push_back({text, -1});
    else
        m_layer.Log(text);
}

void CDataLinkLayer::Events::Alarm(const std::string& text, int level) {
    if (m_bHolding)
        m_held.push_back({text, level});
    else
        m_layer.Alarm(text, level);
}

// Ends the hold and empties the list in either case; tell decides whether the held lines and
// alarms are passed on first, in the order they came. With nothing held it just ends the hold.
void CDataLinkLayer::Events::Release(bool tell) {
    m_bHolding = false;
    if (tell) {
        for (const Held& h : m_held) {
            if (h.alarmLevel < 0)
                m_layer.Log(h.text);
            else
                m_layer.Alarm(h.text, h.alarmLevel);
        }
    }
    m_held.clear();
}

std::unique_ptr<CLayerSettings> CDataLinkLayer::NewSettings() const {
    return std::make_unique<CDataLinkLayerSettings>(m_nReceiverMode);
}

// Gives null when the record is missing or of another class, which is why the callers test the
// result before using it.
CDataLinkLayerSettings* CDataLinkLayer::WorkingSettings() const {
    return dynamic_cast<CDataLinkLayerSettings*>(m_pWorkingSettings.get());
}

CDataLinkLayerStatus* CDataLinkLayer::WorkingStatus() const {
    return dynamic_cast<CDataLinkLayerStatus*>(m_pWorkingStatus.get());
}

bool CDataLinkLayer::GetFlag(CLockedValue& flag) {
    int32_t v = 0;
    return flag.Get(&v) && v != 0;  // a flag that cannot be read counts as false
}

// --- Controlling thread -----------------------------------------------------------------

bool CDataLinkLayer::RequestStartIngest() {
    RequestStatisticsReset();
    const bool result = m_startRequest.Set(1);
    WakeWorker();  // it may be sleeping until the next attempt on a failed source
    return result;
}

bool CDataLinkLayer::RequestStopIngest() {
    // Kept apart from the worker's own stop: a failing attempt marks a restart as pending, and
    // that must not turn the operator's stop into one more wait for the next attempt.
    m_stopByOperator.Set(1);
    // With no restart pending, LoopTurn takes the stop as final. Should the worker fail and mark a
    // restart again just after this, m_stopByOperator makes the next turn clear the mark once
    // more.
    m_restartPending.Set(0);
    const bool result = m_stopRequest.Set(1);
    WakeWorker();
    return result;
}

bool CDataLinkLayer::IsIngestActive() { return GetFlag(m_ingestActive); }
bool CDataLinkLayer::IsStartIngestRequested() { return GetFlag(m_startRequest); }
bool CDataLinkLayer::IsStopIngestRequested() { return GetFlag(m_stopRequest); }

// --- Queries ----------------------------------------------------------------------------

bool CDataLinkLayer::IsDataSourceOpen() const {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    return ws && m_source.IsOpen(ws->GetDataSourceSettings());
}

bool CDataLinkLayer::IsReceiverReady() const {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    return m_receiver.IsReady(ws && ws->m_bIngestFromFile);
}

void CDataLinkLayer::HoldWhileLayersAboveBusy() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    // Without settings, or with a live device, there is no waiting at all.
    if (!ws || !ws->m_bIngestFromFile) return;
    // The frame processor and the transport layer above it: either may be the slow one.
    constexpr int kLayersWatched = 3;
    for (;;) {
        bool busy = false;
        CLayer* layer = GetNextLayer();
        // Looks at up to three layers above and ends early at the top of the chain or at the first
        // busy one. With the default limit of 4096 a queue of 4096 jobs passes and one of 4097
        // holds ingest.
        for (int i = 0; layer && i < kLayersWatched && !busy; ++i, layer = layer->GetNextLayer())
            busy = layer->GetQueueLength() > m_nBackPressureJobs;
        // A stop or pause ends the wait even while a queue is still long; otherwise the worker
        // could not answer the request until the layers above had caught up.
        if (!busy || IsStopRequested() || IsPauseRequested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CDataLinkLayer::CanReprogramReceiver() const { return m_receiver.CanReprogram(); }

// --- Worker -----------------------------------------------------------------------------

bool CDataLinkLayer::Initialise() {
    if (!CLayer::Initialise()) return false;
    SetStatusText("Initialising");
    if (CDataLinkLayerStatus* st = WorkingStatus()) {
        st->Reset();
        PublishStatus(st);
    }
    SetSyncState(false);
    // Ingest is requested from the outset, so the first turn starts it if the settings have ingest
    // switched on.
    m_startRequest.Set(1);
    m_stopRequest.Set(0);
    m_stopByOperator.Set(0);
    m_restartPending.Set(0);
    m_ingestActive.Set(0);
    // A fresh record stands in for the settings before, so that the first turn has something to
    // compare with.
    m_pPrevious = std::make_unique<CDataLinkLayerSettings>(-1);
    m_bSettingsChanged = false;
    // Makes the first turn show the stopped status when ingest does not start.
    m_bIdlePending = true;
    m_bReopenReceiver = m_bReprogramOnChange = m_bLastProgrammingOk = m_bReprogrammingDue = false;
    m_bReopenSource = m_bSourceJustOpened = m_bRestartDue = false;
    m_retry.Cancel();
    m_events.Release(false);
    return true;
}

bool CDataLinkLayer::CleanUp() {
    // The lines of an attempt cut short by the stop add nothing to the outage already told.
    m_events.Release(!m_retry.IsOutage());
    // Cancelled after the release above, which still has to ask whether there was an outage.
    m_retry.Cancel();
    SetStatusText("Cleaning up");
    const bool result = CLayer::CleanUp();
    CloseDataSource();
    CloseReceiver();
    m_startRequest.Set(0);
    m_stopRequest.Set(0);
    m_stopByOperator.Set(0);
    m_restartPending.Set(0);
    m_ingestActive.Set(0);
    // From here on LoopTurn finds no previous settings and does no more than service the layer,
    // until Initialise runs again.
    m_pPrevious.reset();
    return result;
}

void CDataLinkLayer::Service(bool showIdle) {
    if (IsClockChanged(false)) {
        m_timers.ClockChanged();
        m_source.RestampTimers();
    }
    CLayer::Service(showIdle);
}

bool CDataLinkLayer::PerformHousekeeping() {
    const bool result = CLayer::PerformHousekeeping();
    const CDataLinkLayerSettings* ws = WorkingSettings();
    if (ws && ws->m_pReceiverSettings && ws->m_pReceiverSettings->m_nHousekeeping && m_receiver.GetReceiver())
        m_receiver.GetReceiver()->PerformHousekeeping(this, 0);
    return result;
}

// Only raises flags; LoopTurn opens or programs the receiver afterwards. The caller must have
// checked that the working settings and m_pPrevious exist, since both are dereferenced here.
void CDataLinkLayer::DecideAboutReceiver() {
    const CDataLinkLayerSettings& ws = *WorkingSettings();
    const CDataLinkLayerSettings& prev = *m_pPrevious;
    const CReceiverSettings* now = ws.m_pReceiverSettings.get();
    const CReceiverSettings* before = prev.m_pReceiverSettings.get();
    if (!now || ws.m_bIngestFromFile) return;
    // A receiver that is not ready is reopened at any change of the settings, whichever field
    // changed. This is how one that failed to open gets its next try.
    if (ws.m_nReceiverKind != prev.m_nReceiverKind || !IsReceiverReady()) m_bReopenReceiver = true;
    if (before) {
        // A change of how the receiver is reached reopens it.
        if (now->HasSerialPort() != before->HasSerialPort() ||
            (now->HasSerialPort() && now->m_strSerialPort != before->m_strSerialPort))
            m_bReopenReceiver = true;
        if (now->HasTCPIP() != before->HasTCPIP() ||
            (now->HasTCPIP() &&
             (now->m_strTCPIPHost != before->m_strTCPIPHost || now->m_nTCPIPPort != before->m_nTCPIPPort)))
            m_bReopenReceiver = true;
        if (now->HasCredentials() != before->HasCredentials() ||
            (now->HasCredentials() && (now->m_strUser != before->m_strUser || now->m_strPassword != before->m_strPassword)))
            m_bReopenReceiver = true;
    }
    // Reopening programs the receiver anyway, so a separate reprogramming is asked for only when
    // the connection stays as it is.
    if (!m_bReopenReceiver && before && now->IsDifferent(*before)) m_bReprogramOnChange = true;
}

// One run serves both reasons for programming, a change of settings and a wait that ran out. The
// last result goes in as readBackFirst, so reading back first is asked for only after a success.
// The timer is told even if programming failed, and the due mark is cleared only after it has been
// passed on as periodic.
void CDataLinkLayer::Program() {
    m_bReprogramOnChange = false;
    m_bLastProgrammingOk = ProgramReceiver(m_bLastProgrammingOk, m_bReprogrammingDue);
    m_timers.Programmed();
    m_bReprogrammingDue = false;
}

// The stop step comes before the start step, so a source that failed and a start requested
// meanwhile are handled in one turn: the old source is closed, the active flag falls, and the
// start then finds ingest inactive.
void CDataLinkLayer::LoopTurn() {
    CDataLinkLayerSettings* ws = WorkingSettings();
    if (!ws || !m_pPrevious) {
        Service(false);
        return;
    }
    HandleStatisticsReset();
    if (DequeueJob()) {
        if (const auto* job = dynamic_cast<const CDataLinkLayerJob*>(m_pCurrentJob)) {
            m_override.present = job->m_bOverride;
            m_override.mode = job->m_nReceiverMode;
            m_override.frequency = job->m_dFrequency;
            m_override.polarisation = job->m_nPolarisation;
            // The mode outlives the job: a later job without an override replaces m_override but
            // leaves the mode as the last override set it.
            if (job->m_bOverride) m_nReceiverMode = job->m_nReceiverMode;
        }
    }
    bool changed = false;
    GetSettingsIfChanged(ws, true, &changed);
    m_bSettingsChanged = changed;

    if (GetFlag(m_stopByOperator)) {
        m_stopByOperator.Set(0);
        m_restartPending.Set(0);
        m_stopRequest.Set(1);
    }

    // d. "Ingest data" switched on or off.
    bool restartPending = GetFlag(m_restartPending);
    if (changed) {
        // New settings also start ingest that is waiting for a restart, at once and without the
        // retry interval. That is the way on for a failure that is not retried, such as one where
        // CanRetry is false.
        if (ws->m_bIngestData) {
            if ((!m_pPrevious->m_bIngestData || restartPending) && !IsIngestActive()) {
                m_startRequest.Set(1);
                m_retry.Cancel();  // started afresh: a failure of the new settings is told again
            }
        } else if (m_pPrevious->m_bIngestData) {
            // Switching ingest off is a final stop, so a pending restart must not turn it into a
            // wait for the next attempt.
            m_restartPending.Set(0);
            m_stopRequest.Set(1);
        }
    } else if (m_bIdlePending) {
        m_pPrevious->CopyFrom(*ws);
    }

    // e. Stop of ingest.
    if (GetFlag(m_stopRequest)) {
        // The pending flag tells the two kinds of stop apart here and below: without it the
        // end-of-data job goes up and the layer stops, with it the layer keeps running and waits.
        if (!GetFlag(m_restartPending)) {
            // Stopped by the operator: no further attempt, and the stop is told in full.
            m_retry.Cancel();
            m_events.Release(true);
        }
        m_events.Log("Stopping ingest");
        CloseDataSource();
        CloseReceiver();
        ShowStoppedStatus();
        // An attempt that failed as the one before leaves no lines.
        m_events.Release(false);
        if (!GetFlag(m_restartPending)) {
            auto* job = new (std::nothrow) CDataLinkLayerJob;
            if (job) {
                job->m_bEndOfData = true;
                // A job the next layer does not take still belongs to this method and has to be
                // deleted.
                if (!PassJobToNextLayer(job)) delete job;
            }
            Stop(false, false);
        }
        m_ingestActive.Set(0);
        m_stopRequest.Set(0);
    }

    // A live source that failed is tried again once its wait has passed.
    bool attempt = false;
    if (!IsIngestActive() && ws->m_bIngestData && m_retry.IsDue() && GetFlag(m_restartPending) &&
        !GetFlag(m_stopRequest) && !GetFlag(m_startRequest)) {
        m_retry.Attempt();
        // Held from here, before the start step, so that even "Starting ingest" stays back until
        // the outcome of the attempt is known.
        m_events.Hold();
        m_startRequest.Set(1);
        attempt = true;
    }

    // f. Start of ingest.
    if (GetFlag(m_startRequest)) {
        // A request made while ingest is active or switched off has no effect. It is cleared below
        // all the same, so it cannot start ingest unexpectedly later.
        if (!IsIngestActive() && ws->m_bIngestData) {
            // What the receiver could not do is told once a start, not again at each attempt.
            if (!attempt) m_receiver.NewStart();
            m_events.Log("Starting ingest");
            m_ingestActive.Set(1);
            m_restartPending.Set(0);
            m_bIdlePending = true;
            m_bReopenReceiver = true;
        }
        m_startRequest.Set(0);
    }

    // g. Ingest.
    if (IsIngestActive()) {
        // Read again because the start step may have just cleared the flag.
        restartPending = GetFlag(m_restartPending);
        const CIngestDeviceSettings* dev = ws->m_pIngestDeviceSettings.get();
        const CIngestDeviceSettings* prevDev = m_pPrevious->m_pIngestDeviceSettings.get();
        if ((changed && dev && prevDev && dev->IsDifferent(*prevDev)) || m_bRestartDue) m_bReopenSource = true;
        m_bRestartDue = false;
        // For a closed source this replaces the decision above: it is opened now, unless a restart
        // is pending, in which case the next start opens it.
        if (!IsDataSourceOpen()) m_bReopenSource = !restartPending;
        if (m_bReopenSource) {
            m_bReopenSource = false;
            m_bSourceJustOpened = OpenDataSource();
            m_timers.SourceOpened();
            // SourceFailed only raises flags, so the turn goes on from here. The steps below
            // therefore check that the source is open or that no stop is requested.
            if (!m_bSourceJustOpened) SourceFailed();
        }
        if (changed) DecideAboutReceiver();
        // Waits for an open source because OpenReceiver hands on the source's device. Until then
        // m_bReopenReceiver stays set.
        if (IsDataSourceOpen() && m_bReopenReceiver) {
            // A receiver that cannot be opened is tried again at the next change of the
            // settings, not at every turn.
            m_bReopenReceiver = false;
            if (OpenReceiver()) Program();
        } else if (m_bReprogramOnChange || m_bReprogrammingDue) {
            Program();
        }
        // The source is started after the receiver has been opened and programmed, not as soon as
        // it is open.
        if (m_bSourceJustOpened) {
            m_bSourceJustOpened = false;
            if (!StartDataSource())
                SourceFailed();
            else if (m_retry.IsOutage())
                m_retry.Opened();
        }
        if (!GetFlag(m_stopRequest)) {
            if (!ReadData()) {
                SourceFailed(true);
            } else if (m_retry.IsBack(false)) {
                SourceBack();  // up for an interval without data
            }
            // The waits for a restart and for reprogramming matter only while frames are missing.
            // What falls due is merely marked and logged once; the next turn acts on it.
            if (!GetFlag(m_stopRequest) && !m_bSynchronised) {
                const bool valid = dev && dev->Validate();
                const CDataLinkTimers::Due due = m_timers.Check(false, valid, IsReceiverReady(), CanReprogramReceiver());
                if (due.restart && !m_bRestartDue) {
                    m_bRestartDue = true;
                    Log("Requested data source restart");
                }
                if (due.reprogram && !m_bReprogrammingDue) {
                    m_bReprogrammingDue = true;
                    Log("Requested receiver reprogramming");
                }
            }
        }
    }

    // h. Idle.
    if (!IsIngestActive() && m_bIdlePending) {
        ShowStoppedStatus();
        // Pretends a change so that m_pPrevious takes over the working settings below.
        changed = true;
        m_bIdlePending = false;
    }
    // Copied at the end, because the steps above compare the new settings with the old ones.
    if (changed) m_pPrevious->CopyFrom(*ws);
    Service(false);
}

// --- Data source ------------------------------------------------------------------------

void CDataLinkLayer::SourceFailed(bool reading) {
    // Marked together with the stop, so that the next turn closes the source but leaves the layer
    // running.
    m_restartPending.Set(1);
    m_stopRequest.Set(1);
    if (!m_source.CanRetry()) {
        // Nothing another attempt could mend: ingest waits for new settings, and says why.
        m_retry.Cancel();
        m_events.Release(true);
        return;
    }
    // The first failure of an outage was told by the source; a later one only when its reason
    // changed (the lines of the attempt itself are dropped).
    if (m_retry.Failed(m_source.GetLastFailure()) && m_events.IsHolding())
        Log(CDataSourceRetry::Noted("!!! " + m_source.GetLastFailure()));
    // A source that answers but sends nothing that makes a frame is not back: said once.
    if (reading && m_nBytesSinceOpen > 0 && !m_bSyncSinceOpen && m_retry.NoteUnusable())
        Log(StrFormat("!!! The data source sent %llu bytes but no frame before it failed",
                      static_cast<unsigned long long>(m_nBytesSinceOpen)));
}

// The held lines are told before the summary, so the log reads in order. Three attempts over 12
// seconds give "Data source back after 3 attempts in 12 s"; with no attempts the summary is left
// out.
void CDataLinkLayer::SourceBack() {
    int64_t seconds = 0;
    const int attempts = m_retry.Recovered(&seconds);
    m_events.Release(true);
    if (attempts > 0)
        Log(StrFormat("Data source back after %d attempt%s in %lld s", attempts, attempts == 1 ? "" : "s",
                      static_cast<long long>(seconds)));
}

void CDataLinkLayer::ShowStoppedStatus() {
    SetStatusIdle();
    // Waiting for a restart after a failure: the status says why, and whether it is tried again.
    const std::string& failure = m_source.GetLastFailure();
    if (!GetFlag(m_restartPending) || failure.empty()) return;
    SetStatusText(m_retry.IsOutage() ? CDataSourceRetry::Noted(failure) : failure);
}

bool CDataLinkLayer::OpenDataSource() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    if (!ws) return false;
    const CDataSourceSettings s = ws->GetDataSourceSettings();
    if (!s.ingestFromFile && m_bLiveCleared) {
        // Back from replaying a file: the layer paces its reads again.
        SetLive(true);
        m_bLiveCleared = false;
    }
    m_source.SetBlocks(m_nIngestBlockSize, m_nIngestBlockCount);
    // Reset before opening, so a failed open cannot be judged by the bytes of the source before
    // it.
    m_nBytesSinceOpen = 0;
    m_bSyncSinceOpen = false;
    if (!m_source.Open(s)) return false;
    if (s.ingestFromFile && IsLive()) {
        // Replaying: no idle sleeps and no timers between blocks.
        SetLive(false);
        // Remembers that this method ended live running. A layer that was not live to begin with
        // is therefore not made live by a later change from file to device.
        m_bLiveCleared = true;
    }
    return true;
}

bool CDataLinkLayer::CloseDataSource() {
    // Readers of the status must not see synchronisation with a source that is closed, so the
    // change is published before closing.
    if (CDataLinkLayerStatus* st = WorkingStatus(); st && st->m_bSynchronised) {
        st->m_bSynchronised = false;
        PublishStatus(st);
    }
    return m_source.Close();
}

bool CDataLinkLayer::StartDataSource() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    return ws && m_source.Start(ws->GetDataSourceSettings());
}

bool CDataLinkLayer::StopDataSource() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    return ws && m_source.Stop(ws->GetDataSourceSettings());
}

bool CDataLinkLayer::CreateIngestBuffers() {
    DestroyIngestBuffers();
    // A block size or count of 0 means no blocks are made, and that is no failure here.
    if (m_nIngestBlockSize && m_nIngestBlockCount && !m_source.CreateBuffers()) return false;
    if (m_nSyncMarkerLength) {
        try {
            m_marker.assign(m_nSyncMarkerLength, 0);
            m_mask.assign(m_nSyncMarkerLength, 0);
        } catch (const std::bad_alloc&) {
            m_events.Log(StrFormat("!!! Could not create sync marker of size %u bytes", m_nSyncMarkerLength));
            m_events.Alarm("The sync marker could not be created, so ingest has been aborted.", 2);
            // The marker may already be filled when the mask fails, which is why ReadData checks
            // both.
            return false;
        }
        m_events.Log(StrFormat("Created sync marker of size %u bytes", m_nSyncMarkerLength));
    }
    return true;
}

void CDataLinkLayer::DestroyIngestBuffers() {
    m_marker.clear();
    m_mask.clear();
    m_source.DestroyBuffers();
    // The block came from the source and must not be used once its buffers are gone.
    // Synchronisation is dropped directly, without SetSyncState, and the timers hear of a
    // restarted search instead of a loss.
    m_pBlock = nullptr;
    m_nBlockLength = 0;
    m_bSynchronised = false;
    m_timers.SearchRestarted();
}

bool CDataLinkLayer::ReadData() {
    m_pBlock = nullptr;
    m_nBlockLength = 0;
    const CDataLinkLayerSettings* ws = WorkingSettings();
    // Not being ready counts as a failed read, which LoopTurn answers with a stop for a restart. A
    // link whose marker length is still 0 ends up here too.
    if (!ws || !IsDataSourceOpen() || m_nSyncMarkerLength == 0 || m_marker.empty() || m_mask.empty()) {
        SetStatusIdle();
        return false;
    }
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    bool silent = false;
    if (!m_source.Read(ws->GetDataSourceSettings(), &block, &length, &silent)) return false;
    m_nBytesSinceOpen += length;
    // Needs synchronisation to be held, so OnSilence runs once when a silence begins and not again
    // at each silent read.
    if (silent && m_bSynchronised) {
        SetSyncState(false);
        OnSilence();
    }
    m_pBlock = block;
    m_nBlockLength = length;
    return true;
}

void CDataLinkLayer::NoteFrameDelivered() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    if (CIngestDevice* device = m_source.GetDevice(); device && ws && !ws->m_bIngestFromFile) device->FrameDelivered();
}

void CDataLinkLayer::SetSyncState(bool synchronised) {
    m_bSynchronised = synchronised;
    if (!synchronised) {
        m_timers.SyncLost();
        return;
    }
    // Stays set through later losses until the source is opened again, so a source that once
    // brought frames is not reported as sending nothing usable.
    m_bSyncSinceOpen = true;
    // Frames again after an outage: the attempt's lines come before the synchronisation's.
    if (m_retry.IsBack(true)) SourceBack();
}

// --- Receiver ---------------------------------------------------------------------------

bool CDataLinkLayer::OpenReceiver() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    if (!ws) return false;
    return m_receiver.Open(ws->m_bIngestFromFile, ws->m_nReceiverKind, ws->m_pReceiverSettings.get(),
                           m_nReceiverMode, m_source.GetDevice());
}

bool CDataLinkLayer::CloseReceiver() {
    const CDataLinkLayerSettings* ws = WorkingSettings();
    return m_receiver.Close(ws && ws->m_bIngestFromFile);
}

bool CDataLinkLayer::ProgramReceiver(bool readBackFirst, bool periodic) {
    CDataLinkLayerSettings* ws = WorkingSettings();
    if (!ws) return false;
    // The override is that of the last job taken in LoopTurn, so periodic reprogramming keeps
    // applying it.
    return m_receiver.Program(ws->m_bIngestFromFile, m_nReceiverMode, ws->m_pReceiverSettings.get(), m_override,
                              readBackFirst, periodic);
}

}  // namespace halvarn
