/*
 * Keeps the overlay list and the grid settings, and moves them between memory, the registry and a
 * versioned binary stream. COverlays holds the grid values and a list of COverlay entries, which
 * load, save and serialize themselves when the owner calls them. In the registry the entries lie
 * under numbered sub-keys of "Overlays", next to their count and folder. Values coming in are
 * limited to usable ranges, because drawing steps through the globe by these frequencies and
 * increments. In the stream the order of the fields is the format, so reading and storing must
 * change together.
 */
#include "navigation/overlays.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {
namespace {

// An increment outside its limits is discarded, whereas a frequency that is too small is raised to
// its minimum.
constexpr double kMinIncrement = 0.05;
constexpr double kMaxIncrement = 1.0;
constexpr double kMinMajorFrequency = 1.0;
constexpr double kMinMinorFrequency = 0.25;

bool IncrementInRange(double value) { return value >= kMinIncrement && value <= kMaxIncrement; }

// The values COverlay::Save writes, in its order.
constexpr const char* kSavedValues[] = {"Enabled", "Overlay", "Colour", "Style", "Width"};

// Case is ignored because registry value names do not differ by case.
bool IsOverlayValue(const std::string& name) {
    for (const char* saved : kSavedValues)
        if (strcasecmp(name.c_str(), saved) == 0) return true;
    return false;
}

// "0", "1", ... below count: the sub-key names COverlays::Save gives its overlays.
bool IsListPosition(const std::string& name, size_t count) {
    // Refuses leading zeros, since Save would never write to a key "01" and it would stay behind.
    // With count 3, "2" passes, while "3" and "2x" do not.
    if (name.empty() || (name.size() > 1 && name[0] == '0')) return false;
    size_t position = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), position);
    return error == std::errc() && end == name.data() + name.size() && position < count;
}

// The leading number of a text, as atof reads it but always in the C locale (0 when none).
double LeadingNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // from_chars takes neither leading blanks nor a plus sign, so both are skipped first: "
    // +2.500" gives 2.5.
    if (at < text.size() && text[at] == '+') ++at;
    double value = 0;
    // The result is not checked: for a text without a number from_chars leaves value at 0.
    std::from_chars(text.data() + at, text.data() + text.size(), value);
    return value;
}

// A double stored as text with three decimals; the current value is the default.
void ReadNumberText(HKEY key, const char* name, double& member) {
    std::string text;
    ReadRegistryString(key, name, &text, FormatFixed(member, 3));
    // Text that is no number arrives as 0, which Load then raises to the lowest frequency or
    // rejects as an increment.
    member = LeadingNumber(text);
}

}  // namespace

// ---- COverlay --------------------------------------------------------------------------

CSettings& COverlay::CopyFrom(const CSettings& other) {
    CSettings::CopyFrom(other);
    // Settings of another class pass on just their base part.
    if (const auto* o = dynamic_cast<const COverlay*>(&other); o && o != this) {
        enabled = o->enabled;
        name = o->name;
        colour = o->colour;
        style = o->style;
        width = o->width;
    }
    return *this;
}

// With includeBase false the base class's settings stay untouched.
void COverlay::ResetValues(bool includeBase) {
    if (includeBase) CSettings::SetDefaults();
    enabled = true;
    name.clear();
    colour = 0x0000FF;
    style = kSolid;
    width = kThin;
}

void COverlay::SetDefaults() { ResetValues(true); }

bool COverlay::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    // Comes after the key has been opened, so a missing key leaves the object as it was.
    if (setDefaultsFirst) SetDefaults();
    // Passes false, or the base class could set defaults a second time.
    bool ok = CSettings::Load(parent, subKey, false, key);
    if (ok) {
        ReadRegistryFlag(key, "Enabled", enabled);
        ReadRegistryText(key, "Overlay", name);
        ReadRegistryDword(key, "Colour", &colour, colour);
        ReadRegistryInt(key, "Style", style);
        ReadRegistryInt(key, "Width", width);
    }
    // The second argument tells whether the key came from the caller, who then still owns it.
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool COverlay::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(parent, subKey, key);
    // The write stands left of "&& ok", so an earlier failure does not keep the later values from
    // being written. The names come from kSavedValues, which COverlays::Save uses to tell an
    // overlay's values from leftovers; a new value has to be added there too.
    ok = WriteRegistryFlag(key, kSavedValues[0], enabled) == kRegSuccess && ok;
    ok = WriteRegistryString(key, kSavedValues[1], name) == kRegSuccess && ok;
    ok = WriteRegistryDword(key, kSavedValues[2], colour) == kRegSuccess && ok;
    ok = WriteRegistryInt(key, kSavedValues[3], style) == kRegSuccess && ok;
    ok = WriteRegistryInt(key, kSavedValues[4], width) == kRegSuccess && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

