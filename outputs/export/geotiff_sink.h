#pragma once
// The GeoTIFF export format (".tif"): one 32-bit float sample per plane, planes stored
// separately, one row per strip, and a user-defined projected coordinate system in GeoKeys,
// written through libtiff and libgeotiff. The tie point puts pixel (0, 0)'s corner where a
// reader of a pixel-is-area raster expects it: half a pixel up and left of the map point the
// navigation gives that pixel. GDAL's no-data tag holds the file's one no-data value (NaN once
// a plane is not raw, a raw plane's fill then written as NaN too).
#include "outputs/export/exporter_sink.h"

namespace halvarn {

class CGeoTIFFProjectedExporterSink : public CProjectedExporterSink {
public:
    CGeoTIFFProjectedExporterSink() : CProjectedExporterSink("GeoTIFF", ".tif") {}

    // Albers, Lambert conformal, Mercator, polar stereographic, polyconic, stereographic,
    // Lambert azimuthal, azimuthal equidistant, gnomonic, orthographic, sinusoidal,
    // equirectangular, Miller and Van der Grinten.
    bool SupportsProjection(int projectionCode) const override;
    // The base's test, then the corners and the centre must reach map coordinates.
    bool CanExport(const CCartographicNavigation* navigation) const override;
    // Writes the file under a temporary name and renames it when complete; a failure or a
    // cancel leaves nothing.
    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override;

private:
    bool WriteFile(const std::string& path, bool* cancelled);
};

}  // namespace halvarn
