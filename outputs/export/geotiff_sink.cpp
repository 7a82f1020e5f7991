/*
 * Writes the sink's planes as the bands of one GeoTIFF whose keys describe the map projection and
 * spheroid. SupportsProjection and CanExport tell whether a map can be expressed; CreateFile runs
 * the base's step and gives WriteFile to WriteOneFile, which supplies the path. WriteFile sets
 * tags and GeoKeys first, because libtiff fixes the layout once scanlines are written, and then
 * copies each plane row by row from its grid as 32-bit floats. The plane list is walked twice in
 * the same order, so that descriptions and samples match.
 */
#include "outputs/export/geotiff_sink.h"

#include <geo_tiffp.h>
#include <geotiff.h>
#include <geokeys.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// The GeoTIFF coordinate transformation of a GCTP projection code, 0 for none.
int CoordinateTransformation(int projectionCode) {
    // Zero makes SupportsProjection refuse the code; other values are written as
    // ProjCoordTransGeoKey. A code added here may also need its parameters in SetParameterKeys.
    switch (projectionCode) {
    case 3: return CT_AlbersEqualArea;
    case 4: return CT_LambertConfConic_2SP;
    case 5: return CT_Mercator;
    case 6: return CT_PolarStereographic;
    case 7: return CT_Polyconic;
    case 10: return CT_Stereographic;
    case 11: return CT_LambertAzimEqualArea;
    case 12: return CT_AzimuthalEquidistant;
    case 13: return CT_Gnomonic;
    case 14: return CT_Orthographic;
    case 16: return CT_Sinusoidal;
    case 17: return CT_Equirectangular;
    case 18: return CT_MillerCylindrical;
    case 19: return CT_VanDerGrinten;
    default: return 0;
    }
}

bool IsOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// The projection's parameter keys, in degrees.
void SetParameterKeys(GTIF* gtif, const CCartographicNavigation& nav) {
    // The centre keys are written for every projection, and the lists below add the keys under
    // which particular projections are described, so one latitude can appear under several names.
    // Code 3 gets centre, natural origin and false origin keys plus two standard parallels, while
    // code 10 gets the centre keys alone.
    const int code = nav.projectionCode;
    auto set = [gtif](geokey_t key, double value) { GTIFKeySet(gtif, key, TYPE_DOUBLE, 1, value); };
    // The equirectangular map's latitude is its latitude of true scale; its origin stays on the
    // equator, as GCTP places it and readers take the centre latitude.
    set(ProjCenterLatGeoKey, code == 17 ? 0.0 : nav.latitude);
    set(ProjCenterLongGeoKey, nav.longitude);
    if (IsOneOf(code, {3, 5, 6, 7, 11, 12, 14, 16, 18, 19})) {
        set(ProjNatOriginLatGeoKey, nav.latitude);
        set(ProjNatOriginLongGeoKey, nav.longitude);
    }
    if (IsOneOf(code, {3, 4})) {
        set(ProjFalseOriginLatGeoKey, nav.latitude);
        set(ProjFalseOriginLongGeoKey, nav.longitude);
        set(ProjStdParallel1GeoKey, nav.standardParallel1);
        set(ProjStdParallel2GeoKey, nav.standardParallel2);
    }
    if (code == 6) set(ProjStraightVertPoleLongGeoKey, nav.longitude);
    // A map with latitude 30 thus gets centre latitude 0 and standard parallel 30.
    if (code == 17) set(ProjStdParallel1GeoKey, nav.latitude);
}

