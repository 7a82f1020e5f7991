#include "outputs/segmented_tolma_image_output.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/archive_folders.h"
#include "foundation/path_utils.h"
#include "imaging/image_enhancement.h"
#include "imaging/tiled_image.h"
#include "navigation/navigation.h"
#include "outputs/tolma_image_sampler.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/available_data.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// Scale of the overlay metafile: device units per display pixel.
constexpr int kOverlayDrawing = 16;

}  // namespace

struct CSegmentedTolmaImageOutput::TWritten {
    std::string folder;  // with a trailing '/'
    std::string base;
    std::string documentName;
    std::string dataPath, viewPath, enhancementPath, overlayPath, documentPath;
    std::vector<std::string> staleNames;  // plain names in folder, deleted after the document
};

bool CSegmentedTolmaImageOutput::IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool CSegmentedTolmaImageOutput::FinishJob() {
    ResetValues(false);
    return CTolmaImageOutput::FinishJob();
}

bool CSegmentedTolmaImageOutput::Sample(CTiledImage& image, TSampledImageFacts* facts) {
    const size_t planes = IsColour() ? 3 : 1;
    std::vector<std::unique_ptr<CImageOutputProductState>> owned;
    std::vector<CImageOutputProductState*> states;
    std::string names;
    for (size_t plane = 0; plane < planes; ++plane) {
        owned.push_back(std::make_unique<CImageOutputProductState>());
        states.push_back(owned.back().get());
        if (!InitialiseProductState(static_cast<int>(plane), states.back())) return false;
        if (!names.empty()) names += ", ";
        if (states.back()->product) names += states.back()->product->m_strName;
    }
    SetStatusText("Sampling " + names);
    bool ok = SampleImageOutput(*this, states, IsColour(), image, facts);
    image.FlushCache(ok, false);
    return ok && IsReady();
}

bool CSegmentedTolmaImageOutput::WriteFiles(const CTolmaImageOutputJob& job, CTiledImage& image, TWritten& w) {
    SetStatusText("Writing data image");
    w.dataPath = w.folder + w.base + ".qzd";
    if (!WritePathReplacing(w.dataPath, kOwnTemporaryPrefix,
                            [&image](const std::string& temp) { return image.SaveAs(temp, nullptr); })) {
        Log("!!! Failed to write data image to \"" + w.dataPath + "\"");
        return false;
    }
    Log("Written data image to \"" + w.dataPath + "\"");

    SetStatusText("Enhancing image");
    CImageEnhancement enhancement;
    enhancement.Reset();
    enhancement.Apply(job.enhancementCurve, &image);

    SetStatusText("Writing view image");
    w.viewPath = w.folder + w.base + ".qzv";
    if (!WritePathReplacing(w.viewPath, kOwnTemporaryPrefix,
                            [&image](const std::string& temp) { return image.SaveAs(temp, nullptr); })) {
        Log("!!! Failed to write view image to \"" + w.viewPath + "\"");
        return false;
    }
    Log("Written view image to \"" + w.viewPath + "\"");

    SetStatusText("Writing enhancement");
    w.enhancementPath = w.folder + w.base + ".enh";
    if (!enhancement.Save(w.enhancementPath)) {
        Log("!!! Failed to write enhancement settings to \"" + w.enhancementPath + "\"");
        return false;
    }
    Log("Written enhancement settings to \"" + w.enhancementPath + "\"");

    const auto* settings = dynamic_cast<const CTolmaImageOutputSettings*>(GetCurrentSettings());
    const COverlays& overlays = job.useDefaultOverlays && settings ? settings->defaultOverlays : job.overlays;
    if (overlays.enabled) {
        SetStatusText("Writing overlay");
        w.overlayPath = w.folder + w.base + ".nmf";
        if (!overlays.SaveMetafile(w.overlayPath, OutputNavigation(), kOverlayDrawing)) {
            Log("!!! Failed to write overlay to \"" + w.overlayPath + "\"");
            return false;
        }
        Log("Written overlay to \"" + w.overlayPath + "\"");
    }
    return true;
}

void CSegmentedTolmaImageOutput::ArchiveFiles(CDatedArchive& archive, const TWritten& w) {
    CheckFreeSpace(archive.path, "archive");
    archive.SetArchiveTime(m_nArchiveTime);
    struct Item {
        const std::string* path;
        const char* status;
    } items[] = {{&w.dataPath, "Archiving data image"},
                 {&w.viewPath, "Archiving view image"},
                 {&w.enhancementPath, "Archiving enhancement"},
                 {&w.overlayPath, "Archiving overlays"}};
    bool first = true;
    for (const Item& item : items) {
        if (item.path->empty()) continue;
        SetStatusText(item.status);
        std::string archived;
        const bool ok = archive.Archive(*item.path, m_time, "", true, first, &archived);
        if (const std::string report = archive.TakeManagementReport(); !report.empty()) Log(report);
        first = false;
        if (!ok) {
            Log("!!! Failed to archive \"" + *item.path + "\" to \"" + archive.path + "\"");
            RaiseAlarm("Failed to archive \"" + *item.path + "\" to \"" + archive.path + "\".", 2);
            return;
        }
        Log("Archived \"" + *item.path + "\" to \"" + archived + "\"");
    }
}

bool CSegmentedTolmaImageOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    auto* job = dynamic_cast<CTolmaImageOutputJob*>(baseJob);
    const CDataOutputSettings* settings = GetCurrentSettings();
    if (!job || !settings || !m_pTree || !GetOutputNavigation()) return false;

    TWritten w;
    const std::string& wanted = job->useDefaultPath ? settings->defaultPath : job->path;
    if (!ResolveFolder(wanted, "", &w.folder, true)) return false;
    CheckFreeSpace(w.folder, "");

    CDatedArchive archive(job->archive);
    if (job->useDefaultArchive) {
        archive.CopyFrom(settings->defaultArchive);
        archive.enabled = job->archive.enabled;
    }

    w.base = CImageOutput::BuildOutputName(false);
    w.documentName = BuildOutputName(true);
    if (w.base.empty() || w.documentName.empty()) return false;
    w.documentPath = w.folder + w.documentName;

    const int32_t width = std::max(1, GetOutputNavigation()->GetDisplayWidth());
    const int32_t height = std::max(1, GetOutputNavigation()->GetDisplayHeight());
    CTiledImage image(m_pTree->GetFolder());
    image.Create(width, height, IsColour() ? 32 : 8, nullptr, 0, nullptr);
    TSampledImageFacts facts;
    if (!Sample(image, &facts)) return false;

    if (!WriteFiles(*job, image, w)) return false;

    for (const std::string& name : w.staleNames) {
        std::error_code ignored;
        if (IsPlainFileName(name)) fs::remove(w.folder + name, ignored);
    }
    if (archive.enabled) ArchiveFiles(archive, w);
    return true;
}

}  // namespace halvarn
