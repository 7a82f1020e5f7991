#pragma once
// The generic xRIT presentation layer family: the settings of every xRIT mission (data folder
// "Images" below the default folder, file types and outputs registered from the mission's
// table), its status (with a light copy of an xRIT tree) and the layer, which builds a
// mission's records, tree and outputs from the same table. Previews of xRIT layers change
// after they were archived (later segments), so archived previews are overwritten.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

// One file type of a mission and its output kinds, in the order the settings page lists them.
struct TMissionFileType {
    int32_t type;
    std::vector<int32_t> outputs;
};
using MissionTable = std::vector<TMissionFileType>;
// The mission's text of a file type code (without " (code)").
using FileTypeNamer = std::string (*)(int32_t type, bool withCode, bool codeOnlyIfUnnamed);

class CXRITPresentationLayerSettings : public CPresentationLayerSettings {
public:
    // The default folder joined with "Images".
    std::string GetDefaultFolder() const override;

protected:
    // Registers every file type of the table (named by namer) with its outputs, then points
    // every output at the data folder.
    void RegisterMission(const MissionTable& table, FileTypeNamer namer);
};

class CXRITPresentationLayerStatus : public CPresentationLayerStatus {
public:
    CXRITPresentationLayerStatus();
};

class CXRITPresentationLayer : public CPresentationLayer {
public:
    explicit CXRITPresentationLayer(const std::string& workingFolder = {});
    ~CXRITPresentationLayer() override;

protected:
    // A mission's set-up: its settings records, xRIT statuses, the tree, and the outputs of
    // the table, each made with this layer as owner. Out of memory leaves the rest undone.
    void SetupMission(std::unique_ptr<CPresentationLayerSettings> shared,
                      std::unique_ptr<CPresentationLayerSettings> working, std::unique_ptr<CAvailableData> tree,
                      const MissionTable& table);
};

}  // namespace halvarn
