#pragma once
// The ERDAS IMAGINE export format (".img"): an HFA file with the maker's header node and one
// raster layer per plane (16-bit unsigned for raw planes, 32-bit float for calibrated ones, in
// 64 x 64 blocks), each with its no-data value, its histogram and statistics (without that
// value), projection, datum and map placement.
// The file is written under a temporary name and renamed only when complete; a failure or a
// cancel leaves nothing.
#include <cstdint>
#include <string>

#include "outputs/export/exporter_sink.h"

namespace halvarn {

class CHfaFile;
class CPlaneRows;

class CERDASProjectedExporterSink : public CProjectedExporterSink {
public:
    CERDASProjectedExporterSink() : CProjectedExporterSink("ERDAS IMAGINE", ".img") {}

    // Every map projection of the system but Robinson.
    bool SupportsProjection(int projectionCode) const override;
    // Spheroids 0 to 30 with any projection.
    bool SupportsEarthModel(int projectionCode, int spheroidCode) const override;
    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override;

    // The format's projection number of a GCTP projection code (-1 for none) and its name.
    static int ProjectionNumber(int projectionCode);
    static std::string ProjectionName(int projectionCode);
    static std::string SpheroidName(int spheroidCode);

private:
    bool WriteFile(const std::string& path, bool* cancelled);
    bool WriteHeaderNode(CHfaFile& file, uint32_t root, uint32_t* node);
    bool WriteLayer(CHfaFile& file, const CProjectedExporterPlane& plane, int index, uint32_t root,
                    uint32_t* previous, bool* cancelled);
};

}  // namespace halvarn
