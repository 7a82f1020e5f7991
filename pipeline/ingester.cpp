/*
 * Runs a chain of up to four layers (data link, transport, session, presentation) as one unit: it
 * starts, pauses, resumes, stops and deletes them, and loads and saves their settings under one
 * key. Any layer may be absent, and the per-layer methods give such a layer an answer that does
 * not disturb the aggregates built on them. Starting goes from the presentation layer down to the
 * data link layer, stopping the other way round, so that the consumers are there for as long as
 * the source delivers. The layers share the logger owned here. Files still held by the transport
 * layer are counted and logged after a stop or a deletion.
 */
#include "pipeline/ingester.h"

#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "foundation/path_utils.h"
#include "pipeline/ingest_control.h"
#include "pipeline/ingester_logger.h"
#include "pipeline/ingester_settings.h"
#include "layers/layer_logger.h"
#include "layers/message_pump.h"
#include "platform/folder_list.h"
#include "platform/format.h"
#include "platform/special_folders.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer.h"

namespace halvarn {

CIngester::CIngester() : m_strTemporaryFolder(GetTemporaryFolder()), m_pLogger(std::make_unique<CIngesterLogger>()) {}

CIngester::CIngester(const std::string& temporaryFolder)
    : m_strTemporaryFolder(temporaryFolder.empty() ? GetTemporaryFolder() : temporaryFolder),
      m_pLogger(std::make_unique<CIngesterLogger>()) {}

// The body runs before the members are destroyed, so the logger is still there while the layers
// stop and the held files are logged.
CIngester::~CIngester() { CIngester::DeleteLayers(); }

// The previous logger is deleted here, while StartLayer has given its raw pointer to the layers it
// started, so set a logger before the first start.
void CIngester::SetLogger(std::unique_ptr<CLayerLogger> logger) { m_pLogger = std::move(logger); }

// Only a CIngesterLogger has settings to give; with another kind of logger the answer is false and
// the output is left alone.
bool CIngester::GetLoggerSettings(CLogger* logger) {
    auto* own = dynamic_cast<CIngesterLogger*>(m_pLogger.get());
    if (!logger || !own) return false;
    logger->CopyFrom(own->Logger());
    return true;
}

bool CIngester::SetLoggerSettings(const CLogger& logger) {
    auto* own = dynamic_cast<CIngesterLogger*>(m_pLogger.get());
    if (!own) return false;
    // The record passed in may carry another name. Renaming a copy keeps the caller's record
    // unchanged and puts the ingester's own name on what the live logger receives.
    CLogger named;
    named.CopyFrom(logger);
    named.SetName(m_strName);
    own->Logger().CopyFrom(named);
    own->Logger().SetName(m_strName);
    return true;
}

// Without a CIngesterLogger there is no window to detach, which counts as success.
bool CIngester::DetachAlarmWindow() {
    auto* own = dynamic_cast<CIngesterLogger*>(m_pLogger.get());
    return !own || own->Logger().SetAlarmWindow(nullptr);
}

bool CIngester::Log(const std::string& text) { return m_pLogger && m_pLogger->Write(m_strName, text); }

bool CIngester::Alarm(const std::string& text, int level) {
    return m_pLogger && m_pLogger->SendAlarm(m_strName, text, level);
}

// Holds no rollover logic of its own: an empty text goes down the normal write path, and the
// answer is that of the write.
bool CIngester::CheckLogRollover() { return Log(""); }

// An absent layer counts as started, so a chain with gaps can still start as a whole. The logger
// is handed over before the start so that the layer has it from its first step.
bool CIngester::StartLayer(CLayer* layer, CLayer* next, bool live, bool wait, bool pump) {
    if (!layer) return true;
    layer->SetLogger(m_pLogger.get());
    return layer->Start(live, next, wait, pump);
}

// ---- Per-layer operations ----------------------------------------------------------------

bool CIngester::StartDataLinkLayer(bool live, bool wait, bool pump) {
    return StartLayer(m_pDataLinkLayer, m_pTransportLayer, live, wait, pump);
}
bool CIngester::StartTransportLayer(bool live, bool wait, bool pump) {
    return StartLayer(m_pTransportLayer, m_pSessionLayer, live, wait, pump);
}
bool CIngester::StartSessionLayer(bool live, bool wait, bool pump) {
    return StartLayer(m_pSessionLayer, m_pPresentationLayer, live, wait, pump);
}
bool CIngester::StartPresentationLayer(bool live, bool wait, bool pump) {
    // The end of the chain: there is no next layer to hand work to.
    return StartLayer(m_pPresentationLayer, nullptr, live, wait, pump);
}

// The remaining groups act on one layer each with a fixed answer for an absent layer.
#define HALVARN_INGESTER_FORWARD(Verb, Suffix, Params, Call, Absent)                            \
    bool CIngester::Verb##DataLinkLayer##Suffix Params { return m_pDataLinkLayer ? m_pDataLinkLayer->Call : Absent; }    \
    bool CIngester::Verb##TransportLayer##Suffix Params { return m_pTransportLayer ? m_pTransportLayer->Call : Absent; } \
    bool CIngester::Verb##SessionLayer##Suffix Params { return m_pSessionLayer ? m_pSessionLayer->Call : Absent; }       \
    bool CIngester::Verb##PresentationLayer##Suffix Params {                                     \
        return m_pPresentationLayer ? m_pPresentationLayer->Call : Absent;                       \
    }

