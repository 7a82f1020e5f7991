/*
 * Keeps lightning flashes and the product files they came from in two SQLite tables, and reads
 * them back thinned by time and place. A file goes in as a data set row, then its flashes carrying
 * that row's id, then a completion mark, which the searches for complete data sets require.
 * Methods that write in several steps use a scoped transaction that joins one already running, so
 * they nest under a single commit. Rows are decoded by position, which ties the reading code to
 * the schema's column order.
 */
#include "outputs/lightning_database.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace halvarn {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

constexpr const char* kInsertDataSet =
    "INSERT INTO LightningDataSets (StartTime, EndTime, Satellite, Source, Added) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kInsertFlash =
    "INSERT INTO LightningFlashes (LightningDataSetID, Time, TimeFraction, Duration, Latitude, Longitude) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kMarkComplete = "UPDATE LightningDataSets SET Complete=1, Added=?1 WHERE LightningDataSetID=?2";
constexpr const char* kTrimDataSets = "DELETE FROM LightningDataSets WHERE EndTime<?1";
// Run after kTrimDataSets: a flash is not judged by its own time but goes once its data set row is
// gone.
constexpr const char* kTrimFlashes =
    "DELETE FROM LightningFlashes WHERE NOT EXISTS(SELECT 1 FROM LightningDataSets WHERE "
    "LightningDataSetID=LightningFlashes.LightningDataSetID)";
constexpr const char* kSelectDataSet = "SELECT * FROM LightningDataSets WHERE LightningDataSetID=?1 LIMIT 1";
// Grouping leaves one flash per cell, its columns taken from a row of the group that SQLite picks.
// Times 1003 and 1004 share cell 200 while 1005 starts 201; latitudes 47.31 and 47.39 both give
// 236, 47.41 gives 237.
constexpr const char* kSelectFlashes =
    "SELECT * FROM LightningFlashes WHERE (Time BETWEEN ?1 AND ?2) GROUP BY CAST(Time/5 AS INTEGER), "
    "CAST(Latitude*5 AS INTEGER), CAST(Longitude*5 AS INTEGER) ORDER BY Time, LightningFlashID";
// An overlap is enough: for a span of 100 to 200, a set from 190 to 260 matches and one starting
// at 201 does not.
constexpr const char* kHasComplete =
    "SELECT LightningDataSetID FROM LightningDataSets WHERE EndTime>=?1 AND StartTime<=?2 AND Complete!=0 AND "
    "Added>=?3 LIMIT 1";
constexpr const char* kHasCompleteAfter =
    "SELECT LightningDataSetID FROM LightningDataSets WHERE EndTime>=?1 AND Complete!=0 LIMIT 1";
constexpr const char* kDeleteFlashesOf = "DELETE FROM LightningFlashes WHERE LightningDataSetID=?1";
constexpr const char* kDeleteDataSet = "DELETE FROM LightningDataSets WHERE LightningDataSetID=?1";

// A transaction of its own unless the caller runs one already; rolled back unless committed.
class CTransaction {
public:
    // Ownership is settled here, before Begin. Inside a caller's transaction Start and Commit do
    // nothing and return true, leaving commit or rollback to the caller.
    explicit CTransaction(CSQLiteDatabase& database) : database_(database), own_(!database.InTransaction()) {}
    ~CTransaction() {
        // Reached on early returns and also when Commit itself failed, since committed_ then stays
        // false.
        if (started_ && !committed_) database_.Rollback();
    }
    bool Start() { return !own_ || (started_ = database_.Begin()); }
    bool Commit() { return !own_ || (committed_ = database_.Commit()); }

private:
    CSQLiteDatabase& database_;
    bool own_;
    bool started_ = false;
    bool committed_ = false;
};

}  // namespace