// Text as XML character data.
std::string XmlEscaped(const std::string& text) {
    // Each input character is mapped once, so the ampersand of an inserted entity is not escaped
    // again.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// GDAL's own text tags are unknown to libtiff: the file handle is told of one before it is set.
bool KnowsTextTag(TIFF* tif, ttag_t tag, const char* name) {
    // The 1 lets the tag change after writing has begun, and the 0 after it says that no count is
    // passed, so TIFFSetField takes just the string.
    const TIFFFieldInfo field = {tag,          TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII,
                                 FIELD_CUSTOM, 1,             0,             const_cast<char*>(name)};
    // TIFFMergeFieldInfo returns 0 on success. A tag this handle already knows is left as it is.
    return TIFFFindField(tif, tag, TIFF_ANY) || TIFFMergeFieldInfo(tif, &field, 1) == 0;
}

// GDAL's metadata tag (42112), where GDAL looks for each band's description.
bool SetBandDescriptions(TIFF* tif, const std::vector<std::string>& names) {
    if (!KnowsTextTag(tif, TIFFTAG_GDAL_METADATA, "GDALMetadata")) return false;
    std::string xml = "<GDALMetadata>\n";
    // GDAL counts samples from 0 here: two planes give items with sample 0 and 1, in the order
    // WriteFile writes them.
    for (size_t band = 0; band < names.size(); ++band)
        xml += StrFormat("  <Item name=\"DESCRIPTION\" sample=\"%zu\" role=\"description\">%s</Item>\n", band,
                         XmlEscaped(names[band]).c_str());
    xml += "</GDALMetadata>";
    return TIFFSetField(tif, TIFFTAG_GDAL_METADATA, xml.c_str()) == 1;
}

// GDAL's no-data tag (42113): one value for every band of the file.
bool SetNoData(TIFF* tif, const std::string& text) {
    return KnowsTextTag(tif, TIFFTAG_GDAL_NODATA, "GDALNoDataValue") &&
           TIFFSetField(tif, TIFFTAG_GDAL_NODATA, text.c_str()) == 1;
}

// Owns the TIFF handle and the GeoTIFF handle made from it, so that each early return in WriteFile
// closes the file. The key handle is freed before the TIFF it refers to. A complete file goes
// through Close instead, since a destructor cannot report a failed write.
class FileCloser {
public:
    explicit FileCloser(TIFF* tif) : tif_(tif), gtif_(tif ? GTIFNew(tif) : nullptr) {}
    ~FileCloser() {
        if (gtif_) GTIFFree(gtif_);
        if (tif_) XTIFFClose(tif_);
    }
    // Closes now; false when the last strips could not be written.
    bool Close() {
        if (gtif_) GTIFFree(gtif_);
        gtif_ = nullptr;
        bool ok = true;
        if (tif_) {
            // XTIFFClose returns nothing, so the flush is the step that can report a write error.
            // The handles are set to null afterwards to keep the destructor from closing them
            // again.
            ok = TIFFFlush(tif_) == 1;
            XTIFFClose(tif_);
        }
        tif_ = nullptr;
        return ok;
    }
    TIFF* tif() const { return tif_; }
    GTIF* gtif() const { return gtif_; }

private:
    TIFF* tif_;
    GTIF* gtif_;
};

}  // namespace

bool CGeoTIFFProjectedExporterSink::SupportsProjection(int projectionCode) const {
    return CoordinateTransformation(projectionCode) != 0;
}

bool CGeoTIFFProjectedExporterSink::CanExport(const CCartographicNavigation* navigation) const {
    if (!CProjectedExporterSink::CanExport(navigation)) return false;
    const int w = navigation->GetDisplayWidth(), h = navigation->GetDisplayHeight();
    // For a map of 1000 by 800 these are (0, 0), (999, 0), (0, 799), (999, 799) and (500, 400).
    const int pixels[][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}};
    for (const auto& p : pixels) {
        double latitude = 0, longitude = 0, x = 0, y = 0;
        if (!navigation->DisplayToLatLon(p[0], p[1], &latitude, &longitude) ||
            !navigation->LatLonToMap(latitude, longitude, &x, &y, false))
            return false;
    }
    return true;
}

bool CGeoTIFFProjectedExporterSink::CreateFile(CProjectedExporterSettings* settings,
                                               CCartographicNavigation* navigation, CExportProgress* progress) {
    // WriteFile dereferences navigation_ without a test, so the base must have accepted the call
    // first.
    if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
    return WriteOneFile([this](const std::string& path, bool* cancelled) { return WriteFile(path, cancelled); });
}

