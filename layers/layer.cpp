// Construction, lifecycle and the worker of a layer.
#include "layers/layer.h"

#include <algorithm>
#include <chrono>

#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "layers/message_pump.h"
#include "platform/special_folders.h"

namespace halvarn {
namespace {

constexpr auto kWaitPoll = std::chrono::milliseconds(50);

// The layer whose worker this thread is, null on other threads. Being per thread, it lets
// IsWorkerThread answer without a lock.
thread_local const CLayer* t_workerLayer = nullptr;


bool SameDate(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

}  // namespace

CLayer::CLayer() {
    m_strWorkingFolder = GetTemporaryFolder();
    InitMembers();
}

CLayer::CLayer(const std::string& workingFolder) {
    m_strWorkingFolder = workingFolder.empty() ? GetTemporaryFolder() : workingFolder;
    ResolveFolder(m_strWorkingFolder, "", nullptr, true);
    InitMembers();
}

void CLayer::UseBaseRecords() {
    m_pSharedStatus = std::make_unique<CLayerStatus>();
    m_pWorkingStatus = std::make_unique<CLayerStatus>();
    m_pSharedSettings = std::make_unique<CLayerSettings>();
    m_pWorkingSettings = std::make_unique<CLayerSettings>();
}

// Stamping both timers now makes the first periodic run due a whole interval after construction,
// and the first housekeeping due on another local date, not at once.
void CLayer::InitMembers() {
    m_lastPeriodic = UtcNow();
    m_lastHousekeeping = LocalNow();
    m_strActivity = m_strActivityAlone = "Not running";
}

CLayer::~CLayer() {
    StopWorker();
    ClearJobs();
}

// Stop returns early when the worker has already ended on its own, with its thread not yet joined.
// Destroying a joinable std::thread ends the program, so the join is made up for here; the worker
// itself must not join, as it would wait for its own end.
void CLayer::StopWorker() {
    Stop(true, false);
    if (m_thread.joinable() && !IsWorkerThread()) m_thread.join();
}

bool CLayer::IsWorkerThread() const { return t_workerLayer == this; }

void CLayer::ThreadMain(CLayer* layer) {
    t_workerLayer = layer;
    // A netCDF reader process the worker waits on is ended by the layer's stop.
    SetNetCDFReaderStopCheck([](void* self) { return static_cast<CLayer*>(self)->IsStopRequested(); }, layer);
    layer->m_pWorkerProc(layer);
    SetNetCDFReaderStopCheck(nullptr, nullptr);
    t_workerLayer = nullptr;
}

// ---- Wake-ups ----------------------------------------------------------------------------

void CLayer::Signal(bool wakeParked) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // A count rather than a flag, because several threads may wait at once: each compares it with
    // the value it last saw, so one that wakes does not use up the event for the others.
    ++m_nEventCount;
    if (wakeParked) m_bWakeParked = true;
    m_eventCv.notify_all();
}

// The idle sleep ends early when a job arrives, a stop or pause is requested, settings are
// applied, a statistics reset is asked for or the clock is set.
// Every event since the worker last woke counts, not only those after it lies down: a request
// made during the turn, after the worker had looked for it, must not wait out a whole sleep.
void CLayer::SleepIdle(int64_t milliseconds) {
    if (milliseconds <= 0) return;
    std::unique_lock<std::mutex> lock(m_eventMutex);
    // If the count was 7 at the last wake-up and a job arrived during the turn, it is 8 now and
    // the wait returns at once.
    m_eventCv.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_nEventCount != m_nSleepSeen; });
    m_nSleepSeen = m_nEventCount;
}

// Takes the shortest of the longest idle sleep, the layer kind's own duty and the time to the
// periodic timer. With a limit of 1000 ms, no duty (-1) and a 60 s timer stamped 59.4 s ago, the
// answer is 600.
int64_t CLayer::IdleSleepMs() {
    int64_t sleep = m_nLongestIdleSleepMs;
    const int64_t duty = IdleDutyDelay();
    if (duty >= 0) sleep = std::min(sleep, duty);
    CLayerLockHolder state(m_stateLock);
    // Without the lock the next timer is unknown, so the worker does not sleep and goes on to its
    // next turn.
    if (!state.Held()) return 0;
    if (m_nPeriodicInterval > 0) {
        const int64_t due = MillisecondsFromSystemTime(m_lastPeriodic) + m_nPeriodicInterval * 1000;
        sleep = std::min(sleep, std::max<int64_t>(due - LayerClock().UtcMilliseconds(), 0));
    }
    return sleep;
}

