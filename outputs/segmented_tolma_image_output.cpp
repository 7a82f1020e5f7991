/*
 * Turns one job into a set of files that share a base name and, when the job asks for it, into
 * their archive copies. Produce settles folder and names, loads the earlier document or resets a
 * new one, lets Sample fill the image, then runs WriteFiles, WriteDocument and ArchiveFiles in
 * that order. The document object travels through all of them and collects the names of the files
 * as they are written. It is therefore saved after the files it names, and leftovers are deleted
 * only once that save succeeded.
 */
#include "outputs/segmented_tolma_image_output.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/archive_folders.h"
#include "foundation/path_utils.h"
#include "imaging/image_enhancement.h"
#include "imaging/tiled_image.h"
#include "navigation/navigation.h"
#include "outputs/tolma_document.h"
#include "outputs/tolma_image_sampler.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// Scale of the overlay metafile: device units per display pixel.
constexpr int kOverlayDrawing = 16;

// The extension is compared with its dot and without regard to case, so ".QZD" matches ".qzd". A
// name without an extension never matches.
bool HasExtension(const std::string& name, const char* extension) {
    std::string own;
    return GetFileExtension(name, own, 1, true) && ::strcasecmp(own.c_str(), extension) == 0;
}

// An earlier document's image of another format: the same base name with its extension is
// deleted once the new document names the new image.
void RememberStale(const std::string& earlier, const char* extension, const std::string& base,
                   std::vector<std::string>& stale) {
    std::string own;
    // Only the extension is taken from the earlier name: with base "B" and extension ".qzd", an
    // earlier "x.tif" records "B.tif". An empty name, one that already has the new extension, or
    // one without an extension records nothing.
    if (earlier.empty() || HasExtension(earlier, extension) || !GetFileExtension(earlier, own, 1, true)) return;
    stale.push_back(base + own);
}

std::string FileNameOf(const std::string& path) {
    std::string name;
    return GetFileName(path, name) ? name : path;
}

}  // namespace

// What the steps of one production hand to each other. Produce sets folder, base and the
// document's name and path, WriteFiles the other paths. A path left empty means that file was not
// made, and ArchiveFiles passes over it.
struct CSegmentedTolmaImageOutput::TWritten {
    std::string folder;  // with a trailing '/'
    std::string base;
    std::string documentName;
    std::string dataPath, viewPath, enhancementPath, overlayPath, documentPath;
    std::vector<std::string> staleNames;  // plain names in folder, deleted after the document
};

bool CSegmentedTolmaImageOutput::IsPlainFileName(const std::string& name) {
    // A NUL is refused because the system call ends the name there: "a\0b" would delete "a", not
    // the name that was checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool CSegmentedTolmaImageOutput::FinishJob() {
    ResetValues(false);
    return CTolmaImageOutput::FinishJob();
}

bool CSegmentedTolmaImageOutput::Sample(CTiledImage& image, CTolmaDocument& document) {
    const size_t planes = IsColour() ? 3 : 1;
    // The sampler takes plain pointers; owned holds the states behind them until the function
    // returns, on the early returns too.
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
    TSampledImageFacts facts;
    // The first flush runs only when sampling succeeded; if either fails, the cache is flushed
    // with false instead. IsReady is asked after both, so an output that stopped being ready
    // during sampling writes no files.
    const bool ok = SampleImageOutput(*this, states, IsColour(), image, &facts) && image.FlushCache(true, false);
    if (!ok) image.FlushCache(false, false);
    if (!ok || !IsReady()) return false;
    // When no segment was read the document keeps the facts it had. Otherwise the name is cleared,
    // so that none set earlier stays beside the new spacecraft code.
    if (facts.anyRead) {
        document.spacecraftCode = facts.spacecraftCode;
        document.dataType = facts.dataType;
        document.imageType = facts.imageType;
        document.spacecraftName.clear();
    }
    for (const CImageOutputProductState* state : states) AddPlaneCharacteristics(document, *state);
    return true;
}

void CSegmentedTolmaImageOutput::AddPlaneCharacteristics(CTolmaDocument& document,
                                                         const CImageOutputProductState& state) const {
    if (!state.product) return;
    TPlaneCharacteristics plane;
    plane.sourceIndex = state.productIndex;
    plane.bandType = MapChannelKindForOutput(state.product->m_nChannelKind);
    // The product index serves twice, as the plane's source index and as the position in
    // m_calibrations, so the two must stay in step. A product without a calibration gets unit 0.
    const CCalibration* calibration = m_calibrations.GetAt(state.productIndex);
    plane.calibrationUnit = calibration ? calibration->GetUnit() : 0;
    plane.channelNumber = state.product->m_nChannelNumber;
    plane.wavelength = state.product->m_dWavelength;
    document.characteristics.AddPlane(&plane);
}

