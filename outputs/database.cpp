/*
 * Carries SQL and values to SQLite over one connection and brings rows, results and error text
 * back. Statements take two routes: Execute compiles text and may hand out a kept statement to
 * walk with Step and the column getters, while Prepared caches statements by their text for
 * binding and repeated runs. Both lists belong to the connection, so Close finalises them before
 * it closes the handle. Execute and the prepared route share StepWithRetry, which waits out a busy
 * database, and failures leave their reason in m_strError.
 */
#include "outputs/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace halvarn {

namespace {

constexpr const char* kNotOpen = "The database is not open";
constexpr const char* kInvalidQuery = "Invalid query";

// The handle given to callers is the SQLite statement pointer itself under an opaque type, so the
// cast changes no value. Find decides whether it may be used.
sqlite3_stmt* Raw(CDatabaseStatement* statement) { return reinterpret_cast<sqlite3_stmt*>(statement); }

// Taken from the steady clock, so a change of the system time can neither stretch nor cut short a
// busy wait.
uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsBusy(int result) {
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517,
    // gives 517 & 0xff = 5, which is SQLITE_BUSY.
    const int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

bool CDatabase::TrimOlderThan(int days) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Widened before the multiplication so that a large day count cannot overflow an int. With
    // days = 2 the cut-off lies 172800 seconds before now.
    return Trim(now - static_cast<int64_t>(days) * 86400);
}

CSQLiteDatabase::~CSQLiteDatabase() {
    Close();
    // A close that failed (a statement still busy) is forced here: nothing may leak.
    if (m_pDatabase) {
        sqlite3_close_v2(m_pDatabase);
        m_pDatabase = nullptr;
    }
}

bool CSQLiteDatabase::Open(const std::string& path, bool readOnly, bool createSchema) {
    // If the old connection refuses to close it stays in place and nothing new is opened, so its
    // handle is not overwritten.
    if (!Close()) return false;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // NOMUTEX leaves out SQLite's own lock on the connection: two threads must not use this object
    // at the same time.
    const int result = sqlite3_open_v2(path.c_str(), &m_pDatabase, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    m_strError = sqlite3_errstr(result);
    if (result != SQLITE_OK) {
        // The handle of a failed open is no open database: released now, so IsOpen stays false.
        sqlite3_close_v2(m_pDatabase);
        m_pDatabase = nullptr;
        return false;
    }
    // When the schema fails the result is false but the connection remains open, until Close or
    // the destructor ends it.
    return CreateSchemaIf(createSchema);
}

bool CSQLiteDatabase::Close() {
    if (!m_pDatabase) return true;
    // Both groups of statements go first, because sqlite3_close answers SQLITE_BUSY while any
    // statement of the connection is left. In that case the handle is kept and IsOpen stays true.
    const bool finalized = FinalizeAllStatements();
    FinalizePrepared();
    const int result = sqlite3_close(m_pDatabase);
    m_strError = sqlite3_errstr(result);
    if (result != SQLITE_OK) return false;
    m_pDatabase = nullptr;
    return finalized;
}

void CSQLiteDatabase::FinalizePrepared() {
    for (auto& [sql, statement] : m_prepared) sqlite3_finalize(statement);
    m_prepared.clear();
}

// Tries about every 10 ms until the step gives something other than busy or locked, or the
// time-out has passed. The time is tested after the sleep, so even a time-out of 0 costs one sleep
// before the busy result is returned.
int CSQLiteDatabase::StepWithRetry(sqlite3_stmt* statement) {
    const uint64_t start = NowMs();
    for (;;) {
        const int result = sqlite3_step(statement);
        if (!IsBusy(result)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (NowMs() - start > m_nBusyTimeoutMs) return result;
        // A reset makes the statement ready to run from its start again; its bound values survive.
        sqlite3_reset(statement);
    }
}

bool CSQLiteDatabase::Execute(const std::string& sql, CDatabaseStatement** handle) {
    if (handle) *handle = nullptr;
    if (!m_pDatabase) {
        m_strError = kNotOpen;
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    // The length counts the closing zero, which spares SQLite a copy of the text. No tail pointer
    // is taken, so only the first statement in sql is run.
    int result = sqlite3_prepare_v2(m_pDatabase, sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr);
    if (result != SQLITE_OK) {
        m_strError = sqlite3_errmsg(m_pDatabase);
        return false;
    }
    if (!statement) {  // only blanks or a comment: nothing to run
        m_strError = sqlite3_errstr(SQLITE_OK);
        return true;
    }
    result = StepWithRetry(statement);
    // Only a first row with a handle to receive it keeps the statement alive. A row without a
    // handle counts as success and the statement is finalised below.
    if (result == SQLITE_ROW && handle) {
        m_kept.push_back(statement);
        *handle = reinterpret_cast<CDatabaseStatement*>(statement);
        m_strError = sqlite3_errstr(SQLITE_ROW);
        return true;
    }
    const bool ok = result == SQLITE_ROW || result == SQLITE_DONE;
    const int finalized = sqlite3_finalize(statement);
    m_strError = ok ? sqlite3_errstr(finalized) : sqlite3_errstr(result);
    // The connection's message says more than the generic text, such as the name of a missing
    // table; a busy result keeps the generic one.
    if (!ok && !IsBusy(result) && m_pDatabase) m_strError = sqlite3_errmsg(m_pDatabase);
    return ok;
}

// Compares addresses without touching the statement, so a handle that was finalised earlier, or
// came from another connection, gives null instead of reaching SQLite.
sqlite3_stmt* CSQLiteDatabase::Find(CDatabaseStatement* handle) const {
    if (!handle) return nullptr;
    sqlite3_stmt* statement = Raw(handle);
    return std::find(m_kept.begin(), m_kept.end(), statement) != m_kept.end() ? statement : nullptr;
}

bool CSQLiteDatabase::Step(CDatabaseStatement* handle, bool* done) {
    sqlite3_stmt* statement = Find(handle);
    if (!statement) {
        m_strError = kInvalidQuery;
        return false;
    }
    // Steps once, with no busy retry. On failure *done is left as it was, and after the last row
    // the statement stays kept until it is finalised.
    const int result = sqlite3_step(statement);
    m_strError = sqlite3_errstr(result);
    if (result == SQLITE_ROW || result == SQLITE_DONE) {
        if (done) *done = result == SQLITE_DONE;
        return true;
    }
    return false;
}

bool CSQLiteDatabase::FinalizeStatement(CDatabaseStatement* handle) {
    sqlite3_stmt* statement = Find(handle);
    if (!statement) return false;
    // sqlite3_finalize repeats the error of the statement's last step, so false can mean an
    // earlier failure; the statement is gone either way.
    const int result = sqlite3_finalize(statement);
    m_strError = sqlite3_errstr(result);
    m_kept.erase(std::find(m_kept.begin(), m_kept.end(), statement));
    return result == SQLITE_OK;
}

// Reports through the text alone: one result per statement, joined by line breaks, and empty when
// none was kept. The return value is true in each case.
bool CSQLiteDatabase::FinalizeAllStatements() {
    std::string joined;
    for (size_t i = 0; i < m_kept.size(); ++i) {
        if (i > 0) joined += "\r\n";
        joined += sqlite3_errstr(sqlite3_finalize(m_kept[i]));
    }
    m_kept.clear();
    m_strError = joined;
    return true;
}

int64_t CSQLiteDatabase::GetLastInsertId() {
    if (!m_pDatabase) {
        m_strError = kNotOpen;
        return 0;
    }
    return sqlite3_last_insert_rowid(m_pDatabase);
}

std::string CSQLiteDatabase::GetColumnText(CDatabaseStatement* handle, int column) {
    sqlite3_stmt* statement = Find(handle);
    if (!statement) return {};
    const auto* text = sqlite3_column_text(statement, column);
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its length. Using it keeps embedded zeros; an SQL NULL becomes an empty string.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column))
                : std::string();
}

int32_t CSQLiteDatabase::GetColumnInt(CDatabaseStatement* handle, int column) {
    sqlite3_stmt* statement = Find(handle);
    // An SQL NULL reads as 0 too, so 0 does not tell a missing value from an unknown handle.
    return statement ? sqlite3_column_int(statement, column) : 0;
}

int64_t CSQLiteDatabase::GetColumnInt64(CDatabaseStatement* handle, int column) {
    sqlite3_stmt* statement = Find(handle);
    return statement ? sqlite3_column_int64(statement, column) : 0;
}

double CSQLiteDatabase::GetColumnDouble(CDatabaseStatement* handle, int column) {
    sqlite3_stmt* statement = Find(handle);
    return statement ? sqlite3_column_double(statement, column) : 0.0;
}

// --- Prepared statements and transactions -------------------------------------------------------

sqlite3_stmt* CSQLiteDatabase::Prepared(const char* sql) {
    if (!m_pDatabase) {
        m_strError = kNotOpen;
        return nullptr;
    }
    if (auto found = m_prepared.find(std::string_view(sql)); found != m_prepared.end()) {
        // A reset alone would keep the values of the previous use, so the bindings are cleared as
        // well; an unbound parameter then reads as NULL.
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_pDatabase, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK ||
        !statement) {
        // Blank SQL compiles to no statement and is treated as a failure here. The message is read
        // before finalising, which does nothing on null.
        m_strError = sqlite3_errmsg(m_pDatabase);
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_prepared.emplace(sql, statement);
    return statement;
}

// Leaves the statement where it stopped: a caller that walks rows must reset it when finished, as
// RunPrepared does.
int CSQLiteDatabase::StepPrepared(sqlite3_stmt* statement) {
    const int result = StepWithRetry(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        m_strError = IsBusy(result) ? sqlite3_errstr(result) : sqlite3_errmsg(m_pDatabase);
    }
    return result;
}

bool CSQLiteDatabase::RunPrepared(sqlite3_stmt* statement) {
    int result = StepPrepared(statement);
    while (result == SQLITE_ROW) result = StepPrepared(statement);
    // Reset on failure too, so that the cached statement does not stay active and hold its locks.
    sqlite3_reset(statement);
    if (result == SQLITE_DONE) m_strError = sqlite3_errstr(SQLITE_DONE);
    return result == SQLITE_DONE;
}

bool CSQLiteDatabase::CheckBind(int result) {
    if (result == SQLITE_OK) return true;
    m_strError = m_pDatabase ? sqlite3_errmsg(m_pDatabase) : sqlite3_errstr(result);
    return false;
}

bool CSQLiteDatabase::Begin() {
    // SQLite refuses a BEGIN inside an open transaction, so calls cannot be nested.
    sqlite3_stmt* statement = Prepared("BEGIN IMMEDIATE");
    return statement && RunPrepared(statement);
}

bool CSQLiteDatabase::Commit() {
    sqlite3_stmt* statement = Prepared("COMMIT");
    if (statement && RunPrepared(statement)) return true;
    Rollback();  // a commit that could not finish leaves nothing behind
    return false;
}

void CSQLiteDatabase::Rollback() {
    // SQLite ends a transaction by itself after some errors, and a ROLLBACK would then fail.
    if (!InTransaction()) return;
    const std::string error = m_strError;  // keep the reason of the failure
    if (sqlite3_stmt* statement = Prepared("ROLLBACK")) RunPrepared(statement);
    m_strError = error;
}

// SQLite turns autocommit off at BEGIN and on again once the transaction ends.
bool CSQLiteDatabase::InTransaction() const { return m_pDatabase && !sqlite3_get_autocommit(m_pDatabase); }

}  // namespace halvarn
