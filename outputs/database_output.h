#pragma once
// Database outputs: each completed product is added to a database file instead of becoming a
// file of its own. CDatabaseOutput drives one product: open the job's database, trim old data
// when the job asks, hand the product's input files one by one to the kind, close again.
// CSQLiteDatabaseOutput supplies the job's SQLite file, CLightningDatabaseOutput makes it a
// lightning database. The database is open only while one product is produced.
//
// Output-type ids: 2100 "SQLite database", 2110 "Lightning database"; the lightning readers'
// outputs 2111 (GOES GLM) and 2112 (MTG LI) are the ones the factories create.
#include <cstdint>
#include <memory>
#include <string>

#include "outputs/database.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CAcquiredFile;
class CAvailableDataProduct;
class CAvailableDataSegment;
class CLightningFileReader;

class CDatabaseOutputJob : public CDataOutputJob {
public:
    static constexpr int kMinTrimDays = 1;
    static constexpr int kMaxTrimDays = 366;

    CDatabaseOutputJob() { CDatabaseOutputJob::SetDefaults(); }
    // "Delete data: Yes, over N days old" or "Delete data: No".
    std::string GetTrimDescription() const;

    bool trim;               // delete old data before adding
    uint32_t trimThreshold;  // age in whole days beyond which data is deleted

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CSQLiteDatabaseOutputJob : public CDatabaseOutputJob {
public:
    CSQLiteDatabaseOutputJob() { CSQLiteDatabaseOutputJob::SetDefaults(); }
    std::string GetDescription() const override;

    std::string databasePath;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CSQLiteDatabaseOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 2100;
    CSQLiteDatabaseOutputSettings() { SetKind(kOutputTypeId, "SQLite database", false); }
    CDataOutputJob* CreateJob() const override;

protected:
    CSQLiteDatabaseOutputSettings(int32_t id, const char* name) { SetKind(id, name, false); }
};

class CLightningDatabaseOutputSettings : public CSQLiteDatabaseOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 2110;
    CLightningDatabaseOutputSettings() : CSQLiteDatabaseOutputSettings(kOutputTypeId, "Lightning database") {}
};

class CDatabaseOutput : public CDataOutput {
public:
    explicit CDatabaseOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(2000); }
    ~CDatabaseOutput() override;

    bool Produce(CDataOutputJob* job) override;

    // The next input file into *path (empty when none is left); false on failure. The base
    // gives the selected segment's file once.
    virtual bool GetNextFile(std::string* path);
    virtual bool OpenDatabase() { return false; }
    virtual bool AddFile(const std::string& /*path*/) { return false; }
    virtual bool CloseDatabase();

    CDatabase* GetDatabase() const { return m_pDatabase.get(); }

protected:
    std::unique_ptr<CDatabase> m_pDatabase;
    CAvailableDataProduct* m_pProduct = nullptr;
    CAvailableDataSegment* m_pSegment = nullptr;
    CAcquiredFile* m_pFile = nullptr;
};

class CSQLiteDatabaseOutput : public CDatabaseOutput {
public:
    explicit CSQLiteDatabaseOutput(CLayer* layer) : CDatabaseOutput(layer) { SetOutputTypeId(2100); }
    // Opens the job's file when a kind made the database object; the plain kind opens nothing.
    bool OpenDatabase() override;
};

class CLightningDatabaseOutput : public CSQLiteDatabaseOutput {
public:
    explicit CLightningDatabaseOutput(CLayer* layer) : CSQLiteDatabaseOutput(layer) { SetOutputTypeId(2110); }
    bool OpenDatabase() override;

protected:
    // Reads one product file with reader and adds it as one data set, logging any failure.
    bool AddLightningFile(CLightningFileReader& reader, const std::string& path, const std::string& source);
};

// Enters the SQLite and lightning database settings and the two lightning outputs (2111 GOES
// GLM, 2112 MTG LI) in the output factories.
void RegisterDatabaseOutputs();

}  // namespace halvarn
