#pragma once
// File services over std::filesystem and POSIX: moving and copying files (also across file
// systems), exclusive temporary files, free disk space, and file times. Linux keeps no
// settable creation time, so a file's modification time stands in for it; a folder's time
// stamp is kept apart from its modification time (see SetFolderStamp) so that later changes
// to the folder's contents do not disturb it.
//
// Functions answer false on failure with errno telling why.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct stat;

namespace halvarn {

// Moves (renames) a file or folder. Within one file system this is rename(). Across file
// systems a regular file is copied with its mode to a temporary file beside the target,
// flushed to disk, renamed over the target and only then is the source removed: the source is
// never lost before the copy is complete. With replaceExisting false an existing target is an error
// (EEXIST).
bool MoveFilePath(const std::string& from, const std::string& to, bool replaceExisting = true);

// Renames from (relative to the folder descriptor fromFolder, or AT_FDCWD) to to (relative to
// toFolder) unless something stands at to (EEXIST); never replaces.
bool RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Moves a file aside, beside it, never over one set aside before: "<path>.set-aside", else
// "<path>.set-aside.1", ".2" ... The name it went to, or empty (errno set) when it could not
// be moved.
std::string SetFileAside(const std::string& path);

// Opens "<folder>/<name>" as a folder of the user's own, creating it (mode 0700) when
// absent. The descriptor, or -1 with *refusal saying why (an existing entry that is not a
// real folder of this user, or errno's text). Other users' rights on it are taken away.
int OpenOwnFolder(const std::string& folder, const char* name, std::string* refusal);

// The mode a file made by open(O_CREAT, 0666) would get under the process's umask. Temporary
// files are created 0600; data files renamed from them into place get this mode instead, so
// that other programs reading the outputs can, as with any file the user writes.
unsigned NewFileMode();

// Opens a file of a settings or data folder for reading, only when it is a regular file: it
// is opened without blocking (a FIFO would hold the caller in open() until some writer came;
// a device may do anything) and checked before anything is read. Null for anything else, with
// why (when given) "not a regular file" or the system's text of the error. A file larger than
// maxBytes (a reader's cap: larger than any such file the program writes) is refused as well,
// why then giving its size and the cap. With followLinks false a symbolic link at the path is
// refused ("a symbolic link"), whatever it points to.
std::FILE* OpenRegularFileForReading(const std::string& path, std::string* why = nullptr,
                                     uint64_t maxBytes = UINT64_MAX, bool followLinks = true);

// Copies a regular file with its modification time. The copy gets NewFileMode(), whatever the
// source's mode (no set-id, sticky or execute bits pass to it). The copy is written
// to a temporary file beside the target and renamed into place, so the target is either the
// old file or the whole new one. With failIfExists an existing target is an error (EEXIST).
// The copy is flushed to disk unless flush is false (a scratch copy whose original is kept).
bool CopyFilePath(const std::string& from, const std::string& to, bool failIfExists = false, bool flush = true);

// Whether two regular files hold the same bytes; false when either cannot be read.
bool SameFileContents(const std::string& a, const std::string& b);

// Creates a new empty file, exclusively, named by the first three characters of the prefix,
// a unique part and ".tmp" ("FAL" -> "FALa1B2c3.tmp"), in the folder or, when the folder is
// empty, in the temporary folder. Gives the path and, when fd is not null, leaves the file
// open for reading and writing in *fd (otherwise it is closed).
bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path,
                    int* fd = nullptr);

// The prefix of the program's own temporary files, and whether a name is one of them
// (".hv", six characters, ".tmp"): what a crash leaves behind and a later start may sweep.
inline constexpr const char* kOwnTemporaryPrefix = ".hv";
bool IsOwnTemporaryName(const std::string& name);
// Removes what a death left: the files of folder that picks chooses (given each entry's name and
// its lstat) and that were written before this process started; one written since is a write
// of this run's.
int RemoveTemporariesLeftByADeath(const std::string& folder,
                                  const std::function<bool(const std::string& name, const struct stat& st)>& picks);
