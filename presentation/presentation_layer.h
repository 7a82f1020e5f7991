#pragma once
// The last layer of every ingester's chain ("Output"). Its worker takes the processed files
// that the session layer hands up, one at a time, and for each file
//   1. produces every older product set that the file supersedes,
//   2. files it in the layer's available-data tree (which from then on owns the file),
//   3. publishes a copy of the tree in the layer's status,
//   4. copies the previews of the touched products next to the archived data file,
//   5. hands every product set the file touched to the outputs of the set's file type; a
//      file that ends a run produces the latest set of every type and sub-type of its service.
//
// Mission presentation layers derive from it and only set it up, in their constructor, with
// SetupMission: their own settings (outputs registered from the mission's table, see
// presentation_layer_settings.h) and status (with a tree copy of their tree class) records,
// shared and working; their tree, rooted in the working folder at start; the output objects of
// each file type of the table the settings registered (only outputs made here ever produce).
// They also set m_bOverwriteArchivedPreviews for layers whose previews change after archiving
// (xRIT) and give NewSettings a record of their settings class.
// A bare layer keeps plain presentation records and no tree: it takes files and discards them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "layers/layer.h"
#include "presentation/data_output.h"

namespace halvarn {

class CAcquiredFile;
class CAvailableData;
class CAvailableDataProduct;
class CPresentationLayerJob;
class CPresentationLayerSettings;
class CPresentationLayerStatus;

class CPresentationLayer : public CLayer {
public:
    explicit CPresentationLayer(const std::string& workingFolder = {});
    ~CPresentationLayer() override;

    // Switches the tree's outdated-product removal and preview updates on and roots it in
    // the working folder.
    bool Initialise() override;
    bool CleanUp() override;
    // Supersession, filing, preview archiving and production of one job (null: the current).
    bool ProcessJob(CLayerJob* job, bool result) override;
    // One worker turn: at most one file; the settings are refreshed just before a file.
    void LoopTurn() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    CAvailableData* GetAvailableData() const { return m_pAvailableData.get(); }
    // Refills the tree from the folders the data was archived in, as a restart finds them,
    // and publishes its copy. Only while the layer is stopped: its worker owns the tree once
    // it runs. StopRebuild (any thread) ends it early with what was filed so far.
    bool RebuildAvailableData(const std::vector<std::string>& folders);
    void StopRebuild();
    // Files filed by the running or last rebuild (any thread).
    int GetRebuildCount() const;
    CDataOutputArray& GetOutputs() { return m_outputs; }
    bool GetOverwriteArchivedPreviews() const { return m_bOverwriteArchivedPreviews; }
    // The received files the tree holds as filed from the chain (as of the worker's last turn).
    size_t GetKeptFileCount() override { return m_nKeptFiles; }
    // A received file a fault of the station's storage holds: its set waits for it.
    void NoteHeldForStorage(const std::string& held) override;
    // Whether an output job waits for its storage (a full, read-only or unmakeable folder) to
    // make the sets it owes (any thread); the layer's status text says which and what for.
    bool IsJobWaitingForStorage() const { return m_bJobWaiting; }

protected:
    // The layers below have read each file whole: what a kill cuts short here is a production,
    // not a file that kills the program, so its held copy stays marked as waiting and goes
    // back at the next start instead of being set aside (its outputs are still owed).
    bool ParsesHeldFiles() const override { return false; }
    // Mission set-up (constructor only).
    void SetAvailableData(std::unique_ptr<CAvailableData> tree);
    void SetRecords(std::unique_ptr<CPresentationLayerSettings> sharedSettings,
                    std::unique_ptr<CPresentationLayerSettings> workingSettings,
                    std::unique_ptr<CPresentationLayerStatus> sharedStatus,
                    std::unique_ptr<CPresentationLayerStatus> workingStatus);
    CPresentationLayerSettings& WorkingSettings();
    // A mission's set-up, inside one out-of-memory handler (what was not made stays null, and
    // a layer without records cannot start): shared and working settings of Settings and
    // statuses of Status, the tree makeTree gives, then the outputs.
    template <class Settings, class Status, class MakeTree>
    void SetupMission(MakeTree makeTree) {
        try {
            SetRecords(std::make_unique<Settings>(), std::make_unique<Settings>(), std::make_unique<Status>(),
                       std::make_unique<Status>());
            SetAvailableData(makeTree());
            CreateMissionOutputs();
        } catch (const std::bad_alloc&) {
        }
    }
    // The outputs of every file type of the table the working settings were registered from,
    // in table order, each made with this layer as owner.
    void CreateMissionOutputs();
    CPresentationLayerStatus& WorkingStatus();