// GetDataSet and GetFlashes decode SELECT * rows by index, so the column order must not change
// without them. IF NOT EXISTS allows repeated runs, but an edited column list does not reach a
// table that already exists. AUTOINCREMENT keeps the ids of deleted rows from being reused.
const char* const CLightningDatabase::kSchema[5] = {
    "CREATE TABLE IF NOT EXISTS LightningDataSets (LightningDataSetID INTEGER PRIMARY KEY AUTOINCREMENT, StartTime "
    "INTEGER DEFAULT 0, EndTime INTEGER DEFAULT 0, Satellite INTEGER DEFAULT 0, Source TEXT NOT NULL, Complete "
    "INTEGER DEFAULT 0, Added INTEGER DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS LightningDataSetTimeIndex ON LightningDataSets (StartTime, EndTime, Complete, Added)",
    "CREATE TABLE IF NOT EXISTS LightningFlashes (LightningFlashID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "LightningDataSetID INTEGER DEFAULT 0, Time INTEGER DEFAULT 0, TimeFraction REAL Default 0.0, Duration REAL "
    "DEFAULT 0.0, Latitude REAL DEFAULT 0.0, Longitude REAL DEFAULT 0.0)",
    "CREATE INDEX IF NOT EXISTS LightningFlashDataSetIndex ON LightningFlashes (LightningDataSetID)",
    "CREATE INDEX IF NOT EXISTS LightningFlashTimeIndex ON LightningFlashes (Time)",
};

double CLightningDatabase::FourDecimals(double value) {
    // The nearest double to the value printed with four decimals, as SQLite reads such text.
    char text[64];
    // For 47.123456 the text is 47.1235, and 0.00004 becomes 0. A huge value such as 1e300 does
    // not fit the 64 characters in fixed notation and is returned unrounded.
    const auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    if (printed.ec != std::errc()) return value;
    double parsed = value;
    std::from_chars(text, printed.ptr, parsed);
    return parsed;
}

bool CLightningDatabase::CreateSchema() {
    for (const char* statement : kSchema) {
        if (!Execute(statement)) return false;
    }
    return true;
}

// Binds values[0] to ?1, values[1] to ?2 and so on, so the list must follow the statement's
// parameter numbers.
bool CLightningDatabase::RunBoundIds(const char* sql, const std::vector<int64_t>& values) {
    sqlite3_stmt* statement = Prepared(sql);
    if (!statement) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!CheckBind(sqlite3_bind_int64(statement, static_cast<int>(i + 1), values[i]))) return false;
    }
    return RunPrepared(statement);
}

bool CLightningDatabase::HasRow(const char* sql, const std::vector<int64_t>& values) {
    if (!IsOpen()) return false;
    sqlite3_stmt* statement = Prepared(sql);
    if (!statement) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!CheckBind(sqlite3_bind_int64(statement, static_cast<int>(i + 1), values[i]))) return false;
    }
    const bool row = StepPrepared(statement) == SQLITE_ROW;
    sqlite3_reset(statement);
    return row;
}

bool CLightningDatabase::Trim(int64_t cutOff) {
    if (!IsOpen()) return false;
    CTransaction transaction(*this);
    // Data sets go first, because the second statement recognises flashes by their missing parent;
    // the chain stops at the first failure.
    return transaction.Start() && RunBoundIds(kTrimDataSets, {cutOff}) && RunBoundIds(kTrimFlashes, {}) && transaction.Commit();
}

bool CLightningDatabase::AddDataSet(TLightningDataSet* dataSet) {
    if (!dataSet || !IsOpen()) return false;
    dataSet->added = CTimeEx(Now());
    sqlite3_stmt* statement = Prepared(kInsertDataSet);
    if (!statement) return false;
    if (!CheckBind(sqlite3_bind_int64(statement, 1, dataSet->startTime.GetTime())) ||
        !CheckBind(sqlite3_bind_int64(statement, 2, dataSet->endTime.GetTime())) ||
        !CheckBind(sqlite3_bind_int(statement, 3, dataSet->satellite)) ||
        !CheckBind(sqlite3_bind_text(statement, 4, dataSet->source.data(), static_cast<int>(dataSet->source.size()),
                                     SQLITE_TRANSIENT)) ||
        !CheckBind(sqlite3_bind_int64(statement, 5, dataSet->added.GetTime())) || !RunPrepared(statement)) {
        return false;
    }
    dataSet->id = GetLastInsertId();
    return dataSet->id > 0;
}

