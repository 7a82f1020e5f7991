/*
 * Holds the choices for one projected export and keeps them in the registry. Plain values are
 * described once, by name, for the base class; the product list is not among them, so defaults,
 * copying, loading and saving each treat it beside their base call. Loading and saving open one
 * key, run the base step on it, then move the list through the indexed-text helpers. One cursor in
 * the object serves the product iteration.
 */
#include "outputs/export/exporter_settings.h"

#include <cstdlib>

#include "foundation/registry_helpers.h"

namespace halvarn {

namespace {
constexpr const char* kProductsKey = "Products";
}

CProjectedExporterSettings::CProjectedExporterSettings(const CProjectedExporterSettings& other) : CSettings() {
    CProjectedExporterSettings::SetDefaults();
    CopyFrom(other);
}

void CProjectedExporterSettings::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Text("Map option", mapOption, "");
    v.Flag("Raw", raw, true);
    v.Flag("Calibrated", calibrated, true);
    v.Flag("Additional", additional, true);
    v.Flag("Day data", dayData, true);
    v.Flag("Night data", nightData, true);
    v.Flag("Preview multi-plane", previewMultiPlane, true);
    v.Text("Preview grey product", previewGreyProduct, "");
    v.Text("Preview red product", previewRedProduct, "");
    v.Text("Preview green product", previewGreenProduct, "");
    v.Text("Preview blue product", previewBlueProduct, "");
    v.Flag("Nudge x", nudgeX, false);
    v.Flag("Nudge y", nudgeY, false);
    v.Text("File name", fileName, "");
}

void CProjectedExporterSettings::SetDefaults() {
    CSettings::SetDefaults();
    products.clear();
    position_ = 0;
}

CSettings& CProjectedExporterSettings::CopyFrom(const CSettings& other) {
    // Settings of another type give null here and a self-copy is skipped; both leave the object,
    // iteration cursor included, as it was.
    if (const auto* settings = dynamic_cast<const CProjectedExporterSettings*>(&other); settings && settings != this) {
        CSettings::CopyFrom(other);
        products = settings->products;
        position_ = 0;
    }
    return *this;
}

bool LoadIndexedTexts(HKEY key, const char* subKey, std::vector<std::string>& texts) {
    texts.clear();
    HKEY sub = nullptr;
    if (OpenRegistryKey(key, subKey, &sub, nullptr, true) != kRegSuccess) return false;
    std::string name, text;
    // Stops at the first index the store does not answer. A value that cannot be read as text is
    // skipped, so later entries move up one place.
    for (uint32_t i = 0; EnumRegistryValue(sub, i, &name) == kRegSuccess; ++i)
        if (ReadRegistryString(sub, name, &text, "") == kRegSuccess) texts.push_back(text);
    CloseRegistryKey(sub);
    return true;
}

bool SaveIndexedTexts(HKEY key, const char* subKey, const std::vector<std::string>& texts) {
    HKEY sub = nullptr;
    if (OpenRegistryKey(key, subKey, &sub, nullptr, true) != kRegSuccess) return false;
    bool ok = true;
    // Stale entries first (a shorter list than last time), then the list itself.
    std::vector<std::string> stale;
    std::string name;
    // Names are collected before any is deleted, since deleting during the walk could shift the
    // indexes still to come. With two texts and stored names 0 to 3, names 2 and 3 are stale.
    for (uint32_t i = 0; EnumRegistryValue(sub, i, &name) == kRegSuccess; ++i)
        if (std::strtoll(name.c_str(), nullptr, 10) >= static_cast<long long>(texts.size())) stale.push_back(name);
    for (const std::string& value : stale)
        if (DeleteRegistryValue(sub, value) != kRegSuccess) ok = false;
    for (size_t i = 0; i < texts.size(); ++i)
        if (WriteRegistryString(sub, std::to_string(i), texts[i]) != kRegSuccess) ok = false;
    CloseRegistryKey(sub);
    return ok;
}

bool CProjectedExporterSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Load(nullptr, {}, setDefaultsFirst, key);
    position_ = 0;
    // The call stands left of ok so that the list is loaded even when the base step failed; the
    // other way round, && would skip it.
    ok = LoadIndexedTexts(key, kProductsKey, products) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CProjectedExporterSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(nullptr, {}, key);
    ok = SaveIndexedTexts(key, kProductsKey, products) && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CProjectedExporterSettings::GetFirstProduct(std::string* product) {
    position_ = 0;
    return GetNextProduct(product);
}

bool CProjectedExporterSettings::GetNextProduct(std::string* product) {
    // Checked against the current size on every call, because products is public and can shrink
    // during an iteration.
    if (position_ >= products.size()) return false;
    if (product) *product = products[position_];
    ++position_;
    return true;
}

}  // namespace halvarn