    bool m_bOverwriteArchivedPreviews = false;

private:
    // A file its netCDF reader could not read: said once, with an alarm naming where its input
    // is kept (set aside, or where the archive keeps it as it came); one the station could not
    // start the reader for stays held and is taken again (NoteStorageFault). True when it was one.
    bool ReportUnreadableFile(CPresentationLayerJob& job, CAcquiredFile& file);
    void ArchivePreviews(CPresentationLayerJob& job, CAcquiredFile& file,
                         const std::vector<CAvailableDataProduct*>& touched);
    // A preview a full (or failing) archive disk refused: kept, as received files are, and
    // copied once there is room (tried again a few times a minute), the latest drawing of it.
    // The fault is noted as the station's storage (the first layer says it once and takes no
    // more files until there is room), and the held input of its file stays held until then,
    // so that a stop meanwhile leaves the file to archive its previews at the next start.
    // Its drawing is kept under a name of its own (kept): a later set that outdates its product
    // takes the product's drawing away before the archive may have it.
    struct PendingPreview {
        std::string source, kept, destination, product, held, service;
        int64_t dataTime = 0;
        const void* kind = nullptr;
        // The kept drawing, else the product's own.
        const std::string& Drawing() const;
    };
    std::vector<PendingPreview> m_pendingPreviews;
    int64_t m_nNextPreviewRetry = 0;  // steady milliseconds
    // Copies one preview into the archive with its line; false, with errno, when it fails.
    bool CopyPreview(const PendingPreview& preview);
    void RetryPendingPreviews();
    // Before an owed set of the service's time is read back from the archive: its kept previews
    // go there first; after: the products read back take those the archive still refuses from
    // where they are kept, so that each is placed by its navigation.
    void ArchiveKeptPreviewsOf(const std::string& service, int64_t time);
    void UseKeptPreviewsOf(const std::string& service, int64_t time);
    bool ProduceTouched(CPresentationLayerJob& job, const std::vector<CAvailableDataProduct*>& touched);
    // What a stop leaves: the files still queued (kept for the next start), the productions it
    // cut short and the sets still open; one line each.
    void LogStopLeftovers();
    // One line for an incomplete set filed after a later set of its products: nothing will
    // supersede it.
    void NoteLateSet(const std::vector<CAvailableDataProduct*>& touched, int64_t laterTime);

