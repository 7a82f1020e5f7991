/*
 * Writes the projected planes as one PCIDSK file, front to back with no seeking. WriteFile first
 * sorts the planes into channels and works out each part's start block, because the file header
 * and the segment pointers name places that are written later. Headers are strings of spaces into
 * which Put lays fixed-width fields. The image data comes row by row through CPlaneRows, is turned
 * to big-endian and is padded to a whole block before the two segments. The writes must keep the
 * order and sizes that the block numbers assume.
 */
#include "outputs/export/pcidsk_sink.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "foundation/path_utils.h"
#include "navigation/cartographic_navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/plane_rows.h"
#include "platform/format.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace {

// Parts of the file start on a multiple of this size, and the headers name them by block number
// counted from 1.
constexpr size_t kBlock = 512;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A text field: the text cut or padded with spaces to length.
std::string Padded(const std::string& text, size_t length) {
    std::string field = text.substr(0, length);
    field.resize(length, ' ');
    return field;
}

// A number right-justified in a field of length.
std::string Number(int64_t value, size_t length) {
    return Padded(StrFormat("%*lld", int(length), static_cast<long long>(value)), length);
}

// Overwrites in place, so the block keeps its size only while the field ends inside it; a field
// running past the end would lengthen the block and shift whatever is written after it.
void Put(std::string& block, size_t offset, const std::string& field) { block.replace(offset, field.size(), field); }

// Local time now as the headers show it; kind 0 "HH:MM DDMonYYYY ", 1 "HH:MM DD-Mon-YY ",
// 2 "HH:MM DD-Mon YY ".
std::string NowText(int kind) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const char* month = kMonths[local.tm_mon % 12];
    if (kind == 0)
        return StrFormat("%02d:%02d %02d%s%04d ", local.tm_hour, local.tm_min, local.tm_mday, month,
                         local.tm_year + 1900);
    return StrFormat("%02d:%02d %02d-%s%c%02d ", local.tm_hour, local.tm_min, local.tm_mday, month,
                     kind == 1 ? '-' : ' ', (local.tm_year + 1900) % 100);
}

// The value with its bytes in file order, meant only for writing: 0x1234 becomes 0x3412 on a
// little-endian machine. T has to be two or four bytes wide, since the second branch copies
// exactly four.
template <typename T>
T BigEndian(T value) {
    if constexpr (std::endian::native == std::endian::big) return value;
    if constexpr (sizeof(T) == 2) {
        return T(uint16_t(value) >> 8 | uint16_t(value) << 8);
    } else {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        bits = __builtin_bswap32(bits);
        T swapped;
        std::memcpy(&swapped, &bits, 4);
        return swapped;
    }
}

// Owns the stream: early returns in WriteFile leave the closing to the destructor, while the good
// path calls Close to learn whether the data got out.
class File {
public:
    explicit File(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~File() {
        if (file_) std::fclose(file_);
    }
    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const void* data, size_t bytes) { return std::fwrite(data, 1, bytes, file_) == bytes; }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Buffered bytes may fail only when flushed, for instance on a full disk, so the flush, the
    // error flag and the close all count. Clearing the pointer keeps the destructor from closing
    // twice.
    bool Close() {
        const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

private:
    std::FILE* file_;
};

}  // namespace

// Each code accepted here has a name in ShortName, which also names 3 and 12. A code added here
// needs a name there, or the GEOREF segment gets a blank one.
bool CPCIProjectedExporterSink::SupportsProjection(int projectionCode) const {
    switch (projectionCode) {
    case 4: case 5: case 6: case 7: case 10: case 11: case 13: case 14: case 16: case 17: case 18: case 19: case 21:
        return true;
    default:
        return false;
    }
}

// The projection plays no part. Code 21 is refused, and EarthModelCode has only blanks for it.
bool CPCIProjectedExporterSink::SupportsEarthModel(int, int spheroidCode) const {
    return spheroidCode >= 0 && spheroidCode <= 30 && spheroidCode != 21;
}

// Sign, 20 characters of mantissa, "D", exponent sign and three digits make 26: -3000 becomes
// "-3.000000000000000000D+003". The sign is added to the formatted absolute value, so both signs
// take the same width and a negative zero gets a space.
std::string CPCIProjectedExporterSink::NumberField(double value) {
    std::string mantissa = StrFormat("%1.18e", std::fabs(value));
    const size_t e = mantissa.find('e');
    if (e == std::string::npos) return Padded(" " + mantissa, 26);  // not a finite number
    const int exponent = std::atoi(mantissa.c_str() + e + 1);
    return StrFormat("%c%sD%c%03d", std::signbit(value) && value != 0 ? '-' : ' ', mantissa.substr(0, e).c_str(),
                     exponent < 0 ? '-' : '+', std::abs(exponent));
}

