#pragma once
// The mission projected outputs: each binds a data family's source to a file format's sink.
// xRIT image data to PCIDSK is output-type id 6110, to ERDAS IMAGINE 6120, to ENVI 6130, to
// GeoTIFF 6140; RegisterProjectedOutputs enters them and the MTG FCI ones in the output and
// settings factories (the program calls it once at start-up).
#include <string>

#include "outputs/export/projected_exporter.h"
#include "outputs/export/projected_output.h"

namespace halvarn {

class CXRITPCIExporter : public CGeostationaryProjectedExporter {
public:
    explicit CXRITPCIExporter(const std::string& workFolder);
};

class CXRITPCIOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6110;
    explicit CXRITPCIOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CXRITPCIOutputSettings : public CProjectedOutputSettings {
public:
    CXRITPCIOutputSettings();
};

class CXRITERDASExporter : public CGeostationaryProjectedExporter {
public:
    explicit CXRITERDASExporter(const std::string& workFolder);
};

class CXRITERDASOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6120;
    explicit CXRITERDASOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CXRITERDASOutputSettings : public CProjectedOutputSettings {
public:
    CXRITERDASOutputSettings();
};

class CXRITENVIExporter : public CGeostationaryProjectedExporter {
public:
    explicit CXRITENVIExporter(const std::string& workFolder);
};

class CXRITENVIOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6130;
    explicit CXRITENVIOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CXRITENVIOutputSettings : public CProjectedOutputSettings {
public:
    CXRITENVIOutputSettings();
};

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
