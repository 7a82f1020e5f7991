/*
 * Declares an exporter, an output and its settings for each of four file formats, and the function
 * that registers them. An output passes its type id to the base class and its CreateExporter
 * installs the exporter of the same format; the settings are built from that same id.
 */
#pragma once
// The MTG FCI projected outputs: FCI image data to PCIDSK is output-type id 6210, to ERDAS
// IMAGINE 6220, to ENVI 6230, to GeoTIFF 6240.
// RegisterMTGFCIProjectedOutputs enters them in the output and settings factories.
#include <string>

#include "outputs/export/projected_exporter.h"
#include "outputs/export/projected_output.h"

namespace halvarn {

class CMTGFCIPCIExporter : public CGeostationaryProjectedExporter {
public:
    explicit CMTGFCIPCIExporter(const std::string& workFolder);
};

class CMTGFCIPCIOutput : public CProjectedOutput {
public:
    // The base constructor, the settings and both factory entries use this one constant, so a
    // change here reaches all of them. It must differ from the other outputs' ids, since the
    // factories are keyed by it.
    static constexpr int32_t kOutputTypeId = 6210;
    explicit CMTGFCIPCIOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    // Replaces the held exporter with a new one; false when that cannot be allocated.
    bool CreateExporter() override;
};

// Needs no layer: the id and the format name come from the output and exporter classes.
class CMTGFCIPCIOutputSettings : public CProjectedOutputSettings {
public:
    CMTGFCIPCIOutputSettings();
};

class CMTGFCIERDASExporter : public CGeostationaryProjectedExporter {
public:
    explicit CMTGFCIERDASExporter(const std::string& workFolder);
};

class CMTGFCIERDASOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6220;
    explicit CMTGFCIERDASOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CMTGFCIERDASOutputSettings : public CProjectedOutputSettings {
public:
    CMTGFCIERDASOutputSettings();
};

class CMTGFCIENVIExporter : public CGeostationaryProjectedExporter {
public:
    explicit CMTGFCIENVIExporter(const std::string& workFolder);
};

class CMTGFCIENVIOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6230;
    explicit CMTGFCIENVIOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CMTGFCIENVIOutputSettings : public CProjectedOutputSettings {
public:
    CMTGFCIENVIOutputSettings();
};

class CMTGFCIGeoTIFFExporter : public CGeostationaryProjectedExporter {
public:
    explicit CMTGFCIGeoTIFFExporter(const std::string& workFolder);
};

class CMTGFCIGeoTIFFOutput : public CProjectedOutput {
public:
    static constexpr int32_t kOutputTypeId = 6240;
    explicit CMTGFCIGeoTIFFOutput(CLayer* layer) : CProjectedOutput(layer, kOutputTypeId) {}
    bool CreateExporter() override;
};

class CMTGFCIGeoTIFFOutputSettings : public CProjectedOutputSettings {
public:
    CMTGFCIGeoTIFFOutputSettings();
};

// Makes eight entries, two for each format. RegisterProjectedOutputs already calls it.
void RegisterMTGFCIProjectedOutputs();

}  // namespace halvarn
