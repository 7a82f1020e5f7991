#include "transport/transport_layer.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "layers/under_way_mark.h"
#include "platform/file_helpers.h"
#include "platform/folder_list.h"
#include "platform/format.h"
#include "platform/stream_decompress.h"
#include "platform/wildcard.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_job.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {

namespace {

std::string SignalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? StrFormat("SIG%s", abbreviation) : StrFormat("signal %d", signal);
}

// The line of a held file an earlier run died on, taken again.
std::string TakenAgainLine(const std::string& path, const TakenAgainHeldFile& file) {
    const DeathCount& deaths = file.deaths;
    if (file.leftAtClose)
        return StrFormat("\"%s\" was being processed when the program closed without waiting any longer for its "
                         "layer to stop: taken again",
                         path.c_str());
    if (deaths.signal != 0)
        return StrFormat("\"%s\" was being processed when the program crashed (%s): taken again once; it is set "
                         "aside if that happens again",
                         path.c_str(), SignalName(deaths.signal).c_str());
    return StrFormat("\"%s\" was being processed when the program stopped unexpectedly with no crash noted (a kill "
                     "or a power cut, %d in a row): taken again; it is set aside at %d in a row",
                     path.c_str(), deaths.deaths, kDeathsToSetAside);
}

// Why a held file an earlier run died on is set aside.
std::string SetAsideBecause(const DeathCount& deaths) {
    if (deaths.crashes >= kCrashesToSetAside)  // this death was the second crash
        return StrFormat("as the program crashed on it twice (last %s)", SignalName(deaths.signal).c_str());
    return StrFormat("as the program died on it %d times in a row", deaths.deaths);
}

// 1970-01-01 23:59:59: "never".
constexpr int64_t kNever = 86399;

std::string Plural(int64_t n) { return n == 1 ? "" : "s"; }

// The events of a file made without a name (O_TMPFILE) name it "#<inode>".
bool UnnamedInode(const std::string& name, uint64_t* inode) {
    if (name.size() < 2 || name.size() > 21 || name[0] != '#') return false;
    uint64_t value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    *inode = value;
    return true;
}

// The extended attribute an earlier version marked a watched short file with: a start still
// honours it once, and takes it off.
constexpr const char* kShortWatchMark = "user.halvarn.short-watch";

// The key under which a file held back for earlier data is logged, beside its other wait.
constexpr const char* kHeldBackKey = "\nheld back";

// The watch's events are read off after this many files of one scan.
constexpr size_t kEventsReadEvery = 256;

// How soon ready files waiting for the next layer to make room are looked at again (ms), if no
// layer ahead wakes the transport layer sooner as it makes room.
constexpr int64_t kPendingLookMs = 50;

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
    NoteSetAside(SetAsideKey(), {});
}

std::string CTransportLayer::SetAsideKey() const { return StrFormat("%p", static_cast<const void*>(this)); }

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
    m_pending.clear();
    m_takeRefused.clear();
    m_unreadable.clear();
    m_untold.clear();
    m_untoldFault = {};
    RemoveEmptyWorkingFolders(m_strWorkingFolder);
    m_refusedFolders.clear();
    m_leftAlone.clear();
    // What a storage fault of the last run left held is put back by the first scan, as any held file.
    StorageFaultsFromHere(true);
    m_storageWait.Reset();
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
        } else {
            m_pending.clear();
        }
    } else if (!m_pending.empty() && WorkingSettings().outputFiles && WorkingSettings().lookForFiles) {
        // Between scans, the ready files go on as the next layer makes room for them.
        TakePending();
        SetStatusText(StrFormat("Awaiting next %s", m_strUnitName.c_str()));
    }
    Service(false);
}