// Each line makes four methods, one for each layer: Is with Starting gives IsDataLinkLayerStarting
// and its three siblings. The last argument is the answer for an absent layer. It is true for
// Running, Paused and Stopped, which the aggregates join with "and", and false for Starting,
// Pausing, Resuming and Stopping, which they join with "or", so a missing layer never decides the
// result. Changing one of these answers changes the aggregates too.
HALVARN_INGESTER_FORWARD(Restart, , (bool wait, bool pump), Restart(wait, pump), true)
HALVARN_INGESTER_FORWARD(Pause, , (bool wait, bool pump), Pause(wait, pump), true)
HALVARN_INGESTER_FORWARD(Resume, , (bool wait, bool pump), Resume(wait, pump), true)
HALVARN_INGESTER_FORWARD(Stop, , (bool wait, bool pump), Stop(wait, pump), true)
HALVARN_INGESTER_FORWARD(Is, Starting, (), IsStarting(), false)
HALVARN_INGESTER_FORWARD(Is, Running, (), IsRunning(), true)
HALVARN_INGESTER_FORWARD(Is, Pausing, (), IsPausing(), false)
HALVARN_INGESTER_FORWARD(Is, Paused, (), IsPaused(), true)
HALVARN_INGESTER_FORWARD(Is, Resuming, (), IsResuming(), false)
HALVARN_INGESTER_FORWARD(Is, Stopping, (), IsStopping(), false)
HALVARN_INGESTER_FORWARD(Is, Stopped, (), IsStopped(), true)
HALVARN_INGESTER_FORWARD(Is, Live, (), IsLive(), false)
HALVARN_INGESTER_FORWARD(Get, Status, (CLayerStatus * status, bool onlyIfChanged, bool* changed),
                         GetStatusIfChanged(status, onlyIfChanged, changed), false)
HALVARN_INGESTER_FORWARD(Set, Settings, (CLayerSettings * settings), ApplySettings(settings), false)
HALVARN_INGESTER_FORWARD(Get, Settings, (CLayerSettings * settings, bool onlyIfChanged, bool* changed),
                         GetSettingsIfChanged(settings, onlyIfChanged, changed), false)

#undef HALVARN_INGESTER_FORWARD

namespace {
// An absent layer is a normal state with a text of its own; only a null output, or the layer
// itself, makes this false.
bool LayerStatusText(CLayer* layer, std::string* text) {
    if (!text) return false;
    if (!layer) {
        *text = "Not running";
        return true;
    }
    return layer->GetStatusText(text);
}
}  // namespace

bool CIngester::GetDataLinkLayerStatusText(std::string* text) { return LayerStatusText(m_pDataLinkLayer, text); }
bool CIngester::GetTransportLayerStatusText(std::string* text) { return LayerStatusText(m_pTransportLayer, text); }
bool CIngester::GetSessionLayerStatusText(std::string* text) { return LayerStatusText(m_pSessionLayer, text); }
bool CIngester::GetPresentationLayerStatusText(std::string* text) {
    return LayerStatusText(m_pPresentationLayer, text);
}

// ---- Aggregates --------------------------------------------------------------------------

