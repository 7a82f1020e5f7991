// The SQLite wrapper and the lightning database on real files, with the sqlite3 program as the
// independent reader (schema, stored rows) and as the other connection that holds a lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outputs/lightning_database.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so compare only files known to exist.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A sqlite3 process that takes an exclusive lock on a file, tells it holds it through a marker
// file, keeps it for a while and lets it go.
class LockHolder {
public:
    // The constructor returns only when the marker exists or about five seconds have passed. It
    // cannot report a failure itself, so callers check Holding before they rely on the lock.
    LockHolder(const fs::path& database, const fs::path& marker, double seconds) {
        pipe_ = popen(("sqlite3 '" + database.string() + "' > /dev/null 2>&1").c_str(), "w");
        if (!pipe_) return;
        // The order matters: sqlite3 works through its input line by line, so the marker appears
        // after the lock was asked for, the sleep runs inside the open transaction and COMMIT then
        // releases the file.
        std::fprintf(pipe_, "BEGIN EXCLUSIVE;\nSELECT count(*) FROM sqlite_master;\n.shell touch '%s'\n.shell sleep %.2f\nCOMMIT;\n",
                     marker.c_str(), seconds);
        // Without the flush the script would stay in this process's buffer and the wait below
        // would run out.
        std::fflush(pipe_);
        // 500 rounds of 10 ms bound the wait at about five seconds.
        for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pclose waits for the process to end, so leaving the holder's scope also means that its lock
    // is gone.
    ~LockHolder() {
        if (pipe_) pclose(pipe_);
    }
    bool Holding(const fs::path& marker) const { return pipe_ && fs::exists(marker); }

private:
    FILE* pipe_ = nullptr;
};

class SQLiteWrapper : public ::testing::Test {
protected:
    // Declared first because the file path below is built from it.
    test::TempDir dir;
    fs::path file = dir / "test.db";
};

TEST_F(SQLiteWrapper, StatementsAreKeptOnlyForRowsTheCallerWalks) {
    CSQLiteDatabase db;
    ASSERT_TRUE(db.Open(file.string(), false, false));
    ASSERT_TRUE(db.Execute("CREATE TABLE t (a INTEGER, b TEXT)"));
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1, 'one'), (2, 'two')"));
    EXPECT_EQ(db.GetLastInsertId(), 2);

