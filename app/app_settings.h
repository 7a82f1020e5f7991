#pragma once
// The application's own settings: which ingesters the main window shows, the access level of
// this run (never stored) and whether the program has ever been closed. Stored under the key
// the caller passes; the enabled ingesters under its sub-key "Enabled ingesters", one DWORD
// per ingester id (value name the id in decimal, 1 shown, 0 hidden).
#include <map>
#include <string>

#include "layers/layer_settings.h"

namespace halvarn {

// 0 "Normal", 1 "Advanced", 2 "Engineer", any other "Unknown".
std::string AccessLevelName(int level);

class CAppSettings : public CLayerSettings {
public:
    CAppSettings() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    std::string GetAccessLevelName() const { return AccessLevelName(accessLevel); }
    const std::string& GetKeyPath() const { return keyPath_; }

    bool firstRun = true;
    int accessLevel = 0;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    std::string keyPath_;
};

class CPellmoreAppSettings : public CAppSettings {
public:
    CPellmoreAppSettings() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Without the "Enabled ingesters" sub-key every ingester of the display order is shown.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    bool IsShown(int id) const;
    std::map<int, bool> enabledIngesters;
};

// Moves the tree of the old key to the new key once (all keys under the current user): the
// tree is copied when the new key has no value named marker, and the marker (DWORD 1) is
// written. The old tree is deleted only after the copy and the marker both succeeded. True
// when there was nothing to move or the move completed.
bool MigrateRegistryKey(const std::string& oldKey, const std::string& newKey, const std::string& marker);

}  // namespace halvarn
