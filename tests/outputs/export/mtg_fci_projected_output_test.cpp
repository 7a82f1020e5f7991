// The MTG FCI projected outputs (PCIDSK 6210, ERDAS IMAGINE 6220, ENVI 6230, GeoTIFF 6240) on
// made level-1c chunks filed in the FCI tree as the presentation layer files them: the file
// GDAL reads has the map's size, bands and projection, GDAL places its pixels where the map
// navigation does, and its raw values are the chunk reader's counts at the pixel each
// segment's navigation gives (inverted for the infra-red channel).
// A chunk whose cold range gives no bit fails the export with the read message and leaves
// no file behind.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "forge/mtg_fci_files.h"
#include "layers/layer_test_support.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_available_data.h"
#include "missions/mtg_fci_file.h"
#include "navigation/map_options.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/mtg_fci_projected_outputs.h"
#include "outputs/export/sink_test_support.h"
#include "outputs/mtg_fci_segment_pixels.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Columns in a row of each made chunk; FileChunks passes the same number to ChunkRows, so the rows
// a chunk covers and the length of its rows stay in step.
constexpr int kColumns = 5568;
// Width and height of the map in pixels. SetUp puts the map centre at half of it, pixel 80, and
// the sample grid in ExpectFileOfTheMap runs up to it.
constexpr int kMapSize = 160;
// The chunks over Europe (rows count from the south); the others never come.
constexpr int kFirstChunk = 28, kLastChunk = 38;

// Varies along rows and columns, from chunk to chunk and between the channels, so a pixel taken
// from the wrong line, column, chunk or channel shows.
uint16_t Count(int channel, int chunk, int row, int column) {
    // The modulus keeps the count in 12 bits, which the inversion in Expected relies on. For
    // channel 0, chunk 28, row 1, column 1 the sum is 28000 + 29 + 3 = 28032, which leaves 3456;
    // channel 1 gives 3956 at the same place.
    return static_cast<uint16_t>((channel * 500 + chunk * 1000 + row * 29 + column * 3) % 4096);
}

// The thermal flag decides two things: which channel FileChunks gives the refused cold range, and
// whether Expected inverts the count.
struct Channel {
    const char* name;
    bool thermal;
};
// The order matters: the position here is the channel number given to Count and the index into
// rawBands, so a reordering must be carried into the band tables of the tests too.
const Channel kChannels[] = {{"IR_105", true}, {"VIS_06", false}};

std::string Joined(const std::vector<std::string>& lines) { return ::testing::PrintToString(lines); }

class MTGFCIProjectedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // GDAL's tools are the independent reader here, so without them there is nothing to
        // compare with and the test is skipped, not failed.
        if (!test::HaveProgram("gdalinfo") || !test::HaveProgram("gdallocationinfo")) GTEST_SKIP() << "no GDAL";
        RegisterMTGFCIClasses();
        RegisterProjectedOutputs();
        layer.SetLogger(&logger);
        tree.SetLayer(&layer);
        tree.SetUpdatePreviews(true);
        settings.enabled = true;

        // The map is saved under a name and loaded back because the export job knows it only by
        // that name. Expected and the exporter thus start from the same stored definition.
        CReprojectionDefinition option;
        option.navigation.projectionCode = 4;  // Lambert conformal: GDAL reads it from both formats
        option.navigation.standardParallel1 = 35;
        option.navigation.standardParallel2 = 55;
        option.navigation.latitude = 46;
        option.navigation.longitude = 8;
        option.navigation.width = option.navigation.height = kMapSize;
        option.navigation.centreColumn = option.navigation.centreLine = kMapSize / 2;
        // Kilometres: 160 pixels of 10 km span about 1600 km around 46 N, 8 E, small enough to lie
        // within the chunks filed.
        option.navigation.pixelSize = 10.0;
        ASSERT_TRUE(option.SaveByName("Alps", maps.path().string(), nullptr));
        ASSERT_TRUE(map.LoadByName("Alps", maps.path().string(), nullptr));
    }

    // Files chunks kFirstChunk to kLastChunk of both channels; in the one numbered refused,
    // IR_105 gets a cold range whose maximum is 0.
    void FileChunks(int refused = 0) {
        // The default of 0 for refused lies outside 28 to 38, so no chunk is spoilt. A failed
        // ASSERT in here leaves only this helper, which is why the tests call it inside
        // ASSERT_NO_FATAL_FAILURE.
        for (int n = kFirstChunk; n <= kLastChunk; ++n) {
            std::vector<test::FCIChannelChunk> chunks;
            for (int c = 0; c < 2; ++c) {
                test::FCIChannelChunk chunk;
                chunk.channel = kChannels[c].name;
                chunk.columns = kColumns;
                test::ChunkRows(kColumns, n, 40, &chunk.startRow, &chunk.endRow);
                // Counts go in row by row with the column running fastest; both row limits are
                // inclusive and columns start at 1.
                for (int row = chunk.startRow; row <= chunk.endRow; ++row)
                    for (int column = 1; column <= kColumns; ++column)
                        chunk.counts.push_back(Count(c, n, row, column));
                // Only the infra-red channel is spoilt; VIS_06 in the same chunk keeps its normal
                // contents.
                if (n == refused && kChannels[c].thermal) chunk.coldRange[1] = 0;
                chunks.push_back(std::move(chunk));
            }
            const fs::path path = data / test::FCIChunkName("FDHSI", "FD", "BODY", 73, n);
            std::string why;
            ASSERT_TRUE(test::WriteFCIChunk(path.string(), chunks, {}, &why)) << why;
            auto* file = new CMTGFCIFile;
            ASSERT_TRUE(file->Open(path.string(), false));
            // These four values are overwritten for each chunk, so the last one filed sets them.
            // Product and Produce then use them to find the whole set, which needs all chunks to
            // report the same type, source, subtype and time.
            type = file->GetTypeCode(true);
            service = file->GetSourceName(true), subType = file->GetSubtypeName(true);
            time = file->GetTime(true);
            ASSERT_TRUE(tree.AddFile(file));
            // Kept so that the failure test can name the refused chunk's file in the message it
            // looks for.
            paths[n] = path.string();
        }
    }

    bool Produce(int32_t outputId) {
        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(outputId);
        const std::map<int32_t, std::string> names = {{CMTGFCIPCIOutput::kOutputTypeId, "PCI Geomatica"},
                                                      {CMTGFCIERDASOutput::kOutputTypeId, "ERDAS IMAGINE"},
                                                      {CMTGFCIENVIOutput::kOutputTypeId, "ENVI/IDL"},
                                                      {CMTGFCIGeoTIFFOutput::kOutputTypeId, "GeoTIFF"}};
        // An output id that is not in the table makes at() throw, so a new format needs its name
        // added above.
        EXPECT_EQ(kind->GetKindName(), names.at(outputId));
        // The job added next must be the only one of this kind, or one left from before would be
        // produced as well.
        kind->DeleteAllJobs();
        auto* job = static_cast<CProjectedOutputJob*>(kind->AddJob(nullptr));
        job->service = service;
        job->subType = subType;
        job->products = {{0, "IR_105"}, {1, "VIS_06"}};
        job->useDefaultPath = false;
        job->path = out.path().string();
        job->useDefaultArchive = false;
        job->archive.enabled = false;
        job->exporterSettings.mapOption = "Alps";
        // Raw and calibrated planes of two products make the four bands that ExpectFileOfTheMap
        // counts.
        job->exporterSettings.raw = true;
        job->exporterSettings.calibrated = true;
        job->exporterSettings.additional = false;
        job->exporterSettings.products = {"IR_105", "VIS_06"};
        auto* output = static_cast<CProjectedOutput*>(outputs.GetOrAddType(type)->GetOrCreateOutput(outputId, &layer));
        if (!output) return false;
        // Must come before Produce and name the folder SetUp saved to, since the job refers to the
        // map only as "Alps".
        output->SetMapOptionsBase(maps.path().string());
        return outputs.Produce(&tree, service, type, subType, CTimeEx(time), &settings, true, true, false, false);
    }

    std::string Written(const char* extension) const {
        // The formats of one test share the output folder, so the extension, dot included, is what
        // tells their files apart. An empty result means none was written, and the callers assert
        // on that.
        for (const fs::path& file : fs::directory_iterator(out.path()))
            if (file.extension() == extension) return file.string();
        return {};
    }

    // The raw value the map pixel should hold: the chunk reader's count at the source pixel the
    // segment navigations give, inverted in 12 bits for the thermal channel; 0 off the earth and
    // where no chunk came.
    uint16_t Expected(const Channel& channel, int x, int y) {
        double latitude = 0, longitude = 0;
        if (!map.navigation.DisplayToLatLon(x, y, &latitude, &longitude)) return 0;
        CAvailableDataProduct* product = Product(channel.name);
        if (!product) return 0;
        // The first segment whose line range holds the source pixel decides the value; a pixel
        // that falls in none of them drops through to the final 0.
        for (auto& [number, segment] : product->m_segments) {
            const CNavigation* nav = segment.m_pNavigation.get();
            int pixel[2] = {0, 0}, first = 0, last = 0;
            if (!nav || !nav->LatLonToPixelInt(latitude, longitude, pixel) || !nav->GetLineRange(&first, &last))
                continue;
            // The range may be given in either direction, hence the min and max.
            if (pixel[1] < std::min(first, last) || pixel[1] > std::max(first, last)) continue;
            int64_t index = -1;
            if (!nav->PixelToIndex(pixel[0], pixel[1], &index)) continue;
            // The fixture keeps the pixels read, by channel and segment number, so later samples
            // and formats reuse them. A new entry has a count of 0, which triggers the read below.
            CMTGFCISegmentPixels& pixels = chunks[{channel.name, number}];
            std::string message;
            if (!pixels.Count() && !pixels.Read(segment.GetFile()->GetPath(), channel.name, *nav, &message)) {
                ADD_FAILURE() << message;
                return 0;
            }
            const uint16_t count = pixels.Values()[index];
            // The complement is taken as an int, so the mask is needed to drop the bits above the
            // twelfth: a count of 3456 becomes 639, that is 4095 - 3456.
            return channel.thermal ? uint16_t(~count & 4095) : count;
        }
        return 0;
    }

    CAvailableDataProduct* Product(const std::string& name) {
        CAvailableDataProduct* found = nullptr;
        // The result of the call is not looked at: found stays null unless the tree sets it, and
        // Expected tests for that.
        tree.FindProduct(service, type, subType, time, name, &found);
        return found;
    }

    // GDAL's values of a band at the sample pixels.
    std::vector<double> GdalValues(const std::string& file, int band, const std::vector<std::pair<int, int>>& samples) {
        std::ostringstream points;
        for (const auto& [x, y] : samples) points << x << " " << y << "\n";
        const fs::path input = scratch.path() / "pixels.txt";
        // The unnamed stream is closed at the end of this statement, so the points are on disk
        // before the command reads them.
        std::ofstream(input) << points.str();
        const std::string command =
            StrFormat("gdallocationinfo -valonly -b %d '%s' < '%s'", band, file.c_str(), input.string().c_str());
        std::istringstream answers(test::CommandOutput(command));
        std::vector<double> values;
        // "nan" included.
        for (std::string v; answers >> v;) values.push_back(std::strtod(v.c_str(), nullptr));
        return values;
    }

    // rawBands: the bands of IR_105's and VIS_06's raw planes; rawFill: what they hold where
    // there is no data (0, or NaN in the formats whose no-data value is one for the file).
    void ExpectFileOfTheMap(const std::string& file, const char* driver, const char* type, const int (&rawBands)[2],
                            double rawFill) {
        ASSERT_FALSE(file.empty()) << testing::PrintToString(test::Files(out.path()));
        const std::string info = test::CommandOutput("gdalinfo '" + file + "' 2>/dev/null");
        EXPECT_NE(info.find(std::string("Driver: ") + driver), std::string::npos) << info;
        EXPECT_NE(info.find(StrFormat("Size is %d, %d", kMapSize, kMapSize)), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Band 1 Block=")), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Band 4 Block=")), std::string::npos) << info;
        EXPECT_EQ(info.find("Band 5 "), std::string::npos) << "raw and calibrated of two channels only";
        EXPECT_NE(info.find(std::string("Type=") + type), std::string::npos) << info;
        const std::string proj4 = test::CommandOutput("gdalsrsinfo -o proj4 '" + file + "' 2>/dev/null");
        EXPECT_NE(proj4.find("+proj=lcc +lat_0=46 +lon_0=8 +lat_1=35 +lat_2=55"), std::string::npos) << proj4;

        std::vector<std::pair<int, int>> samples;
        for (int y = 3; y < kMapSize; y += 17)
            for (int x = 5; x < kMapSize; x += 19) samples.emplace_back(x, y);
        test::ExpectGdalPlacesPixels(file, scratch.path(), map.navigation, samples);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(kChannels[c].name);
            const std::vector<double> values = GdalValues(file, rawBands[c], samples);
            // Guards the indexing below: if GDAL answers fewer points than asked, values and
            // samples no longer pair up.
            ASSERT_EQ(values.size(), samples.size());
            int nonZero = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                const uint16_t expected = Expected(kChannels[c], samples[i].first, samples[i].second);
                nonZero += expected != 0;
                // NaN equals nothing, itself included, so a NaN fill needs its own test; the
                // integer formats hold a plain 0 and take the other branch.
                if (expected == 0 && std::isnan(rawFill))
                    EXPECT_TRUE(std::isnan(values[i])) << samples[i].first << "," << samples[i].second;
                else
                    EXPECT_EQ(values[i], expected) << samples[i].first << "," << samples[i].second;
            }
            // Keeps a file of nothing but fill from passing: of 90 samples more than 81 must
            // expect a count other than 0.
            EXPECT_GT(nonZero, int(samples.size()) * 9 / 10) << "the map lies inside the chunks filed";
        }
    }

    // Members are destroyed in reverse order, so the folders declared first outlive the tree and
    // the outputs that work in them. The tree also takes its path from data when constructed, and
    // goes before the layer it points to.
    test::TempDir data{"data"};
    test::TempDir out{"out"};
    test::TempDir maps{"maps"};
    test::TempDir scratch{"scratch"};
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CMTGFCIAvailableData tree{data.path().string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    CReprojectionDefinition map;
    std::string service, subType;
    int32_t type = 0;
    int64_t time = 0;
    std::map<int, std::string> paths;
    std::map<std::pair<std::string, int32_t>, CMTGFCISegmentPixels> chunks;
};