// Waits for its own flag, not for the event count: an arriving job or new settings also raise the
// count and must not end a pause. Resume is what sets the flag, through Signal(true).
void CLayer::Park() {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    m_eventCv.wait(lock, [&] { return m_bWakeParked; });
    m_bWakeParked = false;
}

// Polls (at most every 50 ms, sooner when the worker reports a change) until the awaited
// state is reached. Every wait also ends when the worker has ended.
bool CLayer::WaitFor(Wait what, bool pump, uint64_t startCount) {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            // Read before the state is looked at. A change that falls between the look and the
            // wait then already differs from seen, and the wait ends at once instead of missing
            // it.
            seen = m_nEventCount;
        }
        {
            CLayerLockHolder state(m_stateLock);
            if (!state.Held()) return false;
            switch (what) {
                case Wait::Started:
                    // A worker may start and end again between two looks, which leaves it not
                    // running as before; the raised start count still shows that it did start.
                    if (!m_bNotRunning || m_nStartCount != startCount) return true;
                    if (!m_bWorkerExists) return false;
                    break;
                case Wait::Paused:
                    // Must come before the next test: OnPaused clears the request as it sets the
                    // paused state, so a missing request alone would look like a pause taken back.
                    if (m_bPaused) return true;
                    if (!m_bWorkerExists || !m_bPauseRequested || m_bStopRequested) return false;
                    break;
                case Wait::Resumed:
                    if (!m_bPaused || !m_bWorkerExists) return true;
                    break;
                case Wait::Stopped:
                    if (!m_bWorkerExists) return true;
                    break;
            }
        }
        {
            std::unique_lock<std::mutex> lock(m_eventMutex);
            m_eventCv.wait_for(lock, kWaitPoll, [&] { return m_nEventCount != seen; });
        }
        // Messages are pumped with no lock held, since a handler may call back into this layer.
        if (pump) PumpMessages();
    }
}

// ---- Lifecycle ---------------------------------------------------------------------------

bool CLayer::Start(bool live, CLayer* nextLayer, bool wait, bool pump) {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        // A worker that exists keeps the live flag and next layer it was started with; the
        // arguments of this call are not taken over.
        if (m_bWorkerExists) return true;
    }
    if (!m_pWorkerProc || !m_pSharedStatus || !m_pSharedSettings || !m_pWorkingStatus || !m_pWorkingSettings)
        return false;
    Log("+++ Starting +++");
    // A worker that ended on its own (end of data) is gone but not yet joined.
    if (m_thread.joinable() && !IsWorkerThread()) m_thread.join();
    if (m_bClearJobsOnStart) ClearJobs();
    uint64_t startCount;
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        m_pNextLayer = nextLayer;
        m_bLive = live;
        m_bPauseRequested = m_bResumeRequested = m_bStopRequested = m_bPaused = false;
        m_bNotRunning = true;
        startCount = m_nStartCount;
        // Set before the thread is made and under the state lock. The new worker's OnStarted needs
        // the same lock, so its report cannot come before these flags are in place.
        m_bWorkerExists = true;
        try {
            m_thread = std::thread(&CLayer::ThreadMain, this);
        } catch (...) {
            // std::thread throws when the system cannot make a thread. The flag is taken back so
            // that later calls do not wait for a worker that never came.
            m_bWorkerExists = false;
            return false;
        }
    }
    if (!wait) return true;
    return WaitFor(Wait::Started, pump, startCount);
}

