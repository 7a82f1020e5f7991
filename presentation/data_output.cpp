/*
 * Runs the configured jobs that turn received data sets into products, and keeps account of what
 * each job has made, left unfinished or still owes. CDataOutputArray::Produce picks the outputs of
 * a file type code, lends them its shared records through Share, and calls ProduceSet, which loads
 * the set into member fields and takes each job through AcceptJob, Produce and FinishJob before
 * EndProduce clears those fields. A stopped production goes to the interrupted list, one that met
 * a storage fault to the owed list. Both lists are worked off oldest first through ProduceAgain,
 * which reruns ProduceSet for a single job.
 */
#include "presentation/data_output.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "layers/layer.h"
#include "layers/layer_clock.h"
#include "platform/descriptors.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/maker_table.h"
#include "presentation/output_settings.h"
#include "presentation/written_files.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// A fresh or reset job state carries this time. It lies on the first day of the epoch, so it stays
// below the time of a present-day set and does not hold that set back when AcceptJob compares the
// two.
constexpr int64_t kUnsetTime = 86399;  // 1970-01-01 23:59:59
constexpr int kAlarmCritical = 2;

// The table is built on the first call, so a static initialiser in another source file can
// register a maker without depending on the order in which those files are initialised.
CMakerTable<DataOutputMaker>& Factory() {
    static CMakerTable<DataOutputMaker> table;
    return table;
}

// Services and sub-types are matched this way between a job and a set, whereas comparisons between
// two sets, or between a set and a job's state, are exact.
bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string SetTimeText(int64_t time) { return CTimeEx(time).FormatUTC("%Y-%m-%d %H:%M:%S UTC"); }

}  // namespace

// --- Factory ------------------------------------------------------------------------------------

void RegisterDataOutput(std::initializer_list<int32_t> ids, DataOutputMaker maker) { Factory().Register(ids, maker); }

void UnregisterDataOutput(int32_t id) { Factory().Unregister(id); }

