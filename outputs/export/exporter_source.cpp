/*
 * Keeps the solar zenith and azimuth grids of a projected export and passes them to the sink.
 * CreateSunGrids makes the files the settings call for, a subclass fills their rows, and
 * AddSunPlanes then registers them as planes. The flag gridsBuilt_ records whether the rows can be
 * reused; ReleaseGrids clears it.
 */
#include "outputs/export/exporter_source.h"

#include <algorithm>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"

namespace halvarn {

// The qualified call names the version that runs here: by now the subclass part is already
// destroyed.
CProjectedExporterSource::~CProjectedExporterSource() { CProjectedExporterSource::ReleaseGrids(); }

std::string CProjectedExporterSource::GetExtrasText(const CProjectedExporterSettings* settings) const {
    return settings && settings->additional ? "Solar zenith and azimuth" : "";
}

void CProjectedExporterSource::ReleaseGrids() {
    zenithGrid_.Release();
    azimuthGrid_.Release();
    gridsBuilt_ = false;
}

void CProjectedExporterSource::AddMessage(const std::string& message) {
    if (!message.empty() && std::find(messages_.begin(), messages_.end(), message) == messages_.end())
        messages_.push_back(message);
}

bool CProjectedExporterSource::SetTempFolder(const std::string& folder) {
    return ChooseWorkFolder(folder, tempFolder_);
}

// A grid that already has a row buffer is kept, since creating it again would discard its rows. A
// failure clears gridsBuilt_.
bool CProjectedExporterSource::CreateSunGrids() {
    if (!settings_ || !navigation_) return false;
    const int width = navigation_->GetDisplayWidth();
    bool ok = true;
    if ((settings_->calibrated || settings_->additional) && !zenithGrid_.HasRowBuffer())
        ok = zenithGrid_.SetFolder(tempFolder_) && zenithGrid_.Create(width, false);
    if (ok && settings_->additional && !azimuthGrid_.HasRowBuffer())
        ok = azimuthGrid_.SetFolder(tempFolder_) && azimuthGrid_.Create(width, false);
    if (!ok) gridsBuilt_ = false;
    return ok;
}

bool CProjectedExporterSource::AddSunPlanes() {
    if (!settings_) return false;
    if (!sink_ || !settings_->additional) return true;
    bool ok = true;
    const struct {
        CGrid<double>* grid;
        const char* name;
    } planes[] = {{&zenithGrid_, "Solar zenith"}, {&azimuthGrid_, "Solar azimuth"}};
    // Both grids are tried even when the sink refuses one. DetachPath writes the row count and
    // closes the file, which also drops its lock, so a reader can open it.
    for (const auto& entry : planes) {
        if (!entry.grid->HasRowBuffer()) continue;
        CProjectedExporterPlane plane;
        plane.name = entry.name;
        plane.elementKind = CProjectedExporterPlane::kDouble;
        plane.wavelength = 0.0;
        plane.unitCode = CProjectedExporterPlane::kDegrees;
        // The grid keeps its file (and deletes it at its release); the plane only reads it.
        plane.gridPath = entry.grid->DetachPath(false);
        plane.ownsFile = false;
        if (!sink_->AddPlane(plane)) ok = false;
    }
    return ok;
}

}  // namespace halvarn
