#pragma once
// CPolarOrbiterFile: the acquired file of one polar-orbiter pass or instrument stream (class
// code 200). Besides the base's path, name and cache it carries the pass time and direction,
// the satellite's settings, the receiving station's position, one table entry per scan line
// and per-channel statistics. The polar-orbit navigation reads the settings, the station,
// the first line time, the line count and the pass direction from it.
//
// It lives in the navigation library because the satellite settings live there.
//
// What a derived file class (one per downlink kind) provides:
// - its own class code: call SetClassCode in every constructor, after the base is built, and
//   register a maker with RegisterAcquiredFileClass (see RegisterPolarOrbiterFileClasses);
// - Serialize: call CPolarOrbiterFile::Serialize first, then its own fields behind a format
//   version of its own; counts read back are checked against ar.Remaining() before anything
//   is sized;
// - CopyFrom and Reset: call this class's operation first (CopyFrom empties the line map),
//   then copy or clear the added fields;
// - GetFirstLineTime and GetLastLineTime (milliseconds of the day, 0 when unknown),
//   IsPrimaryStream and IsSecondaryStream, and CreateDataUnit (a new empty record of the
//   file's kind, owned by the caller);
// - the naming and product-tree answers of CAcquiredFile it knows better than the base
//   (GetCanonicalName, GetDescription, GetSourceName, GetTypeName, IsImage, GetColumns,
//   GetLines, GetBitsPerPixel, GetPreviewName ...). Spacecraft name, pass direction, times
//   and the column and line order come from here.
// An ingest fills the line map (SetLine) as records arrive and turns it into the line table
// with RebuildLineTable; scan-line readers count samples into GetStatistics().
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/image_statistics.h"
#include "transport/acquired_file.h"

namespace halvarn {

class CDataUnit;
class CSatelliteSettings;

// What the creating ingest knows of a pass.
struct TPolarOrbiterFileRecord {
    std::string path;
    std::string name;
    int64_t passTime = CAcquiredFile::kUnknownTime;
    int32_t passDirection = 0;
    const CSatelliteSettings* satellite = nullptr;  // copied; defaults when null
    double stationLatitude = 0, stationLongitude = 0, stationHeight = 0;
};

class CPolarOrbiterFile : public CAcquiredFile {
public:
    static constexpr int32_t kFormatVersion = 1;

    CPolarOrbiterFile();
    explicit CPolarOrbiterFile(const TPolarOrbiterFileRecord& record);
    ~CPolarOrbiterFile() override;

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    void Reset() override;
    // The base open (which takes the file time), then the file is closed again.
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool WriteHeaders(std::FILE* file) override;
    // After the base part: version, pass time, direction, satellite settings, station, line
    // table, statistics. Raises CArchiveException on a short or inconsistent stream.
    void Serialize(CArchiveStream& ar) override;
    std::string GetSpacecraftName(bool useCache) override;
    int32_t GetPassDirection() override;
    std::string GetPassDirectionName(bool shortForm) override;
    int64_t GetTime(bool useCache) override;
    int64_t GetTimeStamp() override;
    bool IsColumnOrderReversed(bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;

    // Milliseconds of the day of the first and last scan line; 0 when unknown.
    virtual double GetFirstLineTime();
    virtual double GetLastLineTime();
    virtual bool IsPrimaryStream();
    virtual bool IsSecondaryStream();
    // A new empty record of the file's kind, owned by the caller; none here.
    virtual CDataUnit* CreateDataUnit();

    int CountMissingLines() const;
    // One table entry per key from 0 to the largest key of the map: the map's value or -1.
    // An empty map gives an empty table. With clearMap the map is emptied afterwards.
    void RebuildLineTable(bool clearMap);
    void SetLine(int32_t line, int32_t value) { lineMap_[line] = value; }

    int64_t GetPassTime() const { return passTime_; }
    void SetPassTime(int64_t time) { passTime_ = time; }
    void SetPassDirection(int32_t direction) { passDirection_ = direction; }
    CSatelliteSettings& GetSatellite() { return *satellite_; }
    const CSatelliteSettings& GetSatellite() const { return *satellite_; }
    double GetStationLatitude() const { return stationLatitude_; }
    double GetStationLongitude() const { return stationLongitude_; }
    double GetStationHeight() const { return stationHeight_; }
    void SetStation(double latitude, double longitude, double height);
    const std::vector<int32_t>& GetLineTable() const { return lineTable_; }
    std::vector<int32_t>& GetLineTable() { return lineTable_; }
    const std::map<int32_t, int32_t>& GetLineMap() const { return lineMap_; }
    CImageStatistics& GetStatistics() { return statistics_; }
    const CImageStatistics& GetStatistics() const { return statistics_; }

protected:
    // Both constructors clear with full set: pass time, direction, settings and station
    // too. Every clear empties the table, the statistics and the map.
    void ClearPolarFields(bool full);

private:
    int64_t passTime_ = kUnknownTime;
    int32_t passDirection_ = 0;
    std::unique_ptr<CSatelliteSettings> satellite_;
    double stationLatitude_ = 0, stationLongitude_ = 0, stationHeight_ = 0;
    std::vector<int32_t> lineTable_;
    CImageStatistics statistics_;
    std::map<int32_t, int32_t> lineMap_;
};

// Makes the factory answer class code 200 with this class.
// Call once at start-up (static libraries drop self-registering objects).
void RegisterPolarOrbiterFileClasses();

}  // namespace halvarn