// Hands back a raw pointer that the caller must own; GetOrCreateOutput puts it into a unique_ptr
// at once. Null means either that no maker is registered for the id or that memory ran out. Other
// exceptions from the maker pass through.
CDataOutput* CreateDataOutput(int32_t outputTypeId, CLayer* layer) {
    const DataOutputMaker maker = Factory().Find(outputTypeId);
    if (!maker) return nullptr;
    try {
        return maker(layer);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// --- Content signatures -------------------------------------------------------------------------

std::string ExtensionForContent(const uint8_t* bytes, uint64_t length, bool checkLength) {
    // With checkLength false nothing bounds the read, so the caller must supply enough bytes: the
    // longest pattern needs 12. With it true, a buffer shorter than a pattern merely skips that
    // pattern.
    if (!bytes || (checkLength && length == 0)) return {};
    // -1 in a pattern matches any byte.
    struct Signature {
        std::initializer_list<int> pattern;
        const char* extension;
    };
    // Static storage matters here: the arrays behind the initializer_list members live only as
    // long as the table they initialise.
    static const Signature kSignatures[] = {
        {{0x47, 0x52, 0x49, 0x42}, "grb"},
        {{0x42, 0x55, 0x46, 0x52}, "bufr"},
        {{0x43, 0x44, 0x46}, "nc"},
        {{0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A}, "h5"},
        {{0x0E, 0x03, 0x13, 0x01}, "hdf"},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "png"},
        {{0xFF, 0xD8, 0xFF, 0xDB}, "jpg"},
        {{0xFF, 0xD8, 0xFF, 0xE0, -1, -1, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01}, "jpg"},
        {{0xFF, 0xD8, 0xFF, 0xE1, -1, -1, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00}, "jpg"},
        {{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20}, "jp2"},
        {{0x47, 0x49, 0x46, 0x38}, "gif"},
        {{0x49, 0x49, 0x2A, 0x00}, "tif"},
        {{0x4D, 0x4D, 0x00, 0x2A}, "tif"},
        {{0x50, 0x4B, 0x03, 0x04}, "zip"},
        {{0x50, 0x4B, 0x05, 0x06}, "zip"},
        {{0x50, 0x4B, 0x07, 0x08}, "zip"},
    };
    // The first match wins. For FF D8 FF E0 00 10 4A 46 49 46 00 01 the first jpg pattern fails at
    // its fourth byte (E0 against DB), the next one skips 00 10 through its two -1 entries and
    // matches, giving "jpg". With the length checked and 8 bytes given, that 12-byte pattern is
    // passed over and the result is empty.
    for (const Signature& signature : kSignatures) {
        if (checkLength && length < signature.pattern.size()) continue;
        size_t i = 0;
        bool match = true;
        for (int expected : signature.pattern) {
            if (expected >= 0 && bytes[i] != expected) {
                match = false;
                break;
            }
            ++i;
        }
        if (match) return signature.extension;
    }
    return {};
}

// --- CDataOutputState ---------------------------------------------------------------------------

void CDataOutputState::Reset() {
    service.clear();
    subType.clear();
    time = CTimeEx(kUnsetTime);
    products.clear();
}

// --- CDataOutput --------------------------------------------------------------------------------

CDataOutput::~CDataOutput() {
    // FinishJob records something only while a job and its state are both current. ProduceSet
    // leaves neither behind, so after a completed run this adds nothing to the record.
    FinishJob();
    for (auto& [id, state] : m_jobStates) delete state;
    m_jobStates.clear();
}

// Drops the owed and interrupted sets together with the job states, so those sets are not retried
// afterwards. The pointers lent by CDataOutputArray::Share stay in place, and with m_lastProduced
// emptied the shared record alone still tells what a job has made.
void CDataOutput::ResetState() {
    m_pSettings = nullptr;
    m_pCurrentJob = nullptr;
    m_pCurrentState = nullptr;
    m_pTree = nullptr;
    m_pTimeNode = nullptr;
    m_strService.clear();
    m_strSubType.clear();
    m_nFileTypeCode = -1;
    m_time = CTimeEx(kUnsetTime);
    m_bFreshSet = 0;
    m_selection.clear();
    m_nSelectionSize = 0;
    for (auto& [id, state] : m_jobStates) DeleteJobState(state);
    m_jobStates.clear();
    m_interrupted.clear();
    m_owed.clear();
    m_lastProduced.clear();
    m_olderNoted.clear();
    m_lackingNoted.clear();
    m_owedMade.clear();
}

void CDataOutput::Reset() { ResetState(); }

// The base merely makes the job current. An output that writes files has to reach SetCurrentJob
// too, since BuildOutputName, NoteWritten and NoteProduced do nothing without a current job.
bool CDataOutput::Produce(CDataOutputJob* job) { return SetCurrentJob(job); }

// Leaves m_lastProduced alone, so a job whose state is built anew by the next ProduceSet still
// refuses the times it has already made.
bool CDataOutput::DestroyJobStates() {
    if (!m_jobStates.empty()) Log("Destroying job states");
    for (auto& [id, state] : m_jobStates) DeleteJobState(state);
    m_jobStates.clear();
    m_pCurrentState = nullptr;
    return true;
}

// Null on lack of memory is an expected answer: ProduceSet then removes the empty map slot and
// passes over the job for this set.
CDataOutputState* CDataOutput::CreateJobState() {
    try {
        return new CDataOutputState;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CDataOutput::DeleteJobState(CDataOutputState* state) { delete state; }

CDataOutputState* CDataOutput::FindJobState(int32_t jobId) const {
    auto it = m_jobStates.find(jobId);
    return it == m_jobStates.end() ? nullptr : it->second;
}

// Decides whether the job makes the current set, and on true leaves m_selection filled for
// Produce. ProduceSet must have set the time node, the set's fields and m_pCurrentState
// beforehand. A refusal is not a failure; the caller clears the selection and goes on to the next
// job.
bool CDataOutput::AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool, bool, bool endOfData) {
    if (!job || !m_pSettings || !m_pTree || !m_pCurrentState || !job->enabled) return false;
    if (!EqualNoCase(job->service, m_strService) || !EqualNoCase(job->subType, m_strSubType)) return false;
    // A job produces each data time once, across stops, closes and kills too (its files may
    // come through again after one), and never one older than the last it produced.
    const int64_t time = m_time.GetTime(), state = m_pCurrentState->time.GetTime();
    // The later of the two bounds counts. With the state at 12:00 and the record at 12:15, sets of
    // 12:00 and 12:15 are refused and one of 12:30 goes on to SelectProducts.
    const int64_t last = std::max(state, LastProduced(static_cast<int32_t>(job->id)));
    // An older set passed over while the station's storage held its files is owed still.
    const bool owed = m_pProduced && m_pProduced->IsOwed(RecordKey(static_cast<int32_t>(job->id)), time);
    if (time <= last && !owed) {
        const auto made = m_owedMade.find(static_cast<int32_t>(job->id));
        // A set with exactly the last time is refused silently, being the one already made. A
        // strictly older one is reported, unless it is an owed set made late: if 11:45 was made
        // after 12:00, it is in m_owedMade and no note claims that it was passed over.
        if (time < last && (made == m_owedMade.end() || !made->second.count(time))) NoteOlderSet(job, last, allowIncomplete);
        return false;
    }
    if (SelectProducts(job, allowIncomplete)) return true;
    // A set that is no longer waited for and holds only part of what the job needs is left:
    // said once, so that it does not vanish without a word.
    if (allowIncomplete) NoteLackingSet(job, endOfData);
    return false;
}

// Stays silent when the set holds none of the job's products, as it then has nothing to do with
// the job, and when none is lacking, as the refusal then had another cause.
void CDataOutput::NoteLackingSet(CDataOutputJob* job, bool endOfData) {
    const int32_t id = static_cast<int32_t>(job->id);
    if (!m_pTimeNode) return;
    // One time is remembered per job, so offering the same set repeatedly gives one line, until a
    // note about another set takes its place.
    if (auto it = m_lackingNoted.find(id); it != m_lackingNoted.end() && it->second == m_time.GetTime()) return;
    std::string lacking;
    bool holds = false;
    for (const auto& [index, name] : job->products) {
        if (name.empty()) continue;
        CAvailableDataProduct* product = nullptr;
        if (m_pTimeNode->FindProduct(name, &product) && product)
            holds = true;
        else
            lacking += (lacking.empty() ? "" : ", ") + name;
    }
    if (!holds || lacking.empty()) return;
    // Marked only once the line is certain to be written, so a set that holds none of the products
    // yet can still be reported when some have arrived.
    m_lackingNoted[id] = m_time.GetTime();
    Log(StrFormat("Not producing \"%s\" of %s: the set lacks %s, and %s", job->GetTitle().c_str(),
                  SetTimeText(m_time.GetTime()).c_str(), lacking.c_str(),
                  endOfData ? "the data ended" : "a later set has superseded it"));
}

// Uses SelectProducts as a trial to learn whether the job could have made the set at all; a set
// that would have been refused anyway is not worth a line.
void CDataOutput::NoteOlderSet(CDataOutputJob* job, int64_t lastTime, bool allowIncomplete) {
    const int32_t id = static_cast<int32_t>(job->id);
    if (auto it = m_olderNoted.find(id); it != m_olderNoted.end() && it->second == m_time.GetTime()) return;
    // Only a set that holds the job's products would have been produced.
    const bool holds = SelectProducts(job, allowIncomplete);
    // The trial may have filled the selection, but AcceptJob is about to refuse the set, so
    // nothing may stay selected.
    m_selection.clear();
    m_nSelectionSize = 0;
    if (!holds) return;
    m_olderNoted[id] = m_time.GetTime();
    Log(StrFormat("Not producing \"%s\" of %s: the job has produced the later set of %s", job->GetTitle().c_str(),
                  SetTimeText(m_time.GetTime()).c_str(), SetTimeText(lastTime).c_str()));
}

// Gives 0 for a job that has made nothing. The memory of this run is consulted next to the shared
// record because NoteProduced updates it first, so it holds even when writing the record fails or
// no record was lent.
int64_t CDataOutput::LastProduced(int32_t jobId) const {
    int64_t last = 0;
    if (auto it = m_lastProduced.find(jobId); it != m_lastProduced.end()) last = it->second;
    return m_pProduced ? std::max(last, m_pProduced->Last(RecordKey(jobId))) : last;
}

// An alternative test to AcceptJob for sets marked fresh. It does not compare with the last time
// made in this run, so the same set can be accepted again; the bound is what the job had made
// before the start.
bool CDataOutput::AcceptFreshSet(CDataOutputJob* job, bool allowIncomplete, bool freshSet) {
    if (!job || !m_pSettings || !m_pTree || !m_pCurrentState || !job->enabled || !freshSet) return false;
    if (!EqualNoCase(job->service, m_strService) || !EqualNoCase(job->subType, m_strSubType)) return false;
    // What the job sent before this start is not sent again when its files come through again.
    if (m_pProduced && m_time.GetTime() <= m_pProduced->LastBeforeStart(RecordKey(static_cast<int32_t>(job->id))))
        return false;
    return SelectProducts(job, allowIncomplete);
}

// All or nothing: one product that cannot be found empties the selection. Allowing incomplete sets
// waives only the test for completeness; a product absent from the time node still refuses the
// set.
bool CDataOutput::SelectProducts(CDataOutputJob* job, bool allowIncomplete) {
    m_selection.clear();
    m_nSelectionSize = 0;
    if (!job || !m_pTree || !m_pTimeNode || job->JoinProducts("").empty()) return false;
    m_nSelectionSize = job->GetProductCount();
    for (const auto& [index, name] : job->products) {
        if (name.empty()) continue;
        CAvailableDataProduct* product = nullptr;
        if (!m_pTimeNode->FindProduct(name, &product) || (!allowIncomplete && !product->IsComplete())) {
            m_selection.clear();
            return false;
        }
        // Keyed by the product's position in the job, so an empty position leaves a gap. With
        // names at 0 and 2, GetSelectedProduct(1) gives null, and loops over the positions must
        // allow for that.
        m_selection[index] = product;
    }
    return true;
}

// The first reason is kept, as later ones tend to follow from it. Returns false in every case, so
// a failing step can end with "return Refuse(...)".
bool CDataOutput::Refuse(const std::string& reason) {
    if (m_strRefusal.empty()) m_strRefusal = reason;
    return false;
}

// A nonzero m_nStorageError is what makes ProduceSet keep the set as owed instead of failing it.
// The fields are filled before Refuse stores its text, because an empty m_strRefusal is the sign
// that this is the first refusal; error, folder and text therefore describe the same event.
bool CDataOutput::RefuseForStorage(const std::string& reason, int error, const std::string& folder) {
    if (m_strRefusal.empty() && IsStorageFault(error)) {
        m_nStorageError = error;
        m_strStorageFolder = folder;
    }
    return Refuse(reason);
}

// Here whatever error is given leads to an owed set, even one that IsStorageFault would not
// accept. Zero becomes ENOTDIR because zero in m_nStorageError means that there was no storage
// fault.
bool CDataOutput::RefuseForFolder(const std::string& reason, int error, const std::string& folder) {
    if (m_strRefusal.empty()) {
        m_nStorageError = error != 0 ? error : ENOTDIR;
        m_bFolderFault = true;
        m_strStorageFolder = folder;
    }
    return Refuse(reason);
}

bool CDataOutput::RefuseUnmadeFolder(const std::string& folder) {
    // errno has to be saved before the text is formatted, since library calls may change it. For
    // the same reason the caller must come here straight after the failed attempt to make the
    // folder.
    const int error = errno != 0 ? errno : ENOTDIR;
    const std::string reason = StrFormat("the folder \"%s\" cannot be made (%s)", folder.c_str(), std::strerror(error));
    return IsStorageFault(error) ? RefuseForStorage(reason, error, folder) : RefuseForFolder(reason, error, folder);
}

// Keeps the current set for a job, along with the flags it was offered with, so that ProduceAgain
// can repeat the call unchanged. A set already listed for the job is not added twice.
void CDataOutput::Owe(int32_t jobId, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) {
    const int64_t time = m_time.GetTime();
    for (const TInterruptedSet& set : m_owed)
        if (set.jobId == jobId && set.time.GetTime() == time && set.fileTypeCode == m_nFileTypeCode &&
            set.service == m_strService && set.subType == m_strSubType)
            return;
    // Keeps the list ordered by time, with a newcomer placed after those of equal time. Into
    // 10:00, 10:15, 10:30 a set of 10:15 goes between the second and the third, and one of 10:05
    // between the first and the second.
    const auto at = std::upper_bound(m_owed.begin(), m_owed.end(), time, [](int64_t t, const TInterruptedSet& set) {
        return t < set.time.GetTime();
    });
    // Caught here, a lack of memory does not leave ProduceSet before it has called FinishJob and
    // EndProduce.
    try {
        m_owed.insert(at, {m_strService, m_nFileTypeCode, m_strSubType, m_time, allowIncomplete, freshSet, firstOfRun,
                           endOfData, jobId});
    } catch (const std::bad_alloc&) {
    }
}

bool CDataOutput::Owes(int32_t jobId) const {
    return std::any_of(m_owed.begin(), m_owed.end(), [jobId](const TInterruptedSet& set) { return set.jobId == jobId; });
}

// Starts the job's wait for its storage and tells the operator once per outage. It reads
// m_nStorageError, m_strStorageFolder, m_bFolderFault and m_strRefusal as Produce left them, so it
// has to run before the next job resets them.
void CDataOutput::NoteOutage(int32_t jobId, const std::string& title, const std::string& why) {
    CStorageOutage alone;
    // With shared outages the entry is made on the job's first fault and outlives this call.
    // Without them a local one stands in, nothing is remembered, and each fault is announced as a
    // new one.
    CStorageOutage& outage = m_pOutages ? (*m_pOutages)[RecordKey(jobId)] : alone;
    if (outage.wait.IsWaiting()) return;  // said for this outage already
    const int64_t now = UtcSecondsNow();
    const int error = m_nStorageError;
    const std::string& folder = m_strStorageFolder;
    outage.wait.Begin(error, folder, now);
    // Its owed sets take no look while the station is short of descriptors: room made meanwhile
    // must count.
    outage.wait.MeasureRoom();
    outage.folderFault = m_bFolderFault;
    outage.title = title;
    outage.folder = folder;
    // What the job waits for, said as the fault is: a read-only folder is no want of room.
    std::string fault = StrFormat("the station's %s failed at \"%s\" (%s)", StationFaultKind(error), folder.c_str(),
                                  std::strerror(error));
    // These two complete the sentences below: "until" says what ends the wait, "still" opens the
    // line for an outage met again. Need and cause are stored in the outage for use beyond this
    // call.
    std::string until, still;
    // Tested before the error number, because a folder that cannot be made may carry an error that
    // also fits a branch below.
    if (m_bFolderFault) {
        fault += ": the folder cannot be made";
        until = "the folder can be made";
        still = "!!! The folder still cannot be made to produce \"";
        outage.need = StrFormat("the folder \"%s\" to be made (%s)", folder.c_str(), std::strerror(error));
        outage.cause = StrFormat("as the folder \"%s\" cannot be made (%s)", folder.c_str(), std::strerror(error));
    } else if (error == EROFS) {
        fault += ": the folder is read-only";
        until = "it is writable";
        still = "!!! Still read-only: cannot produce \"";
        outage.need = StrFormat("\"%s\" to be writable (it is read-only)", folder.c_str());
        outage.cause = StrFormat("as \"%s\" is read-only", folder.c_str());
    } else if (error == ENOSPC || error == EDQUOT) {
        until = "there is room";
        still = "!!! Still no room to produce \"";
        // A measure at the end of the refusal is carried over. From "disk full (120 MB needed, 35
        // MB free)" the part from the last " (" is appended, giving: room at "/out" (120 MB
        // needed, 35 MB free). A refusal without " MB needed" after that bracket adds nothing.
        outage.need = StrFormat("room at \"%s\"", folder.c_str());
        outage.cause = "for want of room";
        // The export's own measure of what it lacks, when it gave one.
        if (const size_t at = m_strRefusal.rfind(" ("); at != std::string::npos &&
            m_strRefusal.find(" MB needed", at) != std::string::npos)
            outage.need += m_strRefusal.substr(at);
    } else if (IsResourceFault(error)) {
        until = "the station has the resources again";
        still = "!!! Still short of resources to produce \"";
        outage.need = StrFormat("the station's resources (%s)", std::strerror(error));
        outage.cause = StrFormat("for want of the station's resources (%s)", std::strerror(error));
    } else {
        until = "it works again";
        still = "!!! Still failing to produce \"";
        outage.need = StrFormat("\"%s\" to work again (%s)", folder.c_str(), std::strerror(error));
        outage.cause = StrFormat("as \"%s\" failed (%s)", folder.c_str(), std::strerror(error));
    }
    // Failing again within kRetrySeconds of the resumption, with no set made in between, counts as
    // the same outage: one log line and no second alarm. If the clock was set back, resumed at
    // 1000 and now 990 gives -10, which is treated as a new outage.
    if (outage.resumed != 0 && !outage.madeSince && now - outage.resumed >= 0 &&
        now - outage.resumed < CStorageWait::kRetrySeconds) {
        // The same outage, met again by the sets tried once the wait seemed over.
        Log(still + title + "\"" + why + " - " + fault + ": the sets wait");
        return;
    }
    // These two flags arm the closing messages: NoteOutageOver may write its line once more, and
    // NoteOwedSetsDone may raise its alarm.
    outage.alarmed = true;
    outage.resumeSaid = false;
    Log("!!! Failed to produce \"" + title + "\"" + why + " - " + fault +
        ": the set is kept, and it and the job's later sets are made once " + until +
        "; the archive and the other jobs go on meanwhile");
    RaiseAlarm("Failed to produce \"" + title + "\"" + why + ": " + fault + ". The job's sets are kept and made once " +
                   until + "; the archive and the other jobs go on meanwhile.",
               kAlarmCritical);
}

// Called by ProduceSet when a retried set was made. It counts every such set, but writes its line
// for the first one after an alarm.
void CDataOutput::NoteOutageOver(int32_t jobId, const std::string& title) {
    if (!m_pOutages) return;
    const auto it = m_pOutages->find(RecordKey(jobId));
    if (it == m_pOutages->end()) return;
    CStorageOutage& outage = it->second;
    // From here on a further storage fault is a new outage for NoteOutage, however soon it comes,
    // and raises an alarm again.
    outage.madeSince = true;
    ++outage.made;
    // std::exchange sets resumeSaid and yields its old value, so the line is written the first
    // time and suppressed later. Without an alarm the test stops early and the flag stays as it
    // was.
    if (!outage.alarmed || std::exchange(outage.resumeSaid, true)) return;
    // Its alarm waits until the sets are done, to say how many were made.
    Log("\"" + title + "\" makes its sets again at \"" + outage.folder + "\": the sets it owes are made, oldest first");
}

// Called once no owed set of the job is left, to close the alarm raised by NoteOutage. With 3 made
// and 1 given up the text ends "of the sets it owed, 3 were made and 1 given up".
void CDataOutput::NoteOwedSetsDone(const CProducedSets::Key& job) {
    if (!m_pOutages) return;
    const auto it = m_pOutages->find(job);
    if (it == m_pOutages->end() || !it->second.alarmed || it->second.wait.IsWaiting()) return;
    CStorageOutage& outage = it->second;
    if (outage.made + outage.givenUp == 0) return;  // forgotten (the job is off or gone), not made
    // Cleared so that the same outage is closed once; the next alarm in NoteOutage sets it again.
    outage.alarmed = false;
    const std::string title = outage.title.empty() ? std::string("A job") : "\"" + outage.title + "\"";
    RaiseAlarm(StrFormat("%s makes its sets again at \"%s\": of the sets it owed, %d %s made and %d given up.",
                         title.c_str(), outage.folder.c_str(), outage.made, outage.made == 1 ? "was" : "were",
                         outage.givenUp),
               1);
}

// For a product that was made but lacks something. The notes are joined by "; " and follow the
// title in the "Produced" line of ProduceSet, which clears them before each production.
void CDataOutput::NoteShortfall(const std::string& what) {
    if (!what.empty()) m_strShortfall += (m_strShortfall.empty() ? "" : "; ") + what;
}

// Returns a description of the first selected file that is missing or cut short, or an empty
// string if there is none. A segment without an open CAcquiredFile has no headers to consult, so
// only the existence of its path is tested.
std::string CDataOutput::FindUnreadableSelectedFile() const {
    for (const auto& [index, product] : m_selection) {
        if (!product) continue;
        for (const auto& [number, segment] : product->m_segments) {
            CAcquiredFile* file = segment.GetFile();
            const std::string& path = file ? file->GetPath() : segment.m_strPath;
            if (path.empty()) continue;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) return "\"" + path + "\" is missing";
            if (!file) continue;
            // The headers say how long the file is; a shorter one was cut.
            const uint64_t whole = file->GetDataOffset() + (file->GetDataLengthBits() + 7) / 8;
            // Bits were rounded up to whole bytes: 8004 bits give (8004 + 7) / 8 = 1001, so with
            // data starting at 1024 the file needs 2025 bytes. A longer file is accepted.
            if (uint64_t(st.st_size) < whole)
                return StrFormat("\"%s\" is cut short (%llu of %llu bytes)", path.c_str(),
                                 (unsigned long long)st.st_size, (unsigned long long)whole);
        }
    }
    return {};
}

bool CDataOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!m_pSettings || !m_pCurrentState || !job) return false;
    m_pCurrentJob = job;
    return true;
}

