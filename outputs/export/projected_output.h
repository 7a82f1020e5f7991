#pragma once
// The projected output kind: for each matching job it loads the job's map option, runs the
// job's exporter on the set (grids in the available-data tree's folder, the file in the job's
// folder), logs and archives what was written. The concrete outputs only choose the exporter.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outputs/export/exporter_settings.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CGeostationaryProjectedExporter;

class CProjectedOutputJob : public CDataOutputJob {
public:
    CProjectedOutputJob() { CProjectedOutputJob::SetDefaults(); }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Adds the "User products" sub-key (indexed texts) to the base's values; the exporter
    // settings live under "Exporter settings".
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    std::string GetDescription() const override;
    // "Data: " and the planes asked for, then the map option on a line of its own.
    virtual std::string DescribeData() const;

    // Every product the job dialog listed, ticked or not.
    std::vector<std::string> userProducts;
    CProjectedExporterSettings exporterSettings;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CProjectedOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 6000;
    CProjectedOutputSettings();

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    CDataOutputJob* CreateJob() const override;
    void TakeMapOverlaysFolder(const std::string& folder) override { mapOverlaysFolder = folder; }

    // Not stored: the presentation layer passes its map overlays folder in.
    std::string mapOverlaysFolder;

protected:
    CProjectedOutputSettings(int32_t outputTypeId, const std::string& kindName);
};

class CProjectedOutput : public CDataOutput {
public:
    explicit CProjectedOutput(CLayer* layer, int32_t outputTypeId = CProjectedOutputSettings::kOutputTypeId);
    ~CProjectedOutput() override;

    void Reset() override;
    bool Produce(CDataOutputJob* job) override;
    bool FinishJob() override;
    // Removes the export temporaries an end without clean-up left in the jobs' folders.
    void Start(const CDataOutputSettings* settings) override;
    std::string BuildOutputName(bool withExtension) override;
    // Deletes any exporter; a concrete output then makes its own and answers whether it did.
    virtual bool CreateExporter();
    // Hands the exporter over (none when there is none).
    std::unique_ptr<CGeostationaryProjectedExporter> TakeExporter() { return std::move(m_pExporter); }
    // A new exporter of the projected output kind registered under the id (the dialogs use
    // one for the format's name, extension and checks); none for any other kind.
    static std::unique_ptr<CGeostationaryProjectedExporter> CreateExporterOfKind(int32_t outputTypeId);

    // Bytes an export of these settings onto a width x height map needs in the grid folder and
    // in the output folder (the planes until the file is written, and the file).
    static void EstimateBytes(const CProjectedExporterSettings& settings, int width, int height, uint64_t* gridBytes,
                              uint64_t* fileBytes);

protected:
    // False when either folder (or the one file system holding both) has less room than the
    // export needs, with *why saying where and how much and *full naming the folder that lacks
    // it (the first, when both do); *never is set when the export needs more than that folder's
    // whole disk holds, so that no room made there will do.
    bool CheckExportSpace(const std::string& gridFolder, const std::string& outputFolder, uint64_t gridBytes,
                          uint64_t fileBytes, std::string* why, std::string* full = nullptr, bool* never = nullptr);
    // The jobs whose export was said to never fit their folder's disk (job id, folder): alarmed
    // once, not with every set.
    std::set<std::pair<uint32_t, std::string>> m_neverFits;

    std::unique_ptr<CGeostationaryProjectedExporter> m_pExporter;
    // The map options folder (empty: the user's); tests point it elsewhere.
    std::string m_strMapOptionsBase;

public:
    void SetMapOptionsBase(const std::string& folder) { m_strMapOptionsBase = folder; }
};

}  // namespace halvarn