bool CIngester::AreAllLayersRunning() {
    // Absent layers answer true to the running question, so without this check an ingester with no
    // layers at all would count as running.
    const bool any = m_pDataLinkLayer || m_pTransportLayer || m_pSessionLayer || m_pPresentationLayer;
    return any && IsDataLinkLayerRunning() && IsTransportLayerRunning() && IsSessionLayerRunning() &&
           IsPresentationLayerRunning();
}

bool CIngester::AreAllLayersPaused() {
    const bool any = m_pDataLinkLayer || m_pTransportLayer || m_pSessionLayer || m_pPresentationLayer;
    return any && IsDataLinkLayerPaused() && IsTransportLayerPaused() && IsSessionLayerPaused() &&
           IsPresentationLayerPaused();
}

bool CIngester::AreAllLayersStopped() {
    // Needs no check for existing layers: a chain without any counts as stopped, which lets Stop
    // return at once and DeleteLeftOverFiles go ahead.
    return IsDataLinkLayerStopped() && IsTransportLayerStopped() && IsSessionLayerStopped() &&
           IsPresentationLayerStopped();
}

bool CIngester::IsAnyLayerStarting() {
    return IsDataLinkLayerStarting() || IsTransportLayerStarting() || IsSessionLayerStarting() ||
           IsPresentationLayerStarting();
}

bool CIngester::IsAnyLayerPausing() {
    return IsDataLinkLayerPausing() || IsTransportLayerPausing() || IsSessionLayerPausing() ||
           IsPresentationLayerPausing();
}

bool CIngester::IsAnyLayerResuming() {
    return IsDataLinkLayerResuming() || IsTransportLayerResuming() || IsSessionLayerResuming() ||
           IsPresentationLayerResuming();
}

bool CIngester::IsAnyLayerStopping() {
    return IsDataLinkLayerStopping() || IsTransportLayerStopping() || IsSessionLayerStopping() ||
           IsPresentationLayerStopping();
}

// ---- Whole-ingester operations -----------------------------------------------------------

bool CIngester::Start(bool live, bool wait, bool pump) {
    // A start of a chain that already runs only asks the data link layer to begin its ingest. The
    // outcome of that request is not passed on: the answer is true either way.
    if (IsAnyLayerStarting()) {
        if (AreAllLayersRunning()) StartIngest(false, pump);
        return true;
    }
    if (AreAllLayersRunning()) {
        StartIngest(false, pump);
        return true;
    }
    if (m_pLogger) m_pLogger->SetName(m_strName);
    // A new start drops the report on held files that an earlier stop left pending.
    m_bHeldFilesToTell = false;
    Log("+++ Starting +++");
    // From the far end towards the source, so each layer's successor has been started before the
    // layer itself. The first failure ends the sequence: if the session layer fails, the transport
    // and data link layers are not started.
    const bool ok = StartPresentationLayer(live, wait, pump) && StartSessionLayer(live, wait, pump) &&
                    StartTransportLayer(live, wait, pump) && StartDataLinkLayer(live, wait, pump);
    if (!ok) {
        // Some layers may already have started, so the whole chain is told to stop.
        Stop(wait, pump);
        return false;
    }
    return true;
}

bool CIngester::Stop(bool wait, bool pump) {
    if (IsAnyLayerStopping() || AreAllLayersStopped()) return true;
    Log("--- Stopping ---");
    // Only noted here, because without wait the layers may still be at work when this returns.
    // TellHeldFilesAfterStop does the counting once all have stopped.
    m_bHeldFilesToTell = true;
    // The source goes first, so that nothing new enters the chain while the layers behind it stop.
    return StopDataLinkLayer(wait, pump) && StopTransportLayer(wait, pump) && StopSessionLayer(wait, pump) &&
           StopPresentationLayer(wait, pump);
}

bool CIngester::Pause(bool wait, bool pump) {
    if (IsAnyLayerPausing() || AreAllLayersPaused()) return true;
    Log("--- Pausing ---");
    const bool ok = PauseDataLinkLayer(wait, pump) && PauseTransportLayer(wait, pump) &&
                    PauseSessionLayer(wait, pump) && PausePresentationLayer(wait, pump);
    // A chain is not left half paused: when one layer refuses, all four are told to resume,
    // including those the sequence had not reached.
    if (!ok) {
        ResumeDataLinkLayer(wait, pump);
        ResumeTransportLayer(wait, pump);
        ResumeSessionLayer(wait, pump);
        ResumePresentationLayer(wait, pump);
        return false;
    }
    return true;
}

