#pragma once
// CPredDataFile: one source of orbital prediction data (a two-line element file) that can be
// downloaded from an address into the element folder.
#include <string>

#include "foundation/settings.h"

namespace halvarn {

class CDownloadSession;

class CPredDataFile : public CSettings {
public:
    CPredDataFile() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;

    // Fetches "URL" into "File name" resolved against folder. The file is replaced only by a
    // complete transfer (see CDownloadSession); the downloaded flag says whether it was.
    bool Download(const CDownloadSession* session, const std::string& folder, std::string* error = nullptr);

    bool enabled = false;
    std::string url;
    std::string fileName;
    bool downloaded = false;  // not stored

protected:
    void DescribeValues(CSettingsValues& values) override;
};

}  // namespace halvarn
