// halvarn-pixel on the real files and on made segments of each mission: counts as the
// decoders give them, values only where the file's calibration gives one (never for a
// no-data count), positions on the CGMS numbering against PROJ, and clear refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "missions/msg_test_files.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr double kDeg = 57.29577951308232;
const char* const kSegment = "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
const char* const kPrologue = "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";

std::string Pixel(const std::string& args, int* status) {
    return test::CommandOutput(std::string("timeout 60 ") + HALVARN_PIXEL + " " + args + " 2>&1", status);
}

// What the tool printed for one pixel.
struct Printed {
    bool found = false;
    unsigned count = 0;
    std::string value;  // "no physical value" or "<number> <unit>"
    int native[2] = {0, 0};
    bool onEarth = false;
    double latitude = 0, longitude = 0;
};

Printed Parse(const std::string& output, int line, int column) {
    Printed p;
    const std::string head = "line " + std::to_string(line) + " column " + std::to_string(column) + ": count ";
    const size_t at = output.find(head);
    if (at == std::string::npos) return p;
    std::istringstream in(output.substr(at + head.size(), output.find('\n', at) - at - head.size()));
    in.imbue(std::locale::classic());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    p.found = std::sscanf(text.c_str(), "%u,", &p.count) == 1;
    const size_t valueAt = text.find(", ") + 2, nativeAt = text.find(", native ");
    p.value = text.substr(valueAt, nativeAt - valueAt);
    const std::string rest = text.substr(nativeAt + 9);
    p.onEarth = std::sscanf(rest.c_str(), "%d,%d latitude %lf longitude %lf", &p.native[0], &p.native[1], &p.latitude,
                            &p.longitude) == 4;
    if (!p.onEarth) std::sscanf(rest.c_str(), "%d,%d", &p.native[0], &p.native[1]);
    return p;
}

uint16_t DecodedCount(const fs::path& path, int line, int column) {
    CXRITFile file;
    EXPECT_TRUE(file.Open(path.string(), false));
    std::vector<uint8_t> field;
    uint64_t size = 0;
    EXPECT_TRUE(file.ReadData(field, size, 1, true));
    std::vector<uint16_t> samples;
    EXPECT_EQ(DecodeWaveletSamples(field.data(), file.GetDataLengthBits(), 10, 3712, 464, samples), WaveletResult::kOk);
    return samples.at(static_cast<size_t>(line - 1) * 3712 + static_cast<size_t>(column - 1));
}

// PROJ's geographic position of scan angles (radians; y counted southwards, as CGMS does).
std::vector<std::pair<double, double>> ProjInverse(const std::string& definition, double height,
                                                   const std::vector<std::pair<double, double>>& angles) {
    std::vector<std::pair<double, double>> metres;
    for (auto [x, y] : angles) metres.emplace_back(height * x, -height * y);
    const auto answers = test::RunProj("-I -f %.12f " + definition, metres);
    std::vector<std::pair<double, double>> out;
    for (const auto& a : answers) out.push_back(a ? *a : std::pair<double, double>(NAN, NAN));
    return out;
}

// The geostationary navigation of an xRIT segment, as a test states it for PROJ.
struct GEOSNavigation {
    int32_t cfac, lfac, coff, loff;  // CGMS sense: y southwards, column and line from 1
    int firstLine;                   // of the segment in the image
    double longitude;
};

// Each printed pixel's position against the CGMS formula through PROJ (+sweep=y, the earth of
// the CGMS normalised geostationary projection): the same latitude and longitude within 1e-6
// degrees, or off the Earth where PROJ finds no surface. Returns how many were on the Earth.
int ExpectPositionsOfPROJ(const std::string& out, const std::vector<std::pair<int, int>>& pixels,
                          const GEOSNavigation& n) {
    const double a = 6378169.0, b = 6356583.8, height = 42164000.0 - a;
    std::vector<std::pair<double, double>> angles;
    for (auto [l, c] : pixels)
        angles.emplace_back((c - n.coff) / (n.cfac / 65536.0) / kDeg,
                            (l + n.firstLine - 1.0 - n.loff) / (n.lfac / 65536.0) / kDeg);
    char definition[200];
    std::snprintf(definition, sizeof definition, "+proj=geos +h=%.17g +a=%.17g +b=%.17g +lon_0=%.17g +sweep=y", height,
                  a, b, n.longitude);
    const auto positions = ProjInverse(definition, height, angles);
    EXPECT_EQ(positions.size(), pixels.size());
    int located = 0;
    for (size_t k = 0; k < pixels.size() && k < positions.size(); ++k) {
        const auto [l, c] = pixels[k];
        SCOPED_TRACE(std::to_string(l) + "," + std::to_string(c));
        const Printed p = Parse(out, l, c);
        EXPECT_TRUE(p.found) << out;
        EXPECT_EQ(p.onEarth, !std::isnan(positions[k].first));
        if (!p.onEarth || std::isnan(positions[k].first)) continue;
        ++located;
        EXPECT_NEAR(p.latitude, positions[k].second, 1e-6);
        EXPECT_NEAR(std::remainder(p.longitude - positions[k].first, 360.0), 0.0, 1e-6);
    }
    return located;
}