// Stores version, flag, name and colour, then style and width. The flag travels as a 32-bit
// integer.
void COverlay::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << kArchiveVersion << int32_t{enabled} << name << colour << style << width;
        return;
    }
    SetDefaults();
    int32_t version = 0, on = 1;
    ar >> version >> on >> name >> colour;
    enabled = on != 0;
    // A version 1 entry ends after the colour. Reading on would eat into the next entry, so style
    // and width keep the defaults set above.
    if (version >= 2) ar >> style >> width;
}

// ---- COverlays -------------------------------------------------------------------------

CSettings& COverlays::CopyFrom(const CSettings& other) {
    CSettings::CopyFrom(other);
    const auto* o = dynamic_cast<const COverlays*>(&other);
    // The test for self-copy must come before the list is cleared, or the source would be emptied
    // with it.
    if (!o || o == this) return *this;
    enabled = o->enabled;
    overlays.clear();
    for (const COverlay& overlay : o->overlays) overlays.push_back(overlay);
    folder = o->folder;
    gridsEnabled = o->gridsEnabled;
    minorGridsEnabled = o->minorGridsEnabled;
    gridFrequency = o->gridFrequency;
    gridColour = o->gridColour;
    gridIncrement = o->gridIncrement;
    gridStyle = o->gridStyle;
    gridWidth = o->gridWidth;
    minorFrequency = o->minorFrequency;
    minorColour = o->minorColour;
    minorIncrement = o->minorIncrement;
    minorStyle = o->minorStyle;
    minorWidth = o->minorWidth;
    return *this;
}

void COverlays::ResetValues(bool includeBase) {
    if (includeBase) CSettings::SetDefaults();
    enabled = true;
    overlays.clear();
    folder = GetDefaultOverlayFolder();
    gridsEnabled = true;
    minorGridsEnabled = false;
    // With 10 and the 2.5 below, every fourth minor line falls on a major one. Both numbers are
    // exact in binary, which the equality test in IsOffMajorLine relies on.
    gridFrequency = 10.0;
    gridColour = 0x00FFFF;
    gridIncrement = 0.1;
    gridStyle = COverlay::kSolid;
    gridWidth = COverlay::kThin;
    minorFrequency = 2.5;
    minorColour = 0x007F7F;
    minorIncrement = 0.1;
    minorStyle = COverlay::kDash;
    minorWidth = COverlay::kThin;
}

void COverlays::SetDefaults() { ResetValues(true); }

// Works in two stages: first the grid settings from the key itself, then the list from its
// "Overlays" sub-key. When that sub-key cannot be opened the result is false, although the grid
// settings have already been taken over.
bool COverlays::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) SetDefaults();
    if (!CSettings::Load(parent, subKey, false, key)) {
        CloseRegistryKey(key, openKey != nullptr);
        return false;
    }
    ReadRegistryFlag(key, "Enabled", enabled);
    ReadRegistryFlag(key, "Grids", gridsEnabled);
    ReadNumberText(key, "Grid frequency", gridFrequency);
    // A stored 0.5 becomes 1, and so does a text without a number.
    if (gridFrequency < kMinMajorFrequency) gridFrequency = kMinMajorFrequency;
    ReadRegistryDword(key, "Grid colour", &gridColour, gridColour);
    // Read into a copy, so that a value out of range leaves the member as it was.
    double increment = gridIncrement;
    ReadNumberText(key, "Grid increment", increment);
    if (IncrementInRange(increment)) gridIncrement = increment;
    ReadRegistryInt(key, "Grid style", gridStyle);
    ReadRegistryInt(key, "Grid width", gridWidth);
    // Older keys: a stray value named after a format, and the minor flag's former name.
    if (RegistryValueExists(key, "%.1f")) DeleteRegistryValue(key, "%.1f");
    // The former name is read first and then deleted; the current name, read after it, has the
    // last word when both exist.
    if (RegistryValueExists(key, "MinorGrids")) {
        ReadRegistryFlag(key, "MinorGrids", minorGridsEnabled);
        DeleteRegistryValue(key, "MinorGrids");
    }
    ReadRegistryFlag(key, "Minor grids", minorGridsEnabled);
    ReadNumberText(key, "Grid minor frequency", minorFrequency);
    if (minorFrequency < kMinMinorFrequency) minorFrequency = kMinMinorFrequency;
    ReadRegistryDword(key, "Grid minor colour", &minorColour, minorColour);
    increment = minorIncrement;
    ReadNumberText(key, "Grid minor increment", increment);
    if (IncrementInRange(increment)) minorIncrement = increment;
    ReadRegistryInt(key, "Grid minor style", minorStyle);
    ReadRegistryInt(key, "Grid minor width", minorWidth);
    CloseRegistryKey(key, openKey != nullptr);

    // The list is opened by its path from parent, so parent and subKey must be valid even when the
    // caller passes an open key.
    const std::string listKey = std::string(subKey) + "\\Overlays";
    HKEY list = nullptr;
    if (OpenRegistryKey(parent, listKey, &list, nullptr, false) != kRegSuccess) return false;
    uint32_t count = 0;
    ReadRegistryDword(list, "Count", &count, 0);
    ReadRegistryText(list, "Path", folder);
    CloseRegistryKey(list);
    // Cleared once the list key is open, so the stored entries replace the present ones instead of
    // joining them.
    overlays.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Stored counts come from outside: stop at the first position that is not there.
        const std::string itemKey = listKey + StrFormat("\\%u", i);
        if (!RegistryKeyExists(parent, itemKey)) break;
        COverlay overlay;
        // An entry that fails to load is left out and the later ones move up, so positions in
        // memory can differ from the key numbers.
        if (overlay.Load(parent, itemKey, true, nullptr)) overlays.push_back(overlay);
    }
    return true;
}

