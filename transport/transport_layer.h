#pragma once
// CTransportLayer: the third layer of every ingester. It turns what the layer below hands up
// into whole files (a subclass assembles source packets) or picks finished files up from a
// watched source folder, and sends each file down one road: a raw copy into the archive,
// the ingester's file class opened on it, a rename to its canonical name, the product filter
// tree, then the session layer, or deletion when the filter does not want it. It also raises
// the no-data alarm after the logger's threshold and the data-again alarm when data returns,
// and counts the forwarded files per file type.
//
// A file in the source folder is taken once its writer has closed it or moved it in (inotify).
// Any other file (found at start, linked in, on a file system that reports nothing) is taken
// at once when the kernel tells that no writer holds it open; where that cannot be told (a
// network or user-space file system, a file of another owner) it is taken once its size and
// modification time have stayed the same between scans for the quiet time, and the log says
// why it waits. Only regular files are taken; links, FIFOs and devices are logged once and left.
// The files one scan finds ready are taken in the order of their data where the layer's file
// class can read it (CreateFileToOrder): by data time, and within one time the files that are
// no image (a cycle's prologue, which its images' calibration and navigation read) before the
// images; otherwise, and between files of the same place in that order, oldest first. A ready
// file also waits, for the quiet time at most, while a file of earlier data (or a non-image
// file of its own time) still waits on the quiet rule or to grow. A file shorter than its
// header declares waits while it may still grow and is set aside as failed once it has not
// grown for the quiet time; a writer that still had it open and finishes it within a bounded
// time gets it taken back. Ready files are taken only while the chain has room for them
// (ChainHasRoom), so a backlog stays in the source folder and is copied into the working
// folder as the layers use it, whatever the pace of the last one.
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layers/layer.h"
#include "transport/source_folder_watch.h"
#include "platform/file_helpers.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_status.h"

namespace halvarn {

class CAcquiredFile;
class CDataUnit;
class CTransportLayerSettings;

// One file found in the source folder.
struct TAcquiredFileDetails {
    std::string name;       // without folder
    int64_t lastWrite = 0;  // UTC seconds
    uint64_t size = 0;
    // What its file class reads from it: the data time (UTC seconds; the last write when the
    // class cannot tell), and whether it is an image.
    int64_t dataTime = 0;
    bool image = false;
};

class CTransportLayer : public CLayer {
public:
    // An empty working folder takes the temporary folder.
    explicit CTransportLayer(const std::string& workingFolder = {});
    ~CTransportLayer() override;

    bool Initialise() override;
    bool CleanUp() override;
    bool OnStarted() override;
    bool OnResumed() override;
    bool ProcessJob(CLayerJob* job, bool process) override;
    bool OnPeriodicTimer() override;
    void Service(bool showIdle) override;
    void LoopTurn() override;
    // A watched source folder is scanned every kScanSeconds; otherwise only jobs wake it.
    int64_t IdleDutyDelay() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    virtual void ResetFileState();
    virtual CTransportLayerFileStatus* CreateFileStatus();
    // A new, empty object of the ingester's file class; base: a plain acquired file.
    virtual CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state);
    // An object of the ingester's file class that reads a file where it lies in the source
    // folder without touching it (unlike CreateAcquiredFile, which may decompress it), to tell
    // its data's order; null where the layer has none: its files keep the order of their last
    // writes. Base: null.
    virtual CAcquiredFile* CreateFileToOrder(CTransportLayerFileStatus* state);
    virtual bool ArchiveFile();
    virtual bool CompleteFile();
    // Base: true when both are given; complete untouched.
    virtual bool ProcessUnit(CDataUnit* unit, bool* complete);
    virtual void DiscardFileState();

    bool ForwardFile();
    // A file that arrived compressed (".bz2" or ".gz"; any other extension needs nothing): the
    // decompressed file replaces it under the path without that extension, written aside and
    // renamed into place before the compressed one is deleted. False, with the compressed file
    // kept, when it cannot be decompressed or written.
    bool DecompressFile(CTransportLayerFileStatus* state, CAcquiredFile* file);
    // Picks the ready files of the source folder up, in the order of their data. Each is held in the source
    // folder's hold folder until the chain has kept it; the first scan of a run puts back what
    // an earlier run left held.
    void ScanSourceFolder();
    // Adds the names the copies of a file set aside (by a name it had) may have.
    void AddSetAsideNames(const std::string& name, std::set<std::string>& names);
    // What the names this layer noted as set aside are kept under (NoteSetAside).
    std::string SetAsideKey() const;
    void DeleteCurrentFile();

