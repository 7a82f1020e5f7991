#pragma once
// The output framework: a presentation layer's outputs, grouped by file type code, turn a
// complete (or superseded) data set of the available-data tree into products. A data set is
// one (service, file type code, sub-type, time) node of the tree. Each output runs the
// enabled jobs of its settings that match the set and have not yet produced a set as new.
//
// Output kinds live in later libraries and register themselves by output-type id
// (RegisterDataOutput); CreateDataOutput makes them from the id.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/time_ex.h"
#include "platform/file_helpers.h"
#include "presentation/produced_sets.h"

namespace halvarn {

class CAcquiredFile;
class CAvailableData;
class CAvailableDataProduct;
class CAvailableDataSegment;
class CAvailableDataTime;
class CDataOutputJob;
class CDataOutputSettings;
class CDataOutputSettingsArray;
class CDataOutputSettingsType;
class CLayer;

// The causes alarmed for the set being produced, shared by every output that produces it: a
// fault of the set (a cycle without its calibration) is one alarm, not one per job.
struct CSetAlarms {
    std::string service, subType;
    int32_t fileTypeCode = -1;
    int64_t time = 0;
    std::set<std::string> causes;
};

// A fault of the station's own storage (a full, read-only or failing disk, a folder that cannot
// be made) that stopped one job of a layer's outputs: said once, with one alarm, for every set it
// stops; the sets it stopped are owed, and made once the wait is over. The other jobs, and the
// layers before, go on meanwhile.
struct CStorageOutage {
    CStorageWait wait;
    int64_t resumed = 0;  // when owed sets were last tried again (UTC seconds); 0: never
    bool madeSince = false;  // an owed set was made since then: a fault now is a new outage
    bool alarmed = false;  // its alarm is up: the end of the outage is alarmed as well
    bool resumeSaid = false;  // the line that its sets are made again was said
    bool folderFault = false;  // the job's folder cannot be made (a file in its path, ...)
    std::string title, folder;  // of the job; where its storage failed
    std::string need;  // what the job waits for, as its status says it
    std::string cause;  // why its sets are owed, as a stop says it: "for want of room", ...
    int made = 0, givenUp = 0;  // of the sets it owed, since it began
};

// What one job has produced: the set it last produced and its products' sequence numbers.
class CDataOutputState {
public:
    CDataOutputState() { CDataOutputState::Reset(); }
    virtual ~CDataOutputState() = default;
    virtual void Reset();

    std::string service;
    std::string subType;
    CTimeEx time;
    std::map<std::string, int32_t> products;
};

class CDataOutput {
public:
    explicit CDataOutput(CLayer* layer) : m_pLayer(layer) {}
    CDataOutput(const CDataOutput&) = delete;
    CDataOutput& operator=(const CDataOutput&) = delete;