TEST_F(MTGFCIProjectedOutput, EveryFormatHoldsTheChunksCountsWhereGDALPlacesThem) {
    ASSERT_NO_FATAL_FAILURE(FileChunks());
    const struct {
        int32_t output;
        const char* extension;
        const char* driver;
        const char* rawType;
        int rawBands[2];  // each raw plane before its calibrated one, but PCIDSK's integer channels first
        double rawFill;
    } formats[] = {
        {CMTGFCIGeoTIFFOutput::kOutputTypeId, ".tif", "GTiff", "Float32", {1, 3}, std::nan("")},
        {CMTGFCIENVIOutput::kOutputTypeId, ".dat", "ENVI", "Float32", {1, 3}, std::nan("")},
        {CMTGFCIERDASOutput::kOutputTypeId, ".img", "HFA", "UInt16", {1, 3}, 0},
        {CMTGFCIPCIOutput::kOutputTypeId, ".pix", "PCIDSK", "UInt16", {1, 2}, 0},
    };
    // A failed Produce ends the test, while a fatal failure inside ExpectFileOfTheMap ends only
    // that call, so the remaining formats are still checked.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.driver);
        ASSERT_TRUE(Produce(format.output)) << Joined(logger.Lines());
        ExpectFileOfTheMap(Written(format.extension), format.driver, format.rawType, format.rawBands, format.rawFill);
    }
    const std::string header = Written(".hdr");
    ASSERT_FALSE(header.empty());
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Morvane FCI image converted to ENVI/IDL format"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("IR_105 - raw"), std::string::npos) << text.str();
    // No grid is left beside the chunks.
    for (const fs::path& name : test::Files(data.path())) EXPECT_NE(name.string().rfind("GRD", 0), 0u) << name;
}

TEST_F(MTGFCIProjectedOutput, AChunkWithoutSignificantBitsFailsTheExportAndSaysWhy) {
    // Chunk 33 is the middle of 28 to 38, so good chunks lie on both sides of the refused one.
    ASSERT_NO_FATAL_FAILURE(FileChunks(33));
    EXPECT_FALSE(Produce(CMTGFCIGeoTIFFOutput::kOutputTypeId));
    const std::vector<std::string> lines = logger.Lines();
    const std::string read = StrFormat("!!! NetCDF error %d (%s) while reading from file \"%s\"", NC_ERANGE,
                                       nc_strerror(NC_ERANGE), paths[33].c_str());
    // Only the end of a line is compared, which leaves room for whatever the log puts before the
    // message.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(read); }))
        << read << "\n" << Joined(lines);
    EXPECT_TRUE(test::Files(out.path()).empty()) << testing::PrintToString(test::Files(out.path()));
    for (const fs::path& name : test::Files(data.path())) EXPECT_NE(name.string().rfind("GRD", 0), 0u) << name;
}

}  // namespace
}  // namespace halvarn