namespace {

// Flashes go in by groups of this many rows per statement (6 values each), the rest one by one.
constexpr int kFlashesPerStatement = 64;

// Keeps the single-row insert up to VALUES and appends 64 groups of plain ? parameters. These
// number themselves from 1 to 64 * 6 = 384, the layout BindFlash computes. The string is static,
// so its c_str() stays valid between calls.
const std::string& InsertFlashGroup() {
    static const std::string sql = [] {
        std::string text = kInsertFlash;
        text.erase(text.find("VALUES ") + 7);
        for (int row = 0; row < kFlashesPerStatement; ++row) {
            if (row) text += ", ";
            text += "(?, ?, ?, ?, ?, ?)";
        }
        return text;
    }();
    return sql;
}

// SQLite stores a bound NaN as NULL, which a later read would return as 0.0, a plausible
// coordinate.
bool Usable(const TLightningFlash& flash) {
    return std::isfinite(flash.timeFraction) && std::isfinite(flash.duration) && std::isfinite(flash.latitude) &&
           std::isfinite(flash.longitude);
}

// Binds one flash at the row's six parameters.
void BindFlash(sqlite3_stmt* statement, int row, const TLightningFlash& flash) {
    // SQLite parameters count from 1: row 0 uses 1 to 6, row 63 uses 379 to 384. The single-row
    // insert is bound as row 0.
    const int first = row * 6 + 1;
    sqlite3_bind_int64(statement, first, flash.dataSetId);
    sqlite3_bind_int64(statement, first + 1, flash.time.GetTime());
    sqlite3_bind_double(statement, first + 2, CLightningDatabase::FourDecimals(flash.timeFraction));
    sqlite3_bind_double(statement, first + 3, CLightningDatabase::FourDecimals(flash.duration));
    sqlite3_bind_double(statement, first + 4, CLightningDatabase::FourDecimals(flash.latitude));
    sqlite3_bind_double(statement, first + 5, CLightningDatabase::FourDecimals(flash.longitude));
}

}  // namespace

// Each flash must already carry its dataSetId. With 150 usable flashes, two groups of 64 run and
// row ends at 22; those 22 are bound to the group statement but not executed there, so they are
// inserted singly afterwards.
bool CLightningDatabase::AddFlashes(const TLightningFlashList* flashes, size_t* skipped) {
    if (skipped) *skipped = 0;
    if (!flashes) return false;
    if (flashes->empty()) return true;
    if (!IsOpen()) return false;
    sqlite3_stmt* group = Prepared(InsertFlashGroup().c_str());
    sqlite3_stmt* single = group ? Prepared(kInsertFlash) : nullptr;
    if (!single) return false;
    // A million flashes are one commit, not a million.
    CTransaction transaction(*this);
    if (!transaction.Start()) return false;
    int row = 0;
    for (const TLightningFlash& flash : *flashes) {
        if (!Usable(flash)) {
            if (skipped) ++*skipped;
            continue;
        }
        BindFlash(group, row, flash);
        if (++row == kFlashesPerStatement) {
            if (!RunPrepared(group)) return false;
            row = 0;
        }
    }
    // The last partial group, flash by flash, in list order.
    if (row > 0) {
        const size_t rest = static_cast<size_t>(row);
        std::vector<const TLightningFlash*> tail;
        // Walks back from the end with the same Usable test as the main loop, so both agree on
        // which flashes are left; tail holds them reversed.
        for (auto it = flashes->rbegin(); it != flashes->rend() && tail.size() < rest; ++it) {
            if (Usable(*it)) tail.push_back(&*it);
        }
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
            BindFlash(single, 0, **it);
            if (!RunPrepared(single)) return false;
        }
    }
    return transaction.Commit();
}

// Added is overwritten with the current time, so HasCompleteDataSet compares against the moment of
// completion, not that of AddDataSet.
bool CLightningDatabase::MarkDataSetComplete(int64_t id) {
    if (id <= 0 || !IsOpen()) return false;
    return RunBoundIds(kMarkComplete, {Now(), id});
}

bool CLightningDatabase::AddFile(TLightningDataSet* dataSet, TLightningFlashList* flashes, int* stage) {
    // Holds the step under way: 3 also covers a null argument, a closed database and a failed
    // Begin, while a failing flash insert leaves 1.
    int failed = 3;
    // The lambda bounds the transaction's lifetime, so a rollback happens before the id is cleared
    // below. AddFlashes finds this transaction open and neither begins nor commits one itself.
    const bool ok = [&] {
        if (!dataSet || !flashes || !IsOpen()) return false;
        CTransaction transaction(*this);
        if (!transaction.Start()) return false;
        failed = 0;
        if (!AddDataSet(dataSet)) return false;
        for (TLightningFlash& flash : *flashes) flash.dataSetId = dataSet->id;
        failed = 1;
        if (!AddFlashes(flashes)) return false;
        failed = 2;
        if (!MarkDataSetComplete(dataSet->id)) return false;
        failed = 3;
        if (!transaction.Commit()) return false;
        dataSet->complete = true;
        return true;
    }();
    if (!ok && dataSet) dataSet->id = 0;
    if (stage) *stage = ok ? -1 : failed;
    return ok;
}

