/*
 * Keeps, copies, writes and reads the versioned document that describes an image. Store and
 * LoadFrom walk the same sequence of fields, so a field added to one needs the same place in the
 * other and, in LoadFrom, a version test. Save turns the document into bytes in memory before it
 * touches the disk, and Load resets the object when reading breaks off. Older layouts are
 * converted while loading, so the rest of the code meets one meaning for each field. The name
 * methods turn the numeric codes into text.
 */
#include "outputs/tolma_document.h"

#include <sys/file.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "imaging/rgb_recipe.h"
#include "navigation/navigation.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// The first version that holds each group of fields.
enum : int32_t {
    // These numbers belong to the file format: changing one would shift the reading of later
    // fields in files already written. Gaps need no entry, as the tests are by range; a version 13
    // file is read just like a version 12 one.
    kWithFileName8 = 2,
    kWithEnhancementName = 3,
    kWithViewA = 4,
    kWithViewScale = 5,
    kLegacyPairsFirst = 6,
    kWithRanges = 7,
    // Version 8 is both the last with the pairs and the first with viewC, so such a file holds
    // both, the pairs first.
    kLegacyPairsLast = 8,
    kWithViewC = 8,
    kWithCharacteristics = 9,
    kWithNavigation = 10,
    kWithOverlays = 11,
    kWithOverlaysFlag = 12,
    kWithDataTime = 14,
    kWith64BitDataTime = 15,
    // This entry and kRangesUnscaled mark a change of meaning, not an added field: LoadFrom
    // converts the values of files below them.
    kOffsetsUnscaled = 16,
    kWithSpacecraftName = 17,
    kWithViewE = 18,
    kWithFormText = 21,
    kRangesUnscaled = 23,
    kWithViewF = 24,
    kWithProductTypeName = 26,
    kWithViewI = 27,
    kWithViewJ = 28,
    kWithRecipe = 30,
};

// Stands in for the overlays that a document before version 11 does not hold.
void SetBuiltInOverlays(COverlays& overlays) {
    overlays.SetDefaults();
    overlays.LoadDefaultOverlays(false);
}

// An offset of a document that stored it unscaled: times the scale, truncated toward zero and
// kept within 16 bits.
int16_t ScaleOffset(int16_t offset, float scale) {
    // The product is formed in double, where a 16-bit offset times any finite float fits. Offset
    // -3 at scale 0.5 gives -1.5 and becomes -1; offset 20000 at scale 2 gives 40000 and is kept
    // at 32767.
    const double value = std::trunc(double(offset) * double(scale));
    // Zero times an infinite scale gets here. NaN fails both range tests below, and casting it to
    // an integer would be undefined, so it has to be caught first.
    if (!(value == value)) return 0;  // NaN
    if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(value);
}

// Documents of these data types stored local time as their acquisition time.
bool StoredLocalTime(int32_t dataType) {
    // The codes are positions in the name table of GetDataTypeName. LoadFrom uses the answer only
    // when a file gives no data time.
    return dataType == 1 || dataType == 2 || dataType == 7 || dataType == 8 || dataType == 9;
}

// Puts the first letter in place of "%c" in upper or lower case: "%cisible" with 'V' gives
// "Visible" or "visible". The capital must be an ASCII letter from A to Z, as the lower case is
// found by its distance from 'A'. A text without "%c" comes back unchanged.
std::string WithInitial(const char* format, bool capitalised, char capital) {
    std::string text(format);
    const size_t at = text.find("%c");
    if (at != std::string::npos) text.replace(at, 2, 1, capitalised ? capital : char(capital - 'A' + 'a'));
    return text;
}

}  // namespace

CTolmaDocument::CTolmaDocument() { ResetValues(); }

// The plain number fields have no initialisers, so they are given values before the copy starts.
CTolmaDocument::CTolmaDocument(const CTolmaDocument& other) {
    ResetValues();
    CopyFrom(other);
}

CTolmaDocument::~CTolmaDocument() = default;

// Reset, copy and load all start here, because the navigation and the recipe are optional in their
// source and would otherwise survive from the previous content.
void CTolmaDocument::ClearImageContent() {
    characteristics.Reset();
    navigation.reset();
    calibrations.RemoveAll();
    recipe.reset();
}