    // --- Virtual operations, in slot order ----------------------------------------------------
    virtual ~CDataOutput();
    virtual void Reset();
    // Produces the current set for the job; every kind overrides it and calls this first.
    virtual bool Produce(CDataOutputJob* job);
    virtual bool DestroyJobStates();
    virtual CDataOutputState* CreateJobState();
    virtual void DeleteJobState(CDataOutputState* state);
    virtual bool AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData);
    virtual bool SetCurrentJob(CDataOutputJob* job);
    virtual bool IsReady() { return true; }
    virtual bool FinishJob();
    virtual bool EndProduce();
    // The output's file name from the current job's rules; empty when there is none or when
    // the rules give a name that is no plain file name.
    virtual std::string BuildOutputName(bool withExtension);
    virtual std::string GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked);
    virtual bool SelectProducts(CDataOutputJob* job, bool allowIncomplete);
    // Called on the layer's turns without a file, with the output's settings (null when it has
    // none): work an output kept for later (mails for a server that did not answer, or kept by
    // an earlier run) is tried again here.
    virtual void Idle(const CDataOutputSettings* /*settings*/) {}
    // Called as the layer starts, with the output's settings (null when it has none): what an
    // end without clean-up left of the output's work is cleared here.
    virtual void Start(const CDataOutputSettings* /*settings*/) {}
    // Why a file of the selected products cannot be read whole (missing, or shorter than its
    // headers say); empty when every one can.
    std::string FindUnreadableSelectedFile() const;

    // Runs every matching job of settings on one set; false when a job failed. A job that a
    // stop of the layer cut short is kept to be produced again (ProduceInterrupted).
    bool ProduceSet(CAvailableData* tree, const std::string& service, int32_t fileTypeCode,
                    const std::string& subType, const CTimeEx& time, CDataOutputSettingsType* settingsType,
                    CDataOutputSettings* settings, bool allowIncomplete, bool freshSet, bool firstOfRun,
                    bool endOfData);

    // A set whose production a stop of the layer cut short, for one job.
    struct TInterruptedSet {
        std::string service;
        int32_t fileTypeCode = -1;
        std::string subType;
        CTimeEx time;
        bool allowIncomplete = false, freshSet = false, firstOfRun = false, endOfData = false;
        int32_t jobId = -1;
    };
    const std::vector<TInterruptedSet>& GetInterruptedSets() const { return m_interrupted; }
    // Produces one interrupted set again, for its job only, and forgets it.
    bool ProduceInterrupted(CAvailableData* tree, const TInterruptedSet& set, CDataOutputSettingsType* settingsType,
                            CDataOutputSettings* settings);
    // The sets a job could not make for a fault of the station's storage (RefuseForStorage),
    // oldest first, and those after them that the job has waited with since: none is recorded
    // as produced, and each is made, in order, once there is room.
    const std::vector<TInterruptedSet>& GetOwedSets() const { return m_owed; }
    // Produces one owed set again, for its job only; it is owed again when the storage still
    // fails.
    bool ProduceOwed(CAvailableData* tree, const TInterruptedSet& set, CDataOutputSettingsType* settingsType,
                     CDataOutputSettings* settings);
    // The job (by its record key) owes no more sets: the end of an outage whose alarm was raised
    // is alarmed too, with the counts of the sets made and given up.
    void NoteOwedSetsDone(const CProducedSets::Key& job);

    // --- Services for the kinds -----------------------------------------------------------------
    bool Log(const std::string& text);
    // Records that the current job wrote path; answers what its "Written" line adds when
    // another job wrote that file last (", replacing the file of output \"title\""), else
    // nothing.
    std::string NoteWritten(const std::string& path);
    bool RaiseAlarm(const std::string& text, int level);
    // The current job's failure is one whose alarm is already up (a kind alarms an outage
    // once): its "Failed to produce" line raises none.
    void NoteAlarmRaised() { m_bAlarmRaised = true; }
    // Why the current job cannot be produced, for its "Failed to produce" line and alarm;
    // returns false so that a kind can write "return Refuse(...)".
    bool Refuse(const std::string& reason);
    // The same for a fault of the station's own storage (IsStorageFault: error) met in folder:
    // no fault of the set's, which is owed rather than failed (see GetOwedSets).
    bool RefuseForStorage(const std::string& reason, int error, const std::string& folder);
    // The same for the job's folder that cannot be made (error: why): a fault of the job's
    // storage, mended by a hand, so the set is owed as well.
    bool RefuseForFolder(const std::string& reason, int error, const std::string& folder);
    // The job's folder could not be made (errno says why): refused with the reason, as a fault of
    // the job's storage (RefuseForStorage when it is one, RefuseForFolder otherwise).
    bool RefuseUnmadeFolder(const std::string& folder);
    // What a product made of the current set lacks and why, for its "Produced" line: the set
    // is produced, but not whole.
    void NoteShortfall(const std::string& what);
    bool SetStatusText(const std::string& text);
    bool CheckFreeSpace(const std::string& folder, const std::string& detail);
    // True once the owning layer is asked to stop: a long production gives up at its next step
    // and calls MarkCancelled, so the set is kept for the next start instead of failing.
    bool IsStopRequested() const;
    void MarkCancelled() { m_bCancelled = true; }
    // Records now that the current job has produced the current set, as its end will: for a
    // kind whose product is safe (kept on disk) before its delivery ends, so that a kill in
    // the delivery does not make the set again.
    void NoteProduced();
    CAvailableDataProduct* GetSelectedProduct(int index) const;
    CAvailableDataSegment* GetSelectedSegment(int index, int32_t segment) const;
    CAvailableDataSegment* GetSelectedSegment(int32_t segment) const { return GetSelectedSegment(0, segment); }
    static CAcquiredFile* GetSegmentFile(const CAvailableDataSegment* segment);

    int32_t GetOutputTypeId() const { return m_nOutputTypeId; }
    const std::string& GetName() const { return m_strName; }
    CDataOutputJob* GetCurrentJob() const { return m_pCurrentJob; }
    CDataOutputSettings* GetCurrentSettings() const { return m_pSettings; }
    CDataOutputState* FindJobState(int32_t jobId) const;
    size_t GetJobStateCount() const { return m_jobStates.size(); }
    int GetSelectionSize() const { return m_nSelectionSize; }
    // The layer's lasting record of what each job produced (see produced_sets.h), consulted
    // and kept up beside the output's own; none: the output's own only.
    void SetProducedRecord(CProducedSets* record) { m_pProduced = record; }
    // The causes alarmed for the set, shared with the other outputs of the layer; none: each
    // cause is new to every job.
    void SetSetAlarms(CSetAlarms* alarms) { m_pSetAlarms = alarms; }
    // Told (service, data time, true) before a job produces a set and (..., false) after, so
    // that the layer can count a death in production against the set's files; none: not told.
    using ProductionWatch = std::function<void(const std::string&, int64_t, bool)>;
    void SetProductionWatch(const ProductionWatch* watch) { m_pWatch = watch; }
    // The storage outages of the layer's jobs (by CProducedSets::Key), shared by its outputs;
    // none: each fault is said on its own.
    using StorageOutages = std::map<CProducedSets::Key, CStorageOutage>;
    void SetStorageOutages(StorageOutages* outages) { m_pOutages = outages; }

