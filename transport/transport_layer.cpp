#include "transport/transport_layer.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "platform/folder_list.h"
#include "platform/format.h"
#include "platform/stream_decompress.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_job.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {

namespace {

// 1970-01-01 23:59:59: "never".
constexpr int64_t kNever = 86399;

std::string Plural(int64_t n) { return n == 1 ? "" : "s"; }

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

CTransportLayer::CTransportLayer(const std::string& workingFolder) : CLayer(workingFolder) {
    m_strName = "File acquisition";
    m_strDisplayName = "File acquisition";
    m_strLogPrefix = "FACQ";
    m_nIdleInterval = 50;
    m_bClearJobsOnStart = true;
    m_pWorkerProc = &CTransportLayer::ThreadProc;
    m_pSharedStatus = std::make_unique<CTransportLayerStatus>();
    m_pWorkingStatus = std::make_unique<CTransportLayerStatus>();
    m_pSharedSettings = std::make_unique<CTransportLayerSettings>();
    m_pWorkingSettings = std::make_unique<CTransportLayerSettings>();
    m_nLastDataTime = UtcSecondsNow();
    m_nLastArchiveManagement = kNever;
    m_nLastScan = kNever;
}

CTransportLayer::~CTransportLayer() {
    StopWorker();
    DiscardFileState();
}

uint32_t CTransportLayer::ThreadProc(CLayer* layer) { return CLayer::StandardWorker(layer); }

std::unique_ptr<CLayerSettings> CTransportLayer::NewSettings() const {
    return std::make_unique<CTransportLayerSettings>();
}

CTransportLayerSettings& CTransportLayer::WorkingSettings() {
    return static_cast<CTransportLayerSettings&>(*m_pWorkingSettings);
}

CTransportLayerStatus& CTransportLayer::WorkingStatus() {
    return static_cast<CTransportLayerStatus&>(*m_pWorkingStatus);
}

bool CTransportLayer::Initialise() {
    const bool ok = CLayer::Initialise();
    SetStatusText("Initialising");
    // Archive expiry follows the layers' clock.
    WorkingSettings().archive.SetClock([] { return UtcSecondsNow(); });
    RemoveStaleTemporaries(WorkingSettings().archive);
    m_pWorkingStatus->Reset();
    PublishStatus(m_pWorkingStatus.get());
    ResetFileState();
    m_nLastScan = kNever;
    m_bRestoreHeld = true;
    m_waitingHeld.clear();
    m_takeRefused.clear();
    RemoveEmptyWorkingFolders(m_strWorkingFolder);
    m_refusedFolders.clear();
    m_leftAlone.clear();
    return ok;
}

bool CTransportLayer::CleanUp() {
    SetStatusText("Cleaning up");
    const bool ok = CLayer::CleanUp();
    DiscardFileState();  // an unfinished file does not outlive the run
    return ok;
}

bool CTransportLayer::OnStarted() {
    m_nLastDataTime = UtcSecondsNow();
    m_bDataBreak = false;
    return CLayer::OnStarted();
}

bool CTransportLayer::OnResumed() {
    m_nLastDataTime = UtcSecondsNow();
    m_bDataBreak = false;
    return CLayer::OnResumed();
}

void CTransportLayer::LoopTurn() {
    SetStatusText(StrFormat("Awaiting next %s", m_strUnitName.c_str()));
    HandleStatisticsReset();
    if (DequeueJob()) {
        SetStatusText(StrFormat("Processing %s", m_strUnitName.c_str()));
        GetSettingsIfChanged(m_pWorkingSettings.get(), true);
        if (WorkingSettings().outputFiles) ProcessJob(nullptr, true);
        if (m_pCurrentJob && m_pCurrentJob->IsEndOfData()) {
            Log(StrFormat("Last %s received", m_strUnitName.c_str()));
            Stop(false, false);
        }
    }
    const int64_t now = UtcSecondsNow();
    const int64_t since = now - m_nLastScan;
    if (since >= kScanSeconds || since < 0 || IsClockChanged(false)) {
        m_nLastScan = now;
        GetSettingsIfChanged(m_pWorkingSettings.get(), true);
        if (WorkingSettings().outputFiles && WorkingSettings().lookForFiles) {
            ScanSourceFolder();
            // Between scans it awaits again: a steady text does not redraw the page each scan.
            SetStatusText(StrFormat("Awaiting next %s", m_strUnitName.c_str()));
        }
    }
    Service(false);
}

int64_t CTransportLayer::IdleDutyDelay() {
    const CTransportLayerSettings& settings = WorkingSettings();
    if (!settings.outputFiles || !settings.lookForFiles) return -1;
    return std::max<int64_t>((m_nLastScan + kScanSeconds) * 1000 - LayerClock().UtcMilliseconds(), 0);
}

bool CTransportLayer::ProcessJob(CLayerJob* job, bool process) {
    if (!job) job = m_pCurrentJob;
    return ProcessData(job, process);
}

bool CTransportLayer::ProcessData(CLayerJob* job, bool process) {
    if (WorkingStatus().CheckDayChange(true, this)) {
        PublishStatus(m_pWorkingStatus.get());
        m_typeRow.ClearCounters();
    }
    if (process) {
        bool complete = false;
        if (job) {
            auto* unitJob = dynamic_cast<CTransportLayerJob*>(job);
            process = ProcessUnit(unitJob ? unitJob->m_pDataUnit : nullptr, &complete);
        } else {
            complete = true;
        }
        const int64_t now = UtcSecondsNow();
        if (WorkingSettings().noDataAlarms && m_bDataBreak) {
            m_bDataBreak = false;
            const int64_t minutes = (now - m_nLastDataTime) / 60;
            Log(StrFormat("Data received again after break of over %lld minute%s", static_cast<long long>(minutes),
                          Plural(minutes).c_str()));
            Alarm(StrFormat("Data has been received again after a break of over %lld minute%s.",
                            static_cast<long long>(minutes), Plural(minutes).c_str()),
                  1);
        }
        m_nLastDataTime = now;
        if (process && complete) process = CompleteFile();
    }
    PublishStatus(m_pWorkingStatus.get());
    return CLayer::ProcessJob(job, process);
}

bool CTransportLayer::ProcessUnit(CDataUnit* unit, bool* complete) { return unit && complete; }

void CTransportLayer::ResetFileState() {
    DiscardFileState();
    m_typeRow.Reset();
}

CTransportLayerFileStatus* CTransportLayer::CreateFileStatus() {
    try {
        return new CTransportLayerFileStatus();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CAcquiredFile* CTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    try {
        return new CAcquiredFile();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CAcquiredFile* CTransportLayer::CreateFileToOrder(CTransportLayerFileStatus*) { return nullptr; }

void CTransportLayer::DiscardFileState() {
    if (!m_pFileState) return;
    DeleteCurrentFile();
    delete m_pFileState;
    m_pFileState = nullptr;
}

void CTransportLayer::DeleteCurrentFile() {
    if (!m_pFileState) return;
    if (CAcquiredFile* file = m_pFileState->m_pFile) {
        file->SetDeleteOnClose(false);
        delete file;
        m_pFileState->m_pFile = nullptr;
    }
    if (!m_pFileState->m_strPath.empty()) {
        std::remove(m_pFileState->m_strPath.c_str());
        m_pFileState->m_strPath.clear();
    }
}

bool CTransportLayer::ArchiveFile() {
    m_strArchivedAsCame.clear();
    if (!m_pFileState) return false;
    CBufferArchive& archive = WorkingSettings().archive;
    if (!archive.enabled) return true;
    SetStatusText("Archiving file");
    const std::string& path = m_pFileState->m_strPath;
    CAcquiredFile* file = m_pFileState->m_pFile;
    int64_t created = 0;
    if (GetFileCreationTimeSeconds(path, created)) {
        archive.SetArchiveTime(file ? file->GetArchiveTime() : 0);
        const int64_t now = UtcSecondsNow();
        bool manage = false;
        if (archive.manage && now - m_nLastArchiveManagement >= 60) {
            manage = true;
            m_nLastArchiveManagement = now;
        }
        const std::string name = file ? file->GetCanonicalName(true, false, true) : std::string();
        std::string archived;
        archive.SetKeepReplaced(true);
        const bool ok = archive.Archive(path, CTimeEx(created), name, true, manage, &archived);
        LogArchiveManagement(archive);
        if (ok) {
            Log(StrFormat("Archived \"%s\" to \"%s\"%s", path.c_str(), archived.c_str(),
                          ReplacedKeptNote(archive.GetReplacedKept()).c_str()));
            m_strArchivedAsCame = archived;
            return true;
        }
    }
    Alarm(StrFormat("Failed to archive \"%s\" to \"%s\".", path.c_str(), archive.path.c_str()), 2);
    Log(StrFormat("!!! Failed to archive \"%s\" to \"%s\"", path.c_str(), archive.path.c_str()));
    return false;
}

bool CTransportLayer::CompleteFile() {
    if (!m_pFileState) return false;
    // A netCDF file without a reader to parse it (said at start) is kept as it came, held for
    // the start that finds the reader.
    if (const std::string problem = NetCDFReaderProblem();
        !problem.empty() && !m_strHeldPath.empty() && NeedsNetCDFReader(m_pFileState->m_strPath)) {
        Log(StrFormat("!!! Received file kept in \"%s\" for the next start: %s", m_strHeldPath.c_str(), problem.c_str()));
        DeleteCurrentFile();
        m_pFileState->m_bInProgress = false;
        m_pFileState->m_bDiscard = false;
        return false;
    }
    ArchiveFile();
    if (!m_pFileState) return false;
    CTransportLayerFileStatus& state = *m_pFileState;
    bool usable = state.m_pFile != nullptr && !state.m_pFile->GetPath().empty();
    if (!state.m_pFile) {
        state.m_pFile = CreateAcquiredFile(&state);
        usable = state.m_pFile && state.m_pFile->Open(state.m_strPath, true);
    }
    bool result = false;
    if (usable) {
        CAcquiredFile& file = *state.m_pFile;
        file.RenameToCanonicalName(&state.m_strPath);
        if (!file.GetCanonicalNameRefusal().empty())
            Log(StrFormat("!!! Name of \"%s\" not taken from the file: %s", state.m_strPath.c_str(),
                          file.GetCanonicalNameRefusal().c_str()));
        result = ForwardFile();
        if (!result) DeleteCurrentFile();
    } else {
        // Not readable as a file of its class: not processed, as it would fail at every later
        // try, but kept (the next line says where) when it came from a folder.
        Log(StrFormat("!!! \"%s\" cannot be opened as a file of its class%s", state.m_strPath.c_str(),
                      m_strHeldPath.empty() ? " - discarded" : ""));
        KeepFailedInput(state.m_strPath);
        DeleteCurrentFile();
    }
    if (m_pFileState) {
        m_pFileState->m_bInProgress = false;
        m_pFileState->m_bDiscard = false;
        m_pFileState->m_strPath.clear();
    }
    return result;
}

bool CTransportLayer::ForwardFile() {
    if (!m_pFileState || !m_pFileState->m_pFile || m_pFileState->m_strPath.empty()) return false;
    CAcquiredFile* file = m_pFileState->m_pFile;
    const std::string source = file->GetSourceName(true);
    const std::string type = file->GetTypeName(false, true, true);
    const std::string subtype = file->GetSubtypeName(true);
    const std::string product = file->GetProductText(true);

    CTransportLayerSettings& settings = WorkingSettings();
    bool anyAdded = false, productAdded = false;
    const bool forward = settings.filter.ShouldProcessProduct(source, type, subtype, product, &anyAdded, &productAdded);
    if (productAdded) {
        const std::string path = StrFormat("\"%s > %s > %s > %s\"", source.c_str(), type.c_str(), subtype.c_str(),
                                           product.c_str());
        Log(StrFormat("Added new product %s to filters tree", path.c_str()));
        Alarm(StrFormat("Received new product %s.", path.c_str()), 0);
    }
    if (anyAdded && !IsClockChanged(false)) {
        // The new nodes reach the shared settings (and the registry) only when nobody changed
        // the shared copy meanwhile; otherwise the next file of the product adds them again.
        CTransportLayerSettings shared;
        if (GetSettingsIfChanged(&shared, false) &&
            (!shared.IsNewerThan(&settings) || shared.IsSameStamp(settings)))
            ApplySettings(&settings);
    }
    if (!forward) {
        ReleaseHeld(m_strHeldPath);  // not wanted: dropped on purpose
        return false;
    }

    CSessionLayerJob* job = nullptr;
    try {
        job = new CSessionLayerJob();
    } catch (const std::bad_alloc&) {
        return false;
    }
    job->m_pFile = file;
    job->m_strHeldPath = std::move(m_strHeldPath);
    m_strHeldPath.clear();
    job->m_strArchivedInput = m_strArchivedAsCame;
    m_pFileState->m_pFile = nullptr;
    m_pFileState->m_strPath.clear();
    const int32_t typeCode = file->GetTypeCode(true);
    const std::string typeName = file->GetTypeName(true, true, true);
    if (!PassJobToNextLayer(job)) {
        delete job;  // the file object and its data file with it; the held copy stays
        return false;
    }
    if (typeCode != m_typeRow.m_nTypeCode) {
        auto& types = WorkingStatus().m_types;
        auto it = types.find(typeCode);
        if (it != types.end()) {
            m_typeRow.CopyFrom(it->second);
        } else {
            m_typeRow.Reset();
            m_typeRow.m_nTypeCode = typeCode;
            m_typeRow.m_strTypeName = typeName;
        }
    }
    ++m_typeRow.m_nFiles;
    WorkingStatus().m_types[typeCode].CopyFrom(m_typeRow);
    return true;
}

void CTransportLayer::ScanSourceFolder() {
    SetStatusText("Looking for new files");
    const std::string& sourcePath = WorkingSettings().sourcePath;
    // Without a source folder nothing is scanned (an empty path would mean the current one).
    if (sourcePath.empty()) return;
    std::string current;
    ResolveFolder(sourcePath, "", &current, true);
    m_heldFolders.insert(current);
    // Watched before the held files go back, so that they count as finished.
    if (m_watch.Folder() != current) {
        m_watched.clear();
        if (!m_watch.Watch(current)) m_watch.Close();
    }
    if (m_bRestoreHeld) {
        m_bRestoreHeld = false;
        std::set<std::string> left{current};
        for (const std::string& folder : m_heldFolders) {
            int failed = 0;
            std::string refusal;
            std::vector<SetAsideHeldFile> setAside;
            std::vector<WaitingHeldFile>& waiting = m_waitingHeld[folder];
            const int restored = RestoreHeldFiles(folder, &failed, &refusal, &m_sourcePatterns, &setAside, &waiting);
            if (!refusal.empty()) LogOnce(m_refusedFolders, HoldFolderOf(folder), "!!! Hold folder " + refusal);
            for (const SetAsideHeldFile& file : setAside) {
                const std::string path = InFolder(folder, file.name);
                if (!file.odd.empty()) {
                    // Nothing says it was being processed: say what stood at its mark.
                    Log(StrFormat("!!! \"%s\" held by an earlier run had %s at its under-way mark \"%s\", so whether "
                                  "it was being processed cannot be told: %s",
                                  path.c_str(), file.odd.c_str(),
                                  UnderWayMarkOf(InFolder(HoldFolderOf(folder), file.name)).c_str(),
                                  file.kept.empty() ? ("left held: " + file.refusal).c_str() : "set aside"));
                    Alarm(StrFormat("\"%s\" held by an earlier run had %s at its under-way mark. It has been set aside "
                                    "in \"%s\" and is not processed again.",
                                    path.c_str(), file.odd.c_str(),
                                    file.kept.empty() ? HoldFolderOf(folder).c_str() : file.kept.c_str()),
                          2);
                    continue;
                }
                if (file.kept.empty()) {
                    Log(StrFormat("!!! \"%s\" was being processed when the program stopped unexpectedly: left in \"%s\": %s",
                                  path.c_str(), HoldFolderOf(folder).c_str(), file.refusal.c_str()));
                } else {
                    Log(StrFormat("!!! \"%s\" was being processed when the program stopped unexpectedly: set aside",
                                  path.c_str()));
                }
                Alarm(StrFormat("\"%s\" was being processed when the program stopped unexpectedly. It has been set "
                                "aside in \"%s\" and is not processed again.",
                                path.c_str(), file.kept.empty() ? HoldFolderOf(folder).c_str() : file.kept.c_str()),
                      2);
            }
            if (restored > 0)
                Log(StrFormat("Put %d file%s taken by an earlier run back into \"%s\"", restored,
                              Plural(restored).c_str(), folder.c_str()));
            for (const WaitingHeldFile& file : waiting)
                if (!file.standing.empty())
                    LogWaitingHeld(folder, file);
            if (failed > 0) {
                Log(StrFormat("!!! %d file%s taken by an earlier run could not be put back from \"%s\"", failed,
                              Plural(failed).c_str(), HoldFolderOf(folder).c_str()));
                left.insert(folder);  // tried again at the next start
            }
        }
        m_heldFolders = std::move(left);
    }
    PutBackWaitingFiles();
    CollectEvents(current);
    const int64_t now = UtcSecondsNow();
    std::map<std::string, Seen> seen;
    std::set<std::string> present;
    // One list for the whole folder: a file several patterns match is listed once.
    std::vector<TAcquiredFileDetails> ready;
    for (const std::string& pattern : m_sourcePatterns) {
        if (IsStopRequested()) break;
        std::vector<FolderEntry> entries;
        if (!ListFolder(current, pattern, entries) || entries.empty()) continue;
        SetStatusText("Processing files");
        std::vector<TAcquiredFileDetails> found;
        for (const FolderEntry& entry : entries) {
            if (IsStopRequested()) break;
            if (present.count(entry.name)) continue;
            // The entry itself, not what a link names.
            const std::string path = InFolder(current, entry.name);
            struct stat st{};
            if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            present.insert(entry.name);
            if (!S_ISREG(st.st_mode)) {
                LogOnce(m_leftAlone, entry.name,
                        StrFormat("!!! \"%s\" is not a regular file - left alone", path.c_str()));
                continue;
            }
            const auto size = static_cast<uint64_t>(st.st_size);
            const int64_t modified = st.st_mtim.tv_sec;
            const auto before = m_seen.find(entry.name);
            const bool known = before != m_seen.end();
            const bool unchanged = known && before->second.size == size && before->second.modified == modified;
            const Seen values{size, modified, unchanged ? before->second.since : now, known ? before->second.found : now};
            seen[entry.name] = values;
            if (!IsReady(entry.name, path, values, unchanged, now)) continue;
            TAcquiredFileDetails details{entry.name, modified};
            auto at = found.begin();
            while (at != found.end() && at->lastWrite <= details.lastWrite) ++at;
            found.insert(at, details);
        }
        ready.insert(ready.end(), found.begin(), found.end());
    }
    OrderByData(current, ready);
    for (const TAcquiredFileDetails& details : ready) {
        if (IsStopRequested()) break;
        const std::string from = InFolder(current, details.name);
        const std::string to = WorkingPathFor(m_strWorkingFolder, details.name);
        // A file that could not be taken is tried again at each scan, said only once.
        const auto refused = m_takeRefused.find(details.name);
        if (refused == m_takeRefused.end()) Log(StrFormat("Processing file \"%s\"", from.c_str()));
        std::string held, refusal, lasting;
        if (!TakeIntoHold(from, to, &held, &refusal, &lasting)) {
            // The product stays where it is and is tried again at the next scan.
            const int error = errno;
            std::string line;
            if (!refusal.empty())
                LogOnce(m_refusedFolders, HoldFolderOf(current), "!!! Hold folder " + refusal);
            else if (!lasting.empty())
                line = StrFormat("!!! \"%s\" cannot be taken: %s - left where it is", from.c_str(), lasting.c_str());
            else
                line = StrFormat("!!! Failed to move \"%s\" to \"%s\": %s", from.c_str(), to.c_str(),
                                 std::strerror(error));
            if (!line.empty() && (refused == m_takeRefused.end() || refused->second != line)) Log(line);
            m_takeRefused[details.name] = line;
            continue;
        }
        if (refused != m_takeRefused.end()) {
            Log(StrFormat("Processing file \"%s\"", from.c_str()));
            m_takeRefused.erase(refused);
        }
        seen.erase(details.name);
        m_watched.erase(details.name);
        m_waitLogged.erase(details.name);
        Log(StrFormat("Moved to \"%s\"", to.c_str()));
        SupersedeWaitingHeld(current, details.name, held);
        // A picked-up file has a state of its own: a subclass may be assembling files
        // in the current one.
        CTransportLayerFileStatus* assembling = m_pFileState;
        m_pFileState = CreateFileStatus();
        if (!m_pFileState) {
            m_pFileState = assembling;
            std::remove(to.c_str());
            MoveFilePath(held, from, false);  // back for the next scan
            continue;
        }
        m_pFileState->m_strPath = to;
        m_strHeldPath = held;
        // Before its first parse: a file that kills the program is not taken blindly again.
        if (!MarkUnderWay(held))
            Log(StrFormat("!!! \"%s\" cannot be marked as under way: %s", held.c_str(), std::strerror(errno)));
        ProcessData(nullptr, true);
        // Not handed on: held for the next start.
        ClearUnderWay(m_strHeldPath);
        m_strHeldPath.clear();
        DeleteCurrentFile();
        delete m_pFileState;
        m_pFileState = assembling;
    }
    m_seen = std::move(seen);
    // Forget what is gone, so that a later file of the same name is looked at afresh.
    for (auto it = m_watched.begin(); it != m_watched.end();) it = present.count(it->first) ? std::next(it) : m_watched.erase(it);
    for (auto it = m_leftAlone.begin(); it != m_leftAlone.end();) it = present.count(*it) ? std::next(it) : m_leftAlone.erase(it);
    for (auto it = m_waitLogged.begin(); it != m_waitLogged.end();) it = present.count(*it) ? std::next(it) : m_waitLogged.erase(it);
    for (auto it = m_takeRefused.begin(); it != m_takeRefused.end();)
        it = present.count(it->first) ? std::next(it) : m_takeRefused.erase(it);
}

void CTransportLayer::LogWaitingHeld(const std::string& folder, const WaitingHeldFile& file) {
    const std::string held = InFolder(HoldFolderOf(folder), file.name);
    if (file.later) {
        Log(StrFormat("\"%s\" taken by an earlier run waits while a later delivery of its name stands in \"%s\": "
                      "it goes back once that one is gone, and is kept apart once that one is taken",
                      held.c_str(), folder.c_str()));
    } else {
        Log(StrFormat("!!! \"%s\" taken by an earlier run cannot go back while %s of its name stands in \"%s\", "
                      "which is not taken: it goes back once that is gone",
                      held.c_str(), file.standing.c_str(), folder.c_str()));
    }
}

void CTransportLayer::SupersedeWaitingHeld(const std::string& folder, const std::string& name, const std::string& newer) {
    const auto waiting = m_waitingHeld.find(folder);
    if (waiting == m_waitingHeld.end()) return;
    for (const SupersededHeldFile& file : SupersedeWaiting(folder, waiting->second, name, newer)) {
        const std::string path = InFolder(folder, name);
        if (!file.refusal.empty())
            Log(StrFormat("!!! \"%s\", an earlier delivery of \"%s\" than the one now taken, is left in \"%s\": %s",
                          file.held.c_str(), path.c_str(), HoldFolderOf(folder).c_str(), file.refusal.c_str()));
        else if (file.kept.empty())
            Log(StrFormat("\"%s\" taken by an earlier run has the same bytes as the later delivery of \"%s\" now "
                          "taken: kept once",
                          file.held.c_str(), path.c_str()));
        else
            Log(StrFormat("!!! An earlier delivery of \"%s\" with other bytes than the one now taken is kept in \"%s\", "
                          "not processed after it",
                          path.c_str(), file.kept.c_str()));
    }
    if (waiting->second.empty()) m_waitingHeld.erase(waiting);
}

void CTransportLayer::PutBackWaitingFiles() {
    for (auto it = m_waitingHeld.begin(); it != m_waitingHeld.end();) {
        if (const int moved = PutBackWaiting(it->first, it->second); moved > 0)
            Log(StrFormat("Put %d file%s taken by an earlier run back into \"%s\"", moved, Plural(moved).c_str(),
                          it->first.c_str()));
        it = it->second.empty() ? m_waitingHeld.erase(it) : std::next(it);
    }
}

void CTransportLayer::CollectEvents(const std::string& folder) {
    std::vector<CSourceFolderWatch::Event> events;
    if (!m_watch.Collect(events)) {
        // Events were lost: every file falls back on the quiet rule.
        m_watched.clear();
        Log(StrFormat("!!! Events of \"%s\" were lost - files wait until unchanged", folder.c_str()));
        return;
    }
    using Kind = CSourceFolderWatch::Kind;
    for (const auto& [name, kind] : events) {
        WatchState& state = m_watched[name];
        switch (kind) {
            // A writer's creation is followed by its opening.
            case Kind::kCreated: state = {}; break;
            case Kind::kOpened: state.open = true; break;
            // A time set on a finished file reports a change too, with no open before it.
            case Kind::kChanged:
                if (state.open) {
                    state.finished = false;
                    state.writing = true;
                }
                break;
            case Kind::kClosedUnchanged: state.open = false; break;
            case Kind::kDone: state = {true, false, false}; break;
        }
    }
}

bool CTransportLayer::IsReady(const std::string& name, const std::string& path, const Seen& seen, bool unchanged,
                              int64_t now) {
    // Told once a file has waited this long: a writer normally finishes well within it.
    const bool waitedLong = now - seen.found >= kQuietSeconds;
    if (seen.size == 0) {
        if (waitedLong) LogOnce(m_waitLogged, name, StrFormat("\"%s\" is empty - taken once it has data", path.c_str()));
        return false;
    }
    const auto watched = m_watched.find(name);
    if (watched != m_watched.end() && watched->second.finished) return true;
    // Anything else the events tell (a creation with no close after a link, an opening by a
    // reader, this layer's own look included) leaves the kernel to be asked.
    std::string why;
    const CSourceFolderWatch::Writer writer = CSourceFolderWatch::WriterOf(path, &why);
    if (writer == CSourceFolderWatch::Writer::kNone) return true;
    // Where the kernel cannot tell, a write seen with no close after it still tells of a writer.
    if (writer == CSourceFolderWatch::Writer::kWriting || (watched != m_watched.end() && watched->second.writing)) {
        if (waitedLong)
            LogOnce(m_waitLogged, name,
                    StrFormat("\"%s\" is still being written - taken once its writer closes it", path.c_str()));
        return false;
    }
    // Nothing known: unchanged between scans, and for the quiet time; its own time counts too,
    // as a file last written long ago has been quiet since.
    if (unchanged && now - std::min(seen.since, seen.modified) >= kQuietSeconds) return true;
    LogOnce(m_waitLogged, name,
            StrFormat("\"%s\" is taken once unchanged for %lld seconds: %s, so whether it is still being written "
                      "cannot be told",
                      path.c_str(), static_cast<long long>(kQuietSeconds), why.c_str()));
    return false;
}

void CTransportLayer::OrderByData(const std::string& folder, std::vector<TAcquiredFileDetails>& ready) {
    if (ready.size() < 2) return;
    for (TAcquiredFileDetails& details : ready) {
        details.dataTime = details.lastWrite;
        details.image = false;
        if (IsStopRequested()) continue;
        // The ingester's own file class reads the file where it lies.
        std::unique_ptr<CTransportLayerFileStatus> state(CreateFileStatus());
        if (!state) continue;
        state->m_strPath = InFolder(folder, details.name);
        std::unique_ptr<CAcquiredFile> file(CreateFileToOrder(state.get()));
        if (!file || !file->Open(state->m_strPath, false)) continue;
        details.dataTime = file->GetTime(true);
        details.image = file->IsImage(true);
    }
    std::stable_sort(ready.begin(), ready.end(), [](const TAcquiredFileDetails& a, const TAcquiredFileDetails& b) {
        return a.dataTime != b.dataTime ? a.dataTime < b.dataTime : !a.image && b.image;
    });
}

void CTransportLayer::LogOnce(std::set<std::string>& logged, const std::string& key, const std::string& text) {
    if (logged.insert(key).second) Log(text);
}

void CTransportLayer::KeepFailedInput(const std::string& what) {
    if (const std::string line = halvarn::KeepFailedInput(m_strHeldPath, m_strArchivedAsCame, what); !line.empty())
        Log(line);
}

bool CTransportLayer::OnPeriodicTimer() {
    const bool ok = CLayer::OnPeriodicTimer();
    CTransportLayerSettings& settings = WorkingSettings();
    if (settings.archive.enabled) CheckFreeSpace(settings.archive.path, "Acquired files archive");
    if (settings.noDataAlarms) {
        int minutes = 0;
        if (!m_bDataBreak && GetNoDataThreshold(&minutes) && UtcSecondsNow() - m_nLastDataTime > int64_t(minutes) * 60) {
            Log(StrFormat("!!! No data received for over %d minute%s", minutes, Plural(minutes).c_str()));
            Alarm(StrFormat("No data has been received for over %d minute%s.", minutes, Plural(minutes).c_str()), 2);
            m_bDataBreak = true;
        }
    } else {
        m_nLastDataTime = UtcSecondsNow();
        m_bDataBreak = false;
    }
    if (settings.lookForFiles) CheckFreeSpace(settings.sourcePath, "Source");
    return ok;
}

void CTransportLayer::Service(bool showIdle) {
    if (IsClockChanged(false)) {
        m_nLastArchiveManagement = kNever;
        m_nLastDataTime = UtcSecondsNow();
        m_bDataBreak = false;
    }
    CLayer::Service(showIdle);
}

bool CTransportLayer::DecompressFile(CTransportLayerFileStatus* state, CAcquiredFile* file) {
    if (!state || !file) return false;
    const std::string compressed = state->m_strPath;
    file->SetPath(compressed);
    std::string extension;
    GetFileExtension(compressed, extension);
    const bool bzip2 = ::strcasecmp(extension.c_str(), "bz2") == 0;
    if (!bzip2 && ::strcasecmp(extension.c_str(), "gz") != 0) return true;

    SetStatusText(StrFormat("Decompressing %s data", bzip2 ? "BZip2" : "GZip"));
    std::vector<uint8_t> data;
    std::string error;
    const bool read = bzip2 ? Bunzip2File(compressed, 0, kDefaultDecompressLimit, data, error)
                            : GunzipFile(compressed, 0, kDefaultDecompressLimit, data, error);
    if (!read) {
        Log(StrFormat("!!! Failed to decompress \"%s\": %s", compressed.c_str(), error.c_str()));
        return false;
    }
    std::string decompressed;
    RemoveFileExtension(compressed, decompressed);
    // Never over a file of that name: another job's, kept by the layers above.
    if (struct stat st{}; ::lstat(decompressed.c_str(), &st) == 0) {
        std::string name;
        GetFileName(decompressed, name);
        decompressed = WorkingPathFor(m_strWorkingFolder, name);
        if (decompressed.empty()) {
            Log(StrFormat("!!! Failed to decompress \"%s\": no working folder of its own: %s", compressed.c_str(),
                          std::strerror(errno)));
            return false;
        }
    }
    const bool written = WriteFileReplacing(decompressed, "DEC", [&data](std::FILE* out) {
        return data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
    });
    if (!written) {
        Log(StrFormat("!!! Failed to write \"%s\": %s", decompressed.c_str(), std::strerror(errno)));
        return false;
    }
    if (::unlink(compressed.c_str()) != 0)
        Log(StrFormat("!!! Cannot delete the compressed file \"%s\": %s", compressed.c_str(), std::strerror(errno)));
    state->m_strPath = decompressed;
    file->SetPath(decompressed);
    return true;
}

}  // namespace halvarn
