#pragma once
// A projected export: a source that knows the received data and a sink that knows one file
// format, meeting through the sink's plane list. CGeostationaryProjectedExporter loads the
// job's map option and drives the two: the source builds the target grids and planes, the
// sink writes its file, then the planes (and the files they own) go.
#include <memory>
#include <string>

namespace halvarn {

class CAvailableData;
class CAvailableDataTime;
class CCartographicNavigation;
class CExportPreviewTarget;
class CExportProgress;
class CGeostationaryProjectedExporterSource;
class CProjectedExporterSettings;
class CProjectedExporterSink;

class CProjectedExporter {
public:
    // The work folder follows CGrid::SetFolder's rule (empty: the temporary folder).
    explicit CProjectedExporter(const std::string& workFolder);
    CProjectedExporter(const CProjectedExporter&) = delete;
    CProjectedExporter& operator=(const CProjectedExporter&) = delete;
    virtual ~CProjectedExporter();

    bool SetWorkFolder(const std::string& folder);
    const std::string& GetWorkFolder() const { return workFolder_; }
    void SetStationName(const std::string& name) { stationName_ = name; }

    std::string GetFormatName() const;
    std::string GetExtension() const;
    bool SupportsProjection(int projectionCode) const;
    bool SupportsEarthModel(int projectionCode, int spheroidCode) const;
    // The sink's data kinds and the source's extras, joined by ", ".
    std::string DescribeData(const CProjectedExporterSettings* settings) const;
    bool GetFirstWrittenFile(std::string* path);
    bool GetNextWrittenFile(std::string* path);
    // The fault of the station's own storage (IsStorageFault) that failed the last run, and the
    // folder it was met in (the work folder for the grids, the output's for its file); 0 when
    // the run failed for another reason, or did not fail.
    int GetStorageFault(std::string* folder) const {
        if (folder) *folder = storageFolder_;
        return storageFault_;
    }

    CGeostationaryProjectedExporterSource* GetSource() const { return source_.get(); }
    CProjectedExporterSink* GetSink() const { return sink_.get(); }
    void SetSource(std::unique_ptr<CGeostationaryProjectedExporterSource> source);
    void SetSink(std::unique_ptr<CProjectedExporterSink> sink);

protected:
    // Notes error when it is a storage fault met in folder, or when folder's file system is
    // read-only (a failing write may leave no error behind).
    void NoteStorageFault(int error, const std::string& folder);

    std::string workFolder_;
    int storageFault_ = 0;
    std::string storageFolder_;
    std::string stationName_;
    std::unique_ptr<CGeostationaryProjectedExporterSource> source_;
    std::unique_ptr<CProjectedExporterSink> sink_;
};

class CGeostationaryProjectedExporter : public CProjectedExporter {
public:
    using CProjectedExporter::CProjectedExporter;

    // Loads the settings' map option (from mapOptionsBase, empty: the user's map options) and
    // runs the export onto its navigation. False when it cannot be loaded.
    bool ExportProduct(CAvailableDataTime* set, CProjectedExporterSettings* settings, CAvailableData* tree,
                       CExportProgress* progress, bool freshBuild, const std::string& mapOptionsBase = {});
    bool Run(CAvailableDataTime* set, CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
             CAvailableData* tree, CExportProgress* progress, bool freshBuild);

    // Draws the settings' "Preview grey product" reprojected onto the navigation into the
    // target (two progress steps: the grids, then the picture). False without a source or a
    // target, or when the source cannot draw it.
    bool Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                 CExportPreviewTarget* target, CAvailableData* tree, CExportProgress* progress, bool freshBuild);
    // Preview onto the settings' map option, loaded as ExportProduct loads it.
    bool PreviewFromDefinition(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                               CExportPreviewTarget* target, CAvailableData* tree, CExportProgress* progress,
                               bool freshBuild, const std::string& mapOptionsBase = {});
};

}  // namespace halvarn
