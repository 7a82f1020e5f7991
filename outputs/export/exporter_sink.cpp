/*
 * Keeps the planes to export and carries a format's output from temporary file to finished file. A
 * format first runs the base CreateFile, which stores the settings, navigation and progress for
 * the later steps; one that writes a single file can then pass its writer to WriteOneFile. That
 * makes a locked temporary beside the target, lets the writer fill it, and either renames or
 * removes it, while a table ties the temporary's path to its lock. The sink also deletes the grid
 * files its planes own when they are released, at the latest in the destructor.
 */
#include "outputs/export/exporter_sink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdio>
#include <new>

#include "foundation/path_utils.h"
#include "navigation/cartographic_navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/export_temporaries.h"
#include "outputs/export/exporter_settings.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

CProjectedExporterSink::CProjectedExporterSink(std::string formatName, std::string extension)
    : formatName_(std::move(formatName)), extension_(std::move(extension)), dataTime_(86399) {}

namespace {

constexpr const char* kTempPrefix = "EXP";

}  // namespace

CProjectedExporterSink::~CProjectedExporterSink() {
    ReleasePlanes();
    CloseGrids();
    while (!locks_.empty()) Unlock(locks_.begin()->first);
}

int CProjectedExporterSink::RemoveLeftTemporaries(const std::string& folder) {
    return RemoveExportTemporariesLeft(folder);
}

void CProjectedExporterSink::Unlock(const std::string& tempPath) {
    const auto it = locks_.find(tempPath);
    if (it == locks_.end()) return;
    ReleaseExportTemporary(it->second);
    // tempPath may refer to this very entry's key, as in the destructor's loop, so it must not be
    // used after the erase.
    locks_.erase(it);
}

std::string CProjectedExporterSink::GetDataKindText(const CProjectedExporterSettings* settings) const {
    if (!settings) return {};
    std::string text;
    if (settings->raw) text = "Raw data";
    if (settings->calibrated) text += text.empty() ? "Calibrated data" : ", Calibrated data";
    return text;
}

// The base accepts everything; a format narrows it by overriding, and CanExport follows because it
// asks through the virtual calls.
bool CProjectedExporterSink::SupportsProjection(int) const { return true; }

bool CProjectedExporterSink::SupportsEarthModel(int, int) const { return true; }

bool CProjectedExporterSink::CanExport(const CCartographicNavigation* navigation) const {
    return navigation && SupportsProjection(navigation->projectionCode) &&
           SupportsEarthModel(navigation->projectionCode, navigation->spheroidCode);
}

bool CProjectedExporterSink::CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                                        CExportProgress* progress) {
    if (!settings || !navigation) return false;
    // Only the pointers are kept, so the objects must outlive the writing that follows.
    settings_ = settings;
    navigation_ = navigation;
    progress_ = progress;
    if (progress) progress->SetText(StrFormat("Creating %s file...", formatName_.c_str()));
    writtenFiles_.clear();
    writtenPosition_ = 0;
    return true;
}

bool CProjectedExporterSink::SetTempFolder(const std::string& folder) {
    return ChooseWorkFolder(folder, tempFolder_);
}

bool CProjectedExporterSink::AddPlane(const CProjectedExporterPlane& description) {
    try {
        planes_.push_back(std::make_unique<CProjectedExporterPlane>(description));
        return true;
    } catch (const std::bad_alloc&) {
        // Destroying a plane object leaves its file on disk, so the file is deleted explicitly;
        // the caller has handed it over whether or not the call succeeds.
        CProjectedExporterPlane(description).DeleteOwnedFile();
        return false;
    }
}

void CProjectedExporterSink::ReleasePlanes() {
    // Grids are closed first, as they may still be open on the files deleted next.
    CloseGrids();
    for (auto& plane : planes_) plane->DeleteOwnedFile();
    planes_.clear();
    planePosition_ = 0;
}

const CProjectedExporterPlane* CProjectedExporterSink::GetFirstPlane() {
    planePosition_ = 0;
    return GetNextPlane();
}

const CProjectedExporterPlane* CProjectedExporterSink::GetNextPlane() {
    if (planePosition_ >= planes_.size()) return nullptr;
    // The pointer stays good while planes are added, since each plane is its own allocation, and
    // ends with ReleasePlanes.
    return planes_[planePosition_++].get();
}