// The view defaults are repeated in LoadFrom, where they stand in for fields an old file lacks; a
// change here needs the same change there.
void CTolmaDocument::ResetValues() {
    ClearImageContent();
    version = kVersion;
    spacecraftCode = 0;
    dataType = 0;
    imageType = 0;
    acquisitionTime = 0;
    timeZoneBias = 0;
    oldSpacecraftText.clear();
    for (std::string& name : fileNames) name.clear();
    viewA = 3;
    viewScale = 1.0f;
    viewOffsetX = viewOffsetY = 0;
    viewB = 1;
    rangeStart = rangeEnd = -1;
    viewFactor = 1.0;
    rangeValue = 0;
    viewC = 0.0;
    viewD = 1;
    overlays.SetDefaults();
    overlaysFlag = 0;
    dataTime = 0;
    spacecraftName.clear();
    viewE = 1000;
    formText.clear();
    viewF.clear();
    viewG = viewH = -1;
    productTypeName.clear();
    viewI = 0;
    viewJ.clear();
}

void CTolmaDocument::CopyFrom(const CTolmaDocument& other) {
    // Without this test a copy onto itself would clear its own navigation, calibrations and recipe
    // before reading them.
    if (&other == this) return;
    ClearImageContent();
    version = other.version;
    spacecraftCode = other.spacecraftCode;
    dataType = other.dataType;
    imageType = other.imageType;
    acquisitionTime = other.acquisitionTime;
    timeZoneBias = other.timeZoneBias;
    oldSpacecraftText = other.oldSpacecraftText;
    for (int i = 0; i < kFileNames; ++i) fileNames[i] = other.fileNames[i];
    viewA = other.viewA;
    viewScale = other.viewScale;
    viewOffsetX = other.viewOffsetX;
    viewOffsetY = other.viewOffsetY;
    viewB = other.viewB;
    rangeStart = other.rangeStart;
    rangeEnd = other.rangeEnd;
    viewFactor = other.viewFactor;
    rangeValue = other.rangeValue;
    viewC = other.viewC;
    viewD = other.viewD;
    characteristics = other.characteristics;
    // A source without navigation leaves this one empty, as it was dropped above. The same holds
    // if Clone returns nothing: the copy then goes on without navigation.
    if (other.navigation) {
        navigation = CNavigation::Clone(other.navigation.get());
        if (navigation) navigation->CopyFrom(*other.navigation);
    }
    calibrations = other.calibrations;
    overlays = other.overlays;
    overlaysFlag = other.overlaysFlag;
    dataTime = other.dataTime;
    spacecraftName = other.spacecraftName;
    viewE = other.viewE;
    formText = other.formText;
    viewF = other.viewF;
    viewG = other.viewG;
    viewH = other.viewH;
    productTypeName = other.productTypeName;
    viewI = other.viewI;
    viewJ = other.viewJ;
    if (other.recipe) {
        // When memory runs out the copy is left without a recipe instead of throwing.
        recipe.reset(new (std::nothrow) CRGBRecipe);
        if (recipe) recipe->Copy(*other.recipe);
    }
}

void CTolmaDocument::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring())
        Store(ar);
    else
        LoadFrom(ar);
}

// Storing changes the document itself: its version becomes 30 and its overlay folder is emptied,
// so a caller that still needs the folder after Save must keep it elsewhere. The fields go out
// without version tests, in the order LoadFrom expects for version 30.
void CTolmaDocument::Store(CArchiveStream& ar) {
    version = kVersion;
    // The old format's times are 32-bit; an acquisition time beyond them is not this
    // system's (it never sets one) and is written cut to 32 bits.
    ar << version << spacecraftCode << dataType << imageType << static_cast<uint32_t>(acquisitionTime)
       << timeZoneBias << std::string();
    for (const std::string& name : fileNames) ar << name;
    ar << viewA << viewScale << viewOffsetX << viewOffsetY;
    ar << viewB << rangeStart << rangeEnd << viewFactor << rangeValue;
    ar << viewC << viewD;
    characteristics.Serialize(ar);
    // A 1 or 0 precedes each optional object, so that LoadFrom knows whether its bytes follow.
    ar << int32_t{navigation ? 1 : 0};
    if (navigation) navigation->Serialize(ar);
    calibrations.Serialize(ar);
    overlays.folder.clear();
    overlays.Serialize(ar);
    ar << overlaysFlag << dataTime << spacecraftName << viewE << formText << viewF << viewG << viewH
       << productTypeName << viewI << viewJ;
    ar << int32_t{recipe ? 1 : 0};
    if (recipe) recipe->Serialize(ar);
}