    // Without a place for the handle: stepped once, finalised.
    EXPECT_TRUE(db.Execute("SELECT * FROM t"));
    EXPECT_EQ(db.GetKeptStatementCount(), 0u);
    // With a place and no row: a null handle.
    CDatabaseStatement* statement = reinterpret_cast<CDatabaseStatement*>(&db);
    // The handle starts as a meaningless non-null pointer, so finding null afterwards proves that
    // Execute wrote it.
    EXPECT_TRUE(db.Execute("SELECT * FROM t WHERE a > 5", &statement));
    EXPECT_EQ(statement, nullptr);
    EXPECT_EQ(db.GetKeptStatementCount(), 0u);
    // With a row: kept until finalised, rows walked with the getters and Step.
    ASSERT_TRUE(db.Execute("SELECT a, b FROM t ORDER BY a", &statement));
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(db.GetKeptStatementCount(), 1u);
    std::vector<std::string> rows;
    bool done = false;
    // Execute has already stepped onto the first row, so a row is read before each Step. Stepping
    // first would lose row 1; done becomes true when no further row follows.
    while (!done) {
        rows.push_back(std::to_string(db.GetColumnInt64(statement, 0)) + db.GetColumnText(statement, 1));
        ASSERT_TRUE(db.Step(statement, &done));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1one", "2two"}));
    EXPECT_TRUE(db.FinalizeStatement(statement));
    EXPECT_EQ(db.GetKeptStatementCount(), 0u);
    // A finalised handle is no longer one.
    EXPECT_FALSE(db.FinalizeStatement(statement));
    // The getters answer a dead handle with an empty text or 0 instead of failing, so such a
    // result alone does not prove that there was a row.
    EXPECT_EQ(db.GetColumnText(statement, 0), "");
    EXPECT_EQ(db.GetColumnDouble(statement, 0), 0.0);

    EXPECT_FALSE(db.Execute("SELEKT 1"));
    EXPECT_NE(db.GetErrorText().find("syntax error"), std::string::npos);
}

TEST_F(SQLiteWrapper, FailuresLeaveTheirText) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. Each returns the
        // outcome that has to be false.
        bool (*run)(CSQLiteDatabase&, const fs::path&);
        std::string text;
    };
    // The first row opens the database before it steps, so its failure comes from the null handle
    // and not from a closed database. The second relies on the id being 0 when nothing is open.
    const Case cases[] = {
        {"Step on a null handle",
         [](CSQLiteDatabase& db, const fs::path& f) { return db.Open(f.string(), false, false) && db.Step(nullptr, nullptr); },
         "Invalid query"},
        {"last insert id when closed",
         [](CSQLiteDatabase& db, const fs::path&) { return db.GetLastInsertId() != 0; }, "The database is not open"},
        {"Execute when closed", [](CSQLiteDatabase& db, const fs::path&) { return db.Execute("SELECT 1"); },
         "The database is not open"},
        {"read-only open of a missing file",
         [](CSQLiteDatabase& db, const fs::path& f) { return db.Open((f.parent_path() / "none.db").string(), true, false); },
         "unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, so neither an open connection nor an error text carries over.
        CSQLiteDatabase db;
        EXPECT_FALSE(c.run(db, file));
        EXPECT_EQ(db.GetErrorText(), c.text);
        // Only the failed open is checked for this, because the row with the null handle rightly
        // leaves its database open.
        if (std::string(c.what).find("open of") != std::string::npos) {
            EXPECT_FALSE(db.IsOpen());
        }
    }
    CDatabase base;  // the base's operations are stubs
    EXPECT_FALSE(base.IsOpen());
    EXPECT_FALSE(base.Close());  // forwards to the stub FinalizeAllStatements
    EXPECT_FALSE(base.CreateSchema());
    // With false there is nothing to create, which counts as success, although the stub
    // CreateSchema itself reports failure.
    EXPECT_TRUE(base.CreateSchemaIf(false));
    EXPECT_EQ(base.GetBusyTimeout(), 5000u);
}

TEST_F(SQLiteWrapper, CloseFinalisesKeptStatementsAndOpenClosesFirst) {
    CSQLiteDatabase db;
    ASSERT_TRUE(db.Open(file.string(), false, false));
    CDatabaseStatement* a = nullptr;
    CDatabaseStatement* b = nullptr;
    ASSERT_TRUE(db.Execute("SELECT 1", &a));
    ASSERT_TRUE(db.Execute("SELECT 2", &b));
    EXPECT_EQ(db.GetKeptStatementCount(), 2u);
    EXPECT_TRUE(db.Close());
    EXPECT_EQ(db.GetKeptStatementCount(), 0u);
    EXPECT_FALSE(db.IsOpen());

    ASSERT_TRUE(db.Open(file.string(), false, false));
    ASSERT_TRUE(db.Execute("SELECT 1", &a));
    ASSERT_TRUE(db.Execute("SELECT 2", &b));
    EXPECT_TRUE(db.FinalizeAllStatements());
    // One text is collected per finalised statement, joined by a line break. "not an error" is
    // SQLite's own message for success, so the error text is not empty after a call that worked.
    EXPECT_EQ(db.GetErrorText(), "not an error\r\nnot an error");
    // Opening again closes the old connection, with whatever it kept.
    ASSERT_TRUE(db.Execute("SELECT 3", &a));
    ASSERT_TRUE(db.Open((dir / "other.db").string(), false, false));
    EXPECT_EQ(db.GetKeptStatementCount(), 0u);
    EXPECT_TRUE(db.IsOpen());
}