// The write probes a storage wait makes to tell whether a folder takes a file (".hvprobe", six
// letters or digits, ".tmp"); a start removes those a death left in the folders the program
// writes to: regular files of this user of at most one byte, written before this process
// started. Answers how many were removed.
bool IsWriteProbeName(const std::string& name);
int RemoveWriteProbesLeft(const std::string& folder);

// Writes a file whole or not at all: writer fills a new temporary file (CreateTempFile with
// the prefix) beside path, which is flushed to disk and only then renamed onto path with
// NewFileMode() (or mode, for a file only its user may read). False, with no file left behind
// and path untouched, when any step fails. flush false skips the flush to disk, for working
// files that a restart deletes anyway.
bool WriteFileReplacing(const std::string& path, const std::string& prefix,
                        const std::function<bool(std::FILE*)>& writer, bool flush = true,
                        unsigned mode = NewFileMode());
// For files made durable in a batch: writer fills a new temporary file (CreateTempFile with the
// prefix) in folder, given mode, whose writing to disk is begun, not waited for; its path in
// *temporaryPath. False, with no file left behind, when any step fails. Then FlushFileAt waits
// for each file (their writes under way together, the waits overlap), RenameNoReplace puts each
// in place, and one FlushFolder makes their names last. Only the batch's own files are waited
// for, never what other programs write to the disk.
bool WriteFileAside(const std::string& folder, const std::string& prefix,
                    const std::function<bool(std::FILE*)>& writer, unsigned mode, std::string* temporaryPath);
// Waits until a file written earlier is on disk, opening it again by its path (a batch holds no
// descriptor between its writes and its flush); false, errno set, when it cannot be opened or a
// write of it failed.
bool FlushFileAt(const std::string& path);
// Puts on disk the names made, renamed or removed in folder (a file system that keeps no folders
// apart to flush counts as done); false, errno set, when that failed.
bool FlushFolder(const std::string& folder);
// Renames from onto to unless to exists (then false, errno EEXIST); where the file system cannot
// tell (a network share), a plain rename.
bool RenameNoReplace(const std::string& from, const std::string& to);
// The same for writers that take a path: writer writes the temporary file's path (which it may
// replace); it is then renamed onto path with NewFileMode().
bool WritePathReplacing(const std::string& path, const std::string& prefix,
                        const std::function<bool(const std::string& temporaryPath)>& writer);

// Space of the file system holding the path, in bytes: available to this user, total, free.
// Null outputs are skipped.
bool GetDiskFreeSpace(const std::string& path, uint64_t* availableToUser, uint64_t* totalBytes = nullptr,
                      uint64_t* freeBytes = nullptr);

// Whether errno tells of a fault of the machine's own storage rather than of the file at hand: a
// full disk or quota (ENOSPC, EDQUOT), a read-only or failing one (EROFS, EIO), or no file
// descriptors left (EMFILE, ENFILE). Once that is mended, the same work succeeds.
bool IsStorageFault(int error);
// Of those, the faults of room: a full disk or quota, a read-only disk.
bool IsRoomFault(int error);
// Faults of the station's resources rather than of a disk: no file descriptors left (EMFILE,
// ENFILE), no process or memory to be had (EAGAIN, ENOMEM).
bool IsResourceFault(int error);

// Either: a fault of the station's own, never of the file at hand.
bool IsStationFault(int error);

// Which of the station's parts a fault is said of: "resources" (IsResourceFault), else "storage".
const char* StationFaultKind(int error);

