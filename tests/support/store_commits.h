#pragma once
// Whether the registry store has had a commit since the last look, seen through a connection
// of the test's own: SQLite's data_version changes whenever another connection commits a
// change, and stays when a transaction wrote nothing (nothing was flushed to disk).
#include <sqlite3.h>

#include <cstdint>

#include "platform/registry.h"

namespace halvarn::test {

class StoreCommits {
public:
    // The store must exist (any registry write makes it).
    StoreCommits() {
        sqlite3_open_v2(RegStorePath().c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        last_ = Version();
    }
    ~StoreCommits() { sqlite3_close(db_); }
    StoreCommits(const StoreCommits&) = delete;
    StoreCommits& operator=(const StoreCommits&) = delete;

    // True when some commit changed the store since the last call (or the construction).
    bool Since() {
        const int64_t now = Version();
        const bool changed = now != last_;
        last_ = now;
        return changed;
    }

private:
    int64_t Version() {
        sqlite3_stmt* q = nullptr;
        int64_t version = -1;
        if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            version = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
        return version;
    }

    sqlite3* db_ = nullptr;
    int64_t last_ = -1;
};

}  // namespace halvarn::test
