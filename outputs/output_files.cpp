/*
 * Settles where a file-writing output puts its files and files the finished ones: a caller
 * resolves the folder, takes its own copy of the archive, and after writing hands over each file
 * with that copy, the outcome being reported through the output.
 */
#include "outputs/output_files.h"

#include "foundation/path_utils.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

bool ResolveJobFolder(CDataOutput& output, const CDataOutputJob& job, const CDataOutputSettings& settings,
                      std::string* folder) {
    const std::string& wanted = job.useDefaultPath ? settings.defaultPath : job.path;
    if (ResolveFolder(wanted, "", folder, true)) return true;
    return output.RefuseUnmadeFolder(wanted);
}

CDatedArchive JobArchive(const CDataOutputJob& job, const CDataOutputSettings& settings) {
    CDatedArchive archive(job.archive);
    if (job.useDefaultArchive) {
        archive.CopyFrom(settings.defaultArchive);
        // Set after the copy, so the job's switch decides whatever the default archive's says.
        archive.enabled = job.archive.enabled;
    }
    return archive;
}

bool ArchiveOutputFile(CDataOutput& output, CDatedArchive& archive, const std::string& path, const CTimeEx& time,
                       int64_t archiveTime, const std::string& statusText) {
    output.CheckFreeSpace(archive.path, "archive");
    if (!statusText.empty()) output.SetStatusText(statusText);
    // This changes the archive passed in, so callers hand over a copy from JobArchive and leave
    // the settings' archive as it was.
    archive.SetArchiveTime(archiveTime);
    std::string archived;
    const bool ok = archive.Archive(path, time, "", true, true, &archived);
    // Taken on success and failure alike, so this report comes before the outcome line.
    if (const std::string line = archive.TakeManagementReport(); !line.empty()) output.Log(line);
    if (ok) {
        output.Log("Archived \"" + path + "\" to \"" + archived + "\"");
    } else {
        output.Log("!!! Failed to archive \"" + path + "\" to \"" + archive.path + "\"");
        output.RaiseAlarm("Failed to archive \"" + path + "\" to \"" + archive.path + "\".", 2);
    }
    return ok;
}

}  // namespace halvarn