// An unknown id is not an error: the step gives SQLITE_DONE, the result is true and the record
// keeps its former contents.
bool CLightningDatabase::GetDataSet(int64_t id, TLightningDataSet* dataSet) {
    if (!dataSet || !IsOpen()) return false;
    sqlite3_stmt* statement = Prepared(kSelectDataSet);
    if (!statement || !CheckBind(sqlite3_bind_int64(statement, 1, id))) return false;
    const int result = StepPrepared(statement);
    if (result == SQLITE_ROW) {
        dataSet->id = sqlite3_column_int64(statement, 0);
        dataSet->startTime = CTimeEx(sqlite3_column_int64(statement, 1));
        dataSet->endTime = CTimeEx(sqlite3_column_int64(statement, 2));
        dataSet->satellite = sqlite3_column_int(statement, 3);
        const auto* text = sqlite3_column_text(statement, 4);
        dataSet->source = text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, 4))
                               : std::string();
        dataSet->complete = sqlite3_column_int64(statement, 5) != 0;
        dataSet->added = CTimeEx(sqlite3_column_int64(statement, 6));
    }
    sqlite3_reset(statement);
    return result == SQLITE_ROW || result == SQLITE_DONE;
}

bool CLightningDatabase::GetFlashes(int64_t start, int64_t end, TLightningFlashList* flashes,
                                    TLightningDataSetMap* dataSets) {
    if (flashes) flashes->clear();
    if (dataSets) dataSets->clear();
    if (!flashes || !IsOpen()) return false;
    sqlite3_stmt* statement = Prepared(kSelectFlashes);
    if (!statement || !CheckBind(sqlite3_bind_int64(statement, 1, start)) ||
        !CheckBind(sqlite3_bind_int64(statement, 2, end))) {
        return false;
    }
    // The rows are collected first: reading a data set reuses the connection's statements.
    int result;
    while ((result = StepPrepared(statement)) == SQLITE_ROW) {
        TLightningFlash flash;
        flash.id = sqlite3_column_int64(statement, 0);
        flash.dataSetId = sqlite3_column_int64(statement, 1);
        flash.time = CTimeEx(sqlite3_column_int64(statement, 2));
        flash.timeFraction = sqlite3_column_double(statement, 3);
        flash.duration = sqlite3_column_double(statement, 4);
        flash.latitude = sqlite3_column_double(statement, 5);
        flash.longitude = sqlite3_column_double(statement, 6);
        flashes->push_back(flash);
    }
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) return false;
    if (dataSets) {
        for (const TLightningFlash& flash : *flashes) {
            // A data set is read once however many flashes share it. If its row is missing,
            // GetDataSet still succeeds and the map receives a default record with id 0.
            if (dataSets->count(flash.dataSetId)) continue;
            TLightningDataSet dataSet;
            if (!GetDataSet(flash.dataSetId, &dataSet)) return false;
            (*dataSets)[flash.dataSetId] = dataSet;
        }
    }
    return true;
}

bool CLightningDatabase::HasCompleteDataSet(int64_t addedSince, int64_t start, int64_t end) {
    // The list follows ?1 to ?3 of the statement, not this method's argument order.
    return HasRow(kHasComplete, {start, end, addedSince});
}

bool CLightningDatabase::HasCompleteDataSetAfter(int64_t time) { return HasRow(kHasCompleteAfter, {time}); }

bool CLightningDatabase::DeleteDataSet(int64_t id) {
    if (!IsOpen()) return false;
    CTransaction transaction(*this);
    // One transaction for both deletes, so a failure of the second does not leave a data set
    // stripped of its flashes.
    return transaction.Start() && RunBoundIds(kDeleteFlashesOf, {id}) && RunBoundIds(kDeleteDataSet, {id}) && transaction.Commit();
}

}  // namespace halvarn