protected:
    void SetOutputTypeId(int32_t id) { m_nOutputTypeId = id; }
    void ResetState();
    // The acceptance of the outputs that deliver every fresh set as it comes (serial, TCP/IP):
    // the job is enabled, its service and sub-type are the set's, it names a product and the
    // set is marked fresh; the set's time is not compared with the job's last one, so a set
    // produced again is delivered again.
    bool AcceptFreshSet(CDataOutputJob* job, bool allowIncomplete, bool freshSet);
    // Whether no job of any output has alarmed the cause for the set being produced yet; it
    // counts as alarmed from then on.
    bool IsNewForSet(const std::string& cause);
    // The set being produced as lines and alarms name it: "MSG2 set of 2010-01-19 12:15:00 UTC".
    std::string DescribeSet() const;

    int32_t m_nOutputTypeId = 0;
    CLayer* m_pLayer;
    std::string m_strName;
    std::string m_strRefusal;  // of the current job
    std::string m_strShortfall;  // of the current job
    CDataOutputSettings* m_pSettings = nullptr;
    std::map<int32_t, CDataOutputState*> m_jobStates;
    CDataOutputJob* m_pCurrentJob = nullptr;
    CDataOutputState* m_pCurrentState = nullptr;
    CAvailableData* m_pTree = nullptr;
    std::string m_strService;
    int32_t m_nFileTypeCode = -1;
    std::string m_strSubType;
    CTimeEx m_time{86399};
    int64_t m_nArchiveTime = 0;
    int m_bFreshSet = 0;
    CAvailableDataTime* m_pTimeNode = nullptr;
    std::map<int, CAvailableDataProduct*> m_selection;
    int m_nSelectionSize = 0;