// Each field missing from the file's version is set to its default, since the object may hold an
// earlier document. An exception leaves the fields read so far in place; Load clears them, but a
// direct caller of Serialize still sees them.
void CTolmaDocument::LoadFrom(CArchiveStream& ar) {
    ClearImageContent();
    uint32_t acquisition = 0;
    // The version comes first because it decides which of the later fields are read. The time is
    // taken as unsigned, so a value above 2147483647 stays positive when widened to 64 bits.
    ar >> version >> spacecraftCode >> dataType >> imageType >> acquisition >> timeZoneBias >> oldSpacecraftText;
    acquisitionTime = acquisition;
    oldSpacecraftText.clear();  // read and dropped
    // Seven names are in every version; the eighth came with version 2 and the ninth with version
    // 3.
    for (int i = 0; i < 7; ++i) ar >> fileNames[i];
    fileNames[7].clear();
    fileNames[8].clear();
    if (version >= kWithFileName8) ar >> fileNames[7];
    if (version >= kWithEnhancementName) ar >> fileNames[8];
    viewA = 3;
    if (version >= kWithViewA) ar >> viewA;
    viewScale = 1.0f;
    viewOffsetX = viewOffsetY = 0;
    if (version >= kWithViewScale) ar >> viewScale >> viewOffsetX >> viewOffsetY;
    if (version >= kLegacyPairsFirst && version <= kLegacyPairsLast) {
        int32_t count = 0;
        ar >> count;
        // A pair takes 8 bytes: a count beyond what is left is a damaged file.
        if (count < 0 || static_cast<uint64_t>(count) > ar.Remaining() / 8)
            throw CArchiveException(CArchiveException::kBadFormat, "document: pair count beyond the file");
        // The pairs are not kept; they are read to bring the stream to the next field.
        for (int32_t i = 0; i < count; ++i) {
            int32_t first = 0, second = 0;
            ar >> first >> second;
        }
    }
    viewB = 1;
    rangeStart = rangeEnd = -1;
    viewFactor = 1.0;
    rangeValue = 0;
    if (version >= kWithRanges) ar >> viewB >> rangeStart >> rangeEnd >> viewFactor >> rangeValue;
    viewC = 0.0;
    viewD = 1;
    if (version >= kWithViewC) ar >> viewC >> viewD;
    // This needs the scale read above. A version 15 file with offset 100 and scale 2.5 ends up
    // with offset 250; before version 5 the defaults, 0 and 1, stay as they are.
    if (version < kOffsetsUnscaled) {
        viewOffsetX = ScaleOffset(viewOffsetX, viewScale);
        viewOffsetY = ScaleOffset(viewOffsetY, viewScale);
    }
    // Before version 23 the range was in steps of 200 with an exclusive end. Stored 400 and 1000
    // become 2 and 5, hence the range 2 to 4. Equal quotients mean no range, shown as -1 and -1;
    // the defaults for files before version 7 also land there, as -1 / 200 is 0.
    if (version < kRangesUnscaled) {
        const int32_t start = rangeStart / 200, end = rangeEnd / 200;
        if (start == end) {
            rangeStart = rangeEnd = -1;
        } else {
            rangeStart = start;
            rangeEnd = end - 1;
        }
        rangeValue /= 200;
    }
    if (version >= kWithCharacteristics) characteristics.Serialize(ar);
    if (version >= kWithNavigation) {
        int32_t present = 0;
        ar >> present;
        if (present) {
            navigation = CNavigation::CreateFromArchive(ar);
            if (!navigation) throw CArchiveException(CArchiveException::kBadFormat, "document: unreadable navigation");
        }
        // Calibrations share the version of the navigation but follow even when the navigation is
        // absent.
        calibrations.Serialize(ar);
    }
    overlays.SetDefaults();
    overlaysFlag = 0;
    if (version >= kWithOverlays) {
        overlays.Serialize(ar);
        // Version 11 holds overlays but no flag, so 1 is assumed; from version 12 the stored flag
        // replaces it.
        overlaysFlag = 1;
    } else {
        SetBuiltInOverlays(overlays);
    }
    if (version >= kWithOverlaysFlag) ar >> overlaysFlag;
    dataTime = 0;
    if (version >= kWith64BitDataTime) {
        ar >> dataTime;
    } else if (version >= kWithDataTime) {
        uint32_t time = 0;
        ar >> time;
        dataTime = time;
    }
    spacecraftName.clear();
    if (version >= kWithSpacecraftName) ar >> spacecraftName;
    viewE = 1000;
    if (version >= kWithViewE) ar >> viewE;
    formText.clear();
    if (version >= kWithFormText) ar >> formText;
    viewF.clear();
    viewG = viewH = -1;
    if (version >= kWithViewF) ar >> viewF >> viewG >> viewH;
    productTypeName.clear();
    if (version >= kWithProductTypeName) ar >> productTypeName;
    viewI = 0;
    if (version >= kWithViewI) ar >> viewI;
    viewJ.clear();
    if (version >= kWithViewJ) ar >> viewJ;
    if (version >= kWithRecipe) {
        int32_t present = 0;
        ar >> present;
        if (present) {
            // Read into a local object first, so a recipe that breaks off halfway never becomes
            // the document's.
            CRGBRecipe read;
            read.Serialize(ar);
            recipe = std::make_unique<CRGBRecipe>();
            recipe->Copy(read);
        }
    }
    // Zero means that no data time was stored. For a local-time type, acquisition time 7200 with a
    // bias of 3600 gives 3600 in UTC.
    if (dataTime == 0) dataTime = StoredLocalTime(dataType) ? acquisitionTime - timeZoneBias : acquisitionTime;
}

