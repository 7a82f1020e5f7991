/*
 * Sets the preview and output defaults of a presentation layer and builds its output tree from a
 * mission's table. Registration adds the file types and outputs first and then gives them their
 * default paths, while the overlay folder is handed over separately, to outputs that already
 * exist. The mission table is kept by pointer, not copied.
 */
#include "presentation/presentation_layer_settings.h"

#include "foundation/path_utils.h"

namespace halvarn {

void HandOverOverlayFolder(CDataOutputSettingsArray& outputs, const MissionTable& targets, const std::string& folder) {
    for (const TMissionFileType& target : targets) {
        CDataOutputSettingsType* type = outputs.FindType(target.type);
        if (!type) continue;
        for (int32_t id : target.outputs)
            if (CDataOutputSettings* output = type->FindOutput(id)) output->TakeMapOverlaysFolder(folder);
    }
}

// Passing false leaves the base class's values as its own constructor set them.
CPresentationLayerSettings::CPresentationLayerSettings() { ResetValues(false); }

void CPresentationLayerSettings::DescribeValues(CSettingsValues& values) {
    CLayerSettings::DescribeValues(values);
    // The default 800 also stands in ResetValues and in the member's initialiser, so change all
    // three together.
    values.Dword("Preview width", previewWidth, 800);
    values.Flag("Archive previews", archivePreviews, true);
    values.Record("Preview overlays", previewOverlays);
    values.Record("Outputs", outputs);
}

void CPresentationLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CLayerSettings::Reset(true);
    previewWidth = 800;
    archivePreviews = true;
    previewOverlays.SetDefaults();
    previewOverlays.gridsEnabled = false;
    previewOverlays.AddOverlay(true, "Preview borders", 0x0000FF, COverlay::kSolid, COverlay::kThin);
    previewOverlays.AddOverlay(true, "Preview lakes", 0xFF0000, COverlay::kSolid, COverlay::kThin);
    previewOverlays.AddOverlay(true, "Preview coastlines", 0x00FF00, COverlay::kSolid, COverlay::kThin);
    previewOverlays.AddOverlay(true, "Preview Antarctica", 0x00FF00, COverlay::kSolid, COverlay::kThin);
    outputs.SetDefaults();
}

void CPresentationLayerSettings::ApplyDefaultOutputPaths() {
    // A virtual call: while a mission's constructor runs, it reaches that class's override, not
    // one in a class derived further.
    const std::string folder = GetDefaultFolder();
    std::string archive;
    ResolveFolder(folder, "Archive", &archive, false);
    for (int32_t code : outputs.TypeCodes()) {
        CDataOutputSettingsType* type = outputs.FindType(code);
        if (!type) continue;
        for (int32_t id : type->OutputIds()) {
            if (CDataOutputSettings* output = type->FindOutput(id)) {
                output->defaultPath = folder;
                output->defaultArchive.path = archive;
            }
        }
    }
}

void CPresentationLayerSettings::RegisterMission(const MissionTable& table, FileTypeNamer namer) {
    missionTable_ = &table;
    for (const TMissionFileType& entry : table) {
        CDataOutputSettingsType* type = outputs.GetOrAddType(entry.type, namer(entry.type, false, false));
        if (!type) continue;
        for (int32_t id : entry.outputs) type->GetOrAddOutput(id);
    }
    // Must come last, because it walks only the outputs already registered.
    ApplyDefaultOutputPaths();
}

std::string CPresentationLayerSettings::MissionDataFolder() const {
    // Qualified to bypass a mission's override: one built on this method would otherwise call
    // itself without end.
    const std::string base = CSettings::GetDefaultFolder();
    if (base.empty()) return {};  // no home: no data folder rather than a relative one
    std::string folder;
    ResolveFolder(base, "Images", &folder, false);
    return folder;
}

}  // namespace halvarn