    static uint32_t ThreadProc(CLayer* layer);

    CTransportLayerFileStatus* GetFileState() { return m_pFileState; }
    CTransportLayerSettings& WorkingSettings();
    CTransportLayerStatus& WorkingStatus();
    const std::vector<std::string>& GetSourcePatterns() const { return m_sourcePatterns; }
    // The source folders whose hold folders this run has used (controlling thread, stopped).
    const std::set<std::string>& GetHeldFolders() const { return m_heldFolders; }

protected:
    std::string m_strUnitName = "packet";
    std::vector<std::string> m_sourcePatterns;
    CTransportLayerFileStatus* m_pFileState = nullptr;  // owned
    CTransportLayerFileTypeStatus m_typeRow;
    int64_t m_nLastDataTime = 0;  // UTC seconds
    bool m_bDataBreak = false;
    int64_t m_nLastArchiveManagement = 0;
    int64_t m_nLastScan = 0;

public:
    // A file without events is ready after this long unchanged (seconds).
    static constexpr int64_t kQuietSeconds = 10;
    // The received files the chain takes while it has room, taken and not yet gone from the
    // working folder: queued in a layer, worked on, or filed and kept by the last layer (the
    // rest of their set to come, or the latest data). One place of them is left for a file
    // written beside the one it is made from (a decompression).
    static constexpr size_t kChainFiles = 32;
    // Files that may move through the chain however many the last layer keeps: a set of more
    // files than kChainFiles still completes (its files go only once it has), and the layers
    // still work side by side. So the working folder holds at most kChainFiles + kFilesMoving
    // received files, or one set larger than that and these.
    static constexpr size_t kFilesMoving = 4;
    // The source folder is scanned at most this often (seconds).
    static constexpr int64_t kScanSeconds = 2;
    // How long a file set aside as short is watched for its writer to finish it (seconds).
    // Long enough for a writer fed over a network connection that stalls (Linux gives a TCP
    // connection up after about 15 minutes of retries) or from a file server that restarts,
    // with room to spare; a look at each such file per scan costs nearly nothing.
    static constexpr int64_t kShortFinishSeconds = 30 * 60;
    // A fault of the station's own storage (a full working folder, a failing disk) stops the
    // taking of files, and the received files it stopped stay held, not set aside: they are
    // taken again once the wait for room (CStorageWait) is over.
    static constexpr int64_t kStorageRetrySeconds = CStorageWait::kRetrySeconds;
    // A received file that cannot itself be read (EIO: a bad sector, a failing share) is no
    // fault of the station's: the other files are taken meanwhile, and it is tried this many
    // times, this long apart, before it is set aside with a line naming its read error.
    static constexpr int kUnreadableTries = 3;
    static constexpr int64_t kUnreadableRetrySeconds = 30;

private:
    // ProcessJob's work; a null job is a picked-up file.
    bool ProcessData(CLayerJob* job, bool process);