// A cancel returns true with *cancelled set, while false means failure, so the caller has to look
// at both.
bool CGeoTIFFProjectedExporterSink::WriteFile(const std::string& path, bool* cancelled) {
    const CCartographicNavigation& nav = *navigation_;
    const int width = nav.GetDisplayWidth(), height = nav.GetDisplayHeight();
    const int planes = GetPlaneCount();
    if (width <= 0 || height <= 0) return false;
    double a = 0, b = 0, radius = 0;
    int sphere = 0;
    // The map point of pixel (0, 0), found from the centre pixel so that a corner off the
    // earth (an orthographic map of the whole disc) still has its place.
    double x = 0, y = 0;
    if (!nav.GetSpheroid(&a, &b, &radius, &sphere) ||
        !nav.GetMapExtent(&x, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false))
        return false;
    // Projections that work on a sphere use the sphere's radius, and so must the reader.
    if (sphere) a = b = radius;
    // Kilometres to metres, the unit the linear unit keys declare: a pixel size of 4 gives 4000.
    const double pixel = nav.pixelSize * 1000.0;

    std::vector<float> row;
    try {
        row.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    FileCloser file(XTIFFOpen(path.c_str(), "w"));
    TIFF* tif = file.tif();
    GTIF* gtif = file.gtif();
    if (!tif || !gtif) return false;

    // TIFF texts are 7-bit ASCII: units and wavelengths are written without degree or micro
    // signs.
    std::string bands;
    std::vector<std::string> names;
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
        names.push_back(plane->name + plane->GetBandAnnotation(true));
        if (!bands.empty()) bands += ", ";
        bands += names.back();
    }
    // TIFFSetField takes variable arguments, so the compiler cannot convert a value to the type a
    // tag expects; the casts spell that type out.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(planes));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    // Separate planes let one plane be written whole before the next is opened. With one row per
    // strip, line and sample together select a strip.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_SEPARATE));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    // Planes past the first are plain data samples; readers expect them declared as such.
    if (planes > 1) {
        const std::vector<uint16_t> extra(size_t(planes - 1), EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(planes - 1), extra.data());
    }
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, bands.c_str());
    if (!SetBandDescriptions(tif, names)) return false;
    // The same value goes into the tag and into RawRowToFloats below, so that the tag and the fill
    // pixels agree.
    const double noData = GetFileNoData();
    if (!SetNoData(tif, NoDataText(noData))) return false;
    double scale[3] = {pixel, pixel, 0.0};
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    // The map point of pixel (0, 0) is its centre; the raster's (0, 0) is its outer corner.
    double tiePoint[6] = {0.0, 0.0, 0.0, x - pixel / 2, y + pixel / 2, 0.0};
    // With 4000 m pixels and the centre of pixel (0, 0) at x = 10000, y = 20000, the corner is
    // tied to (8000, 22000), since y grows upwards on the map.
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiePoint);

    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    // No registered datum or ellipsoid is claimed: the user-defined codes make readers rely on the
    // two axes below, which are equal for a sphere.
    GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
    GTIFKeySet(gtif, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, KvUserDefined);
    GTIFKeySet(gtif, GeogEllipsoidGeoKey, TYPE_SHORT, 1, KvUserDefined);
    GTIFKeySet(gtif, GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, 1, a);
    GTIFKeySet(gtif, GeogSemiMinorAxisGeoKey, TYPE_DOUBLE, 1, b);
    GTIFKeySet(gtif, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, PM_Greenwich);
    GTIFKeySet(gtif, GeogLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
    GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
    const std::string citation =
        StrFormat("%s, %s", nav.GetProjectionCodeName().c_str(), nav.GetSpheroidName().c_str());
    GTIFKeySet(gtif, PCSCitationGeoKey, TYPE_ASCII, 0, citation.c_str());
    GTIFKeySet(gtif, ProjectionGeoKey, TYPE_SHORT, 1, KvUserDefined);
    GTIFKeySet(gtif, ProjCoordTransGeoKey, TYPE_SHORT, 1, CoordinateTransformation(nav.projectionCode));
    GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    SetParameterKeys(gtif, nav);
    // GTIFKeySet only gathers keys in memory. This call turns them into TIFF tags, so it must
    // follow the last key and precede the first scanline.
    if (!GTIFWriteKeys(gtif)) return false;

    // Progress counts rows over all planes: 2 planes of 500 lines make 1000 steps, and the second
    // plane's first row reports 0.501.
    const double steps = double(planes) * height;
    double done = 0;
    uint16_t sample = 0;
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane(), ++sample) {
        const bool rawPlane = plane->elementKind == CProjectedExporterPlane::kUnsigned16;
        if (rawPlane ? !OpenRawPlane(*plane) : !OpenCalibratedPlane(*plane)) return false;
        for (int line = 0; line < height; ++line) {
            if (rawPlane) {
                const unsigned short* values = rawGrid_.GetRow(line, true);
                // The row must be exactly as long as the map is wide, because width values are
                // read from it.
                if (!values || rawGrid_.GetRowLength() != width) return false;
                RawRowToFloats(values, width, noData, row.data());
            } else {
                const double* values = calibratedGrid_.GetRow(line, true);
                if (!values || calibratedGrid_.GetRowLength() != width) return false;
                for (int c = 0; c < width; ++c) row[size_t(c)] = float(values[c]);
            }
            if (TIFFWriteScanline(tif, row.data(), uint32_t(line), sample) != 1) return false;
            if (progress_ && progress_->OnProgress(++done / steps)) {
                *cancelled = true;
                return true;
            }
        }
        // The same two grid members serve the next plane, so they are closed before it is opened.
        CloseGrids();
    }
    return file.Close();
}

}  // namespace halvarn