// The decimals from index 5 on are overwritten, not rounded, so 1234.5 gives " 1.230000000E+03",
// 16 characters. The unshortened size goes into the GEOREF transform.
std::string CPCIProjectedExporterSink::PixelSizeField(double metres) {
    std::string text = StrFormat(" %.9E", std::fabs(metres));
    // The third to ninth decimals are written as 0.
    for (size_t i = 5; i <= 11 && i < text.size(); ++i) text[i] = '0';
    return Padded(text, 16);
}

std::string CPCIProjectedExporterSink::ShortName(int projectionCode) {
    switch (projectionCode) {
    case 3: return "ACEA";
    case 4: return "LCC";
    case 5: return "MER";
    case 6: return "PS";
    case 7: return "PC";
    case 10: return "SG";
    case 11: return "LAEA";
    case 12: return "AE";
    case 13: return "GNO";
    case 14: return "OG";
    case 16: return "SIN";
    case 17: return "ER";
    case 18: return "MC";
    case 19: return "VDG";
    case 21: return "ROB";
    default: return "";
    }
}

// Codes 0 to 19 are written as they are, such as "007" for 7; 24 and 26 share the codes of 10 and
// 4. A code with no entry gives blanks, so the field keeps its three characters.
std::string CPCIProjectedExporterSink::EarthModelCode(int spheroidCode) {
    if (spheroidCode == 24) return "010";
    if (spheroidCode == 26) return "004";
    if (spheroidCode >= 0 && spheroidCode <= 19) return StrFormat("%03d", spheroidCode);
    switch (spheroidCode) {
    case 20: return "900";
    case 22: return "901";
    case 23: return "902";
    case 25: return "201";
    case 27: return "904";
    case 28: return "200";
    case 29: return "907";
    case 30: return "906";
    default: return "   ";
    }
}

