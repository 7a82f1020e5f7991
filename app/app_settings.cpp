/*
 * Loads and saves the program's own settings on top of the layer settings, and moves an older
 * registry tree to a new place. CPellmoreAppSettings opens the key itself and hands it down to its
 * base, so the base values and the enabled ingesters go through one handle. Loading fills the map
 * of enabled ingesters, IsShown answers from it, and saving makes the sub-key match it.
 * MigrateRegistryKey stands apart and uses neither class.
 */
#include "app/app_settings.h"

#include <charconv>
#include <vector>

#include "app/ingester_family.h"
#include "foundation/registry_helpers.h"

namespace halvarn {

std::string AccessLevelName(int level) {
    switch (level) {
        case 0: return "Normal";
        case 1: return "Advanced";
        case 2: return "Engineer";
        default: return "Unknown";
    }
}

// ---- CAppSettings ------------------------------------------------------------------------

void CAppSettings::DescribeValues(CSettingsValues& values) {
    CLayerSettings::DescribeValues(values);
    values.Flag("First run", firstRun, true);
}

CSettings& CAppSettings::CopyFrom(const CSettings& other) {
    CLayerSettings::CopyFrom(other);
    // Settings of another class share only the base part; the fields here then keep their values.
    if (const auto* app = dynamic_cast<const CAppSettings*>(&other)) {
        firstRun = app->firstRun;
        accessLevel = app->accessLevel;
        keyPath_ = app->keyPath_;
    }
    return *this;
}

void CAppSettings::SetDefaults() {
    CLayerSettings::SetDefaults();
    accessLevel = 0;
    firstRun = true;
    keyPath_.clear();
}

bool CAppSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    // Reset before the base load, which may fail, so that a failed load leaves an empty key path
    // instead of the earlier one.
    if (setDefaultsFirst) {
        accessLevel = 0;
        firstRun = true;
        keyPath_.clear();
    }
    if (!CLayerSettings::Load(parent, subKey, setDefaultsFirst, openKey)) return false;
    keyPath_ = subKey;
    return true;
}

bool CAppSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    if (!CLayerSettings::Save(parent, subKey, openKey)) return false;
    keyPath_ = subKey;
    return true;
}

// ---- CPellmoreAppSettings ----------------------------------------------------------------

namespace {

constexpr const char* kEnabledKey = "Enabled ingesters";

// The id that the leading digits of a value name give (0 when none).
int IdOfName(const std::string& name) {
    // from_chars leaves id untouched when there is no number or it overflows, so "12x" gives 12
    // while "x12" gives 0.
    int id = 0;
    std::from_chars(name.data(), name.data() + name.size(), id);
    return id;
}

// An earlier version kept the "EUMETCast Other" ingester under "EUMETCast SAF".
void RenameEarlierIngesterKey(HKEY key) {
    if (!RegistryKeyExists(key, "EUMETCast SAF") || RegistryKeyExists(key, "EUMETCast Other")) return;
    HKEY target = nullptr;
    if (OpenRegistryKey(key, "EUMETCast Other", &target, nullptr, true) == 0) {
        RegCopyTree(key, "EUMETCast SAF", target);
        CloseRegistryKey(target);
    }
    DeleteRegistryTree(key, "EUMETCast SAF");
}

}  // namespace

CSettings& CPellmoreAppSettings::CopyFrom(const CSettings& other) {
    CAppSettings::CopyFrom(other);
    if (const auto* app = dynamic_cast<const CPellmoreAppSettings*>(&other)) enabledIngesters = app->enabledIngesters;
    return *this;
}

void CPellmoreAppSettings::SetDefaults() {
    CAppSettings::SetDefaults();
    enabledIngesters.clear();
}

// An id without an entry counts as hidden, so after SetDefaults nothing is shown until a load
// fills the map.
bool CPellmoreAppSettings::IsShown(int id) const {
    const auto it = enabledIngesters.find(id);
    return it != enabledIngesters.end() && it->second;
}

