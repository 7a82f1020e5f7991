#pragma once
// What one projected-export job exports: the map option, which planes, the preview choices,
// the nudge of the target grid, the output file of the current export and the product list.
// The products live in the sub-key "Products", one text value per product named by its
// 0-based index in decimal.
#include <string>
#include <vector>

#include "foundation/settings.h"

namespace halvarn {

// A list of texts kept in a sub-key of key, one string value per entry named by its 0-based
// index in decimal. Loading takes the values in the store's order (their names are not
// interpreted); saving first deletes every value whose name, read as a number, is not below the
// list's length, then writes the list.
bool LoadIndexedTexts(HKEY key, const char* subKey, std::vector<std::string>& texts);
bool SaveIndexedTexts(HKEY key, const char* subKey, const std::vector<std::string>& texts);

class CProjectedExporterSettings : public CSettings {
public:
    CProjectedExporterSettings() { CProjectedExporterSettings::SetDefaults(); }
    CProjectedExporterSettings(const CProjectedExporterSettings& other);

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Loading empties the product list and takes the sub-key's values in the store's order;
    // saving deletes the values numbered at or past the list's length, then writes the list.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // Iteration over the product list: false at the end, else the next name.
    bool GetFirstProduct(std::string* product);
    bool GetNextProduct(std::string* product);

    std::string mapOption;
    bool raw;
    bool calibrated;
    bool additional;  // the solar zenith and azimuth planes
    bool dayData;
    bool nightData;
    bool previewMultiPlane;
    std::string previewGreyProduct;
    std::string previewRedProduct;
    std::string previewGreenProduct;
    std::string previewBlueProduct;
    bool nudgeX;
    bool nudgeY;
    std::string fileName;
    std::vector<std::string> products;

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    size_t position_ = 0;
};

}  // namespace halvarn
