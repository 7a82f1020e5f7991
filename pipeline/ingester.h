#pragma once
// An ingester: one source of data run as a chain of layers (data link, transport, session,
// presentation). It owns its settings, its logger and its layers, starts the layers top down,
// stops, pauses and resumes them bottom up, and answers its page's questions layer by layer.
// The per-mission ingesters set the name and create the layers in their constructors.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layers/clock_change_monitor.h"
#include "layers/layer.h"

namespace halvarn {

class CIngesterSettings;
class CLogger;
class CLayerLogger;
class CLayerSettings;
class CLayerStatus;

// Declares the four operations of one group, one per layer.
#define HALVARN_INGESTER_GROUP(Verb, Suffix, Params)   \
    virtual bool Verb##DataLinkLayer##Suffix Params;    \
    virtual bool Verb##TransportLayer##Suffix Params;   \
    virtual bool Verb##SessionLayer##Suffix Params;     \
    virtual bool Verb##PresentationLayer##Suffix Params;

class CIngester {
public:
    CIngester();
    explicit CIngester(const std::string& temporaryFolder);
    CIngester(const CIngester&) = delete;
    CIngester& operator=(const CIngester&) = delete;
    virtual ~CIngester();

    virtual bool CheckLogRollover();

    HALVARN_INGESTER_GROUP(Start, , (bool live, bool wait, bool pump))
    HALVARN_INGESTER_GROUP(Restart, , (bool wait, bool pump))
    HALVARN_INGESTER_GROUP(Pause, , (bool wait, bool pump))
    HALVARN_INGESTER_GROUP(Resume, , (bool wait, bool pump))
    HALVARN_INGESTER_GROUP(Stop, , (bool wait, bool pump))
    HALVARN_INGESTER_GROUP(Is, Starting, ())
    HALVARN_INGESTER_GROUP(Is, Running, ())
    HALVARN_INGESTER_GROUP(Is, Pausing, ())
    HALVARN_INGESTER_GROUP(Is, Paused, ())
    HALVARN_INGESTER_GROUP(Is, Resuming, ())
    HALVARN_INGESTER_GROUP(Is, Stopping, ())
    HALVARN_INGESTER_GROUP(Is, Stopped, ())
    HALVARN_INGESTER_GROUP(Is, Live, ())
    HALVARN_INGESTER_GROUP(Get, StatusText, (std::string * text))
    HALVARN_INGESTER_GROUP(Get, Status, (CLayerStatus * status, bool onlyIfChanged, bool* changed))
    virtual bool SetDataLinkLayerSettings(CLayerSettings* settings);
    virtual bool GetDataLinkLayerSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed);
    virtual bool SetTransportLayerSettings(CLayerSettings* settings);
    virtual bool GetTransportLayerSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed);
    virtual bool SetSessionLayerSettings(CLayerSettings* settings);
    virtual bool GetSessionLayerSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed);
    virtual bool SetPresentationLayerSettings(CLayerSettings* settings);
    virtual bool GetPresentationLayerSettings(CLayerSettings* settings, bool onlyIfChanged, bool* changed);
    virtual bool LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst);
    virtual bool SaveSettings(HKEY parent, const std::string& keyPath);
    // The program closes: the layers' next stop is their last.
    void NoteClosing();
    virtual bool DeleteLayers();

    // Whole-ingester operations.
    bool Start(bool live, bool wait, bool pump);
    bool Stop(bool wait, bool pump);
    bool Pause(bool wait, bool pump);
    bool Resume(bool wait, bool pump);
    bool StartIngest(bool wait, bool pump);

    // Once a Stop has ended (every layer stopped; a page calls it as it polls): says how many
    // received files the stop left held for the next start, one line a hold folder, as a close
    // does. True when it did (once a stop).
    bool TellHeldFilesAfterStop();

    bool AreAllLayersRunning();
    bool AreAllLayersPaused();
    bool AreAllLayersStopped();
    bool IsAnyLayerStarting();
    bool IsAnyLayerPausing();
    bool IsAnyLayerResuming();
    bool IsAnyLayerStopping();

    bool Log(const std::string& text);
    bool Alarm(const std::string& text, int level);

    // The logger the ingester and its layers write through: the ingester's own log file and
    // alarms, unless another one was set (tests record the lines). The ingester owns it.
    void SetLogger(std::unique_ptr<CLayerLogger> logger);
    CLayerLogger* GetLogger() { return m_pLogger.get(); }
    // Copies of the own logger's settings; the logger stays named after the ingester. False
    // for a null argument or when another logger was set.
    bool GetLoggerSettings(CLogger* logger);
    bool SetLoggerSettings(const CLogger& logger);
    // Takes the alarm window away from the own logger (a delivery under way is waited for):
    // later alarms reach the alarm mail only. False when the logger's lock was not had.
    bool DetachAlarmWindow();

    bool GetSettings(CIngesterSettings* settings);
    bool SetSettings(const CIngesterSettings* settings);
    std::string GetName() const { return m_strName; }
    // The layers (null where the ingester has none); for reading what the chain is made of.
    CLayer* GetDataLinkLayer() const { return m_pDataLinkLayer; }
    CLayer* GetTransportLayer() const { return m_pTransportLayer; }
    CLayer* GetSessionLayer() const { return m_pSessionLayer; }
    CLayer* GetPresentationLayer() const { return m_pPresentationLayer; }
    // The temporary folder joined with the name, made when missing; else the temporary folder.
    std::string GetWorkingFolder() const;
    // Deletes the files of the working folder left by an earlier run; refused (false, nothing
    // deleted) while any layer runs.
    bool DeleteLeftOverFiles();
    // Every present layer takes notice of a change of the system clock.
    virtual bool OnTimeChange();
    // Called now and then by the page (every few seconds): when the system clock was set
    // since the last call, tells every layer (OnTimeChange). True when a change was handled.
    bool CheckClockChange();

protected:
    std::string m_strName = "Ingester";
    std::string m_strTemporaryFolder;
    std::string m_strFileMask = "*.*";
    std::unique_ptr<CIngesterSettings> m_pSettings;
    std::unique_ptr<CLayerLogger> m_pLogger;
    CLayer* m_pDataLinkLayer = nullptr;  // owned, like the three below
    CLayer* m_pTransportLayer = nullptr;
    CLayer* m_pSessionLayer = nullptr;
    CLayer* m_pPresentationLayer = nullptr;
    CClockChangeMonitor m_clockMonitor;
    bool m_bHeldFilesToTell = false;  // a Stop has begun whose held files are not told yet

    // Gives the layer the logger, then starts it with the given next layer.
    bool StartLayer(CLayer* layer, CLayer* next, bool live, bool wait, bool pump);
    // One line a hold folder that holds received files: what the next start puts back.
    void TellHeldFiles(const std::set<std::string>& holdFolders, const std::vector<std::string>& masks);
};

#undef HALVARN_INGESTER_GROUP

}  // namespace halvarn