TEST_F(SQLiteWrapper, BusyDatabaseIsRetriedUntilTheLockGoesOrTheTimeOut) {
    if (!test::HaveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
    CSQLiteDatabase db;
    ASSERT_TRUE(db.Open(file.string(), false, false));
    ASSERT_TRUE(db.Execute("CREATE TABLE t (a INTEGER)"));
    using Clock = std::chrono::steady_clock;
    {
        // The lock outlasts the time-out: the statement fails with the busy text. A short
        // time-out keeps the test quick; HALVARN_BUSY_TIMEOUT_MS=5000 runs it at the default.
        const char* wanted = std::getenv("HALVARN_BUSY_TIMEOUT_MS");
        // A short time-out is enough for the check because the lock's duration below is derived
        // from it.
        const uint32_t timeout = wanted ? static_cast<uint32_t>(std::atoi(wanted)) : 300;
        const fs::path marker = dir / "held1";
        // The lock has to outlast two refused calls, the insert and Begin, each of which may wait
        // the full time-out. With 300 ms it is held for 0.6 + 1.4 = 2 seconds.
        LockHolder holder(file, marker, 2 * timeout / 1000.0 + 1.4);
        ASSERT_TRUE(holder.Holding(marker));
        db.SetBusyTimeout(timeout);
        const auto start = Clock::now();
        EXPECT_FALSE(db.Execute("INSERT INTO t VALUES (1)"));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // Failing earlier would mean that the statement was not retried for the whole time-out.
        EXPECT_GE(waited.count(), timeout);
        std::printf("busy statement failed after %lld ms (time-out %u ms)\n", static_cast<long long>(waited.count()), timeout);
        EXPECT_EQ(db.GetErrorText(), "database is locked");
        // A plain deferred BEGIN takes no lock in SQLite and would succeed here. Begin must
        // therefore ask for its lock at once, so that a busy file shows before any work is done.
        EXPECT_FALSE(db.Begin());
        EXPECT_EQ(db.GetErrorText(), "database is locked");
    }
    {
        // The lock goes within the time-out: the statement succeeds.
        const fs::path marker = dir / "held2";
        // 0.3 seconds is far below the default time-out of five, so the insert waits and then goes
        // through.
        LockHolder holder(file, marker, 0.3);
        ASSERT_TRUE(holder.Holding(marker));
        db.SetBusyTimeout(CDatabase::kDefaultBusyTimeoutMs);
        EXPECT_TRUE(db.Execute("INSERT INTO t VALUES (2)"));
        EXPECT_TRUE(db.Begin());
        EXPECT_TRUE(db.Execute("INSERT INTO t VALUES (3)"));
        EXPECT_TRUE(db.Commit());
    }
    // A separate process reads the result, so it sees only what was committed. Value 1 is absent
    // because its insert timed out.
    EXPECT_EQ(test::CommandOutput("sqlite3 '" + file.string() + "' 'SELECT group_concat(a) FROM t'"), "2,3\n");
}

// --- The lightning database ---------------------------------------------------------------------

class LightningDatabase : public ::testing::Test {
protected:
    // Every test starts with a new file whose schema is created by the third argument.
    void SetUp() override { ASSERT_TRUE(db.Open(file.string(), false, true)); }

    static TLightningFlash Flash(int64_t time, double fraction, double duration, double latitude, double longitude) {
        TLightningFlash flash;
        flash.time = CTimeEx(time);
        flash.timeFraction = fraction;
        flash.duration = duration;
        flash.latitude = latitude;
        flash.longitude = longitude;
        return flash;
    }
    // The list is taken by value because AddFile wants a pointer it may write through. The id
    // returned is the one AddFile puts into the set. EXPECT is used since the ASSERT macros need a
    // function that returns void.
    int64_t AddSet(int64_t start, int64_t end, TLightningFlashList flashes, const std::string& source = "GLM") {
        TLightningDataSet set;
        set.startTime = CTimeEx(start);
        set.endTime = CTimeEx(end);
        set.satellite = 7;
        set.source = source;
        EXPECT_TRUE(db.AddFile(&set, &flashes)) << db.GetErrorText();
        return set.id;
    }
    // The statement goes to the shell between single quotes, so it must not contain any itself.
    std::string Query(const std::string& sql) { return test::CommandOutput("sqlite3 '" + file.string() + "' '" + sql + "'"); }

    // The directory comes before the database, so on destruction the connection is closed before
    // its file is removed.
    test::TempDir dir;
    fs::path file = dir / "Lightning.db";
    CLightningDatabase db;
};

TEST_F(LightningDatabase, ANewFileHoldsTheSchemaAndNothingElseAndReopeningChangesNothing) {
    if (!test::HaveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
    // The connection is closed first, so the program and the byte comparison below see the file as
    // it stays on disk.
    db.Close();
    std::string expected;
    for (const char* statement : CLightningDatabase::kSchema) {
        // Each schema statement has to contain " IF NOT EXISTS", 14 characters long; without it
        // the replace would throw.
        std::string text = statement;
        // sqlite3 shows the statements as created, without "IF NOT EXISTS" and with a semicolon.
        text.replace(text.find(" IF NOT EXISTS"), 14, "");
        expected += text + ";\n";
        // SQLite adds this table itself when the first AUTOINCREMENT table is created, so it is
        // listed straight after that one.
        if (text.rfind("CREATE TABLE LightningDataSets", 0) == 0) expected += "CREATE TABLE sqlite_sequence(name,seq);\n";
    }
    EXPECT_EQ(test::CommandOutput("sqlite3 '" + file.string() + "' .schema"), expected);
    const std::string before = Read(file);
    ASSERT_TRUE(db.Open(file.string(), false, true));
    db.Close();
    // Opening with the schema flag runs on an existing file too, and must not change a single byte
    // of it.
    EXPECT_EQ(Read(file), before);
}

TEST_F(LightningDatabase, AFileGoesInWholeAsOneCompleteDataSet) {
    // The values are chosen for the rounding to four decimals: 0.99996 becomes 1.0, 51.123456
    // becomes 51.1235 and -0.00004 becomes 0.0 without a sign.
    const int64_t id = AddSet(1000, 1020, {Flash(1005, 0.99996, 0.5, 51.123456, -0.00004), Flash(1006, 0.25, 0, 1, 2)});
    ASSERT_GT(id, 0);
    TLightningDataSet read;
    ASSERT_TRUE(db.GetDataSet(id, &read));
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.startTime.GetTime(), 1000);
    EXPECT_EQ(read.endTime.GetTime(), 1020);
    EXPECT_EQ(read.satellite, 7);
    EXPECT_EQ(read.source, "GLM");
    // The time of adding comes from the clock, so a few seconds of difference are allowed.
    EXPECT_LE(std::abs(read.added.GetTime() - CTimeEx::GetCurrentTime().GetTime()), 5);
    // Four decimals, as the values were always written.
    EXPECT_EQ(Query("SELECT LightningDataSetID, Time, TimeFraction, Duration, Latitude, Longitude FROM LightningFlashes"),
              std::to_string(id) + "|1005|1.0|0.5|51.1235|0.0\n" + std::to_string(id) + "|1006|0.25|0.0|1.0|2.0\n");

    // An empty list: no flash, yet the data set is complete.
    const int64_t empty = AddSet(2000, 2020, {});
    ASSERT_TRUE(db.GetDataSet(empty, &read));
    EXPECT_TRUE(read.complete);
    // Unknown ids: no row, the record stays as it was.
    read.source = "kept";
    EXPECT_TRUE(db.GetDataSet(999, &read));
    EXPECT_EQ(read.source, "kept");
    for (int64_t bad : {0, -5}) EXPECT_FALSE(db.MarkDataSetComplete(bad));
    // Ids of 0 and below are refused, but an unknown positive id is a valid update that touches no
    // row and succeeds.
    EXPECT_TRUE(db.MarkDataSetComplete(999));
}

TEST_F(LightningDatabase, UnusableFlashesAndQuotesNeverBreakTheStatement) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Four of the six flashes carry one value that is not finite, each in a different field; times
    // 10 and 15 are the usable ones.
    TLightningFlashList flashes = {Flash(10, 0.1, 0.1, 1, 1), Flash(11, nan, 0, 1, 1), Flash(12, 0, inf, 1, 1),
                                   Flash(13, 0, 0, nan, 1), Flash(14, 0, 0, 1, -inf), Flash(15, 0.5, 0.2, 2, 2)};
    const int64_t id = AddSet(0, 20, flashes, "O'Brien \"GLM\"; DROP TABLE LightningFlashes; --");
    TLightningDataSet read;
    ASSERT_TRUE(db.GetDataSet(id, &read));
    EXPECT_EQ(read.source, "O'Brien \"GLM\"; DROP TABLE LightningFlashes; --");
    EXPECT_EQ(Query("SELECT group_concat(Time) FROM LightningFlashes"), "10,15\n");
    size_t skipped = 0;
    // Skipped flashes are no failure: the call returns true and reports their number separately.
    EXPECT_TRUE(db.AddFlashes(&flashes, &skipped));
    EXPECT_EQ(skipped, 4u);
}

