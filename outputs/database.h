#pragma once
// CDatabase: the database that a database output opens, fills and closes. CSQLiteDatabase
// implements it over one SQLite connection: statements compiled from SQL text, a retry loop
// for a busy or locked database (the library's own busy handler is not used), and the
// statements a caller keeps to walk their rows, finalised at the latest on close.
//
// Beside the SQL-text path it keeps prepared statements per connection (by their text), so
// values reach SQLite bound and never as part of a statement, and it runs transactions.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvarn {

// A statement that Execute handed out; valid until it is finalised or the database closes.
struct CDatabaseStatement;

class CDatabase {
public:
    static constexpr uint32_t kDefaultBusyTimeoutMs = 5000;

    CDatabase() = default;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    virtual ~CDatabase() = default;
    virtual bool IsOpen() const { return false; }
    virtual bool Close() { return FinalizeAllStatements(); }
    // Deletes data that ended before the cut-off (seconds since 1970 UTC).
    virtual bool Trim(int64_t /*cutOff*/) { return false; }
    virtual bool CreateSchema() { return false; }
    // Runs sql. With statement given, a first row keeps the statement open and hands it out
    // (null when there was no row); without it the rows are not walked.
    virtual bool Execute(const std::string& /*sql*/, CDatabaseStatement** /*statement*/ = nullptr) { return false; }
    virtual bool FinalizeStatement(CDatabaseStatement* /*statement*/) { return false; }
    virtual bool FinalizeAllStatements() { return false; }
    virtual int64_t GetLastInsertId() { return 0; }
    virtual std::string GetColumnText(CDatabaseStatement* /*statement*/, int /*column*/) { return {}; }
    virtual int32_t GetColumnInt(CDatabaseStatement* /*statement*/, int /*column*/) { return 0; }
    virtual int64_t GetColumnInt64(CDatabaseStatement* /*statement*/, int /*column*/) { return 0; }
    virtual double GetColumnDouble(CDatabaseStatement* /*statement*/, int /*column*/) { return 0.0; }
    virtual bool Step(CDatabaseStatement* /*statement*/, bool* /*done*/) { return false; }

    std::string GetErrorText() const { return m_strError; }
    uint32_t GetBusyTimeout() const { return m_nBusyTimeoutMs; }
    void SetBusyTimeout(uint32_t milliseconds) { m_nBusyTimeoutMs = milliseconds; }
    // Trim with the current time less the given number of whole days.
    bool TrimOlderThan(int days);
    bool CreateSchemaIf(bool create) { return create ? CreateSchema() : true; }

protected:
    uint32_t m_nBusyTimeoutMs = kDefaultBusyTimeoutMs;
    std::string m_strError;
};

class CSQLiteDatabase : public CDatabase {
public:
    CSQLiteDatabase() = default;
    ~CSQLiteDatabase() override;

    // Closes first; opens path read-only, or read-write and created when missing; then makes
    // sure of the schema when asked.
    bool Open(const std::string& path, bool readOnly, bool createSchema);

    bool IsOpen() const override { return m_pDatabase != nullptr; }
    bool Close() override;
    bool Execute(const std::string& sql, CDatabaseStatement** statement = nullptr) override;
    bool FinalizeStatement(CDatabaseStatement* statement) override;
    bool FinalizeAllStatements() override;
    int64_t GetLastInsertId() override;
    std::string GetColumnText(CDatabaseStatement* statement, int column) override;
    int32_t GetColumnInt(CDatabaseStatement* statement, int column) override;
    int64_t GetColumnInt64(CDatabaseStatement* statement, int column) override;
    double GetColumnDouble(CDatabaseStatement* statement, int column) override;
    bool Step(CDatabaseStatement* statement, bool* done) override;

    // Transactions. Begin takes the write lock at once (BEGIN IMMEDIATE) with the busy retry;
    // Rollback is harmless when no transaction is open.
    bool Begin();
    bool Commit();
    void Rollback();
    bool InTransaction() const;

    size_t GetKeptStatementCount() const { return m_kept.size(); }

protected:
    // The prepared statement of sql on this connection (compiled on first use, reset and with
    // its bindings cleared); null with the error text set on failure.
    sqlite3_stmt* Prepared(const char* sql);
    // Steps a prepared statement once, retrying a busy or locked database for up to the busy
    // time-out. The SQLite result; the error text is set for anything but a row or the end.
    int StepPrepared(sqlite3_stmt* statement);
    // Steps to the end (rows are not walked) and resets; true on success.
    bool RunPrepared(sqlite3_stmt* statement);
    // Sets the error text from a failed bind (result not SQLITE_OK); false then.
    bool CheckBind(int result);
    sqlite3* Handle() const { return m_pDatabase; }

private:
    sqlite3_stmt* Find(CDatabaseStatement* statement) const;
    int StepWithRetry(sqlite3_stmt* statement);
    void FinalizePrepared();

    sqlite3* m_pDatabase = nullptr;
    std::vector<sqlite3_stmt*> m_kept;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_prepared;
};

}  // namespace halvarn