// Records the current set as dealt with, in this run's memory, in the job state and in the shared
// record. FinishJob calls it whenever the production was not marked cancelled, so it also runs for
// a set that Produce failed for a fault of its own.
void CDataOutput::NoteProduced() {
    if (m_pCurrentJob && m_pCurrentState) {
        const int32_t id = static_cast<int32_t>(m_pCurrentJob->id);
        int64_t& last = m_lastProduced[id];
        // An owed set may be older than the last one made, and the bound must not move back, or
        // later sets would be made twice.
        last = std::max(last, m_time.GetTime());
        // An owed older set leaves the state at the later set the job produced.
        std::map<std::string, int32_t> products;
        // With the state at 12:00 and an owed set of 11:45 just made, the state keeps 12:00 and
        // its sequence numbers, and the entry for 11:45 goes to the record with an empty product
        // list.
        if (m_time.GetTime() >= m_pCurrentState->time.GetTime()) {
            m_pCurrentState->service = m_strService;
            m_pCurrentState->subType = m_strSubType;
            m_pCurrentState->time = m_time;
            for (const auto& [index, product] : m_selection)
                if (product) m_pCurrentState->products[product->m_strName] = product->m_nSequenceNumber;
            products = m_pCurrentState->products;
        }
        if (m_pProduced && m_pProduced->IsOwed(RecordKey(id), m_time.GetTime())) {
            std::set<int64_t>& made = m_owedMade[id];
            made.insert(m_time.GetTime());
            // Holds the list to 64 times per job. The set is ordered, so begin() is the oldest
            // time.
            if (made.size() > 64) made.erase(made.begin());
        }
        const CProducedSets::Entry set{m_time.GetTime(), m_strService, m_strSubType, products, {}};
        if (m_pProduced && !m_pProduced->Note(RecordKey(id), set))
            Log(StrFormat("!!! What \"%s\" produced cannot be recorded in \"%s\": %s", m_pCurrentJob->GetTitle().c_str(),
                          m_pProduced->Path().c_str(), std::strerror(errno)));
    }
}