TEST_F(LightningDatabase, AFailureRollsBackThatFileOnly) {
    AddSet(0, 20, {Flash(10, 0, 0, 1, 1)});
    // A trigger refuses a flash; its file leaves nothing, not even an incomplete data set.
    ASSERT_TRUE(db.Execute("CREATE TRIGGER refuse BEFORE INSERT ON LightningFlashes WHEN NEW.Latitude > 89 BEGIN "
                           "SELECT RAISE(ABORT, 'refused'); END"));
    TLightningDataSet set;
    set.source = "x";
    // The first flash passes the trigger and the second, at latitude 90, is refused, so a row has
    // already been prepared for storing when the failure comes.
    TLightningFlashList flashes = {Flash(30, 0, 0, 1, 1), Flash(31, 0, 0, 90, 1)};
    // The preset -1 shows that the stage is really written; a refusal among the flashes reports 1.
    int stage = -1;
    EXPECT_FALSE(db.AddFile(&set, &flashes, &stage));
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(db.GetErrorText(), "refused");
    // RAISE(ABORT) undoes only its own statement. The data set row goes only if AddFile rolls the
    // transaction back, and an open transaction would block the next file.
    EXPECT_FALSE(db.InTransaction());
    // One row each, from the set added before the trigger existed.
    EXPECT_EQ(Query("SELECT count(*) FROM LightningDataSets; SELECT count(*) FROM LightningFlashes"), "1\n1\n");
    // The connection goes on working.
    AddSet(40, 60, {Flash(50, 0, 0, 1, 1)});
    EXPECT_EQ(Query("SELECT count(*) FROM LightningDataSets WHERE Complete=1"), "2\n");
}

