/*
 * Stores the settings of one element source and fetches its file through a download session,
 * keeping the outcome in a flag.
 */
#include "orbits/pred_data_file.h"

#include "foundation/path_utils.h"
#include "platform/download_session.h"
#include "transport/acquired_file.h"

namespace halvarn {

void CPredDataFile::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    values.Flag("Enabled", enabled, false);
    values.Text("URL", url, "");
    values.Text("File name", fileName, "");
}

CSettings& CPredDataFile::CopyFrom(const CSettings& other) {
    CSettings::CopyFrom(other);
    // The flag is not among the described values, so it has to be copied by hand.
    if (const auto* o = dynamic_cast<const CPredDataFile*>(&other)) downloaded = o->downloaded;
    return *this;
}

void CPredDataFile::SetDefaults() {
    CSettings::SetDefaults();
    downloaded = false;
}

bool CPredDataFile::Download(const CDownloadSession* session, const std::string& folder, std::string* error) {
    // Cleared first, so every early return below leaves it false and an old success cannot linger.
    downloaded = false;
    if (!session) {
        if (error) *error = "no download session";
        return false;
    }
    // The name must stay inside the folder.
    if (!CAcquiredFile::IsSafeFileName(fileName)) {
        if (error) *error = "the file name is not a plain name";
        return false;
    }
    std::string path;
    // This step can create the folder, so the name is checked before it and a rejected name
    // creates nothing.
    if (!ResolveFolder(folder, fileName, &path, true)) {
        if (error) *error = "cannot make the folder";
        return false;
    }
    downloaded = session->Download(url, path, error);
    return downloaded;
}

}  // namespace halvarn