bool CSegmentedTolmaImageOutput::WriteFiles(const CTolmaImageOutputJob& job, CTiledImage& image,
                                            CTolmaDocument& document, TWritten& w) {
    SetStatusText("Writing data image");
    std::string& dataName = document.fileNames[CTolmaDocument::kDataImage];
    // dataName refers to the document's own entry, so the earlier name must be looked at before
    // the next line overwrites it. The entry holds a plain name; the folder is added only for the
    // path.
    RememberStale(dataName, ".qzd", w.base, w.staleNames);
    dataName = w.base + ".qzd";
    w.dataPath = w.folder + dataName;
    if (!WritePathReplacing(w.dataPath, kOwnTemporaryPrefix,
                            [&image](const std::string& temp) { return image.SaveAs(temp, nullptr); })) {
        Log("!!! Failed to write data image to \"" + w.dataPath + "\"");
        return false;
    }
    Log("Written data image to \"" + w.dataPath + "\"" + NoteWritten(w.dataPath));

    SetStatusText("Enhancing image");
    CImageEnhancement enhancement;
    enhancement.Reset();
    // This changes the image in place. The data image must be saved before it and the view image
    // after it, or both files would hold the same pixels.
    enhancement.Apply(job.enhancementCurve, &image);

    SetStatusText("Writing view image");
    std::string& viewName = document.fileNames[CTolmaDocument::kViewImage];
    RememberStale(viewName, ".qzv", w.base, w.staleNames);
    viewName = w.base + ".qzv";
    w.viewPath = w.folder + viewName;
    if (!WritePathReplacing(w.viewPath, kOwnTemporaryPrefix,
                            [&image](const std::string& temp) { return image.SaveAs(temp, nullptr); })) {
        Log("!!! Failed to write view image to \"" + w.viewPath + "\"");
        return false;
    }
    Log("Written view image to \"" + w.viewPath + "\"" + NoteWritten(w.viewPath));

    SetStatusText("Writing enhancement");
    document.fileNames[CTolmaDocument::kEnhancement] = w.base + ".enh";
    w.enhancementPath = w.folder + w.base + ".enh";
    if (!enhancement.Save(w.enhancementPath)) {
        Log("!!! Failed to write enhancement settings to \"" + w.enhancementPath + "\"");
        return false;
    }
    Log("Written enhancement settings to \"" + w.enhancementPath + "\"" + NoteWritten(w.enhancementPath));

    const auto* settings = dynamic_cast<const CTolmaImageOutputSettings*>(GetCurrentSettings());
    // The default overlays need settings of the Tolma kind; with settings of another kind the cast
    // gives null and the job's own overlays are used.
    const COverlays& overlays = job.useDefaultOverlays && settings ? settings->defaultOverlays : job.overlays;
    bool overlayWritten = true;
    if (overlays.enabled) {
        SetStatusText("Writing overlay");
        document.fileNames[CTolmaDocument::kOverlay] = w.base + ".nmf";
        w.overlayPath = w.folder + w.base + ".nmf";
        std::vector<std::string> skipped;
        // Skipped parts are logged but do not fail the overlay; only the returned result counts.
        // On a failure the name entered above reaches no file, as Produce then ends before the
        // document is saved.
        overlayWritten = overlays.SaveMetafile(w.overlayPath, OutputNavigation(), kOverlayDrawing, &skipped);
        for (const std::string& line : skipped) Log("!!! " + line);
        if (overlayWritten) {
            Log("Written overlay to \"" + w.overlayPath + "\"" + NoteWritten(w.overlayPath));
        } else {
            Log("!!! Failed to write overlay to \"" + w.overlayPath + "\"");
        }
    } else {
        // A loaded document may still name an overlay; the new one must not.
        document.fileNames[CTolmaDocument::kOverlay].clear();
    }
    document.overlays.CopyFrom(overlays);
    document.overlaysFlag = 1;
    return overlayWritten;
}

bool CSegmentedTolmaImageOutput::WriteDocument(CTolmaDocument& document, TWritten& w) {
    SetStatusText("Writing document");
    document.navigation = CNavigation::Clone(GetOutputNavigation());
    if (document.navigation) document.navigation->CopyFrom(*GetOutputNavigation());
    document.calibrations.CopyFrom(m_calibrations);
    // Must agree with the depth Produce creates the image with: 32 for colour, 8 for grey.
    document.characteristics.bitsPerPixel = IsColour() ? 32 : 8;
    document.characteristics.calibrated = m_calibrations.IsCalibrated(-1) ? 1 : 0;
    document.characteristics.navigated = document.navigation ? 1 : 0;
    document.dataTime = m_time.GetTime();
    document.timeZoneBias = static_cast<int32_t>(GetTimeZoneBias());
    if (!document.formText.empty()) w.staleNames.push_back(w.base + ".frm");
    if (!document.Save(w.documentPath, false)) {
        Log("!!! Failed to write document to \"" + w.documentPath + "\"");
        return false;
    }
    Log("Written document to \"" + w.documentPath + "\"" + NoteWritten(w.documentPath));
    return true;
}