bool CPellmoreAppSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = CSettings::OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) enabledIngesters.clear();
    const bool ok = CAppSettings::Load(parent, subKey, setDefaultsFirst, key);
    if (ok) {
        RenameEarlierIngesterKey(key);
        // Cleared even without setDefaultsFirst, so the stored set replaces the old one instead of
        // merging with it.
        enabledIngesters.clear();
        HKEY enabled = nullptr;
        if (OpenRegistryKey(key, kEnabledKey, &enabled, nullptr, false) != 0) {
            for (int id = GetFirstIngesterId(); id > 0; id = GetNextIngesterId(id)) enabledIngesters[id] = true;
        } else {
            std::string name;
            // Once the sub-key exists only its values count: with "2" = 1 as the sole value,
            // ingester 2 is shown and the rest are hidden.
            for (uint32_t index = 0; EnumRegistryValue(enabled, index, &name) == 0; ++index) {
                uint32_t value = 1;
                ReadRegistryDword(enabled, name, &value, 1);
                enabledIngesters[IdOfName(name)] = value != 0;
            }
            CloseRegistryKey(enabled);
        }
    }
    // Closes the key only if it was opened here; a handle passed in stays with the caller.
    if (key != openKey) CloseRegistryKey(key);
    return ok;
}

bool CPellmoreAppSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = CSettings::OpenKey(parent, subKey, openKey);
    if (!key) return false;
    CAppSettings::Save(parent, subKey, key);
    HKEY enabled = nullptr;
    const bool ok = OpenRegistryKey(key, kEnabledKey, &enabled, nullptr, true) == 0;
    if (ok) {
        std::vector<std::string> names;
        for (const auto& [id, shown] : enabledIngesters) {
            // Load files names without a leading number under id 0; skipping it here lets the
            // clean-up below remove them.
            if (id <= 0) continue;
            names.push_back(std::to_string(id));
            WriteRegistryDword(enabled, names.back(), shown ? 1 : 0);
        }
        // A map of {1: true, 2: false} leaves "1" = 1 and "2" = 0, and a value "7" from before is
        // deleted.
        DeleteRegistryValuesExcept(enabled, names);
        CloseRegistryKey(enabled);
    }
    if (key != openKey) CloseRegistryKey(key);
    return ok;
}

// ---- Migration ---------------------------------------------------------------------------

bool MigrateRegistryKey(const std::string& oldKey, const std::string& newKey, const std::string& marker) {
    HKEY root = RegCurrentUser();
    if (!RegistryKeyExists(root, oldKey)) return true;
    HKEY source = nullptr;
    if (OpenRegistryKey(root, oldKey, &source, nullptr, false) != 0) return false;
    HKEY target = nullptr;
    bool copied = false;
    if (OpenRegistryKey(root, newKey, &target, nullptr, true) == 0) {
        // A marker already there leaves copied false, so newer settings are not overwritten and
        // the old tree stays. The marker is written last: a copy cut short has none, and the next
        // call copies again.
        if (!RegistryValueExists(target, marker))
            copied = RegCopyTree(source, "", target) == 0 && WriteRegistryDword(target, marker, 1) == 0;
        CloseRegistryKey(target);
    }
    CloseRegistryKey(source);
    if (!copied) return false;
    // RegDeleteTree is given the parent's handle and the last part of the path: "A\B\C" is split
    // into "A\B" and "C".
    const size_t slash = oldKey.rfind('\\');
    if (slash == std::string::npos) return false;
    HKEY parentKey = nullptr;
    if (OpenRegistryKey(root, oldKey.substr(0, slash), &parentKey, nullptr, false) != 0) return false;
    const bool deleted = RegDeleteTree(parentKey, oldKey.substr(slash + 1)) == 0;
    CloseRegistryKey(parentKey);
    return deleted;
}

}  // namespace halvarn
