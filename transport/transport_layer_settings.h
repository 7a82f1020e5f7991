#pragma once
// The settings of every transport layer: "Output files", "Look for files", "Source path",
// the product filter tree (sub-key "\Filter"), the acquired-files archive of raw copies
// (sub-key "\Archive") and "No data alarms".
#include <string>

#include "foundation/archive_folders.h"
#include "layers/layer_settings.h"
#include "transport/filter.h"

namespace halvarn {

class CTransportLayerSettings : public CLayerSettings {
public:
    CTransportLayerSettings() { SetDefaults(); }
    CTransportLayerSettings(const CTransportLayerSettings& other) : CTransportLayerSettings() { CopyFrom(other); }

    void SetDefaults() override;

    bool outputFiles = true;
    bool lookForFiles = false;
    std::string sourcePath;
    CFilter filter;
    CBufferArchive archive;
    bool noDataAlarms = true;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    std::string DefaultSubFolder(const char* name) const;
};

}  // namespace halvarn
