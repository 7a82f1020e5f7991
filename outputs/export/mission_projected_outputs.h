#pragma once
// The mission projected outputs: each binds a data family's source to a file format's sink.
// xRIT image data to GeoTIFF is output-type id 6140; RegisterProjectedOutputs enters it in the
// output and settings factories (the program calls it once at start-up).
#include <string>

#include "outputs/export/projected_exporter.h"
#include "outputs/export/projected_output.h"

namespace halvarn {

class CXRITGeoTIFFExporter : public CGeostationaryProjectedExporter {
public:
    explicit CXRITGeoTIFFExporter(const std::string& workFolder);
};

class CXRITGeoTIFFOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6140;
    explicit CXRITGeoTIFFOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CXRITGeoTIFFOutputSettings : public CProjectedOutputSettings {
public:
    CXRITGeoTIFFOutputSettings();
};

void RegisterProjectedOutputs();

}  // namespace halvarn
