#pragma once
// The base of every projected-export source: builds the target grids shared by all products
// of a set, namely the latitude and longitude of every target pixel of the map option (-400.0
// in both where the pixel is off the earth) and, when asked, the solar zenith and azimuth.
// Subclasses reproject the products onto those grids.
#include "outputs/export/exporter_source.h"

namespace halvarn {

class CAvailableDataTime;
class CExportPreviewTarget;
class CTimeEx;

class CGeostationaryProjectedExporterSource : public CProjectedExporterSource {
public:
    using CProjectedExporterSource::CProjectedExporterSource;
    ~CGeostationaryProjectedExporterSource() override;

    void ReleaseGrids() override;
    // Builds the target grids for the set (unless they are built) and hands the solar planes
    // to the sink. The settings' nudge moves the target grid by a column and a line while the
    // grids are built.
    virtual bool Export(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                        CCartographicNavigation* navigation, CProjectedExporterSink* sink, CAvailableData* tree,
                        CExportProgress* progress);
    // Builds the target grids for a preview (no sink, no nudge). Subclasses then draw the
    // preview product into the target. The tree and the progress are optional.
    virtual bool Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                         CCartographicNavigation* navigation, CExportPreviewTarget* target, CAvailableData* tree,
                         CExportProgress* progress);

    // The value of every grid at a target pixel that is not on the earth.
    static constexpr double kOffEarth = -400.0;

protected:
    bool BuildGrids(const CTimeEx& dataTime);

    CGrid<double> latitudeGrid_;
    CGrid<double> longitudeGrid_;
};

}  // namespace halvarn
