/*
 * Builds an HFA file, a tree of typed nodes whose records follow the dictionary text written near
 * its start. WriteFile lays down the fixed header, the dictionary, the root and a node of
 * descriptive texts, then WriteLayer adds one subtree per plane and that plane's raster. Nodes
 * refer to each other and to their data by absolute file position, often before the target is
 * written, so the order of AddNode calls and the byte sizes of the records must be kept. A cancel
 * returns true with the flag set and ends the loop over planes.
 */
#include "outputs/export/erdas_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/hfa_file.h"
#include "outputs/export/hfa_statistics.h"
#include "outputs/export/plane_rows.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// A block holds 64 x 64 = 4096 values; the RasterDMS type strings in WriteLayer spell out 4096 and
// have to change with this.
constexpr int kBlock = 64;
constexpr int kBlockValues = kBlock * kBlock;
// The pixel type code of 64-bit floats in base data.
constexpr uint16_t kBaseDataF64 = 10;
// GCTP's sphere of radius 6370997 m.
constexpr int kSphereCode = 19;

// Readers decode a node's bytes by its type's entry here, so the records built below must append
// the same fields in the same order and widths. An enumeration is stored as the place in its list,
// counted from 0: pixelType u16 is 5, f32 is 9. The closing "." ends the dictionary.
const char kDictionary[] =
    "{1:Lversion,1:lfreeList,1:lrootEntryPtr,1:SentryHeaderLength,1:ldictionaryPtr,}Ehfa_File,"
    "{1:lnext,1:lprev,1:lparent,1:lchild,1:ldata,1:LdataSize,64:cname,32:ctype,1:tmodTime,}Ehfa_Entry,"
    "{1:e2:raster,vector,type,1:ldictionaryPtr,}Ehfa_Layer,"
    "{0:pcstring,}Emif_String,"
    "{0:pcDescription,0:pcStation,0:pcSatellite,0:pcDate,0:pcSwatheAngle,}Ehdr_MorvaneHeader,"
    "{1:lwidth,1:lheight,1:e3:thematic,athematic,fft of real-valued data,layerType,1:e13:u1,u2,u4,u8,s8,u16,s16,"
    "u32,s32,f32,f64,c64,c128,pixelType,1:lblockWidth,1:lblockHeight,}Eimg_Layer,"
    "{1:lnumBins,1:e4:direct,linear,logarithmic,explicit,binFunctionType,1:dminLimit,1:dmaxLimit,1:*bbinLimits,}"
    "Edsc_BinFunction,"
    "{0:poEmif_String,LayerNames,1:*bExcludedValues,1:oEmif_String,AOIname,1:lSkipFactorX,1:lSkipFactorY,"
    "1:*oEdsc_BinFunction,BinFunction,}Eimg_StatisticsParameters830,"
    "{1:lnumRows,}Edsc_Table,"
    "{1:lnumRows,1:LcolumnDataPtr,1:e4:integer,real,complex,string,dataType,1:lmaxNumChars,}Edsc_Column,"
    "{1:dminimum,1:dmaximum,1:dmean,1:dmedian,1:dmode,1:dstddev,}Esta_Statistics,"
    "{0:pcdatumname,1:e3:EPRJ_DATUM_PARAMETRIC,EPRJ_DATUM_GRID,EPRJ_DATUM_REGRESSION,type,0:pdparams,"
    "0:pcgridname,}Eprj_Datum,"
    "{0:pcsphereName,1:da,1:db,1:deSquared,1:dradius,}Eprj_Spheroid,"
    "{1:e2:EPRJ_INTERNAL,EPRJ_EXTERNAL,proType,1:lproNumber,0:pcproExeName,0:pcproName,1:lproZone,"
    "0:pdproParams,1:*oEprj_Spheroid,proSpheroid,}Eprj_ProParameters,"
    "{1:dx,1:dy,}Eprj_Coordinate,"
    "{1:dwidth,1:dheight,}Eprj_Size,"
    "{0:pcproName,1:*oEprj_Coordinate,upperLeftCenter,1:*oEprj_Coordinate,lowerRightCenter,"
    "1:*oEprj_Size,pixelSize,0:pcunits,}Eprj_MapInfo,"
    "{1:SfileCode,1:loffset,1:lsize,1:e2:false,true,logvalid,1:e2:no compression,ESRI GRID compression,"
    "compressionType,}Edms_VirtualBlockInfo,"
    "{1:Lmin,1:Lmax,}Edms_FreeIDList,"
    "{1:*bvalueBD,}Eimg_NonInitializedValue,"
    "{1:lnumvirtualblocks,1:lnumobjectsperblock,1:lnextobjectnum,1:e2:no compression,RLC compression,"
    "compressionType,0:poEdms_VirtualBlockInfo,blockinfo,0:poEdms_FreeIDList,freelist,1:tmodTime,}Edms_State,"
    ".";

