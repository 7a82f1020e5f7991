#include "platform/registry_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <set>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace halvarn::regdb {

namespace {

using Clock = std::chrono::steady_clock;

// How long one statement waits inside SQLite for another process, and how long a whole
// transaction keeps retrying before the call gives up with kRegAccessDenied.
constexpr int kBusyTimeoutMs = 2000;
constexpr auto kRetryLimit = std::chrono::seconds(30);
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: handles name keys by id
    " parent INTEGER,"          // NULL only for the root
    " name TEXT NOT NULL,"      // as first created (shown by enumeration)
    " fold TEXT NOT NULL,"      // ASCII lower case (used for lookup and ordering)
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"  // creation order, kept when rewritten
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');";

class Store {
public:
    std::mutex mutex;
    sqlite3* db = nullptr;
    pid_t pid = 0;
    std::unordered_map<const char*, sqlite3_stmt*> cache;
    bool readOnly = false;
    std::string error;  // why the last open or statement failed
    std::string writeRefusal;  // why a store opened for the program is only read, empty when written
    std::vector<std::string> notices;  // for the operator, not taken yet
    std::set<std::string> told;        // every notice given this run: each is given once
    int deferSync = 0;                 // deferrals under way: commits are not synced until they end
    // In a deferral the calls share one transaction, committed as the deferral ends: a
    // transaction each cost a lock round and a write of every page it touched (a first close
    // writes every setting anew: some 20,000 page writes and the checkpoints they bring), and an
    // Apply's settings (a job made anew, the old one deleted) are kept or lost together. Its
    // pages stay in memory until then (the connection never spills them), so no write of it
    // meets the disk before the commit, and a commit the disk refuses takes it all back.
    bool batch = false;
    // What a deferral wrote that its commit lost (a full disk fails the commit, which takes the
    // whole transaction back): the settings that its writes changed, and why. Once the batch is
    // lost (SQLite may end the transaction before the commit) the rest of the deferral writes
    // nothing, so that the store holds what it held before it, and its end says how many settings
    // were lost (here and, through a note beside the store, at the next start): settings, not
    // writes, for a setting written twice is one the operator changed, and one a later save may
    // keep.
    std::set<std::string> lostTargets;
    int64_t lostUnnamed = 0;
    std::string lostReason;
    bool batchLost = false;
    // The targets of the batch's writes: those that changed something (lost with the batch), and
    // every one written (held by the store once the batch is committed).
    std::vector<std::string> batchChanged;
    std::set<std::string> batchWritten;
    bool batchPlacementChanged = false;
    // The writes of this run the store does not hold: by target, and those that name none. A
    // later write of a target that is committed takes it off (the store then holds what the
    // program holds); the note for the next start counts what is left.
    std::set<std::string> unsaved;
    int64_t unsavedUnnamed = 0;
    std::string unsavedReason;
    std::vector<std::string> remarks;  // plain lines for the log, not taken yet
    bool placementsRemarked = false;
    // Why the store last refused where a window was left; cleared by a later commit that writes.
    std::string placementsRefused;

    // Opens the connection when needed; answers an SQLite result code.
    int EnsureOpen();
    int OpenForWriting(const std::string& path);
    int OpenForReading(const std::string& path);
    int ReadInstead(const std::string& path, const std::string& why);
    void Tell(const std::string& path, const std::string& what);
    int Fail(int rc, std::string reason);
    void Close();
    // The deferral's shared transaction: begun (false when the store does not take it now), and
    // committed.
    bool BeginBatch();
    void EndBatch();
    // The batch's transaction was taken back: its writes count as lost.
    void LoseBatch(const std::string& reason);
    // The end of the outermost deferral: lost writes are told now (or answered, for the caller
    // to tell) and noted for the next start. Answers the head of the sentence, empty when none.
    std::string TellLostWrites(bool callerSays = false);
    // A write the store did not keep; and targets it now holds (false when none was unsaved).
    void AddLost(const std::string& target);
    bool HasLost() const { return !lostTargets.empty() || lostUnnamed > 0; }
    void AddUnsaved(const std::string& target);
    int64_t UnsavedCount() const { return static_cast<int64_t>(unsaved.size()) + unsavedUnnamed; }
    bool Held(const std::string& target);
    // A placement the store did not keep: said once a run, as a plain remark.
    void RemarkPlacements(const std::string& reason);
    // The note for the next start rewritten to what is still unsaved (emptied when nothing is).
    void WriteNote();
    // A note of lost writes left by an earlier run (another process), told.
    void TellUnsavedNote(const std::string& path);
    // This run's note: reserved when the store opens, removed when it closes with nothing lost.
    void ReserveNote(const std::string& path);
    void ReleaseNote();
    int noteFd = -1;
    pid_t notePid = 0;
    bool noteFilled = false;
    std::string notePath;
    sqlite3_stmt* Prepare(const char* sql);
    int Exec(const char* sql);
};

Store& TheStore() {
    static Store* store = new Store;  // never destroyed: handles may be used during exit
    return *store;
}

bool IsBusy(int rc) {
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

void Check(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    if (IsBusy(rc)) throw Busy{};
    throw Failure{rc};
}

// Out of memory, or a value larger than the store takes, is 8; anything else means the
// store cannot be opened or written, 5.
long ToRegCode(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOMEM || rc == SQLITE_TOOBIG ? kRegNotEnoughMemory : kRegAccessDenied;
}

void Pause() {
    thread_local std::minstd_rand rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 10));
}