// The request is set first, then an idle worker is woken, then a parked one, so whichever wakes
// finds the request there. True without wait means only that the stop was asked for.
bool CLayer::Stop(bool wait, bool pump) {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        if (!m_bWorkerExists) return true;
        Log("Stopping");
        m_bStopRequested = true;
    }
    Signal();
    // A paused worker must wake to see the request.
    if (!Resume(true, false)) {
        // Resume also fails when the worker ended in the meantime, which is what the caller wanted
        // and counts as success.
        CLayerLockHolder state(m_stateLock);
        return state.Held() && !m_bWorkerExists;
    }
    if (!wait || IsWorkerThread()) return true;
    if (!WaitFor(Wait::Stopped, pump, 0)) {
        CLayerLockHolder state(m_stateLock);
        return state.Held() && !m_bWorkerExists;
    }
    // The worker reports itself gone from OnStopped, a little before its thread function returns;
    // the join waits for that rest.
    if (m_thread.joinable()) m_thread.join();
    return true;
}

bool CLayer::Pause(bool wait, bool pump) {
    bool requested = false;
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held() || !m_bWorkerExists) return false;
        // A worker that has not begun its loop, or has been told to stop, is not asked to pause. A
        // caller that does not wait still gets true then, as long as a worker exists.
        if (!m_bNotRunning && !m_bStopRequested) {
            Log("--- Pausing ---");
            m_bResumeRequested = false;
            m_bPauseRequested = true;
            requested = true;
        }
        if (!wait) {
            if (requested) Signal();
            return true;
        }
        if (m_bPaused) return true;
    }
    if (!requested) return false;
    Signal();
    // The worker pauses only at the end of its turn, so waiting here on its own thread would never
    // end. The request stands although the answer is false.
    if (IsWorkerThread()) return false;
    return WaitFor(Wait::Paused, pump, 0);
}

bool CLayer::Resume(bool wait, bool pump) {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held() || !m_bWorkerExists) return false;
        m_bPauseRequested = false;
        m_bResumeRequested = true;
        if (!m_bPaused) return true;
        Log("+++ Resuming +++");
        // Takes the event mutex while the state lock is held. Code that holds the event mutex must
        // therefore not take the state lock, or the two could block each other for good.
        Signal(true);
    }
    if (!wait || IsWorkerThread()) return true;
    return WaitFor(Wait::Resumed, pump, 0);
}

bool CLayer::Restart(bool wait, bool pump) {
    if (!Stop(true, pump)) return false;
    bool live;
    CLayer* next;
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        // Read after the stop, which leaves both as they were, so the new run gets the same next
        // layer and live flag.
        live = m_bLive;
        next = m_pNextLayer;
    }
    return Start(live, next, wait, pump);
}

// ---- Worker side -------------------------------------------------------------------------

uint32_t CLayer::StandardWorker(CLayer* layer) {
    // CleanUp runs only after both steps succeeded, but the two calls at the end run in either
    // case: OnStopped clears m_bWorkerExists, without which a waiting Stop would not return.
    if (layer->OnStarted() && layer->Initialise()) {
        while (!layer->IsStopRequested()) layer->LoopTurn();
        layer->CleanUp();
    }
    layer->SetStatusNotRunning();
    layer->OnStopped();
    return 0;
}

bool CLayer::Initialise() {
    {
        // What a storage fault left held in the last run, a start puts back as it puts back any held file.
        std::lock_guard<std::mutex> lock(m_storageMutex);
        m_storageFault = {};
    }
    if (!m_pWorkingSettings) return false;
    // Asks for the settings whether or not they changed, so a run does not begin with a stale
    // working copy.
    return GetSettingsIfChanged(m_pWorkingSettings.get(), false);
}

bool CLayer::CleanUp() { return true; }

bool CLayer::HandleStatisticsReset() {
    if (!IsStatisticsResetRequested() || !m_pWorkingStatus) return false;
    m_pWorkingStatus->Reset();
    // Cleared only after the reset is done, so the request stays visible until then.
    m_nStatisticsReset.store(0);
    return true;
}

bool CLayer::OnStarted() {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        m_bPaused = false;
        m_bNotRunning = false;
        ++m_nStartCount;
        // Logged while the state is held, as the other lifecycle lines: a caller waiting for
        // the state returns only once its line is written.
        Log("Started");
    }
    Signal();
    return true;
}