struct Projection {
    int code;
    int number;
    const char* name;
};

// The first number is the projection code used by the navigation, the second the one stored in the
// file. They agree up to 19 and part after it: 21 is stored as 24, 25 as 28.
constexpr Projection kProjections[] = {
    {3, 3, "Albers Conical Equal Area"}, {4, 4, "Lambert Conformal Conic"}, {5, 5, "Mercator"},
    {6, 6, "Polar Stereographic"},       {7, 7, "Polyconic"},               {10, 10, "Stereographic"},
    {11, 11, "Lambert Azimuthal Equal-area"}, {12, 12, "Azimuthal Equidistant"}, {13, 13, "Gnomonic"},
    {14, 14, "Orthographic"},            {16, 16, "Sinusoidal"},            {17, 17, "Equirectangular"},
    {18, 18, "Miller Cylindrical"},      {19, 19, "Van der Grinten I"},     {21, 24, "Robinson"},
    {25, 28, "Mollweide"},               {27, 30, "Hammer"},                {28, 31, "Wagner IV"},
    {29, 32, "Wagner VII"},
};

// Indexed by spheroid code, 0 to 30; SupportsEarthModel repeats that range, so both change
// together.
const char* const kSpheroids[] = {
    "Clarke 1866", "Clarke 1880", "Bessel", "New International 1967", "International 1909", "WGS 72",
    "Everest", "WGS 66", "GRS 1980", "Airy", "Modified Everest", "Modified Airy", "WGS 84", "Southeast Asia",
    "Australian National", "Krasovsky", "Hough", "Mercury 1960", "Modified Mercury 1968",
    "Sphere of Radius 6370997m", "Bessel (Namibia)", "Everest (Sabah & Sarawak)", "Everest 1956",
    "Everest 1969", "Everest (Malaysia & Singapore 1948)", "Everest (Pakistan)", "Hayford", "Helmert",
    "Indonesian 1974", "South American 1969", "WGS 60",
};

const Projection* FindProjection(int code) {
    for (const Projection& p : kProjections)
        if (p.code == code) return &p;
    return nullptr;
}

// A text item with its NUL, as the format's "pc" pointers hold names.
CHfaBytes& NamedText(CHfaBytes& bytes, uint32_t dataPosition, const std::string& text) {
    // File position of the pointer about to be appended; its 8 bytes (count, offset) are followed
    // by the text itself. With data at 1000 and 2 bytes already in the record, the pointer sits at
    // 1002 and names 1010. This holds only if dataPosition is where the record really lands.
    const uint32_t at = dataPosition + uint32_t(bytes.Size());
    bytes.Pointer(uint32_t(text.size() + 1), at + 8).Text(text).Zeros(1);
    return bytes;
}