// A wait for room after such a fault met in a folder: over once that folder takes a file again
// (after EROFS: a probe file is made there and removed, for a share its server made read-only
// still reports itself writable) or its file system has gained kRoomMargin since the wait first
// looked at it (after ENOSPC), or at the retry time, for a fault nothing tells the end of (a
// failing disk, a full quota: kRetrySeconds; no descriptors or processes left, which pass as soon
// as what held them lets go: kShortRetrySeconds). A fault met again within kRetrySeconds of the
// end of a wait is the same outage: its wait is twice as long as the last, from
// kShortRetrySeconds up to kRetrySeconds, whatever is seen meanwhile, so that work refused again
// and again is tried a few times, not once a look.
class CStorageWait {
public:
    static constexpr uint64_t kRoomMargin = uint64_t{1} << 20;
    static constexpr int64_t kRetrySeconds = 5 * 60;
    static constexpr int64_t kShortRetrySeconds = 20;

    // Begins a wait at now (UTC seconds).
    void Begin(int error, const std::string& folder, int64_t now);
    // The wait is over: the work is tried again. A fault met soon after is the same outage.
    void End();
    // Forgets the outage as well.
    void Reset() { *this = CStorageWait(); }
    bool IsWaiting() const { return m_nError != 0; }
    int GetError() const { return m_nError; }
    // Whether this wait's fault is its outage met again soon after the last wait ended.
    bool IsRepeat() const { return m_nRepeats > 0; }
    // The folder the wait looks at; once room was seen, the one it was seen in (the nearest
    // existing parent of a folder the fault kept from being made).
    const std::string& GetFolder() const { return m_strLookedAt.empty() ? m_strFolder : m_strLookedAt; }
    int64_t GetSince() const { return m_nSince; }
    // How long after its start the wait is over whatever is seen.
    int64_t GetRetrySeconds() const;
    // Measures the room a full disk's wait starts from now, not at its first look: for a wait
    // whose first look may come late (none is taken while the station is short of
    // descriptors), so that room made meanwhile is seen.
    void MeasureRoom();
    // Looks at the folder (or at fallback, when the folder cannot be looked at): the first look
    // measures the room the wait starts from, unless MeasureRoom did. True once the wait is over.
    bool HasRoom(int64_t now, const std::string& fallback = {});
    // After HasRoom: whether room was seen (the disk has gained room, or the folder takes a file
    // again), not only the retry time come.
    bool RoomSeen() const { return m_bRoomSeen; }
    // A span of the wait as said in lines: "20 seconds", "5 minutes".
    static std::string SpanText(int64_t seconds);

private:
    // How long after its start the wait looks for room at all.
    int64_t GetLeastSeconds() const;

    int m_nError = 0;  // 0: no wait
    std::string m_strFolder;
    int64_t m_nSince = 0;
    bool m_bMeasured = false;
    uint64_t m_nAvailable = 0;
    bool m_bRoomSeen = false;
    std::string m_strLookedAt;
    // Kept across End(): the outage's waits so far less one, and when the last one ended.
    int m_nRepeats = 0;
    int64_t m_nLastLook = 0;
    int64_t m_nEnded = 0;  // 0: none ended
};

// Modification time as UTC seconds since 1970 (whole seconds).
bool GetFileModificationTime(const std::string& path, int64_t& seconds);
// Sets the modification time (access time left as it is). Symbolic links are followed.
bool SetFileModificationTime(const std::string& path, int64_t seconds);

// A folder's time stamp: stored in the "user.halvarn.stamp" extended attribute and as the
// folder's modification time. Reading prefers the attribute and falls back to the
// modification time where the file system keeps no user attributes.
bool SetFolderStamp(const std::string& folder, int64_t seconds);
bool GetFolderStamp(const std::string& folder, int64_t& seconds);

// The file's stand-in creation time: the folder stamp for a folder, the modification time for
// anything else. Everything that sets or reads a "creation time" goes through these two.
bool SetFileCreationTimeSeconds(const std::string& path, int64_t seconds);
bool GetFileCreationTimeSeconds(const std::string& path, int64_t& seconds);

}  // namespace halvarn
