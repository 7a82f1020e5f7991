#pragma once
// The SQLite side of the registry store (internal to platform/registry*.cpp).
// One connection per process, used under one mutex. Every call of Transact runs its body in
// a transaction of its own (BEGIN IMMEDIATE for writes, so a second process waits rather
// than failing half-way), committed with synchronous=FULL; a body that meets SQLITE_BUSY is
// rolled back and run again, so bodies must not change anything outside the database.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvarn::regdb {

// Raised by Statement on SQLITE_BUSY / SQLITE_LOCKED: Transact retries the body.
struct Busy {};
// Raised by Statement on any other SQLite error.
struct Failure {
    int rc;
};

class Statement {
public:
    // sql must be a string literal: prepared statements are cached by its address.
    explicit Statement(const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& BindText(int index, std::string_view value);
    Statement& BindBlob(int index, const void* data, size_t size);
    bool Step();  // true while a row is available
    int64_t Int(int column);
    std::string Text(int column);
    std::string Blob(int column);

private:
    sqlite3_stmt* stmt_;
};

// Rows changed by the last statement.
int64_t Changes();
int64_t LastInsertId();

// What a write sets, named by the setting itself: a value by its key's path and its name, a key
// made or deleted by its path (folded, from the root: "\a\b"), never by the rows it lands in (the
// rows of keys a lost write made are given back, and taken by the next keys made). A write the
// store could not keep is a loss until a later write of the same setting is committed: the
// store then holds what the program holds.
std::string ValueTarget(const std::string& keyPath, std::string_view valueFold);
std::string KeyMadeTarget(const std::string& keyPath);
std::string KeyDeletedTarget(const std::string& keyPath);

// Runs body in a transaction; answers its result (committed when 0 or when the body is
// read-only, rolled back otherwise), or the registry code for a store that cannot be opened
// or written (5) or for memory exhaustion (8). A write's body names what it sets in *target
// (one of the targets above; left empty, the write names none and counts alone); null for reads.
long Transact(bool write, const std::function<long()>& body, const std::string* target = nullptr);

// Closes the connection; the next Transact opens it again.
void Shutdown();

// While set, the store is opened read-only and left exactly as it is; writes answer 5.
void UseReadOnly(bool readOnly);
// While set, the calls share one transaction, not synced; ending it commits and syncs it, so
// that the store keeps every write of it or none. The end of the outermost deferral answers the
// head of the sentence that says what it lost ("The settings store \"PATH\" could not save
// 1 changed setting (why)"), empty when it lost nothing; with callerSays that loss is the
// caller's to say, else it is one of the notices.
std::string DeferSync(bool defer, bool callerSays = false);
// While set on the calling thread (nesting), its writes keep no setting of the operator's but
// where a window was left: one the store cannot keep is no lost setting (not counted, not noted
// for the next start), and is said once a run as a remark.
void KeepPlacements(bool on);
// What keeps the settings this run wrote from being saved: settings the store could not keep and
// still lacks ("could not save 3 changed settings (database or disk is full): it still holds
// those settings as they were before"), a store that is not written ("is read-only"), or where
// windows were left refused since the last write it kept ("could not keep where windows were
// left (database or disk is full)"); empty while it holds every setting written.
std::string UnsavedReason();
// The count of settings this run wrote that the store lacks (the count the next start says).
int64_t UnsavedCount();
// What opening the store met that the operator must hear of, each once a run; taken.
std::vector<std::string> TakeNotices();
// Plain remarks for the log (placements the store could not keep), each once a run; taken.
std::vector<std::string> TakeRemarks();
// Why the store could not be opened or a statement failed last; empty after a good open.
std::string LastError();

}  // namespace halvarn::regdb
