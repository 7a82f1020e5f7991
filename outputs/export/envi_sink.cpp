/*
 * Writes the planes of a projected export as one ENVI raster of 32-bit floats plus a text header.
 * CreateFile drives it: after the base class's own step, WriteData streams the planes line by line
 * into one temporary file, WriteHeader puts BuildHeader's text into a second, and both are then
 * committed, data first. The header describes what WriteData lays down, so sample type, byte
 * order, band order and no-data value have to change in both places together. A cancel travels
 * apart from failure, as a flag beside a true result.
 */
#include "outputs/export/envi_sink.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_settings.h"
#include "platform/format.h"

namespace halvarn {

// Rows go to disk straight from memory and BuildHeader declares byte order 0, so a big-endian
// build would have to swap bytes first.
static_assert(std::endian::native == std::endian::little, "ENVI data are written as little-endian floats");

namespace {

bool IsOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// SupportsEarthModel ties these codes to spheroid 19, and SupportsProjection accepts them beside 3
// to 7, so a code added here becomes exportable at once.
bool IsSphereOnly(int projectionCode) {
    return IsOneOf(projectionCode, {10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29});
}

// The "map info" line. The navigation's map origin (0, 0) lies at the centre of the pixel its
// native (0, 0) shows; ENVI counts pixels from 1 at the raster's outer corner, so that pixel's
// centre is (column + 1.5, line + 1.5).
std::string MapInfoLine(const CCartographicNavigation& nav) {
    double column = 0, line = 0;
    if (!nav.NativeToDisplay(0, 0, &column, &line)) {
        // Without a display position for native (0, 0), the navigation's own centre serves as the
        // reference pixel.
        column = nav.centreColumn;
        line = nav.centreLine;
    }
    // Kilometres to the metres that units=Meters announces: a pixel size of 1.1 gives 1100. With
    // the origin at column 511, the reference column is written as 512.5.
    const double p = nav.pixelSize * 1000.0;
    return StrFormat("map info = { %s, %.4f, %.4f, %.8f, %.8f, %.8f, %.8f, %s, units=Meters }\r\n",
                     nav.GetProjectionCodeName().c_str(), column + 1.5, line + 1.5, 0.0, 0.0, p, p,
                     nav.GetENVIDatumName().c_str());
}

// The navigation's three map lines with the first one placed as above.
std::string MapLines(const CCartographicNavigation& nav) {
    std::string lines = nav.GetENVIMapInfo();
    // Cuts off the navigation's own first line with its two line-end bytes and keeps the rest;
    // text without a CR LF is replaced whole.
    const size_t end = lines.find("\r\n");
    if (end == std::string::npos) return MapInfoLine(nav);
    return MapInfoLine(nav) + lines.substr(end + 2);
}

class File {
public:
    explicit File(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~File() {
        if (file_) std::fclose(file_);
    }
    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const void* data, size_t bytes) { return std::fwrite(data, 1, bytes, file_) == bytes; }
    // False when buffered data could not be written.
    bool Close() {
        // fclose runs even after a failed flush, and file_ is cleared so that the destructor does
        // not close the stream again.
        const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

private:
    std::FILE* file_;
};

}  // namespace

bool CENVIProjectedExporterSink::SupportsProjection(int projectionCode) const {
    return IsOneOf(projectionCode, {3, 4, 5, 6, 7}) || IsSphereOnly(projectionCode);
}

// The projections outside the sphere-only list take neither 18 nor 19. Whether the projection
// itself can be exported is not checked, so SupportsProjection has to be asked as well.
bool CENVIProjectedExporterSink::SupportsEarthModel(int projectionCode, int spheroidCode) const {
    if (IsSphereOnly(projectionCode)) return spheroidCode == 19;
    return (spheroidCode >= 0 && spheroidCode <= 17) || IsOneOf(spheroidCode, {20, 27, 29, 30});
}

std::string CENVIProjectedExporterSink::HeaderPath(const std::string& dataPath) {
    const size_t slash = dataPath.find_last_of('/');
    const size_t dot = dataPath.find_last_of('.');
    // A dot counts only after the last slash: "/a.b/scan" becomes "/a.b/scan.hdr", and so does
    // "/a.b/scan.dat".
    const bool inName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (inName ? dataPath.substr(0, dot) : dataPath) + ".hdr";
}

bool CENVIProjectedExporterSink::CreateFile(CProjectedExporterSettings* settings,
                                            CCartographicNavigation* navigation, CExportProgress* progress) {
    if (!CProjectedExporterSink::CreateFile(settings, navigation, progress)) return false;
    const std::string& target = settings->fileName;
    if (target.empty() || GetPlaneCount() == 0) return false;
    const std::string header = HeaderPath(target);
    const std::string tempData = BeginOutput(target);
    if (tempData.empty()) return false;
    const std::string tempHeader = BeginOutput(header);
    if (tempHeader.empty()) {
        AbandonOutput(tempData);
        return false;
    }
    // WriteData returns true on a cancel and sets this flag, so both are tested, and the header is
    // written only after complete data.
    bool cancelled = false;
    // A cancelled export is no export: nothing is left under the output's names.
    if (!WriteData(tempData, &cancelled) || cancelled || !WriteHeader(tempHeader)) {
        AbandonOutput(tempData);
        AbandonOutput(tempHeader);
        return false;
    }
    if (!CommitOutput(tempData, target)) {
        AbandonOutput(tempHeader);
        return false;
    }
    // A data file without its header is no ENVI file.
    if (!CommitOutput(tempHeader, header)) {
        // The data already bear their final name here, so target is dropped rather than tempData.
        AbandonOutput(target);
        return false;
    }
    if (progress) progress->OnProgress(1.0);
    return true;
}

bool CENVIProjectedExporterSink::WriteData(const std::string& path, bool* cancelled) {
    const int width = navigation_->GetDisplayWidth(), height = navigation_->GetDisplayHeight();
    if (width <= 0 || height <= 0) return false;
    std::vector<float> row;
    try {
        row.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    File file(path);
    if (!file.IsOpen()) return false;
    // Held as double, so planes times lines cannot overflow an int. With 2 planes of 100 lines,
    // the 50th line of the second reports 150 / 200 = 0.75.
    const double steps = double(GetPlaneCount()) * height;
    double done = 0;
    const double noData = GetFileNoData();
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
        const bool rawPlane = plane->elementKind == CProjectedExporterPlane::kUnsigned16;
        // A plane of another kind would leave a band out of the file.
        if (!rawPlane && plane->elementKind != CProjectedExporterPlane::kDouble) return false;
        if (rawPlane ? !OpenRawPlane(*plane) : !OpenCalibratedPlane(*plane)) return false;
        for (int line = 0; line < height; ++line) {
            if (rawPlane) {
                const unsigned short* values = rawGrid_.GetRow(line, true);
                // The file has no row marks: a row of another length would shift all that follows,
                // so it fails the export.
                if (!values || rawGrid_.GetRowLength() != width) return false;
                RawRowToFloats(values, width, noData, row.data());
            } else {
                const double* values = calibratedGrid_.GetRow(line, true);
                if (!values || calibratedGrid_.GetRowLength() != width) return false;
                for (int c = 0; c < width; ++c) row[size_t(c)] = float(values[c]);
            }
            if (!file.Write(row.data(), row.size() * sizeof(float))) return false;
            if (progress_ && progress_->OnProgress(++done / steps)) {
                *cancelled = true;
                return true;
            }
        }
        CloseGrids();
    }
    return file.Close();
}

std::string CENVIProjectedExporterSink::BuildHeader() {
    const CCartographicNavigation& nav = *navigation_;
    // The time is shifted before it is formatted as UTC, which prints the clock time of the zone
    // named beside it.
    const CTimeEx time = GetDataTime() + timeOffset_;
    const std::string zone = timeOffset_ == 0 ? std::string("UTC") : FormatUTCOffset(timeOffset_, "UTC%c%d:%02d");
    std::string text = "ENVI\r\ndescription = {\r\n";
    text += StrFormat("Morvane %s image converted to %s format\r\n", GetSourceName().c_str(),
                      GetFormatName().c_str());
    text += StrFormat("%s acquired %s at %s (%s)\r\n", GetSatelliteName().c_str(),
                      time.FormatUTC("%a, %b %-d, %Y").c_str(), time.FormatUTC("%H:%M:%S").c_str(), zone.c_str());
    text += StrFormat("Station: %s\r\n", GetStationName().c_str());
    text += StrFormat("Swathe: %.4f\r\n", satelliteSettings_.swathe);
    text += StrFormat("Inclination: %.4f }\r\n", satelliteSettings_.inclination);
    text += StrFormat("samples = %d\r\nlines = %d\r\nbands = %d\r\n", nav.GetDisplayWidth(), nav.GetDisplayHeight(),
                      GetPlaneCount());
    // These lines describe WriteData's output: no bytes before the first sample, 4-byte floats
    // (type 4), one whole plane after another (bsq), little-endian (0).
    text += "header offset = 0\r\nfile type = ENVI standard\r\ndata type = 4\r\ninterleave = bsq\r\n"
            "sensor type = AVHRR\r\nbyte order = 0\r\n";
    text += "data ignore value = " + NoDataText(GetFileNoData()) + "\r\n";
    text += MapLines(nav);
    text += "band names = {";
    bool first = true;
    // Same plane order as in WriteData, since a reader matches names to bands by position.
    for (const CProjectedExporterPlane* plane = GetFirstPlane(); plane; plane = GetNextPlane()) {
        if (!first) text += ",";
        first = false;
        // The list is comma-separated, so a comma inside a name (the annotation's "wavelength,
        // unit") would split one band's name in two for every reader.
        std::string name = plane->name + plane->GetBandAnnotation(true);
        std::replace(name.begin(), name.end(), ',', ';');
        text += "\r\n" + name;
    }
    text += " }\r\n";
    return text;
}

bool CENVIProjectedExporterSink::WriteHeader(const std::string& path) {
    const std::string text = BuildHeader();
    File file(path);
    // Close is part of the test, because buffered text may fail to reach the disk only then.
    return file.IsOpen() && file.Write(text.data(), text.size()) && file.Close();
}

}  // namespace halvarn