// The bin function record; its bin limits pointer names limitsPosition.
CHfaBytes BinFunction(const CHfaStatistics& statistics, uint32_t limitsPosition) {
    CHfaBytes bytes;
    // Type 1 is linear: the bins follow from minimum and maximum, so no limits are listed and the
    // pointer counts 0 items. The record is 4 + 2 + 8 + 8 + 8 = 30 bytes long, which WriteLayer
    // relies on.
    bytes.Long(CHfaStatistics::kBins).Short(1).Double(statistics.minimum).Double(statistics.maximum);
    bytes.Pointer(0, limitsPosition);
    return bytes;
}

// The statistics parameters with or without the bin function.
CHfaBytes StatisticsParameters(uint32_t dataPosition, const CHfaBytes* binFunction) {
    CHfaBytes bytes;
    // Three empty items, each pointer naming the byte after itself, then skip factors of 1, since
    // no line or column is passed over in the statistics. The last pointer ends at byte 40, where
    // the bin function follows when there is one.
    bytes.Pointer(0, dataPosition + 8).Pointer(0, dataPosition + 16).Pointer(0, dataPosition + 24);
    bytes.Long(1).Long(1).Pointer(binFunction ? 1 : 0, dataPosition + 40);
    if (binFunction) bytes.Text(binFunction->Bytes());
    return bytes;
}

// Writes a plane's raster in 64 x 64 blocks, block rows from the top, blocks from the left;
// each band of 64 lines is read once (values past the last column and line are 0). After each
// band the progress is asked whether the user cancelled.
template <typename T>
bool WriteBlocks(CHfaFile& file, CPlaneRows& rows, int width, int height, CExportProgress* progress, int plane,
                 int planes, bool* cancelled) {
    // Rounded up to whole blocks: a width of 100 gives (100 + 63) / 64 = 2 blocks and a stride of
    // 128 values. WriteLayer computes the same counts for its block table, and the two must agree.
    const int across = (width + kBlock - 1) / kBlock, down = (height + kBlock - 1) / kBlock;
    const size_t stride = size_t(across) * kBlock;
    std::vector<T> band, block(kBlockValues);
    try {
        band.resize(stride * kBlock);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int b = 0; b < down; ++b) {
        // Cleared for each band, or a short last band would keep lines of the one before: at
        // height 100 the second band reads 36 lines and its other 28 stay 0.
        std::fill(band.begin(), band.end(), T(0));
        for (int r = 0; r < kBlock && b * kBlock + r < height; ++r)
            if (!rows.Read(b * kBlock + r, band.data() + size_t(r) * stride)) return false;
        for (int x = 0; x < across; ++x) {
            // The file stores a block in one piece, so its 64 line parts, which lie a stride apart
            // in the band, are brought together first.
            for (int r = 0; r < kBlock; ++r)
                std::copy_n(band.begin() + ptrdiff_t(size_t(r) * stride + size_t(x) * kBlock), kBlock,
                            block.begin() + ptrdiff_t(r) * kBlock);
            if (!file.Append(block.data(), block.size() * sizeof(T))) return false;
        }
        // Share of the whole export: the second of 3 planes after 2 of 4 bands gives (1 + 0.5) / 3
        // = 0.5. A cancel returns true, so callers must look at the flag as well as the result.
        if (progress && progress->OnProgress((plane + double(b + 1) / down) / planes)) {
            *cancelled = true;
            return true;
        }
    }
    return true;
}

}  // namespace

int CERDASProjectedExporterSink::ProjectionNumber(int projectionCode) {
    const Projection* p = FindProjection(projectionCode);
    return p ? p->number : -1;
}

std::string CERDASProjectedExporterSink::ProjectionName(int projectionCode) {
    const Projection* p = FindProjection(projectionCode);
    return p ? p->name : "";
}

std::string CERDASProjectedExporterSink::SpheroidName(int spheroidCode) {
    return spheroidCode >= 0 && spheroidCode < int(std::size(kSpheroids)) ? kSpheroids[spheroidCode] : "";
}

// Code 21 has an entry in the table, so ProjectionNumber answers for it, but it is refused for
// export here.
bool CERDASProjectedExporterSink::SupportsProjection(int projectionCode) const {
    return projectionCode != 21 && FindProjection(projectionCode) != nullptr;
}