bool CIngester::Resume(bool wait, bool pump) {
    // Acts only when every layer present is paused; otherwise nothing is sent and the answer is
    // still true.
    if (!AreAllLayersPaused() || IsAnyLayerResuming()) return true;
    Log("+++ Resuming +++");
    return ResumeDataLinkLayer(wait, pump) && ResumeTransportLayer(wait, pump) && ResumeSessionLayer(wait, pump) &&
           ResumePresentationLayer(wait, pump);
}

bool CIngester::StartIngest(bool wait, bool pump) {
    // A data link layer that does not offer CIngestControl cannot be asked, and neither can an
    // absent one; both give false.
    auto* control = dynamic_cast<CIngestControl*>(m_pDataLinkLayer);
    if (!control || !control->RequestStartIngest()) return false;
    if (!wait) return true;
    // Looks every 50 ms and has no time limit, so a caller that asks to wait stays here until the
    // ingest becomes active. Start passes false for that reason among its own calls and returns
    // without waiting for it.
    while (!control->IsIngestActive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pump) PumpMessages();
    }
    return true;
}

// ---- Settings, names, folders ------------------------------------------------------------

bool CIngester::LoadSettings(HKEY parent, const std::string& keyPath, bool setDefaultsFirst) {
    // With the key path "A" and the name "B" the key is "A\B"; with an empty key path it is just
    // "B". SaveSettings builds the key the same way, and the two must agree.
    const std::string key = keyPath.empty() ? m_strName : keyPath + "\\" + m_strName;
    // A failure is remembered but does not end the loading, so the remaining layers still get
    // their settings.
    bool ok = true;
    if (m_pSettings && !m_pSettings->Load(parent, key, true, nullptr)) ok = false;
    for (CLayer* layer : {m_pDataLinkLayer, m_pTransportLayer, m_pSessionLayer, m_pPresentationLayer})
        if (layer && !layer->LoadSettings(parent, key, setDefaultsFirst)) ok = false;
    return ok;
}

bool CIngester::SaveSettings(HKEY parent, const std::string& keyPath) {
    const std::string key = keyPath.empty() ? m_strName : keyPath + "\\" + m_strName;
    bool ok = true;
    if (m_pSettings && !m_pSettings->Save(parent, key, nullptr)) ok = false;
    for (CLayer* layer : {m_pDataLinkLayer, m_pTransportLayer, m_pSessionLayer, m_pPresentationLayer})
        if (layer && !layer->SaveSettings(parent, key)) ok = false;
    return ok;
}

void CIngester::NoteClosing() {
    for (CLayer* layer : {m_pDataLinkLayer, m_pTransportLayer, m_pSessionLayer, m_pPresentationLayer})
        if (layer) layer->NoteClosing();
}

bool CIngester::DeleteLayers() {
    // The layers hear of the closing before the stop, while all of them still exist.
    NoteClosing();
    if (!AreAllLayersStopped()) Stop(true, false);
    // Every worker has ended before any layer goes: a layer still at work reaches the others
    // (it hands its jobs to the next one and wakes the one below that waits for room). The stop
    // above returns at once while a layer is still stopping; these wait for each worker.
    for (CLayer* layer : {m_pDataLinkLayer, m_pTransportLayer, m_pSessionLayer, m_pPresentationLayer})
        if (layer) layer->StopWorker();
    // Folders and patterns are copied out now because the transport layer that knows them is
    // deleted below, while the count comes only after that.
    std::set<std::string> holdFolders;
    std::vector<std::string> masks;
    if (const auto* transport = dynamic_cast<const CTransportLayer*>(m_pTransportLayer)) {
        holdFolders = transport->GetHeldFolders();
        masks = transport->GetSourcePatterns();
    }
    m_pSettings.reset();
    for (CLayer** layer : {&m_pDataLinkLayer, &m_pTransportLayer, &m_pSessionLayer, &m_pPresentationLayer}) {
        // Each pointer is cleared after its deletion, so a second call, such as the one from the
        // destructor, finds no layers and deletes nothing twice.
        delete *layer;
        *layer = nullptr;
    }
    // Counted once every layer has gone, whichever layer left them: what the next start puts back.
    TellHeldFiles(holdFolders, masks);
    return true;
}