    // Size and modification time of each file of the source folder at the last scan, since
    // when (UTC seconds) it has had them, and since when it has been in the folder.
    // What the file class read from it at that size and time is kept with it (looked): its
    // data time (dated: read from the file), whether it is an image, and the size its header
    // declares (0: none); since when it has been ready (0: not ready); and whether the kernel
    // told of no writer at the last scan that asked.
    struct Seen {
        uint64_t size = 0;
        int64_t modified = 0;
        int64_t since = 0;
        int64_t found = 0;
        uint64_t inode = 0;
        bool looked = false;
        bool dated = false;
        bool image = false;
        int64_t dataTime = 0;
        uint64_t declared = 0;
        int64_t readySince = 0;
        bool noWriter = false;
    };
    // Why an entry of the source folder is or is not taken yet.
    enum class Readiness { kReady, kEmpty, kWriting, kQuiet, kShort };
    // Whether the source folder's entry is ready to be taken; now in UTC seconds. unchanged:
    // seen with the same size and time at the last scan. A file left waiting longer than a
    // moment is logged once with the reason.
    // Keeps in seen whether the kernel told of no writer.
    Readiness IsReady(const std::string& name, const std::string& path, Seen& seen, bool unchanged, int64_t now);
    // Reads the file's data time, kind and declared size with the layer's file class, unless
    // read already at its present size and time.
    void Look(const std::string& folder, const std::string& name, Seen& seen);
    // Sorts the ready files of the folder into the order of their data (see above); a single
    // file is left as it is.
    void OrderByData(std::vector<TAcquiredFileDetails>& ready);
    // Leaves out the ready files that wait for a file of earlier data still waiting (see above).
    void HoldBackForEarlierData(const std::string& folder, std::vector<TAcquiredFileDetails>& ready,
                                const std::vector<TAcquiredFileDetails>& waiting, int64_t now);
    // Sets a file shorter than its header declares aside as failed, with a line giving both sizes.
    void SetAsideShortFile(const std::string& folder, const std::string& name, uint64_t size, uint64_t declared);
    // A file set aside as short whose writer still had it open may yet be finished: once it has
    // the size its header declares, written last within kShortFinishSeconds (its modification
    // time tells, whenever it is looked at), it goes back into its source folder (never over a
    // later delivery of its name), with a line.
    struct ShortSetAside {
        std::string kept;    // in the failed-files folder
        std::string folder;  // the source folder
        std::string name;    // the name it came with
        uint64_t declared = 0;
        uint64_t device = 0, inode = 0;
        int64_t until = 0;  // UTC seconds
        // The order of deliveries of one name: the end of the watch, to the nanosecond.
        int64_t untilNs = 0;
        bool EarlierThan(const ShortSetAside& other) const {
            return until != other.until ? until < other.until : untilNs < other.untilNs;
        }
    };
    // In the order they were set aside.
    std::vector<ShortSetAside> m_shortSetAside;
    // Files taken back into the source folder and not taken yet, by name: which delivery each is,
    // so that taking it gives up the watches of earlier deliveries only, and a later delivery
    // finished meanwhile waits for it to go.
    std::map<std::string, ShortSetAside> m_shortTakenBack;
    // A start goes on watching what an earlier run set aside: each file's record is kept in
    // "<failed>/.short" as "<its name there>.watch", holding the name it came with, with the end of its
    // watch as its modification time; the declared size is read again from the file's header.
    // The record goes when the watch ends. A record belongs to the ingester whose masks take its
    // file (ingesters may share a source folder); one that cannot be read is said once and goes.
    // The watched file carries a mark of its own (an extended attribute), so that a start tells
    // of a record that has gone too.
    void RecordShortSetAside(const ShortSetAside& file);
    void DropShortRecord(const ShortSetAside& file);
    void LoadShortSetAside(const std::string& folder);
    void TakeBackFinishedShortFiles();
    // A delivery of the name has been taken into held: the files of the name set aside as short
    // before it stay so.
    void ForgetShortSetAside(const std::string& folder, const std::string& name, const std::string& held);
    // Whether one of the layer's masks takes the name.
    bool TakesName(const std::string& name) const;
    // Takes the ready files of the last scan, in their order, while the chain has room.
    void TakePending();
    // Whether one more file may be taken now (see kChainFiles); always without a next layer.
    bool ChainHasRoom();
    // Takes one ready file into the hold and hands it on; false when it stays for the next scan.
    bool TakeFile(const std::string& folder, const std::string& name);
    // Follows the source folder's events since the last call; called during long scans too, so
    // that the layer's own looks at many files do not overflow the kernel's event queue.
    void CollectEvents(const std::string& folder);
    // Puts back the files of m_waitingHeld whose names have come free in their source folders.
    void PutBackWaitingFiles();
    // Once the netCDF reader works (tried again while files wait for it), the held files kept
    // for it go back into their source folders to be taken again.
    void PutBackKeptForReader();
    // Logs the text unless the key was logged already.
    void LogOnce(std::set<std::string>& logged, const std::string& key, const std::string& text);
    // Keeps the input of a file that failed: in the archive it was copied to as it came, or
    // in the failed-files folder.
    void KeepFailedInput(const std::string& what);