// mkdir -p with mode 0700 for the folders it makes.
bool MakeFolders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// What stands at the store's path, looked at without following a link or opening a device.
// Answers an empty text for a regular file (st filled in), or why the path cannot be the store.
std::string Inspect(const std::string& path, struct stat* st) {
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const bool known = fstat(fd, st) == 0;
    const int error = errno;
    close(fd);
    if (!known) return std::strerror(error);
    if (S_ISLNK(st->st_mode)) return "a symbolic link, not the store itself";
    if (!S_ISREG(st->st_mode)) return "not a regular file";
    return {};
}

// Makes the file the program may write: created with mode 0600 before SQLite sees it (SQLite
// would create it with the process umask), or an existing regular file of the user, whose
// mode is tightened. Anything else (a link, a device, another user's file) is left alone, and
// so is the mode of a file the user made read-only (*writable false): it is read, not written.
bool PrepareFile(const std::string& path, std::string* reason, bool* writable) {
    *writable = true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
        *reason = std::string("cannot make its folder: ") + std::strerror(errno);
        return false;
    }
    const int created = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created >= 0) {
        fchmod(created, 0600);  // exactly 0600, whatever the umask
        close(created);
        return true;
    }
    if (errno != EEXIST) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    *reason = Inspect(path, &st);
    if (!reason->empty()) return false;
    if (st.st_uid != geteuid()) {
        *reason = "owned by another user";
        return false;
    }
    // The mode bit, not access(): root may write any file, yet the user's choice stands.
    if ((st.st_mode & S_IWUSR) == 0) {
        *writable = false;
        return true;
    }
    if ((st.st_mode & 07777) == 0600) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now {};
    // Only the file just inspected: the path may have been replaced in between.
    if (fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) fchmod(fd, 0600);
    if (fd >= 0) close(fd);
    return true;
}

// Moves a damaged store (with its -wal and -shm files) to a free name beside it, never over
// another file; answers the new name, empty when it could not be moved.
std::string SetAside(const std::string& path) {
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        struct stat st {};
        if (lstat(aside.c_str(), &st) == 0 || lstat((aside + "-wal").c_str(), &st) == 0) continue;
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        for (const char* suffix : {"-wal", "-shm"})
            renameat2(AT_FDCWD, (path + suffix).c_str(), AT_FDCWD, (aside + suffix).c_str(), RENAME_NOREPLACE);
        return aside;
    }
    return {};
}

// A file name as an SQLite URI path.
std::string UriPath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7f) {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The URI that opens the store for reading without changing it. A store with a writer has its
// -wal file, holding what was written; one without (or with an empty -wal file, as a writer
// that could not go on leaves it) is read as immutable, which takes no locks and makes no -wal
// or -shm file beside it.
std::string ReadingUri(const std::string& path) {
    struct stat wal {};
    const bool hasWriter = lstat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    return "file:" + UriPath(path) + (hasWriter ? "?mode=ro" : "?immutable=1");
}

// Why an existing store is damaged, looked at read-only (nothing written, not even a
// checkpoint); empty for a sound store, a new empty file or one that cannot be looked at now.
std::string Damage(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return {};
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(ReadingUri(path).c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::string damage;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (!text || std::strcmp(text, "ok") != 0) damage = sqlite3_errstr(SQLITE_CORRUPT);
        }
        sqlite3_finalize(stmt);
    }
    const int primary = rc & 0xff;
    if (damage.empty() && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB))
        damage = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return damage;
}

