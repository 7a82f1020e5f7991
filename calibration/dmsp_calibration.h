#pragma once
// CDMSPCalibration: the DMSP scanner's data. One offset and scale pair for each of fine
// thermal, fine albedo, smooth thermal and smooth albedo data; the plane's significant bits
// (6: fine, otherwise smooth) and kind (visible or infra-red) choose the pair, and a table of
// 64 or 256 values is built from it. Smooth thermal counts run inverted (255 - count).
#include <array>
#include <string>
#include <vector>

#include "calibration/tabular_calibration.h"

namespace halvarn {

// A list of texts as an editing list shows it: column headers and widths, rows of cells.
struct TCoefficientTable {
    std::vector<std::string> headers;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> rows;
};

class CDMSPCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeDMSP = 21;
    // Indexes of the eight constants, in their stored order.
    enum Constant : int {
        kFineThermalOffset,
        kFineThermalScale,
        kFineAlbedoOffset,
        kFineAlbedoScale,
        kSmoothThermalOffset,
        kSmoothThermalScale,
        kSmoothAlbedoOffset,
        kSmoothAlbedoScale,
        kConstantCount
    };
    using Constants = std::array<double, kConstantCount>;

    CDMSPCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ClearValues(true); }
    // Registry form: "Version", "Type" and "Constants" (the eight doubles as 64 bytes; a value
    // of any other size leaves them as they are).
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    // After the tabular part: version 1 and the eight doubles. A failed load leaves the object
    // as it was.
    void Serialize(CArchiveStream& ar) override;
    double GetCentralWavelength() const override;
    bool InitialiseFromFile(CAcquiredFile* file) override;
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;

    // Optionally the full calibration reset, then the type text back to the instrument name
    // and every pair to offset 0, scale 1.
    void ClearValues(bool includeBase);
    // The table of the plane's kind and bits; false (no table) for other kinds.
    bool BuildTable();

    bool HasEditableCoefficients() const { return true; }
    // The editing list: "Constant", "Offset", "Scale"; five rows (the third empty).
    void ListCoefficients(TCoefficientTable* table) const;
    // Reads the offsets and scales back from rows 0, 1, 3 and 4 (unreadable text: 0) and
    // rebuilds the table.
    void ApplyCoefficientsText(const TCoefficientTable& table);

    const std::string& GetTypeText() const { return m_strTypeText; }
    void SetTypeText(const std::string& text) { m_strTypeText = text; }
    Constants& Values() { return m_values; }
    const Constants& Values() const { return m_values; }

private:
    void SerializeFields(CArchiveStream& ar);

    std::string m_strTypeText;
    Constants m_values{};
};

}  // namespace halvarn