bool COverlays::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(parent, subKey, key);
    WriteRegistryFlag(key, "Enabled", enabled);
    WriteRegistryFlag(key, "Grids", gridsEnabled);
    // Stored as text with three decimals: 2.5 is written as "2.500" and read back by
    // ReadNumberText.
    WriteRegistryString(key, "Grid frequency", FormatFixed(gridFrequency, 3));
    WriteRegistryDword(key, "Grid colour", gridColour);
    WriteRegistryString(key, "Grid increment", FormatFixed(gridIncrement, 3));
    WriteRegistryInt(key, "Grid style", gridStyle);
    WriteRegistryInt(key, "Grid width", gridWidth);
    WriteRegistryFlag(key, "Minor grids", minorGridsEnabled);
    WriteRegistryString(key, "Grid minor frequency", FormatFixed(minorFrequency, 3));
    WriteRegistryDword(key, "Grid minor colour", minorColour);
    WriteRegistryString(key, "Grid minor increment", FormatFixed(minorIncrement, 3));
    WriteRegistryInt(key, "Grid minor style", minorStyle);
    WriteRegistryInt(key, "Grid minor width", minorWidth);
    CloseRegistryKey(key, openKey != nullptr);

    const std::string listKey = std::string(subKey) + "\\Overlays";
    HKEY list = nullptr;
    if (OpenRegistryKey(parent, listKey, &list, nullptr, true) != kRegSuccess) return false;
    WriteRegistryDword(list, "Count", static_cast<uint32_t>(overlays.size()));
    WriteRegistryString(list, "Path", folder);
    // The list is rewritten in place, so that saving it unchanged writes nothing (every write
    // is flushed to disk): a sub-key past the list goes, and a kept one loses whatever an
    // overlay does not write. The list ends as if its key had been emptied first.
    std::vector<std::string> children;
    // The names are gathered before anything is deleted, because a deletion during the enumeration
    // would shift the indices. The size of the vector serves as the next index.
    for (std::string child; EnumRegistryKey(list, static_cast<uint32_t>(children.size()), &child) == kRegSuccess;)
        children.push_back(child);
    for (const std::string& child : children) {
        HKEY kept = nullptr;
        // With two overlays, sub-key "2" or one named "old" is deleted whole, while "0" and "1"
        // are opened and tidied. A sub-key that cannot be opened goes as well; the Save calls
        // below write its entry anew.
        if (!IsListPosition(child, overlays.size()) ||
            OpenRegistryKey(list, child, &kept, nullptr, false) != kRegSuccess) {
            DeleteRegistryTree(list, child);
            continue;
        }
        std::vector<std::string> values, subKeys;
        for (std::string name; EnumRegistryValue(kept, static_cast<uint32_t>(values.size()), &name) == kRegSuccess;)
            values.push_back(name);
        for (std::string name; EnumRegistryKey(kept, static_cast<uint32_t>(subKeys.size()), &name) == kRegSuccess;)
            subKeys.push_back(name);
        // Removes foreign values first and then nested keys, again from names gathered beforehand.
        for (const std::string& name : values)
            if (!IsOverlayValue(name)) DeleteRegistryValue(kept, name);
        for (const std::string& name : subKeys) DeleteRegistryTree(kept, name);
        CloseRegistryKey(kept);
    }
    CloseRegistryKey(list);
    // Runs after the tidying and writes the entries under their positions, the numbers Load counts
    // through. Save stands left of "&& ok", so one failed entry does not stop the rest.
    for (size_t i = 0; i < overlays.size(); ++i)
        ok = overlays[i].Save(parent, listKey + StrFormat("\\%zu", i), nullptr) && ok;
    return ok;
}

