#pragma once
// The PCIDSK export format (".pix"): a file header, an image header per channel, the segment
// pointers, band-interleaved big-endian image data (16-bit unsigned for raw planes, then 32-bit
// real for calibrated ones), a "GEOREF" segment that places the map and a "METADATA" segment
// with each channel's no-data value ("NO_DATA_VALUE"). The file is written under a temporary
// name and renamed only when complete; a failure or a cancel leaves nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/export/exporter_sink.h"

namespace halvarn {

class CPCIProjectedExporterSink : public CProjectedExporterSink {
public:
    CPCIProjectedExporterSink() : CProjectedExporterSink("PCI Geomatica", ".pix") {}

    bool SupportsProjection(int projectionCode) const override;
    // Spheroids 0 to 30 but 21.
    bool SupportsEarthModel(int projectionCode, int spheroidCode) const override;
    bool CreateFile(CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                    CExportProgress* progress) override;

    // The format's texts: a number field of 26 characters ("D" exponent of three digits), the
    // pixel size field, a projection's short name and an earth model's code.
    static std::string NumberField(double value);
    static std::string PixelSizeField(double metres);
    static std::string ShortName(int projectionCode);
    static std::string EarthModelCode(int spheroidCode);
    // The GEOREF segment's 3072 bytes of data for the navigation.
    static std::string GeorefData(const CCartographicNavigation& navigation);
    // The METADATA segment's data: the no-data value of each channel (numbered from 1 in the
    // file's order), NUL-padded to whole blocks.
    static std::string ChannelMetadata(const std::vector<const CProjectedExporterPlane*>& channels);

private:
    bool WriteFile(const std::string& path, bool* cancelled);
};

}  // namespace halvarn