// A grid of pixels over a segment, corners included, as arguments of the tool.
std::vector<std::pair<int, int>> PixelGrid(int lines, int columns, int step, std::string* args) {
    std::vector<std::pair<int, int>> pixels;
    for (int l : {1, lines / 2, lines})
        for (int c = 1; c <= columns; c += step) pixels.emplace_back(l, c);
    pixels.emplace_back(lines, columns);
    for (auto [l, c] : pixels) *args += " " + std::to_string(l) + "," + std::to_string(c);
    return pixels;
}

TEST(PixelTool, RealSegmentWithAndWithoutItsPrologue) {
    const fs::path shared = test::SharedDir() / "testdata/msg";
    test::TempDir dir("pixel");
    fs::copy_file(shared / kSegment, dir / kSegment);

    int status = -1;
    const std::string alone = Pixel((dir / kSegment).string() + " 1,1856 1,1", &status);
    EXPECT_EQ(status, 0) << alone;
    const std::string count = "count " + std::to_string(DecodedCount(shared / kSegment, 1, 1856)) + ",";
    EXPECT_NE(alone.find("IR_108 segment 8, 464 lines of 3712 columns, 10 bits; not calibrated"), std::string::npos)
        << alone;
    // Column COFF of the first row: the sub-satellite meridian, where the CGMS formula through
    // PROJ puts latitude 43.998815.
    EXPECT_NE(alone.find("line 1 column 1856: " + count +
                         " no physical value, native 1,-1392 latitude 43.998815 longitude 0.000000"),
              std::string::npos)
        << alone;
    EXPECT_NE(alone.find("line 1 column 1: count 0, no physical value, native 1856,-1392 off the Earth"),
              std::string::npos)
        << alone;

    // With the prologue: a temperature. Pixels outside the file and unreadable arguments
    // are told, and the exit code says so.
    fs::copy_file(shared / kPrologue, dir / kPrologue);
    const std::string calibrated = Pixel((dir / kSegment).string() + " 1,1856 465,1 1,0 x", &status);
    EXPECT_EQ(status, 1) << calibrated;
    EXPECT_NE(calibrated.find("calibrated (SEVIRI)"), std::string::npos) << calibrated;
    const Printed centre = Parse(calibrated, 1, 1856);
    ASSERT_TRUE(centre.found) << calibrated;
    const double kelvin = std::stod(centre.value);
    EXPECT_GT(kelvin, 200.0);
    EXPECT_LT(kelvin, 300.0);
    EXPECT_NE(centre.value.find(" K"), std::string::npos);
    EXPECT_NE(calibrated.find("465,1: no pixel of this file"), std::string::npos) << calibrated;
    EXPECT_NE(calibrated.find("x: no pixel of this file"), std::string::npos) << calibrated;
    Pixel((dir / kSegment).string(), &status);
    EXPECT_EQ(status, 2);

    // Named bare in its own folder, or as "./name", the segment finds its prologue all the same.
    const std::string here = "cd '" + dir.path().string() + "' && ";
    for (const std::string& name : {std::string(kSegment), "./" + std::string(kSegment)}) {
        SCOPED_TRACE(name);
        const std::string out =
            test::CommandOutput(here + "timeout 60 " + HALVARN_PIXEL + " " + name + " 1,1856 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("calibrated (SEVIRI)"), std::string::npos) << out;
        EXPECT_EQ(Parse(out, 1, 1856).value, centre.value) << out;
    }
}

// Files it cannot read end with a message and exit code 1, at once (a FIFO is not opened); so
// do damaged netCDF-4 files that crash the libraries (read in the reader process).
TEST(PixelTool, RefusesWhatItCannotRead) {
    test::TempDir dir("pixel");
    fs::copy_file(test::SharedDir() / "testdata/msg" / kPrologue, dir / kPrologue);
    std::ofstream(dir / "junk") << "no image here";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const std::pair<std::string, std::string> cases[] = {
        {"missing", "cannot be read"},
        {kPrologue, "not an image segment"},
        {"junk", "not an image file of any known kind"},
        {"fifo", "not a regular file"},
        {"folder", "not a regular file"},
        {"abi_segv.nc", "cannot be read: the reader was killed by signal SIGSEGV (Segmentation fault)"},
        {"abi_abort.nc", "cannot be read: the reader was killed by signal SIGABRT (Aborted)"},
        {"fci_chunk_segv.nc", "cannot be read: the reader was killed by signal SIGSEGV (Segmentation fault)"},
    };
    for (const char* name : {"abi_segv.nc", "abi_abort.nc", "fci_chunk_segv.nc"})
        fs::copy_file(test::SourceDir() / "tests/fixtures/netcdf" / name, dir / name);
    for (const auto& [name, message] : cases) {
        int status = -1;
        const std::string out = Pixel((dir / name).string() + " 1,1", &status);
        EXPECT_EQ(status, 1) << name << ": " << out;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reports what it finds first and aborts: any signal.
        if (message.find("killed by signal") != std::string::npos) {
            EXPECT_NE(out.find((dir / name).string() + ": cannot be read: the reader was killed by signal"),
                      std::string::npos)
                << name << ": " << out;
            continue;
        }
#endif
        EXPECT_NE(out.find((dir / name).string() + ": " + message), std::string::npos) << name << ": " << out;
    }
}

// A made MSG segment 8 of a 3 km channel, or 24 of HRV, all counts 0 (space), uncompressed.
void WriteMSGSegment(const fs::path& folder, const std::string& channel) {
    const bool hrv = channel == "HRV";
    const int segment = hrv ? 24 : 8, columns = hrv ? 5568 : 3712;
    const int32_t factor = hrv ? -40927014 : -13642337, offset = hrv ? 5566 : 1856;
    char number[8];
    std::snprintf(number, sizeof number, "%06d", segment);
    const std::string name = test::MSGName('H', "MSG2", "MSG2", channel, number, "201001191200", "__");
    test::XritWriter(0)
        .ImageStructure(10, static_cast<uint16_t>(columns), 464, 0)
        .Navigation("GEOS(+000.0)", factor, factor, offset, offset - (segment - 1) * 464)
        .Text(4, name)
        .Record(128, test::SegmentIdentification(322, hrv ? 12 : 1, static_cast<uint16_t>(segment), 1, hrv ? 24 : 8, 0))
        .Data(std::vector<uint8_t>(static_cast<size_t>(columns) * 464 * 10 / 8, 0))
        .WriteTo((folder / name).string());
}

// Space is count 0 (about 0 in the infra-red): no physical value in any channel, off the Earth.
TEST(PixelTool, SpaceGivesNoValueInEveryChannel) {
    const fs::path shared = test::SharedDir() / "testdata/msg";
    test::TempDir dir("pixel");
    for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
        std::string field = channel;
        field.resize(9, '_');
        const std::string name = "H-000-MSG2__-MSG2________-" + field + "-000008___-201001191200-C_";
        fs::copy_file(shared / name, dir / name);
    }
    fs::copy_file(shared / kPrologue, dir / kPrologue);
    WriteMSGSegment(dir.path(), "VIS006");
    WriteMSGSegment(dir.path(), "HRV");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename() == kPrologue) continue;
        ++files;
        const bool hrv = entry.path().filename().string().find("HRV") != std::string::npos;
        // The top of the disc; an HRV line holds the lower window, east of the sub-satellite meridian.
        const std::string last = hrv ? "2000" : "3712";
        int status = -1;
        const std::string out = Pixel(entry.path().string() + " 1,1 1," + last + " 464,1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("; calibrated (SEVIRI)"), std::string::npos) << out;
        for (const auto& [line, column] : {std::pair{1, 1}, std::pair{1, std::stoi(last)}, std::pair{464, 1}}) {
            const Printed p = Parse(out, line, column);
            ASSERT_TRUE(p.found) << out;
            EXPECT_LT(p.count, 5u) << out;
            EXPECT_EQ(p.value, "no physical value") << out;
            EXPECT_FALSE(p.onEarth) << out;
        }
        std::printf("%s", out.c_str());
    }
    EXPECT_EQ(files, 5);
}