    // (service, file type code, sub-type, time) of a set filed incomplete and not produced yet.
    using SetKey = std::tuple<std::string, int32_t, std::string, int64_t>;
    std::set<SetKey> m_openSets;
    SetKey m_lastLateSet;
    bool m_bProduceInterrupted = false;
    // The held copies of filed files (see taken_file_hold.h) whose outputs are owed still:
    // each goes once every product of its service at its time has been superseded, so that a
    // kill or a close leaves every file of a set not yet produced for the next start.
    struct FiledHeld {
        std::string held;
        std::string source;
        int64_t time = 0;
    };
    std::vector<FiledHeld> m_filedHeld;
    // A file was filed whose input stays held for the next start (its archiving failed): a
    // production cut short is made again then.
    bool m_bFiledLeftHeld = false;
    // The file whose job runs, while its sets are produced before it joins the filed ones.
    FiledHeld m_filing;
    void ReleaseProducedFiles();
    // Makes the sets the output jobs owe for a fault of their storage (CDataOutput::GetOwedSets),
    // each job's oldest first, once its wait is over, or at once at a start or a change of the
    // settings. The layer takes its files meanwhile: the other jobs go on, and an owed set whose
    // files the tree no longer holds is read back from their archived copies.
    void ProduceOwed(bool atStart);
    int64_t m_nNextOwedLook = 0;  // steady-clock milliseconds
    // The descriptors an owed set's production is started with at least, and whether the last
    // look found fewer to spare.
    static constexpr int kOwedSetDescriptors = 64;
    bool m_bShortOfDescriptors = false;
    // New settings taken in with a file while sets were owed: the owing jobs look at them at
    // their next look, though the file's work took them first.
    bool m_bSettingsChangedWhileOwed = false;
    std::atomic<bool> m_bJobWaiting{false};
    // Shows after every status text what each job that owes sets waits for, or, for the job
    // making them (making), how many remain.
    void ShowWaits(const CProducedSets::Key* making = nullptr);
    // What a death left of the storage waits' write probes in the working folder and the jobs'
    // folders goes at start.
    void RemoveWriteProbesLeftInJobFolders();
    // The archived copies of the files filed, by (service, data time), while their set may still
    // be owed: the tree holds it, or a job owes it.
    std::map<std::pair<std::string, int64_t>, std::vector<std::string>> m_archivedFiles;
    void ForgetArchivedFiles();
    // Before an owed set's production: files what the archive keeps of it that the tree no
    // longer holds, and puts the held received files of the rest back into their folder, to come
    // through the chain again (false: the set waits for them). After: drops what was read back.
    bool ReadBackOwedSet(const CProducedSets::Key& job, const CDataOutput::TInterruptedSet& set, bool before);
    // The held received files of owed sets put back to come through again, by (service, data
    // time), as they were held; and the sets read back from such files, kept in the tree until
    // they are made. The job that waits for a set's files, and for which set.
    std::map<std::pair<std::string, int64_t>, std::vector<std::string>> m_owedBack;
    std::set<std::pair<std::string, int64_t>> m_owedReadBack;
    std::map<CProducedSets::Key, std::pair<std::string, int64_t>> m_jobsAwaitingFiles;
    std::set<std::string> m_putBackRefused;  // said once each
    // A file put back for an owed set has come through the chain again: filed for that set
    // alone (no preview, no other job's production). False when it is no such file.
    bool FiledOwedBack(CPresentationLayerJob& job);
    // Files put back that have gone (set aside, removed by a hand) are waited for no more, nor
    // are those of sets no longer owed.
    void ForgetGoneOwedBack();
    // The end of a job's outage, once it owes nothing: the line saying how many sets it made
    // and how many it gave up.
    void NoteOwedPaid(const CProducedSets::Key& job, const CStorageOutage& outage);
    // Marks the held files of the service's data at time worked on while a set of that time is
    // produced (working), and waiting again after: a production that kills the program counts
    // a death against them, and not against the files that only wait for their sets.
    void MarkProducing(const std::string& source, int64_t time, bool working);
    // Opens the record of what the jobs produced (once) and marks the start in it.
    void OpenProducedRecord();
    bool m_bProducedRecordTried = false;
    // Drops the products whose files are gone from the tree (and from the window's copy).
    void DropProductsWithMissingFiles();

    // The sets (service, data time) a fault of the station's storage holds files of, each with
    // the held files it waits for: such a set is neither superseded nor produced without them,
    // and what it has stays kept (in the tree, and held for a next start) until they are back;
    // so does what the open sets of its service have.
    using HeldSetKey = std::pair<std::string, int64_t>;
    std::map<HeldSetKey, std::set<std::string>> m_heldSets;
    // Told from the thread of the layer that met the fault; learnt before the next file.
    std::mutex m_heldForStorageMutex;
    std::vector<std::string> m_heldForStorage;
    void TakeHeldForStorage();
    // While a held file's set cannot be told yet (its headers could not be read: no descriptors
    // left, say), any set may be its: none is made.
    bool IsHeldSet(const std::string& source, int64_t time) const {
        return !m_heldUntold.empty() || m_heldSets.count({source, time}) > 0;
    }
    std::vector<std::string> m_heldUntold;  // held for the storage, set not told yet
    // The filed file (held as held) is one its set waited for: true when it was the last.
    bool FiledHeldSetFile(const std::string& source, int64_t time, const std::string& held, CAcquiredFile& file);
    // Held files that have gone (set aside, removed by a hand) are waited for no more.
    void ForgetGoneHeldSetFiles();
    void PublishHeldSets();
    // A set that waited for its held files, superseded meanwhile: made with what it has now.
    bool ProduceHeldSet(const std::string& source, int64_t time, bool firstOfRun);

    std::unique_ptr<CAvailableData> m_pAvailableData;
    // The tree's filed count, for the layers below to read: refreshed before each turn drops
    // its job, so a file is counted as the job in hand or as kept, never as neither.
    std::atomic<size_t> m_nKeptFiles{0};
    void CountKeptFiles();
    int64_t m_nNextMissingFilesCheck = 0;  // steady-clock milliseconds
    CDataOutputArray m_outputs;
};

}  // namespace halvarn
