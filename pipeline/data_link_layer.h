#pragma once
// The lowest layer of every ingester of a received stream. On its own worker thread it opens
// and programs the receiver of the link, opens the ingest device (or replays an ingest file),
// reads the bytes block by block, copies them to the dump file when asked, and decides when
// ingest starts and stops, when the data source must be restarted and when the receiver must
// be reprogrammed. The link subclasses fix the link constants and search the blocks for
// frames (FindNextFrame); this class holds everything that does not depend on the link.
//
// Ingest states: idle; active (the source is (re)opened whenever it is not open and no
// restart is pending; one block read per loop turn); stopping; stopped for restart (after a
// failure of the source: the layer keeps running; a live device that failed to open, start or
// read is tried again every CDataSourceRetry::IntervalMs, anything else waits for the
// next change of the settings). Only a stop of ingest asked for (or "Ingest data" switched
// off) sends the end-of-data job up the chain and stops the layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/timed_lock.h"
#include "pipeline/data_link_events.h"
#include "pipeline/data_link_layer_receiver.h"
#include "pipeline/data_link_layer_rules.h"
#include "pipeline/data_link_layer_status.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/data_source.h"
#include "pipeline/data_source_retry.h"
#include "pipeline/ingest_control.h"
#include "layers/layer.h"

namespace halvarn {

class CDataUnit;

class CDataLinkLayer : public CLayer, public CIngestControl {
public:
    CDataLinkLayer();
    explicit CDataLinkLayer(const std::string& workingFolder);
    ~CDataLinkLayer() override;

    bool Initialise() override;
    bool CleanUp() override;
    bool PerformHousekeeping() override;
    void Service(bool showIdle) override;
    // The data source is polled every idle interval; while a failed source waits to be tried
    // again there is nothing to do until the attempt (a request or new settings wake the
    // worker sooner).
    int64_t IdleDutyDelay() override;
    void LoopTurn() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    // A new empty frame unit of the link's frame class; the base has no frames.
    virtual CDataUnit* CreateFrameUnit() { return nullptr; }
    virtual bool OpenReceiver();
    virtual bool CloseReceiver();
    virtual bool ProgramReceiver(bool readBackFirst, bool periodic);
    virtual bool OpenDataSource();
    virtual bool CloseDataSource();
    virtual bool StartDataSource();
    virtual bool StopDataSource();
    virtual bool CreateIngestBuffers();
    virtual void DestroyIngestBuffers();
    // The next block into the read state (GetBlock); false when the source is not ready or
    // failed.
    virtual bool ReadData();
    virtual bool FindNextFrame() { return false; }
    // A loss also restarts the restart and reprogramming waits.
    virtual void SetSyncState(bool synchronised);
    // A synchronised frame was found in the data read: the live device hears of it.
    void NoteFrameDelivered();

    // Controlling thread.
    bool RequestStartIngest() override;
    bool RequestStopIngest();
    bool IsIngestActive() override;
    bool IsStartIngestRequested();
    bool IsStopIngestRequested();

    // Worker thread.
    bool IsDataSourceOpen() const;
    bool IsReceiverReady() const;
    bool CanReprogramReceiver() const;
    bool IsSynchronised() const { return m_bSynchronised; }
    const uint8_t* GetBlock() const { return m_pBlock; }
    uint32_t GetBlockLength() const { return m_nBlockLength; }
    int GetReceiverMode() const { return m_nReceiverMode; }
    CReceiverControl& GetReceiverControl() { return m_receiver; }
    CDataSource& GetDataSource() { return m_source; }

    // The queue length above which ingest from a file waits for the layers above.
    static constexpr size_t kBackPressureJobs = 4096;
    void SetBackPressureJobs(size_t jobs) { m_nBackPressureJobs = jobs; }

protected:
    // Ingest from a file runs only as fast as the layers above take the data: while the
    // queue of one of the next layers is longer than kBackPressureJobs, this waits (until a
    // stop or pause is asked). A live device is never held back.
    void HoldWhileLayersAboveBusy();
    size_t m_nBackPressureJobs = kBackPressureJobs;

