#include "platform/registry_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

    // Opens the connection when needed; answers an SQLite result code.
    int EnsureOpen();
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

// Creates the file with mode 0600 before SQLite sees it (SQLite would create it with the
// process umask), and tightens the mode of an existing one.
bool PrepareFile(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600) fchmod(fd, 0600);
    close(fd);
    return true;
}

int Store::Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void Store::Close() {
    for (auto& entry : cache) sqlite3_finalize(entry.second);
    cache.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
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
    if (path.empty() || !PrepareFile(path)) return SQLITE_CANTOPEN;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Close();
        return rc;
    }
    pid = getpid();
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
    if (rc != SQLITE_OK) Close();
    return rc;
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

}  // namespace halvarn::regdb
