#pragma once
// The settings of every presentation layer ("Output" under the ingester's key): the preview
// width, the map overlays drawn on previews, whether previews are archived beside the data
// files, and the layer's whole output configuration (sub-key "Outputs").
//
// Mission presentation layers derive from it: their constructor registers the file types
// and output kinds of the mission's table (RegisterMission), and the layer makes its outputs
// from the very table the settings registered, so the two cannot differ. They override
// GetDefaultFolder with the mission's data folder (MissionDataFolder).
#include <cstdint>
#include <string>
#include <vector>

#include "navigation/overlays.h"
#include "layers/layer_settings.h"
#include "presentation/output_settings.h"

namespace halvarn {

// One file type of a mission and its output-type ids, in the order the settings page lists them.
struct TMissionFileType {
    int32_t type;
    std::vector<int32_t> outputs;
};
using MissionTable = std::vector<TMissionFileType>;
// The mission's text of a file type code (without " (code)").
using FileTypeNamer = std::string (*)(int32_t type, bool withCode, bool codeOnlyIfUnnamed);

// Writes folder as the map overlays folder of every output the targets name (file type, then
// output-type ids) that outputs holds; the others are skipped.
void HandOverOverlayFolder(CDataOutputSettingsArray& outputs, const MissionTable& targets, const std::string& folder);

class CPresentationLayerSettings : public CLayerSettings {
public:
    CPresentationLayerSettings();
    CPresentationLayerSettings(const CPresentationLayerSettings&) = delete;
    CPresentationLayerSettings& operator=(const CPresentationLayerSettings& other) {
        CopyFrom(other);
        return *this;
    }

    void SetDefaults() override { ResetValues(true); }
    // With includeBase the layer settings too; the outputs keep their registered types.
    void ResetValues(bool includeBase);
    // Every registered output's default path becomes the data folder (GetDefaultFolder),
    // its default archive that folder's "Archive".
    void ApplyDefaultOutputPaths();
    // The table the record was registered from (null for a bare record).
    const MissionTable* GetMissionTable() const { return missionTable_; }

    uint32_t previewWidth = 800;
    COverlays previewOverlays;
    bool archivePreviews = true;
    CDataOutputSettingsArray outputs;

protected:
    void DescribeValues(CSettingsValues& values) override;
    // Registers every file type of the table (named by namer) with its outputs, in table order
    // (output kinds the factory does not know are left out), then points every output at the
    // data folder. The table must outlive the record.
    void RegisterMission(const MissionTable& table, FileTypeNamer namer);
    // The default folder joined with "Images" (empty without a default folder).
    std::string MissionDataFolder() const;

private:
    const MissionTable* missionTable_ = nullptr;
};

}  // namespace halvarn