// Made segments of the other xRIT missions: a ramp of counts, the position of each checked
// pixel against the CGMS formula through PROJ (column c and line l from 1 at the first stored
// pixel of the image: x = (c - COFF) / CFAC, y = (l - LOFF) / LFAC, y southwards), and the
// value of the GOES table where the file carries one.
TEST(PixelTool, COMSAndGOESSegmentsAgainstPROJ) {
    test::TempDir dir("pixel");
    struct Case {
        std::string name;
        int32_t cfac, lfac, coff, loff;  // as the file holds them
        double a, b;                     // the navigation's earth, m
        int firstLine;                   // of the segment in the image
        double ySign;                    // +1 where LFAC counts southwards in the file's own sense
        double longitude;
        std::string value;               // of every count here, empty for no check
        int bits;                        // 16: samples of two bytes, low byte first (UHRIT)
    };
    const Case cases[] = {
        // COMS/GK-2A files count LFAC the other way; segment 3 begins at image line 551.
        {"IMG_FD_001_IR105_20200101_000000_03.lrit", 10212669, -10212669, 1375, 1375, 6378169, 6356583.8, 551, -1.0, 128.2,
         "300.000 K", 8},
        {"IMG_FD_001_IR105_20200101_000000_03.uhrit", 10212669, -10212669, 1375, 1375, 6378169, 6356583.8, 551, -1.0,
         128.2, "300.000 K", 16},
        {"goes.lrit", 10216334, 10216334, 1000, 1300, 6378169, 6356583.8, 1, 1.0, -75.0, "330.000 KELVIN", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int columns = 2000, lines = 300;
        std::vector<unsigned> counts(static_cast<size_t>(columns) * lines);
        std::vector<uint8_t> data;
        for (size_t k = 0; k < counts.size(); ++k) {
            counts[k] = c.bits == 16 ? static_cast<unsigned>(k % 4001) : static_cast<unsigned>(k % 251);
            data.push_back(static_cast<uint8_t>(counts[k]));
            if (c.bits == 16) data.push_back(static_cast<uint8_t>(counts[k] >> 8));
        }
        const bool coms = c.name.rfind("IMG_", 0) == 0;
        char projection[32];
        std::snprintf(projection, sizeof projection, "GEOS(%.1f)", c.longitude);
        test::XritWriter writer(0);
        writer.ImageStructure(static_cast<uint8_t>(c.bits), columns, lines, 0)
            .Navigation(projection, c.cfac, c.lfac, c.coff, c.loff);
        writer.Text(4, c.name).TimeStamp(22645, 3600000);
        if (coms) {
            // An infra-red table of one temperature throughout.
            writer.Text(3, "$HALFTONE:=" + std::to_string(c.bits) + "\r\n_NAME:=IR\r\n_UNIT:=KELVIN\r\n0:=300.0\r\n" +
                               std::to_string((1 << c.bits) - 1) + ":=300.0\r\n");
            writer.Record(128, {3, 10, static_cast<uint8_t>(c.firstLine >> 8), static_cast<uint8_t>(c.firstLine)});
        } else {
            writer.Text(3, "$HALFTONE:=8\r\n_NAME:=IR Calibrated\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n255:=170.0\r\n");
            writer.Record(128, {0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0x07, 0xd0, 0x01, 0x2c});
            writer.Record(129, {'N', 'O', 'A', 'A', 0, 16, 0, 3, 0, 0, 0});
        }
        const std::string path = (dir / c.name).string();
        writer.Data(data).WriteTo(path);

        const std::vector<std::pair<int, int>> pixels = {{1, 1}, {1, 1000}, {150, 1000}, {300, 2000}, {77, 1234}};
        std::string args;
        for (auto [l, col] : pixels) args += " " + std::to_string(l) + "," + std::to_string(col);
        int status = -1;
        const std::string out = Pixel(path + args, &status);
        EXPECT_EQ(status, 0) << out;
        std::printf("%s", out.c_str());

        std::vector<std::pair<double, double>> angles;
        for (auto [l, col] : pixels) {
            const double line = l + c.firstLine - 1.0;
            angles.emplace_back((col - c.coff) / (c.cfac / 65536.0) / kDeg,
                                c.ySign * (line - c.loff) / (c.lfac / 65536.0) / kDeg);
        }
        const double height = 42164000.0 - c.a;
        char definition[200];
        std::snprintf(definition, sizeof definition, "+proj=geos +h=%.17g +a=%.17g +b=%.17g +lon_0=%.1f +sweep=y", height,
                      c.a, c.b, c.longitude);
        const auto positions = ProjInverse(definition, height, angles);
        ASSERT_EQ(positions.size(), pixels.size());
        int located = 0;
        for (size_t k = 0; k < pixels.size(); ++k) {
            const auto [l, col] = pixels[k];
            const Printed p = Parse(out, l, col);
            ASSERT_TRUE(p.found) << out;
            EXPECT_EQ(p.count, counts[static_cast<size_t>(l - 1) * columns + (col - 1)]);
            if (!c.value.empty()) {
                EXPECT_EQ(p.value, c.value);
            }
            ASSERT_EQ(p.onEarth, !std::isnan(positions[k].first)) << l << "," << col;
            if (!p.onEarth) continue;
            ++located;
            EXPECT_NEAR(p.latitude, positions[k].second, 1e-6) << l << "," << col;
            EXPECT_NEAR(std::remainder(p.longitude - positions[k].first, 360.0), 0.0, 1e-6) << l << "," << col;
        }
        EXPECT_GE(located, 3);
    }
}

// The real HimawariCast segment (band 5, segment 10 of 10, first line 2476): counts are its
// 16-bit samples, values its table's (0 -> -0.10 %, 1023 -> 100.00 %, linear), positions
// the CGMS formula's through PROJ.
TEST(PixelTool, RealHimawariCastSegment) {
    test::TempDir dir("pixel");
    const std::string name = "IMG_DK01B05_202009201110_010.hrit";
    // Two bzip2 streams one after the other; bzip2 itself reads them all.
    ASSERT_EQ(test::RunCommand("bzip2 -dc '" +
                               (test::SharedDir() / "testdata/himawaricast" / (name + ".bz2")).string() + "' > '" +
                               (dir / name).string() + "'"),
              0);
    CXRITFile file;
    ASSERT_TRUE(file.Open((dir / name).string(), false));
    std::vector<uint8_t> field;
    uint64_t size = 0;
    ASSERT_TRUE(file.ReadData(field, size, 1, true));
    ASSERT_TRUE(file.ReadRemainingHeaders());
    const uint8_t* segment = file.FindOtherHeader(128, 7);
    ASSERT_NE(segment, nullptr);
    const int firstLine = segment[5] << 8 | segment[6];  // LNS
    ASSERT_EQ(firstLine, 2476);
    const auto& record = file.m_imageNavigationHeader;

    std::string args;
    const auto pixels = PixelGrid(275, 2750, 125, &args);
    int status = -1;
    const std::string out = Pixel((dir / name).string() + args, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(": DK01B05 segment 10, 275 lines of 2750 columns, 16 bits; calibrated"), std::string::npos) << out;
    std::printf("%s", out.c_str());
    int lit = 0;
    for (auto [l, c] : pixels) {
        SCOPED_TRACE(std::to_string(l) + "," + std::to_string(c));
        const Printed p = Parse(out, l, c);
        ASSERT_TRUE(p.found) << out;
        const size_t at = (static_cast<size_t>(l - 1) * 2750 + static_cast<size_t>(c - 1)) * 2;
        ASSERT_LT(at + 1, field.size());
        EXPECT_EQ(p.count, unsigned(field[at] << 8 | field[at + 1]));
        ASSERT_EQ(p.value.substr(p.value.size() - 2), " %") << p.value;
        EXPECT_NEAR(std::stod(p.value), -0.10 + p.count * 100.10 / 1023.0, 5e-4) << p.value;
        if (p.count == 0) {
            EXPECT_EQ(p.value, "-0.100 %");
        }
        lit += p.count > 1;
    }
    EXPECT_GT(lit, 0) << "some pixels above the dark";
    const int located =
        ExpectPositionsOfPROJ(out, pixels, {record.CFAC, record.LFAC, record.COFF, record.LOFF, firstLine, 140.7});
    EXPECT_GE(located, 10);
    EXPECT_LT(located, static_cast<int>(pixels.size()));
}

// A made Electro-L segment 5 of 8 whose data field is a real wavelet field of the Meteosat
// test files: counts are what the wavelet decoder makes of it, values none (the files carry no
// table), positions on the whole image's CGMS numbering. A damaged field is refused.
TEST(PixelTool, ElectroSegmentDecompressedAndNavigated) {
    const fs::path source = test::SharedDir() / "testdata/msg" / kSegment;
    CXRITFile msg;
    ASSERT_TRUE(msg.Open(source.string(), false));
    std::vector<uint8_t> field;
    uint64_t size = 0;
    ASSERT_TRUE(msg.ReadData(field, size, 1, true));
    const uint64_t bits = msg.GetDataLengthBits();
    std::vector<uint16_t> samples;
    ASSERT_EQ(DecodeWaveletSamples(field.data(), bits, 10, 3712, 464, samples), WaveletResult::kOk);

    const std::string name = "H-000-GOMS2_-GOMS2_4_____-10_7_076E-000005___-201705181530-C_";
    const GEOSNavigation navigation{13642337, 13642337, 1856, 1856, 4 * 464 + 1, 76.0};
    test::TempDir dir("pixel");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        const fs::path folder = dir / (damaged ? "damaged" : "intact");
        fs::create_directory(folder);
        std::vector<uint8_t> data = field;
        if (damaged) std::fill(data.begin() + data.size() / 2, data.begin() + data.size() / 2 + 64, 0xFF);
        test::XritWriter(0)
            .ImageStructure(10, 3712, 464, 0)
            .Navigation("GEOS(076.0)", navigation.cfac, navigation.lfac, navigation.coff, navigation.loff)
            .Text(4, name)
            .Record(128, {0, 2, 9, 0, 5, 0, 1, 0, 8, 3})
            .Data(data, bits)
            .WriteTo((folder / name).string());
        std::string args;
        const auto pixels = PixelGrid(464, 3712, 150, &args);
        int status = -1;
        const std::string out = Pixel((folder / name).string() + args, &status);
        std::printf("%s", out.c_str());
        if (damaged) {
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(": Wavelet decompression failed"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(", 464 lines of 3712 columns, 10 bits; not calibrated"), std::string::npos) << out;
        for (auto [l, c] : pixels) {
            const Printed p = Parse(out, l, c);
            ASSERT_TRUE(p.found) << out;
            EXPECT_EQ(p.count, samples.at(static_cast<size_t>(l - 1) * 3712 + static_cast<size_t>(c - 1))) << l << "," << c;
            EXPECT_EQ(p.value, "no physical value");
        }
        const int located = ExpectPositionsOfPROJ(out, pixels, navigation);
        EXPECT_GE(located, 20);
        EXPECT_LT(located, static_cast<int>(pixels.size()));
    }
}

// The real ABI level 1b files: each checked pixel's count and value equal the calibration
// tests' reference (the users' guide formulas in Python), its native pixel is the file's scan
// angles in nanoradians (the stored x and y, line and column counted from 1 in "Rad") and its
// position PROJ's (x sweep) for those angles.
TEST(PixelTool, RealABIFilesAgainstTheirReferences) {
    // Debian's Python, whose netCDF4 module python3-netcdf4 installs.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (test::RunCommand(python + " -c 'import netCDF4' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-netcdf4 is not installed";
    const fs::path folder = test::SharedDir() / "testdata/goesr";
    test::TempDir dir("pixel");
    for (const char* name : {"OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc",
                             "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        // The reference: counts and values (rows of width), the scan angles and the projection.
        const std::string raw = (dir / "oracle.bin").string();
        ASSERT_EQ(test::RunCommand(python + " '" + (test::SourceDir() / "tests/calibration/abi_oracle.py").string() + "' '" +
                                   path + "' '" + raw + "'"),
                  0);
        std::ifstream in(raw, std::ios::binary);
        int32_t shape[2] = {0, 0};
        in.read(reinterpret_cast<char*>(shape), sizeof shape);
        const size_t n = static_cast<size_t>(shape[0]) * static_cast<size_t>(shape[1]);
        std::vector<int32_t> counts(n);
        std::vector<double> radiance(n), physical(n);
        in.read(reinterpret_cast<char*>(counts.data()), static_cast<std::streamsize>(n * 4));
        in.read(reinterpret_cast<char*>(radiance.data()), static_cast<std::streamsize>(n * 8));
        in.read(reinterpret_cast<char*>(physical.data()), static_cast<std::streamsize>(n * 8));
        ASSERT_TRUE(in.good());
        int status = -1;
        const std::string grid = test::CommandOutput(
            python + " -c \"import netCDF4, sys; d = netCDF4.Dataset(sys.argv[1]); p = d['goes_imager_projection'];"
            " print(p.perspective_point_height, p.semi_major_axis, p.semi_minor_axis, p.longitude_of_projection_origin);"
            " print(*d['x'][:].tolist()); print(*d['y'][:].tolist())\" '" + path + "'",
            &status);
        ASSERT_EQ(status, 0) << grid;
        std::istringstream values(grid);
        values.imbue(std::locale::classic());
        double height = 0, a = 0, b = 0, longitude = 0;
        values >> height >> a >> b >> longitude;
        std::vector<double> x(static_cast<size_t>(shape[1])), y(static_cast<size_t>(shape[0]));
        for (double& v : x) values >> v;
        for (double& v : y) values >> v;
        ASSERT_TRUE(values) << grid.substr(0, 200);

        const int lines = shape[0], columns = shape[1];
        const std::vector<std::pair<int, int>> pixels = {
            {1, 1}, {1, columns}, {lines, 1}, {lines, columns}, {lines / 2, columns / 2}, {lines / 3, columns / 5}, {17, 401}};
        std::string args;
        for (auto [l, c] : pixels) args += " " + std::to_string(l) + "," + std::to_string(c);
        const std::string out = Pixel(path + args, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::to_string(lines) + " lines of " + std::to_string(columns) + " columns"), std::string::npos)
            << out;
        EXPECT_NE(out.find("; calibrated ("), std::string::npos) << out;
        std::printf("%s", out.c_str());

        char definition[200];
        std::snprintf(definition, sizeof definition, "+proj=geos +sweep=x +h=%.17g +a=%.17g +b=%.17g +lon_0=%.17g", height,
                      a, b, longitude);
        // PROJ at the native scan angles the tool printed (y northwards in the file); those are
        // the file's own angles within what its float values resolve.
        std::vector<std::pair<double, double>> angles;
        for (auto [l, c] : pixels) {
            const Printed p = Parse(out, l, c);
            angles.emplace_back(p.native[0] / 1e9, -p.native[1] / 1e9);
        }
        const auto positions = ProjInverse(definition, height, angles);
        for (size_t k = 0; k < pixels.size(); ++k) {
            const auto [l, c] = pixels[k];
            SCOPED_TRACE(std::to_string(l) + "," + std::to_string(c));
            const Printed p = Parse(out, l, c);
            ASSERT_TRUE(p.found) << out;
            const size_t i = static_cast<size_t>(l - 1) * columns + static_cast<size_t>(c - 1);
            EXPECT_EQ(static_cast<int32_t>(p.count), counts[i]);
            if (std::isnan(physical[i])) {
                EXPECT_EQ(p.value, "no physical value");
            } else {
                EXPECT_NEAR(std::stod(p.value), physical[i], 5e-4 + 1e-6 * std::fabs(physical[i])) << p.value;
                // Band 1 reflects (percent), band 13 emits (kelvin).
                const std::string unit = std::string(name).find("M6C01") != std::string::npos ? " %" : " K";
                EXPECT_EQ(p.value.substr(p.value.size() - 2), unit) << p.value;
            }
            EXPECT_NEAR(p.native[0], x[c - 1] * 1e9, 10.0);
            EXPECT_NEAR(p.native[1], y[l - 1] * 1e9, 10.0);
            ASSERT_TRUE(p.onEarth);
            EXPECT_NEAR(p.latitude, positions[k].second, 1e-6);
            EXPECT_NEAR(p.longitude, positions[k].first, 1e-6);
        }

        // The file rewritten with x and y as unpacked float angles (no scale_factor or
        // add_offset, as common netCDF tools write it) reads exactly alike.
        const std::string rewritten = (dir / name).string();
        ASSERT_EQ(test::RunCommand(python + " '" + (test::SourceDir() / "tests/outputs/abi_fixture.py").string() +
                                   "' copy '" + path + "' '" + rewritten + "' --unpack-xy f4"),
                  0);
        const std::string again = Pixel(rewritten + args, &status);
        EXPECT_EQ(status, 0) << again;
        EXPECT_EQ(again.substr(again.find('\n')), out.substr(out.find('\n'))) << again;
    }
}

}  // namespace
}  // namespace halvarn