// Must run after each accepted job, as it clears the selection and the cancelled flag for the next
// one. ProduceSet raises m_bCancelled for owed sets too, which keeps them out of the record just
// like stopped ones.
bool CDataOutput::FinishJob() {
    // A production cut short by a stop is not recorded: the next start produces it again.
    if (!m_bCancelled) NoteProduced();
    m_pCurrentJob = nullptr;
    m_pCurrentState = nullptr;
    m_selection.clear();
    m_nSelectionSize = 0;
    m_bCancelled = false;
    return true;
}

// The counterpart of the assignments at the start of ProduceSet. Job states, owed sets and notes
// outlive it; what belongs to the current set does not.
bool CDataOutput::EndProduce() {
    m_pSettings = nullptr;
    m_pTree = nullptr;
    m_strService.clear();
    m_strSubType.clear();
    m_nFileTypeCode = -1;
    m_bFreshSet = 0;
    m_time = CTimeEx(kUnsetTime);
    return true;
}

// Builds a file name without extension from the job's settings; an empty result means that there
// is no usable name. With service "S1", sub-type "N", products "T" and "RH" and the time format
// "%H%M", the automatic name of a 12:00 set is "S1 N T-RH 1200". Parts that are empty leave no
// double space.
std::string CDataOutput::BuildOutputName(bool) {
    const CDataOutputJob* job = m_pCurrentJob;
    if (!job) return {};
    std::string name;
    if (job->buildAutomatically) {
        auto add = [&name](const std::string& part) {
            if (part.empty()) return;
            if (!name.empty()) name += ' ';
            name += part;
        };
        // The stream name comes from the job's first position alone, even if other products belong
        // to another stream.
        if (job->includeStream)
            if (const CAvailableDataProduct* product = GetSelectedProduct(0)) add(product->m_strServiceName);
        if (job->includeService) add(m_strService);
        if (job->includeSubType) add(m_strSubType);
        if (job->includeProducts) {
            std::string joined;
            for (int i = 0; i < m_nSelectionSize; ++i) {
                const std::string product = job->GetProduct(i);
                if (product.empty()) continue;
                if (!joined.empty()) joined += '-';
                joined += product;
            }
            add(joined);
        }
        // Uses local time, unlike the log and alarm texts, which give UTC.
        if (job->includeTime && m_time.GetTime() > 0) add(m_time.FormatLocal(job->timeFormat.c_str()));
        // An automatic name with no parts is refused, while the other ways of naming fall back to
        // "Untitled".
        if (name.empty()) return {};
    } else if (job->useJobName) {
        name = job->name.empty() ? "Untitled" : job->name;
    } else if (job->useOriginalName) {
        // The original name is taken from segment 1 of the first product. If that segment or its
        // file is not there, "Untitled" is used.
        CAvailableDataSegment* segment = GetSelectedSegment(0, 1);
        CAcquiredFile* file = GetSegmentFile(segment);
        name = file ? file->GetImageBaseName(false, true) : std::string();
        if (name.empty()) name = "Untitled";
    } else {
        name = job->fileName.empty() ? "Untitled" : job->fileName;
    }
    // Path separators are replaced so that the name cannot lead into another folder: "12:00/A"
    // becomes "12-00-A". This comes before the checks below, which judge the name as it will be
    // used.
    for (char& c : name)
        if (c == ':' || c == '/' || c == '\\') c = '-';
    // "." or "..", control characters or an over-long name would not name a file of its own
    // in the output folder.
    const char* refusal = nullptr;
    if (name == "." || name == "..") refusal = "a folder reference";
    else if (name.size() > 255) refusal = "longer than 255 bytes";
    // The unsigned type matters: where char is signed, the bytes of a UTF-8 letter such as 0xC3
    // would be negative, hence below 0x20, and the name would be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) refusal = "holds a control character";
    if (refusal) {
        Log(std::string("!!! Refused the output name: ") + refusal);  // the name may hold control characters
        return {};
    }
    return name;
}