    std::map<std::string, Seen> m_seen;
    CSourceFolderWatch m_watch;
    // What the events since watching began tell of a name: its writer is done with it (closed
    // it after writing, or moved it in), how many openings have not been closed yet, and it was
    // written to with no close after writing. A creation says nothing of a writer (a name
    // linked in reports one with no close), nor does an opening (this layer's own look at a
    // file reports one, as does any reader's).
    struct WatchState {
        bool finished = false;
        int open = 0;
        bool writing = false;
    };
    std::map<std::string, WatchState> m_watched;
    // Files written without a name (O_TMPFILE) report their events as "#<inode>", also once
    // linked in under a name: by inode, how often such a file is open, and whether it was
    // written to, and closed after its last write.
    struct UnnamedWriter {
        int open = 0;
        bool written = false;
        bool closed = false;
    };
    std::map<uint64_t, UnnamedWriter> m_unnamed;
    // How often events were lost.
    uint64_t m_nEventLosses = 0;
    // The ready files of the last scan not taken yet, in order, and their folder.
    std::deque<TAcquiredFileDetails> m_pending;
    std::string m_pendingFolder;
    // Entries of the source folder logged as left alone, and refused hold or failed-files
    // folders: each is logged once.
    std::set<std::string> m_leftAlone;
    std::set<std::string> m_refusedFolders;
    // Files of the source folder logged as waiting, each once.
    std::set<std::string> m_waitLogged;
    // Where the file under way was archived as it came (empty when it was not).
    std::string m_strArchivedAsCame;
    // The held copy of the picked-up file under way (see taken_file_hold.h); handed on with
    // the file or released when the file is refused.
    std::string m_strHeldPath;
    // Files held by an earlier run go back into the source folder at the first scan.
    bool m_bRestoreHeld = true;
    // Every source folder scanned since the last restore: a folder the operator has since
    // changed away from gets its held files back too, where they are seen, not stranded in
    // its hidden hold folder.
    std::set<std::string> m_heldFolders;
    // Held files of an earlier run that wait, by source folder, for a file of the same name
    // there to be taken before they go back (see RestoreHeldFiles).
    std::map<std::string, std::vector<WaitingHeldFile>> m_waitingHeld;
    // A file taken into the hold that could not go back as something came to its name meanwhile
    // (why: what failed): it waits, with a line, as a held file of an earlier run does.
    void WaitBehind(const std::string& folder, const std::string& name, const std::string& held,
                    const std::string& why);
    // Says once why a held file of an earlier run waits behind what stands at its name.
    void LogWaitingHeld(const std::string& folder, const WaitingHeldFile& file);
    // The name was just taken into the hold at newer: the held files of an earlier run that
    // waited behind it are earlier deliveries, kept apart (see SupersedeWaiting).
    void SupersedeWaitingHeld(const std::string& folder, const std::string& name, const std::string& newer);
    // Files of the source folder that could not be taken, with the line said for each: said
    // again only when the reason changes.
    std::map<std::string, std::string> m_takeRefused;
    // Received files whose reading failed (kUnreadableTries), by name: which file (a later
    // delivery or a change starts afresh), how often it was tried, and when it is tried next
    // (UTC seconds).
    struct Unreadable {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0;
        int tries = 0;
        int64_t next = 0;
    };
    std::map<std::string, Unreadable> m_unreadable;
    // What the other files of the received file's folder (those seen there, then those held) say
    // of its read error: one reads well (the file's own fault), they meet it too (a failing disk
    // or share, the station's fault), or there is none to read.
    enum class ReadFaultOfOthers { kReadWell, kMetToo, kNoneToRead };
    ReadFaultOfOthers OthersMeetReadFault(const std::string& folder, const std::string& name, int error);
    // Whether a file whose read failed with no other file to tell by is shown to be at fault
    // itself: a file of its file system has read well since it first failed so, or it was
    // judged its own fault before. Until then its fault is taken for the station's.
    bool ShownOwnReadFault(const std::string& name, const struct stat& st);
    // Files read well, by file system (st_dev): counted as they are taken or read to judge another.
    std::map<uint64_t, uint64_t> m_readsWell;
    // Received files whose read failed with none to tell by, by name: the reads well of their
    // file system then.
    std::map<std::string, uint64_t> m_untold;
    // The received file whose read failed with none to tell by, while the station's wait it began
    // stands (empty folder: none), and the files come into its folder meanwhile that were read.
    struct UntoldReadFault {
        std::string folder, name;
        std::set<std::string> read;
    };
    UntoldReadFault m_untoldFault;
    // During that wait: the first file come meanwhile that reads well (each is read once), which
    // shows that the folder reads and the fault is the file's own; empty when none does.
    std::string ReadsWellMeanwhile();
    // Whether the ready file (st: as it is now) waits for its next try after a failed read.
    bool WaitsAfterReadFault(const std::string& name, const struct stat& st);
    // The read of the received file failed with error: said, tried again later, and set aside
    // at the last try.
    void NoteUnreadable(const std::string& folder, const std::string& name, int error);
    // While a storage fault stops the taking of files: the wait for room in the folder it was
    // met in, and the file it was met at.
    CStorageWait m_storageWait;
    std::string m_strStorageWhere;
    // Whether a storage fault noted here or ahead stops the taking of files; says the first.
    bool WaitingForStorage();
    // Puts back the held files of a storage fault once there is room.
    void ResumeWhenRoom();
    // A storage fault met by this layer's own decompression of the file under way.
    int m_nFileStorageFault = 0;
    std::string m_strFileStorageFaultPath;
};

}  // namespace halvarn
