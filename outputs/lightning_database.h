#pragma once
// CLightningDatabase: the SQLite file that keeps lightning flashes. Each product file is one
// data set (the span it covers, satellite, source, whether all its flashes are in) and its
// flashes. Every value is bound to a prepared statement; one product file goes in as one
// transaction, so a failure leaves nothing of that file behind.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/time_ex.h"
#include "outputs/database.h"

namespace halvarn {

struct TLightningDataSet {
    int64_t id = 0;
    CTimeEx startTime{0};
    CTimeEx endTime{0};
    int32_t satellite = -1;
    std::string source;
    bool complete = false;
    CTimeEx added{0};
};

struct TLightningFlash {
    int64_t id = 0;
    int64_t dataSetId = 0;
    CTimeEx time{0};
    double timeFraction = 0.0;
    double duration = 0.0;
    double latitude = 0.0;
    double longitude = 0.0;
};

using TLightningFlashList = std::vector<TLightningFlash>;
using TLightningDataSetMap = std::map<int64_t, TLightningDataSet>;

class CLightningDatabase : public CSQLiteDatabase {
public:
    // The schema, in the order it is created.
    static const char* const kSchema[5];

    bool CreateSchema() override;
    // Deletes the data sets that ended before the cut-off and the flashes left without one,
    // both in one transaction.
    bool Trim(int64_t cutOff) override;

    // Adds the data set row (incomplete, added now) and sets the record's id and added time.
    bool AddDataSet(TLightningDataSet* dataSet);
    // Adds every flash of the list, in list order; an empty list succeeds without a statement.
    // A flash with a value that is not finite is skipped (skipped counts them).
    bool AddFlashes(const TLightningFlashList* flashes, size_t* skipped = nullptr);
    bool MarkDataSetComplete(int64_t id);
    // One product file in one transaction: data set, flashes, completion. The data set's
    // id is set; each flash takes it. On failure nothing of the file is kept and stage tells
    // which step failed (0 data set, 1 flashes, 2 completion, 3 the transaction itself).
    bool AddFile(TLightningDataSet* dataSet, TLightningFlashList* flashes, int* stage = nullptr);

    bool GetDataSet(int64_t id, TLightningDataSet* dataSet);
    // One flash per cell of 5 s and 0.2 degrees between start and end (both included), in
    // order of time; map (optional) receives the data sets of the flashes.
    bool GetFlashes(int64_t start, int64_t end, TLightningFlashList* flashes, TLightningDataSetMap* dataSets);
    bool HasCompleteDataSet(int64_t addedSince, int64_t start, int64_t end);
    bool HasCompleteDataSetAfter(int64_t time);
    bool DeleteDataSet(int64_t id);

    // What the database stores for a value written with four decimals.
    static double FourDecimals(double value);

private:
    bool HasRow(const char* sql, const std::vector<int64_t>& values);
    bool RunBoundIds(const char* sql, const std::vector<int64_t>& values);
};

}  // namespace halvarn