// The flag has the opposite sense to that of ExtensionForContent: true here means that the length
// is left untested, so the buffer must be long enough for the longest pattern.
std::string CDataOutput::GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) {
    return ExtensionForContent(bytes, length, !lengthNotChecked);
}

// Offers one set to each job of this output. The result is false when an argument is null or a job
// failed or had to be owed; jobs that do not want the set, wait behind an owed one or were stopped
// do not make it false. With m_nOnlyJobId set, by ProduceAgain, a single job is tried.
bool CDataOutput::ProduceSet(CAvailableData* tree, const std::string& service, int32_t fileTypeCode,
                             const std::string& subType, const CTimeEx& time, CDataOutputSettingsType* settingsType,
                             CDataOutputSettings* settings, bool allowIncomplete, bool freshSet, bool firstOfRun,
                             bool endOfData) {
    // ProduceAgain relies on this exit when it is called with null pointers to forget a set:
    // nothing is produced and no job state is touched.
    if (!tree || !settingsType || !settings) {
        EndProduce();
        return false;
    }
    bool result = true;
    m_pSettings = settings;
    m_strName = settings->GetKindName();
    m_pTree = tree;
    m_strService = service;
    m_nFileTypeCode = fileTypeCode;
    m_strSubType = subType;
    m_time = time;
    m_bFreshSet = freshSet ? 1 : 0;
    m_nArchiveTime = 0;
    m_pTimeNode = nullptr;
    // If the tree does not know the set, the node stays null and no job runs, but the clean-up of
    // deleted jobs further down still takes place.
    tree->FindTime(service, fileTypeCode, subType, time.GetTime(), &m_pTimeNode);

    // Collects the ids of all configured jobs, switched off or passed over ones included, since
    // the clean-up below drops the state of every id that is not in it. Ids are therefore inserted
    // before the tests that skip a job.
    std::set<int32_t> present;
    if (m_pTimeNode) {
        for (const auto& job : settings->jobs) {
            if (!job) continue;
            const int32_t id = static_cast<int32_t>(job->id);
            present.insert(id);
            if (!settingsType->enabled || !settings->enabled || !job->enabled) continue;
            // In a retry the other jobs must not see the set; they have had their own turn at it.
            if (m_nOnlyJobId >= 0 && id != m_nOnlyJobId) continue;
            // A reference to the map slot: on first use it is null and gets its state below, or
            // the slot is erased again if no state can be made.
            CDataOutputState*& state = m_jobStates[id];
            if (!state) {
                state = CreateJobState();
                // A job's first set since the start goes on from what it produced before.
                if (const CProducedSets::Entry* last = m_pProduced ? m_pProduced->Find(RecordKey(id)) : nullptr;
                    state && last) {
                    state->service = last->service;
                    state->subType = last->subType;
                    state->time = CTimeEx(last->time);
                    state->products = last->products;
                }
            }
            if (!state) {
                m_jobStates.erase(id);
                continue;
            }
            m_pCurrentState = state;
            if (!AcceptJob(job.get(), allowIncomplete, freshSet, firstOfRun, endOfData)) {
                m_pCurrentState = nullptr;
                m_selection.clear();
                m_nSelectionSize = 0;
                continue;
            }
            const std::string title = job->GetTitle();
            // A job that owes an earlier set for want of room makes none after it before that
            // one: the later one waits with it, unrecorded.
            if (m_nOnlyJobId < 0 && Owes(id)) {
                Owe(id, allowIncomplete, freshSet, firstOfRun, endOfData);
                // The flag makes FinishJob skip the record. Otherwise the waiting set would count
                // as made, and the bound would move past the sets still owed. A job owing 12:00
                // therefore leaves 12:15 queued behind it.
                m_bCancelled = true;
                FinishJob();
                continue;
            }
            // The stored sequence numbers belong to one service and sub-type, and would mean
            // nothing for another.
            if (state->service != m_strService || state->subType != m_strSubType) state->products.clear();
            // A set whose files went (archive management, a hand) or were cut short gives no
            // product: an output would write an empty or partial one.
            if (const std::string problem = FindUnreadableSelectedFile(); !problem.empty()) {
                Log("!!! Failed to produce \"" + title + "\": " + problem);
                RaiseAlarm("Failed to produce \"" + title + "\": " + problem + ".", kAlarmCritical);
                result = false;
                FinishJob();
                continue;
            }
            SetStatusText("Producing \"" + title + "\"");
            Log("Producing \"" + title + "\"");
            // What the previous job left must go before Produce runs. The refusal fields keep the
            // first reason they are given, so an old one would hide the new one and could turn an
            // ordinary failure into an owed set.
            m_bCancelled = m_bAlarmRaised = false;
            m_strRefusal.clear();
            m_strShortfall.clear();
            m_nStorageError = 0;
            m_bFolderFault = false;
            m_strStorageFolder.clear();
            // The watch is told before and after, so a true is followed by a false whichever
            // result Produce returns. Both the pointer and the function behind it may be unset.
            if (m_pWatch && *m_pWatch) (*m_pWatch)(m_strService, m_time.GetTime(), true);
            const bool produced = Produce(job.get());
            if (m_pWatch && *m_pWatch) (*m_pWatch)(m_strService, m_time.GetTime(), false);
            // One that failed while the process can open no descriptor failed for that, whatever
            // step met it: the station's fault, owed as any and made once it has them again.
            if (!produced && !m_bCancelled && m_nStorageError == 0 && ShortOfDescriptors()) {
                m_nStorageError = EMFILE;
                if (m_pTree) m_strStorageFolder = m_pTree->GetFolder();
                if (m_strRefusal.empty()) m_strRefusal = "it failed while the station could open no more files";
            }
            if (produced) {
                Log("Produced \"" + title + "\"" + (m_strShortfall.empty() ? "" : " " + m_strShortfall));
                // Only a retry reports back: ProduceAgain reads m_bOnlyJobMade, and an outage can
                // end only by a set made through a retry, as ordinary sets queue while the job
                // owes one.
                if (m_nOnlyJobId >= 0) {
                    m_bOnlyJobMade = true;
                    NoteOutageOver(id, title);
                }
            } else if (m_bCancelled) {
                Log("Stopped producing \"" + title + "\" for the stop: it is produced when the ingester starts again");
                try {
                    m_interrupted.push_back(
                        {m_strService, m_nFileTypeCode, m_strSubType, m_time, allowIncomplete, freshSet, firstOfRun,
                         endOfData, id});
                } catch (const std::bad_alloc&) {
                }
            } else if (m_nStorageError != 0) {
                // The station's fault, not the set's: kept (its files stay held, nothing is
                // recorded) and made once there is room.
                Owe(id, allowIncomplete, freshSet, firstOfRun, endOfData);
                NoteOutage(id, title, m_strRefusal.empty() ? std::string() : ": " + m_strRefusal);
                // Keeps the set out of the record, so that its time does not count as made when it
                // is tried again.
                m_bCancelled = true;
                result = false;
            } else {
                const std::string why = m_strRefusal.empty() ? std::string() : ": " + m_strRefusal;
                Log("!!! Failed to produce \"" + title + "\"" + why);
                // A kind that raised its own alarm, with the reason, raises the only one.
                if (!m_bAlarmRaised) RaiseAlarm("Failed to produce \"" + title + "\"" + why + ".", kAlarmCritical);
                result = false;
            }
            // A set that failed for a fault of its own leaves m_bCancelled false, so once Produce
            // has made the job current its time is recorded as after a success, and the set is not
            // tried again. Stopped and owed sets remain unrecorded.
            FinishJob();
        }
    } else {
        // Without this the clean-up would take every job for a deleted one whenever the tree lacks
        // the set.
        for (const auto& job : settings->jobs)
            if (job) present.insert(static_cast<int32_t>(job->id));
    }
    m_pTimeNode = nullptr;

    for (auto it = m_jobStates.begin(); it != m_jobStates.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // An edit gives the job a new id, so its production starts afresh.
        if (const CDataOutputJob* edited = settings->FindJobEditedFrom(static_cast<uint32_t>(it->first)))
            Log("Starting afresh for the edited job \"" + edited->GetTitle() + "\"");
        else
            Log("Destroying state for deleted job");
        // The map holds raw owning pointers, so the state has to be deleted before its entry is
        // erased.
        DeleteJobState(it->second);
        it = m_jobStates.erase(it);
    }
    for (auto it = m_lastProduced.begin(); it != m_lastProduced.end();)
        it = present.count(it->first) ? std::next(it) : m_lastProduced.erase(it);
    if (m_pProduced) m_pProduced->KeepOnly(fileTypeCode, m_nOutputTypeId, present);
    EndProduce();
    return result;
}

