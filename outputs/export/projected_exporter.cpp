/*
 * Drives an export or a preview between a source, which builds the grids and planes, and a sink,
 * which writes them to a file. Run lets the source fill the sink, has the sink write, then
 * releases the planes, and notes a storage fault if either half failed on one. Preview uses the
 * source alone and draws into a target. The work folder is kept here and handed to both halves.
 */
#include "outputs/export/projected_exporter.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "outputs/export/grid.h"
#include "navigation/map_options.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/geostationary_source.h"
#include "outputs/export/preview_target.h"
#include "platform/file_helpers.h"

namespace halvarn {

CProjectedExporter::CProjectedExporter(const std::string& workFolder) { SetWorkFolder(workFolder); }

// Defined here because the unique_ptr members need the full source and sink types to delete them,
// and the header only declares those types.
CProjectedExporter::~CProjectedExporter() = default;

// A source or sink already set is not told here; Run and Preview pass the folder on before they
// use them.
bool CProjectedExporter::SetWorkFolder(const std::string& folder) {
    return ChooseWorkFolder(folder, workFolder_);
}

// Takes ownership and destroys the earlier source, so a pointer got from GetSource before is no
// longer valid. Null is allowed and makes Run and Preview return false.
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

// The first fault of a run is kept, and later ones do not replace it. The file system is asked
// only when the error itself is no storage fault: with errno left at 0 on a read-only disk, the
// fault becomes EROFS. Any other error is dropped, and GetStorageFault goes on returning 0.
void CProjectedExporter::NoteStorageFault(int error, const std::string& folder) {
    if (storageFault_ != 0) return;
    struct statvfs space{};
    if (!IsStorageFault(error) && ::statvfs(folder.c_str(), &space) == 0 && (space.f_flag & ST_RDONLY) != 0)
        error = EROFS;
    if (!IsStorageFault(error)) return;
    storageFault_ = error;
    storageFolder_ = folder;
}

bool CProjectedExporter::GetFirstWrittenFile(std::string* path) { return sink_ && sink_->GetFirstWrittenFile(path); }

bool CProjectedExporter::GetNextWrittenFile(std::string* path) { return sink_ && sink_->GetNextWrittenFile(path); }

bool CGeostationaryProjectedExporter::ExportProduct(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                                    CAvailableData* tree, CExportProgress* progress, bool freshBuild,
                                                    const std::string& mapOptionsBase) {
    if (!settings) return false;
    CReprojectionDefinition mapOption;
    if (!mapOption.LoadByName(settings->mapOption, mapOptionsBase, nullptr)) return false;
    // The navigation belongs to the local map option, so the pointer is good only until Run
    // returns.
    return Run(set, settings, &mapOption.navigation, tree, progress, freshBuild);
}

bool CGeostationaryProjectedExporter::Run(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                          CCartographicNavigation* navigation, CAvailableData* tree,
                                          CExportProgress* progress, bool freshBuild) {
    storageFault_ = 0;
    storageFolder_.clear();
    if (!source_ || !sink_) return false;
    if (progress && settings) {
        // One step for the grids, one a product if raw or calibrated data is wanted, and one for
        // the additional data: three raw products with additional data make five.
        const int products = settings->raw || settings->calibrated ? int(settings->products.size()) : 0;
        progress->SetStepCount(1 + products + (settings->additional ? 1 : 0), true);
    }
    if (freshBuild) source_->ReleaseGrids();
    source_->SetTempFolder(workFolder_);
    sink_->SetTempFolder(workFolder_);
    // The grids go into the work folder, the file beside its final name: a write that fails
    // there for want of room is told apart by its error.
    errno = 0;
    if (!source_->Export(set, settings, navigation, sink_.get(), tree, progress)) {
        NoteStorageFault(errno, workFolder_);
        return false;
    }
    sink_->SetStationName(stationName_);
    // Cleared again so that an error left behind by the source is not blamed on the output's
    // folder; calls that succeed do not reset errno.
    errno = 0;
    const bool written = sink_->CreateFile(settings, navigation, progress);
    // Saved at once, because releasing the planes may change errno. The planes go whether or not
    // the file was written.
    const int error = errno;
    sink_->ReleasePlanes();
    if (!written && settings) {
        const std::string& file = settings->fileName;
        // The slash stays in the folder, so "/a.pix" gives "/" and not an empty path; a name
        // without a slash means the current folder.
        const size_t slash = file.find_last_of('/');
        NoteStorageFault(error, slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1));
    }
    return written;
}

bool CGeostationaryProjectedExporter::Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                              CCartographicNavigation* navigation, CExportPreviewTarget* target,
                                              CAvailableData* tree, CExportProgress* progress, bool freshBuild) {
    if (!source_ || !target) return false;
    if (progress) progress->SetStepCount(2, true);
    if (freshBuild) source_->ReleaseGrids();
    source_->SetTempFolder(workFolder_);
    // No return may come between suspending and resuming, or the target would stay frozen; a
    // failed drawing passes through here too. Scrolling comes before resuming, so the redraw
    // already shows the origin.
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