private:
    // Logs once per job and set that an older set than the one the job produced last is left.
    void NoteOlderSet(CDataOutputJob* job, int64_t lastTime, bool allowIncomplete);
    // Logs once per job and set that a set no longer waited for lacks some of the job's
    // products, and which.
    void NoteLackingSet(CDataOutputJob* job, bool endOfData);
    // The data time the job produced last, in this run or (by the lasting record) before.
    int64_t LastProduced(int32_t jobId) const;
    CProducedSets::Key RecordKey(int32_t jobId) const { return {m_nFileTypeCode, m_nOutputTypeId, jobId}; }

    // Owes the set being produced for the job (kept oldest first).
    void Owe(int32_t jobId, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData);
    bool Owes(int32_t jobId) const;
    // Says the storage fault that stopped the job (once an outage, see CStorageOutage).
    void NoteOutage(int32_t jobId, const std::string& title, const std::string& why);
    // An owed set of the job was made: the first since its outage's alarm says so with a line.
    void NoteOutageOver(int32_t jobId, const std::string& title);
    bool ProduceAgain(std::vector<TInterruptedSet>& list, CAvailableData* tree, const TInterruptedSet& set,
                      CDataOutputSettingsType* settingsType, CDataOutputSettings* settings);
    // An owed set that its enabled job neither made nor owes again: no copy of a file it needs
    // is left anywhere. Said with a line and an alarm, and counted in the job's outage.
    void GiveUpOwedSet(const TInterruptedSet& set, CAvailableData* tree, CDataOutputSettingsType* settingsType,
                       CDataOutputSettings* settings);

    bool m_bCancelled = false;
    bool m_bAlarmRaised = false;
    int32_t m_nOnlyJobId = -1;  // while producing an interrupted or owed set: its job only
    bool m_bOnlyJobMade = false;  // that job made it
    std::vector<TInterruptedSet> m_interrupted;
    std::vector<TInterruptedSet> m_owed;
    int m_nStorageError = 0;  // of the current job (RefuseForStorage)
    bool m_bFolderFault = false;  // of the current job (RefuseForFolder)
    std::string m_strStorageFolder;
    StorageOutages* m_pOutages = nullptr;
    // The data time each job produced last. Unlike the job states, kept across stops: no job
    // produces a set again, nor goes back to an older one, after a restart.
    std::map<int32_t, int64_t> m_lastProduced;
    CProducedSets* m_pProduced = nullptr;
    CSetAlarms* m_pSetAlarms = nullptr;
    const ProductionWatch* m_pWatch = nullptr;
    std::map<int32_t, int64_t> m_olderNoted;
    std::map<int32_t, int64_t> m_lackingNoted;  // the set each job was last told lacks products
    // The owed older sets each job has made (see CProducedSets::Entry::owed): no line says
    // they were left when a later file supersedes them.
    std::map<int32_t, std::set<int64_t>> m_owedMade;
};

// The outputs of one file type code, by output-type id.
class CDataOutputType {
public:
    CDataOutputType() = default;
    CDataOutputType(const CDataOutputType&) = delete;
    CDataOutputType& operator=(const CDataOutputType&) = delete;
    virtual ~CDataOutputType() { DeleteOutputs(); }
    virtual void DeleteOutputs() { outputs.clear(); }

    CDataOutput* GetOrCreateOutput(int32_t outputTypeId, CLayer* layer);

    std::map<int32_t, std::unique_ptr<CDataOutput>> outputs;
};

// The outputs of one presentation layer, by file type code.
class CDataOutputArray {
public:
    CDataOutputArray() = default;
    CDataOutputArray(const CDataOutputArray&) = delete;
    CDataOutputArray& operator=(const CDataOutputArray&) = delete;
    virtual ~CDataOutputArray() = default;