bool CDataOutput::ProduceInterrupted(CAvailableData* tree, const TInterruptedSet& set,
                                     CDataOutputSettingsType* settingsType, CDataOutputSettings* settings) {
    return ProduceAgain(m_interrupted, tree, set, settingsType, settings);
}

bool CDataOutput::ProduceOwed(CAvailableData* tree, const TInterruptedSet& set, CDataOutputSettingsType* settingsType,
                              CDataOutputSettings* settings) {
    return ProduceAgain(m_owed, tree, set, settingsType, settings);
}

// Retries one kept set for its one job, and then tells apart three outcomes: made, kept again, or
// lost. Null tree or settings merely take the set off the list.
bool CDataOutput::ProduceAgain(std::vector<TInterruptedSet>& list, CAvailableData* tree, const TInterruptedSet& set,
                               CDataOutputSettingsType* settingsType, CDataOutputSettings* settings) {
    const TInterruptedSet copy = set;  // set may live in the list this call empties
    // The set leaves the list before the retry because ProduceSet may put it back. Left in, it
    // would make Owe see a duplicate, and erasing it afterwards would lose a set that was kept
    // again.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TInterruptedSet& s) {
                                  return s.jobId == copy.jobId && s.time.GetTime() == copy.time.GetTime() &&
                                         s.fileTypeCode == copy.fileTypeCode && s.service == copy.service &&
                                         s.subType == copy.subType;
                              }),
               list.end());
    // Both lists come through here, and the address tells which one it is. Interrupted sets are
    // not reported as given up.
    const bool owed = &list == &m_owed;
    // A set the job made already (before a restart, say) is no loss when it is not made again.
    const CProducedSets::Key key{copy.fileTypeCode, m_nOutputTypeId, copy.jobId};
    const auto last = m_lastProduced.find(copy.jobId);
    const int64_t lastTime = std::max(last == m_lastProduced.end() ? 0 : last->second,
                                      m_pProduced ? m_pProduced->Last(key) : 0);
    // Worked out before ProduceSet, which changes the record. With 12:00 as the last time made, a
    // set of 11:45 counts as made before, unless the record still lists it as owed.
    const bool madeBefore = copy.time.GetTime() <= lastTime &&
                            !(m_pProduced && m_pProduced->IsOwed(key, copy.time.GetTime()));
    m_nOnlyJobId = copy.jobId;
    m_bOnlyJobMade = false;
    const bool result = ProduceSet(tree, copy.service, copy.fileTypeCode, copy.subType, copy.time, settingsType,
                                   settings, copy.allowIncomplete, copy.freshSet, copy.firstOfRun, copy.endOfData);
    const bool made = m_bOnlyJobMade;
    // Has to return to -1, or ordinary sets would afterwards be offered to this one job alone.
    m_nOnlyJobId = -1;
    // Cut short by a stop, or owed again (its storage still fails): kept, not lost.
    const auto same = [&](const TInterruptedSet& s) {
        return s.jobId == copy.jobId && s.time.GetTime() == copy.time.GetTime() &&
               s.fileTypeCode == copy.fileTypeCode && s.service == copy.service && s.subType == copy.subType;
    };
    // A second stop puts the set back on the interrupted list and a second storage fault on the
    // owed list, so both are searched, whichever list it came from.
    const bool kept = std::any_of(m_interrupted.begin(), m_interrupted.end(), same) ||
                      std::any_of(m_owed.begin(), m_owed.end(), same);
    if (owed && !made && !madeBefore && !kept) GiveUpOwedSet(copy, tree, settingsType, settings);
    return result;
}

// Reports an owed set that can no longer be made and counts it for the closing alarm. It says
// nothing when the job is gone, switched off or now set to another service or sub-type, since
// nobody waits for the set then.
void CDataOutput::GiveUpOwedSet(const TInterruptedSet& set, CAvailableData* tree, CDataOutputSettingsType* settingsType,
                                CDataOutputSettings* settings) {
    if (!tree || !settingsType || !settings || !settingsType->enabled || !settings->enabled) return;
    const CDataOutputJob* job = nullptr;
    for (const auto& candidate : settings->jobs)
        if (candidate && static_cast<int32_t>(candidate->id) == set.jobId && candidate->enabled) job = candidate.get();
    if (!job || !EqualNoCase(job->service, set.service) || !EqualNoCase(job->subType, set.subType)) return;
    const std::string title = job->GetTitle();
    const std::string what = (set.subType.empty() ? std::string() : set.subType + " ") + "set of " +
                             SetTimeText(set.time.GetTime());
    CAvailableDataTime* node = nullptr;
    // Three cases give the reason: the tree has no node for the set, the node lacks named
    // products, or the products are there and their files are taken to be incomplete.
    std::string why;
    if (!tree->FindTime(set.service, set.fileTypeCode, set.subType, set.time.GetTime(), &node) || !node) {
        why = "its files are kept nowhere (neither the tree, the archive nor the received files held have any of them)";
    } else {
        std::string lacking;
        for (const auto& [index, name] : job->products) {
            CAvailableDataProduct* product = nullptr;
            if (!name.empty() && (!node->FindProduct(name, &product) || !product))
                lacking += (lacking.empty() ? "" : ", ") + name;
        }
        why = lacking.empty() ? std::string("its files are not all kept anywhere")
                              : "it lacks " + lacking + ", whose files are kept nowhere";
    }
    Log(StrFormat("!!! The %s owed by \"%s\" cannot be made: %s - it is given up", what.c_str(), title.c_str(),
                  why.c_str()));
    RaiseAlarm(StrFormat("The %s owed by \"%s\" cannot be made: %s. It is given up.", what.c_str(), title.c_str(),
                         why.c_str()),
               kAlarmCritical);
    // Looked up with find, so that giving up a set does not create an outage entry where there is
    // none. NoteOwedSetsDone reads the count.
    if (m_pOutages)
        if (const auto outage = m_pOutages->find({set.fileTypeCode, m_nOutputTypeId, set.jobId});
            outage != m_pOutages->end())
            ++outage->second.givenUp;
}

