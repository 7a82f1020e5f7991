#pragma once
// The real Meteosat test files as an EUMETCast HRIT ingester sees them: a raw file job for their
// image channels, and copies of them as the next repeat cycle (which supersedes their sets and
// so makes the raw output write them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "outputs/binary_output.h"
#include "pipeline/framework/layer.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn::test {

namespace msg_files_fs = std::filesystem;

// A raw file job for every image channel of the test files, writing into folder.
inline void AddRawJob(CIngester& ingester, const msg_files_fs::path& folder) {
    CLayer* layer = ingester.GetPresentationLayer();
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    CDataOutputSettings* raw = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(4011);
    ASSERT_TRUE(raw);
    settings->outputs.enabled = true;
    raw->enabled = true;
    auto* job = static_cast<CBinaryOutputJob*>(raw->AddJob(nullptr));
    job->service = "MSG2";
    job->subType = "MSG2";
    job->products = {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}};
    job->appendExtension = false;
    job->useDefaultPath = false;
    job->path = folder.string();
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

// A copy of a received segment as the same segment of the next repeat cycle: 12:15 in place of
// 12:00 in its name and in its header's annotation (the data field is left as it is).
inline void CopyAsNextCycle(const msg_files_fs::path& from, const msg_files_fs::path& folder) {
    const std::string name = from.filename().string();
    std::string next = name;
    const size_t at = next.find("201001191200");
    ASSERT_NE(at, std::string::npos) << name;
    next.replace(at, 12, "201001191215");
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t header = std::min<size_t>(bytes.size(), 4096);
    for (size_t pos = bytes.find(name); pos != std::string::npos && pos < header; pos = bytes.find(name, pos + 1))
        bytes.replace(pos, name.size(), next);
    const msg_files_fs::path partial = folder / ("." + next);  // a name the layer's masks do not take
    std::ofstream(partial, std::ios::binary) << bytes;
    msg_files_fs::rename(partial, folder / next);
}

}  // namespace halvarn::test
