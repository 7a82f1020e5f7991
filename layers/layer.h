#pragma once
// The base of every layer of an ingester's chain. A layer owns one worker thread and a
// first-in first-out queue of jobs handed up by the layer below; it keeps a shared and a
// working copy of its settings and of its statistics, and the request and state flags by
// which a controlling thread starts, pauses, resumes and stops the worker.
//
// The work of one loop turn is plain code (LoopTurn, ProcessJob, Service) that a test may
// drive on its own thread; the worker only runs those turns until a stop is requested.
// A paused worker parks itself at the end of a turn until Resume wakes it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/layer_clock.h"
#include "layers/layer_job.h"
#include "layers/layer_lock.h"
#include "layers/layer_settings.h"
#include "layers/layer_status.h"
#include "platform/registry.h"

namespace halvarn {

class CManagedArchive;

class CLayerLogger;
class CLayer;

// The thread function of a layer kind; it receives the layer and answers its exit code.
using LayerWorkerProc = uint32_t (*)(CLayer*);

class CLayer {
public:
    CLayer();                                         // temporary folder, nothing created
    explicit CLayer(const std::string& workingFolder);  // empty: temporary folder; created
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // Stops the worker (with wait) and deletes the statuses, settings and queued jobs.
    // Every concrete layer calls StopWorker() first in its own destructor, so that the
    // worker never runs a turn on a half-destroyed object.
    virtual ~CLayer();

    virtual bool Start(bool live, CLayer* nextLayer, bool wait, bool pump);
    virtual bool Initialise();
    virtual bool CleanUp();
    virtual bool HandleStatisticsReset();
    virtual bool OnStarted();
    virtual bool OnPaused();
    virtual bool OnResumed();
    virtual bool OnStopped();
    // job null means the current job. Overrides end by calling the base with their result.
    virtual bool ProcessJob(CLayerJob* job, bool result);
    virtual bool OnPeriodicTimer();
    virtual bool PerformHousekeeping();
    // End of every loop turn: drops the current job, runs the timers, sleeps when idle,
    // parks while paused and takes notice of a clock change. An idle sleep lasts until a job,
    // a request, new settings, a clock change or the next timer (periodic, or the kind's own
    // duty, IdleDutyDelay) wakes the worker; at most m_nLongestIdleSleepMs.
    virtual void Service(bool showIdle);

    // One turn of the standard worker: statistics reset, settings refresh, at most one job,
    // Service. Layer kinds with their own steps override it.
    virtual void LoopTurn();

    // A new, empty settings record of this layer's own class.
    virtual std::unique_ptr<CLayerSettings> NewSettings() const { return std::make_unique<CLayerSettings>(); }

    // The standard worker procedure: started, initialised, turns until a stop is
    // requested, clean-up, "Not running", stopped.
    static uint32_t StandardWorker(CLayer* layer);

    // Lifecycle (controlling thread).
    bool Stop(bool wait, bool pump);
    bool Pause(bool wait, bool pump);
    bool Resume(bool wait, bool pump);
    bool Restart(bool wait, bool pump);
    // Stop with wait and no pump; for destructors.
    void StopWorker();
    // The program closes: the stop that follows is its last (its lines say close, not stop).
    void NoteClosing() { m_bClosing = true; }
    bool IsClosing() const { return m_bClosing; }

    // State queries; each answers false when the state lock cannot be taken. Starting: a
    // worker exists that has not yet begun its loop; stopped: no worker exists.
    bool IsStarting();
    bool IsRunning();
    bool IsPausing();
    bool IsPaused();
    bool IsResuming();
    bool IsStopping();
    bool IsStopped();
    bool IsLive();
    bool IsPauseRequested();
    bool IsStopRequested();
    // Answers true when the state lock cannot be taken, so that copies are exchanged again.
    bool IsClockChanged(bool clear);
    bool SetLive(bool live);
    bool IsPeriodicTimerDue();
    bool IsHousekeepingDue();

