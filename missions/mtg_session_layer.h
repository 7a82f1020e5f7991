#pragma once
// What the session layers of the EUMETCast MTG FCI and MTG LI ingesters share: their files need
// no decryption and no decompression by the system (the netCDF library reads compressed
// variables itself), so the base archives them per file type and hands them on; extracted
// files are named by their extension.
#include <cstdint>
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

// The instrument's folder below the default folder ("Data/FCI"), with "Compressed" and
// "Extracted" beneath it; one raw archive per file type, "Unknown" first.
class CMTGSessionLayerSettings : public CSessionLayerSettings {
public:
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    std::string GetDefaultFolder() const override;

protected:
    using TypeNamer = std::string (*)(int32_t code, bool withCode);
    // folder: below the default folder; the archives are named by typeName for -1 to lastType.
    CMTGSessionLayerSettings(const char* folder, TypeNamer typeName, int32_t lastType);

private:
    const char* m_pszFolder;
};

class CMTGSessionLayer : public CSessionLayer {
public:
    // The extension of the file's name ("nc" for ".nc"); none without one.
    std::string GetKindWord(CSessionLayerJob& job) override;

protected:
    using CSessionLayer::CSessionLayer;
};

}  // namespace halvarn