bool CTolmaDocument::Save(const std::string& path, bool) {
    std::vector<uint8_t> bytes;
    // Only memory is written here, so a failure while storing leaves the file at path untouched.
    try {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        Store(ar);
        ar.Flush();
    } catch (const std::exception&) {
        return false;
    }
    return WriteFileReplacing(path, "QZC", [&bytes](std::FILE* file) {
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

bool CTolmaDocument::Load(const std::string& path, bool throwing) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A document being written (locked by its writer) cannot be opened, as a missing one.
    if (file && flock(fileno(file), LOCK_SH | LOCK_NB) != 0) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        if (throwing) ResetValues();
        return false;
    }
    bool ok = true;
    try {
        // The stream lives inside the try block and is gone before the file is closed below;
        // closing also releases the lock.
        CArchiveStream ar(file, CArchiveStream::kLoad, 4096);
        LoadFrom(ar);
    } catch (const std::exception&) {  // a short or damaged file, or memory
        ok = false;
    }
    std::fclose(file);
    if (!ok) ResetValues();
    return ok;
}

std::string CTolmaDocument::GetSpacecraftName() const { return SatelliteNameText(spacecraftCode, spacecraftName); }

// A code outside the table gets the unknown text. The capitalised choice matters only for names
// with "%c"; the others are returned as written.
std::string CTolmaDocument::GetDataTypeName(bool capitalised, bool parenthesisedUnknown) const {
    static const char* const kNames[] = {
        "%cone", "HRI-PDUS", "%cax", "WEFAX", "APT", "HRPT", "SeaWiFS", "GVAR", "LRIT", "HRIT", "AHRPT", "DMSP",
        "EUMETCast", "GOES ABI L1b", "MODIS", "VIIRS", "OMPS", "ATMS", "CrIS", "MERSI", "VIRR", "UHRIT",
        "Composite", "FCI"};
    // Indexed by data type and deliberately short: only types 0 and 2 have a letter to set, and
    // types past its end count as having none.
    static const char kInitials[] = {'N', 0, 'F'};
    // One spacecraft has a name of its own for type 5, so this comes before the table lookup.
    if (dataType == 5 && spacecraftCode == 12) return "CHRPT";
    if (dataType < 0 || dataType >= int32_t(std::size(kNames)))
        return parenthesisedUnknown ? "(unknown type)" : WithInitial("%cnknown format", capitalised, 'U');
    const char initial = dataType < int32_t(std::size(kInitials)) ? kInitials[dataType] : 0;
    return initial ? WithInitial(kNames[dataType], capitalised, initial) : kNames[dataType];
}

std::string CTolmaDocument::GetImageTypeName(bool capitalised, bool parenthesisedUnknown) const {
    struct Name {
        int32_t code;
        const char* text;
        char initial;
    };
    // The codes jump from 8 to 20, so the table is searched by code and not indexed.
    static const Name kNames[] = {{0, "%cone", 'N'},           {1, "%cisible", 'V'},        {2, "%cnfra-red", 'I'},
                                  {3, "%cater vapour", 'W'},   {4, "%chart", 'C'},          {5, "%culti-plane", 'M'},
                                  {6, "%cear infra-red", 'N'}, {7, "%classification", 'C'}, {8, "%croduct", 'P'},
                                  {20, "SST product", 0},      {21, "NDVI product", 0},     {22, "%censity-slice product", 'D'},
                                  {23, "%censity-slice product", 'D'}, {24, "%censity-slice product", 'D'},
                                  {25, "%censity-slice product", 'D'}};
    std::string text;
    for (const Name& name : kNames) {
        if (name.code != imageType) continue;
        // A stored product name replaces the general word and is used as it stands, whatever
        // capitalised says.
        if (imageType == 8 && !productTypeName.empty())
            text = productTypeName;
        else
            text = name.initial ? WithInitial(name.text, capitalised, name.initial) : name.text;
        break;
    }
    // Text is still empty here when no code matched. The palette note below is added to unknown
    // types as well.
    if (text.empty()) text = parenthesisedUnknown ? "(unknown type)" : WithInitial("%cnknown type", capitalised, 'U');
    if (characteristics.firstPalette) text += ", with palette";
    return text;
}

}  // namespace halvarn
