/*
 * Prepares images of 8-bit values for Tolma and keeps the settings that go with them. The settings
 * object supplies the default path, archive and overlays, CreateJob copies them into a new job,
 * and SetCurrentJob takes the colour choice from that job before products are prepared. Settings
 * and jobs load and save in the same way: one registry key is opened, the base class works on it,
 * and the overlays go to a subkey. PrepareProductState then ties the 8-bit values back to the
 * product's counts.
 */
#include "outputs/tolma_image_output.h"

#include <iterator>
#include <new>

#include "calibration/calibration.h"
#include "foundation/registry_helpers.h"
#include "platform/registry.h"

namespace halvarn {

namespace {

// DescribeValues and Load must use the same name, or Load would test for a value other than the
// one described.
constexpr const char* kUseDefaultOverlays = "Use default overlays";

// The starting overlays of both a new job and new settings.
void SetBuiltInOverlays(COverlays& overlays) {
    overlays.SetDefaults();
    overlays.LoadDefaultOverlays(false);
}

// Loads overlays kept under parent\subKey. Overlays never stored (no overlay list yet) keep
// what they hold and are written, as a missing value is written back.
bool LoadOverlays(COverlays& overlays, HKEY parent, const char* subKey) {
    // The test is for the list inside the subkey: with "Overlays" it looks for
    // "Overlays\Overlays". When it is absent, the result is that of the write, so a failed write
    // makes the whole load fail.
    if (RegistryKeyExists(parent, std::string(subKey) + "\\Overlays")) return overlays.Load(parent, subKey, false, nullptr);
    return overlays.Save(parent, subKey, nullptr);
}

}  // namespace

// --- The job ------------------------------------------------------------------------------------

void CTolmaImageOutputJob::DescribeValues(CSettingsValues& v) {
    // Nothing else in this class sets, loads or saves the curve; that is left to the base's
    // handling of these entries. Curve 1 is "Min-max" in CurveName.
    CImageOutputJob::DescribeValues(v);
    v.Int("Enhancement curve", enhancementCurve, 1);
    v.Flag(kUseDefaultOverlays, useDefaultOverlays, true);
}

void CTolmaImageOutputJob::SetDefaults() {
    CImageOutputJob::SetDefaults();
    // Set after the base defaults so that they cannot replace it. Being above 8, it makes the
    // output a colour one in SetCurrentJob.
    bitDepth = kColourBitDepth;
    SetBuiltInOverlays(overlays);
}

CSettings& CTolmaImageOutputJob::CopyFrom(const CSettings& other) {
    CImageOutputJob::CopyFrom(other);
    // Settings of another kind give only what the base class takes from them; the overlays here
    // then stay as they were.
    if (const auto* job = dynamic_cast<const CTolmaImageOutputJob*>(&other); job && job != this)
        overlays = job->overlays;
    return *this;
}

bool CTolmaImageOutputJob::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    // Asked before the base loads, because loading can write missing values back and the value
    // would then seem to have been there all along.
    const bool hasOverlayChoice = RegistryValueExists(key, kUseDefaultOverlays);
    // The key is already open, so the base gets it directly, with no parent or subkey.
    bool ok = CImageOutputJob::Load(nullptr, {}, setDefaultsFirst, key);
    if (ok) {
        if (!hasOverlayChoice) {
            useDefaultOverlays = false;
            WriteRegistryFlag(key, kUseDefaultOverlays, false);
        }
        ok = LoadOverlays(overlays, key, "Overlays");
    }
    // Reached on failure too. The flag tells whether the key came from the caller or was opened
    // here.
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CTolmaImageOutputJob::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CImageOutputJob::Save(nullptr, {}, key);
    if (ok) ok = overlays.Save(key, "Overlays", nullptr);
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

std::string CTolmaImageOutputJob::DescribePath() const { return CImageOutputJob::DescribePath() + ".qzc"; }

std::string CTolmaImageOutputJob::CurveName(int32_t curve) {
    static const char* const kNames[] = {"Linear", "Min-max", "Histogram equalisation", "Gaussian", "Sine", "Cosine"};
    // The curve can come from the registry, so it is checked before it is used as an index.
    if (curve < 0 || curve >= int32_t(std::size(kNames))) return "(unknown)";
    return kNames[curve];
}

std::string CTolmaImageOutputJob::DescribeArea() const {
    return CImageOutputJob::DescribeArea() + "\r\nEnhancement: " + CurveName(enhancementCurve) +
           "\r\nOverlays: " + (useDefaultOverlays ? "(default)" : "Custom");
}

// --- The settings -------------------------------------------------------------------------------

void CTolmaImageOutputSettings::SetDefaults() {
    CImageOutputSettings::SetDefaults();
    SetBuiltInOverlays(defaultOverlays);
}

CSettings& CTolmaImageOutputSettings::CopyFrom(const CSettings& other) {
    CImageOutputSettings::CopyFrom(other);
    if (const auto* settings = dynamic_cast<const CTolmaImageOutputSettings*>(&other); settings && settings != this)
        defaultOverlays = settings->defaultOverlays;
    return *this;
}

bool CTolmaImageOutputSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CImageOutputSettings::Load(nullptr, {}, setDefaultsFirst, key);
    if (ok) ok = LoadOverlays(defaultOverlays, key, "Default overlays");
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CTolmaImageOutputSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CImageOutputSettings::Save(nullptr, {}, key);
    if (ok) ok = defaultOverlays.Save(key, "Default overlays", nullptr);
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

// The job's constructor has already filled in the built-in overlays; the settings' own replace
// them here. Gives null when memory runs out.
CDataOutputJob* CTolmaImageOutputSettings::CreateJob() const {
    auto* job = new (std::nothrow) CTolmaImageOutputJob;
    if (!job) return nullptr;
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    job->overlays = defaultOverlays;
    return job;
}

// --- The output ---------------------------------------------------------------------------------

void CTolmaImageOutput::ResetValues(bool includeBase) {
    if (includeBase) CImageOutput::ResetValues(true);
    m_bColour = false;
}

void CTolmaImageOutput::Reset() { ResetValues(true); }

bool CTolmaImageOutput::FinishJob() {
    // The colour flag belongs to the job, so it is cleared whatever the base returns.
    m_bColour = false;
    return CImageOutput::FinishJob();
}

bool CTolmaImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CImageOutput::SetCurrentJob(job)) return false;
    SetOutputBits(8);
    auto* tolmaJob = dynamic_cast<CTolmaImageOutputJob*>(job);
    // Depth 8 gives grey and 24 gives colour; a job of another kind counts as grey.
    m_bColour = tolmaJob ? tolmaJob->bitDepth > 8 : false;
    // Both kinds of overlays are drawn from one folder: the settings' default one.
    if (const auto* settings = dynamic_cast<const CTolmaImageOutputSettings*>(GetCurrentSettings()); settings && tolmaJob)
        tolmaJob->overlays.folder = settings->defaultOverlays.folder;
    return true;
}

