#pragma once
// A projected export job of the Meteosat test files added to an ingester's presentation
// settings, as the job dialog would: the caller fills in what its case needs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "layers/layer.h"
#include "outputs/export/projected_output.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn::test {

// Adds an enabled job of the output kind (a projected one) for the MSG2 service and sub-type,
// written into its own path with no archive; fill sets the rest before the settings are applied.
inline void AddProjectedJob(CIngester& ingester, int32_t outputTypeId,
                            const std::function<void(CProjectedOutputJob&)>& fill) {
    CLayer* layer = ingester.GetPresentationLayer();
    ASSERT_TRUE(layer);
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    CDataOutputSettings* kind = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(outputTypeId);
    ASSERT_TRUE(kind);
    settings->outputs.enabled = true;
    kind->enabled = true;
    auto* job = dynamic_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
    ASSERT_TRUE(job);
    job->service = job->subType = "MSG2";
    job->useDefaultPath = false;
    job->archive.enabled = false;
    fill(*job);
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

}  // namespace halvarn::test
