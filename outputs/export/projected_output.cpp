/*
 * Turns a received set into map-projected export files, one job at a time, and keeps the settings
 * that describe such jobs. Produce works in a fixed order: make the exporter, resolve the folder
 * and file name, load the map option, weigh the space, run the exporter, report what its source
 * lacked, then log and archive the files. The exporter is state shared between these steps:
 * BuildOutputName takes the extension from it, and it outlives Produce until FinishJob or Reset
 * drops it. CreateExporter makes none in this class, so Produce gives up unless a derived output
 * supplies one.
 */
#include "outputs/export/projected_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/archive_folders.h"
#include "foundation/path_utils.h"
#include "foundation/registry_helpers.h"
#include "layers/layer.h"
#include "navigation/map_options.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/geostationary_source.h"
#include "outputs/export/output_export_progress.h"
#include "outputs/export/projected_exporter.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/available_data.h"

namespace halvarn {

namespace {
// Load and Save share this name; changing it would leave lists already stored under the old name
// unread.
constexpr const char* kUserProductsKey = "User products";
}

// --- Job and settings ---------------------------------------------------------------------------

void CProjectedOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    // The user products are not recorded here, which is why Load and Save handle that list
    // themselves.
    v.Record("Exporter settings", exporterSettings);
}

void CProjectedOutputJob::SetDefaults() {
    CDataOutputJob::SetDefaults();
    userProducts.clear();
}

CSettings& CProjectedOutputJob::CopyFrom(const CSettings& other) {
    // Settings of another kind, or this very job, leave the object untouched: not even the base's
    // part is copied.
    if (const auto* job = dynamic_cast<const CProjectedOutputJob*>(&other); job && job != this) {
        CDataOutputJob::CopyFrom(other);
        userProducts = job->userProducts;
        exporterSettings.CopyFrom(job->exporterSettings);
    }
    return *this;
}

bool CProjectedOutputJob::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    // The key is opened once and handed to the base with no parent or sub-key, so both parts read
    // from the same place. If it cannot be opened, the job keeps its present values.
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CDataOutputJob::Load(nullptr, {}, setDefaultsFirst, key);
    // The call stands before "&& ok" so that the product list is read even when the base failed;
    // with the operands swapped it would be skipped.
    ok = LoadIndexedTexts(key, kUserProductsKey, userProducts) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CProjectedOutputJob::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CDataOutputJob::Save(nullptr, {}, key);
    // As in Load, a failure of the base does not stop the list from being written; false then
    // tells that the stored job may be incomplete.
    ok = SaveIndexedTexts(key, kUserProductsKey, userProducts) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

std::string CProjectedOutputJob::DescribeData() const {
    std::string data;
    // The separator goes in only when something stands before it: Raw and Additional without
    // Calibrated give "Raw, Additional".
    auto add = [&data](bool on, const char* text) {
        if (!on) return;
        if (!data.empty()) data += ", ";
        data += text;
    };
    add(exporterSettings.raw, "Raw");
    add(exporterSettings.calibrated, "Calibrated");
    add(exporterSettings.additional, "Additional");
    const std::string& map = exporterSettings.mapOption;
    return "Data: " + (data.empty() ? std::string("(none)") : data) +
           "\r\nMap option: " + (map.empty() ? std::string("(none)") : map);
}

std::string CProjectedOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\n" + DescribeData() + "\r\n" + DescribePath() + "\r\n" +
           DescribeArchiving();
}

CProjectedOutputSettings::CProjectedOutputSettings() : CProjectedOutputSettings(kOutputTypeId, "Projected") {}

CProjectedOutputSettings::CProjectedOutputSettings(int32_t outputTypeId, const std::string& kindName) {
    // Its settings and job dialogs are not built yet: nothing to open.
    SetKind(outputTypeId, kindName, false);
    // A virtual call in a constructor does not reach a derived class's override, so a derived kind
    // has to apply defaults of its own in its own constructor.
    CProjectedOutputSettings::SetDefaults();
}