int Store::Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool Store::BeginBatch() {
    batchChanged.clear();
    batchWritten.clear();
    batchPlacementChanged = false;
    batch = db && Exec("BEGIN IMMEDIATE") == SQLITE_OK;
    return batch;
}

void Store::EndBatch() {
    if (!batch) return;
    batch = false;
    if (db && !sqlite3_get_autocommit(db) && Exec("COMMIT") != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(db);
        Exec("ROLLBACK");
        LoseBatch(reason);
        return;
    }
    if (!batchChanged.empty() || batchPlacementChanged) placementsRefused.clear();  // there was room
    batchChanged.clear();
    bool held = false;
    for (const std::string& target : batchWritten) held = Held(target) || held;
    batchWritten.clear();
    if (held) WriteNote();
}

void Store::LoseBatch(const std::string& reason) {
    error = reason;
    lostReason = reason;
    for (const std::string& target : batchChanged) AddLost(target);
    if (batchPlacementChanged) RemarkPlacements(reason);
    batchChanged.clear();
    batchWritten.clear();
    batchPlacementChanged = false;
    batch = false;
    if (deferSync > 0) batchLost = true;
}

void Store::AddLost(const std::string& target) {
    if (target.empty()) ++lostUnnamed;
    else lostTargets.insert(target);
    AddUnsaved(target);
}

void Store::AddUnsaved(const std::string& target) {
    if (target.empty()) ++unsavedUnnamed;
    else unsaved.insert(target);
}

// A target is its key's path, a mark and its kind ('v' and the value's name, 'm' a key made, 'd' a
// key deleted): the targets of a key and of everything below it share its path as a prefix.
constexpr char kTargetMark = '\x01';

bool Store::Held(const std::string& target) {
    if (target.empty()) return false;
    const size_t size = target.size();
    if (size < 2 || target[size - 2] != kTargetMark || target[size - 1] != 'd') return unsaved.erase(target) > 0;
    // A key deleted: whatever was lost in it or below it is gone from the store as from the program.
    const std::string path = target.substr(0, size - 2);
    bool held = false;
    for (auto it = unsaved.lower_bound(path); it != unsaved.end() && it->compare(0, path.size(), path) == 0;) {
        const char next = it->size() > path.size() ? (*it)[path.size()] : '\0';
        if (next == kTargetMark || next == '\\') {
            it = unsaved.erase(it);
            held = true;
        } else {
            ++it;
        }
    }
    return held;
}

std::string PlacementsText(const std::string& reason) {
    return "could not keep where windows were left (" + reason + ")";
}

void Store::RemarkPlacements(const std::string& reason) {
    placementsRefused = reason;
    if (placementsRemarked) return;
    placementsRemarked = true;
    remarks.push_back("The settings store \"" + RegStorePath() + "\" " + PlacementsText(reason) +
                      ": they open where it last kept them");
}

// Beside the store, the note of writes lost in a run, for the next start to tell: reserved as
// the store is opened (the process's number and room for the text), so that a disk that has
// filled up since still takes the text, written over the room. A note with no text is a
// reservation only (a run that lost nothing, or was killed): nothing to tell.
constexpr size_t kNoteRoom = 512;

std::string UnsavedNotePath(const std::string& path) { return path + ".unsaved"; }

