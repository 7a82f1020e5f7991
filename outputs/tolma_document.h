#pragma once
// The ".qzc" document that Tolma opens for an image: the names of the image's files (data
// image, view image, enhancement, overlay), what the image is (spacecraft, data type, image
// type, time, planes, navigation, calibration, overlays, RGB recipe) and Tolma's own view
// settings, which this system only keeps and carries over.
//
// The file is an archive stream (little-endian, texts with the archive's length prefix and kept
// as the bytes they hold: Windows-1252 for Tolma). Version 30 is written; older versions read
// with the defaults and conversions of the fields they did not hold yet. Counts and text
// lengths read from a file are bounded by what is left of it, so a damaged file allocates
// nothing large and simply fails to load.
#include <cstdint>
#include <memory>
#include <string>

#include "calibration/calibration_array.h"
#include "imaging/image_characteristics.h"
#include "navigation/overlays.h"

namespace halvarn {

class CArchiveStream;
class CNavigation;
class CRGBRecipe;

class CTolmaDocument {
public:
    static constexpr int32_t kVersion = 30;
    // Positions of the named files in fileNames; the others are Tolma's.
    enum FileName { kViewImage = 0, kDataImage = 1, kOverlay = 4, kEnhancement = 8, kFileNames = 9 };

    CTolmaDocument();
    CTolmaDocument(const CTolmaDocument& other);
    CTolmaDocument& operator=(const CTolmaDocument&) = delete;
    ~CTolmaDocument();

    // Every field to its default (the image content cleared first).
    void ResetValues();
    // Empties the characteristics and the calibrations and drops the navigation and the RGB
    // recipe; every other field stays.
    void ClearImageContent();
    // Deep copy (navigation and recipe as objects of their own).
    void CopyFrom(const CTolmaDocument& other);

    // Storing writes version 30 (and sets it); loading reads any version and raises
    // CArchiveException for a short or damaged stream.
    void Serialize(CArchiveStream& ar);
    // Writes the whole file under a temporary name and renames it onto path, so a failure
    // never leaves half a document. False when any step fails (throwing only says whether an
    // open failure counts the same: here it always does).
    bool Save(const std::string& path, bool throwing);
    // True when the whole document was read. A damaged or short file resets the document and
    // gives false; a file that cannot be opened (missing, or being written) gives false and,
    // with throwing, resets the document too, else leaves it as it was.
    bool Load(const std::string& path, bool throwing);

    std::string GetSpacecraftName() const;
    std::string GetDataTypeName(bool capitalised, bool parenthesisedUnknown) const;
    std::string GetImageTypeName(bool capitalised, bool parenthesisedUnknown) const;

    const CNavigation* GetNavigation() const { return navigation.get(); }
    const CRGBRecipe* GetRGBRecipe() const { return recipe.get(); }

    int32_t version;
    int32_t spacecraftCode;
    int32_t dataType;
    int32_t imageType;
    int64_t acquisitionTime;  // seconds since 1970; kept for older documents
    int32_t timeZoneBias;     // seconds added to UTC for local time
    std::string oldSpacecraftText;  // read from older documents, always written empty
    std::string fileNames[kFileNames];
    int32_t viewA;
    float viewScale;
    int16_t viewOffsetX, viewOffsetY;
    int32_t viewB;
    int32_t rangeStart, rangeEnd;
    double viewFactor;
    int32_t rangeValue;
    double viewC;
    int32_t viewD;
    CImageCharacteristics characteristics;
    std::unique_ptr<CNavigation> navigation;
    CCalibrationArray calibrations;
    COverlays overlays;
    int32_t overlaysFlag;
    int64_t dataTime;  // UTC seconds since 1970
    std::string spacecraftName;  // replaces the code's name when not empty
    int32_t viewE;
    std::string formText;
    std::string viewF;
    int32_t viewG, viewH;
    std::string productTypeName;
    int32_t viewI;
    std::string viewJ;
    std::unique_ptr<CRGBRecipe> recipe;

private:
    void Store(CArchiveStream& ar);
    void LoadFrom(CArchiveStream& ar);
};

}  // namespace halvarn
