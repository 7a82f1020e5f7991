#include "presentation/presentation_layer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>

#include "foundation/alarm_sink.h"
#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "platform/descriptors.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"
#include "session/presentation_layer_job.h"
#include "transport/acquired_file.h"
#include "layers/layer_clock.h"
#include "layers/layer_logger.h"
#include "layers/under_way_mark.h"
#include "transport/taken_file_hold.h"

namespace halvarn {

namespace {

struct PreviewKind {
    const char* archived;
    const char* already;
    const char* notYet;
    const char* failed;
};

const PreviewKind kOverlay{"Preview overlay for product \"%s\" archived to \"%s\"",
                           "Preview overlay for product \"%s\" not archived to \"%s\" because it has already been archived",
                           "Preview overlay for product \"%s\" not archived to \"%s\" because it has not yet been created",
                           "!!! Failed to archive preview overlay for product \"%s\" to \"%s\""};
const PreviewKind kNavigation{
    "Preview navigation for product \"%s\" archived to \"%s\"",
    "Preview navigation for product \"%s\" not archived to \"%s\" because it has already been archived",
    "Preview navigation for product \"%s\" not archived to \"%s\" because it has not yet been created",
    "!!! Failed to archive preview navigation for product \"%s\" to \"%s\""};
const PreviewKind kImage{"Preview for product \"%s\" archived to \"%s\"",
                         "Preview for product \"%s\" not archived to \"%s\" because it has already been archived",
                         "Preview for product \"%s\" not archived to \"%s\" because it has not yet been created",
                         "!!! Failed to archive preview for product \"%s\" to \"%s\""};

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A drawing of the tree's (in its folder) kept for the archive under a name of its own, a hard
// link that costs no room and outlives the product's own name; empty where none can be made (a
// drawing elsewhere is not the tree's to lose, a file system without links). What a death leaves
// goes with the working folder's other left-overs at the next start.
std::string KeepDrawing(const std::string& source, const std::string& treeFolder) {
    std::string folder;
    GetFolderPath(source, folder);
    std::error_code error;
    if (treeFolder.empty() || !std::filesystem::equivalent(folder, treeFolder, error) || error) return {};
    const std::string kept = source + ".kept";
    std::filesystem::remove(kept, error);  // an older drawing
    std::filesystem::create_hard_link(source, kept, error);
    return error ? std::string() : kept;
}

std::string UtcText(int64_t time) { return CTimeEx(time).FormatUTC("%Y-%m-%d %H:%M:%S UTC"); }

// Whether a held file has gone: it is neither held (under its name or one of its own), nor back
// in its source folder to be taken again.
bool HeldFileGone(const std::string& held) {
    std::error_code error;
    const auto there = [&error](const std::string& path) { return std::filesystem::exists(path, error); };
    std::string hold, folder;
    GetFolderPath(held, hold);
    GetFolderPath(hold, folder);
    const std::string name = TakenNameOf(held);
    if (there(held) || there(folder + "/" + name)) return false;
    for (std::filesystem::directory_iterator it(hold, error), end; !error && it != end; it.increment(error))
        if (TakenNameOf(it->path().filename().string()) == name) return false;
    return true;
}

// Whether the tree holds every product segment the held received file names (its headers
// tell them, compressed or not).
bool TreeHoldsFileOf(CAvailableData& tree, const std::string& held) {
    std::unique_ptr<CAcquiredFile> file(tree.CreateFileObject());
    if (!file || !file->Open(held, false)) return false;
    std::string name;
    if (!file->GetFirstProductName(&name, true)) return true;  // nothing of it is filed
    std::string subType = file->GetSubtypeName(true);
    if (subType.empty()) subType = "Unnamed";
    const std::string source = file->GetSourceName(true);
    const int32_t type = file->GetTypeCode(true), segment = file->GetSegmentNumber(true);
    const int64_t time = file->GetTime(true);
    do {
        if (!tree.FindSegment(source, type, subType, time, name, segment)) return false;
    } while (file->GetNextProductName(&name, true));
    return true;
}

}  // namespace

CPresentationLayer::CPresentationLayer(const std::string& workingFolder) : CLayer(workingFolder) {
    m_strName = "Output";
    m_strDisplayName = "Output";
    m_strLogPrefix = "OUTP";
    m_nIdleInterval = 50;
    m_pWorkerProc = &CLayer::StandardWorker;
    m_bKeepJobsAcrossStop = true;
    m_outputs.SetProductionWatch(
        [this](const std::string& source, int64_t time, bool working) { MarkProducing(source, time, working); });
    try {
        SetRecords(std::make_unique<CPresentationLayerSettings>(), std::make_unique<CPresentationLayerSettings>(),
                   std::make_unique<CPresentationLayerStatus>(), std::make_unique<CPresentationLayerStatus>());
    } catch (const std::bad_alloc&) {
    }
}

CPresentationLayer::~CPresentationLayer() {
    StopWorker();
    // What a stop kept for a start that now never comes (the ingester's logger outlives its
    // layers). A file taken from a folder is held: the next start takes it again, and with
    // the files of the sets not yet produced, makes the productions the stop cut short (the
    // ingester counts the held files once every layer has gone).
    const size_t queued = GetQueueLength(), held = GetHeldQueueLength();
    const size_t cut = m_outputs.GetInterruptedCount() + m_outputs.GetOwedCount();
    const size_t lost = cut && m_filedHeld.empty() && m_owedBack.empty() && !m_bFiledLeftHeld ? cut : 0;
    if (queued > held || lost)
        Log(StrFormat("!!! Dropped at close: %zu received file%s and %zu production%s cut short by the stop or owed "
                      "for a fault of the storage; the files stay in the archive",
                      queued - held, queued - held == 1 ? "" : "s", lost, lost == 1 ? "" : "s"));
    for (const FiledHeld& filed : m_filedHeld) ClearUnderWay(filed.held);  // taken again at the next start
    m_pAvailableData.reset();
}

std::unique_ptr<CLayerSettings> CPresentationLayer::NewSettings() const {
    return std::make_unique<CPresentationLayerSettings>();
}

void CPresentationLayer::SetRecords(std::unique_ptr<CPresentationLayerSettings> sharedSettings,
                                    std::unique_ptr<CPresentationLayerSettings> workingSettings,
                                    std::unique_ptr<CPresentationLayerStatus> sharedStatus,
                                    std::unique_ptr<CPresentationLayerStatus> workingStatus) {
    m_pSharedSettings = std::move(sharedSettings);
    m_pWorkingSettings = std::move(workingSettings);
    m_pSharedStatus = std::move(sharedStatus);
    m_pWorkingStatus = std::move(workingStatus);
    if (m_pAvailableData) m_pAvailableData->SetOverlays(&WorkingSettings().previewOverlays);
}

void CPresentationLayer::SetAvailableData(std::unique_ptr<CAvailableData> tree) {
    m_pAvailableData = std::move(tree);
    if (!m_pAvailableData) return;
    m_pAvailableData->SetLayer(this);
    // A pointer into the working settings: a refreshed copy takes effect at once.
    if (m_pWorkingSettings) m_pAvailableData->SetOverlays(&WorkingSettings().previewOverlays);
}

void CPresentationLayer::CreateMissionOutputs() {
    const MissionTable* table = m_pWorkingSettings ? WorkingSettings().GetMissionTable() : nullptr;
    if (!table) return;
    for (const TMissionFileType& entry : *table) {
        CDataOutputType* type = m_outputs.GetOrAddType(entry.type);
        if (!type) continue;
        for (int32_t id : entry.outputs) type->GetOrCreateOutput(id, this);
    }
}

bool CPresentationLayer::RebuildAvailableData(const std::vector<std::string>& folders) {
    if (!m_pAvailableData || !IsStopped()) return false;
    CAvailableData& tree = *m_pAvailableData;
    // Only the latest products are kept, and no preview is drawn again: the archived ones
    // beside the data files are found.
    tree.SetRemoveOutdated(true);
    tree.SetUpdatePreviews(false);
    const bool result = tree.Rebuild(folders);
    tree.RemoveOutdatedProducts();
    if (CAvailableData* copy = WorkingStatus().GetTreeCopy()) copy->Assign(&tree);
    PublishStatus(m_pWorkingStatus.get());
    return result;
}

void CPresentationLayer::StopRebuild() {
    if (m_pAvailableData) m_pAvailableData->StopRebuild();
}

int CPresentationLayer::GetRebuildCount() const { return m_pAvailableData ? m_pAvailableData->GetRebuildCount() : 0; }

CPresentationLayerSettings& CPresentationLayer::WorkingSettings() {
    return static_cast<CPresentationLayerSettings&>(*m_pWorkingSettings);
}

CPresentationLayerStatus& CPresentationLayer::WorkingStatus() {
    return static_cast<CPresentationLayerStatus&>(*m_pWorkingStatus);
}

bool CPresentationLayer::Initialise() {
    if (!CLayer::Initialise()) return false;
    SetStatusText("Initialising");
    if (m_pAvailableData) {
        m_pAvailableData->SetRemoveOutdated(true);
        m_pAvailableData->SetUpdatePreviews(true);
        m_pAvailableData->SetFolder(m_strWorkingFolder);
    }
    CountKeptFiles();
    m_bProduceInterrupted = true;
    OpenProducedRecord();
    m_outputs.Start(&WorkingSettings().outputs);
    RemoveWriteProbesLeftInJobFolders();
    return true;
}

void CPresentationLayer::RemoveWriteProbesLeftInJobFolders() {
    std::set<std::string> folders{m_strWorkingFolder};
    const CDataOutputSettingsArray& outputs = WorkingSettings().outputs;
    for (const int32_t code : outputs.TypeCodes()) {
        const CDataOutputSettingsType* type = outputs.FindType(code);
        for (const int32_t id : type ? type->OutputIds() : std::vector<int32_t>{})
            if (const CDataOutputSettings* output = type->FindOutput(id))
                for (const auto& job : output->jobs) {
                    std::string folder;
                    if (job && ResolveFolder(job->useDefaultPath ? output->defaultPath : job->path, "", &folder, false))
                        folders.insert(folder);
                }
    }
    for (const std::string& folder : folders)
        if (!folder.empty()) RemoveWriteProbesLeftIn(folder);
}

void CPresentationLayer::OpenProducedRecord() {
    if (!m_pAvailableData) return;  // a bare layer produces nothing
    CProducedSets& record = m_outputs.GetProducedRecord();
    if (!record.IsOpen() && !m_bProducedRecordTried) {
        m_bProducedRecordTried = true;
        // One record for each ingester and working folder: its jobs' ids are its own.
        std::string ingester;
        CLayerLogger* logger = nullptr;
        if (GetLogger(&logger) && logger) ingester = logger->GetName();
        std::string why;
        if (!record.Open(ingester + "\n" + m_strWorkingFolder, &why))
            Log("!!! What the output jobs produced cannot be kept on disk, so a close or a crash may let them "
                "produce a set again: " + why);
        else if (!why.empty())
            Log("!!! " + why);
    }
    record.MarkStart();
}

bool CPresentationLayer::CleanUp() {
    SetStatusSuffix("");  // a stopped layer waits for nothing
    SetStatusText("Cleaning up");
    LogStopLeftovers();
    const bool base = CLayer::CleanUp();
    const bool states = m_outputs.DestroyAllJobStates();
    return base && states;
}

void CPresentationLayer::NoteLateSet(const std::vector<CAvailableDataProduct*>& touched, int64_t laterTime) {
    for (const CAvailableDataProduct* product : touched) {
        if (!product || product->IsComplete()) continue;
        const SetKey key{product->m_strSourceName, product->m_nTypeCode, product->m_strSubtypeName,
                         product->m_time.GetTime()};
        if (key == m_lastLateSet) return;
        m_lastLateSet = key;
        // No later file supersedes it: only its last segment could still produce it.
        Log(StrFormat("Set \"%s %s %s\" came after the later set of %s: it is produced only if it completes",
                      product->m_strSourceName.c_str(), product->m_strSubtypeName.c_str(),
                      CTimeEx(product->m_time.GetTime()).FormatUTC("%Y-%m-%d %H:%M:%S UTC").c_str(),
                      CTimeEx(laterTime).FormatUTC("%Y-%m-%d %H:%M:%S UTC").c_str()));
        return;
    }
}

void CPresentationLayer::LogStopLeftovers() {
    // Held files are counted once, as the ingester goes: the next start takes them again.
    const size_t all = GetQueueLength(), held = GetHeldQueueLength();
    if (const size_t queued = all > held ? all - held : 0)
        Log(StrFormat("%zu received file%s kept for the next start", queued, queued == 1 ? "" : "s"));
    if (const size_t cut = m_outputs.GetInterruptedCount())
        Log(StrFormat("%zu production%s cut short by the stop, produced again at the next start", cut,
                      cut == 1 ? "" : "s"));
    // Owed sets by what owes them, said as it is: a read-only folder is no want of room.
    std::map<std::string, size_t> owedFor;
    for (const CProducedSets::Key& job : m_outputs.GetOwingJobs()) {
        const auto outage = m_outputs.GetStorageOutages().find(job);
        const bool said = outage != m_outputs.GetStorageOutages().end() && !outage->second.cause.empty();
        owedFor[said ? outage->second.cause : std::string("for a fault of the storage")] += m_outputs.GetOwedCount(&job);
    }
    for (const auto& [cause, owed] : owedFor)
        if (owed)
            Log(StrFormat("%zu set%s owed %s, made at the next start", owed, owed == 1 ? "" : "s", cause.c_str()));
    if (!m_pAvailableData) return;
    std::string open;
    for (auto it = m_openSets.begin(); it != m_openSets.end();) {
        const auto& [service, type, subType, time] = *it;
        CAvailableDataTime* node = nullptr;
        bool incomplete = false;
        if (m_pAvailableData->FindTime(service, type, subType, time, &node) && node)
            for (const auto& [name, product] : node->m_products) incomplete = incomplete || !product.IsComplete();
        if (!incomplete) {
            it = m_openSets.erase(it);
            continue;
        }
        open += StrFormat("%s\"%s %s %s\"", open.empty() ? "" : ", ", service.c_str(), subType.c_str(),
                          CTimeEx(time).FormatUTC("%Y-%m-%d %H:%M:%S UTC").c_str());
        ++it;
    }
    // A stop is no end of the data: open sets wait for the later set that supersedes them.
    if (!open.empty()) Log("Sets still incomplete at the stop, produced when a later set supersedes them: " + open);
}

void CPresentationLayer::LoopTurn() {
    ShowWaits();
    SetStatusText("Awaiting next file");
    HandleStatisticsReset();
    if (m_bProduceInterrupted) {
        m_bProduceInterrupted = false;
        if (const size_t cut = m_outputs.GetInterruptedCount()) {
            Log(StrFormat("Producing %zu production%s the last stop cut short", cut, cut == 1 ? "" : "s"));
            m_outputs.ProduceInterrupted(m_pAvailableData.get(), &WorkingSettings().outputs);
            ReleaseProducedFiles();
        }
        TakeHeldForStorage();
        ProduceOwed(true);
    } else {
        // The sets of the files the lower layers hold for the storage are known before any owed
        // set is made: one of them must wait for its files.
        TakeHeldForStorage();
        ProduceOwed(false);
    }
    if (DequeueJob()) {
        auto* job = static_cast<CPresentationLayerJob*>(m_pCurrentJob);
        if (!job->m_pFile) {
            Log("!!! NULL file detected - discarding");
        } else {
            SetStatusText("Processing file");
            bool changed = false;
            GetSettingsIfChanged(m_pWorkingSettings.get(), true, &changed);
            m_bSettingsChangedWhileOwed = m_bSettingsChangedWhileOwed || (changed && m_outputs.GetOwedCount());
            const char* first = job->m_bFirst ? " first" : "";
            const char* last = job->m_bEndOfData ? (job->m_bFirst ? " and only" : " last") : "";
            Log(StrFormat("Processing%s%s file \"%s\"", first, last, job->m_pFile->GetPath().c_str()));
            ProcessJob(nullptr, true);
        }
    } else {
        // Archive management and hands remove files the tree points at: checked a few times a
        // minute, so the window never offers, and no output reads, a deleted file.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count();
        if (now >= m_nNextMissingFilesCheck) {
            m_nNextMissingFilesCheck = now + 5000;
            DropProductsWithMissingFiles();
            ForgetGoneHeldSetFiles();
            ForgetGoneOwedBack();
        }
        if (!m_pendingPreviews.empty() && now >= m_nNextPreviewRetry) {
            m_nNextPreviewRetry = now + 2000;
            RetryPendingPreviews();
            ReleaseProducedFiles();
        }
        m_outputs.Idle(&WorkingSettings().outputs);
    }
    CountKeptFiles();
    Service(false);
}

void CPresentationLayer::ShowWaits(const CProducedSets::Key* making) {
    std::string text;
    bool waiting = false;
    for (const CProducedSets::Key& job : m_outputs.GetOwingJobs()) {
        const size_t owed = m_outputs.GetOwedCount(&job);
        const auto outage = m_outputs.GetStorageOutages().find(job);
        if (outage == m_outputs.GetStorageOutages().end() || outage->second.title.empty()) continue;
        const std::string title = "\"" + outage->second.title + "\"";
        if (making && *making == job) {
            text += StrFormat("; %s makes its owed sets: %zu remain%s", title.c_str(), owed, owed == 1 ? "s" : "");
            continue;
        }
        // Said as it is: the wait for the storage may be over while the sets wait for something else.
        const auto awaiting = m_jobsAwaitingFiles.find(job);
        std::string need;
        if (outage->second.wait.IsWaiting()) {
            waiting = true;
            need = outage->second.need;
        } else if (awaiting != m_jobsAwaitingFiles.end()) {
            need = "the received files of the set of " + UtcText(awaiting->second.second) + " to come through again";
        } else if (m_bShortOfDescriptors) {
            need = "the station's file descriptors";
        } else {
            text += StrFormat("; %s is to make %zu owed set%s", title.c_str(), owed, owed == 1 ? "" : "s");
            continue;
        }
        text += StrFormat("; %s waits for %s to make %zu owed set%s", title.c_str(), need.c_str(), owed,
                          owed == 1 ? "" : "s");
    }
    m_bJobWaiting = waiting;
    SetStatusSuffix(text);
}

void CPresentationLayer::ProduceOwed(bool atStart) {
    if (!m_outputs.GetOwedCount()) {
        m_bSettingsChangedWhileOwed = false;  // paid meanwhile: a later outage starts afresh
        return;
    }
    bool changed = false;
    if (!atStart) {
        // A look at the disks a second is enough.
        const int64_t tick = LayerClock().SteadyMilliseconds();
        if (tick < m_nNextOwedLook) return;
        m_nNextOwedLook = tick + 1000;
        // A job disabled, deleted or pointed elsewhere meanwhile owes nothing, or may have room.
        GetSettingsIfChanged(m_pWorkingSettings.get(), true, &changed);
        changed = changed || m_bSettingsChangedWhileOwed;
    }
    m_bSettingsChangedWhileOwed = changed;  // kept for the next look when this one makes none
    // An owed set's production opens many files at once: none starts while the station is short
    // of descriptors, which the window and the received files need meanwhile. The sets wait,
    // still owed, and are made once the descriptors are back.
    if (const int spare = SpareDescriptors(kOwedSetDescriptors); spare < kOwedSetDescriptors) {
        if (!m_bShortOfDescriptors)
            Log(StrFormat("!!! The station is short of resources: %d file descriptor%s to spare, %d needed to make "
                          "owed sets - they wait until it has them",
                          spare, spare == 1 ? "" : "s", kOwedSetDescriptors));
        m_bShortOfDescriptors = true;
        return;
    }
    if (m_bShortOfDescriptors) {
        m_bShortOfDescriptors = false;
        Log("The station has the file descriptors to make owed sets again");
    }
    m_bSettingsChangedWhileOwed = false;
    for (const CProducedSets::Key& job : m_outputs.GetOwingJobs()) {
        CStorageOutage& outage = m_outputs.GetStorageOutages()[job];
        // Its oldest owed set waits for its held received files to come through the chain again.
        bool back = false;
        if (const auto awaiting = m_jobsAwaitingFiles.find(job); awaiting != m_jobsAwaitingFiles.end()) {
            if (m_owedBack.count(awaiting->second) || IsHeldSet(awaiting->second.first, awaiting->second.second))
                continue;
            m_jobsAwaitingFiles.erase(awaiting);
            back = true;
        }
        bool mended = false;
        if (!atStart && !changed && !back && outage.wait.IsWaiting()) {
            // A folder that could not be made is mended once it can be (the job makes it anyway).
            if (outage.folderFault) {
                std::error_code error;
                std::filesystem::create_directories(outage.folder, error);
                mended = std::filesystem::is_directory(outage.folder, error);
            }
            if (!mended && !outage.wait.HasRoom(UtcSecondsNow(), m_strWorkingFolder)) continue;
        }
        const int error = outage.wait.GetError();
        const std::string why = atStart   ? std::string("the ingester has started again")
                                : changed ? std::string("the settings have changed")
                                : back    ? std::string("the received files its sets wait for have come through again")
                                : mended  ? StrFormat("the folder \"%s\" can be made now", outage.folder.c_str())
                                : outage.wait.RoomSeen() && error == EROFS
                                    ? StrFormat("\"%s\" is writable again", outage.wait.GetFolder().c_str())
                                : outage.wait.RoomSeen()
                                    ? StrFormat("there is room at \"%s\"", outage.wait.GetFolder().c_str())
                                    : CStorageWait::SpanText(
                                          std::max<int64_t>(UtcSecondsNow() - outage.wait.GetSince(), 0)) +
                                          " have passed; the storage is tried again";
        const size_t owed = m_outputs.GetOwedCount(&job);
        Log(StrFormat("Producing the %zu set%s that %s owes for a fault of its storage: %s", owed, owed == 1 ? "" : "s",
                      outage.title.empty() ? "a job" : ("\"" + outage.title + "\"").c_str(), why.c_str()));
        outage.wait.End();
        outage.resumed = UtcSecondsNow();
        outage.madeSince = false;
        m_outputs.ProduceOwed(m_pAvailableData.get(), &WorkingSettings().outputs, &job,
                              [this, &job](const CDataOutput::TInterruptedSet& set, bool before) {
                                  if (before) ShowWaits(&job);
                                  return ReadBackOwedSet(job, set, before);
                              });
        if (!m_outputs.GetOwedCount(&job) && !outage.wait.IsWaiting()) {
            NoteOwedPaid(job, outage);
            m_outputs.GetStorageOutages().erase(job);
        }
    }
    ShowWaits();
    ReleaseProducedFiles();
}

void CPresentationLayer::NoteOwedPaid(const CProducedSets::Key& job, const CStorageOutage& outage) {
    m_jobsAwaitingFiles.erase(job);
    if (outage.made + outage.givenUp == 0) return;
    const std::string title = outage.title.empty() ? std::string("A job") : "\"" + outage.title + "\"";
    const std::string made = StrFormat("%d set%s made", outage.made, outage.made == 1 ? "" : "s");
    const std::string lost =
        outage.givenUp ? StrFormat(", %d given up as their files are kept nowhere", outage.givenUp) : std::string();
    // Each set given up raised its own alarm.
    Log(StrFormat("%s owes no more sets: of those its storage's fault kept, %s%s", title.c_str(), made.c_str(),
                  lost.c_str()));
}

bool CPresentationLayer::ReadBackOwedSet(const CProducedSets::Key& job, const CDataOutput::TInterruptedSet& set,
                                         bool before) {
    if (!m_pAvailableData) return true;
    CAvailableData& tree = *m_pAvailableData;
    const int64_t time = set.time.GetTime();
    const HeldSetKey key{set.service, time};
    if (!before) {
        tree.DropReadBackAt(set.service, time);
        if (m_owedReadBack.erase(key)) PublishHeldSets();
        return true;
    }
    // Its files are on their way back for another job that owes it, or held by the lower layers
    // for the storage's fault: it is made once they have come through the chain again.
    if (m_owedBack.count(key) || IsHeldSet(set.service, time)) {
        m_jobsAwaitingFiles[job] = key;
        return false;
    }
    // What the tree holds of it stays as it is; the rest comes from the archive, with the
    // previews the station keeps for it.
    ArchiveKeptPreviewsOf(set.service, time);
    const auto archived = m_archivedFiles.find(key);
    if (archived != m_archivedFiles.end())
        for (const std::string& path : archived->second) {
            std::unique_ptr<CAcquiredFile> file(tree.CreateFileObject());
            if (!file || !Exists(path) || !file->Open(path, false)) continue;
            if (tree.ReadBackOlderFile(file.get())) file.release();  // the tree owns it now
        }
    UseKeptPreviewsOf(set.service, time);
    // What neither holds comes through the chain again from the received file held for it.
    std::vector<std::string> back;
    std::string folder;
    bool refused = false;
    for (auto it = m_filedHeld.begin(); it != m_filedHeld.end();) {
        if (it->source != set.service || it->time != time || it->held.empty() || TreeHoldsFileOf(tree, it->held)) {
            ++it;
            continue;
        }
        if (!PutBackHeld(it->held)) {
            // Tried again at the next look; the set waits for it.
            if (errno != ENOENT) {
                refused = true;
                if (m_putBackRefused.insert(it->held).second)
                    Log(StrFormat("!!! \"%s\", held for the owed %s set of %s, cannot go back to be read again: %s - "
                                  "tried again",
                                  it->held.c_str(), set.service.c_str(), UtcText(time).c_str(),
                                  std::strerror(errno)));
            }
            ++it;
            continue;
        }
        m_putBackRefused.erase(it->held);
        std::string hold;
        GetFolderPath(it->held, hold);
        GetFolderPath(hold, folder);
        back.push_back(std::move(it->held));
        it = m_filedHeld.erase(it);
    }
    if (!back.empty()) {
        Log(StrFormat("Put %zu received file%s held for the owed %s set of %s back into \"%s\": neither the tree "
                      "nor the archive holds %s, so %s read again",
                      back.size(), back.size() == 1 ? "" : "s", set.service.c_str(), UtcText(time).c_str(),
                      folder.c_str(), back.size() == 1 ? "it" : "them", back.size() == 1 ? "it is" : "they are"));
        m_owedBack[key] = std::move(back);
        m_owedReadBack.insert(key);
        PublishHeldSets();
    }
    if (m_owedBack.count(key) || refused) {
        m_jobsAwaitingFiles[job] = key;
        return false;
    }
    return true;
}

bool CPresentationLayer::FiledOwedBack(CPresentationLayerJob& job) {
    if (m_owedBack.empty() || job.m_strHeldPath.empty() || !job.m_pFile) return false;
    CAcquiredFile* file = job.m_pFile;
    const HeldSetKey key{file->GetSourceName(true), file->GetTime(true)};
    const auto set = m_owedBack.find(key);
    if (set == m_owedBack.end()) return false;
    const std::string name = TakenNameOf(job.m_strHeldPath);
    const auto awaited = std::find_if(set->second.begin(), set->second.end(),
                                      [&](const std::string& held) { return TakenNameOf(held) == name; });
    if (awaited == set->second.end()) return false;
    set->second.erase(awaited);
    if (set->second.empty()) m_owedBack.erase(set);
    const std::string path = file->GetPath();
    // One its lower layers held for a fault of the station's storage is back too.
    FiledHeldSetFile(key.first, key.second, job.m_strHeldPath, *file);
    CAvailableData& tree = *m_pAvailableData;
    if (tree.ReadBackOlderFile(file, true)) {
        file->SetDeleteOnClose(false);
        job.m_pFile = nullptr;  // the tree owns it now
    }
    Log(StrFormat("\"%s\" is filed again for the owed %s set of %s", path.c_str(), key.first.c_str(),
                  UtcText(key.second).c_str()));
    // Held until the set is made, as any filed file of an owed set.
    m_filedHeld.push_back({std::move(job.m_strHeldPath), key.first, key.second});
    job.m_strHeldPath.clear();
    PublishHeldSets();
    return true;
}

void CPresentationLayer::ForgetGoneOwedBack() {
    for (auto it = m_owedBack.begin(); it != m_owedBack.end();) {
        const auto& [service, time] = it->first;
        if (!m_outputs.IsOwed(service, time)) {
            it = m_owedBack.erase(it);
            continue;
        }
        std::vector<std::string> gone;
        for (const std::string& held : it->second)
            if (HeldFileGone(held)) gone.push_back(held);
        for (const std::string& held : gone) {
            Log(StrFormat("!!! \"%s\", put back for the owed %s set of %s, has gone: the set is made without it",
                          held.c_str(), service.c_str(), UtcText(time).c_str()));
            std::erase(it->second, held);
        }
        it = it->second.empty() ? m_owedBack.erase(it) : std::next(it);
    }
    std::erase_if(m_owedReadBack, [this](const HeldSetKey& key) {
        return !m_owedBack.count(key) && !m_outputs.IsOwed(key.first, key.second);
    });
}

void CPresentationLayer::ForgetArchivedFiles() {
    if (!m_pAvailableData) return;
    std::erase_if(m_archivedFiles, [this](const auto& entry) {
        const auto& [service, time] = entry.first;
        return !m_pAvailableData->HasTime(service, time) && !m_outputs.IsOwed(service, time);
    });
}

void CPresentationLayer::CountKeptFiles() {
    const size_t kept = m_pAvailableData ? m_pAvailableData->GetFiledCount() : 0;
    if (m_nKeptFiles.exchange(kept) > kept) TellRoomMade();
}

void CPresentationLayer::DropProductsWithMissingFiles() {
    if (!m_pAvailableData || !m_pAvailableData->RemoveProductsWithMissingFiles()) return;
    if (CAvailableData* copy = WorkingStatus().GetTreeCopy()) copy->Assign(m_pAvailableData.get());
    PublishStatus(m_pWorkingStatus.get());
}

bool CPresentationLayer::ProcessJob(CLayerJob* base, bool flag) {
    auto* job = static_cast<CPresentationLayerJob*>(base ? base : m_pCurrentJob);
    if (!CLayer::ProcessJob(base, flag)) return false;
    if (!job || !job->m_pFile || !m_pAvailableData) return false;
    if (FiledOwedBack(*job)) return true;
    CAcquiredFile* file = job->m_pFile;
    CAvailableData& tree = *m_pAvailableData;
    CPresentationLayerSettings& settings = WorkingSettings();

    // Older sets that this file supersedes go out first, incomplete or not, without the
    // products whose files have gone meanwhile. The sub-type is taken as the file gives it
    // (the tree files an empty one as "Unnamed").
    DropProductsWithMissingFiles();
    const std::string source = file->GetSourceName(true);
    const int32_t typeCode = file->GetTypeCode(true);
    const std::string subType = file->GetSubtypeName(true);
    const int64_t time = file->GetTime(true);
    std::string name;
    int64_t laterTime = 0;  // a later set of one of the file's products, when there is one
    for (bool more = file->GetFirstProductName(&name, true); more; more = file->GetNextProductName(&name, true)) {
        // What a restart read back from the archive does not stand in the way of files taken
        // again: their sets go out in data order.
        tree.DropReadBackAfter(source, typeCode, subType, name, time);
        CAvailableDataProduct* latest = nullptr;
        if (!tree.FindLatestProduct(source, typeCode, subType, name, &latest) || !latest) continue;
        if (time < latest->m_time.GetTime()) laterTime = std::max(laterTime, latest->m_time.GetTime());
        // A set whose files the station's storage holds waits for them.
        if (time > latest->m_time.GetTime() && !IsHeldSet(latest->m_strSourceName, latest->m_time.GetTime())) {
            m_outputs.Produce(&tree, latest->m_strSourceName, latest->m_nTypeCode, latest->m_strSubtypeName,
                              latest->m_time, &settings.outputs, true, false, false, false);
            m_openSets.erase({latest->m_strSourceName, latest->m_nTypeCode, latest->m_strSubtypeName,
                              latest->m_time.GetTime()});
        }
    }

    tree.SetPreviewWidth(static_cast<int32_t>(settings.previewWidth));
    std::vector<CAvailableDataProduct*> touched;
    int previewFault = 0;
    std::string previewWhere;
    tree.TakePreviewStorageFault(&previewFault, &previewWhere);  // none of this file's
    const bool added = tree.AddFile(file, &touched);
    const bool previewRefused = tree.TakePreviewStorageFault(&previewFault, &previewWhere);
    const bool unreadable = ReportUnreadableFile(*job, *file);
    if (!added) {
        job->ReleaseHeldFile();  // refused by the tree: done with
        return false;
    }
    file->SetDeleteOnClose(false);
    job->m_pFile = nullptr;  // the tree owns it now
    if (CAvailableData* copy = WorkingStatus().GetTreeCopy()) copy->Assign(&tree);
    PublishStatus(m_pWorkingStatus.get());

    if (previewRefused && !unreadable && !job->m_strHeldPath.empty()) {
        // The station's storage kept its preview or navigation from being written: its products
        // are not as its file is, and an export would place nothing by them. The file is held
        // as for any fault of the station's storage and filed again once it is taken again; its
        // set waits for it (known here, with no need to read the held file again), and its
        // previews are archived then.
        m_heldSets[{source, time}].insert(job->m_strHeldPath);
        NoteStorageFault(previewFault, previewWhere, job->m_strHeldPath);
        TakeHeldForStorage();
        ReleaseProducedFiles();
        return true;
    }
    // A file with no held copy to take again: its preview is said missing, once, here.
    if (previewRefused && !unreadable)
        Log(StrFormat("!!! Preview \"%s\" not written: %s", previewWhere.c_str(), std::strerror(previewFault)));

    // Nothing of an unreadable file is in the previews: its one line said it all.
    if (!unreadable) ArchivePreviews(*job, *file, touched);
    const bool heldSetBack = FiledHeldSetFile(source, time, job->m_strHeldPath, *file);
    m_filing = {job->m_strHeldPath, source, time};
    const bool produced = heldSetBack && !job->m_bEndOfData && tree.HasLaterTime(source, time)
                              ? ProduceHeldSet(source, time, job->m_bFirst)
                              : ProduceTouched(*job, touched);
    m_filing = {};
    if (!m_heldSets.empty()) PublishHeldSets();  // its open sets may have changed
    if (heldSetBack) {
        // What it kept while it waited goes as any outdated product does.
        tree.RemoveOutdatedProducts();
        if (CAvailableData* copy = WorkingStatus().GetTreeCopy()) copy->Assign(&tree);
        PublishStatus(m_pWorkingStatus.get());
    }
    if (laterTime) {
        // A set that waits for its held files is made once they are back, complete or not.
        if (!heldSetBack && !IsHeldSet(source, time)) NoteLateSet(touched, laterTime);
        for (const CAvailableDataProduct* product : touched)
            m_openSets.erase({product->m_strSourceName, product->m_nTypeCode, product->m_strSubtypeName,
                              product->m_time.GetTime()});
    }
    // The outputs read some files first: one they find unreadable is kept. The held copy of
    // the input stays until the sets of its time have been superseded (and so produced).
    ReportUnreadableFile(*job, *file);
    if (!job->m_strArchivedPath.empty()) {
        try {
            m_archivedFiles[{source, time}].push_back(job->m_strArchivedPath);
        } catch (const std::bad_alloc&) {
        }
    }
    ForgetArchivedFiles();
    m_bFiledLeftHeld = m_bFiledLeftHeld || job->m_bInputLeftHeld;
    if (!job->m_strHeldPath.empty()) {
        m_filedHeld.push_back({std::move(job->m_strHeldPath), source, time});
        job->m_strHeldPath.clear();
    }
    ReleaseProducedFiles();
    return produced;
}

void CPresentationLayer::MarkProducing(const std::string& source, int64_t time, bool working) {
    auto mark = [&](const FiledHeld& filed) {
        if (!filed.held.empty() && filed.time == time && filed.source == source) MarkUnderWay(filed.held, working);
    };
    for (const FiledHeld& filed : m_filedHeld) mark(filed);
    mark(m_filing);
}

void CPresentationLayer::ReleaseProducedFiles() {
    // A production a stop cut short is owed still: nothing goes before it has been made.
    if (!m_pAvailableData || m_outputs.GetInterruptedCount()) return;
    std::erase_if(m_filedHeld, [this](FiledHeld& filed) {
        // A set a job owes for a fault of its storage keeps its files for a next start.
        if (m_outputs.IsOwed(filed.source, filed.time)) return false;
        // Done with once every product of its time has a later one, or once no set of its time
        // waits for more files and the service has gone on to later data: products whose names
        // never come again (one a file) would otherwise be held for ever. A file a set of its
        // time may still need (a prologue before its images) stays while the data is that new.
        const bool open = std::any_of(m_openSets.begin(), m_openSets.end(), [&](const SetKey& set) {
            return std::get<0>(set) == filed.source && std::get<3>(set) == filed.time;
        });
        if (IsHeldSet(filed.source, filed.time)) return false;  // a next start needs it with the held ones
        if (!m_pAvailableData->IsTimeSuperseded(filed.source, filed.time) &&
            (open || !m_pAvailableData->HasLaterTime(filed.source, filed.time)))
            return false;
        // Its previews are still to be archived.
        if (std::any_of(m_pendingPreviews.begin(), m_pendingPreviews.end(),
                        [&](const PendingPreview& preview) { return preview.held == filed.held; }))
            return false;
        ReleaseHeld(filed.held);
        return true;
    });
}

void CPresentationLayer::NoteHeldForStorage(const std::string& held) {
    std::lock_guard<std::mutex> lock(m_heldForStorageMutex);
    try {
        m_heldForStorage.push_back(held);
    } catch (const std::bad_alloc&) {
    }
}

void CPresentationLayer::TakeHeldForStorage() {
    std::vector<std::string> told;
    {
        std::lock_guard<std::mutex> lock(m_heldForStorageMutex);
        told.swap(m_heldForStorage);
    }
    if ((told.empty() && m_heldUntold.empty()) || !m_pAvailableData) return;
    told.insert(told.end(), std::make_move_iterator(m_heldUntold.begin()), std::make_move_iterator(m_heldUntold.end()));
    m_heldUntold.clear();
    for (std::string& held : told) {
        // Filed here with its set known already.
        if (std::any_of(m_heldSets.begin(), m_heldSets.end(),
                        [&](const auto& set) { return set.second.count(held) > 0; }))
            continue;
        // Its headers name its set; once there is room it may be back in its source folder.
        std::string hold, folder;
        GetFolderPath(held, hold);
        GetFolderPath(hold, folder);
        const std::string back = folder + "/" + TakenNameOf(held);
        std::unique_ptr<CAcquiredFile> file(m_pAvailableData->CreateFileObject());
        if (!file || (!file->Open(held, false) && !file->Open(back, false))) {
            // There, but not read while the station is short of descriptors: told at a later
            // turn. One gone has come through the chain again meanwhile; one that cannot be
            // read with descriptors to spare holds no set back.
            if (file && ShortOfDescriptors() && (Exists(held) || Exists(back)))
                m_heldUntold.push_back(std::move(held));
            continue;
        }
        m_heldSets[{file->GetSourceName(true), file->GetTime(true)}].insert(held);
    }
    PublishHeldSets();
}

bool CPresentationLayer::FiledHeldSetFile(const std::string& source, int64_t time, const std::string& held,
                                          CAcquiredFile& file) {
    const auto set = m_heldSets.find({source, time});
    if (set == m_heldSets.end()) return false;
    std::string name;
    if (held.empty()) GetFileName(file.GetPath(), name);
    else name = TakenNameOf(held);
    std::erase_if(set->second, [&](const std::string& waited) { return TakenNameOf(waited) == name; });
    if (!set->second.empty()) return false;
    m_heldSets.erase(set);
    PublishHeldSets();
    return true;
}

void CPresentationLayer::ForgetGoneHeldSetFiles() {
    if (m_heldSets.empty()) return;
    std::vector<HeldSetKey> back;
    for (auto& [key, files] : m_heldSets) {
        std::erase_if(files, HeldFileGone);
        if (files.empty()) back.push_back(key);
    }
    if (back.empty()) return;
    for (const HeldSetKey& key : back) m_heldSets.erase(key);
    PublishHeldSets();
    // Made with what came, as any superseded set.
    CAvailableData& tree = *m_pAvailableData;
    for (const auto& [source, time] : back) {
        Log(StrFormat("Files of the set \"%s %s\" held while there was no room have gone: it is made with what came",
                      source.c_str(), CTimeEx(time).FormatUTC("%Y-%m-%d %H:%M:%S UTC").c_str()));
        if (tree.HasLaterTime(source, time)) ProduceHeldSet(source, time, false);
    }
    tree.RemoveOutdatedProducts();
    if (CAvailableData* copy = WorkingStatus().GetTreeCopy()) copy->Assign(&tree);
    PublishStatus(m_pWorkingStatus.get());
    ReleaseProducedFiles();
}

void CPresentationLayer::PublishHeldSets() {
    std::set<HeldSetKey> sets;
    for (const auto& [key, files] : m_heldSets) sets.insert(key);
    // The open sets of such a service wait for them too, as the later sets that supersede them
    // are held: what they have (a prologue that later ones would outdate) stays as well.
    std::set<HeldSetKey> kept = sets;
    kept.insert(m_owedReadBack.begin(), m_owedReadBack.end());  // read back for an owed set, until it is made
    for (const auto& [service, type, subType, time] : m_openSets)
        if (m_heldSets.lower_bound({service, INT64_MIN}) != m_heldSets.upper_bound({service, INT64_MAX}))
            kept.insert({service, time});
    if (m_pAvailableData) m_pAvailableData->SetKeptSets(std::move(kept));
    m_outputs.GetProducedRecord().SetHeldSets(std::move(sets));
}

bool CPresentationLayer::ProduceHeldSet(const std::string& source, int64_t time, bool firstOfRun) {
    CAvailableData& tree = *m_pAvailableData;
    CAvailableDataService* service = nullptr;
    if (!tree.FindService(source, &service) || !service) return true;
    std::vector<std::pair<int32_t, std::string>> nodes;
    for (const auto& [code, type] : service->m_types)
        for (const auto& [subName, sub] : type.m_subTypes)
            if (sub.m_times.count(time)) nodes.emplace_back(code, subName);
    bool result = true;
    for (const auto& [code, subName] : nodes) {
        if (!m_outputs.Produce(&tree, source, code, subName, CTimeEx(time), &WorkingSettings().outputs, true, true,
                               firstOfRun, false))
            result = false;
        m_openSets.erase({source, code, subName, time});
    }
    return result;
}

bool CPresentationLayer::ReportUnreadableFile(CPresentationLayerJob& job, CAcquiredFile& file) {
    const std::string path = file.GetCanonicalName(false, true, true);
    std::string why;
    int startFault = 0;
    if (!TakeNetCDFReadFailure(path, &why, &startFault)) return false;
    // The station could not start the reader (no descriptors, no process): no fault of the
    // file's, which stays held and is taken again as after any fault of the station's.
    if (startFault != 0 && !job.m_strHeldPath.empty()) {
        Log(StrFormat("!!! \"%s\" cannot be read now: %s - no fault of the file's: it is held and taken again",
                      path.c_str(), why.c_str()));
        const std::string reader = NetCDFReaderProgram();
        NoteStorageFault(startFault, reader.empty() ? path : reader, job.m_strHeldPath);
        return true;
    }
    // No reader could run (said at start): nothing is wrong with the file, which waits, held,
    // until the reader works again (a compressed one is known only now).
    if (const std::string problem = NetCDFReaderProblem(); !problem.empty() && !job.m_strHeldPath.empty()) {
        Log(StrFormat("!!! Received file kept in \"%s\" until it can be read: %s", job.m_strHeldPath.c_str(),
                      problem.c_str()));
        KeepForNetCDFReader(job.m_strHeldPath);
        job.LeaveHeldFile();
        return true;
    }
    std::string where;
    std::string line = KeepFailedInput(job.m_strHeldPath, job.m_strArchivedPath, path, &where);
    if (line.empty() && !job.m_strArchivedPath.empty()) {
        where = job.m_strArchivedPath;
        line = StrFormat("Input of \"%s\" kept as it came in \"%s\"", path.c_str(), where.c_str());
    }
    // The working copy goes with the job: the alarm names the file where it is kept.
    Alarm(StrFormat("File \"%s\" cannot be read: %s.", where.empty() ? path.c_str() : where.c_str(), why.c_str()),
          CLoggerAlarm::kCritical);
    Log(StrFormat("!!! File \"%s\" cannot be read: %s", path.c_str(), why.c_str()));
    if (!line.empty()) Log(line);
    return true;
}

void CPresentationLayer::ArchivePreviews(CPresentationLayerJob& job, CAcquiredFile& file,
                                         const std::vector<CAvailableDataProduct*>& touched) {
    if (!WorkingSettings().archivePreviews || job.m_strArchivedPath.empty()) return;
    std::string folder;
    const size_t slash = job.m_strArchivedPath.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : job.m_strArchivedPath.substr(0, slash);
    if (folder.empty()) folder = "/";
    if (folder.back() != '/') folder += '/';
    // Those a full disk left first: the files have come again, so room may have.
    if (!m_pendingPreviews.empty()) RetryPendingPreviews();
    const CTimeEx dataTime(file.GetTime(true));
    CAvailableData& tree = *m_pAvailableData;
    for (CAvailableDataProduct* product : touched) {
        if (!product || product->m_strPreviewImagePath.empty()) continue;
        const struct {
            const std::string& source;
            std::string name;
            const PreviewKind& kind;
        } previews[] = {
            {product->m_strPreviewOverlayPath, tree.GetPreviewOverlayPath(&file, product, false), kOverlay},
            {product->m_strPreviewNavigationPath, tree.GetPreviewNavigationPath(&file, product, false), kNavigation},
            {product->m_strPreviewImagePath, tree.GetPreviewImagePath(&file, product, false), kImage},
        };
        for (const auto& preview : previews) {
            if (preview.source.empty() || preview.name.empty()) continue;
            PendingPreview copy{preview.source, {}, folder + preview.name, product->m_strName, job.m_strHeldPath,
                                product->m_strSourceName, dataTime.GetTime(), &preview.kind};
            const auto pending = std::find_if(m_pendingPreviews.begin(), m_pendingPreviews.end(),
                                              [&](const PendingPreview& p) { return p.destination == copy.destination; });
            if (pending != m_pendingPreviews.end()) {
                // Waiting for room already: its latest drawing goes then, held by this file too.
                copy.kept = KeepDrawing(copy.source, tree.GetFolder());
                for (PendingPreview& kept : m_pendingPreviews)
                    if (kept.destination == copy.destination) kept.kept = copy.kept;
                if (!copy.held.empty()) m_pendingPreviews.push_back(copy);
                continue;
            }
            if (!m_bOverwriteArchivedPreviews && Exists(copy.destination)) {
                Log(StrFormat(preview.kind.already, copy.product.c_str(), copy.destination.c_str()));
            } else if (!Exists(preview.source)) {
                Log(StrFormat(preview.kind.notYet, copy.product.c_str(), copy.destination.c_str()));
            } else if (!CopyPreview(copy)) {
                if (const int error = errno; IsStorageFault(error)) {
                    std::string none;
                    NoteStorageFault(error, copy.destination, none);
                    copy.kept = KeepDrawing(copy.source, tree.GetFolder());
                    m_pendingPreviews.push_back(copy);
                    // Said as the fault is: a read-only disk or no descriptors left is no want of room.
                    const char* until =
                        error == ENOSPC || error == EDQUOT ? "there is room for" : "it can be archived to";
                    Log(StrFormat("Preview of product \"%s\" kept until %s \"%s\"", copy.product.c_str(), until,
                                  copy.destination.c_str()));
                } else {
                    Log(StrFormat(preview.kind.failed, copy.product.c_str(), copy.destination.c_str()));
                }
            }
        }
    }
}

const std::string& CPresentationLayer::PendingPreview::Drawing() const {
    return !kept.empty() && Exists(kept) ? kept : source;
}

bool CPresentationLayer::CopyPreview(const PendingPreview& preview) {
    if (!CopyFilePath(preview.Drawing(), preview.destination) ||
        !SetFileCreationTime(preview.destination, CTimeEx(preview.dataTime)))
        return false;
    Log(StrFormat(static_cast<const PreviewKind*>(preview.kind)->archived, preview.product.c_str(),
                  preview.destination.c_str()));
    return true;
}

void CPresentationLayer::RetryPendingPreviews() {
    std::set<std::string> done, let;
    for (auto it = m_pendingPreviews.begin(); it != m_pendingPreviews.end();) {
        if (done.count(it->destination) || !Exists(it->Drawing())) {
            // Copied for another file, or its drawing is gone (it could not be kept).
            let.insert(it->kept);
            it = m_pendingPreviews.erase(it);
            continue;
        }
        if (!CopyPreview(*it)) {
            if (IsStorageFault(errno)) break;  // still no room: the rest wait too
            Log(StrFormat(static_cast<const PreviewKind*>(it->kind)->failed, it->product.c_str(),
                          it->destination.c_str()));
        }
        done.insert(it->destination);
        let.insert(it->kept);
        it = m_pendingPreviews.erase(it);
    }
    // The kept drawings no preview waits with any more.
    for (const std::string& kept : let)
        if (std::error_code error; !kept.empty() && std::none_of(m_pendingPreviews.begin(), m_pendingPreviews.end(),
                                                                 [&](const PendingPreview& p) { return p.kept == kept; }))
            std::filesystem::remove(kept, error);
}

void CPresentationLayer::ArchiveKeptPreviewsOf(const std::string& service, int64_t time) {
    if (std::any_of(m_pendingPreviews.begin(), m_pendingPreviews.end(),
                    [&](const PendingPreview& p) { return p.service == service && p.dataTime == time; }))
        RetryPendingPreviews();
}

void CPresentationLayer::UseKeptPreviewsOf(const std::string& service, int64_t time) {
    CAvailableDataService* node = nullptr;
    if (!m_pAvailableData || !m_pAvailableData->FindService(service, &node) || !node) return;
    for (const PendingPreview& preview : m_pendingPreviews) {
        if (preview.service != service || preview.dataTime != time) continue;
        const std::string& drawing = preview.Drawing();
        if (!Exists(drawing)) continue;
        for (auto& [code, type] : node->m_types)
            for (auto& [subName, sub] : type.m_subTypes) {
                const auto at = sub.m_times.find(time);
                if (at == sub.m_times.end()) continue;
                const auto product = at->second.m_products.find(preview.product);
                // The tree's own product has its own drawing.
                if (product == at->second.m_products.end() || !product->second.m_bReadBack) continue;
                CAvailableDataProduct& read = product->second;
                std::string& path = preview.kind == &kNavigation ? read.m_strPreviewNavigationPath
                                    : preview.kind == &kImage    ? read.m_strPreviewImagePath
                                                                 : read.m_strPreviewOverlayPath;
                if (path.empty() || !Exists(path)) path = drawing;
            }
    }
}

bool CPresentationLayer::ProduceTouched(CPresentationLayerJob& job, const std::vector<CAvailableDataProduct*>& touched) {
    CAvailableData& tree = *m_pAvailableData;
    CDataOutputSettingsArray* outputs = &WorkingSettings().outputs;
    const bool first = job.m_bFirst, end = job.m_bEndOfData;
    bool result = true;
    if (end) {
        // The end of a run: the latest set of every type and sub-type of the service.
        m_openSets.clear();
        if (touched.empty()) return true;
        CAvailableDataService* service = nullptr;
        if (!tree.FindService(touched.front()->m_strSourceName, &service) || !service) return true;
        for (auto& [code, type] : service->m_types) {
            for (auto& [subName, sub] : type.m_subTypes) {
                if (sub.m_latestTimes.empty()) continue;
                const CTimeEx latest(sub.m_latestTimes.begin()->second);
                if (IsHeldSet(service->m_strName, latest.GetTime())) continue;  // made once its files are back
                if (!m_outputs.Produce(&tree, service->m_strName, code, subName, latest, outputs, true, true, first, end))
                    result = false;
            }
        }
        return result;
    }
    for (CAvailableDataProduct* product : touched) {
        if (!product->IsComplete() && m_openSets.size() < 4096)
            m_openSets.insert({product->m_strSourceName, product->m_nTypeCode, product->m_strSubtypeName,
                               product->m_time.GetTime()});
        // A set whose files the station's storage holds waits for them, complete or not: the
        // tree may hold one of them already, filed while its preview could not be written.
        if (IsHeldSet(product->m_strSourceName, product->m_time.GetTime())) continue;
        if (!m_outputs.Produce(&tree, product->m_strSourceName, product->m_nTypeCode, product->m_strSubtypeName,
                               product->m_time, outputs, false, true, first, end))
            result = false;
    }
    return result;
}

}  // namespace halvarn