    // Jobs. EnqueueJob takes ownership and nulls the caller's pointer on success; on a
    // refusal the caller keeps the job (and deletes it).
    bool EnqueueJob(CLayerJob*& job);
    template <class Job>
    bool EnqueueJob(Job*& job) {
        CLayerJob* base = job;
        if (!EnqueueJob(base)) return false;
        job = nullptr;
        return true;
    }
    bool PassJobToNextLayer(CLayerJob*& job);
    template <class Job>
    bool PassJobToNextLayer(Job*& job) {
        CLayerJob* base = job;
        if (!PassJobToNextLayer(base)) return false;
        job = nullptr;
        return true;
    }
    // Takes the oldest job into *destination, or into the current job when null.
    bool DequeueJob(CLayerJob** destination = nullptr);
    bool HasJobs();
    bool ClearJobs();
    size_t GetQueueLength();
    // The queued jobs whose input is held (see CLayerJob::m_strHeldPath and m_bInputLeftHeld):
    // the next start takes those inputs again, so a stop need not work them off.
    size_t GetHeldQueueLength();
    size_t GetHighWaterMark();
    // The received files the layers after this one have: moving (queued, or the job a layer
    // works on) and kept (filed once worked, waiting for the rest of their set or kept as the
    // latest data). Any thread.
    struct FilesAhead {
        size_t moving = 0;
        size_t kept = 0;
    };
    FilesAhead GetFilesAhead();
    // Has the layers after this one wake it the next time they make room (a job of theirs
    // ends, or files they kept go), so a layer that waits for room takes its next file at
    // once. Any thread.
    void WatchRoomAhead();
    // The received files this layer keeps after their jobs have ended; base: none. Any thread.
    virtual size_t GetKeptFileCount() { return 0; }

    // A fault of the station's own storage (IsStorageFault: a full, read-only or failing disk,
    // no file descriptors left) that a job of this layer met at where: no fault of its file.
    // held, the job's held input (none when empty), stays held, unmarked, to be taken again
    // once there is room, and is emptied. The first layer takes no more files while a fault is
    // noted in it or after it, and puts the held files back once there is room. Any thread.
    void NoteStorageFault(int error, const std::string& where, std::string& held);
    // Told to the layer that noted such a fault and to those after it, with the held input's
    // path: the set it belongs to waits for it. Base: nothing. Any thread.
    virtual void NoteHeldForStorage(const std::string& /*held*/) {}
    struct StorageFault {
        int error = 0;  // errno of the first fault noted; 0: none
        std::string where;
        std::vector<std::string> held;
    };
    // The faults noted in this layer and the layers after it, in one: the first one's error and
    // place, every held file. Take: the layers forget them. Any thread.
    StorageFault StorageFaultsFromHere(bool take);

    // Status and settings exchange.
    bool PublishStatus(CLayerStatus* status);
    bool GetStatusIfChanged(CLayerStatus* status, bool onlyIfChanged, bool* changed = nullptr);
    bool RequestStatisticsReset();
    bool IsStatisticsResetRequested();
    bool ApplySettings(CLayerSettings* settings);  // stamps the given record too
    bool GetSettingsIfChanged(CLayerSettings* settings, bool onlyIfChanged, bool* changed = nullptr);
    bool LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst);
    bool SaveSettings(HKEY parent, const std::string& keyPath);

    // Activity text, kept with its control characters escaped (EscapeControlCharacters).
    bool SetStatusText(const std::string& text, std::string* oldText = nullptr);
    bool SetStatusIdle() { return SetStatusText("Idle"); }
    bool SetStatusNotRunning() { return SetStatusText("Not running"); }
    bool GetStatusText(std::string* text);
    // A text kept after every activity text until set again ("" for none): what lasts through
    // the work of the moment, such as a job's wait, stays shown while that work is.
    bool SetStatusSuffix(const std::string& suffix);

    // Logger services.
    bool SetLogger(CLayerLogger* logger);
    bool GetLogger(CLayerLogger** logger);
    bool Log(const std::string& text);
    bool Alarm(const std::string& text, int level);
    bool CheckFreeSpace(const std::string& path, const std::string& description);
    // One line for the archive's management runs since the last call, when they removed
    // anything: "Removed N expired items from <archive>".
    void LogArchiveManagement(CManagedArchive& archive);
    // Removes the temporaries an earlier run left in the archive's folders (a start).
    void RemoveStaleTemporaries(CManagedArchive& archive);
    // Removes the write probes a death left in folder (RemoveWriteProbesLeft), with a line.
    void RemoveWriteProbesLeftIn(const std::string& folder);
    // The logger's no-data threshold in minutes; false when there is none to read.
    bool GetNoDataThreshold(int* minutes);

    // The system clock was set: copies are exchanged again and the timers restamped.
    bool OnTimeChange();