// Must run after WriteDocument: it replaces the names in the document object with those of the
// copies, which the document in the job's folder must not get. The first failure is logged and
// alarmed and ends the archiving; copies already made stay.
void CSegmentedTolmaImageOutput::ArchiveFiles(CDatedArchive& archive, CTolmaDocument& document, const TWritten& w) {
    CheckFreeSpace(archive.path, "archive");
    archive.SetArchiveTime(m_nArchiveTime);
    struct Item {
        const std::string* path;
        const char* status;
        int name;  // in the document
    } items[] = {{&w.dataPath, "Archiving data image", CTolmaDocument::kDataImage},
                 {&w.viewPath, "Archiving view image", CTolmaDocument::kViewImage},
                 {&w.enhancementPath, "Archiving enhancement", CTolmaDocument::kEnhancement},
                 {&w.overlayPath, "Archiving overlays", CTolmaDocument::kOverlay}};
    const auto fail = [&](const std::string& path) {
        Log("!!! Failed to archive \"" + path + "\" to \"" + archive.path + "\"");
        RaiseAlarm("Failed to archive \"" + path + "\" to \"" + archive.path + "\".", 2);
    };
    std::string last;
    bool first = true;
    for (const Item& item : items) {
        if (item.path->empty()) continue;
        SetStatusText(item.status);
        std::string archived;
        const bool ok = archive.Archive(*item.path, m_time, "", true, first, &archived);
        // Taken before the result is tested, so the report is logged for a failed copy too.
        if (const std::string report = archive.TakeManagementReport(); !report.empty()) Log(report);
        first = false;
        if (!ok) return fail(*item.path);
        // The archive may have renamed the copy: the archived document names the copies.
        document.fileNames[item.name] = FileNameOf(archived);
        last = archived;
        Log("Archived \"" + *item.path + "\" to \"" + archived + "\"");
    }
    SetStatusText("Archiving document");
    std::string stem;
    if (last.empty() || !RemoveFileExtension(last, stem)) return fail(w.documentPath);
    // The document takes the name of the last copy, the overlay or else the enhancement: "B_2.nmf"
    // gives "B_2.qzc". It is saved anew rather than copied, because its names have changed.
    const std::string archived = stem + ".qzc";
    if (!document.Save(archived, false) || !SetFileCreationTime(archived, m_time)) return fail(w.documentPath);
    Log("Archived \"" + w.documentPath + "\" to \"" + archived + "\"");
}

bool CSegmentedTolmaImageOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    auto* job = dynamic_cast<CTolmaImageOutputJob*>(baseJob);
    const CDataOutputSettings* settings = GetCurrentSettings();
    // The tree and the navigation are used below without further checks.
    if (!job || !settings || !m_pTree || !GetOutputNavigation()) return false;

    TWritten w;
    const std::string& wanted = job->useDefaultPath ? settings->defaultPath : job->path;
    if (!ResolveFolder(wanted, "", &w.folder, true)) return RefuseUnmadeFolder(wanted);
    CheckFreeSpace(w.folder, "");

    CDatedArchive archive(job->archive);
    if (job->useDefaultArchive) {
        archive.CopyFrom(settings->defaultArchive);
        // CopyFrom also brought the default's enabled flag; whether to archive remains the job's
        // choice.
        archive.enabled = job->archive.enabled;
    }

    // The qualified call takes CImageOutput's version past any override and gives the stem to
    // which the extensions are added; the next line gives the document's full name.
    w.base = CImageOutput::BuildOutputName(false);
    w.documentName = BuildOutputName(true);
    if (w.base.empty() || w.documentName.empty()) return Refuse("the job gives no file name");
    w.documentPath = w.folder + w.documentName;

    CTolmaDocument document;
    // A failed load, as when no such document exists yet, only means starting with a fresh one.
    if (document.Load(w.documentPath, true)) {
        document.ClearImageContent();
    } else {
        document.ResetValues();
    }

    // At least one pixel each way, so a display size of 0 still gives a valid image.
    const int32_t width = std::max(1, GetOutputNavigation()->GetDisplayWidth());
    const int32_t height = std::max(1, GetOutputNavigation()->GetDisplayHeight());
    CTiledImage image(m_pTree->GetFolder());
    image.Create(width, height, IsColour() ? 32 : 8, nullptr, 0, nullptr);
    if (!Sample(image, document)) return false;

    if (!WriteFiles(*job, image, document, w) || !WriteDocument(document, w)) return false;

    // The new document is in place by now, so a leftover that is missing or cannot be removed does
    // not fail the production.
    for (const std::string& name : w.staleNames) {
        std::error_code ignored;
        if (IsPlainFileName(name)) fs::remove(w.folder + name, ignored);
    }
    if (archive.enabled) ArchiveFiles(archive, document, w);
    return true;
}

}  // namespace halvarn