void Store::ReserveNote(const std::string& path) {
    if (noteFd >= 0 && notePid == getpid()) return;
    // This run's loss stays noted, open to be rewritten as later saves make it good (a note
    // removed meanwhile is made anew, with what is still unsaved).
    const bool noted = noteFilled && notePid == getpid() && notePath == UnsavedNotePath(path);
    if (noted) {
        noteFd = open(notePath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (noteFd >= 0) return;
    }
    notePath = UnsavedNotePath(path);
    noteFd = open(notePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (noteFd < 0) return;
    notePid = getpid();
    noteFilled = false;
    std::string room = std::to_string(notePid) + "\n";
    room.resize(kNoteRoom, ' ');
    if (write(noteFd, room.data(), room.size()) != static_cast<ssize_t>(room.size())) {
        close(noteFd);
        noteFd = -1;
        unlink(notePath.c_str());
        return;
    }
    if (noted) WriteNote();
}

void Store::ReleaseNote() {
    // A deferral's loss not yet told keeps the note for its end.
    if (noteFd < 0 || notePid != getpid() || batchLost || HasLost()) return;
    close(noteFd);
    noteFd = -1;
    if (!noteFilled) unlink(notePath.c_str());
}

// Why a write was lost, as SQLite said it; a general reason when it said none.
std::string WhyLost(const std::string& reason) { return reason.empty() ? "the store could not be written" : reason; }

// "N changed setting(s) (why)".
std::string ChangesText(int64_t count, const std::string& reason) {
    return std::to_string(count) + (count == 1 ? " changed setting" : " changed settings") + " (" + reason + ")";
}

// What the store still holds in place of count settings it could not save.
std::string HeldInstead(int64_t count) {
    return count == 1 ? "it still holds that setting as it was before" : "it still holds those settings as they were before";
}

std::string Store::TellLostWrites(bool callerSays) {
    // A batch lost with no write that changed anything lost nothing.
    const int64_t count = static_cast<int64_t>(lostTargets.size()) + lostUnnamed;
    const std::string reason = WhyLost(lostReason);
    batchLost = false;
    lostTargets.clear();
    lostUnnamed = 0;
    lostReason.clear();
    if (count == 0) return {};
    unsavedReason = reason;
    const std::string path = RegStorePath();
    const std::string what = ChangesText(count, reason);
    // The program goes on with what it could not save: only the store holds the old settings.
    if (!callerSays)
        Tell(path, "could not save " + what + ": " + HeldInstead(count));
    WriteNote();
    return "The settings store \"" + path + "\" could not save " + what;
}

void Store::WriteNote() {
    if (noteFd < 0 || notePid != getpid()) return;
    const int64_t count = UnsavedCount();
    std::string note = std::to_string(notePid) + "\n";
    if (count > 0) note += ChangesText(count, WhyLost(unsavedReason));
    if (note.size() > kNoteRoom) note.resize(kNoteRoom);
    note.resize(kNoteRoom, ' ');
    if (pwrite(noteFd, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size())) {
        fdatasync(noteFd);
        noteFilled = count > 0;
    }
}

void Store::TellUnsavedNote(const std::string& path) {
    const std::string note = UnsavedNotePath(path);
    const int fd = open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char text[kNoteRoom];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    const std::string content = got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
    const size_t newline = content.find('\n');
    if (newline == std::string::npos) return;
    // This run's own note (the store opened again after the loss): it was told as it came.
    if (content.substr(0, newline) == std::to_string(getpid())) return;
    std::string what = content.substr(newline + 1);
    what.erase(what.find_last_not_of(' ') + 1);
    if (what.empty()) return;
    // The count leads the text. An earlier version's note counts writes ("N changes to the
    // settings (why)"): said in its own words, which are true of it, with the count's number.
    const int64_t count = std::atoll(what.c_str());
    Tell(path, "could not save " + what + " when the program last ran: " + HeldInstead(count == 1 ? 1 : 2));
}

void Store::Close() {
    EndBatch();
    ReleaseNote();
    for (auto& entry : cache) sqlite3_finalize(entry.second);
    cache.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    writeRefusal.clear();
}

int Store::Fail(int rc, std::string reason) {
    error = std::move(reason);
    Close();
    return rc;
}

int Store::EnsureOpen() {
    if (db && pid == getpid()) return SQLITE_OK;
    if (db) {
        // A forked child must not use its parent's connection (nor close it: that would
        // disturb the parent's locks); it leaves it alone and opens its own.
        cache.clear();
        db = nullptr;
    }
    const std::string path = RegStorePath();
    if (path.empty()) return Fail(SQLITE_CANTOPEN, "no store path");
    const int rc = readOnly ? OpenForReading(path) : OpenForWriting(path);
    if (rc == SQLITE_OK) {
        pid = getpid();
        error = writeRefusal;
    }
    return rc;
}

void Store::Tell(const std::string& path, const std::string& what) {
    std::string notice = "The settings store \"" + path + "\" " + what;
    if (told.insert(notice).second) notices.push_back(std::move(notice));
}

int Store::OpenForWriting(const std::string& path) {
    constexpr const char* kDefaults = ": the program runs on default settings, and changes to them will not be saved";
    std::string reason;
    bool writable = true;
    if (!PrepareFile(path, &reason, &writable)) {
        Tell(path, "cannot be used (" + reason + ")" + kDefaults);
        return Fail(SQLITE_CANTOPEN, reason);
    }
    if (!writable) return ReadInstead(path, "is read-only");
    // A damaged store is never written to: it goes aside as it is, and a new one takes its place.
    if (const std::string damage = Damage(path); !damage.empty()) {
        const std::string aside = SetAside(path);
        if (aside.empty()) {
            Tell(path, "is damaged (" + damage + ") and cannot be set aside (" + std::strerror(errno) + ")" + kDefaults);
            return Fail(SQLITE_CORRUPT, damage);
        }
        Tell(path, "is damaged (" + damage + "): it is kept as \"" + aside +
                       "\", and the program starts anew with default settings");
        if (!PrepareFile(path, &reason, &writable) || !writable) {
            Tell(path, "cannot be made (" + reason + ")" + kDefaults);
            return Fail(SQLITE_CANTOPEN, reason);
        }
    }
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        Close();
        return ReadInstead(path, "cannot be written (" + reason + ")");
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const auto deadline = Clock::now() + kRetryLimit;
    for (;;) {
        // Switching to WAL and creating the tables both need the file to themselves for a
        // moment; another process opening it at the same time answers busy.
        rc = Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) rc = Exec(deferSync > 0 ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
        // A transaction's pages stay in memory until its commit: a deferral's writes never meet
        // a full disk half-way, only its commit does, which keeps or loses them whole.
        if (rc == SQLITE_OK) rc = Exec("PRAGMA cache_spill=OFF");
        if (rc == SQLITE_OK) rc = Exec("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            rc = Exec(kSchema);
            if (rc == SQLITE_OK) rc = Exec("COMMIT");
            if (rc != SQLITE_OK) Exec("ROLLBACK");
        }
        if (rc == SQLITE_OK || !IsBusy(rc) || Clock::now() > deadline) break;
        Pause();
    }
    if (rc == SQLITE_OK) {
        TellUnsavedNote(path);
        ReserveNote(path);
    }
    if (rc == SQLITE_OK || IsBusy(rc)) return rc == SQLITE_OK ? rc : Fail(rc, sqlite3_errmsg(db));
    // A full disk, a read-only file system: what the store holds is still the user's.
    reason = sqlite3_errmsg(db);
    Close();
    return ReadInstead(path, "cannot be written (" + reason + ")");
}

// The store the program could not open for writing, read as it stands; writes answer 5.
int Store::ReadInstead(const std::string& path, const std::string& why) {
    const int rc = OpenForReading(path);
    if (rc != SQLITE_OK) {
        Tell(path, why + ": the program runs on default settings, and changes to them will not be saved");
        return rc;
    }
    writeRefusal = why;
    Tell(path, why + ": the settings in it are used, but changes to them will not be saved");
    return SQLITE_OK;
}

int Store::OpenForReading(const std::string& path) {
    struct stat st {};
    std::string reason = Inspect(path, &st);
    if (!reason.empty()) return Fail(SQLITE_CANTOPEN, reason);
    const std::string uri = ReadingUri(path);
    int rc = sqlite3_open_v2(uri.c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return Fail(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')",
                            -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    const bool isStore = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 2;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return Fail(rc, std::string("not a settings store (") + sqlite3_errmsg(db) + ")");
    if (!isStore) return Fail(SQLITE_NOTADB, "not a settings store");
    return SQLITE_OK;
}

sqlite3_stmt* Store::Prepare(const char* sql) {
    auto it = cache.find(sql);
    if (it != cache.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    cache.emplace(sql, stmt);
    return stmt;
}

}  // namespace

Statement::Statement(const char* sql) : stmt_(TheStore().Prepare(sql)) {}

Statement::~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::BindText(int index, std::string_view value) {
    Check(sqlite3_bind_text(stmt_, index, value.data() ? value.data() : "", static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    Check(sqlite3_bind_blob64(stmt_, index, data ? data : "", size, SQLITE_TRANSIENT));
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    Check(rc);
    return rc == SQLITE_ROW;
}

int64_t Statement::Int(int column) { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, sqlite3_column_bytes(stmt_, column)) : std::string();
}

std::string Statement::Blob(int column) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, sqlite3_column_bytes(stmt_, column)) : std::string();
}

int64_t Changes() { return sqlite3_changes64(TheStore().db); }
int64_t LastInsertId() { return sqlite3_last_insert_rowid(TheStore().db); }

namespace {

// The calling thread's writes keep placements only (KeepPlacements).
thread_local int placementWrites = 0;

// Runs body in the deferral's transaction, under a savepoint of its own so that a body that
// fails takes back only its own changes. False when the batch cannot take it (it is then
// ended, and the body runs in a transaction of its own).
bool RunInBatch(Store& store, bool write, const std::function<long()>& body, const std::string* target,
                long* result) {
    if (store.pid != getpid()) {
        store.batch = false;  // the parent's transaction: a forked child leaves it alone
        return false;
    }
    if (sqlite3_get_autocommit(store.db) || store.Exec("SAVEPOINT call") != SQLITE_OK) {
        store.EndBatch();
        return false;
    }
    auto undo = [&store] {
        if (sqlite3_get_autocommit(store.db)) return;
        store.Exec("ROLLBACK TO call");
        store.Exec("RELEASE call");
    };
    const int64_t changesBefore = sqlite3_total_changes64(store.db);
    try {
        *result = body();
        if (*result == kRegSuccess || !write) {
            if (store.Exec("RELEASE call") != SQLITE_OK) throw Failure{sqlite3_errcode(store.db)};
            const bool changed = sqlite3_total_changes64(store.db) != changesBefore;
            if (write && placementWrites > 0) {
                store.batchPlacementChanged = store.batchPlacementChanged || changed;
            } else if (write) {
                const std::string named = target ? *target : std::string();
                if (changed) store.batchChanged.push_back(named);
                if (!named.empty()) store.batchWritten.insert(named);
            }
        } else {
            undo();
        }
    } catch (const Busy&) {
        undo();
        store.EndBatch();
        return false;
    } catch (const Failure& failure) {
        undo();
        store.error = sqlite3_errstr(failure.rc);
        *result = ToRegCode(failure.rc);
    } catch (const std::bad_alloc&) {
        undo();
        *result = kRegNotEnoughMemory;
    }
    if (sqlite3_get_autocommit(store.db)) {
        // An error SQLite ended the transaction for (a full disk may): every write of the batch
        // went with it.
        store.LoseBatch(WhyLost(store.error));
    }
    return true;
}

// Whether body would change the store, tried in a transaction taken back at once (a write
// that fails is counted as a change: it may have been one).
bool WouldChange(Store& store, const std::function<long()>& body) {
    if (!store.db || store.pid != getpid() || !sqlite3_get_autocommit(store.db) || store.Exec("BEGIN") != SQLITE_OK)
        return true;
    const int64_t before = sqlite3_total_changes64(store.db);
    bool changed = true;
    try {
        changed = body() == kRegSuccess && sqlite3_total_changes64(store.db) != before;
    } catch (...) {
    }
    store.Exec("ROLLBACK");
    return changed;
}

// The store's file or its disk failed the write (a full disk, an I/O error): the write is lost.
bool IsStorageFailure(int rc) {
    rc &= 0xff;
    return rc == SQLITE_FULL || rc == SQLITE_IOERR;
}

}  // namespace

long Transact(bool write, const std::function<long()>& body, const std::string* target) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (write && store.readOnly) return kRegAccessDenied;
    const bool placement = placementWrites > 0;
    // The setting the body named as it ran (it runs again on a retry).
    auto named = [target] { return target ? *target : std::string(); };
    // Writes after a lost batch would leave the store holding some of the deferral's writes
    // without the ones before them. Only those that would have changed something are lost
    // (most of a close's writes set a value as it stands).
    if (write && store.batchLost) {
        if (!placement && WouldChange(store, body)) store.AddLost(named());
        return kRegAccessDenied;
    }
    if (long result = kRegSuccess; store.batch && store.db && RunInBatch(store, write, body, target, &result))
        return result;
    const auto deadline = Clock::now() + kRetryLimit;
    for (;;) {
        const bool wasOpen = store.db && store.pid == getpid();
        int rc = store.EnsureOpen();
        if (rc != SQLITE_OK) {
            if (IsBusy(rc) && Clock::now() < deadline) {
                Pause();
                continue;
            }
            return ToRegCode(rc);
        }
        if (write && !store.writeRefusal.empty()) return kRegAccessDenied;
        // A deferral begun before the store was opened (a first start's first calls open it)
        // takes its calls into its batch from here on.
        if (long result = kRegSuccess; !wasOpen && store.deferSync > 0 && !store.batchLost && !store.readOnly &&
                                       store.writeRefusal.empty() && store.BeginBatch() &&
                                       RunInBatch(store, write, body, target, &result))
            return result;
        try {
            Check(store.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN"));
            const int64_t changesBefore = sqlite3_total_changes64(store.db);
            long result;
            try {
                result = body();
                Check(store.Exec(result == kRegSuccess || !write ? "COMMIT" : "ROLLBACK"));
            } catch (...) {
                store.Exec("ROLLBACK");
                throw;
            }
            // An earlier loss of what this write set is made good.
            if (write && result == kRegSuccess && !placement && store.Held(named())) store.WriteNote();
            if (write && result == kRegSuccess && sqlite3_total_changes64(store.db) != changesBefore)
                store.placementsRefused.clear();  // there was room
            return result;
        } catch (const Busy&) {
            if (Clock::now() > deadline) return kRegAccessDenied;
            Pause();
        } catch (const Failure& failure) {
            store.error = sqlite3_errstr(failure.rc);
            if (write && IsStorageFailure(failure.rc) && placement) {
                store.RemarkPlacements(store.error);
            } else if (write && IsStorageFailure(failure.rc)) {
                // Said now, and through the note at the next start, as a deferral's loss is.
                store.AddLost(named());
                store.lostReason = store.error;
                if (store.deferSync == 0) store.TellLostWrites();
            }
            return ToRegCode(failure.rc);
        } catch (const std::bad_alloc&) {
            return kRegNotEnoughMemory;
        }
    }
}

void Shutdown() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.db && store.pid == getpid()) store.Close();
    store.db = nullptr;
    store.cache.clear();
}

void UseReadOnly(bool readOnly) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.readOnly == readOnly) return;
    if (store.db && store.pid == getpid()) store.Close();
    store.db = nullptr;
    store.cache.clear();
    store.readOnly = readOnly;
}