double CProjectedExporterSink::GetFileNoData() const {
    for (const auto& plane : planes_)
        if (plane->elementKind != CProjectedExporterPlane::kUnsigned16) return CProjectedExporterPlane::kCalibratedFill;
    return CProjectedExporterPlane::kRawFill;
}

// With a NaN no-data value the row 0, 512 becomes NaN, 512. A float holds every 16-bit value
// exactly.
void CProjectedExporterSink::RawRowToFloats(const unsigned short* values, int count, double fileNoData, float* out) {
    for (int c = 0; c < count; ++c)
        out[c] = values[c] == CProjectedExporterPlane::kRawFill ? float(fileNoData) : float(values[c]);
}

std::string CProjectedExporterSink::NoDataText(double value) {
    // NaN is handled apart because printf may write it with a sign; 17 significant digits are
    // enough to bring a finite double back exactly.
    return std::isnan(value) ? std::string("nan") : StrFormat("%.17g", value);
}

bool CProjectedExporterSink::GetFirstWrittenFile(std::string* path) {
    writtenPosition_ = 0;
    return GetNextWrittenFile(path);
}

bool CProjectedExporterSink::GetNextWrittenFile(std::string* path) {
    if (writtenPosition_ >= writtenFiles_.size()) return false;
    if (path) *path = writtenFiles_[writtenPosition_];
    ++writtenPosition_;
    return true;
}

bool CProjectedExporterSink::OpenRawPlane(const CProjectedExporterPlane& plane) {
    rawGrid_.SetFolder(tempFolder_);
    return rawGrid_.Open(plane.gridPath, false, false);
}

bool CProjectedExporterSink::OpenCalibratedPlane(const CProjectedExporterPlane& plane) {
    calibratedGrid_.SetFolder(tempFolder_);
    return calibratedGrid_.Open(plane.gridPath, false, false);
}

void CProjectedExporterSink::CloseGrids() {
    rawGrid_.Release();
    calibratedGrid_.Release();
}

std::string CProjectedExporterSink::BeginOutput(const std::string& finalPath) {
    const size_t slash = finalPath.find_last_of('/');
    // The temporary goes into the target's own folder because rename cannot cross file systems.
    // "/out/a.tif" gives "/out/", and a bare "a.tif" gives ".".
    const std::string folder = slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash + 1);
    // Readable by others as a finished export is.
    CExportTemporary made;
    if (!MakeExportTemporary(folder, kTempPrefix, 0644, &made)) return {};
    try {
        locks_[made.path] = made;
    } catch (const std::bad_alloc&) {
        const std::string path = made.path;
        ReleaseExportTemporary(made);
        ::unlink(path.c_str());
        return {};
    }
    return made.path;
}

bool CProjectedExporterSink::CommitOutput(const std::string& tempPath, const std::string& finalPath) {
    if (tempPath.empty() || std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        AbandonOutput(tempPath);
        return false;
    }
    // The lock is held through the rename so that a start in another process cannot take the file
    // for a leftover. The entry is still found under the temporary path.
    Unlock(tempPath);
    AddWrittenFile(finalPath);
    return true;
}

void CProjectedExporterSink::AbandonOutput(const std::string& tempPath) {
    const int error = errno;  // why the output is abandoned
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    Unlock(tempPath);
    // Both steps above can change errno; the caller gets the value from before the clean-up.
    errno = error;
}

bool CProjectedExporterSink::WriteOneFile(const std::function<bool(const std::string&, bool*)>& write) {
    const std::string target = settings_ ? settings_->fileName : std::string();
    if (target.empty() || GetPlaneCount() == 0) return false;
    const std::string temp = BeginOutput(target);
    if (temp.empty()) return false;
    bool cancelled = false;
    // A cancelled export is no export: nothing is left under the output's name.
    if (!write(temp, &cancelled) || cancelled) {
        AbandonOutput(temp);
        return false;
    }
    if (!CommitOutput(temp, target)) return false;
    // Full progress is reported only once the file stands under its final name.
    if (progress_) progress_->OnProgress(1.0);
    return true;
}

}  // namespace halvarn