    const std::string& GetName() const { return m_strName; }
    const std::string& GetDisplayName() const { return m_strDisplayName; }
    const std::string& GetLogPrefix() const { return m_strLogPrefix; }
    const std::string& GetWorkingFolder() const { return m_strWorkingFolder; }
    uint32_t GetIdleInterval() const { return m_nIdleInterval; }
    CLayer* GetNextLayer();
    // Names the next layer without starting the worker (a test driving turns by hand; Start
    // sets it too).
    bool SetNextLayer(CLayer* next);
    // True on the layer's own worker thread.
    bool IsWorkerThread() const;

protected:
    // Set by the layer kind at construction.
    std::string m_strName;
    std::string m_strDisplayName;
    std::string m_strLogPrefix;
    int64_t m_nPeriodicInterval = 60;  // seconds of UTC time; 0 or less: never
    uint32_t m_nIdleInterval = 0;      // milliseconds
    LayerWorkerProc m_pWorkerProc = nullptr;
    int m_nThreadPriority = 0;
    std::string m_strWorkingFolder;
    // Jobs still queued at a stop wait for the next start instead of being dropped.
    bool m_bKeepJobsAcrossStop = false;
    // Jobs left from the last run are dropped by Start, before the worker exists: the layer
    // below may already be passing the new run's jobs by the time the worker runs.
    bool m_bClearJobsOnStart = false;

    std::unique_ptr<CLayerStatus> m_pSharedStatus;
    std::unique_ptr<CLayerSettings> m_pSharedSettings;
    std::unique_ptr<CLayerStatus> m_pWorkingStatus;
    std::unique_ptr<CLayerSettings> m_pWorkingSettings;
    CLayerJob* m_pCurrentJob = nullptr;  // worker only
    // Whether the worker has a dequeued job in hand (the current job, until Service drops it).
    std::atomic<bool> m_bJobInHand{false};

    // For a layer kind that keeps no values of its own: plain status and settings records
    // (shared and working).
    void UseBaseRecords();

    // Milliseconds until the layer kind's own next duty of an idle turn (a device to poll, a
    // folder to scan); negative when it has none and only jobs and timers wake it.
    virtual int64_t IdleDutyDelay() { return -1; }
    // Whether the layer kind parses the held files it dequeues (so a file that kills the
    // program there is set aside at the next start): false for a layer whose files the layers
    // below have read whole, whose held files stay marked as waiting.
    virtual bool ParsesHeldFiles() const { return true; }
    // The longest idle sleep (milliseconds): a clock set without notice (or a test's clock) is
    // seen within it.
    int64_t m_nLongestIdleSleepMs = 1000;
    // Set by a layer kind that leaves its queued jobs where they are for now: its idle turns
    // sleep as though none were queued.
    bool m_bLeaveJobsQueued = false;
    // Ends an idle sleep of the worker: a request of the layer kind's own was made.
    void WakeWorker() { Signal(); }
    // Room was made in this layer: wakes the layer waiting for it (see WatchRoomAhead).
    void TellRoomMade();

private:
    enum class Wait { Started, Paused, Resumed, Stopped };
    void InitMembers();
    bool WaitFor(Wait what, bool pump, uint64_t startCount);
    void Signal(bool wakeParked = false);
    void SleepIdle(int64_t milliseconds);
    // How long an idle turn may sleep before the next timer or duty is due.
    int64_t IdleSleepMs();
    void Park();
    static void ThreadMain(CLayer* layer);

    CLayerLock m_activityLock;
    std::string m_strActivity;
    std::string m_strActivityAlone;  // m_strActivity without m_strStatusSuffix
    std::string m_strStatusSuffix;

    CLayerLock m_statusLock;
    std::atomic<int32_t> m_nStatisticsReset{0};
    CLayerLock m_settingsLock;

    CLayerLock m_jobLock;
    std::deque<CLayerJob*> m_jobs;
    size_t m_nHighWater = 0;

    CLayerLock m_loggerLock;
    CLayerLogger* m_pLogger = nullptr;

    // Guarded by the state lock.
    CLayerLock m_stateLock;
    CLayer* m_pNextLayer = nullptr;
    SYSTEMTIME m_lastPeriodic;     // UTC
    SYSTEMTIME m_lastHousekeeping; // local
    bool m_bWorkerExists = false;
    bool m_bPauseRequested = false;
    bool m_bResumeRequested = false;
    bool m_bStopRequested = false;
    bool m_bPaused = false;
    bool m_bNotRunning = true;
    bool m_bLive = false;
    bool m_bClockChanged = false;
    uint64_t m_nStartCount = 0;  // worker reports of "started"

    std::thread m_thread;  // controlling thread only

    // Wake-ups of waiting controllers, of an idle worker and of a parked worker.
    std::mutex m_eventMutex;
    std::condition_variable m_eventCv;
    uint64_t m_nEventCount = 0;
    uint64_t m_nSleepSeen = 0;  // the event count when the worker last woke from its idle sleep
    bool m_bWakeParked = false;
    // The layer before this one that waits for room (see WatchRoomAhead).
    std::atomic<CLayer*> m_pRoomWatcher{nullptr};
    std::atomic<bool> m_bClosing{false};
    // What NoteStorageFault noted, not yet taken.
    std::mutex m_storageMutex;
    StorageFault m_storageFault;
};

}  // namespace halvarn
