/*
 * Selects, configures and reports the presentation stage of a replay. The link key picks the layer
 * class; the layer's own settings record is then filled, with one output job for each raw job
 * text, and applied in one go. For the report the layer's tree is walked down to its products and
 * the raw folder is read from disk. Both lists are sorted before printing, so their order does not
 * depend on the tree or the directory.
 */
#include "replay/presentation_chain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "missions/mission_classes.h"
#include "missions/mission_presentation_layers.h"
#include "outputs/binary_output.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn {

namespace {

// "TYPE:SOURCE:SUBTYPE:PRODUCT" with a numeric type and no empty field.
bool ParseRawJob(const std::string& text, int32_t* type, std::vector<std::string>* fields) {
    fields->clear();
    size_t start = 0;
    // Three fields end at a colon and the fourth takes the rest, further colons included:
    // "4:A:B:C:D" gives "4", "A", "B" and "C:D".
    for (int i = 0; i < 4; ++i) {
        const size_t colon = i < 3 ? text.find(':', start) : std::string::npos;
        if (i < 3 && colon == std::string::npos) return false;
        fields->push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (fields->back().empty()) return false;
        start = colon + 1;
    }
    char* end = nullptr;
    const long code = std::strtol((*fields)[0].c_str(), &end, 10);
    // The number must fill the whole field: "12x" stops at the x and is refused, as is 256. The
    // type is written only after this test, so a refused text leaves it alone.
    if (*end || code < 0 || code > 255) return false;
    *type = static_cast<int32_t>(code);
    return true;
}

// The raw file output of a file type (output-type ids 4xxx).
CDataOutputSettings* RawOutput(CDataOutputSettingsType& type) {
    // Integer division compares the thousands, so 4000 to 4999 match; the first such id in the
    // type's own order wins.
    for (int32_t id : type.OutputIds())
        if (id / 1000 == 4) return type.FindOutput(id);
    return nullptr;
}

}  // namespace

void RegisterReplayClasses() {
    RegisterCOMSXRITClasses();
    RegisterGOESLRITClasses();
    RegisterBinaryOutputs();
}

std::unique_ptr<CPresentationLayer> CreateReplayPresentationLayer(const std::string& linkKey,
                                                                  const std::string& workingFolder) {
    const std::string& w = workingFolder;
    // The full key has to be tested ahead of its prefix: "gk2a-uhrit" also starts with "gk2a-" and
    // would otherwise get the XRIT class. The same holds for "goes-hrit" below.
    if (linkKey == "gk2a-uhrit") return std::make_unique<CGK2AUHRITPresentationLayer>(w);
    if (linkKey.rfind("gk2a-", 0) == 0) return std::make_unique<CGK2AXRITPresentationLayer>(w);
    if (linkKey == "goes-hrit") return std::make_unique<CGOESHRITPresentationLayer>(w);
    if (linkKey.rfind("goes-", 0) == 0) return std::make_unique<CGOESLRITPresentationLayer>(w);
    return nullptr;
}

bool ConfigureReplayPresentation(CPresentationLayer& layer, const ReplayPresentationOptions& options,
                                 std::string* why) {
    // The layer makes the record, so it has the layer's own settings type. If that is not a
    // presentation record, the result is false and why stays as it was.
    std::unique_ptr<CLayerSettings> record = layer.NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    if (!settings) return false;
    settings->outputs.enabled = true;
    const std::string raw = (std::filesystem::path(options.folder) / "raw").string();
    for (const std::string& text : options.rawJobs) {
        int32_t type = 0;
        std::vector<std::string> fields;
        if (!ParseRawJob(text, &type, &fields)) {
            if (why) *why = "a raw job is TYPE:SOURCE:SUBTYPE:PRODUCT, not \"" + text + "\"";
            return false;
        }
        CDataOutputSettingsType* kind = settings->outputs.FindType(type);
        // Each lookup runs only if the one before it found something, so an unknown type, a
        // missing raw output and a job of another class all end in the same message.
        CDataOutputSettings* output = kind ? RawOutput(*kind) : nullptr;
        auto* job = output ? dynamic_cast<CBinaryOutputJob*>(output->AddJob(nullptr)) : nullptr;
        if (!job) {
            if (why) *why = StrFormat("file type %d has no raw file output on this link", type);
            return false;
        }
        // For "4:A:B:C" the job is named by the whole text, with service "A", subtype "B" and the
        // single product "C".
        job->name = text;
        job->service = fields[1];
        job->subType = fields[2];
        job->products = {{0, fields[3]}};
        job->useDefaultPath = false;
        job->path = raw;
    }
    std::error_code ec;
    // Without raw jobs no folder is made, and the later listing copes with its absence.
    if (!options.rawJobs.empty()) std::filesystem::create_directories(raw, ec);
    return layer.ApplySettings(settings);
}

namespace {

// A copy of the preview in the folder; its path there, or empty.
std::string KeepPreview(const std::string& preview, const std::string& folder) {
    if (preview.empty()) return {};
    // Only the file name is kept, so previews from different folders land side by side and a later
    // one of the same name replaces the earlier.
    const std::filesystem::path to = std::filesystem::path(folder) / std::filesystem::path(preview).filename();
    std::error_code ec;
    std::filesystem::copy_file(preview, to, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? std::string() : to.string();
}

}  // namespace

void PrintPresentationFigures(CPresentationLayer& layer, const ReplayPresentationOptions& options) {
    std::vector<std::string> lines;
    if (CAvailableData* tree = layer.GetAvailableData()) {
        // Building a line also copies that product's preview, so this walk does disk work and has
        // to run while the tree and its preview files still exist. A failed copy shows as an empty
        // preview name and does not stop the listing.
        for (const auto& [source, service] : tree->Services())
            for (const auto& [code, type] : service.m_types)
                for (const auto& [subName, sub] : type.m_subTypes)
                    for (const auto& [when, time] : sub.m_times)
                        for (const auto& [name, product] : time.m_products)
                            lines.push_back(StrFormat(
                                "  %s / %d %s / %s / %lld / %s: %d of %d segments, %s, preview \"%s\"",
                                source.c_str(), code, type.m_strName.c_str(), subName.c_str(),
                                static_cast<long long>(when), name.c_str(), product.GetSegmentCount(),
                                product.m_nExpectedSegments, product.IsComplete() ? "complete" : "incomplete",
                                KeepPreview(product.m_strPreviewImagePath, options.folder).c_str()));
    }
    // Sorted as text, not by number: under one source, type 10 comes ahead of type 9.
    std::sort(lines.begin(), lines.end());
    std::printf("Presentation layer: %zu products filed\n", lines.size());
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    const std::filesystem::path raw = std::filesystem::path(options.folder) / "raw";
    std::error_code ec;
    std::vector<std::string> written;
    // With the error code forms nothing is thrown by opening or stepping: a missing folder sets
    // ec, the loop body never runs and the count printed is 0.
    for (auto it = std::filesystem::directory_iterator(raw, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) written.push_back(StrFormat("  %s %llu", it->path().filename().string().c_str(),
                                                              static_cast<unsigned long long>(it->file_size())));
    std::sort(written.begin(), written.end());
    std::printf("Raw files: %zu\n", written.size());
    for (const std::string& line : written) std::printf("%s\n", line.c_str());
}

}  // namespace halvarn