TEST_F(LightningDatabase, TrimKeepsADataSetThatEndsAtTheCutOffAndDropsOrphans) {
    // This set ends at 100, before the cut-off of 200, and is dropped with its flash. The next one
    // ends exactly at 200 and stays.
    const int64_t old = AddSet(0, 100, {Flash(50, 0, 0, 1, 1)});
    const int64_t edge = AddSet(100, 200, {Flash(150, 0, 0, 1, 1)});
    ASSERT_TRUE(db.Trim(200));
    TLightningDataSet read;
    // Since a missing row also returns true, the untouched -1 is the proof that the set is gone.
    read.id = -1;
    ASSERT_TRUE(db.GetDataSet(old, &read));
    EXPECT_EQ(read.id, -1);
    ASSERT_TRUE(db.GetDataSet(edge, &read));
    EXPECT_EQ(read.id, edge);
    EXPECT_EQ(Query("SELECT group_concat(Time) FROM LightningFlashes"), "150\n");
    // TrimOlderThan counts whole days back from now.
    ASSERT_TRUE(db.TrimOlderThan(1));
    EXPECT_EQ(Query("SELECT count(*) FROM LightningDataSets; SELECT count(*) FROM LightningFlashes"), "0\n0\n");

    const int64_t gone = AddSet(0, 10, {Flash(5, 0, 0, 1, 1)});
    // Deleting a set must take its flashes along, or they would stay behind without a set to
    // belong to.
    EXPECT_TRUE(db.DeleteDataSet(gone));
    EXPECT_EQ(Query("SELECT count(*) FROM LightningFlashes"), "0\n");
}