void CProjectedOutputSettings::SetDefaults() {
    CDataOutputSettings::SetDefaults();
    enabled = true;
    ResolveFolder("", "Map overlays", &mapOverlaysFolder, false);
}

CSettings& CProjectedOutputSettings::CopyFrom(const CSettings& other) {
    CDataOutputSettings::CopyFrom(other);
    // The base's part is copied from any settings, but the overlays folder needs a source of this
    // kind; otherwise the present folder stays.
    if (const auto* settings = dynamic_cast<const CProjectedOutputSettings*>(&other); settings && settings != this)
        mapOverlaysFolder = settings->mapOverlaysFolder;
    return *this;
}

CDataOutputJob* CProjectedOutputSettings::CreateJob() const {
    // A failed allocation comes back as null instead of an exception, so the caller must check the
    // result, which it then owns.
    auto* job = new (std::nothrow) CProjectedOutputJob;
    if (!job) return nullptr;
    // The job gets copies, so a later change of the defaults does not alter its own path. It
    // follows the current default through useDefaultPath, which Start and Produce look at.
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    return job;
}

// --- The output ---------------------------------------------------------------------------------

CProjectedOutput::CProjectedOutput(CLayer* layer, int32_t outputTypeId) : CDataOutput(layer) {
    SetOutputTypeId(outputTypeId);
}

// Defined here because the header only declares the exporter's class, and deleting it through the
// unique_ptr needs the full type.
CProjectedOutput::~CProjectedOutput() = default;

void CProjectedOutput::Reset() {
    CDataOutput::Reset();
    m_pExporter.reset();
}

bool CProjectedOutput::FinishJob() {
    // Produce leaves its exporter behind when it returns, so it is given back here. From then on
    // BuildOutputName adds no extension until an exporter is made again.
    m_pExporter.reset();
    return CDataOutput::FinishJob();
}

void CProjectedOutput::Start(const CDataOutputSettings* settings) {
    if (!settings) return;
    // A set, because jobs often share a folder: three jobs, two of them on the default path, give
    // at most two folders, each swept once. Null jobs and paths that do not resolve are passed
    // over.
    std::set<std::string> folders;
    for (const auto& job : settings->jobs) {
        std::string folder;
        if (job && ResolveFolder(job->useDefaultPath ? settings->defaultPath : job->path, "", &folder, false))
            folders.insert(folder);
    }
    // The removal is the first thing the condition does, so it happens even without a layer; only
    // the log line needs one.
    for (const std::string& folder : folders)
        if (const int removed = CProjectedExporterSink::RemoveLeftTemporaries(folder); removed && m_pLayer)
            m_pLayer->Log(StrFormat("%s output: removed %d export temporar%s left in \"%s\" by an end without clean-up",
                                    settings->GetKindName().c_str(), removed, removed == 1 ? "y" : "ies",
                                    folder.c_str()));
}

bool CProjectedOutput::CreateExporter() {
    m_pExporter.reset();
    return true;
}

std::unique_ptr<CGeostationaryProjectedExporter> CProjectedOutput::CreateExporterOfKind(int32_t outputTypeId) {
    // The output is a throwaway without a layer. Its exporter is moved out before the output is
    // destroyed on return, which leaves the caller as sole owner. An output that keeps this
    // class's CreateExporter passes the test but yields null.
    std::unique_ptr<CDataOutput> output(CreateDataOutput(outputTypeId, nullptr));
    auto* projected = dynamic_cast<CProjectedOutput*>(output.get());
    if (!projected || !projected->CreateExporter()) return nullptr;
    return projected->TakeExporter();
}

std::string CProjectedOutput::BuildOutputName(bool withExtension) {
    std::string name = CDataOutput::BuildOutputName(withExtension);
    // The exporter must exist by now for the extension to be added. An empty name stays empty, so
    // that Produce can refuse it instead of writing a file named by its extension alone.
    if (!name.empty() && withExtension && m_pExporter) name += m_pExporter->GetExtension();
    return name;
}

