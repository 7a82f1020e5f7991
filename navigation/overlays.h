#pragma once
// Map overlays: latitude/longitude grids and vector overlay files (".qol") drawn over an image
// through its navigation, onto a drawing target (a metafile recorder or a QPainter) or into
// an overlay metafile (".nmf", enhanced metafile format).
//
// A ".qol" file is a sequence of records, little-endian, no file header: int32 reserved,
// uint16 kind (1000: longitudes counted the other way), int16 point count N, then N pairs of
// float32 latitude and longitude in degrees. Each record is one polyline.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/settings.h"

namespace halvarn {

class CDrawTarget;
class CNavigation;
struct TDrawPen;
struct TDrawRect;

class COverlay : public CSettings {
public:
    enum Style { kSolid = 0, kDash = 1, kDot = 2 };
    enum Width { kThin = 0, kMedium = 1, kThick = 2 };

    COverlay() { COverlay::SetDefaults(); }
    COverlay(const COverlay& other) : CSettings(other) { CopyFrom(other); }
    COverlay& operator=(const COverlay& other) {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void ResetValues(bool includeBase);
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    void Serialize(CArchiveStream& ar) override;

    bool enabled = true;
    std::string name;            // file title in the overlay folder, without ".qol"
    uint32_t colour = 0x0000FF;  // COLORREF
    int32_t style = kSolid;
    int32_t width = kThin;

    static constexpr int32_t kArchiveVersion = 2;
};

class COverlays : public CSettings {
public:
    COverlays() { COverlays::SetDefaults(); }
    COverlays(const COverlays& other) : CSettings(other) { CopyFrom(other); }
    COverlays& operator=(const COverlays& other) {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void ResetValues(bool includeBase);
    // Registry form: the grid values in parent\subKey, the overlay folder and list under
    // subKey\Overlays (\0, \1, ...). Load is false when the "Overlays" sub-key is missing
    // (the grid values have been read by then).
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    void Serialize(CArchiveStream& ar) override;

    // The user's stored defaults (fromRegistry), else the grid and the five GSHHG overlays
    // appended to the list.
    bool LoadDefaultOverlays(bool fromRegistry);
    void AddOverlay(bool enabled, const std::string& name, uint32_t colour, int32_t style, int32_t width);
    void AppendOverlay(const COverlay& overlay) { overlays.push_back(overlay); }
    bool RemoveAllOverlays() {
        overlays.clear();
        return true;
    }

    // Draws the grids and the enabled overlays at scale device units per display pixel (the
    // navigation's display settings are changed for the call and put back). False without a
    // target or navigation. An overlay whose file is there but refused (no regular file, or
    // too large) is left out; skipped, when given, receives a line for each.
    bool Draw(CDrawTarget* target, CNavigation* navigation, int scale,
              std::vector<std::string>* skipped = nullptr) const;
    // The metafile frame in hundredths of a millimetre: the display size × scale × 25.
    static bool GetMetafileFrame(const CNavigation* navigation, TDrawRect* frame, int scale);
    // The overlays as an enhanced metafile in memory; empty when disabled or on failure.
    std::vector<uint8_t> CreateMetafile(CNavigation* navigation, int scale,
                                        std::vector<std::string>* skipped = nullptr) const;
    // Writes the metafile to path through a temporary file renamed into place. True without
    // writing anything when the overlays are disabled.
    bool SaveMetafile(const std::string& path, CNavigation* navigation, int scale,
                      std::vector<std::string>* skipped = nullptr) const;

    bool IsOffMajorLine(double value, double start) const;
    static int GetPenWidth(int width, int style, int scale);
    // The pen for a line of this width code, style and colour; false for an unknown style.
    static bool MakePen(int width, int style, uint32_t colour, int scale, TDrawPen* pen);
    // The file of an overlay name in the folder: empty when the name is not one plain file
    // name or no file matches (names match ignoring case).
    static std::string FindOverlayFile(const std::string& folder, const std::string& name);
    // The installed default overlay folder.
    static std::string GetDefaultOverlayFolder();

    bool enabled = true;
    std::vector<COverlay> overlays;
    std::string folder;
    bool gridsEnabled = true;
    bool minorGridsEnabled = false;
    double gridFrequency = 10.0;
    uint32_t gridColour = 0x00FFFF;
    double gridIncrement = 0.1;
    int32_t gridStyle = COverlay::kSolid;
    int32_t gridWidth = COverlay::kThin;
    double minorFrequency = 2.5;
    uint32_t minorColour = 0x007F7F;
    double minorIncrement = 0.1;
    int32_t minorStyle = COverlay::kDash;
    int32_t minorWidth = COverlay::kThin;

    static constexpr int32_t kArchiveVersion = 3;
    static constexpr const char* kDefaultsKey = "Software\\Morvane\\Common\\Default overlays";
};

}  // namespace halvarn