void CIngester::TellHeldFiles(const std::set<std::string>& holdFolders, const std::vector<std::string>& masks) {
    // Folders with nothing held stay silent. A count of 1 logs "1 received file held", a count of
    // 3 "3 received files held".
    for (const std::string& folder : holdFolders)
        if (const int held = CountHeldFiles(folder, &masks); held > 0)
            Log(StrFormat("%d received file%s held in \"%s\" for the next start", held, held == 1 ? "" : "s",
                          HoldFolderOf(folder).c_str()));
}

// Meant to be asked repeatedly after a stop: false while a layer is still at work, true once when
// the report is due, then false again until the next stop sets the flag.
bool CIngester::TellHeldFilesAfterStop() {
    if (!m_bHeldFilesToTell || !AreAllLayersStopped()) return false;
    m_bHeldFilesToTell = false;
    const auto* transport = dynamic_cast<const CTransportLayer*>(m_pTransportLayer);
    // No transport layer means nothing to count, but the pending report is used up all the same.
    if (!transport) return true;
    TellHeldFiles(transport->GetHeldFolders(), transport->GetSourcePatterns());
    return true;
}

bool CIngester::GetSettings(CIngesterSettings* settings) {
    if (!settings || !m_pSettings) return false;
    settings->CopyFrom(*m_pSettings);
    return true;
}

bool CIngester::SetSettings(const CIngesterSettings* settings) {
    if (!settings || !m_pSettings) return false;
    m_pSettings->CopyFrom(*settings);
    return true;
}

// The path is first composed from the temporary folder and the ingester's name, then checked by a
// second call. If that fails, the temporary folder itself serves as the working folder.
std::string CIngester::GetWorkingFolder() const {
    std::string path;
    ResolveFolder(m_strTemporaryFolder, m_strName, &path, false);
    if (ResolveFolder(path, "", nullptr, true)) return path;
    return m_strTemporaryFolder;
}

bool CIngester::DeleteLeftOverFiles() {
    // Without a mask there is no telling which files belong to the ingester, so nothing is touched
    // and the answer is true.
    if (m_strFileMask.empty()) return true;
    const std::string folder = GetWorkingFolder();
    // A running chain's files are no left-overs: it would lose the files under way.
    if (!AreAllLayersStopped()) {
        Log(StrFormat("!!! Left-over temporary files not deleted from \"%s\": the ingester is running", folder.c_str()));
        return false;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, m_strFileMask, entries)) return false;
    // The slash is added only where it is missing: "/tmp/x" and "/tmp/x/" both give "/tmp/x/".
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    bool ok = true;
    int found = 0, deleted = 0;
    for (const FolderEntry& entry : entries) {
        // Folders are neither counted nor unlinked here; the working folders are dealt with after
        // the loop.
        if (entry.isFolder) continue;
        ++found;
        if (unlink((prefix + entry.name).c_str()) == 0)
            ++deleted;
        else
            ok = false;
    }
    // And the copies of files taken while one of their name was still there, in folders of
    // their own.
    int again = 0;
    // The return value adds to the number found and the output to the number deleted. With 5 files
    // of which 4 went, and 2 found and 2 deleted here, found is 7 and deleted 6: the answer is
    // false and the log says 1 of 7 could not be deleted.
    found += RemoveLeftOverWorkingFolders(folder, &again);
    if (deleted + again != found) ok = false;
    deleted += again;
    if (found > 0) {
        if (deleted == found)
            Log(StrFormat("Deleted %d left-over temporary files from \"%s\"", deleted, folder.c_str()));
        else
            Log(StrFormat("!!! %d of %d left-over temporary files could not be deleted from \"%s\"", found - deleted,
                          found, folder.c_str()));
    }
    return ok;
}

// Every layer is told, even after one has failed; the answer is true only if none did.
bool CIngester::OnTimeChange() {
    bool ok = true;
    for (CLayer* layer : {m_pDataLinkLayer, m_pTransportLayer, m_pSessionLayer, m_pPresentationLayer})
        if (layer && !layer->OnTimeChange()) ok = false;
    return ok;
}

// The answer says whether the clock change was seen, not whether the layers coped with it; their
// result is dropped.
bool CIngester::CheckClockChange() {
    if (!m_clockMonitor.Poll()) return false;
    OnTimeChange();
    return true;
}

}  // namespace halvarn