std::string DeferSync(bool defer, bool callerSays) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!defer && store.deferSync == 0) return {};
    store.deferSync += defer ? 1 : -1;
    if (store.deferSync != (defer ? 1 : 0)) return {};  // an inner deferral
    if (!store.db || store.pid != getpid() || store.readOnly || !store.writeRefusal.empty())
        return defer ? std::string() : store.TellLostWrites(callerSays);
    if (defer) {
        store.Exec("PRAGMA synchronous=NORMAL");
        store.BeginBatch();
        return {};
    }
    store.EndBatch();
    std::string lost = store.TellLostWrites(callerSays);
    // The commits made meanwhile are all in the write-ahead log: one sync of it makes them
    // as lasting as a synced commit each.
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(store.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
        wal->pMethods)
        wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL);
    else
        store.Exec("PRAGMA wal_checkpoint(PASSIVE)");
    store.Exec("PRAGMA synchronous=FULL");
    return lost;
}

void KeepPlacements(bool on) { placementWrites += on ? 1 : -1; }

std::string ValueTarget(const std::string& keyPath, std::string_view valueFold) {
    return keyPath + kTargetMark + 'v' + std::string(valueFold);
}
std::string KeyMadeTarget(const std::string& keyPath) { return keyPath + kTargetMark + 'm'; }
std::string KeyDeletedTarget(const std::string& keyPath) { return keyPath + kTargetMark + 'd'; }

std::string UnsavedReason() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.db && store.pid == getpid() && !store.writeRefusal.empty()) return store.writeRefusal;
    if (const int64_t count = store.UnsavedCount(); count > 0)
        return "could not save " + ChangesText(count, WhyLost(store.unsavedReason)) + ": " + HeldInstead(count);
    if (!store.placementsRefused.empty()) return PlacementsText(store.placementsRefused);
    return {};
}

int64_t UnsavedCount() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.UnsavedCount();
}

std::vector<std::string> TakeNotices() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return std::exchange(store.notices, {});
}

std::vector<std::string> TakeRemarks() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return std::exchange(store.remarks, {});
}

std::string LastError() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.error;
}

}  // namespace halvarn::regdb