bool CLayer::OnPaused() {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        // Request and state change under one lock, so no query sees the worker as neither pausing
        // nor paused.
        m_bPauseRequested = false;
        m_bPaused = true;
        Log("Paused");
    }
    Signal();
    return true;
}

bool CLayer::OnResumed() {
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        m_bPaused = false;
        m_bResumeRequested = false;
        Log("Resumed");
    }
    Signal();
    return true;
}

bool CLayer::OnStopped() {
    // Emptied before the worker is reported gone. Start makes no new worker until that report, so
    // this clearing cannot take jobs queued for the next run.
    if (!m_bKeepJobsAcrossStop) ClearJobs();
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        m_bWorkerExists = false;
        m_bPaused = false;
        m_bNotRunning = true;
        m_bPauseRequested = m_bResumeRequested = m_bStopRequested = false;
        Log("--- Stopped ---");
    }
    Signal();
    return true;
}

bool CLayer::ProcessJob(CLayerJob* /*job*/, bool result) { return result; }

void CLayer::LoopTurn() {
    HandleStatisticsReset();
    GetSettingsIfChanged(m_pWorkingSettings.get(), true);
    // With no destination the job becomes the current one, which a null argument to ProcessJob
    // stands for. Service deletes it at the end of the turn, so it must not be kept beyond that.
    if (DequeueJob()) ProcessJob(nullptr, true);
    Service(true);
}

void CLayer::Service(bool showIdle) {
    const bool jobEnded = m_pCurrentJob != nullptr;
    delete m_pCurrentJob;
    m_pCurrentJob = nullptr;
    m_bJobInHand = false;
    // Told only after the job is deleted and no longer in hand, so that a layer woken by it does
    // not still count the job when it looks for room.
    if (jobEnded) TellRoomMade();
    if (showIdle) SetStatusIdle();
    if (IsPeriodicTimerDue()) OnPeriodicTimer();
    if (IsHousekeepingDue()) PerformHousekeeping();

    bool sleep = false;
    {
        // Decided under the lock, but the sleep itself is outside it, or controllers could not
        // make their requests. One made in between raises the event count and ends the sleep. The
        // idle interval only switches sleeping on; the length comes from IdleSleepMs.
        CLayerLockHolder state(m_stateLock);
        sleep = state.Held() && m_bLive && m_nIdleInterval > 0 && !m_bStopRequested && !m_bPauseRequested;
    }
    if (sleep && (m_bLeaveJobsQueued || !HasJobs())) SleepIdle(IdleSleepMs());

    if (IsPauseRequested()) {
        {
            // A wake-up left from an earlier pause must not end this one early.
            std::lock_guard<std::mutex> lock(m_eventMutex);
            // Must stay before OnPaused: Resume sends its wake-up only once the paused state is
            // set, so clearing the flag any later could wipe out a real one and leave the worker
            // parked.
            m_bWakeParked = false;
        }
        SetStatusText("Paused");
        OnPaused();
        Park();
        OnResumed();
    }

    // OnTimeChange resets the stamps of the shared copies and leaves a flag for the working ones,
    // which the worker resets here on its own thread.
    if (IsClockChanged(true)) {
        if (m_pWorkingStatus) m_pWorkingStatus->ResetStamp();
        if (m_pWorkingSettings) m_pWorkingSettings->ResetStamp();
    }
}

bool CLayer::OnPeriodicTimer() {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held()) return false;
    // Stamped with the present time, not the time it was due, so a late run moves the following
    // ones and missed runs are not made up. An override that leaves out this call stays due on
    // every turn.
    m_lastPeriodic = UtcNow();
    return true;
}

bool CLayer::PerformHousekeeping() {
    Log("Performing housekeeping functions");
    CLayerLockHolder state(m_stateLock);
    if (!state.Held()) return false;
    m_lastHousekeeping = LocalNow();
    return true;
}

// ---- State -------------------------------------------------------------------------------