// Starts from six blocks of spaces, so stretches without a field stay blank. The navigation's
// pixel size and false origin are in kilometres and become metres here.
std::string CPCIProjectedExporterSink::GeorefData(const CCartographicNavigation& nav) {
    std::string data(3072, ' ');
    double a = 0, b = 0, radius = 0, left = 0, top = 0;
    int sphere = 0;
    nav.GetSpheroid(&a, &b, &radius, &sphere);
    nav.GetMapExtent(&left, &top, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    const double pixel = std::fabs(nav.pixelSize * 1000.0);
    const double falseEasting = nav.falseEasting * 1000.0, falseNorthing = nav.falseNorthing * 1000.0;
    Put(data, 0, Padded("PROJECTION", 16));
    Put(data, 16, Padded("PIXEL", 16));
    Put(data, 32, Padded(ShortName(nav.projectionCode), 12));
    // A projection that works on GCTP's sphere places the map on it whatever spheroid the map
    // option names; readers take the earth from this code, so it names that sphere.
    Put(data, 44, "E" + EarthModelCode(sphere ? 19 : nav.spheroidCode));
    Put(data, 48, "       3       3");
    Put(data, 64, Padded("METRE", 16));
    // The parameters as readers take them: degrees east, metres.
    const double parameters[17] = {0, 0, nav.longitude, nav.latitude, nav.standardParallel1, nav.standardParallel2,
                                   falseEasting, falseNorthing};
    for (int i = 0; i < 17; ++i) Put(data, 80 + 26 * size_t(i), NumberField(parameters[i]));
    // The same map in GCTP's own form. Longitude and latitude are packed as degrees, minutes and
    // seconds, so 45.5 degrees becomes 45030000. On a sphere the radius takes the place of the
    // first axis and the second is 0.
    const double gctp[19] = {double(nav.projectionCode),
                             double(nav.projectionCode + 10000),
                             sphere ? radius : a,
                             sphere ? 0.0 : b,
                             nav.standardParallel1,
                             nav.standardParallel2,
                             DegreesToPackedDMS(nav.longitude),
                             DegreesToPackedDMS(nav.latitude),
                             falseEasting,
                             falseNorthing,
                             0, 0, 0, 0, 0, 0, 0,
                             2.0,
                             double(nav.spheroidCode)};
    for (int i = 0; i < 19; ++i) Put(data, 1458 + 26 * size_t(i), NumberField(gctp[i]));
    // The transform names the raster's outer corner in map coordinates with the false origin.
    const double x[3] = {left - pixel / 2, pixel, 0.0}, y[3] = {top + pixel / 2, 0.0, -pixel};
    // Left and top are the centre of the first pixel, hence the half pixel: with 1000 m pixels a
    // left of -500000 gives -500500, and a top of 500000 gives 500500. The y step is negative
    // because lines run downwards.
    for (int i = 0; i < 3; ++i) {
        Put(data, 1980 + 26 * size_t(i), NumberField(x[i]));
        Put(data, 2526 + 26 * size_t(i), NumberField(y[i]));
    }
    return data;
}

// A text that fills its blocks exactly gets one more: 512 bytes grow to 1024, 511 only to 512.
// WriteFile relies on the whole blocks when it counts the segment's length.
std::string CPCIProjectedExporterSink::ChannelMetadata(const std::vector<const CProjectedExporterPlane*>& channels) {
    std::string text;
    for (size_t i = 0; i < channels.size(); ++i)
        text += StrFormat("METADATA_IMG_%zu_NO_DATA_VALUE: %s\n", i + 1,
                          NoDataText(channels[i]->GetNoDataValue()).c_str());
    // Readers stop at the first NUL: whole blocks with at least one.
    text.resize((text.size() / kBlock + 1) * kBlock, '\0');
    return text;
}

bool CPCIProjectedExporterSink::CreateFile(CProjectedExporterSettings* settings,
                                           CCartographicNavigation* navigation, CExportProgress* progress) {
    if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
    return WriteOneFile([this](const std::string& path, bool* cancelled) { return WriteFile(path, cancelled); });
}

// A cancel returns true with *cancelled set, which tells it apart from a failure; the file is then
// incomplete and must not be kept.
bool CPCIProjectedExporterSink::WriteFile(const std::string& path, bool* cancelled) {
    const CCartographicNavigation& nav = *navigation_;
    const int width = nav.GetDisplayWidth(), height = nav.GetDisplayHeight();
    if (width <= 0 || height <= 0) return false;
    std::vector<const CProjectedExporterPlane*> channels;
    int raw = 0, real = 0;
    // Raw planes go in after the raw ones already there and calibrated ones at the end, so raw A,
    // calibrated B, raw C become A, C, B. The image headers, the data and the metadata numbering
    // all follow this order.
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
        if (plane->elementKind == CProjectedExporterPlane::kUnsigned16) {
            channels.insert(channels.begin() + raw, plane);
            ++raw;
        } else if (plane->elementKind == CProjectedExporterPlane::kDouble) {
            channels.push_back(plane);
            ++real;
        } else {
            return false;  // a plane of another kind would be left out
        }
    }
    const int64_t planes = raw + real;
    // Worked out in 64 bits, because a large raster overflows int: 40000 by 40000 with one
    // calibrated channel is 6.4 billion bytes.
    const uint64_t dataBytes = uint64_t(width) * uint64_t(height) * uint64_t(2 * raw + 4 * real);
    const int64_t dataBlocks = int64_t((dataBytes + kBlock - 1) / kBlock);
    // One block of file header, two for each image header and 64 of pointers come first. With
    // three channels they fill blocks 1 to 71, and the data starts at 72.
    const int64_t firstData = 66 + 2 * planes;
    const int64_t georef = firstData + dataBlocks;
    // The metadata segment after the georeferencing: each channel's no-data value.
    const std::string metadata = ChannelMetadata(channels);
    // The GEOREF segment takes eight blocks: two of header and six for the 3072 bytes of
    // GeorefData.
    const int64_t metadataStart = georef + 8;
    const int64_t metadataBlocks = 2 + int64_t(metadata.size() / kBlock);

    std::string header(kBlock, ' ');
    Put(header, 0, "PCIDSK  ");
    FileVersion version;
    GetFileVersion(GetRunningProgramPath(), version);
    Put(header, 8, Padded(FormatVersion(version), 8));
    // The number of the last block, which is also the file's length in blocks because numbering
    // starts at 1.
    Put(header, 16, Number(metadataStart + metadataBlocks - 1, 16));
    Put(header, 48, Padded("Morvane " + GetSourceName() + " image exported to PCIDSK format.", 64));
    Put(header, 112, Padded("Morvane", 32));
    Put(header, 144, Padded(GetSatelliteName(), 64));
    const CTimeEx time = GetDataTime() + timeOffset_;
    const std::string zone = timeOffset_ == 0 ? std::string("UTC") : FormatUTCOffset(timeOffset_, "UTC%c%d:%02d");
    Put(header, 208,
        Padded(StrFormat("%s at %s (%s)\r\n", time.FormatUTC("%a, %b %-d, %Y").c_str(),
                         time.FormatUTC("%H:%M:%S").c_str(), zone.c_str()),
               64));
    Put(header, 272, NowText(0));
    Put(header, 288, NowText(0));
    Put(header, 304, Number(firstData, 16));
    Put(header, 320, Number(dataBlocks, 16));
    Put(header, 336, Number(2, 16));
    Put(header, 352, Number(2 * planes, 8));
    Put(header, 360, "BAND    ");
    Put(header, 376, Number(planes, 8));
    Put(header, 384, Number(width, 8));
    Put(header, 392, Number(height, 8));
    Put(header, 400, "METRE   ");
    Put(header, 408, PixelSizeField(nav.pixelSize * 1000.0));
    Put(header, 424, PixelSizeField(nav.pixelSize * 1000.0));
    Put(header, 440, Number(2 + 2 * planes, 16));
    Put(header, 456, Number(64, 8));
    Put(header, 464, "   0   0");
    Put(header, 472, Number(raw, 4));
    Put(header, 476, Number(real, 4));

    File file(path);
    if (!file.IsOpen() || !file.Write(header)) return false;
    for (const CProjectedExporterPlane* plane : channels) {
        std::string image(2 * kBlock, ' ');
        Put(image, 0, Padded(plane->name + plane->GetBandAnnotation(), 64));
        Put(image, 128, NowText(1));
        Put(image, 144, NowText(1));
        Put(image, 160, plane->elementKind == CProjectedExporterPlane::kUnsigned16 ? "16U" : "32R");
        Put(image, 200, " 1");
        Put(image, 384, Padded("Morvane " + plane->name, 80));
        if (!file.Write(image)) return false;
    }
    // Each pointer is 32 bytes: 12 of type and name, 11 of start block, 9 of block count. The
    // blank rest is written in full, because firstData counts all 64 blocks.
    std::string pointers(64 * kBlock, ' ');
    Put(pointers, 0, "A150GEOREF  " + Number(georef, 11) + Number(8, 9));
    Put(pointers, 32, "A182METADATA" + Number(metadataStart, 11) + Number(metadataBlocks, 9));
    if (!file.Write(pointers)) return false;

    std::vector<uint16_t> words;
    std::vector<float> reals;
    try {
        words.resize(size_t(width));
        reals.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double steps = double(planes) * height;
    double done = 0;
    CPlaneRows rows;
    for (const CProjectedExporterPlane* plane : channels) {
        if (!rows.Open(*plane, GetTempFolder(), width, height)) return false;
        for (int line = 0; line < height; ++line) {
            if (rows.IsRaw()) {
                if (!rows.Read(line, words.data())) return false;
                for (uint16_t& w : words) w = BigEndian(w);
                if (!file.Write(words.data(), words.size() * 2)) return false;
            } else {
                if (!rows.Read(line, reals.data())) return false;
                for (float& f : reals) f = BigEndian(f);
                if (!file.Write(reals.data(), reals.size() * 4)) return false;
            }
            // The part runs over all channels: with two channels of 1000 lines, the first ends at
            // 0.5. A true result asks to stop.
            if (progress_ && progress_->OnProgress(++done / steps)) {
                *cancelled = true;
                return true;
            }
        }
        rows.Close();
    }
    // Fills the last data block so that the GEOREF segment starts where its pointer says. A raw
    // and a calibrated channel of 1000 by 1000 take 6000000 bytes, which leaves 384 in block
    // 11719, and 128 zeros follow.
    if (dataBytes % kBlock) {
        const std::string padding(kBlock - dataBytes % kBlock, '\0');
        if (!file.Write(padding)) return false;
    }
    std::string segmentHeader(2 * kBlock, ' ');
    Put(segmentHeader, 128, NowText(2));
    Put(segmentHeader, 144, NowText(2));
    if (!file.Write(segmentHeader) || !file.Write(GeorefData(nav))) return false;
    if (!file.Write(segmentHeader) || !file.Write(metadata)) return false;
    return file.Close();
}

}  // namespace halvarn
