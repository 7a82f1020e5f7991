#pragma once
// The ENVI export format (".dat"): 32-bit little-endian floats, band-sequential, with a text
// header (".hdr") beside it that names the bands, the map and the file's one no-data value
// ("data ignore value": NaN once a plane is not raw, a raw plane's fill then written as NaN).
// Both files are written under temporary names and renamed only when both are complete; a
// failure or a cancel leaves neither.
#include <string>

#include "outputs/export/exporter_sink.h"

namespace halvarn {

class CENVIProjectedExporterSink : public CProjectedExporterSink {
public:
    CENVIProjectedExporterSink() : CProjectedExporterSink("ENVI/IDL", ".dat") {}

    // Albers, Lambert conformal, Mercator, polar stereographic, polyconic, and the sphere-only
    // stereographic to Van der Grinten, Robinson, Mollweide, Hammer, Wagner IV and VII.
    bool SupportsProjection(int projectionCode) const override;
    // The sphere-only projections take only the sphere of radius 6370997 m (spheroid 19).
    bool SupportsEarthModel(int projectionCode, int spheroidCode) const override;
    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override;

    // The header beside a data file: everything from the file name's last "." replaced by
    // ".hdr" (a "." in a folder name does not count).
    static std::string HeaderPath(const std::string& dataPath);
    // The header's text, lines ending in CR LF. Commas in band names are written as ";".
    std::string BuildHeader();

private:
    bool WriteData(const std::string& path, bool* cancelled);
    bool WriteHeader(const std::string& path);
};

}  // namespace halvarn