bool CDataOutput::IsStopRequested() const { return m_pLayer && m_pLayer->IsStopRequested(); }

// Puts the kind of output in front once ProduceSet has set it: with the kind "Image" a line reads
// "Image output: Producing ...". False without a layer.
bool CDataOutput::Log(const std::string& text) {
    if (!m_pLayer) return false;
    return m_pLayer->Log(m_strName.empty() ? text : m_strName + " output: " + text);
}

// Registers the file under the current job and returns a phrase to append to a log line, or an
// empty string when NoteWrittenFile names no other output.
std::string CDataOutput::NoteWritten(const std::string& path) {
    if (!m_pCurrentJob) return {};
    const std::string other =
        NoteWrittenFile(path, {m_pLayer, m_nOutputTypeId, m_pCurrentJob->id, m_pCurrentJob->GetTitle()});
    return other.empty() ? std::string() : ", replacing the file of output \"" + other + "\"";
}

// The flag is set even without a layer to raise the alarm. ProduceSet clears it before Produce and
// reads it afterwards, so a failure that has already raised its own alarm does not get a second,
// general one.
bool CDataOutput::RaiseAlarm(const std::string& text, int level) {
    m_bAlarmRaised = true;
    if (!m_pLayer) return false;
    return m_pLayer->Alarm(m_strName.empty() ? text : m_strName + " output: " + text, level);
}

// True the first time a cause is met for the current set. The memory is shared by the outputs of
// the array, so when two of them meet the same cause on one set, the first gets true and the
// second false. Without shared memory every cause is new.
bool CDataOutput::IsNewForSet(const std::string& cause) {
    if (!m_pSetAlarms) return true;
    CSetAlarms& alarms = *m_pSetAlarms;
    // Causes are remembered for one set at a time. Moving to another set empties them, so on
    // returning to the earlier set its causes count as new again.
    if (alarms.service != m_strService || alarms.fileTypeCode != m_nFileTypeCode || alarms.subType != m_strSubType ||
        alarms.time != m_time.GetTime()) {
        alarms.service = m_strService;
        alarms.fileTypeCode = m_nFileTypeCode;
        alarms.subType = m_strSubType;
        alarms.time = m_time.GetTime();
        alarms.causes.clear();
    }
    return alarms.causes.insert(cause).second;
}

std::string CDataOutput::DescribeSet() const {
    return (m_strSubType.empty() ? std::string() : m_strSubType + " ") + "set of " + SetTimeText(m_time.GetTime());
}

bool CDataOutput::SetStatusText(const std::string& text) {
    if (!m_pLayer) return false;
    return m_pLayer->SetStatusText(m_strName.empty() ? text : m_strName + ": " + text);
}

// The description names who needs the room: kind "Image" with detail "loop" gives "Image output
// loop", and without a kind the detail stands alone. Without a layer the answer is false.
bool CDataOutput::CheckFreeSpace(const std::string& folder, const std::string& detail) {
    if (!m_pLayer) return false;
    std::string description = m_strName.empty() ? detail : m_strName + " output";
    if (!m_strName.empty() && !detail.empty()) description += " " + detail;
    return m_pLayer->CheckFreeSpace(folder, description);
}

// The index is the product's position in the job, not its rank among those selected. Null for a
// position left empty.
CAvailableDataProduct* CDataOutput::GetSelectedProduct(int index) const {
    auto it = m_selection.find(index);
    return it == m_selection.end() ? nullptr : it->second;
}

// Null covers both an unselected position and a product without that segment number, so callers
// need a single test.
CAvailableDataSegment* CDataOutput::GetSelectedSegment(int index, int32_t number) const {
    CAvailableDataProduct* product = GetSelectedProduct(index);
    CAvailableDataSegment* segment = nullptr;
    return product && product->FindSegment(number, &segment) ? segment : nullptr;
}

CAcquiredFile* CDataOutput::GetSegmentFile(const CAvailableDataSegment* segment) {
    return segment ? segment->GetFile() : nullptr;
}

// --- CDataOutputType, CDataOutputArray ----------------------------------------------------------

CDataOutput* CDataOutputType::GetOrCreateOutput(int32_t outputTypeId, CLayer* layer) {
    // Looked up with find, so that an id without a maker leaves no empty slot behind. An existing
    // output is returned as it is, and the layer given is then not used.
    auto it = outputs.find(outputTypeId);
    if (it != outputs.end() && it->second) return it->second.get();
    std::unique_ptr<CDataOutput> output(CreateDataOutput(outputTypeId, layer));
    if (!output) return nullptr;
    return (outputs[outputTypeId] = std::move(output)).get();
}

// The array keeps ownership. The type is held through a unique_ptr, so the pointer stays valid
// while other types are added.
CDataOutputType* CDataOutputArray::GetOrAddType(int32_t fileTypeCode) {
    auto& slot = types[fileTypeCode];
    if (!slot) slot = std::make_unique<CDataOutputType>();
    return slot.get();
}

// Offers a set to the outputs that exist for its file type code. Only those already made by
// GetOrCreateOutput run; this call makes none. Having nothing configured or being switched off is
// a success, while a null argument or a time of 0 is not.
bool CDataOutputArray::Produce(CAvailableData* tree, const std::string& service, int32_t fileTypeCode,
                               const std::string& subType, const CTimeEx& time, CDataOutputSettingsArray* settings,
                               bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) {
    if (!tree || time.GetTime() == 0 || !settings) return false;
    if (!settings->enabled) return true;
    CDataOutputSettingsType* settingsType = settings->FindType(fileTypeCode);
    auto typeIt = types.find(fileTypeCode);
    if (!settingsType || typeIt == types.end() || !typeIt->second) return true;
    bool result = true;
    for (auto& [id, output] : typeIt->second->outputs) {
        if (!output) continue;
        CDataOutputSettings* outputSettings = settingsType->FindOutput(id);
        if (!outputSettings) continue;
        // Done before each run, because the outputs cope without the shared records but then
        // forget: no set counts as owed in the record, and outages are announced anew.
        Share(*output);
        const bool ok = output->ProduceSet(tree, service, fileTypeCode, subType, time, settingsType, outputSettings,
                                           allowIncomplete, freshSet, firstOfRun, endOfData);
        if (!ok && settingsType->enabled && outputSettings->enabled) result = false;
    }
    return result;
}