// The projection plays no part: where it works on a sphere, WriteLayer writes that sphere in place
// of the chosen spheroid.
bool CERDASProjectedExporterSink::SupportsEarthModel(int, int spheroidCode) const {
    return spheroidCode >= 0 && spheroidCode <= 30;
}

bool CERDASProjectedExporterSink::CreateFile(CProjectedExporterSettings* settings,
                                             CCartographicNavigation* navigation, CExportProgress* progress) {
    if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
    return WriteOneFile([this](const std::string& path, bool* cancelled) { return WriteFile(path, cancelled); });
}

bool CERDASProjectedExporterSink::WriteFile(const std::string& path, bool* cancelled) {
    const CCartographicNavigation& nav = *navigation_;
    if (nav.GetDisplayWidth() <= 0 || nav.GetDisplayHeight() <= 0) return false;
    CHfaFile file;
    if (!file.Create(path)) return false;
    const std::string dictionary(kDictionary);
    CHfaBytes start;
    // The tag with its NUL (16 bytes), the position 64 of the Ehfa_File record (4 bytes), and
    // padding up to 64.
    start.Text("EHFA_HEADER_TAG").Zeros(1).Long(64).Zeros(44);
    // The Ehfa_File record, padded to end at 128, where the dictionary starts. The root entry is
    // announced at 128 plus the dictionary's length, so nothing may be appended between the two.
    start.ULong(1).Long(0).Long(int32_t(128 + dictionary.size())).Short(CHfaFile::kEntrySize).Long(128).Zeros(46);
    start.Text(dictionary);
    if (!file.Append(start)) return false;
    // The root has no data, so its first child, the header node, starts right behind the root's
    // own entry. A position of 0 from AddNode means failure.
    const uint32_t root = file.AddNode("root", "root", 0, 0, file.End() + CHfaFile::kEntrySize, CHfaBytes());
    // The latest node directly under the root: first the header node, then each layer in turn, so
    // that the next layer can be linked behind it.
    uint32_t previous = 0;
    if (!root || !WriteHeaderNode(file, root, &previous)) return false;
    int index = 0;
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane && !*cancelled; plane = GetNextPlane())
        if (!WriteLayer(file, *plane, index++, root, &previous, cancelled)) return false;
    return file.Close();
}

bool CERDASProjectedExporterSink::WriteHeaderNode(CHfaFile& file, uint32_t root, uint32_t* node) {
    const CTimeEx time = GetDataTime() + timeOffset_;
    const std::string zone = timeOffset_ == 0 ? std::string("UTC") : FormatUTCOffset(timeOffset_, "UTC%c%d:%02d");
    // The order is that of the fields in the node's dictionary type: description, station,
    // satellite, date, swathe angle.
    const std::string texts[] = {
        StrFormat("Morvane %s image converted to %s format", GetSourceName().c_str(), GetFormatName().c_str()),
        GetStationName(),
        GetSatelliteName(),
        StrFormat("%s at %s (%s)", time.FormatUTC("%a, %b %-d, %Y").c_str(), time.FormatUTC("%H:%M:%S").c_str(),
                  zone.c_str()),
        StrFormat("%.4f", satelliteSettings_.swathe),
    };
    const uint32_t dataPosition = file.NextDataPosition();
    CHfaBytes data;
    for (const std::string& text : texts) {
        // Pointer and text alternate. Unlike in NamedText, no NUL is written and the count is the
        // bare length.
        data.Pointer(uint32_t(text.size()), dataPosition + uint32_t(data.Size()) + 8).Text(text);
    }
    *node = file.AddNode("--- Morvane image header ---", "Ehdr_MorvaneHeader", root, 0, 0, data);
    return *node != 0;
}

