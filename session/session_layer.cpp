/*
 * Carries a received file through decryption, decompression, extraction and archiving, then hands
 * it to the next layer. The worker's LoopTurn takes a job and calls ProcessJob, which runs
 * ProcessFile for the steps and then decides what happens to the held input copy. Mission layers
 * override Decrypt, Decompress and GetKindWord and use ReplaceWithDecompressed to swap files. The
 * steps share the job's result code, counted after each step, and its storage fault, which keeps a
 * file held instead of failed. The working settings and status serve the turn in progress.
 */
#include "session/session_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/path_utils.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "session/compressed_data.h"
#include "session/presentation_layer_job.h"
#include "session/session_layer_settings.h"
#include "session/session_layer_status.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/taken_file_hold.h"

namespace halvarn {

namespace {

// 1970-01-01 23:59:59: "never".
constexpr int64_t kNever = 86399;
// In seconds. Together with kNever it makes the first check due at once, since the present time is
// far more than 60 seconds past 86399.
constexpr int64_t kManagementInterval = 60;

// A job that is both first and last gets no word, as does one in the middle. The leading space
// lets the log line read well in either case.
const char* FirstLastWord(const CLayerJob& job) {
    if (job.m_bFirst && !job.m_bEndOfData) return " first";
    if (job.m_bEndOfData && !job.m_bFirst) return " last";
    return "";
}

}  // namespace

CSessionLayer::CSessionLayer(const std::string& workingFolder) : CLayer(workingFolder) {
    m_strName = "Decryption and decompression";
    m_strDisplayName = "Decryption and decompression";
    m_strLogPrefix = "DCDC";
    m_nIdleInterval = 50;
    m_pWorkerProc = &CLayer::StandardWorker;
    m_nCompressedManaged = kNever;
    m_nExtractedManaged = kNever;
    try {
        m_pSharedStatus = std::make_unique<CSessionLayerStatus>();
        m_pWorkingStatus = std::make_unique<CSessionLayerStatus>();
        // Mission layers replace these with records of their own settings class.
        m_pSharedSettings = std::make_unique<CSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
    }
}

CSessionLayer::~CSessionLayer() {
    // The worker uses the map cleared below, so it has to be stopped first.
    StopWorker();
    m_classManaged.clear();
}

// Mission layers override this so that the previous settings kept by LoopTurn are of the same
// class as the working ones they are copied from.
std::unique_ptr<CLayerSettings> CSessionLayer::NewSettings() const {
    return std::make_unique<CSessionLayerSettings>();
}

CSessionLayerSettings& CSessionLayer::WorkingSettings() {
    // The cast is unchecked. It relies on the settings record being of this class or one derived
    // from it, also after a mission layer has replaced it.
    return static_cast<CSessionLayerSettings&>(*m_pWorkingSettings);
}

CSessionLayerStatus& CSessionLayer::WorkingStatus() { return static_cast<CSessionLayerStatus&>(*m_pWorkingStatus); }

bool CSessionLayer::Initialise() {
    const bool ok = CLayer::Initialise();
    SetStatusText("Initialising");
    m_pWorkingStatus->Reset();
    PublishStatus(m_pWorkingStatus.get());
    // Makes the next LoopTurn call OnSettingsChanged even if no setting has changed, so that a
    // layer can set itself up there.
    m_bFirstTurn = true;
    m_bArchiveFailing = false;
    CSessionLayerSettings& settings = WorkingSettings();
    // Leftovers of interrupted writes are cleared before files are processed. The output archives
    // are visited when output archiving is enabled; the other two are handled regardless of their
    // switch.
    RemoveStaleTemporaries(settings.compressedArchive);
    if (settings.outputArchive.enabled)
        for (auto& [name, archive] : settings.outputArchive.entries) RemoveStaleTemporaries(archive);
    RemoveStaleTemporaries(settings.extractedArchive);
    return ok;
}

bool CSessionLayer::OnSettingsChanged(const CSessionLayerSettings&, bool) { return true; }

// The default hands proceed back. An override that calls its base first, as the mission layers do
// in Decompress, therefore stops when an earlier step has failed.
bool CSessionLayer::Decrypt(CSessionLayerJob&, bool proceed) { return proceed; }

bool CSessionLayer::Decompress(CSessionLayerJob&, bool proceed) { return proceed; }

std::string CSessionLayer::GetKindWord(CSessionLayerJob&) { return {}; }

void CSessionLayer::LoopTurn() {
    HandleStatisticsReset();
    bool changed = false;
    GetSettingsIfChanged(m_pWorkingSettings.get(), true, &changed);
    if (m_bFirstTurn) changed = true;
    if (changed) {
        // On the first change there is nothing to compare with, so a record with default values
        // stands in for the previous settings.
        if (!m_pPreviousSettings) m_pPreviousSettings = NewSettings();
        OnSettingsChanged(static_cast<CSessionLayerSettings&>(*m_pPreviousSettings), m_bFirstTurn);
        m_bFirstTurn = false;
    }
    SetStatusText("Awaiting next file");
    // The job is dequeued before the switch is looked at, so the queue also moves while
    // outputFiles is off; such a job does not get to ProcessJob.
    if (DequeueJob() && WorkingSettings().outputFiles) {
        auto* job = dynamic_cast<CSessionLayerJob*>(m_pCurrentJob);
        if (!job || !job->m_pFile) {
            Log("!!! NULL file detected - discarding");
        } else {
            SetStatusText("Processing file");
            Log(StrFormat("Processing%s file \"%s\"", FirstLastWord(*job),
                          job->m_pFile->GetCanonicalName(false, true, true).c_str()));
            ProcessJob(nullptr, true);
        }
    }
    // Copied after the turn's work, not before OnSettingsChanged, which needs the old values to
    // tell what has changed.
    if (changed) m_pPreviousSettings->CopyFrom(*m_pWorkingSettings);
    Service(false);
}

// Tells a storage failure of the station from a damaged file. On true the job carries the fault,
// which ProcessJob reads as "hold the file"; on false nothing is changed and the caller reports
// the error as the file's own.
bool CSessionLayer::NoteStationReadFault(CSessionLayerJob& job, const CCompressedData& data, const std::string& path) {
    const int fault = data.GetReadFault();
    if (!IsStationFault(fault)) return false;
    // It stays held and is taken again with the outage's files; the outage's one line names it.
    job.m_nStorageFault = fault;
    job.m_strStorageFaultPath = path;
    return true;
}

bool CSessionLayer::ProcessJob(CLayerJob* layerJob, bool proceed) {
    // LoopTurn passes null, which means the job it has just dequeued.
    if (!layerJob) layerJob = m_pCurrentJob;
    auto* job = dynamic_cast<CSessionLayerJob*>(layerJob);
    CSessionLayerStatus& status = WorkingStatus();
    status.CheckDayChange(true, this);
    bool result = false;
    if (job && job->m_pFile && proceed) {
        std::string name, output;
        GetFileName(job->m_pFile->GetCanonicalName(false, true, true), name);
        // A first guess at the output: the file's name in the working folder.
        // ReplaceWithDecompressed overwrites it with the real path, and the log lines of
        // ProcessFile print whichever is current.
        if (ResolveFolder(m_strWorkingFolder, name, &output, true)) {
            status.m_strOutputPath = output;
            std::string archived;
            result = ProcessFile(*job, &archived, true);
            // A full archive is the station's storage, not the file: it goes no further, held
            // until there is room, and is archived then.
            if (job->m_nStorageFault != 0) result = false;
            // The held copy of the input goes up with the file: its outputs are owed until the
            // last layer has run them, archived or not (a file archived and lost to a kill
            // before its outputs ran would never be produced). It goes here only at the end of
            // the road. An input that failed is kept as it came; one whose archiving failed
            // stays held, to be archived at the next start.
            if (!result && job->m_nStorageFault != 0) {
                // The station's storage failed, not the file: it stays held, and the first layer
                // takes it again once there is room.
                NoteStorageFault(job->m_nStorageFault, job->m_strStorageFaultPath, job->m_strHeldPath);
            } else if (!result) {
                // Reached when decryption or decompression failed through the file itself, as a
                // storage fault was taken by the branch above.
                const std::string line = KeepFailedInput(job->m_strHeldPath, job->m_strArchivedInput,
                                                         job->m_pFile->GetCanonicalName(false, true, true));
                if (!line.empty()) Log(line);
            } else if (job->m_nResult == CSessionLayerJob::kArchiveError) {
                if (!job->m_strHeldPath.empty())
                    Log(StrFormat("!!! Received file kept in \"%s\" until it is archived", job->m_strHeldPath.c_str()));
                // An ordinary archiving error does not clear the result, so the file still goes up
                // below although its input stays held for a later archiving.
                job->LeaveHeldFile();
            } else if (!GetNextLayer()) {
                // With no layer above nobody else will need the held copy, so it is let go here.
                job->ReleaseHeldFile();
            }
            if (result) {
                CPresentationLayerJob* up = nullptr;
                try {
                    up = new CPresentationLayerJob();
                } catch (const std::bad_alloc&) {
                    result = false;
                }
                if (up) {
                    // Ownership moves with this call: from here on the new job deletes the file.
                    // It comes after the allocation, so when memory runs out the file still
                    // belongs to the old job.
                    up->m_pFile = job->DetachFile();
                    up->m_bFirst = job->m_bFirst;
                    up->m_bEndOfData = job->m_bEndOfData;
                    up->m_strArchivedPath = archived;
                    up->m_strHeldPath = std::move(job->m_strHeldPath);
                    // A moved-from string has an unspecified value. Clearing it makes sure that
                    // the old job no longer names the held file that now belongs to the new one.
                    job->m_strHeldPath.clear();
                    up->m_bInputLeftHeld = job->m_bInputLeftHeld;
                    if (!PassJobToNextLayer(up)) {
                        delete up;  // and the file object with it
                        result = false;
                    }
                }
            }
        }
    }
    // ProcessFile has counted decryption, decompression and extraction; the code left in the job
    // at this point is that of archiving.
    if (job) status.Count(job->m_nResult, job->GetResultText());
    PublishStatus(m_pWorkingStatus.get());
    // The base class finishes the job and is told through the second argument whether this layer
    // succeeded.
    return CLayer::ProcessJob(layerJob, result);
}

// Answers and records in one call, so asking uses up the interval. Callers test the archive's
// manage switch first for that reason. With last at 1000, a call at 1059 gives false; one at 1060
// gives true and sets last to 1060.
bool CSessionLayer::ManagementDue(int64_t& last, int64_t now) {
    if (now - last < kManagementInterval) return false;
    last = now;
    return true;
}

// Runs the steps in order. A failed decryption or decompression clears proceed and with it the
// later steps, while a failed extraction or archiving leaves the return value true. The result
// code is preset to "not done" before each step and counted even when the step is skipped, so the
// statistics stay complete.
bool CSessionLayer::ProcessFile(CSessionLayerJob& job, std::string* archivedPath, bool proceed) {
    if (archivedPath) archivedPath->clear();
    CAcquiredFile* file = job.m_pFile;
    if (!file) return false;
    CSessionLayerSettings& settings = WorkingSettings();
    CSessionLayerStatus& status = WorkingStatus();
    // Captures by reference, so each call counts the code the job holds at that moment.
    auto count = [&] { status.Count(job.m_nResult, job.GetResultText()); };

    // Decryption.
    job.m_nResult = CSessionLayerJob::kNotDecrypted;
    if (proceed) {
        if (file->IsEncrypted(true)) {
            proceed = Decrypt(job, true);
            if (proceed) {
                Log(StrFormat("Decrypted to \"%s\"", status.m_strOutputPath.c_str()));
            } else {
                Log("!!! Failed to decrypt");
                Alarm(StrFormat("Failed to decrypt \"%s\".", file->GetCanonicalName(false, true, true).c_str()), 2);
            }
        } else {
            // Replaces the preset code, so that a plain file is told apart from one whose
            // decryption failed or was not tried.
            job.m_nResult = CSessionLayerJob::kNotEncrypted;
            Log("Not encrypted - decryption not attempted");
        }
    }
    count();

    // Decompression, with a copy of every file archived before it.
    job.m_nResult = CSessionLayerJob::kNotDecompressed;
    if (proceed) {
        CBufferArchive& before = settings.compressedArchive;
        if (before.enabled) {
            before.SetArchiveTime(file->GetArchiveTime());
            // The manage switch comes first, so that the interval is not used up while management
            // is off.
            const bool manage = before.manage && ManagementDue(m_nCompressedManaged, UtcSecondsNow());
            std::string path;
            before.SetKeepReplaced(true);
            // Has to run before Decompress, which deletes or overwrites the compressed file. A
            // failure here is logged and raised as an alarm but does not stop the file.
            const bool archived = before.Archive(file->GetCanonicalName(false, true, true), CTimeEx(file->GetFileTime()),
                                                 file->GetCanonicalName(true, false, true), true, manage, &path);
            LogArchiveManagement(before);
            if (archived) {
                Log(StrFormat("Archived before decompression to \"%s\"%s", path.c_str(),
                              ReplacedKeptNote(before.GetReplacedKept()).c_str()));
            } else {
                Log(StrFormat("!!! Failed to archive \"%s\" to \"%s\" before decompression: %s",
                              file->GetCanonicalName(false, true, true).c_str(), before.path.c_str(),
                              before.GetFailure().c_str()));
                Alarm(StrFormat("Failed to archive \"%s\" to \"%s\" before decompression.",
                                file->GetCanonicalName(false, true, true).c_str(), before.path.c_str()),
                      2);
            }
        }
        if (file->IsCompressed(true)) {
            proceed = Decompress(job, true);
            if (proceed) {
                Log(StrFormat("Decompressed to \"%s\"", status.m_strOutputPath.c_str()));
            } else if (job.m_nStorageFault == 0) {
                // (A storage fault is said once, by the first layer, not for every file.)
                Log("!!! Failed to decompress");
                Alarm(StrFormat("Failed to decompress \"%s\".", file->GetCanonicalName(false, true, true).c_str()), 2);
            }
        } else {
            job.m_nResult = CSessionLayerJob::kNotCompressed;
            Log("Not compressed - decompression not attempted");
        }
    }
    count();

    // Extraction of the data field.
    job.m_nResult = CSessionLayerJob::kNotExtracted;
    if (proceed && settings.extractedArchive.enabled) {
        std::string extracted;
        // This flag chooses the message below and does not touch proceed, so a file that could not
        // be extracted is still archived and handed up.
        bool ok = Extract(job, &extracted);
        CBufferArchive& archive = settings.extractedArchive;
        archive.SetArchiveTime(file->GetArchiveTime());
        if (archive.manage && ManagementDue(m_nExtractedManaged, UtcSecondsNow()) && !archive.RemoveExpired())
            ok = false;
        LogArchiveManagement(archive);
        if (ok) {
            Log(StrFormat("Extracted to \"%s\"", extracted.c_str()));
        } else {
            Log("!!! Failed to extract");
            Alarm(StrFormat("Failed to extract \"%s\".", file->GetCanonicalName(false, true, true).c_str()), 2);
        }
    }
    count();

    // The output archive of the file's type; ProcessJob counts this code.
    job.m_nResult = CSessionLayerJob::kNotArchived;
    if (proceed) ArchiveByType(job, archivedPath);
    return proceed;
}

// Reports through the job instead of a return value. A type without an archive, or with its
// archive switched off, leaves the preset kNotArchived. Success sets the path. A failure sets
// kArchiveError, and if the storage is to blame the fault as well, which makes ProcessJob hold the
// file rather than pass it on.
void CSessionLayer::ArchiveByType(CSessionLayerJob& job, std::string* archivedPath) {
    CAcquiredFile* file = job.m_pFile;
    if (!file) return;
    CSessionLayerSettings& settings = WorkingSettings();
    const std::string typeName = file->GetTypeName(false, true, true);
    const std::string subtype = file->GetSubtypeName(true);
    CRawArchiveArray& output = settings.outputArchive;
    // Looked up with count, because indexing the entries with an unknown name would add an archive
    // for it.
    const bool known = output.entries.count(typeName) != 0;
    if (output.enabled && known && output.IsArchiveEnabled(typeName)) {
        SetStatusText("Archiving file");
        output.SetArchiveTime(file->GetArchiveTime());
        const int32_t key = file->GetClassCode();
        const int64_t now = UtcSecondsNow();
        auto it = m_classManaged.find(key);
        // The interval runs per class code, not per archive, so a busy class does not use up the
        // turn of another. A class not seen yet is due at once.
        bool manage = it == m_classManaged.end() || now - it->second >= kManagementInterval;
        // Noted before the attempt, so a failing archive is not managed again for each file that
        // follows.
        if (manage) m_classManaged[key] = now;
        std::string path;
        output.Entry(typeName).SetKeepReplaced(true);
        const bool archived =
            output.ArchiveByType(typeName, file->GetCanonicalName(false, true, true), CTimeEx(file->GetTime(true)),
                                 subtype, file->GetCanonicalName(true, false, true), true, manage, &path);
        LogArchiveManagement(output.entries[typeName]);
        if (archived) {
            job.m_nResult = CSessionLayerJob::kArchived;
            if (archivedPath) *archivedPath = path;
            Log(StrFormat("Archived to \"%s\"%s", path.c_str(),
                          ReplacedKeptNote(output.Entry(typeName).GetReplacedKept()).c_str()));
            // The first success ends the break: it is logged once, and the next failure raises an
            // alarm again.
            if (m_bArchiveFailing) {
                m_bArchiveFailing = false;
                Log("Archiving works again");
            }
        } else if (const CRawArchive& entry = output.entries[typeName]; IsStorageFault(entry.GetFailureError())) {
            // Said once, by the first layer, which takes no more files until there is room
            // where the archive is, then this one again.
            job.m_nResult = CSessionLayerJob::kArchiveError;
            // Nonzero here overrules the result in ProcessJob, so the file is not handed up while
            // the archive has no room.
            job.m_nStorageFault = entry.GetFailureError();
            std::string name;
            GetFileName(file->GetCanonicalName(false, true, true), name);
            // Joins without doubling the slash: "/arc" and "/arc/" with the name "a.lrit" both
            // give "/arc/a.lrit".
            job.m_strStorageFaultPath = (entry.path.ends_with('/') ? entry.path : entry.path + "/") + name;
        } else {
            job.m_nResult = CSessionLayerJob::kArchiveError;
            const std::string folder = "\"" + output.entries[typeName].path + "\"";
            Log(StrFormat("!!! Failed to archive \"%s\" to %s: %s", file->GetCanonicalName(false, true, true).c_str(),
                          folder.c_str(), output.entries[typeName].GetFailure().c_str()));
            // Once per break: every file of a full disk would repeat it.
            if (!m_bArchiveFailing) {
                m_bArchiveFailing = true;
                Alarm(StrFormat("Failed to archive \"%s\" to %s. Received files are kept until they are archived "
                                "at the next start.",
                                file->GetCanonicalName(false, true, true).c_str(), folder.c_str()),
                      2);
            }
        }
    }
}

// Writes the data field to a temporary file in the working folder and moves it into the archive
// once it is complete, so that a half-written file does not show up under its final name. The
// result code is left in the job for ProcessFile to count.
bool CSessionLayer::Extract(CSessionLayerJob& job, std::string* extractedPath) {
    if (extractedPath) extractedPath->clear();
    CAcquiredFile* file = job.m_pFile;
    if (!file) return true;
    SetStatusText("Extracting data");
    const int64_t fileTime = file->GetFileTime();
    CBufferArchive& archive = WorkingSettings().extractedArchive;
    std::string folder;
    ResolveFolder(archive.path, "", &folder, true);
    CheckFreeSpace(folder, "");

    bool ok = true;
    std::string temp, target;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    if (file->ReadData(data, size, 1, false)) {
        ok = MakeTempFileName(m_strWorkingFolder, "DDL", temp);
        if (ok) {
            std::FILE* out = std::fopen(temp.c_str(), "wb");
            ok = out && (data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size());
            // Closing flushes what is still buffered, so a full disk may show up here and not in
            // the write. The close runs even after a failed write, which frees the handle.
            if (out && std::fclose(out) != 0) ok = false;
        }
        data = {};
        // The time is set before the move, so the file does not appear in the archive with the
        // wrong one.
        if (ok) ok = SetFileCreationTimeSeconds(temp, fileTime);
        if (ok) {
            std::string title;
            GetFileTitle(file->GetCanonicalName(false, false, true), title);
            const std::string word = GetKindWord(job);
            // A title "IMG" with the word "jpg" becomes "IMG.jpg"; with an empty word it stays
            // "IMG".
            const std::string name = word.empty() ? title : title + "." + word;
            ok = ResolveFolder(archive.path, name, &target, true) && MoveFilePath(temp, target, true);
        }
        // After a successful move the name is gone and this does nothing; after a failure it
        // removes the leftover.
        if (!temp.empty()) ::unlink(temp.c_str());
    }
    if (extractedPath) *extractedPath = target;
    job.m_nResult = ok ? CSessionLayerJob::kExtracted : CSessionLayerJob::kExtractionError;
    return ok;
}

// Writes the new file first and deletes the compressed one last, so a failure in between leaves
// the input in place. On success the file object, the status path and the result all refer to the
// new file. On false the result is kDecompressError, with the job's storage fault set as well if
// the disk was the cause.
bool CSessionLayer::ReplaceWithDecompressed(CSessionLayerJob& job, CCompressedData& data, const std::string& newPath,
                                            bool withHeaders) {
    CAcquiredFile* file = job.m_pFile;
    const std::string original = file ? file->GetCanonicalName(false, true, true) : std::string();
    // The decompressed file stays beside the compressed one, whatever name the file class gives.
    std::string folder, originalFolder;
    // The file name may differ, the folder may not. A mismatch, an empty name or a missing file
    // fails before anything is written.
    bool ok = file && !newPath.empty() && GetFolderPath(newPath, folder) && GetFolderPath(original, originalFolder) &&
              folder == originalFolder;
    if (ok) {
        // A working file: the next start deletes it, and the input it came from stays held
        // until the file is safe, so flushing it to disk would protect nothing.
        ok = WriteFileReplacing(
            newPath, "DEC",
            [&](std::FILE* out) { return (!withHeaders || file->WriteHeaders(out)) && data.WriteTo(out); },
            false);
        if (!ok) {
            // Saved at once, because a later library call could overwrite errno.
            const int error = errno;
            if (IsStorageFault(error)) {
                // The outage's one line names the file it met: no line for each file.
                job.m_nStorageFault = error;
                job.m_strStorageFaultPath = newPath;
            } else {
                Log(StrFormat("!!! Cannot write \"%s\": %s", newPath.c_str(), std::strerror(error)));
            }
        }
    }
    if (!ok) {
        job.m_nResult = CSessionLayerJob::kDecompressError;
        return false;
    }
    // The paths are equal when the unpacked file takes over the name, as in the zip case of the
    // GOES layer. Deleting would then remove the new file. A failed deletion is logged and does
    // not fail the step.
    if (original != newPath && ::unlink(original.c_str()) != 0)
        Log(StrFormat("!!! Cannot delete the compressed file \"%s\"", original.c_str()));
    file->SetPath(newPath);
    WorkingStatus().m_strOutputPath = newPath;
    job.m_nResult = CSessionLayerJob::kDecompressed;
    return true;
}

void CSessionLayer::Service(bool showIdle) {
    // After the clock has been set back, the stored times would lie in the future: with last at
    // 10000 and the clock now at 4000, management would wait 6060 seconds instead of 60.
    // Forgetting them makes it due again at once.
    if (IsClockChanged(false)) {
        m_nCompressedManaged = kNever;
        m_nExtractedManaged = kNever;
        m_classManaged.clear();
    }
    CLayer::Service(showIdle);
}

// Checks the space where archiving writes, skipping archives that are switched off. The return
// value is that of the base class and does not depend on these checks.
bool CSessionLayer::OnPeriodicTimer() {
    const bool ok = CLayer::OnPeriodicTimer();
    CSessionLayerSettings& settings = WorkingSettings();
    if (settings.compressedArchive.enabled) CheckFreeSpace(settings.compressedArchive.path, "Pre-decompression archive");
    for (auto& [name, archive] : settings.outputArchive.entries)
        if (archive.enabled) CheckFreeSpace(archive.path, name + " archive");
    if (settings.extractedArchive.enabled) CheckFreeSpace(settings.extractedArchive.path, "Extracted data archive");
    return ok;
}

}  // namespace halvarn