std::string CTolmaImageOutput::BuildOutputName(bool withExtension) {
    // The base is asked for the bare name, so that no extension of its own ends up before ".qzc".
    std::string name = CImageOutput::BuildOutputName(false);
    if (!name.empty() && withExtension) name += ".qzc";
    return name;
}

int32_t CTolmaImageOutput::CountScaleFor(int bitsPerPixel) {
    // A 10-bit product has shift 2 and scale 4, so value 200 stands for count 800. Depths of 8 or
    // less give shift 0 and scale 1.
    const int shift = bitsPerPixel > 8 ? bitsPerPixel - 8 : 0;
    if (shift >= 31) return 1;  // beyond a signed 32-bit scale
    return int32_t{1} << shift;
}

bool CTolmaImageOutput::PrepareProductState(CImageOutputProductState* state) {
    if (!CImageOutput::PrepareProductState(state)) return false;
    // Has to follow the base call, whose success is taken to mean that the state has a
    // calibration.
    state->calibration->SetCountScaling(CountScaleFor(state->calibration->GetBitsPerPixel()), 0);
    return true;
}

void RegisterTolmaImageOutputs() {
    RegisterDataOutputSettings({CTolmaImageOutputSettings::kOutputTypeId}, [] { return new CTolmaImageOutputSettings; });
}

}  // namespace halvarn