#define HALVARN_STATE_QUERY(Name, expr)          \
    bool CLayer::Name() {                        \
        CLayerLockHolder state(m_stateLock);     \
        return state.Held() && (expr);           \
    }

// Each query takes the lock for itself: the flags within one answer belong to the same moment,
// those of two calls in a row may not.
HALVARN_STATE_QUERY(IsStarting, m_bWorkerExists && m_bNotRunning)
HALVARN_STATE_QUERY(IsRunning, !m_bNotRunning)
HALVARN_STATE_QUERY(IsPausing, m_bPauseRequested && !m_bPaused)
HALVARN_STATE_QUERY(IsPaused, m_bPaused)
HALVARN_STATE_QUERY(IsResuming, m_bResumeRequested && m_bPaused)
HALVARN_STATE_QUERY(IsStopping, m_bStopRequested && !m_bNotRunning)
// Stopped only once no worker exists: a worker told to stop before it got going has not yet
// run (not running) but is still to come, and a start in the meantime would find it starting.
HALVARN_STATE_QUERY(IsStopped, m_bNotRunning && !m_bWorkerExists)
HALVARN_STATE_QUERY(IsLive, m_bLive)
HALVARN_STATE_QUERY(IsPauseRequested, m_bPauseRequested && !m_bStopRequested)
HALVARN_STATE_QUERY(IsStopRequested, m_bStopRequested)

#undef HALVARN_STATE_QUERY

bool CLayer::IsClockChanged(bool clear) {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held()) return true;
    const bool changed = m_bClockChanged;
    if (clear) m_bClockChanged = false;
    return changed;
}

bool CLayer::SetLive(bool live) {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held()) return false;
    // Sends no wake-up, so a sleeping worker notices the change only when it next wakes. While not
    // live it neither sleeps when idle nor runs its timers.
    m_bLive = live;
    return true;
}

CLayer* CLayer::GetNextLayer() {
    CLayerLockHolder state(m_stateLock);
    // Null means either that there is no next layer or that the lock could not be taken.
    return state.Held() ? m_pNextLayer : nullptr;
}

bool CLayer::SetNextLayer(CLayer* next) {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held()) return false;
    m_pNextLayer = next;
    return true;
}

bool CLayer::IsPeriodicTimerDue() {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held() || !m_bLive || m_nPeriodicInterval <= 0 || m_bStopRequested) return false;
    // A clock set back gives a negative difference: nothing is due until restamped.
    const int64_t elapsedMs = LayerClock().UtcMilliseconds() - MillisecondsFromSystemTime(m_lastPeriodic);
    return elapsedMs >= m_nPeriodicInterval * 1000;
}

bool CLayer::IsHousekeepingDue() {
    CLayerLockHolder state(m_stateLock);
    if (!state.Held() || !m_bLive || m_bStopRequested) return false;
    const SYSTEMTIME local = LocalNow();
    // Goes by the local date, not by hours passed: stamped at 15:00 on one day, it is next due at
    // 00:01 on the following day. A date set back differs too, and makes it due.
    if (SameDate(local, m_lastHousekeeping)) return false;
    return local.wHour > 0 || local.wMinute >= 1;  // never during the minute 00:00
}

bool CLayer::OnTimeChange() {
    bool ok = true;
    {
        CLayerLockHolder state(m_stateLock);
        if (!state.Held()) return false;
        if (!m_bWorkerExists) return true;
        m_bClockChanged = true;
        // Without this a clock set forward would make the timer due at once, and one set back
        // would hold it up until the old time came round again.
        m_lastPeriodic = UtcNow();
    }
    if (m_pSharedSettings) {
        // The state lock has been let go by now, and the settings and status locks are taken one
        // after the other, never nested, so no lock order arises between them here.
        CLayerLockHolder settings(m_settingsLock);
        if (settings.Held())
            m_pSharedSettings->ResetStamp();
        else
            ok = false;
    }
    if (m_pSharedStatus) {
        CLayerLockHolder status(m_statusLock);
        if (status.Held())
            m_pSharedStatus->ResetStamp();
        else
            ok = false;
    }
    Signal();  // an idle worker restamps at once
    return ok;
}

}  // namespace halvarn