void CProjectedOutput::EstimateBytes(const CProjectedExporterSettings& settings, int width, int height,
                                     uint64_t* gridBytes, uint64_t* fileBytes) {
    // Zero or negative sizes count as nothing rather than wrapping to huge unsigned values.
    // Widening before the product matters: 50000 x 50000 is 2,500,000,000, too much for a 32-bit
    // int.
    const uint64_t pixels = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
    const uint64_t products = settings.raw || settings.calibrated ? settings.products.size() : 0;
    // Latitude and longitude; the solar grids; the pixel grid of the product being read; the
    // planes of every product, which wait for the sink.
    uint64_t perPixel = 16;
    if (settings.calibrated || settings.additional) perPixel += 8;
    if (settings.additional) perPixel += 8;
    if (products) perPixel += 8;
    // A raw value takes 2 bytes and a calibrated one 8. Two products with both and no additional
    // planes need 16 + 8 + 8 + 2 * 10 = 52 bytes a pixel, so 52,000,000 bytes for a 1000 x 1000
    // map.
    perPixel += products * ((settings.raw ? 2 : 0) + (settings.calibrated ? 8 : 0));
    const uint64_t planes = products * ((settings.raw ? 1 : 0) + (settings.calibrated ? 1 : 0)) +
                            (settings.additional ? 2 : 0);
    if (gridBytes) *gridBytes = pixels * perPixel;
    // No format stores more than a double a value (with a few headers beside).
    if (fileBytes) *fileBytes = pixels * planes * 8 + 1024 * 1024;
}

bool CProjectedOutput::CheckExportSpace(const std::string& gridFolder, const std::string& outputFolder,
                                        uint64_t gridBytes, uint64_t fileBytes, std::string* why, std::string* full,
                                        bool* never) {
    uint64_t gridFree = 0, outputFree = 0;
    struct stat gridStat {}, outputStat {};
    // On this return *why, *full and *never stay as the caller set them, so they need sensible
    // values beforehand.
    if (!GetDiskFreeSpace(gridFolder, &gridFree) || !GetDiskFreeSpace(outputFolder, &outputFree) ||
        stat(gridFolder.c_str(), &gridStat) != 0 || stat(outputFolder.c_str(), &outputStat) != 0)
        return true;  // unknown: let the writes tell
    if (full) full->clear();
    if (never) *never = false;
    std::string lacks;
    // Adds one text for each shortage. One that no clearing can cure outranks the others: the
    // first found discards what was said before, and ordinary shortages after it are dropped. If
    // the grids merely lack room but the file exceeds its whole disk, *full names the output
    // folder and the text speaks of the file alone.
    const auto lacking = [&](const char* what, const std::string& folder, uint64_t needed, uint64_t free) {
        constexpr uint64_t kMB = 1024 * 1024;
        uint64_t total = 0;
        // More than the whole disk holds: no room made there will ever do, and that is all said.
        if (never && GetDiskFreeSpace(folder, nullptr, &total) && total > 0 && needed > total) {
            if (!*never) {
                *never = true;
                if (full) *full = folder;
                lacks.clear();
            }
            // The need is rounded up and the disk size down, so a need just over the size does not
            // read as smaller than the disk.
            lacks += StrFormat("%sthe export%s needs %llu MB, more than the whole disk of \"%s\" holds (%llu MB): it "
                               "can never fit there",
                               lacks.empty() ? "" : "; ", what, (unsigned long long)((needed + kMB - 1) / kMB),
                               folder.c_str(), (unsigned long long)(total / kMB));
            return;
        }
        if (never && *never) return;
        if (full && full->empty()) *full = folder;
        lacks += StrFormat("%snot enough free space for the export%s in \"%s\" (%llu MB needed, %llu MB free)",
                           lacks.empty() ? "" : "; ", what, folder.c_str(), (unsigned long long)(needed / kMB),
                           (unsigned long long)(free / kMB));
    };
    // Folders on one device draw on the same free space, so their needs are added: 60 MB of grids
    // and 50 MB of file each fit into 100 MB free, but not together.
    if (gridStat.st_dev == outputStat.st_dev) {
        if (gridBytes + fileBytes > gridFree) lacking("", outputFolder, gridBytes + fileBytes, gridFree);
    } else {
        if (gridBytes > gridFree) lacking("'s grids", gridFolder, gridBytes, gridFree);
        if (fileBytes > outputFree) lacking("", outputFolder, fileBytes, outputFree);
    }
    if (why) *why = lacks;
    return lacks.empty();
}