// Version 1 ends after the overlays, version 2 adds the grid increment, and version 3 adds the
// grid pen and the minor grid. New fields must go at the end under a higher version, or older
// streams would be read out of step.
void COverlays::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << kArchiveVersion << int32_t{enabled} << int32_t{gridsEnabled} << gridFrequency << gridColour << folder
           << static_cast<int32_t>(overlays.size());
        for (COverlay& overlay : overlays) overlay.Serialize(ar);
        ar << gridIncrement << gridStyle << gridWidth << int32_t{minorGridsEnabled} << minorFrequency << minorColour
           << minorIncrement << minorStyle << minorWidth;
        return;
    }
    // Fields that an older version does not hold keep these defaults.
    SetDefaults();
    int32_t version = 0, on = 1, grids = 1, count = 0;
    ar >> version >> on >> grids >> gridFrequency >> gridColour >> folder >> count;
    enabled = on != 0;
    gridsEnabled = grids != 0;
    if (gridFrequency < kMinMajorFrequency) gridFrequency = kMinMajorFrequency;
    // Each overlay takes at least 13 bytes: a count beyond what is left is a damaged stream.
    if (count < 0 || static_cast<size_t>(count) > ar.Remaining() / 13)
        throw CArchiveException(CArchiveException::kBadFormat, "overlay count beyond the stream");
    for (int32_t i = 0; i < count; ++i) {
        COverlay overlay;
        overlay.Serialize(ar);
        overlays.push_back(overlay);
    }
    if (version >= 2) {
        ar >> gridIncrement;
        // Falls back to the default 0.1, whereas Load keeps the value the member had.
        if (!IncrementInRange(gridIncrement)) gridIncrement = 0.1;
    }
    if (version >= 3) {
        int32_t minor = 0;
        ar >> gridStyle >> gridWidth >> minor >> minorFrequency >> minorColour >> minorIncrement >> minorStyle >>
            minorWidth;
        minorGridsEnabled = minor != 0;
        // The same lower limit as in Load, so both sources give a grid that can be drawn.
        if (minorFrequency < kMinMinorFrequency) minorFrequency = kMinMinorFrequency;
        if (!IncrementInRange(minorIncrement)) minorIncrement = 0.1;
    }
}

// With fromRegistry, stored defaults win and the built-in list is skipped. If they are missing or
// incomplete, the built-in overlays are added, so the result is true either way.
bool COverlays::LoadDefaultOverlays(bool fromRegistry) {
    if (fromRegistry && Load(RegCurrentUser(), kDefaultsKey, true, nullptr)) return true;
    gridsEnabled = true;
    // The order counts, since Draw strokes the list from first to last and later lines cover
    // earlier ones: coastlines lie over borders and lakes. The names double as file names, to
    // which the search adds ".qol", so they must match the installed files except for case.
    AddOverlay(true, "GSHHG borders, L1 (national)", 0x0000FF, COverlay::kSolid, COverlay::kThin);
    AddOverlay(true, "GSHHG shorelines, L2 (lakes)", 0xFF0000, COverlay::kSolid, COverlay::kThin);
    AddOverlay(true, "GSHHG shorelines, L1 (coastlines)", 0x00FF00, COverlay::kSolid, COverlay::kThin);
    AddOverlay(true, "GSHHG shorelines, L3 (lake islands)", 0x00FF00, COverlay::kSolid, COverlay::kThin);
    AddOverlay(true, "GSHHG shorelines, L6 (Antarctic grounding line)", 0x00FF00, COverlay::kSolid,
               COverlay::kThin);
    return true;
}

// Appends without looking for an entry of the same name, so a second call with equal arguments
// draws the overlay twice.
void COverlays::AddOverlay(bool on, const std::string& name, uint32_t colour, int32_t style, int32_t width) {
    COverlay overlay;
    overlay.enabled = on;
    overlay.name = name;
    overlay.colour = colour;
    overlay.style = style;
    overlay.width = width;
    overlays.push_back(overlay);
}

}  // namespace halvarn
