#pragma once
// A projected export job of the Meteosat test files added to an ingester's presentation
// settings, as the job dialog would: the caller fills in what its case needs; a map option for
// it; and the band of a written file that GDAL names by its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "layers/layer.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/projected_output.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn::test {

// Adds an enabled job of the output kind (a projected one) for the MSG2 service and sub-type,
// written into its own path with no archive, to presentation settings; fill sets the rest.
inline void AddProjectedJob(CPresentationLayerSettings& settings, int32_t outputTypeId,
                            const std::function<void(CProjectedOutputJob&)>& fill) {
    CDataOutputSettings* kind = settings.outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(outputTypeId);
    ASSERT_TRUE(kind);
    settings.outputs.enabled = true;
    kind->enabled = true;
    auto* job = dynamic_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
    ASSERT_TRUE(job);
    job->service = job->subType = "MSG2";
    job->useDefaultPath = false;
    job->archive.enabled = false;
    fill(*job);
}

// The same added to an ingester's presentation settings, which are then applied.
inline void AddProjectedJob(CIngester& ingester, int32_t outputTypeId,
                            const std::function<void(CProjectedOutputJob&)>& fill) {
    CLayer* layer = ingester.GetPresentationLayer();
    ASSERT_TRUE(layer);
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    ASSERT_NO_FATAL_FAILURE(AddProjectedJob(*settings, outputTypeId, fill));
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

// The GeoTIFF job the station runs on a Meteosat backlog: raw and calibrated IR_039, IR_108 and
// IR_134 onto mapOption, one file per set named by its time ("%H%M") in folder.
inline void FillInfraredGeoTiffJob(CProjectedOutputJob& job, const std::string& folder, const std::string& mapOption) {
    job.products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
    job.includeTime = true;
    job.timeFormat = "%H%M";
    job.path = folder;
    job.exporterSettings.mapOption = mapOption;
    job.exporterSettings.products = {"IR_039", "IR_108", "IR_134"};
    job.exporterSettings.raw = job.exporterSettings.calibrated = true;
}
inline void AddInfraredGeoTiffJob(CIngester& ingester, const std::string& folder, const std::string& mapOption = "Europe") {
    AddProjectedJob(ingester, CXRITGeoTIFFOutput::kOutputTypeId,
                    [&](CProjectedOutputJob& job) { FillInfraredGeoTiffJob(job, folder, mapOption); });
}
inline void AddInfraredGeoTiffJob(CPresentationLayerSettings& settings, const std::string& folder,
                                  const std::string& mapOption = "Europe") {
    AddProjectedJob(settings, CXRITGeoTIFFOutput::kOutputTypeId,
                    [&](CProjectedOutputJob& job) { FillInfraredGeoTiffJob(job, folder, mapOption); });
}

// Saves, under name, a map option of the orthographic projection centred on latitude on the
// prime meridian: size x size pixels of pixelSize km, the centre in the middle.
inline bool SaveOrthographicMapOption(const std::string& name, double latitude, int32_t size, double pixelSize) {
    CReprojectionDefinition option;
    option.navigation.projectionCode = 14;
    option.navigation.latitude = latitude;
    option.navigation.longitude = 0;
    option.navigation.width = option.navigation.height = size;
    option.navigation.centreColumn = option.navigation.centreLine = size / 2;
    option.navigation.pixelSize = pixelSize;
    return option.SaveByName(name, "", nullptr);
}

// The band of a GeoTIFF or ENVI file gdalinfo names by its description (ENVI's band names, the
// GeoTIFF image description's list of "name (unit)" entries); 0 when none.
inline int BandNamed(const std::string& info, const std::string& description) {
    std::istringstream lines(info);
    int band = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("TIFFTAG_IMAGEDESCRIPTION=") != std::string::npos) {
            const size_t at = line.find(description + " (");
            if (at != std::string::npos) return 1 + int(std::count(line.begin(), line.begin() + at, ')'));
        }
        if (line.rfind("Band ", 0) == 0) band = std::atoi(line.c_str() + 5);
        if (line.find("Description = " + description) != std::string::npos) return band;
    }
    return 0;
}

}  // namespace halvarn::test
