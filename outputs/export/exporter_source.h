#pragma once
// The base of the projected-export sources: a source knows the received data and builds, in
// temporary grids, what the sink writes. The base keeps the solar zenith and azimuth grids and
// hands them to the sink as planes.
#include <string>
#include <vector>

#include "outputs/export/grid.h"

namespace halvarn {

class CAvailableData;
class CCartographicNavigation;
class CExportProgress;
class CProjectedExporterSettings;
class CProjectedExporterSink;

class CProjectedExporterSource {
public:
    explicit CProjectedExporterSource(std::string sourceName) : sourceName_(std::move(sourceName)) {}
    CProjectedExporterSource(const CProjectedExporterSource&) = delete;
    CProjectedExporterSource& operator=(const CProjectedExporterSource&) = delete;
    virtual ~CProjectedExporterSource();

    // "Solar zenith and azimuth" when the settings ask for the additional planes.
    virtual std::string GetExtrasText(const CProjectedExporterSettings* settings) const;
    // Releases the solar grids (deleting their files) and forgets that the grids are built.
    // Subclasses release their own grids first.
    virtual void ReleaseGrids();

    const std::string& GetSourceName() const { return sourceName_; }
    // Same rule as CGrid::SetFolder.
    bool SetTempFolder(const std::string& folder);
    const std::string& GetTempFolder() const { return tempFolder_; }
    bool AreGridsBuilt() const { return gridsBuilt_; }
    // Why data could not be read during the last exports (each text once), for the output's
    // log; the list is emptied.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> taken;
        taken.swap(messages_);
        return taken;
    }
    // The products whose calibrated plane was left out of the last exports for want of their
    // calibration; the list is emptied.
    std::vector<std::string> TakeUncalibrated() {
        std::vector<std::string> taken;
        taken.swap(uncalibrated_);
        return taken;
    }
    // The products left out of the last exports as nothing placed them: their navigation (the
    // preview's) could not be read. The list is emptied.
    std::vector<std::string> TakeUnplaced() {
        std::vector<std::string> taken;
        taken.swap(unplaced_);
        return taken;
    }

protected:
    // Creates the zenith grid (calibrated or additional planes asked for) and the azimuth grid
    // (additional) when they have no row buffer yet, one element per target column.
    bool CreateSunGrids();
    // Hands the solar grids to the sink as planes that do not own their files.
    bool AddSunPlanes();
    void AddMessage(const std::string& message);

    CProjectedExporterSettings* settings_ = nullptr;
    CCartographicNavigation* navigation_ = nullptr;
    CProjectedExporterSink* sink_ = nullptr;
    CExportProgress* progress_ = nullptr;
    CAvailableData* tree_ = nullptr;
    CGrid<double> zenithGrid_;
    CGrid<double> azimuthGrid_;
    bool gridsBuilt_ = false;
    std::vector<std::string> messages_;
    std::vector<std::string> uncalibrated_;
    std::vector<std::string> unplaced_;

private:
    const std::string sourceName_;
    std::string tempFolder_;
};

}  // namespace halvarn