TEST_F(LightningDatabase, TheDisplayQueryKeepsOneFlashPerCell) {
    struct Case {
        // The rows pin down the cells. Seconds 100 and 101 share one, 100 and 105 do not.
        // Latitudes -0.15 and 0.15 merge although 0.3 degrees apart, because both truncate to cell
        // 0, while 1.0 and 1.2 stay separate.
        const char* what;
        TLightningFlashList flashes;
        int64_t start, end;
        size_t expected;
    };
    const Case cases[] = {
        {"both sides of the equator in cell 0", {Flash(100, 0, 0, -0.15, 10.0), Flash(101, 0, 0, 0.15, 10.0)}, 0, 1000, 1},
        {"different time cells", {Flash(100, 0, 0, 1, 1), Flash(105, 0, 0, 1, 1)}, 0, 1000, 2},
        {"different latitude cells", {Flash(100, 0, 0, 1.0, 1), Flash(100, 0, 0, 1.2, 1)}, 0, 1000, 2},
        {"both ends included", {Flash(100, 0, 0, 1, 1), Flash(200, 0, 0, 1, 1)}, 100, 200, 2},
        {"start after end", {Flash(100, 0, 0, 1, 1)}, 200, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the flashes are cleared; the data sets of earlier rows remain in the file.
        ASSERT_TRUE(db.Execute("DELETE FROM LightningFlashes"));
        const int64_t id = AddSet(0, 1000, c.flashes);
        TLightningFlashList flashes;
        TLightningDataSetMap sets;
        ASSERT_TRUE(db.GetFlashes(c.start, c.end, &flashes, &sets));
        EXPECT_EQ(flashes.size(), c.expected);
        // Although older sets cover the same period, the map holds just the sets that the returned
        // flashes belong to, and none when no flash is found.
        EXPECT_EQ(sets.size(), c.expected ? 1u : 0u);
        if (!sets.empty()) {
            EXPECT_EQ(sets.begin()->first, id);
        }
    }
    const int64_t now = CTimeEx::GetCurrentTime().GetTime();
    // The first argument is the earliest time of adding and the other two are the period wanted.
    // The sets cover 0 to 1000 and were added just now, so a later adding time or a period from
    // 2000 on finds nothing.
    EXPECT_TRUE(db.HasCompleteDataSet(now - 60, 500, 600));
    EXPECT_FALSE(db.HasCompleteDataSet(now + 60, 500, 600));
    EXPECT_FALSE(db.HasCompleteDataSet(now - 60, 2000, 3000));
    // The limit is inclusive: the sets end at 1000, which satisfies 1000 but not 1001.
    EXPECT_TRUE(db.HasCompleteDataSetAfter(1000));
    EXPECT_FALSE(db.HasCompleteDataSetAfter(1001));
}

TEST_F(LightningDatabase, ClosedDatabaseRefusesEverythingButAnEmptyFlashList) {
    db.Close();
    TLightningDataSet set;
    TLightningFlashList none, one = {Flash(1, 0, 0, 0, 0)};
    EXPECT_FALSE(db.AddDataSet(&set));
    // An empty list leaves nothing to write, so it succeeds without a connection, while a null
    // pointer is refused.
    EXPECT_TRUE(db.AddFlashes(&none));
    EXPECT_FALSE(db.AddFlashes(&one));
    EXPECT_FALSE(db.AddFlashes(nullptr));
    EXPECT_FALSE(db.MarkDataSetComplete(1));
    EXPECT_FALSE(db.Trim(0));
    // The list still holds a flash at this point. The failing query empties it, so a caller never
    // takes old flashes for a result.
    EXPECT_FALSE(db.GetFlashes(0, 1, &one, nullptr));
    EXPECT_TRUE(one.empty());
    // Here the empty list does not help, since the data set row has to be written as well.
    EXPECT_FALSE(db.AddFile(&set, &none));
}

// The bound statements store what sqlite3 stores for the same records written as the text
// statements of the original design ("%.4f" values, the source between quotes).
TEST_F(LightningDatabase, BoundValuesStoreWhatTheTextStatementsStored) {
    if (!test::HaveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
    TLightningFlashList flashes;
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits and the divisor is 2^53, so each value is exact as a double and
        // lies from 0 up to but not including 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 500; ++i) {
        // C++ leaves the order in which the arguments are evaluated open, so compilers may deal
        // the numbers out differently. Both databases are filled from this one list, so the
        // comparison holds either way.
        flashes.push_back(Flash(700000000 + i, next(), next() * 3, next() * 160 - 80, next() * 360 - 180));
    }
    // These two flashes have values at or next to half a unit of the fourth decimal, where the
    // binary form of the number decides which way it rounds.
    flashes.push_back(Flash(1, 0.99996, 0.00005, 51.123456, -0.00005));
    flashes.push_back(Flash(2, 0.12345, 0.00015, -51.123450, 179.99995));
    const int64_t id = AddSet(100, 120, flashes, "GLM Flashes");

    const fs::path text = dir / "text.db";
    std::string script;
    for (const char* statement : CLightningDatabase::kSchema) script += std::string(statement) + ";\n";
    // The numbers repeat what AddSet stores: start 100, end 120 and satellite 7. Added is a plain
    // 0 because the query on the sets leaves that column out.
    script += "INSERT INTO LightningDataSets (StartTime, EndTime, Satellite, Source, Added) VALUES (100, 120, 7, 'GLM Flashes', 0);\n";
    script += "INSERT INTO LightningFlashes (LightningDataSetID, Time, TimeFraction, Duration, Latitude, Longitude) VALUES ";
    char group[256];
    for (size_t i = 0; i < flashes.size(); ++i) {
        const TLightningFlash& f = flashes[i];
        std::snprintf(group, sizeof group, "%s(%lld, %lld, %.4f, %.4f, %.4f, %.4f)", i ? ", " : "",
                      static_cast<long long>(id), static_cast<long long>(f.time.GetTime()), f.timeFraction, f.duration,
                      f.latitude, f.longitude);
        script += group;
    }
    script += ";\n";
    // The temporary stream is destroyed at the end of the statement, so the script is complete on
    // disk before sqlite3 reads it.
    std::ofstream(dir / "text.sql") << script;
    ASSERT_EQ(test::RunCommand("sqlite3 '" + text.string() + "' < '" + (dir / "text.sql").string() + "'"), 0);

    const std::string flashQuery = "SELECT * FROM LightningFlashes ORDER BY LightningFlashID";
    const std::string setQuery = "SELECT LightningDataSetID, StartTime, EndTime, Satellite, Source FROM LightningDataSets";
    // JSON output shows more digits than the default list, 51.12349999999999994 where that prints
    // 51.1235, so small differences become visible.
    const std::string bound = test::CommandOutput("sqlite3 -json '" + file.string() + "' '" + flashQuery + "'");
    EXPECT_EQ(bound, test::CommandOutput("sqlite3 -json '" + text.string() + "' '" + flashQuery + "'"));
    // This also guards the comparison above, which two empty outputs would pass.
    EXPECT_NE(bound.find("\"Latitude\":51.12349999999999994"), std::string::npos);
    EXPECT_EQ(test::CommandOutput("sqlite3 -json '" + file.string() + "' '" + setQuery + "'"),
              test::CommandOutput("sqlite3 -json '" + text.string() + "' '" + setQuery + "'"));
    // Bit for bit: every stored double equals the other file's.
    EXPECT_EQ(test::CommandOutput("sqlite3 '" + file.string() + "' \"ATTACH '" + text.string() +
                                  "' AS t; SELECT count(*) FROM LightningFlashes a JOIN t.LightningFlashes b USING "
                                  "(LightningFlashID) WHERE a.TimeFraction=b.TimeFraction AND a.Duration=b.Duration AND "
                                  "a.Latitude=b.Latitude AND a.Longitude=b.Longitude AND a.Time=b.Time\""),
              std::to_string(flashes.size()) + "\n");
}

}  // namespace
}  // namespace halvarn