    CDataOutputType* GetOrAddType(int32_t fileTypeCode);
    bool Produce(CAvailableData* tree, const std::string& service, int32_t fileTypeCode, const std::string& subType,
                 const CTimeEx& time, CDataOutputSettingsArray* settings, bool allowIncomplete, bool freshSet,
                 bool firstOfRun, bool endOfData);
    bool DestroyAllJobStates();
    // Produces again, oldest first, the sets a stop cut short; answers how many there were.
    size_t ProduceInterrupted(CAvailableData* tree, CDataOutputSettingsArray* settings);
    size_t GetInterruptedCount() const;
    // The sets owed for want of room (CDataOutput::GetOwedSets), of every output; with job, of
    // that job only.
    size_t GetOwedCount(const CProducedSets::Key* job = nullptr) const;
    // The jobs that owe sets, and whether one owes a set of the service's data at time.
    std::vector<CProducedSets::Key> GetOwingJobs() const;
    bool IsOwed(const std::string& service, int64_t time) const;
    // Told (set, true) before an owed set is produced again and (set, false) after. False
    // before: the set's files are not back yet, so it and the job's later sets wait.
    using OwedSetHook = std::function<bool(const CDataOutput::TInterruptedSet&, bool)>;
    // Produces the owed sets again (those of job only, when given), oldest first, each job's
    // until its storage fails again or a set's files are not back; answers how many were tried.
    size_t ProduceOwed(CAvailableData* tree, CDataOutputSettingsArray* settings,
                       const CProducedSets::Key* job = nullptr, const OwedSetHook& hook = {});
    // The outages that stopped the outputs' jobs, by job.
    CDataOutput::StorageOutages& GetStorageOutages() { return m_outages; }
    // Gives every output its idle turn, with its settings from settings.
    void Idle(const CDataOutputSettingsArray* settings);
    // Tells every output the layer starts, with its settings from settings.
    void Start(const CDataOutputSettingsArray* settings);
    // What every job produced, kept on disk once opened (the layer opens it at start).
    CProducedSets& GetProducedRecord() { return m_produced; }
    // Given to every output that produces (see CDataOutput::SetProductionWatch).
    void SetProductionWatch(CDataOutput::ProductionWatch watch) { m_watch = std::move(watch); }

    std::map<int32_t, std::unique_ptr<CDataOutputType>> types;

private:
    CProducedSets m_produced;
    CSetAlarms m_setAlarms;
    CDataOutput::StorageOutages m_outages;
    CDataOutput::ProductionWatch m_watch;
    // Hands the output what the array shares among its outputs.
    void Share(CDataOutput& output);
    // Every output's sets of one list (interrupted or owed), oldest first, each with the settings
    // it is produced by (none where its job, its type or the outputs are off or gone).
    struct SetToProduce {
        CDataOutput* output;
        CDataOutput::TInterruptedSet set;
        CDataOutputSettingsType* settingsType;
        CDataOutputSettings* outputSettings;
    };
    std::vector<SetToProduce> SetsOldestFirst(const std::vector<CDataOutput::TInterruptedSet>& (CDataOutput::*list)()
                                                  const,
                                              CDataOutputSettingsArray* settings) const;
};

// --- The output factory -----------------------------------------------------------------------
using DataOutputMaker = std::function<CDataOutput*(CLayer*)>;
void RegisterDataOutput(std::initializer_list<int32_t> ids, DataOutputMaker maker);
void UnregisterDataOutput(int32_t id);
// A new output of the kind registered for the id; null for an unknown id.
CDataOutput* CreateDataOutput(int32_t outputTypeId, CLayer* layer);

// The extension that the leading bytes of a data field tell ("grb", "nc", "png", ...), empty
// when none matches. With checkLength a signature is tried only when length covers it.
std::string ExtensionForContent(const uint8_t* bytes, uint64_t length, bool checkLength);

}  // namespace halvarn
