#pragma once
// The image output for Tolma: every image is made of 8-bit values (one grey plane, or the
// three planes of a colour image), the product's calibration is told how an 8-bit value maps
// back to a count, and the job chooses an enhancement curve and map overlays. The output's file
// name is the document's (".qzc"). The kinds derived from it write the files; this kind's own
// produce operation writes nothing.
#include <cstdint>
#include <string>

#include "navigation/overlays.h"
#include "outputs/image_output.h"

namespace halvarn {

class CTolmaImageOutputJob : public CImageOutputJob {
public:
    CTolmaImageOutputJob() { CTolmaImageOutputJob::SetDefaults(); }

    CSettings& CopyFrom(const CSettings& other) override;
    // The image job's defaults, then a colour image ("Bit depth" 24), curve "Min-max", the
    // settings' default overlays and, as the job's own, the built-in default overlays.
    void SetDefaults() override;
    // A job stored without "Use default overlays" reads it as 0 (its own overlays) and writes
    // that back.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    std::string DescribePath() const override;
    std::string DescribeArea() const override;

    // "Linear", "Min-max", ... for curves 0 to 5; "(unknown)" otherwise.
    static std::string CurveName(int32_t curve);

    int32_t enhancementCurve;
    bool useDefaultOverlays;
    COverlays overlays;  // the job's own, under "\Overlays"

    static constexpr int32_t kColourBitDepth = 24;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CTolmaImageOutputSettings : public CImageOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1100;
    CTolmaImageOutputSettings() {
        SetKind(kOutputTypeId, "Tolma image", true);
        CTolmaImageOutputSettings::SetDefaults();
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    // A job with the default path, a copy of the default archive and, as its own overlays, a
    // copy of the default overlays.
    CDataOutputJob* CreateJob() const override;
    // The presentation layer's overlay folder becomes the default overlays' folder.
    void TakeMapOverlaysFolder(const std::string& folder) override { defaultOverlays.folder = folder; }

    COverlays defaultOverlays;  // under "\Default overlays"
};

class CTolmaImageOutput : public CImageOutput {
public:
    static constexpr int32_t kOutputTypeId = 1100;
    explicit CTolmaImageOutput(CLayer* layer) : CImageOutput(layer) { SetOutputTypeId(kOutputTypeId); }

    void Reset() override;
    // The base job preparation, then output bits 8, the colour flag ("Bit depth" above 8), and
    // the job's own overlays drawn from the settings' default overlay folder.
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;
    // The base name, with ".qzc" when the caller asks for the file name (an empty name stays
    // empty).
    std::string BuildOutputName(bool withExtension) override;
    // The base calibration, then count = value x 2^(bits - 8), so an 8-bit pixel of a deeper
    // product turns back into the count it was cut from.
    bool PrepareProductState(CImageOutputProductState* state) override;

    bool IsColour() const { return m_bColour; }

    // The count scale of an 8-bit reduction of a bitsPerPixel-deep product: 2^(bits - 8), at
    // least 1, and 1 where it would not fit a signed 32-bit value.
    static int32_t CountScaleFor(int bitsPerPixel);

protected:
    void ResetValues(bool includeBase);

    bool m_bColour = false;
};

// Enters the Tolma image settings kind in the settings factory.
void RegisterTolmaImageOutputs();

}  // namespace halvarn
