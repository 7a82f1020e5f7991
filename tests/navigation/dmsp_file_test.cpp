// DMSP files: names and their parsing, the product-tree answers of each type, statistics
// levels, the archive through the factory, reset and copy.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/image_statistics.h"
#include "navigation/dmsp_file.h"
#include "navigation/satellite_settings.h"
#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_image_line.h"
#include "orbits/dmsp_message.h"
#include "platform/archive_stream.h"

namespace halvarn {
namespace {

// The time of day is 45045 seconds (12 * 3600 + 30 * 60 + 45), and every expected name below
// starts with 20100601_123045, so changing this value means changing all those literals too.
constexpr int64_t kPassTime = 1275395445;  // 2010-06-01 12:30:45 UTC

// The record only points at the local settings, which end when this function returns. The tests
// still read "F-18" from the file afterwards, so the constructor has to take what it needs from
// the settings while it runs.
std::unique_ptr<CDMSPFile> MakeFile(int type, int channel, int bits, const std::string& path = "/tmp/x/pass.raw",
                                    int direction = 1) {
    CSatelliteSettings settings;
    settings.name = "F-18";
    TDMSPFileRecord record;
    record.path = path;
    record.passTime = kPassTime;
    record.passDirection = direction;
    record.satellite = &settings;
    record.dataType = type;
    record.channel = channel;
    record.significantBits = bits;
    return std::make_unique<CDMSPFile>(record);
}

// The flush has to come before the return, because the result may be handed over before the
// stream's destructor runs. A failed write is reported but doesn't stop the test, so the bytes are
// returned either way.
std::vector<uint8_t> Saved(CAcquiredFile& file) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    EXPECT_TRUE(WriteAcquiredFile(ar, file));
    ar.Flush();
    return bytes;
}

// A channel of -1 stands for a type without channels. In the image names the first letter follows
// the bits (6 gives f, 8 gives s) and the second the channel (0 gives v, 1 gives i), so channel 1
// with 8 bits ends in "_si.image". The histogram has two to the power of the significant bits: 64
// levels for 6 and 256 for 8.
TEST(DMSPFile, EachTypeNamedDescribedAndShaped) {
    struct Row {
        int type, channel, bits;
        const char* name;
        const char* preview;
        const char* product;
        const char* description;
        const char* typeName;
        const char* subtype;
        int columns, bitsPerPixel, significant, levels;
        bool image;
    } rows[] = {
        {0, -1, 0, "20100601_123045_raw.dmsp", "20100601_123045 preview", "Data", "F-18, DMSP, Raw", "Raw (0)", "Raw",
         0, 0, 0, 0, true},
        {1, 0, 6, "20100601_123045_fv.image", "20100601_123045 preview", "Fine",
         "F-18, DMSP, Image, Fine, Visible", "Image (1)", "Image", 3072, 8, 6, 64, true},
        {1, 1, 6, "20100601_123045_fi.image", "20100601_123045 preview", "Fine",
         "F-18, DMSP, Image, Fine, Infra-red", "Image (1)", "Image", 3072, 8, 6, 64, true},
        {1, 1, 8, "20100601_123045_si.image", "20100601_123045 preview", "Smooth",
         "F-18, DMSP, Image, Smooth, Infra-red", "Image (1)", "Image", 3072, 8, 8, 256, true},
        {2, -1, 0, "20100601_123045_ssp.csv", "", "Analysis", "F-18, DMSP, SSP analysis", "SSP analysis (2)", "SSP",
         0, 0, 0, 0, false},
        {3, -1, 0, "20100601_123045_dmdm.txt", "", "Message", "F-18, DMSP, DMDM message", "DMDM message (3)", "DMDM",
         0, 0, 0, 0, false},
        {7, -1, 0, "20100601_123045_", "", "Unknown", "", "Unknown (7)", "Unknown", 0, 0, 0, 0, false},
    };
    for (const Row& row : rows) {
        auto file = MakeFile(row.type, row.channel, row.bits);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(file->GetCanonicalName(true, false, true), row.name);
        EXPECT_EQ(file->GetCanonicalName(true, true, true), std::string("/tmp/x/") + row.name);
        EXPECT_EQ(file->GetPreviewName("", false, false, true), row.preview);
        EXPECT_EQ(file->GetProductText(true), row.product);
        // An empty description in a row means that the answer isn't checked, not that it must be
        // empty.
        if (*row.description) {
            EXPECT_EQ(file->GetDescription(false), row.description);
        }
        EXPECT_EQ(file->GetTypeName(true, false, true), row.typeName);
        EXPECT_EQ(file->GetSubtypeName(true), row.subtype);
        EXPECT_EQ(file->GetTypeCode(true), row.type);
        EXPECT_EQ(file->GetColumns("", true), row.columns);
        EXPECT_EQ(file->GetBitsPerPixel("", true), row.bitsPerPixel);
        EXPECT_EQ(file->GetSignificantBits("", true), row.significant);
        EXPECT_EQ(file->IsImage(true), row.image);
        // Zero levels means the type has no statistics channel at all. Where there is one, the
        // count is asserted first because the next line indexes channel 0.
        if (row.levels) {
            ASSERT_EQ(file->GetStatistics().GetChannelCount(), 1);
            EXPECT_EQ(file->GetStatistics()[0].histogram.size(), size_t(row.levels));
        } else {
            EXPECT_EQ(file->GetStatistics().GetChannelCount(), 0);
        }
        EXPECT_EQ(file->GetSourceName(true), "DMSP");
        EXPECT_EQ(file->GetServiceName(true), "DMSP");
        EXPECT_EQ(file->GetDataType(true), 11);
        EXPECT_EQ(file->GetChannelKind("", true), row.channel);
    }
    // Type -1 gives a bare "Unknown", while another unknown type such as 7 has its number added.
    EXPECT_EQ(MakeFile(-1, -1, 0)->GetTypeName(true, false, true), "Unknown");
    EXPECT_EQ(MakeFile(1, 0, 6)->GetPreviewName("", true, false, true), "/tmp/x/20100601_123045 preview");
    // Without a directory in the given path, asking for the full path yields just the name, with
    // no separator in front.
    EXPECT_EQ(MakeFile(0, -1, 0, "pass.raw")->GetCanonicalName(true, true, true), "20100601_123045_raw.dmsp");
    // With the first argument false the answer is the name the file was made with, not one built
    // from time and type.
    EXPECT_EQ(MakeFile(0, -1, 0)->GetCanonicalName(false, false, true), "pass.raw");
    EXPECT_DOUBLE_EQ(MakeFile(1, 0, 6)->GetWavelength("", true), 0.75);
    EXPECT_DOUBLE_EQ(MakeFile(1, 1, 6)->GetWavelength("", true), 11.5);
    EXPECT_DOUBLE_EQ(MakeFile(0, -1, 0)->GetWavelength("", true), 0);
    EXPECT_EQ(MakeFile(1, 1, 8)->GetChannelKindName("", true, true), "IR");

    // Each type makes its own data unit.
    const auto unit = [](int type) { return std::unique_ptr<CDataUnit>(MakeFile(type, 0, 6)->CreateDataUnit()); };
    // The lambda takes ownership of the raw pointer from CreateDataUnit. The file that made the
    // unit is already destroyed when the cast runs, while the unit itself lives to the end of the
    // full expression.
    EXPECT_NE(dynamic_cast<CDMSPFrame*>(unit(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDMSPImageLine*>(unit(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDMSPSSPMessage*>(unit(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDMSPDMDMMessage*>(unit(3).get()), nullptr);
    EXPECT_EQ(unit(4), nullptr);
}

TEST(DMSPFile, NamesParseBack) {
    // The ok column tells whether the name has the right form, not whether its ending is known.
    // "xq.image" succeeds with type -1, but a name that stops after the second underscore fails. A
    // known first letter is enough for the bits: "sx" gives 8 with channel -1.
    struct Row {
        const char* name;
        bool ok;
        int type, channel, bits;
    } rows[] = {
        {"20100601_123045_fv.image", true, 1, 0, 6},
        {"/data/dmsp/20100601_123045_si.image", true, 1, 1, 8},
        {"20100601_123045_raw.dmsp", true, 0, -1, 0},
        {"20100601_123045_ssp.csv", true, 2, -1, 0},
        {"20100601_123045_dmdm.txt", true, 3, -1, 0},
        {"20100601_123045_dmd.txt", true, -1, -1, 0},  // not "dmdm"
        {"20100601_123045_xq.image", true, -1, -1, 0},
        {"20100601_123045_sx.image", true, 1, -1, 8},
        {"20100601_123045_", false, 0, 0, 0},
        {"20100601_123045.dmsp", false, 0, 0, 0},
        {"20100230_123045_fv.image", false, 0, 0, 0},  // no 30 February
        {"20101301_123045_fv.image", false, 0, 0, 0},
        {"20100601_126045_fv.image", false, 0, 0, 0},
        {"20100601_240000_fv.image", false, 0, 0, 0},
        {"2010-601_123045_fv.image", false, 0, 0, 0},
        {"/data/20100601_123045_fv.image/", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // No row expects -9, whereas -1 is a real answer, so an output that was left alone can be
        // told from one that was set to unknown.
        int type = -9, channel = -9, bits = -9;
        int64_t time = 0;
        ASSERT_EQ(CDMSPFile::ParseName(row.name, &type, &channel, &bits, &time), row.ok) << row.name;
        if (!row.ok) {
            EXPECT_EQ(type, -9) << row.name;
            continue;
        }
        EXPECT_EQ(type, row.type) << row.name;
        EXPECT_EQ(channel, row.channel) << row.name;
        EXPECT_EQ(bits, row.bits) << row.name;
        EXPECT_EQ(time, kPassTime) << row.name;
    }
    int type = 0, channel = 0;
    int64_t time = 0;
    // Only the bits pointer may be null; a null type, channel or time makes the parse fail even
    // for a good name.
    EXPECT_TRUE(CDMSPFile::ParseName("20100601_123045_fv.image", &type, &channel, nullptr, &time));
    EXPECT_FALSE(CDMSPFile::ParseName("20100601_123045_fv.image", nullptr, &channel, nullptr, &time));
    EXPECT_FALSE(CDMSPFile::ParseName("20100601_123045_fv.image", &type, nullptr, nullptr, &time));
    EXPECT_FALSE(CDMSPFile::ParseName("20100601_123045_fv.image", &type, &channel, nullptr, nullptr));
}

TEST(DMSPFile, ArchiveRoundTripThroughTheFactory) {
    EXPECT_EQ(CreateAcquiredFile(220), nullptr);  // nothing to read it with until registered
    RegisterDMSPFileClass();
    auto file = MakeFile(1, 1, 6);
    file->SetStreams(true, false);
    file->SetLineTimes(45045.25, 45650.5);
    // Two lines are set, with number 1 left out, yet three are expected after loading: the gap
    // counts as a line.
    file->SetLine(0, 0);
    file->SetLine(2, 1);
    file->RebuildLineTable(true);
    file->GetStatistics()[0].Add(17);
    const std::vector<uint8_t> stored = Saved(*file);
    std::unique_ptr<CAcquiredFile> back;
    {
        // The stream takes a pointer to a buffer it may change, so it gets a copy and the stored
        // bytes stay intact for the comparison below.
        auto copy = stored;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        back.reset(ReadAcquiredFile(ar, 220));
    }
    auto* dmsp = dynamic_cast<CDMSPFile*>(back.get());
    ASSERT_NE(dmsp, nullptr);
    EXPECT_EQ(dmsp->GetFileDataType(), 1);
    EXPECT_EQ(dmsp->GetChannel(), 1);
    EXPECT_EQ(dmsp->GetFileSignificantBits(), 6);
    EXPECT_TRUE(dmsp->IsPrimaryStream());
    EXPECT_FALSE(dmsp->IsSecondaryStream());
    // The line times were set as 45045.25 and 45650.5 and come back multiplied by 1000.
    EXPECT_DOUBLE_EQ(dmsp->GetFirstLineTime(), 45045250.0);
    EXPECT_DOUBLE_EQ(dmsp->GetLastLineTime(), 45650500.0);
    EXPECT_EQ(dmsp->GetLines("", true), 3);
    EXPECT_EQ(dmsp->GetStatistics()[0].histogram[17], 1u);
    EXPECT_EQ(dmsp->GetCanonicalName(true, false, true), "20100601_123045_fi.image");
    // Storing the loaded file again also catches a lost field that none of the getters above
    // reads.
    EXPECT_EQ(Saved(*dmsp), stored);

    // A stream cut inside the added fields is refused.
    auto cut = stored;
    cut.resize(cut.size() - 4);
    CArchiveStream ar(&cut, CArchiveStream::kLoad);
    EXPECT_EQ(ReadAcquiredFile(ar, 220), nullptr);
    // The registration outlasts this test, and the first check expects class 220 to be unknown, so
    // a repeated run in the same process needs it removed.
    UnregisterAcquiredFileClass(220);
}

TEST(DMSPFile, ResetKeepsTypeChannelAndBits) {
    auto file = MakeFile(1, 0, 8, "/tmp/x/pass.raw", -1);
    EXPECT_EQ(file->GetPassDirection(), 5);  // unknown taken as southbound
    EXPECT_EQ(MakeFile(1, 0, 8, "/tmp/x/pass.raw", 4)->GetPassDirection(), 4);
    file->SetStreams(true, true);
    file->SetLineTimes(1, 2);
    file->SetLine(0, 0);
    file->RebuildLineTable(true);
    file->Reset();
    EXPECT_EQ(file->GetFileDataType(), 1);
    EXPECT_EQ(file->GetChannel(), 0);
    EXPECT_EQ(file->GetFileSignificantBits(), 8);
    EXPECT_FALSE(file->IsPrimaryStream());
    EXPECT_EQ(file->GetFirstLineTime(), 0);
    EXPECT_EQ(file->GetLines("", true), 0);
    // The histogram has to be there again after the reset, with 256 levels for the 8 bits that
    // were kept.
    ASSERT_EQ(file->GetStatistics().GetChannelCount(), 1);
    EXPECT_EQ(file->GetStatistics()[0].histogram.size(), 256u);

    // The reset cleared both streams, so one is set again to give the copy a flag to carry over.
    file->SetStreams(false, true);
    CDMSPFile copy;
    EXPECT_EQ(copy.GetFileDataType(), -1);
    EXPECT_EQ(copy.GetChannel(), -1);
    EXPECT_EQ(copy.GetClassCode(), 220);
    copy.CopyFrom(*file);
    EXPECT_EQ(copy.GetFileDataType(), 1);
    EXPECT_EQ(copy.GetFileSignificantBits(), 8);
    EXPECT_TRUE(copy.IsSecondaryStream());
    // This name needs the pass time, the type, the channel (0 gives v) and the bits (8 gives s) to
    // have been copied together.
    EXPECT_EQ(copy.GetCanonicalName(true, false, true), "20100601_123045_sv.image");
}

}  // namespace
}  // namespace halvarn