bool CERDASProjectedExporterSink::WriteLayer(CHfaFile& file, const CProjectedExporterPlane& plane, int index,
                                             uint32_t root, uint32_t* previous, bool* cancelled) {
    const CCartographicNavigation& nav = *navigation_;
    const int width = nav.GetDisplayWidth(), height = nav.GetDisplayHeight();
    const int across = (width + kBlock - 1) / kBlock, down = (height + kBlock - 1) / kBlock;
    const uint32_t blocks = uint32_t(across) * uint32_t(down);
    const bool raw = plane.elementKind == CProjectedExporterPlane::kUnsigned16;
    // 8192 bytes for a raw block, 16384 for floats. The room check adds 14 bytes per block for its
    // entry in the RasterDMS table and multiplies in 64 bits, so a large raster cannot wrap round
    // before it is compared.
    const uint32_t blockBytes = raw ? kBlockValues * 2 : kBlockValues * 4;
    // The layer's nodes take a few kilobytes, its raster the rest.
    if (!file.HasRoomFor(uint64_t(blocks) * (blockBytes + 14) + 65536)) return false;

    // Histogram and statistics: two passes over the plane.
    CPlaneRows rows;
    if (!rows.Open(plane, GetTempFolder(), width, height)) return false;
    std::vector<double> values;
    try {
        values.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    CHfaStatistics statistics(plane.GetNoDataValue());
    // The limits must be known for the whole plane before counting starts, because the linear bins
    // divide the span from minimum to maximum.
    for (int line = 0; line < height; ++line) {
        if (!rows.Read(line, values.data())) return false;
        statistics.Range(values.data(), width);
    }
    for (int line = 0; line < height; ++line) {
        if (!rows.Read(line, values.data())) return false;
        statistics.Count(values.data(), width);
    }
    statistics.Finish();

    const std::string layerName = plane.name + plane.GetBandAnnotation();
    CHfaBytes layerData;
    // Layer type 1 is athematic; pixel types 5 and 9 are u16 and f32 by their places in the
    // dictionary's list. They must match the type given to WriteBlocks below.
    layerData.Long(width).Long(height).Short(1).Short(raw ? 5 : 9).Long(kBlock).Long(kBlock);
    // The child position assumes that the next node starts right after this record, so Ehfa_Layer
    // has to be the very next AddNode call.
    const uint32_t layer = file.AddNode(layerName, "Eimg_Layer", root, *previous,
                                        file.NextDataPosition() + uint32_t(layerData.Size()), layerData);
    if (!layer) return false;
    *previous = layer;

    uint32_t at = file.NextDataPosition();
    CHfaBytes ehfa;
    // 2 + 4 + 58 = 64 bytes, so at + 64 is the first byte after the record, the position given for
    // the layer's own dictionary text passed to AddNode.
    ehfa.Short(0).ULong(at + 64).Zeros(58);
    uint32_t child = file.AddNode("Ehfa_Layer", "Ehfa_Layer", layer, 0, 0, ehfa,
                                  raw ? "{4096:sdata,}RasterDMS,." : "{4096:fdata,}RasterDMS,.");

    at = file.NextDataPosition();
    // The bin function starts 40 bytes into the parameters and is 30 long, so at + 70 is the end
    // of the record.
    const CHfaBytes binFunction = BinFunction(statistics, at + 70);
    // A failed AddNode leaves 0 in child, and the following calls pass that on, so the test of
    // bins below covers the chain up to there.
    child = child ? file.AddNode("HistogramParameters", "Eimg_StatisticsParameters830", layer, child, 0,
                                 StatisticsParameters(at, &binFunction))
                  : 0;

    CHfaBytes table;
    table.Long(CHfaStatistics::kBins);
    // This table holds the histogram. Its first child, the bin function, must be added at once,
    // and the column of counts is then linked behind that.
    const uint32_t descriptor =
        child ? file.AddNode("Descriptor_Table", "Edsc_Table", layer, child,
                             file.NextDataPosition() + uint32_t(table.Size()), table)
              : 0;
    const uint32_t bins = descriptor ? file.AddNode("#Bin_Function#", "Edsc_BinFunction", descriptor, 0, 0, binFunction)
                                     : 0;
    CHfaBytes column;
    // The counts begin after the 14 bytes of this record's fields (4 + 4 + 2 + 4); data type 1 is
    // real. NextDataPosition is asked only now, since adding the bin function moved it.
    column.Long(CHfaStatistics::kBins).ULong(file.NextDataPosition() + 14).Short(1).Long(0);
    for (double count : statistics.Histogram()) column.Double(count);
    if (!bins || !file.AddNode("Histogram", "Edsc_Column", descriptor, bins, 0, column)) return false;

    // Linked behind the descriptor table, the latest node directly under the layer; child still
    // holds HistogramParameters, which comes before that table.
    child = file.AddNode("StatisticsParameters", "Eimg_StatisticsParameters830", layer, descriptor, 0,
                         StatisticsParameters(file.NextDataPosition(), nullptr));
    CHfaBytes figures;
    figures.Double(statistics.minimum).Double(statistics.maximum).Double(statistics.mean);
    figures.Double(statistics.median).Double(statistics.mode).Double(statistics.deviation);
    child = child ? file.AddNode("Statistics", "Esta_Statistics", layer, child, 0, figures) : 0;
    if (!child) return false;

    // The earth and the projection.
    double a = 0, b = 0, radius = 0, left = 0, top = 0, right = 0, bottom = 0;
    int sphere = 0;
    if (!nav.GetSpheroid(&a, &b, &radius, &sphere) ||
        !nav.GetMapExtent(&left, &top, &right, &bottom, nullptr, nullptr, nullptr, nullptr, true))
        return false;
    const std::string projectionName = ProjectionName(nav.projectionCode);
    std::string spheroidName = SpheroidName(nav.spheroidCode);
    // A projection that works on GCTP's sphere places the map on it whatever spheroid the map
    // option names; readers take the earth from the file, so the file names that sphere.
    if (sphere) {
        a = b = radius;
        spheroidName = SpheroidName(kSphereCode);
    }
    at = file.NextDataPosition();
    CHfaBytes projection;
    // Type 0 is an internal projection, so the number selects it and the pointer to a program name
    // stays empty.
    projection.Short(0).Long(ProjectionNumber(nav.projectionCode));
    projection.Pointer(0, at + uint32_t(projection.Size()) + 8);
    NamedText(projection, at, projectionName);
    projection.Long(0);
    // Angles go in as radians and false origins as metres: a standard parallel of 45 degrees
    // becomes 0.7854, a false easting of 500 km becomes 500000. The first two places stay 0.
    const double parameters[] = {0.0,
                                 0.0,
                                 nav.standardParallel1 * kRadiansPerDegree,
                                 nav.standardParallel2 * kRadiansPerDegree,
                                 nav.longitude * kRadiansPerDegree,
                                 nav.latitude * kRadiansPerDegree,
                                 nav.falseEasting * 1000.0,
                                 nav.falseNorthing * 1000.0};
    projection.Pointer(uint32_t(std::size(parameters)), at + uint32_t(projection.Size()) + 8);
    for (double p : parameters) projection.Double(p);
    projection.Pointer(1, at + uint32_t(projection.Size()) + 8);
    NamedText(projection, at, spheroidName);
    // The third figure is the squared eccentricity: 0 for a sphere, where both axes equal the
    // radius, and about 0.00669 for WGS 84 with axes of 6378137 and 6356752.314 m.
    projection.Double(a).Double(b).Double(1.0 - (b / a) * (b / a)).Double(radius);
    // Names the position right behind its data as first child, so Datum has to be added directly
    // after this node.
    const uint32_t projectionNode =
        file.AddNode("Projection", "Eprj_ProParameters", layer, child,
                     file.NextDataPosition() + uint32_t(projection.Size()), projection);
    if (!projectionNode) return false;

    at = file.NextDataPosition();
    CHfaBytes datum;
    NamedText(datum, at, spheroidName);
    // Type 0 is a parametric datum; its seven parameters are all 0 and the grid name after them is
    // empty.
    datum.Short(0).Pointer(7, at + uint32_t(datum.Size()) + 8);
    for (int i = 0; i < 7; ++i) datum.Double(0.0);
    datum.Pointer(0, at + uint32_t(datum.Size()) + 8);
    if (!file.AddNode("Datum", "Eprj_Datum", projectionNode, 0, 0, datum)) return false;

    // Kilometres to metres, made positive because Map_Info stores a size here; the corner
    // coordinates keep their signs.
    const double pixel = std::fabs(nav.pixelSize * 1000.0);
    at = file.NextDataPosition();
    CHfaBytes mapInfo;
    NamedText(mapInfo, at, projectionName);
    mapInfo.Pointer(1, at + uint32_t(mapInfo.Size()) + 8).Double(left).Double(top);
    mapInfo.Pointer(1, at + uint32_t(mapInfo.Size()) + 8).Double(right).Double(bottom);
    mapInfo.Pointer(1, at + uint32_t(mapInfo.Size()) + 8).Double(pixel).Double(pixel);
    NamedText(mapInfo, at, "meters");
    // The sibling before it is the projection node; Datum sits below that one and is not part of
    // this chain.
    child = file.AddNode("Map_Info", "Eprj_MapInfo", layer, projectionNode, 0, mapInfo);
    if (!child) return false;

    // The layer's no-data value: one 64-bit float of base data (1 row, 1 column, type f64).
    at = file.NextDataPosition();
    CHfaBytes noData;
    // The pointer is followed by 12 bytes that describe the base data (rows, columns, type and a
    // 0), then by the value itself.
    noData.Pointer(1, at + 8).Long(1).Long(1).Short(kBaseDataF64).Short(0).Double(plane.GetNoDataValue());
    child = file.AddNode("Eimg_NonInitializedValue", "Eimg_NonInitializedValue", layer, child, 0, noData);
    if (!child) return false;

    at = file.NextDataPosition();
    CHfaBytes state;
    // The fixed part takes 4 + 4 + 4 + 2 + 8 = 22 bytes, so the block table starts at at + 22.
    state.Long(int32_t(blocks)).Long(kBlockValues).Long(0).Short(0).Pointer(blocks, at + 22);
    // The raster begins after the table (14 bytes per block) and 12 closing bytes, the empty free
    // list pointer and the time. For 100 x 100 pixels that is 22 + 4 * 14 + 12 = 90 bytes past at,
    // with float blocks 16384 apart.
    const uint32_t firstBlock = at + 22 + blocks * 14 + 12;
    // One entry per block in the order WriteBlocks writes them: file code 0, position, size, 1 for
    // valid, 0 for no compression.
    for (uint32_t i = 0; i < blocks; ++i)
        state.Short(0).ULong(firstBlock + i * blockBytes).ULong(blockBytes).Short(1).Short(0);
    state.Pointer(0, at + uint32_t(state.Size()) + 8).ULong(uint32_t(std::time(nullptr)));
    if (!file.AddNode("RasterDMS", "Edms_State", layer, child, 0, state)) return false;

    // Must directly follow the RasterDMS node, whose table counts on no bytes in between. The
    // template type fixes the value size, 2 or 4 bytes, and has to agree with blockBytes.
    const bool written = raw ? WriteBlocks<uint16_t>(file, rows, width, height, progress_, index, GetPlaneCount(),
                                                     cancelled)
                             : WriteBlocks<float>(file, rows, width, height, progress_, index, GetPlaneCount(),
                                                  cancelled);
    // A cancelled raster also passes as written; WriteFile then sees the flag and adds no further
    // layer.
    if (!written) return false;
    rows.Close();
    return true;
}

}  // namespace halvarn