bool CProjectedOutput::Produce(CDataOutputJob* baseJob) {
    if (!SetCurrentJob(baseJob)) return false;
    auto* job = dynamic_cast<CProjectedOutputJob*>(baseJob);
    if (!job || !m_pSettings || !m_pTree) return false;
    // The exporter comes first because the work folder, the file name's extension and the space
    // check all depend on it. The second test catches a CreateExporter that answers true without
    // making one.
    if (!CreateExporter() || !m_pExporter) return false;

    std::string folder;
    const std::string& wanted = job->useDefaultPath ? m_pSettings->defaultPath : job->path;
    if (!ResolveFolder(wanted, "", &folder, true)) return RefuseUnmadeFolder(wanted);
    CheckFreeSpace(folder, "");

    CDatedArchive archive(job->archive);
    if (job->useDefaultArchive) {
        archive.CopyFrom(m_pSettings->defaultArchive);
        // The default archive replaces the job's archive settings except for this switch: whether
        // to archive at all stays the job's own choice.
        archive.enabled = job->archive.enabled;
    }

    const std::string workFolder = m_pTree->GetFolder();
    m_pExporter->SetWorkFolder(workFolder);
    const std::string name = BuildOutputName(true);
    if (name.empty()) return Refuse("the job gives no file name");
    // The exporter learns its target from the job's settings, so the full name is written there
    // and replaces whatever an earlier set left.
    ResolveFolder(folder, name, &job->exporterSettings.fileName, false);

    // The map option is loaded once: its size tells the space the export needs.
    CReprojectionDefinition mapOption;
    if (job->exporterSettings.mapOption.empty()) return Refuse("the job names no map option");
    std::string mapOptionPath, why;
    if (!mapOption.LoadByName(job->exporterSettings.mapOption, m_strMapOptionsBase, &mapOptionPath, &why)) {
        Log("!!! Map option \"" + job->exporterSettings.mapOption + "\" not read from \"" + mapOptionPath +
            "\": " + why);
        return Refuse("the map option \"" + job->exporterSettings.mapOption + "\" cannot be loaded: " + why);
    }
    uint64_t gridBytes = 0, fileBytes = 0;
    EstimateBytes(job->exporterSettings, mapOption.navigation.GetDisplayWidth(),
                  mapOption.navigation.GetDisplayHeight(), &gridBytes, &fileBytes);
    std::string lack, full;
    bool never = false;
    if (!CheckExportSpace(m_pExporter->GetWorkFolder(), folder, gridBytes, fileBytes, &lack, &full, &never)) {
        // Room can be made on a disk that is merely full, so this is reported as a storage fault
        // with its folder; a need beyond the whole disk takes the plain refusal below.
        if (!never) return RefuseForStorage(lack, ENOSPC, full);
        // A fault of the job's settings, not of the room: its sets fail, one alarm says why.
        if (!m_neverFits.insert({job->id, full}).second) NoteAlarmRaised();
        return Refuse(lack);
    }
    // The export fits now, so the job's old entries go; if it outgrows a disk again later, that
    // counts as new.
    std::erase_if(m_neverFits, [&](const auto& said) { return said.first == job->id; });

    COutputExportProgress progress(*this, m_pLayer);
    progress.SetText("Exporting");
    const bool exported = m_pExporter->Run(m_pTimeNode, &job->exporterSettings, &mapOption.navigation, m_pTree,
                                           &progress, true);
    if (!exported && progress.IsCancelled()) MarkCancelled();
    // Segments that could not be read say why, whether or not the export went on without them.
    if (CProjectedExporterSource* source = m_pExporter->GetSource()) {
        for (const std::string& message : source->TakeMessages()) Log("!!! " + message);
        // Each job logs it; the set's missing calibration is one fault, alarmed once for the
        // set whatever the number of jobs that export it.
        std::string uncalibrated, unalarmed;
        // When two jobs export the same uncalibrated product, both log it and note the shortfall,
        // but the product is new for the set only the first time, so the second job's "unalarmed"
        // stays empty.
        for (const std::string& product : source->TakeUncalibrated()) {
            Log("!!! " + job->GetTitle() + ": no calibration for " + product);
            uncalibrated += (uncalibrated.empty() ? "" : ", ") + product;
            if (IsNewForSet("no calibration for " + product)) unalarmed += (unalarmed.empty() ? "" : ", ") + product;
        }
        if (!unalarmed.empty() && m_pLayer)
            m_pLayer->Alarm("The " + DescribeSet() + " came without the calibration of " + unalarmed +
                                ": its projected exports are made without their calibrated planes.",
                            2);
        if (!uncalibrated.empty())
            NoteShortfall("without the calibrated planes of " + uncalibrated +
                          ": no calibration for them came with the set");
        std::string unplaced;
        for (const std::string& product : source->TakeUnplaced())
            unplaced += (unplaced.empty() ? "" : ", ") + product;
        if (!unplaced.empty()) {
            Log("!!! " + job->GetTitle() + ": no navigation for " + unplaced);
            // Unlike the calibration case, the whole joined list is the key here, so a job that
            // misses a different group of products alarms on its own account.
            if (IsNewForSet("no navigation for " + unplaced) && m_pLayer)
                m_pLayer->Alarm("The " + DescribeSet() + " is exported without the planes of " + unplaced +
                                    ": their navigation could not be read.",
                                2);
            NoteShortfall("without the planes of " + unplaced + ": their navigation could not be read");
        }
    }
    if (!exported) {
        // The cancel was marked above and is no fault of the job, so it ends without a refusal.
        if (progress.IsCancelled()) return false;
        std::string where;
        const int error = m_pExporter->GetStorageFault(&where);
        return RefuseForStorage("the " + m_pExporter->GetFormatName() + " file \"" + job->exporterSettings.fileName +
                                    "\" could not be made" +
                                    (error ? StrFormat(" (%s in \"%s\")", std::strerror(error), where.c_str()) : ""),
                                error, where);
    }
    std::vector<std::string> written;
    std::string path;
    for (bool more = m_pExporter->GetFirstWrittenFile(&path); more; more = m_pExporter->GetNextWrittenFile(&path)) {
        Log("Written \"" + path + "\"" + NoteWritten(path));
        written.push_back(path);
    }
    const bool result = IsReady();
    if (result && archive.enabled) {
        CheckFreeSpace(archive.path, "archive");
        archive.SetArchiveTime(m_nArchiveTime);
        for (const std::string& file : written) {
            std::string archived;
            const bool ok = archive.Archive(file, m_time, "", true, true, &archived);
            // The archive's own report is fetched after each file and logged whether or not that
            // file was archived.
            if (const std::string line = archive.TakeManagementReport(); !line.empty()) Log(line);
            if (ok) {
                Log("Archived \"" + file + "\" to \"" + archived + "\"");
            } else {
                // A failed archive copy is logged and alarmed but does not change the result: the
                // exported file itself has been written.
                Log("!!! Failed to archive \"" + file + "\" to \"" + archive.path + "\"");
                RaiseAlarm("Failed to archive \"" + file + "\" to \"" + archive.path + "\".", 2);
            }
        }
    }
    return result;
}

}  // namespace halvarn
