#include "outputs/export/projected_exporter.h"

#include "outputs/export/grid.h"
#include "navigation/map_options.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/geostationary_source.h"
#include "outputs/export/preview_target.h"

namespace halvarn {

CProjectedExporter::CProjectedExporter(const std::string& workFolder) { SetWorkFolder(workFolder); }

CProjectedExporter::~CProjectedExporter() = default;

bool CProjectedExporter::SetWorkFolder(const std::string& folder) {
    return ChooseWorkFolder(folder, workFolder_);
}

void CProjectedExporter::SetSource(std::unique_ptr<CGeostationaryProjectedExporterSource> source) {
    source_ = std::move(source);
    if (source_) source_->SetTempFolder(workFolder_);
}

void CProjectedExporter::SetSink(std::unique_ptr<CProjectedExporterSink> sink) {
    sink_ = std::move(sink);
    if (sink_) sink_->SetTempFolder(workFolder_);
}

std::string CProjectedExporter::GetFormatName() const { return sink_ ? sink_->GetFormatName() : std::string(); }

std::string CProjectedExporter::GetExtension() const { return sink_ ? sink_->GetExtension() : std::string(); }

bool CProjectedExporter::SupportsProjection(int projectionCode) const {
    return sink_ && sink_->SupportsProjection(projectionCode);
}

bool CProjectedExporter::SupportsEarthModel(int projectionCode, int spheroidCode) const {
    return sink_ && sink_->SupportsEarthModel(projectionCode, spheroidCode);
}

std::string CProjectedExporter::DescribeData(const CProjectedExporterSettings* settings) const {
    const std::string kinds = sink_ ? sink_->GetDataKindText(settings) : std::string();
    const std::string extras = source_ ? source_->GetExtrasText(settings) : std::string();
    if (kinds.empty()) return extras;
    if (extras.empty()) return kinds;
    return kinds + ", " + extras;
}

bool CProjectedExporter::GetFirstWrittenFile(std::string* path) { return sink_ && sink_->GetFirstWrittenFile(path); }

bool CProjectedExporter::GetNextWrittenFile(std::string* path) { return sink_ && sink_->GetNextWrittenFile(path); }

bool CGeostationaryProjectedExporter::ExportProduct(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                                    CAvailableData* tree, CExportProgress* progress, bool freshBuild,
                                                    const std::string& mapOptionsBase) {
    if (!settings) return false;
    CReprojectionDefinition mapOption;
    if (!mapOption.LoadByName(settings->mapOption, mapOptionsBase, nullptr)) return false;
    return Run(set, settings, &mapOption.navigation, tree, progress, freshBuild);
}

bool CGeostationaryProjectedExporter::Run(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                          CCartographicNavigation* navigation, CAvailableData* tree,
                                          CExportProgress* progress, bool freshBuild) {
    if (!source_ || !sink_) return false;
    if (progress && settings) {
        const int products = settings->raw || settings->calibrated ? int(settings->products.size()) : 0;
        progress->SetStepCount(1 + products + (settings->additional ? 1 : 0), true);
    }
    if (freshBuild) source_->ReleaseGrids();
    source_->SetTempFolder(workFolder_);
    sink_->SetTempFolder(workFolder_);
    if (!source_->Export(set, settings, navigation, sink_.get(), tree, progress)) return false;
    sink_->SetStationName(stationName_);
    const bool written = sink_->CreateFile(settings, navigation, progress);
    sink_->ReleasePlanes();
    return written;
}

bool CGeostationaryProjectedExporter::Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                              CCartographicNavigation* navigation, CExportPreviewTarget* target,
                                              CAvailableData* tree, CExportProgress* progress, bool freshBuild) {
    if (!source_ || !target) return false;
    if (progress) progress->SetStepCount(2, true);
    if (freshBuild) source_->ReleaseGrids();
    source_->SetTempFolder(workFolder_);
    target->SuspendDrawing();
    const bool drawn = source_->Preview(set, settings, navigation, target, tree, progress);
    target->ScrollToOrigin();
    target->ResumeDrawing();
    return drawn;
}

bool CGeostationaryProjectedExporter::PreviewFromDefinition(CAvailableDataTime* set,
                                                            CProjectedExporterSettings* settings,
                                                            CExportPreviewTarget* target, CAvailableData* tree,
                                                            CExportProgress* progress, bool freshBuild,
                                                            const std::string& mapOptionsBase) {
    if (!settings) return false;
    CReprojectionDefinition mapOption;
    if (!mapOption.LoadByName(settings->mapOption, mapOptionsBase, nullptr)) return false;
    return Preview(set, settings, &mapOption.navigation, target, tree, progress, freshBuild);
}

}  // namespace halvarn
