#include "platform/registry_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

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

    // Opens the connection when needed; answers an SQLite result code.
    int EnsureOpen();
    int OpenForWriting(const std::string& path);
    int OpenForReading(const std::string& path);
    int Fail(int rc, std::string reason);
    void Close();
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
// mode is tightened. Anything else (a link, a device, another user's file) is left alone.
bool PrepareFile(const std::string& path, std::string* reason) {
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
    if ((st.st_mode & 07777) == 0600) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now {};
    // Only the file just inspected: the path may have been replaced in between.
    if (fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) fchmod(fd, 0600);
    if (fd >= 0) close(fd);
    return true;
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

int Store::Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void Store::Close() {
    for (auto& entry : cache) sqlite3_finalize(entry.second);
    cache.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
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
        error.clear();
    }
    return rc;
}

int Store::OpenForWriting(const std::string& path) {
    std::string reason;
    if (!PrepareFile(path, &reason)) return Fail(SQLITE_CANTOPEN, reason);
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return Fail(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const auto deadline = Clock::now() + kRetryLimit;
    for (;;) {
        // Switching to WAL and creating the tables both need the file to themselves for a
        // moment; another process opening it at the same time answers busy.
        rc = Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) rc = Exec("PRAGMA synchronous=FULL");
        if (rc == SQLITE_OK) rc = Exec("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            rc = Exec(kSchema);
            if (rc == SQLITE_OK) rc = Exec("COMMIT");
            if (rc != SQLITE_OK) Exec("ROLLBACK");
        }
        if (rc == SQLITE_OK || !IsBusy(rc) || Clock::now() > deadline) break;
        Pause();
    }
    return rc == SQLITE_OK ? rc : Fail(rc, sqlite3_errmsg(db));
}

int Store::OpenForReading(const std::string& path) {
    struct stat st {};
    std::string reason = Inspect(path, &st);
    if (!reason.empty()) return Fail(SQLITE_CANTOPEN, reason);
    // A store with a writer has its -wal file; one without is read as immutable, which takes
    // no locks and makes no -wal or -shm file beside it.
    struct stat wal {};
    const bool hasWriter = lstat((path + "-wal").c_str(), &wal) == 0;
    const std::string uri = "file:" + UriPath(path) + (hasWriter ? "?mode=ro" : "?immutable=1");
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

long Transact(bool write, const std::function<long()>& body) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (write && store.readOnly) return kRegAccessDenied;
    const auto deadline = Clock::now() + kRetryLimit;
    for (;;) {
        int rc = store.EnsureOpen();
        if (rc != SQLITE_OK) {
            if (IsBusy(rc) && Clock::now() < deadline) {
                Pause();
                continue;
            }
            return ToRegCode(rc);
        }
        try {
            Check(store.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN"));
            long result;
            try {
                result = body();
                Check(store.Exec(result == kRegSuccess || !write ? "COMMIT" : "ROLLBACK"));
            } catch (...) {
                store.Exec("ROLLBACK");
                throw;
            }
            return result;
        } catch (const Busy&) {
            if (Clock::now() > deadline) return kRegAccessDenied;
            Pause();
        } catch (const Failure& failure) {
            store.error = sqlite3_errstr(failure.rc);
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

std::string LastError() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.error;
}

}  // namespace halvarn::regdb