int64_t CTransportLayer::IdleDutyDelay() {
    const CTransportLayerSettings& settings = WorkingSettings();
    if (!settings.outputFiles || !settings.lookForFiles) return -1;
    const int64_t scan = std::max<int64_t>((m_nLastScan + kScanSeconds) * 1000 - LayerClock().UtcMilliseconds(), 0);
    // Ready files waiting for the next layer to make room: looked for again shortly (but not
    // while the storage fails: each scan looks for room there).
    return m_pending.empty() || m_storageWait.IsWaiting() ? scan : std::min<int64_t>(scan, kPendingLookMs);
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
    m_nFileStorageFault = 0;
    // A netCDF file without a reader to parse it (said at start) is kept as it came, held until
    // the reader works (PutBackKeptForReader) or the next start.
    if (const std::string problem = NetCDFReaderProblem();
        !problem.empty() && !m_strHeldPath.empty() && NeedsNetCDFReader(m_pFileState->m_strPath)) {
        Log(StrFormat("!!! Received file kept in \"%s\" until it can be read: %s", m_strHeldPath.c_str(), problem.c_str()));
        KeepForNetCDFReader(m_strHeldPath);
        DeleteCurrentFile();
        m_pFileState->m_bInProgress = false;
        m_pFileState->m_bDiscard = false;
        return false;
    }
    ArchiveFile();
    if (!m_pFileState) return false;
    CTransportLayerFileStatus& state = *m_pFileState;
    bool usable = state.m_pFile != nullptr && !state.m_pFile->GetPath().empty();
    int openFault = 0;
    if (!state.m_pFile) {
        state.m_pFile = CreateAcquiredFile(&state);
        errno = 0;
        usable = state.m_pFile && state.m_pFile->Open(state.m_strPath, true);
        // The working copy's open or read failed with a fault of the station's (no descriptors
        // left, a failing working disk), not for what the file holds.
        if (!usable && (errno == EMFILE || errno == ENFILE || errno == EIO || errno == ENOMEM)) openFault = errno;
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
    } else if (m_nFileStorageFault != 0) {
        // Its decompression found no room: no fault of the file's, which stays held and is
        // taken again once there is room.
        NoteStorageFault(m_nFileStorageFault, m_strFileStorageFaultPath, m_strHeldPath);
        DeleteCurrentFile();
    } else if (openFault != 0 && !m_strHeldPath.empty()) {
        Log(StrFormat("!!! \"%s\" cannot be opened: %s - no fault of the file's: it is held and taken again",
                      state.m_strPath.c_str(), std::strerror(openFault)));
        NoteStorageFault(openFault, state.m_strPath, m_strHeldPath);
        DeleteCurrentFile();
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

void CTransportLayer::AddSetAsideNames(const std::string& name, std::set<std::string>& names) {
    names.insert(name);
    // The archive keeps a file under the name its decompression gives.
    std::unique_ptr<CTransportLayerFileStatus> state(CreateFileStatus());
    if (!state) return;
    state->m_strPath = name;
    std::unique_ptr<CAcquiredFile> file(CreateAcquiredFile(state.get()));
    if (!file) return;
    file->SetDeleteOnClose(false);
    file->SetPath(name);
    names.insert(file->GetDecompressedName(false, true));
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
        // The short files an earlier run set aside are watched on, from their records.
        m_shortSetAside.clear();
        m_shortTakenBack.clear();
        LoadShortSetAside(current);
        std::set<std::string> left{current};
        std::set<std::string> setAsideNames;
        for (const std::string& folder : m_heldFolders) {
            int failed = 0;
            std::string refusal;
            std::vector<SetAsideHeldFile> setAside;
            std::vector<WaitingHeldFile>& waiting = m_waitingHeld[folder];
            std::vector<TakenAgainHeldFile> takenAgain;
            const int restored =
                RestoreHeldFiles(folder, &failed, &refusal, &m_sourcePatterns, &setAside, &waiting, &takenAgain);
            if (!refusal.empty()) LogOnce(m_refusedFolders, HoldFolderOf(folder), "!!! Hold folder " + refusal);
            // What is set aside is not made from its archived copy either. A file of this layer's
            // shorter than its header declares was set aside before it was ever taken: it has no
            // copies, and a later delivery of its name is not one.
            for (const SetAsideHeldFile& file : setAside) AddSetAsideNames(file.name, setAsideNames);
            const std::string failedFolder = FailedFolderOf(folder);
            for (const FailedFile& file : FailedFiles(folder)) {
                struct stat st{};
                Seen kept;
                if (::lstat(InFolder(failedFolder, file.kept).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (TakesName(file.name)) Look(failedFolder, file.kept, kept);
                if (kept.declared > static_cast<uint64_t>(st.st_size)) continue;
                AddSetAsideNames(file.kept, setAsideNames);
                if (file.name != file.kept) AddSetAsideNames(file.name, setAsideNames);
            }
            for (const TakenAgainHeldFile& file : takenAgain)
                Log(TakenAgainLine(InFolder(folder, file.name), file));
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
                } else if (!file.uncounted.empty()) {
                    Log(StrFormat("!!! \"%s\" was being processed when the program stopped unexpectedly: set aside, "
                                  "as the stop cannot be counted against it to take it again once: %s",
                                  path.c_str(), file.uncounted.c_str()));
                } else {
                    Log(StrFormat("!!! \"%s\" was being processed when the program stopped unexpectedly: set aside, %s",
                                  path.c_str(), SetAsideBecause(file.deaths).c_str()));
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
        NoteSetAside(SetAsideKey(), std::move(setAsideNames));
    }
    PutBackWaitingFiles();
    PutBackKeptForReader();
    TakeBackFinishedShortFiles();
    // A fault the layers ahead met is said at once, not only when a next file would be taken.
    WaitingForStorage();
    ResumeWhenRoom();
    CollectEvents(current);
    const int64_t now = UtcSecondsNow();
    std::map<std::string, Seen> seen;
    std::set<std::string> present;
    std::set<uint64_t> inodes;
    // One list for the whole folder: a file several patterns match is listed once.
    std::vector<TAcquiredFileDetails> ready, waiting;
    size_t looked = 0;
    const uint64_t losses = m_nEventLosses;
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
            inodes.insert(st.st_ino);
            // Every look opens the file, and each opening and closing is an event of the watch:
            // read them off as the scan goes, before a large folder overflows the queue.
            if (++looked % kEventsReadEvery == 0) CollectEvents(current);
            const auto size = static_cast<uint64_t>(st.st_size);
            const int64_t modified = st.st_mtim.tv_sec;
            const auto before = m_seen.find(entry.name);
            const bool known = before != m_seen.end();
            const bool unchanged = known && before->second.size == size && before->second.modified == modified &&
                                   before->second.inode == st.st_ino;
            Seen values = unchanged ? before->second : Seen{};
            values.size = size;
            values.modified = modified;
            values.inode = st.st_ino;
            if (!unchanged) values.since = now;
            values.found = known ? before->second.found : now;
            Readiness readiness = IsReady(entry.name, path, values, unchanged, now);
            if (readiness == Readiness::kReady || readiness == Readiness::kQuiet) Look(current, entry.name, values);
            if (readiness == Readiness::kReady && values.declared > size) {
                // Short of what its header declares: it may still grow while it changes.
                if (now - std::min(values.since, values.modified) >= kQuietSeconds) {
                    SetAsideShortFile(current, entry.name, size, values.declared);
                    continue;
                }
                readiness = Readiness::kShort;
                LogOnce(m_waitLogged, entry.name,
                        StrFormat("\"%s\" is %llu bytes of the %llu its header declares - taken once whole",
                                  path.c_str(), static_cast<unsigned long long>(size),
                                  static_cast<unsigned long long>(values.declared)));
            }
            if (readiness != Readiness::kReady) values.readySince = 0;
            else if (values.readySince == 0) values.readySince = now;
            seen[entry.name] = values;
            TAcquiredFileDetails details{entry.name, modified, size, values.dataTime, values.image};
            if (!values.dated) details.dataTime = modified;
            if (readiness == Readiness::kQuiet || readiness == Readiness::kShort) {
                if (values.dated) waiting.push_back(details);
            }
            if (readiness != Readiness::kReady) continue;
            found.push_back(std::move(details));
        }
        // Sorted once, not by insertion: a backlog of thousands stays in the folder between scans.
        std::stable_sort(found.begin(), found.end(), [](const TAcquiredFileDetails& a, const TAcquiredFileDetails& b) {
            return a.lastWrite < b.lastWrite;
        });
        ready.insert(ready.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    m_seen = std::move(seen);
    // What the kernel told before events were lost during the scan is asked again.
    if (m_nEventLosses != losses)
        for (auto& [name, values] : m_seen) values.noWriter = false;
    OrderByData(ready);
    HoldBackForEarlierData(current, ready, waiting, now);
    m_pending.assign(std::make_move_iterator(ready.begin()), std::make_move_iterator(ready.end()));
    m_pendingFolder = current;
    TakePending();
    // Forget what is gone, so that a later file of the same name is looked at afresh.
    for (auto it = m_watched.begin(); it != m_watched.end();) it = present.count(it->first) ? std::next(it) : m_watched.erase(it);
    for (auto it = m_leftAlone.begin(); it != m_leftAlone.end();) it = present.count(*it) ? std::next(it) : m_leftAlone.erase(it);
    for (auto it = m_waitLogged.begin(); it != m_waitLogged.end();) {
        const std::string name = it->substr(0, it->find('\n'));
        it = present.count(name) ? std::next(it) : m_waitLogged.erase(it);
    }
    // An unnamed file's record goes once it is closed and no file of the folder has its inode.
    for (auto it = m_unnamed.begin(); it != m_unnamed.end();)
        it = it->second.open > 0 || inodes.count(it->first) ? std::next(it) : m_unnamed.erase(it);
    for (auto it = m_takeRefused.begin(); it != m_takeRefused.end();)
        it = present.count(it->first) ? std::next(it) : m_takeRefused.erase(it);
    for (auto it = m_unreadable.begin(); it != m_unreadable.end();)
        it = present.count(it->first) ? std::next(it) : m_unreadable.erase(it);
    for (auto it = m_untold.begin(); it != m_untold.end();)
        it = present.count(it->first) ? std::next(it) : m_untold.erase(it);
    for (auto it = m_shortTakenBack.begin(); it != m_shortTakenBack.end();)
        it = present.count(it->first) ? std::next(it) : m_shortTakenBack.erase(it);
}

bool CTransportLayer::WaitsAfterReadFault(const std::string& name, const struct stat& st) {
    const auto found = m_unreadable.find(name);
    if (found == m_unreadable.end()) return false;
    const Unreadable& file = found->second;
    if (file.device != static_cast<uint64_t>(st.st_dev) || file.inode != static_cast<uint64_t>(st.st_ino) ||
        file.size != static_cast<uint64_t>(st.st_size) || file.modified != st.st_mtim.tv_sec) {
        m_unreadable.erase(found);  // another file now, or changed: tried afresh
        return false;
    }
    const int64_t now = UtcSecondsNow();
    return now < file.next && now >= file.next - kUnreadableRetrySeconds;  // a clock set back does not hold it
}

CTransportLayer::ReadFaultOfOthers CTransportLayer::OthersMeetReadFault(const std::string& folder,
                                                                        const std::string& name, int error) {
    constexpr int kTries = 3;
    std::vector<std::string> others, doubtful;  // those that failed a read themselves last
    for (const auto& [other, seen] : m_seen)
        if (other != name) (m_unreadable.count(other) ? doubtful : others).push_back(InFolder(folder, other));
    std::vector<FolderEntry> held;
    const std::string hold = HoldFolderOf(folder);
    if (others.size() < kTries && ListFolder(hold, "*", held))
        for (const FolderEntry& entry : held)
            if (!entry.isFolder) others.push_back(InFolder(hold, entry.name));
    others.insert(others.end(), doubtful.begin(), doubtful.end());
    int met = 0;
    for (const std::string& path : others) {
        if (met == kTries || IsStopRequested()) break;
        const int fault = ReadFaultOf(path);
        if (fault == 0) {
            if (struct stat st{}; ::stat(path.c_str(), &st) == 0) ++m_readsWell[static_cast<uint64_t>(st.st_dev)];
            return ReadFaultOfOthers::kReadWell;
        }
        if (fault == error) ++met;
    }
    return met > 0 ? ReadFaultOfOthers::kMetToo : ReadFaultOfOthers::kNoneToRead;
}

std::string CTransportLayer::ReadsWellMeanwhile() {
    UntoldReadFault& fault = m_untoldFault;
    // Only while the wait is the one its fault began, and the folder is the one the scan lists.
    if (fault.folder.empty() || m_strStorageWhere != InFolder(fault.folder, fault.name) ||
        fault.folder != m_pendingFolder)
        return {};
    for (const auto& [other, seen] : m_seen) {
        if (other == fault.name || !fault.read.insert(other).second) continue;
        const std::string path = InFolder(fault.folder, other);
        if (ReadFaultOf(path) != 0) continue;
        if (struct stat st{}; ::stat(path.c_str(), &st) == 0) ++m_readsWell[static_cast<uint64_t>(st.st_dev)];
        return path;
    }
    return {};
}

bool CTransportLayer::ShownOwnReadFault(const std::string& name, const struct stat& st) {
    if (const auto judged = m_unreadable.find(name); judged != m_unreadable.end() && judged->second.tries > 0 &&
                                                     judged->second.device == static_cast<uint64_t>(st.st_dev) &&
                                                     judged->second.inode == static_cast<uint64_t>(st.st_ino))
        return true;
    const uint64_t reads = m_readsWell[static_cast<uint64_t>(st.st_dev)];
    const auto [untold, first] = m_untold.try_emplace(name, reads);
    return !first && reads > untold->second;
}

void CTransportLayer::NoteUnreadable(const std::string& folder, const std::string& name, int error) {
    const std::string path = InFolder(folder, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // gone meanwhile
    Unreadable& file = m_unreadable[name];
    if (file.device != static_cast<uint64_t>(st.st_dev) || file.inode != static_cast<uint64_t>(st.st_ino) ||
        file.size != static_cast<uint64_t>(st.st_size) || file.modified != st.st_mtim.tv_sec)
        file = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                st.st_mtim.tv_sec, 0, 0};
    ++file.tries;
    file.next = UtcSecondsNow() + kUnreadableRetrySeconds;
    std::string line;
    if (file.tries < kUnreadableTries) {
        line = StrFormat("!!! \"%s\" cannot be read: %s - a fault of this file, not of the station's: tried again "
                         "in %lld seconds (%d of %d tries)",
                         path.c_str(), std::strerror(error), static_cast<long long>(kUnreadableRetrySeconds),
                         file.tries, kUnreadableTries);
        Log(line);
        m_takeRefused[name] = line;  // its next try is not "Processing" again
        return;
    }
    std::string kept, refusal;
    if (SetAsideUntaken(path, &kept, &refusal)) {
        Log(StrFormat("!!! \"%s\" cannot be read: %s - set aside in \"%s\" after %d tries", path.c_str(),
                      std::strerror(error), kept.c_str(), file.tries));
        Alarm(StrFormat("Received file \"%s\" cannot be read: %s. It has been set aside in \"%s\" and is not "
                        "processed.",
                        path.c_str(), std::strerror(error), kept.c_str()),
              2);
        m_unreadable.erase(name);
        m_takeRefused.erase(name);
        return;
    }
    // Cannot be moved either: left where it is, and tried again as before.
    line = StrFormat("!!! \"%s\" cannot be read: %s, nor set aside: %s - left where it is and tried again in %lld "
                     "seconds",
                     path.c_str(), std::strerror(error), refusal.c_str(), static_cast<long long>(kUnreadableRetrySeconds));
    if (m_takeRefused[name] != line) Log(line);
    m_takeRefused[name] = line;
}

bool CTransportLayer::ChainHasRoom() {
    if (WaitingForStorage()) return false;
    // Watched before the count: room made after it wakes the layer at once, not at the next look.
    WatchRoomAhead();
    const FilesAhead ahead = GetFilesAhead();
    return ahead.moving + ahead.kept + 2 <= kChainFiles || ahead.moving < kFilesMoving;
}

void CTransportLayer::TakePending() {
    size_t taken = 0;
    for (; taken < m_pending.size(); ++taken) {
        if (IsStopRequested()) break;
        // The chain takes the files at its pace; the rest wait where they are.
        if (!ChainHasRoom()) break;
        const TAcquiredFileDetails& details = m_pending[taken];
        // Changed or gone since the scan found it ready: the next scan judges it again.
        const std::string path = InFolder(m_pendingFolder, details.name);
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != details.size ||
            st.st_mtim.tv_sec != details.lastWrite)
            continue;
        if (WaitsAfterReadFault(details.name, st)) continue;
        TakeFile(m_pendingFolder, details.name);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

bool CTransportLayer::TakeFile(const std::string& current, const std::string& name) {
    const std::string from = InFolder(current, name);
    const std::string to = WorkingPathFor(m_strWorkingFolder, name);
    // A file that could not be taken is tried again at each scan, said only once.
    const auto refused = m_takeRefused.find(name);
    if (refused == m_takeRefused.end()) Log(StrFormat("Processing file \"%s\"", from.c_str()));
    std::string held, refusal, lasting;
    int unreadable = 0;
    if (!TakeIntoHold(from, to, &held, &refusal, &lasting, &unreadable)) {
        // The product stays where it is and is tried again at the next scan.
        const int error = errno;
        // The received file itself cannot be read: its own fault, not the working folder's.
        if (unreadable != 0 && held.empty() && refusal.empty()) {
            const ReadFaultOfOthers others = OthersMeetReadFault(current, name, unreadable);
            struct stat st{};
            const bool own = others == ReadFaultOfOthers::kReadWell ||
                             (others == ReadFaultOfOthers::kNoneToRead && ::lstat(from.c_str(), &st) == 0 &&
                              ShownOwnReadFault(name, st));
            if (own) {
                NoteUnreadable(current, name, unreadable);
                return false;
            }
            // Its folder fails for every file, or no other file tells whether it would: no file is
            // blamed, and none is taken until the station's retry time.
            if (others == ReadFaultOfOthers::kMetToo)
                Log(StrFormat("!!! \"%s\" cannot be read: %s - nor can the other files of \"%s\": a fault of the "
                              "station's, not of the file's",
                              from.c_str(), std::strerror(unreadable), current.c_str()));
            else
                Log(StrFormat("!!! \"%s\" cannot be read: %s - no other file of \"%s\" tells whether its file "
                              "system reads: taken for a fault of the station's until one does, or the file is "
                              "read again",
                              from.c_str(), std::strerror(unreadable), current.c_str()));
            // Alone, it holds the files that come meanwhile only until one of them reads well.
            if (others == ReadFaultOfOthers::kNoneToRead) m_untoldFault = {current, name, {}};
            std::string none;
            NoteStorageFault(unreadable, from, none);
            m_takeRefused.erase(name);
            return false;
        }
        // No room for its working copy: none for the files after it either (unless it is larger
        // than the whole working disk, where no room is ever made for it).
        uint64_t available = 0, total = 0;
        struct stat st{};
        const bool neverFits = error == ENOSPC && ::stat((held.empty() ? from : held).c_str(), &st) == 0 &&
                               GetDiskFreeSpace(m_strWorkingFolder, &available, &total) &&
                               static_cast<uint64_t>(st.st_size) > total;
        if (refusal.empty() && lasting.empty() && unreadable == 0 && IsStorageFault(error) && !neverFits) {
            std::string none;
            NoteStorageFault(error, to, none);
        }
        if (!held.empty()) {
            WaitBehind(current, name, held,
                       StrFormat("could not be copied to \"%s\": %s", to.c_str(), std::strerror(error)));
            return false;
        }
        std::string line;
        if (!refusal.empty())
            LogOnce(m_refusedFolders, HoldFolderOf(current), "!!! Hold folder " + refusal);
        else if (!lasting.empty())
            line = StrFormat("!!! \"%s\" cannot be taken: %s - left where it is", from.c_str(), lasting.c_str());
        else
            line = StrFormat("!!! Failed to move \"%s\" to \"%s\": %s", from.c_str(), to.c_str(), std::strerror(error));
        if (!line.empty() && (refused == m_takeRefused.end() || refused->second != line)) Log(line);
        m_takeRefused[name] = line;
        return false;
    }
    if (refused != m_takeRefused.end()) {
        Log(StrFormat("Processing file \"%s\"", from.c_str()));
        m_takeRefused.erase(refused);
    }
    m_unreadable.erase(name);
    m_untold.erase(name);
    if (struct stat st{}; ::stat(held.c_str(), &st) == 0) ++m_readsWell[static_cast<uint64_t>(st.st_dev)];
    m_seen.erase(name);
    m_watched.erase(name);
    m_waitLogged.erase(name);
    m_waitLogged.erase(name + kHeldBackKey);
    Log(StrFormat("Moved to \"%s\"", to.c_str()));
    SupersedeWaitingHeld(current, name, held);
    ForgetShortSetAside(current, name, held);
    // A picked-up file has a state of its own: a subclass may be assembling files
    // in the current one.
    CTransportLayerFileStatus* assembling = m_pFileState;
    m_pFileState = CreateFileStatus();
    if (!m_pFileState) {
        m_pFileState = assembling;
        std::remove(to.c_str());
        // Back for the next scan, never over what has come to its name meanwhile.
        if (!MoveFilePath(held, from, false) && errno != ENOENT) WaitBehind(current, name, held, "could not be processed");
        return false;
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
    return true;
}

void CTransportLayer::SetAsideShortFile(const std::string& current, const std::string& name, uint64_t size,
                                        uint64_t declared) {
    const std::string from = InFolder(current, name);
    const std::string to = WorkingPathFor(m_strWorkingFolder, name);
    std::string held, refusal;
    // Left held (something came to its name as its copy failed): set aside all the same.
    if (!TakeIntoHold(from, to, &held, &refusal) && held.empty()) {
        const int error = errno;
        if (!refusal.empty())
            LogOnce(m_refusedFolders, HoldFolderOf(current), "!!! Hold folder " + refusal);
        else
            LogOnce(m_waitLogged, name,
                    StrFormat("!!! Failed to move \"%s\" to \"%s\": %s", from.c_str(), to.c_str(), std::strerror(error)));
        return;
    }
    std::remove(to.c_str());
    m_watched.erase(name);
    m_waitLogged.erase(name);
    m_waitLogged.erase(name + kHeldBackKey);
    Log(StrFormat("!!! \"%s\" is %llu bytes, shorter than the %llu bytes its header declares, and has not grown for "
                  "%lld seconds - not processed unless its writer finishes it within %lld minutes",
                  from.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(declared),
                  static_cast<long long>(kQuietSeconds), static_cast<long long>(kShortFinishSeconds / 60)));
    std::string kept;
    if (const std::string line = halvarn::KeepFailedInput(held, std::string(), from, &kept); !line.empty()) Log(line);
    // A writer that still has it open writes on into the set-aside file: watched for that.
    struct stat st{};
    if (kept.rfind(FailedFolderOf(current) + "/", 0) == 0 && ::lstat(kept.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        struct timespec clock{};
        ::clock_gettime(CLOCK_REALTIME, &clock);
        m_shortSetAside.push_back({kept, current, name, declared, static_cast<uint64_t>(st.st_dev),
                                   static_cast<uint64_t>(st.st_ino), UtcSecondsNow() + kShortFinishSeconds,
                                   clock.tv_nsec});
        RecordShortSetAside(m_shortSetAside.back());
    }
}

void CTransportLayer::TakeBackFinishedShortFiles() {
    const int64_t now = UtcSecondsNow();
    for (auto it = m_shortSetAside.begin(); it != m_shortSetAside.end();) {
        const ShortSetAside& file = *it;
        struct stat st{};
        // Moved, replaced or removed by someone else: no longer this layer's to watch.
        if (::lstat(file.kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != file.device ||
            static_cast<uint64_t>(st.st_ino) != file.inode) {
            DropShortRecord(file);
            it = m_shortSetAside.erase(it);
            continue;
        }
        const std::string to = InFolder(file.folder, file.name);
        if (static_cast<uint64_t>(st.st_size) >= file.declared && st.st_mtim.tv_sec > file.until) {
            // Its last write tells when it was finished, whenever (and by whichever start) it is seen.
            Log(StrFormat("!!! \"%s\", set aside as short, was finished by its writer only after the %lld minutes it "
                          "was watched for: it stays set aside",
                          file.kept.c_str(), static_cast<long long>(kShortFinishSeconds / 60)));
        } else if (static_cast<uint64_t>(st.st_size) >= file.declared) {
            // Renamed, never copied (its writer may still have it open), and never over what
            // has come to its name since.
            if (RenameNoReplaceAt(AT_FDCWD, file.kept, AT_FDCWD, to)) {
                Log(StrFormat("\"%s\", set aside as short, has been finished by its writer to the %llu bytes its "
                              "header declares: taken back into \"%s\"",
                              file.kept.c_str(), static_cast<unsigned long long>(file.declared), file.folder.c_str()));
                ShortSetAside back = file;
                back.device = static_cast<uint64_t>(st.st_dev);
                back.inode = static_cast<uint64_t>(st.st_ino);
                m_shortTakenBack[file.name] = std::move(back);
            } else if (errno == EEXIST) {
                // An earlier delivery taken back and not taken yet: this one follows it once it has gone.
                struct stat standing{};
                const auto earlier = m_shortTakenBack.find(file.name);
                if (earlier != m_shortTakenBack.end() && earlier->second.folder == file.folder &&
                    earlier->second.EarlierThan(file) && ::lstat(to.c_str(), &standing) == 0 &&
                    static_cast<uint64_t>(standing.st_dev) == earlier->second.device &&
                    static_cast<uint64_t>(standing.st_ino) == earlier->second.inode) {
                    ++it;
                    continue;
                }
                Log(StrFormat("!!! \"%s\", set aside as short, has been finished by its writer, but a later file of "
                              "its name stands in \"%s\": it stays set aside",
                              file.kept.c_str(), file.folder.c_str()));
            } else if (const int error = errno; ::lstat(file.kept.c_str(), &st) == 0) {
                // (Gone meanwhile: moved by someone else, nothing to say.)
                Log(StrFormat("!!! \"%s\", set aside as short, has been finished by its writer, but cannot be taken "
                              "back into \"%s\": %s - it stays set aside",
                              file.kept.c_str(), file.folder.c_str(), std::strerror(error)));
            }
        } else if (now >= file.until) {
            Log(StrFormat("!!! \"%s\", set aside as short, is still %llu of the %llu bytes its header declares after "
                          "%lld minutes: it stays set aside",
                          file.kept.c_str(), static_cast<unsigned long long>(st.st_size),
                          static_cast<unsigned long long>(file.declared),
                          static_cast<long long>(kShortFinishSeconds / 60)));
        } else {
            ++it;
            continue;
        }
        DropShortRecord(file);
        it = m_shortSetAside.erase(it);
    }
}

namespace {

// The record of a file set aside as short: "<failed>/.short/<its name there>.watch" (another name
// than the file's, which a look for the file's copies does not take for one).
constexpr const char* kShortRecordSuffix = ".watch";

std::string ShortRecordOf(const std::string& kept) {
    std::string failed, name;
    GetFolderPath(kept, failed);
    GetFileName(kept, name);
    return InFolder(InFolder(failed, ".short"), name + kShortRecordSuffix);
}

// Beside the records, in a folder of the program's own, each watched file has a mark
// "<failed>/.watching/<its name there>.mark" holding its inode: so a start tells of a record that
// has gone (or its whole folder), whoever owns the file and whatever its file system keeps.
constexpr const char* kShortMarks = ".watching";
constexpr const char* kShortMarkSuffix = ".mark";

std::string ShortMarkOf(const std::string& kept) {
    std::string failed, name;
    GetFolderPath(kept, failed);
    GetFileName(kept, name);
    return InFolder(InFolder(failed, kShortMarks), name + kShortMarkSuffix);
}

std::string ShortMarkText(uint64_t inode) { return StrFormat("%llu\n", static_cast<unsigned long long>(inode)); }

// Writes the mark of the watched file kept (of inode); errno's text when it cannot be.
std::string WriteShortMark(const std::string& kept, uint64_t inode) {
    std::string failed, name, refusal;
    GetFolderPath(kept, failed);
    GetFileName(kept, name);
    name += kShortMarkSuffix;
    const int folder = OpenOwnFolder(failed, kShortMarks, &refusal);
    if (folder < 0) return refusal;
    ::unlinkat(folder, name.c_str(), 0);
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string text = ShortMarkText(inode);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) refusal = std::strerror(errno);
    ::close(folder);
    return refusal;
}

void RemoveShortMark(const std::string& kept) { ::unlink(ShortMarkOf(kept).c_str()); }

}  // namespace

void CTransportLayer::RecordShortSetAside(const ShortSetAside& file) {
    std::string failed, name, refusal;
    GetFolderPath(file.kept, failed);
    GetFileName(file.kept, name);
    name += kShortRecordSuffix;
    const int folder = OpenOwnFolder(failed, ".short", &refusal);
    bool ok = folder >= 0;
    if (ok) {
        ::unlinkat(folder, name.c_str(), 0);  // a record a kill left of an earlier file of the name
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const std::string text = file.name + "\n";
        ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const struct timespec until[2] = {{file.until, file.untilNs}, {file.until, file.untilNs}};
        if (fd >= 0 && (::futimens(fd, until) != 0 || ::close(fd) != 0)) ok = false;
        if (!ok) refusal = std::strerror(errno);
        ::close(folder);
    }
    if (!ok) {
        Log(StrFormat("!!! \"%s\" is watched for its writer only until the program stops: its record cannot be "
                      "written: %s",
                      file.kept.c_str(), refusal.c_str()));
        return;
    }
    // Its mark says it is watched, so that a start can tell of a record that has gone.
    if (const std::string fault = WriteShortMark(file.kept, file.inode); !fault.empty())
        Log(StrFormat("!!! \"%s\" is watched for its writer, but a loss of its record \"%s\" could not be told: its "
                      "mark cannot be written: %s",
                      file.kept.c_str(), ShortRecordOf(file.kept).c_str(), fault.c_str()));
}

void CTransportLayer::DropShortRecord(const ShortSetAside& file) {
    ::unlink(ShortRecordOf(file.kept).c_str());
    RemoveShortMark(file.kept);
}

void CTransportLayer::LoadShortSetAside(const std::string& current) {
    const std::string failed = FailedFolderOf(current);
    const std::string records = InFolder(failed, ".short");
    // Set aside under its own name or that name numbered: the masks tell whose it is.
    const auto owned = [this](const std::string& keptName) {
        const size_t dot = keptName.find_last_of('.');
        const bool numbered = dot != std::string::npos && dot + 1 < keptName.size() &&
                              keptName.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        return TakesName(keptName) || (numbered && TakesName(keptName.substr(0, dot)));
    };
    std::set<std::string> recorded;  // the kept names records were found for
    struct stat st{};
    const int folder =
        ::lstat(records.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? OpenOwnFolder(failed, ".short", nullptr) : -1;
    std::vector<FolderEntry> entries;
    if (folder >= 0) ListFolder(records, "*", entries);
    const std::string suffix = kShortRecordSuffix;
    for (const FolderEntry& entry : entries) {
        if (entry.name.size() <= suffix.size() || !entry.name.ends_with(suffix)) continue;
        const std::string keptName = entry.name.substr(0, entry.name.size() - suffix.size());
        if (!owned(keptName)) continue;
        recorded.insert(keptName);
        const std::string keptPath = InFolder(failed, keptName);
        // Only a record as this layer writes it: a small regular file of this user's, one name
        // and its end of line.
        const int fd = ::openat(folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        const int openError = errno;
        char text[512];
        ssize_t length = -1;
        struct stat record{};
        std::string fault;
        if (fd < 0) {
            fault = openError == ELOOP ? "a link" : StrFormat("unreadable (%s)", std::strerror(openError));
        } else if (::fstat(fd, &record) != 0 || !S_ISREG(record.st_mode)) {
            fault = "not a file";
        } else if (record.st_uid != ::geteuid()) {
            fault = "another user's";
        } else if (record.st_size >= static_cast<off_t>(sizeof text)) {
            fault = "damaged";
        } else if ((length = ::read(fd, text, sizeof text)) == 0) {
            fault = "empty";
        }
        if (fd >= 0) ::close(fd);
        const std::string name = length > 1 ? std::string(text, static_cast<size_t>(length) - 1) : std::string();
        if (fault.empty() && (name.empty() || text[length - 1] != '\n' ||
                              name.find_first_of(std::string("/\n\0", 3)) != std::string::npos || name == "." ||
                              name == ".." || !TakesName(name)))
            fault = "damaged";
        ShortSetAside file{keptPath, current, name, 0, 0, 0, record.st_mtim.tv_sec, record.st_mtim.tv_nsec};
        struct stat kept{};
        if (::lstat(file.kept.c_str(), &kept) != 0 || !S_ISREG(kept.st_mode)) {
            // Nothing of it is left to watch.
            ::unlinkat(folder, entry.name.c_str(), 0);
            RemoveShortMark(file.kept);
            continue;
        }
        if (fault.empty()) {
            // The size its header declares, read again from it.
            Seen seen;
            Look(failed, keptName, seen);
            file.declared = seen.declared;
            if (file.declared == 0) fault = "of a file whose header declares no size now";
        }
        if (!fault.empty()) {
            // Left in the failed-files folder for good: said, once, as the record goes.
            Log(StrFormat("!!! \"%s\", set aside as short, is no longer watched for its writer: its watch record "
                          "\"%s\" is %s - it stays set aside",
                          file.kept.c_str(), InFolder(records, entry.name).c_str(), fault.c_str()));
            if (::unlinkat(folder, entry.name.c_str(), 0) != 0 && errno == EISDIR)
                ::unlinkat(folder, entry.name.c_str(), AT_REMOVEDIR);
            RemoveShortMark(file.kept);
            ::lremovexattr(file.kept.c_str(), kShortWatchMark);
            continue;
        }
        file.device = static_cast<uint64_t>(kept.st_dev);
        file.inode = static_cast<uint64_t>(kept.st_ino);
        // A record an earlier version wrote gets its mark here.
        std::string mark;
        if (!ReadSmallFile(ShortMarkOf(file.kept), 64, &mark) ||
            mark != ShortMarkText(file.inode))
            WriteShortMark(file.kept, file.inode);
        ::lremovexattr(file.kept.c_str(), kShortWatchMark);
        // Finished or not, in its watch or after: the watch of this scan judges it, by its last write.
        m_shortSetAside.push_back(std::move(file));
    }
    if (folder >= 0) ::close(folder);
    // Earlier deliveries of a name first, as they were set aside.
    std::stable_sort(m_shortSetAside.begin(), m_shortSetAside.end(),
                     [](const ShortSetAside& a, const ShortSetAside& b) { return a.EarlierThan(b); });
    // A file marked as watched whose record has gone (removed, or its folder with it): said once,
    // as its mark goes. A mark of a file gone or replaced goes unsaid.
    const auto gone = [&](const std::string& path) {
        Log(StrFormat("!!! \"%s\", set aside as short, is no longer watched for its writer: its watch record \"%s\" "
                      "is gone - it stays set aside",
                      path.c_str(), ShortRecordOf(path).c_str()));
    };
    std::set<std::string> said;
    const std::string marks = InFolder(failed, kShortMarks);
    std::vector<FolderEntry> marked;
    if (::lstat(marks.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ListFolder(marks, "*", marked))
        for (const FolderEntry& entry : marked) {
            const std::string markSuffix = kShortMarkSuffix;
            if (entry.name.size() <= markSuffix.size() || !entry.name.ends_with(markSuffix)) continue;
            const std::string keptName = entry.name.substr(0, entry.name.size() - markSuffix.size());
            if (recorded.count(keptName) || !owned(keptName)) continue;
            const std::string path = InFolder(failed, keptName);
            std::string mark;
            struct stat kept{};
            if (ReadSmallFile(InFolder(marks, entry.name), 64, &mark) && ::lstat(path.c_str(), &kept) == 0 &&
                S_ISREG(kept.st_mode) && mark == ShortMarkText(static_cast<uint64_t>(kept.st_ino))) {
                gone(path);
                said.insert(keptName);
            }
            RemoveShortMark(path);
        }
    // The mark an earlier version put on the file itself.
    std::vector<FolderEntry> kept;
    if (!ListFolder(failed, "*", kept)) return;
    for (const FolderEntry& entry : kept) {
        if (recorded.count(entry.name) || !owned(entry.name)) continue;
        const std::string path = InFolder(failed, entry.name);
        char mark = 0;
        if (::lgetxattr(path.c_str(), kShortWatchMark, &mark, 1) < 0) continue;
        if (!said.count(entry.name)) gone(path);
        ::lremovexattr(path.c_str(), kShortWatchMark);
    }
}

void CTransportLayer::ForgetShortSetAside(const std::string& folder, const std::string& name, const std::string& held) {
    // A file taken back is the delivery it was set aside as: later ones are still watched.
    const ShortSetAside* taken = nullptr;
    const auto back = m_shortTakenBack.find(name);
    struct stat st{};
    if (back != m_shortTakenBack.end() && back->second.folder == folder && ::lstat(held.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_dev) == back->second.device && static_cast<uint64_t>(st.st_ino) == back->second.inode)
        taken = &back->second;
    for (auto it = m_shortSetAside.begin(); it != m_shortSetAside.end();) {
        if (it->folder != folder || it->name != name || (taken && !it->EarlierThan(*taken))) {
            ++it;
            continue;
        }
        Log(StrFormat("\"%s\", set aside as short, stays set aside: a later delivery of its name has been taken",
                      it->kept.c_str()));
        DropShortRecord(*it);
        it = m_shortSetAside.erase(it);
    }
    if (back != m_shortTakenBack.end()) m_shortTakenBack.erase(back);
}

bool CTransportLayer::TakesName(const std::string& name) const {
    return std::any_of(m_sourcePatterns.begin(), m_sourcePatterns.end(),
                       [&](const std::string& mask) { return MatchWildcard(mask, name); });
}

bool CTransportLayer::WaitingForStorage() {
    if (m_storageWait.IsWaiting()) return true;
    const StorageFault fault = StorageFaultsFromHere(false);
    if (fault.error == 0) return false;
    const int64_t now = UtcSecondsNow();
    std::string folder;
    if (!GetFolderPath(fault.where, folder) || folder.empty()) folder = m_strWorkingFolder;
    m_storageWait.Begin(fault.error, folder, now);
    m_strStorageWhere = fault.where;
    const char* what = std::strerror(fault.error);
    // A read-only disk is no want of room: said as what it is.
    const bool readOnly = fault.error == EROFS;
    const bool room = IsRoomFault(fault.error) && !readOnly;
    const std::string retry = CStorageWait::SpanText(m_storageWait.GetRetrySeconds());
    if (m_storageWait.IsRepeat()) {
        // The same outage, met again by the files taken once it was tried again.
        if (readOnly)
            Log(StrFormat("!!! Still read-only at \"%s\": %s - received files are held until it is writable",
                          fault.where.c_str(), what));
        else if (room)
            Log(StrFormat("!!! Still no room at \"%s\": %s - received files are held until there is",
                          fault.where.c_str(), what));
        else
            Log(StrFormat("!!! Still failing at \"%s\": %s - received files are held and tried again in %s",
                          fault.where.c_str(), what, retry.c_str()));
        return true;
    }
    const std::string until = readOnly ? std::string("until it is writable again")
                              : room   ? std::string("until there is room")
                                       : StrFormat("for %s, then tried again", retry.c_str());
    Log(StrFormat("!!! The station's %s failed at \"%s\": %s - no more received files are taken %s; those it "
                  "stopped are held, not set aside, and taken again then",
                  StationFaultKind(fault.error), fault.where.c_str(), what, until.c_str()));
    Alarm(StrFormat("Received files cannot be processed: \"%s\": %s. No more are taken %s; those under way are "
                    "held and taken again then.",
                    fault.where.c_str(), what, until.c_str()),
          2);
    return true;
}

void CTransportLayer::ResumeWhenRoom() {
    // A fault noted while no file waited to be taken is looked at all the same: its held files
    // must not wait for the next delivery.
    if (!WaitingForStorage()) return;
    const int64_t now = UtcSecondsNow();
    // A lone file's read fault, taken for the station's: a file come meanwhile that reads well
    // shows it is the file's own, and the files are taken as they come.
    const std::string readsWell = ReadsWellMeanwhile();
    if (readsWell.empty()) {
        // Jobs still under way may meet the fault too (and free what they used): room is judged
        // once the chain has gone still.
        const FilesAhead ahead = GetFilesAhead();
        if (ahead.moving > 0) return;
        if (!m_storageWait.HasRoom(now, m_strWorkingFolder)) return;
    }
    // Seen: the disk has gained room, or is writable again.
    const bool room = readsWell.empty() && m_storageWait.RoomSeen();
    const std::string folder = m_storageWait.GetFolder();
    const StorageFault fault = StorageFaultsFromHere(true);
    std::map<std::string, int> moved;
    std::vector<std::pair<std::string, int>> stuck;  // held files whose way back failed, with why
    for (const std::string& held : fault.held) {
        std::string hold, source, name;
        GetFolderPath(held, hold);
        GetFolderPath(hold, source);
        GetFileName(held, name);
        if (PutBackHeld(held)) {
            ++moved[source];
        } else if (errno == EEXIST) {
            WaitBehind(source, name, held, "waited while the station failed");
        } else if (errno != ENOENT) {
            const int error = errno;
            Log(StrFormat("!!! \"%s\", held while the station failed, cannot go back: %s - it stays held and goes "
                          "back at the next retry",
                          held.c_str(), std::strerror(error)));
            stuck.emplace_back(held, error);
        }
    }
    // Room is said to be there only when it was seen; otherwise the retry time has come.
    const std::string waited = CStorageWait::SpanText(std::max<int64_t>(now - m_storageWait.GetSince(), 0));
    const int error = m_storageWait.GetError();
    std::string why;
    if (!readsWell.empty())
        why = StrFormat("\"%s\" reads well, so \"%s\" failing (%s) is no fault of the station's", readsWell.c_str(),
                        m_strStorageWhere.c_str(), std::strerror(error));
    else if (room && error == EROFS)
        why = StrFormat("\"%s\" is writable again", folder.c_str());
    else if (room)
        why = StrFormat("there is room at \"%s\"", folder.c_str());
    else if (error == EROFS)
        why = StrFormat("%s have passed; whether \"%s\" is writable now is tried", waited.c_str(), folder.c_str());
    else if (IsRoomFault(error))
        why = StrFormat("%s have passed; whether there is room at \"%s\" now is tried", waited.c_str(),
                        folder.c_str());
    else
        why = StrFormat("%s have passed since \"%s\" failed (%s); it is tried again", waited.c_str(),
                        m_strStorageWhere.c_str(), std::strerror(error));
    Log("Taking received files again: " + why);
    for (const auto& [source, count] : moved)
        Log(StrFormat("Put %d received file%s held while the station failed back into \"%s\"", count,
                      Plural(count).c_str(), source.c_str()));
    // Shown to be no outage at all: a fault met soon after is no repeat of it.
    if (readsWell.empty()) m_storageWait.End();
    else m_storageWait.Reset();
    m_untoldFault = {};
    // A way back the station's own fault refused (no descriptors left, say) is that fault met
    // again: the files wait for its retry, not for the next start.
    for (auto& [held, error] : stuck) {
        const std::string where = held;
        NoteStorageFault(error, where, held);
    }
}

void CTransportLayer::WaitBehind(const std::string& folder, const std::string& name, const std::string& held,
                                 const std::string& why) {
    WaitingHeldFile wait = WaitingBehind(held);
    const std::string standing = wait.standing.empty() ? std::string("something") : wait.standing;
    Log(StrFormat("!!! \"%s\" %s, and %s has come to its name meanwhile: it stays held as \"%s\", goes back "
                  "once that is gone, and is kept apart once that is taken",
                  InFolder(folder, name).c_str(), why.c_str(), standing.c_str(), held.c_str()));
    if (wait.standing.empty()) wait.standing = standing;
    m_waitingHeld[folder].push_back(std::move(wait));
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

void CTransportLayer::PutBackKeptForReader() {
    for (const std::string& folder : m_heldFolders) {
        const std::string hold = HoldFolderOf(folder);
        if (!HasKeptForNetCDFReader(hold)) continue;
        // Tried again every few minutes while files wait for it.
        if (!NetCDFReaderProblem().empty() && !RetryNetCDFReader()) continue;
        int moved = 0;
        std::set<std::string> wentBack;  // names one of them went back under
        for (const std::string& held : InDataOrder(TakeKeptForNetCDFReader(hold))) {
            const std::string name = TakenNameOf(held);
            if (PutBackHeld(held)) {
                ++moved;
                wentBack.insert(name);
            } else if (errno == EEXIST && wentBack.count(name) != 0) {
                // Behind an earlier delivery of its name that has just gone back.
                WaitingHeldFile wait;
                GetFileName(held, wait.name);
                m_waitingHeld[folder].push_back(std::move(wait));
            } else if (errno == EEXIST) {
                // Something has come to its name: it waits as a held file of an earlier run does.
                WaitBehind(folder, name, held, "kept until it could be read");
            } else if (errno != ENOENT) {
                const int error = errno;
                KeepForNetCDFReader(held);  // tried again at the next scan
                LogOnce(m_waitLogged, held,
                        StrFormat("!!! \"%s\" kept until it could be read cannot go back into \"%s\" yet (%s): "
                                  "tried again",
                                  held.c_str(), folder.c_str(), std::strerror(error)));
            }
        }
        if (moved > 0)
            Log(StrFormat("The netCDF reader works: put %d received file%s kept for it back into \"%s\"", moved,
                          Plural(moved).c_str(), folder.c_str()));
    }
}

void CTransportLayer::CollectEvents(const std::string& folder) {
    std::vector<CSourceFolderWatch::Event> events;
    if (!m_watch.Collect(events)) {
        // Events were lost: every file falls back on the quiet rule.
        m_watched.clear();
        m_unnamed.clear();
        for (auto& [name, seen] : m_seen) seen.noWriter = false;
        ++m_nEventLosses;
        Log(StrFormat("!!! Events of \"%s\" were lost - files wait until unchanged", folder.c_str()));
        return;
    }
    using Kind = CSourceFolderWatch::Kind;
    for (const auto& [name, kind] : events) {
        if (uint64_t inode = 0; UnnamedInode(name, &inode)) {
            UnnamedWriter& writer = m_unnamed[inode];
            switch (kind) {
                case Kind::kCreated: break;
                case Kind::kOpened: ++writer.open; break;
                case Kind::kChanged:
                    writer.written = true;
                    writer.closed = false;
                    break;
                case Kind::kClosedUnchanged: writer.open = std::max(writer.open - 1, 0); break;
                case Kind::kDone:
                    writer.open = std::max(writer.open - 1, 0);
                    writer.written = writer.closed = true;
                    break;
            }
            continue;
        }
        WatchState& state = m_watched[name];
        switch (kind) {
            // A writer's creation is followed by its opening.
            case Kind::kCreated: state = {}; break;
            case Kind::kOpened: ++state.open; break;
            // A file not finished yet that changes is being written, whoever else opened or
            // closed it meanwhile (a reader's close says nothing of its writer); a finished one
            // is written again only after an opening.
            case Kind::kChanged:
                if (!state.finished || state.open > 0) {
                    state.finished = false;
                    state.writing = true;
                }
                break;
            case Kind::kClosedUnchanged: state.open = std::max(state.open - 1, 0); break;
            case Kind::kDone: state = {true, std::max(state.open - 1, 0), false}; break;
        }
    }
}

CTransportLayer::Readiness CTransportLayer::IsReady(const std::string& name, const std::string& path, Seen& seen,
                                                    bool unchanged, int64_t now) {
    // Told once a file has waited this long: a writer normally finishes well within it.
    const bool waitedLong = now - seen.found >= kQuietSeconds;
    const auto writing = [&] {
        if (waitedLong)
            LogOnce(m_waitLogged, name,
                    StrFormat("\"%s\" is still being written - taken once its writer closes it", path.c_str()));
        return Readiness::kWriting;
    };
    if (seen.size == 0) {
        if (waitedLong) LogOnce(m_waitLogged, name, StrFormat("\"%s\" is empty - taken once it has data", path.c_str()));
        return Readiness::kEmpty;
    }
    const auto watched = m_watched.find(name);
    if (watched != m_watched.end() && watched->second.finished) return Readiness::kReady;
    // A file written without a name and linked in: its writer's events tell of it by inode.
    if (const auto unnamed = m_unnamed.find(seen.inode); unnamed != m_unnamed.end()) {
        if (unnamed->second.open > 0 || (unnamed->second.written && !unnamed->second.closed)) return writing();
        if (unnamed->second.closed) return Readiness::kReady;
    }
    // The kernel told of no writer at an earlier scan, and since then the file has not changed
    // and the watch has seen nobody open it who has not closed it again: still none. (A large
    // backlog is not asked about file by file at every scan.)
    const bool quietSince = watched == m_watched.end() || (watched->second.open == 0 && !watched->second.writing);
    if (unchanged && seen.noWriter && quietSince && !m_watch.Folder().empty()) return Readiness::kReady;
    // Anything else the events tell (a creation with no close after a link, an opening by a
    // reader, this layer's own look included) leaves the kernel to be asked.
    std::string why;
    const CSourceFolderWatch::Writer writer = CSourceFolderWatch::WriterOf(path, &why);
    seen.noWriter = writer == CSourceFolderWatch::Writer::kNone;
    if (seen.noWriter) return Readiness::kReady;
    // Where the kernel cannot tell, a write seen with no close after it still tells of a writer.
    if (writer == CSourceFolderWatch::Writer::kWriting || (watched != m_watched.end() && watched->second.writing))
        return writing();
    // Nothing known: unchanged between scans, and for the quiet time; its own time counts too,
    // as a file last written long ago has been quiet since.
    if (unchanged && now - std::min(seen.since, seen.modified) >= kQuietSeconds) return Readiness::kReady;
    LogOnce(m_waitLogged, name,
            StrFormat("\"%s\" is taken once unchanged for %lld seconds: %s, so whether it is still being written "
                      "cannot be told",
                      path.c_str(), static_cast<long long>(kQuietSeconds), why.c_str()));
    return Readiness::kQuiet;
}

void CTransportLayer::Look(const std::string& folder, const std::string& name, Seen& seen) {
    if (seen.looked || IsStopRequested()) return;
    seen.looked = true;
    // The ingester's own file class reads the file where it lies.
    std::unique_ptr<CTransportLayerFileStatus> state(CreateFileStatus());
    if (!state) return;
    state->m_strPath = InFolder(folder, name);
    std::unique_ptr<CAcquiredFile> file(CreateFileToOrder(state.get()));
    if (!file || !file->Open(state->m_strPath, false)) return;
    seen.dated = true;
    seen.dataTime = file->GetTime(true);
    seen.image = file->IsImage(true);
    // Only a class with a header of its own declares the file's length.
    if (const uint64_t header = file->GetHeaderLength(); header > 0) seen.declared = header + file->GetDataLength();
}

void CTransportLayer::OrderByData(std::vector<TAcquiredFileDetails>& ready) {
    if (ready.size() < 2) return;
    std::stable_sort(ready.begin(), ready.end(), [](const TAcquiredFileDetails& a, const TAcquiredFileDetails& b) {
        return a.dataTime != b.dataTime ? a.dataTime < b.dataTime : !a.image && b.image;
    });
}

void CTransportLayer::HoldBackForEarlierData(const std::string& folder, std::vector<TAcquiredFileDetails>& ready,
                                             const std::vector<TAcquiredFileDetails>& waiting, int64_t now) {
    if (waiting.empty()) return;
    std::vector<TAcquiredFileDetails> kept;
    for (TAcquiredFileDetails& details : ready) {
        const Seen& seen = m_seen.count(details.name) ? m_seen.at(details.name) : Seen{};
        const TAcquiredFileDetails* earlier = nullptr;
        if (seen.dated && now - seen.readySince < kQuietSeconds) {
            for (const TAcquiredFileDetails& other : waiting)
                if (other.dataTime < details.dataTime || (other.dataTime == details.dataTime && !other.image && details.image)) {
                    earlier = &other;
                    break;
                }
        }
        if (!earlier) {
            kept.push_back(std::move(details));
            continue;
        }
        LogOnce(m_waitLogged, details.name + kHeldBackKey,
                StrFormat("\"%s\" waits for \"%s\", of earlier data, for %lld seconds at most",
                          InFolder(folder, details.name).c_str(), InFolder(folder, earlier->name).c_str(),
                          static_cast<long long>(kQuietSeconds)));
    }
    ready = std::move(kept);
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
    int readFault = 0;
    const bool read = bzip2 ? Bunzip2File(compressed, 0, kDefaultDecompressLimit, data, error, &readFault)
                            : GunzipFile(compressed, 0, kDefaultDecompressLimit, data, error, &readFault);
    if (!read) {
        Log(StrFormat("!!! Failed to decompress \"%s\": %s", compressed.c_str(), error.c_str()));
        // The station could not read its own copy (no descriptors left, say): no fault of the
        // file's, which stays held and is taken again.
        if (IsStationFault(readFault)) {
            m_nFileStorageFault = readFault;
            m_strFileStorageFaultPath = compressed;
        }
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
        const int error = errno;
        Log(StrFormat("!!! Failed to write \"%s\": %s", decompressed.c_str(), std::strerror(error)));
        if (IsStorageFault(error)) {
            m_nFileStorageFault = error;
            m_strFileStorageFaultPath = decompressed;
        }
        return false;
    }
    if (::unlink(compressed.c_str()) != 0)
        Log(StrFormat("!!! Cannot delete the compressed file \"%s\": %s", compressed.c_str(), std::strerror(errno)));
    state->m_strPath = decompressed;
    file->SetPath(decompressed);
    return true;
}

}  // namespace halvarn
