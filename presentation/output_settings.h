#pragma once
// The persisted configuration of one presentation layer's outputs: an array (master switch)
// of file types, each holding the settings of its output kinds, each holding its jobs.
//
//   Outputs                                   "Enabled"; sub-key "File types"
//   Outputs\File types\<type code>            "Enabled"; sub-key "Outputs"
//   ...\Outputs\<output-type id>              "Enabled", "Default path", "Next job ID", the kind's
//                                             values; sub-keys "Default archive" and "Jobs"
//   ...\Jobs\<job id>                         the job's values; sub-keys "Archive", "Products"
//
// Output kinds register their settings classes by output-type id (RegisterDataOutputSettings),
// so this library creates the settings of kinds it does not know.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/archive_folders.h"
#include "foundation/settings.h"

namespace halvarn {

class CAvailableData;

class CDataOutputJob : public CSettings {
public:
    CDataOutputJob();
    CDataOutputJob(const CDataOutputJob&) = delete;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    virtual std::string GetTitle() const;
    virtual std::string GetDescription() const;
    virtual std::string DescribeService() const;
    virtual std::string DescribeDataType() const;
    virtual std::string DescribeProducts() const;
    virtual std::string DescribePath() const;
    virtual std::string DescribeArchiving() const;

    // The number of product indices: the highest index + 1 (0 without products), so a gap
    // left by a removed product never hides the products behind it.
    int GetProductCount() const;
    // The product name at an index; empty when the index holds none.
    std::string GetProduct(int index) const;
    // The names of indices 0 .. count - 1 that are not empty, joined by separator.
    std::string JoinProducts(const char* separator) const;

    uint32_t id;
    bool enabled;
    std::string name;
    std::string service;
    std::string subType;
    std::map<int, std::string> products;
    bool save;
    bool useDefaultPath;
    std::string path;
    std::string fileName;
    bool buildAutomatically;
    bool includeStream;
    bool includeService;
    bool includeSubType;
    bool includeProducts;
    bool includeTime;
    std::string timeFormat;
    bool useJobName;
    bool useOriginalName;
    bool useDefaultArchive;
    CDatedArchive archive;
    // The ids edits took from the job (in memory only): the states of those ids belong to a
    // job that is still there, not to a deleted one.
    std::set<uint32_t> earlierIds;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CDataOutputSettings : public CSettings {
public:
    CDataOutputSettings();
    CDataOutputSettings(const CDataOutputSettings&) = delete;
    ~CDataOutputSettings() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    virtual std::string GetJobTitle(size_t position) const;
    virtual std::string GetJobDescription(size_t position) const;
    // A new job of the kind (the base kind has none).
    virtual CDataOutputJob* CreateJob() const { return nullptr; }
    // The presentation layer's map overlays folder, handed to the kinds that draw overlays
    // (the others ignore it).
    virtual void TakeMapOverlaysFolder(const std::string& /*folder*/) {}

    // Appends a new job (a copy of source when given) and gives it the next id; null when
    // the kind makes no jobs. Dialogs belong to the user interface: here jobs are added as
    // they stand.
    CDataOutputJob* AddJob(const CDataOutputJob* source);
    // Gives the job the next id, so the framework starts its production afresh.
    bool EditJob(size_t position);
    // The job an edit took the id from; null when no job had it (the job was deleted).
    const CDataOutputJob* FindJobEditedFrom(uint32_t id) const;
    bool DeleteJob(size_t position);
    void DeleteAllJobs();
    CDataOutputJob* GetJob(size_t position) const { return position < jobs.size() ? jobs[position].get() : nullptr; }

    int32_t GetOutputTypeId() const { return outputTypeId_; }
    const std::string& GetKindName() const { return kindName_; }
    bool HasSettingsDialog() const { return hasSettingsDialog_; }

    bool enabled;
    std::string defaultPath;
    CDatedArchive defaultArchive;
    std::vector<std::unique_ptr<CDataOutputJob>> jobs;
    uint32_t nextJobId;

protected:
    void DescribeValues(CSettingsValues& values) override;
    void SetKind(int32_t outputTypeId, std::string kindName, bool hasSettingsDialog) {
        outputTypeId_ = outputTypeId;
        kindName_ = std::move(kindName);
        hasSettingsDialog_ = hasSettingsDialog;
    }

private:
    int32_t outputTypeId_ = 0;
    std::string kindName_ = "Output";
    bool hasSettingsDialog_ = false;
};

class CDataOutputSettingsType : public CSettings {
public:
    explicit CDataOutputSettingsType(std::string name = {});
    CDataOutputSettingsType(const CDataOutputSettingsType&) = delete;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    virtual std::string GetJobTitle(int32_t outputTypeId, size_t position) const;
    virtual std::string GetJobDescription(int32_t outputTypeId, size_t position) const;

    CDataOutputSettings* GetOrAddOutput(int32_t outputTypeId);
    CDataOutputSettings* FindOutput(int32_t outputTypeId) const;
    // The output-type ids in registration order.
    const std::vector<int32_t>& OutputIds() const { return order_; }
    const std::string& GetName() const { return name_; }

    bool enabled;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    std::string name_;
    std::map<int32_t, std::unique_ptr<CDataOutputSettings>> outputs_;
    std::vector<int32_t> order_;
};

class CDataOutputSettingsArray : public CSettings {
public:
    CDataOutputSettingsArray();
    CDataOutputSettingsArray(const CDataOutputSettingsArray&) = delete;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    CDataOutputSettingsType* GetOrAddType(int32_t fileTypeCode, const std::string& name);
    CDataOutputSettingsType* FindType(int32_t fileTypeCode) const;
    // The file type codes in registration order.
    const std::vector<int32_t>& TypeCodes() const { return order_; }

    bool enabled;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    std::map<int32_t, std::unique_ptr<CDataOutputSettingsType>> types_;
    std::vector<int32_t> order_;
};

// --- The settings factory -------------------------------------------------------------------
using DataOutputSettingsMaker = std::function<CDataOutputSettings*()>;
// Every id of ids creates the kind's settings through maker (a later registration of an id
// replaces the earlier one).
void RegisterDataOutputSettings(std::initializer_list<int32_t> ids, DataOutputSettingsMaker maker);
void UnregisterDataOutputSettings(int32_t id);
// A new settings object of the kind registered for the id; null for an unknown id.
CDataOutputSettings* CreateDataOutputSettings(int32_t outputTypeId);
// A new object of the same kind as settings (null for null).
CDataOutputSettings* CreateDataOutputSettings(const CDataOutputSettings* settings);

}  // namespace halvarn
