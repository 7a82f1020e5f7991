#pragma once
// The base of the projected-export file formats. A sink holds the planes a source handed to
// it and writes them into one format's file at the settings' file name. Its operations:
// which projections and earth models the format can describe, and CreateFile.
//
// Every format writes under a temporary name beside the output file and renames it only when
// the whole file is written (BeginOutput / CommitOutput / AbandonOutput), so a failed or
// partial export leaves no file under the output's name.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/time_ex.h"
#include "navigation/satellite_settings.h"
#include "outputs/export/export_temporaries.h"
#include "outputs/export/exporter_plane.h"
#include "outputs/export/grid.h"

namespace halvarn {

class CCartographicNavigation;
class CExportProgress;
class CProjectedExporterSettings;

class CProjectedExporterSink {
public:
    CProjectedExporterSink(std::string formatName, std::string extension);
    CProjectedExporterSink(const CProjectedExporterSink&) = delete;
    CProjectedExporterSink& operator=(const CProjectedExporterSink&) = delete;
    virtual ~CProjectedExporterSink();

    // "Raw data", "Calibrated data", both joined by ", ", or empty.
    virtual std::string GetDataKindText(const CProjectedExporterSettings* settings) const;
    virtual bool SupportsProjection(int projectionCode) const;
    virtual bool SupportsEarthModel(int projectionCode, int spheroidCode) const;
    virtual bool CanExport(const CCartographicNavigation* navigation) const;
    // The base records the arguments and empties the written-files list; formats call it first
    // and then write their file at settings->fileName.
    virtual bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                            CExportProgress* progress);

    const std::string& GetFormatName() const { return formatName_; }
    const std::string& GetExtension() const { return extension_; }

    // Same rule as CGrid::SetFolder.
    bool SetTempFolder(const std::string& folder);
    const std::string& GetTempFolder() const { return tempFolder_; }
    // Removes the temporaries of exports (BeginOutput) that an end without clean-up (a kill, a
    // crash) left in the folder: only files this program made and recorded as its own, that no
    // one holds locked, never a file by its name alone. Answers how many went.
    static int RemoveLeftTemporaries(const std::string& folder);
    void SetStationName(const std::string& name) { stationName_ = name; }
    void SetSatelliteName(const std::string& name) { satelliteName_ = name; }
    void SetSourceName(const std::string& name) { sourceName_ = name; }
    void SetDataTime(const CTimeEx& time) { dataTime_ = time; }
    void SetTimeOffset(int64_t seconds) { timeOffset_ = seconds; }
    void SetSatelliteSettings(const CSatelliteSettings& settings) { satelliteSettings_.CopyFrom(settings); }
    const std::string& GetStationName() const { return stationName_; }
    const std::string& GetSatelliteName() const { return satelliteName_; }
    const std::string& GetSourceName() const { return sourceName_; }
    const CTimeEx& GetDataTime() const { return dataTime_; }

    // Appends a copy of the description. When that fails the description's owned file is
    // deleted and the answer is false.
    bool AddPlane(const CProjectedExporterPlane& description);
    // Deletes every plane and with it every file a plane owns.
    void ReleasePlanes();
    const CProjectedExporterPlane* GetFirstPlane();
    const CProjectedExporterPlane* GetNextPlane();
    int GetPlaneCount() const { return int(planes_.size()); }

    bool GetFirstWrittenFile(std::string* path);
    bool GetNextWrittenFile(std::string* path);

protected:
    bool OpenRawPlane(const CProjectedExporterPlane& plane);
    bool OpenCalibratedPlane(const CProjectedExporterPlane& plane);
    void CloseGrids();
    void AddWrittenFile(const std::string& path) { writtenFiles_.push_back(path); }
    // The no-data value of formats that have one for the whole file and write every plane as
    // floats: the raw fill when every plane is raw, else NaN, which then stands for the raw
    // planes' fill as well.
    double GetFileNoData() const;
    // A raw plane's row as floats, its fill written as the file's no-data value.
    static void RawRowToFloats(const unsigned short* values, int count, double fileNoData, float* out);
    // A no-data value as the formats' texts write it ("nan" for NaN).
    static std::string NoDataText(double value);

    // A new temporary file beside finalPath for the format to write; empty when it cannot be
    // made. CommitOutput renames it to finalPath (and records it as written); AbandonOutput
    // removes it (or the file at a committed path). The temporary is locked from the moment its
    // name appears until it is renamed or removed, and recorded as this program's own, so that a
    // start tells one a death left (RemoveLeftTemporaries) from one another process writes and
    // from anyone else's file of a like name.
    std::string BeginOutput(const std::string& finalPath);
    bool CommitOutput(const std::string& tempPath, const std::string& finalPath);
    void AbandonOutput(const std::string& tempPath);
    // The whole CreateFile of a format that writes one file, after the base's step: write
    // fills the temporary file (and sets cancelled when the user cancels); the file is renamed
    // to the settings' file name when complete, and removed after a failure or a cancel. Fails
    // without a file name or planes.
    bool WriteOneFile(const std::function<bool(const std::string& path, bool* cancelled)>& write);

    CProjectedExporterSettings* settings_ = nullptr;
    CCartographicNavigation* navigation_ = nullptr;
    CExportProgress* progress_ = nullptr;
    CSatelliteSettings satelliteSettings_;
    CGrid<unsigned short> rawGrid_;
    CGrid<double> calibratedGrid_;
    int64_t timeOffset_ = 0;

private:
    void Unlock(const std::string& tempPath);

    std::map<std::string, CExportTemporary> locks_;  // the temporaries being written, by path
    const std::string formatName_;
    const std::string extension_;
    std::string tempFolder_;
    std::string stationName_;
    std::string satelliteName_;
    std::string sourceName_;
    CTimeEx dataTime_;
    std::vector<std::unique_ptr<CProjectedExporterPlane>> planes_;
    size_t planePosition_ = 0;
    std::vector<std::string> writtenFiles_;
    size_t writtenPosition_ = 0;
};

}  // namespace halvarn