size_t CDataOutputArray::GetInterruptedCount() const {
    size_t count = 0;
    for (const auto& [code, type] : types)
        if (type)
            for (const auto& [id, output] : type->outputs)
                if (output) count += output->GetInterruptedSets().size();
    return count;
}

// Gathers the sets of one list, chosen by the member function passed in, from all outputs. Entries
// whose settings cannot be found keep null pointers, which the callers take as a sign to forget
// the set.
std::vector<CDataOutputArray::SetToProduce> CDataOutputArray::SetsOldestFirst(
    const std::vector<CDataOutput::TInterruptedSet>& (CDataOutput::*list)() const,
    CDataOutputSettingsArray* settings) const {
    std::vector<SetToProduce> entries;
    for (const auto& [code, type] : types)
        if (type)
            for (const auto& [id, output] : type->outputs)
                if (output)
                    for (const auto& set : ((*output).*list)()) {
                        SetToProduce entry{output.get(), set, nullptr, nullptr};
                        if (settings && settings->enabled) entry.settingsType = settings->FindType(set.fileTypeCode);
                        if (entry.settingsType) entry.outputSettings = entry.settingsType->FindOutput(output->GetOutputTypeId());
                        entries.push_back(entry);
                    }
    // Older sets first, as they were received.
    std::stable_sort(entries.begin(), entries.end(), [](const SetToProduce& a, const SetToProduce& b) {
        // The sort is stable, so sets of equal time keep the order in which the types, outputs and
        // lists were walked.
        return a.set.time.GetTime() < b.set.time.GetTime();
    });
    return entries;
}

// Works from a list gathered beforehand: a set that is stopped again goes back to its output's
// list and waits for a later call instead of being retried here. The count returned includes sets
// that were merely forgotten.
size_t CDataOutputArray::ProduceInterrupted(CAvailableData* tree, CDataOutputSettingsArray* settings) {
    const std::vector<SetToProduce> entries = SetsOldestFirst(&CDataOutput::GetInterruptedSets, settings);
    for (const SetToProduce& entry : entries) {
        if (!tree || !entry.outputSettings) {
            entry.output->ProduceInterrupted(nullptr, entry.set, nullptr, nullptr);  // only forgets it
            continue;
        }
        Share(*entry.output);
        entry.output->ProduceInterrupted(tree, entry.set, entry.settingsType, entry.outputSettings);
    }
    return entries.size();
}

// The output receives pointers to members of this array, so the array must stay where it is for as
// long as the output may use them.
void CDataOutputArray::Share(CDataOutput& output) {
    output.SetProducedRecord(&m_produced);
    output.SetSetAlarms(&m_setAlarms);
    output.SetProductionWatch(&m_watch);
    output.SetStorageOutages(&m_outages);
}

// A null job counts the owed sets of all jobs; otherwise the comparison adds 1 for a set of that
// job and 0 for another.
size_t CDataOutputArray::GetOwedCount(const CProducedSets::Key* job) const {
    size_t count = 0;
    for (const auto& [code, type] : types)
        if (type)
            for (const auto& [id, output] : type->outputs)
                if (output)
                    for (const CDataOutput::TInterruptedSet& set : output->GetOwedSets())
                        count += !job || *job == CProducedSets::Key{set.fileTypeCode, output->GetOutputTypeId(), set.jobId};
    return count;
}

// Collected in a set, so a job owing several sets appears once and the result is in key order.
std::vector<CProducedSets::Key> CDataOutputArray::GetOwingJobs() const {
    std::set<CProducedSets::Key> jobs;
    for (const auto& [code, type] : types)
        if (type)
            for (const auto& [id, output] : type->outputs)
                if (output)
                    for (const CDataOutput::TInterruptedSet& set : output->GetOwedSets())
                        jobs.insert({set.fileTypeCode, output->GetOutputTypeId(), set.jobId});
    return {jobs.begin(), jobs.end()};
}

// Sub-type and file type code are not compared, so one owed set answers for every set of that
// service and time. The service must match exactly, case included.
bool CDataOutputArray::IsOwed(const std::string& service, int64_t time) const {
    for (const auto& [code, type] : types)
        if (type)
            for (const auto& [id, output] : type->outputs)
                if (output)
                    for (const CDataOutput::TInterruptedSet& set : output->GetOwedSets())
                        if (set.time.GetTime() == time && set.service == service) return true;
    return false;
}

// Retries owed sets oldest first, keeping the order within each job. Say a job owes 10:00, 10:15
// and 10:30, and storage fails at 10:15: the first is made, the second is owed again and starts a
// wait, the third is skipped. The result is 2, and no closing alarm is raised, as two sets remain.
size_t CDataOutputArray::ProduceOwed(CAvailableData* tree, CDataOutputSettingsArray* settings,
                                     const CProducedSets::Key* job, const OwedSetHook& hook) {
    size_t tried = 0;
    std::set<CProducedSets::Key> waiting;
    std::map<CProducedSets::Key, CDataOutput*> owing;
    for (const SetToProduce& entry : SetsOldestFirst(&CDataOutput::GetOwedSets, settings)) {
        const CProducedSets::Key key{entry.set.fileTypeCode, entry.output->GetOutputTypeId(), entry.set.jobId};
        if (job && key != *job) continue;
        // The job's storage failed again: the rest of its sets wait, in order, for the next room.
        if (const auto outage = m_outages.find(key); outage != m_outages.end() && outage->second.wait.IsWaiting())
            continue;
        if (waiting.count(key)) continue;
        // Counts sets whose turn came, including those that are forgotten or put off by the hook
        // just below.
        ++tried;
        owing[key] = entry.output;
        if (!tree || !entry.outputSettings) {
            entry.output->ProduceOwed(nullptr, entry.set, nullptr, nullptr);  // only forgets it
            continue;
        }
        Share(*entry.output);
        // The hook is asked with true before a set is tried and told with false afterwards. If it
        // declines, the set stays owed and no second call follows.
        if (hook && !hook(entry.set, true)) {
            waiting.insert(key);  // its files come back first; the job's later sets wait behind it
            continue;
        }
        entry.output->ProduceOwed(tree, entry.set, entry.settingsType, entry.outputSettings);
        if (hook) hook(entry.set, false);
    }
    // Done after the loop, when it is known whether a job has anything left. Only jobs that had a
    // turn in this call are looked at.
    for (const auto& [key, output] : owing)
        if (!GetOwedCount(&key)) output->NoteOwedSetsDone(key);
    return tried;
}

// An output without settings of its own is still called, with null, so it can tell that it is not
// configured.
void CDataOutputArray::Idle(const CDataOutputSettingsArray* settings) {
    for (const auto& [code, type] : types) {
        if (!type) continue;
        const CDataOutputSettingsType* settingsType = settings ? settings->FindType(code) : nullptr;
        for (const auto& [id, output] : type->outputs)
            if (output) output->Idle(settingsType ? settingsType->FindOutput(id) : nullptr);
    }
}

void CDataOutputArray::Start(const CDataOutputSettingsArray* settings) {
    for (const auto& [code, type] : types) {
        if (!type) continue;
        const CDataOutputSettingsType* settingsType = settings ? settings->FindType(code) : nullptr;
        for (const auto& [id, output] : type->outputs)
            if (output) output->Start(settingsType ? settingsType->FindOutput(id) : nullptr);
    }
}

// Goes on after a failure, so that one output does not keep the others from dropping their states.
bool CDataOutputArray::DestroyAllJobStates() {
    bool result = true;
    for (auto& [code, type] : types)
        if (type)
            for (auto& [id, output] : type->outputs)
                if (output && !output->DestroyJobStates()) result = false;
    return result;
}

}  // namespace halvarn