    // A live device fell silent while synchronised: the link drops the frame it assembles.
    virtual void OnSilence() {}
    CDataLinkLayerSettings* WorkingSettings() const;
    CDataLinkLayerStatus* WorkingStatus() const;

    // Link constants, set once by the link subclass.
    int m_nReceiverMode = -1;
    uint32_t m_nIngestBlockSize = 0;
    uint32_t m_nIngestBlockCount = 0;
    uint32_t m_nSyncMarkerLength = 0;
    uint32_t m_nLockTolerance = 0;
    uint32_t m_nImperfectRunLimit = 0;
    bool m_bMarkerNotKept = false;

    // The marker pattern and mask (marker length each; empty without ingest buffers).
    std::vector<uint8_t> m_marker;
    std::vector<uint8_t> m_mask;

    // Read state of the current block.
    const uint8_t* m_pBlock = nullptr;
    uint32_t m_nBlockLength = 0;
    bool m_bSynchronised = false;
    CReceiverOverride m_override;

private:
    class Events : public CDataLinkEvents {
    public:
        explicit Events(CDataLinkLayer& layer) : m_layer(layer) {}
        void Log(const std::string& text) override;
        void Alarm(const std::string& text, int level) override;
        // While held, the status keeps saying why the source is tried again.
        void SetActivity(const std::string& text) override {
            if (!m_bHolding) m_layer.SetStatusText(text);
        }
        bool IsStopRequested() override { return m_layer.IsStopRequested(); }

        // While an attempt on a source that keeps failing runs, its lines and alarms are held:
        // told when it works (or fails otherwise), dropped when it fails as before.
        void Hold() { m_bHolding = true; }
        bool IsHolding() const { return m_bHolding; }
        void Release(bool tell);

    private:
        CDataLinkLayer& m_layer;
        bool m_bHolding = false;
        struct Held {
            std::string text;
            int alarmLevel;  // -1: a log line
        };
        std::vector<Held> m_held;
    };

    void Construct();
    bool GetFlag(CLockedValue& flag);
    void SetFlag(CLockedValue& flag, bool value) { flag.Set(value ? 1 : 0); }
    void DecideAboutReceiver();
    void Program();
    int64_t SteadyNow() const;
    // The data source failed to open, start or read (reading): ingest stops for a restart.
    void SourceFailed(bool reading = false);
    // The source works after an outage.
    void SourceBack();
    // Stopped: "Idle", or why ingest stopped for a restart and whether it is tried again.
    void ShowStoppedStatus();

    Events m_events{*this};
    CDataSource m_source;
    CReceiverControl m_receiver{m_events};
    CDataLinkTimers m_timers;
    CDataSourceRetry m_retry;

    CLockedValue m_startRequest;
    CLockedValue m_stopRequest;
    CLockedValue m_stopByOperator;
    CLockedValue m_restartPending;
    CLockedValue m_ingestActive;

    // The worker's loop variables.
    std::unique_ptr<CDataLinkLayerSettings> m_pPrevious;
    bool m_bSettingsChanged = false;
    bool m_bIdlePending = true;
    bool m_bReopenReceiver = false;
    bool m_bReprogramOnChange = false;
    bool m_bLastProgrammingOk = false;
    bool m_bReprogrammingDue = false;
    bool m_bReopenSource = false;
    bool m_bSourceJustOpened = false;
    bool m_bRestartDue = false;
    bool m_bLiveCleared = false;  // file ingest took the layer out of live running
    // Since the source was last opened: the bytes it delivered, and whether they brought
    // frame synchronisation.
    uint64_t m_nBytesSinceOpen = 0;
    bool m_bSyncSinceOpen = false;
};

}  // namespace halvarn
