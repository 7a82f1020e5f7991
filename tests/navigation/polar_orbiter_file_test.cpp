// Polar-orbiter acquired file: its archive form through the file factory, the fields it
// answers, the line table and what copying and resetting keep.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "navigation/polar_orbiter_file.h"
#include "navigation/satellite_settings.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

// Builds the file that the archive tests start from, with a value in each group of fields that is
// stored: pass, satellite, station, line table and statistics.
std::unique_ptr<CPolarOrbiterFile> Filled(const std::string& satellite) {
    CSatelliteSettings settings;
    settings.name = satellite;
    settings.dataType = 4;
    TPolarOrbiterFileRecord record;
    record.path = "/tmp/pass.raw";
    record.passTime = 1275395445;
    record.passDirection = 9;
    // The settings are local and gone once this function returns, while the tests ask the file for
    // the satellite later, so the file must not depend on this pointer after its construction.
    record.satellite = &settings;
    record.stationLatitude = 56.5;
    record.stationLongitude = -2.75;
    record.stationHeight = 120;
    auto file = std::make_unique<CPolarOrbiterFile>(record);
    file->SetLine(0, 10);
    file->SetLine(2, 12);
    // SetLine only fills the line map; the table that is saved and compared comes from this call,
    // which must therefore follow the last SetLine.
    file->RebuildLineTable(true);
    // The channels have to exist before one is picked by index below.
    file->GetStatistics().SetChannelCount(2);
    file->GetStatistics().Accumulate(4);
    file->GetStatistics()[1].Add(3);
    return file;
}

// The bytes are taken by value because the loading stream wants a vector it may change. The caller
// owns the file returned.
std::unique_ptr<CAcquiredFile> ReadBack(std::vector<uint8_t> bytes) {
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    return std::unique_ptr<CAcquiredFile>(ReadAcquiredFile(ar, 0));
}

std::vector<uint8_t> Saved(CAcquiredFile& file) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    EXPECT_TRUE(WriteAcquiredFile(ar, file));
    // The stream outlives the return of the bytes, so what it still holds is written out here.
    ar.Flush();
    return bytes;
}

TEST(PolarOrbiterFile, ArchiveRoundTripThroughTheFactory) {
    // This holds only while class 200 is unregistered, which is why the test takes the
    // registration back at its end.
    EXPECT_EQ(CreateAcquiredFile(200), nullptr);  // nothing to read it with until registered
    RegisterPolarOrbiterFileClasses();
    auto filled = Filled("NOAA 19");
    CPolarOrbiterFile& file = *filled;
    auto copy = ReadBack(Saved(file));
    ASSERT_TRUE(copy);
    // The factory hands out the base type, so the cast also checks that code 200 made the right
    // class.
    auto* polar = dynamic_cast<CPolarOrbiterFile*>(copy.get());
    ASSERT_NE(polar, nullptr);
    EXPECT_EQ(polar->GetClassCode(), 200);
    EXPECT_EQ(polar->GetName(), "pass.raw");
    EXPECT_EQ(polar->GetTime(true), 1275395445);
    EXPECT_EQ(polar->GetTimeStamp(), 1275395445);
    EXPECT_EQ(polar->GetPassDirection(), 9);
    EXPECT_EQ(polar->GetPassDirectionName(false), "Southbound, to West");
    EXPECT_EQ(polar->GetPassDirectionName(true), "S-W");
    EXPECT_EQ(polar->GetSpacecraftName(true), "NOAA 19");
    EXPECT_EQ(polar->GetSatellite().dataType, 4);
    EXPECT_DOUBLE_EQ(polar->GetStationLatitude(), 56.5);
    EXPECT_DOUBLE_EQ(polar->GetStationLongitude(), -2.75);
    EXPECT_DOUBLE_EQ(polar->GetStationHeight(), 120);
    EXPECT_EQ(polar->GetLineTable(), (std::vector<int32_t>{10, -1, 12}));
    EXPECT_EQ(polar->CountMissingLines(), 1);
    ASSERT_EQ(polar->GetStatistics().GetChannelCount(), 2);
    // The histogram reaches just up to the largest value added: a single 3 gives four entries with
    // the last one set.
    EXPECT_EQ(polar->GetStatistics()[1].histogram, (std::vector<uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(polar->GetStatistics()[1].count, 1u);
    EXPECT_EQ(Saved(*polar), Saved(file));  // stored again byte for byte

    auto unnamed = Filled("");
    EXPECT_EQ(ReadBack(Saved(*unnamed))->GetSpacecraftName(true), "Unknown");
    UnregisterAcquiredFileClass(200);
}

// The line count sits just before the statistics' channel count at the end of the stream.
size_t LineCountOffset(const std::vector<uint8_t>& bytes, size_t lines, size_t statisticsSize) {
    // Counts back from the end over the statistics, four bytes per line and the count itself.
    // Three lines and four bytes of statistics put the count 20 bytes before the end.
    return bytes.size() - statisticsSize - lines * 4 - 4;
}

TEST(PolarOrbiterFile, StoredCountsAreBoundedByTheStream) {
    auto file = Filled("X");
    // Cleared statistics are stored as their channel count alone. That gives the size of 4 passed
    // below and makes the count the last four bytes of the stream.
    file->GetStatistics().Clear();
    auto bytes = test::StoreBytes(*file);
    const size_t at = LineCountOffset(bytes, 3, 4);
    auto withCount = [&](int32_t count) {
        auto copy = bytes;
        std::memcpy(copy.data() + at, &count, 4);
        return copy;
    };
    {  // a negative count reads as none; the three values then stand where the statistics go
        auto copy = withCount(-5);
        // The line values are dropped and a channel count of zero follows the line count directly,
        // so the rest of the stream still reads properly.
        copy.resize(at + 4);
        const int32_t noChannels = 0;
        copy.insert(copy.end(), reinterpret_cast<const uint8_t*>(&noChannels),
                    reinterpret_cast<const uint8_t*>(&noChannels) + 4);
        CPolarOrbiterFile back;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        back.Serialize(ar);
        EXPECT_TRUE(back.GetLineTable().empty());
    }
    // Sixteen bytes follow the line count. Four values would use them all, the channel count
    // included, and leave nothing for the statistics. The largest count would ask for nearly 8
    // GiB.
    for (int32_t count : {4, 0x7FFFFFFF}) {  // more than the stream holds: refused, nothing huge sized
        auto copy = withCount(count);
        CPolarOrbiterFile back;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        EXPECT_THROW(back.Serialize(ar), CArchiveException) << count;
    }
    {  // statistics that promise more channels than the stream holds
        auto copy = bytes;
        const int32_t channels = 0x7FFFFFFF;
        std::memcpy(copy.data() + copy.size() - 4, &channels, 4);
        CPolarOrbiterFile back;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        EXPECT_THROW(back.Serialize(ar), CArchiveException);
    }
}

TEST(PolarOrbiterFile, PassDirectionDecidesTheOrder) {
    for (int direction = 0; direction < 17; ++direction) {
        CPolarOrbiterFile file;
        file.SetPassDirection(direction);
        // Columns and lines turn together, which rotates the picture by half a turn. The other
        // directions, with 0 among them, keep the stored order.
        const bool north = direction == 4 || direction == 8 || direction == 10 || direction == 12 || direction == 14;
        EXPECT_EQ(file.IsColumnOrderReversed(true), north) << direction;
        EXPECT_EQ(file.IsLineOrderReversed(true), north) << direction;
    }
}

TEST(PolarOrbiterFile, LineTableCopyAndReset) {
    CPolarOrbiterFile file;
    // With no line set, the rebuilt table is empty rather than one gap long.
    file.RebuildLineTable(false);
    EXPECT_TRUE(file.GetLineTable().empty());
    file.SetLine(0, 100);
    file.SetLine(3, 103);
    file.RebuildLineTable(false);
    EXPECT_EQ(file.GetLineTable(), (std::vector<int32_t>{100, -1, -1, 103}));
    EXPECT_EQ(file.CountMissingLines(), 2);
    EXPECT_EQ(file.GetLineMap().size(), 2u);

    CPolarOrbiterFile copy;
    copy.CopyFrom(file);
    // A copy takes the finished table but not the map it was built from.
    EXPECT_TRUE(copy.GetLineMap().empty());
    EXPECT_EQ(copy.GetLineTable(), file.GetLineTable());

    file.SetPassDirection(5);
    file.SetPassTime(5000);
    file.SetStation(1, 2, 3);
    file.Reset();  // the short clear: pass, direction and station stay
    EXPECT_TRUE(file.GetLineTable().empty());
    EXPECT_TRUE(file.GetLineMap().empty());
    EXPECT_EQ(file.GetPassDirection(), 5);
    EXPECT_EQ(file.GetPassTime(), 5000);
    EXPECT_DOUBLE_EQ(file.GetStationHeight(), 3);

    CPolarOrbiterFile fresh;
    EXPECT_EQ(fresh.GetClassCode(), 200);
    // A pass time that was not set is answered with the marker for an unknown time, whereas the
    // first line's time below is plain 0.
    EXPECT_EQ(fresh.GetTime(true), CAcquiredFile::kUnknownTime);
    EXPECT_EQ(fresh.GetPassDirectionName(false), "Unknown");
    EXPECT_EQ(fresh.CreateDataUnit(), nullptr);
    EXPECT_TRUE(fresh.IsPrimaryStream());
    EXPECT_EQ(fresh.GetFirstLineTime(), 0);
}

}  // namespace
}  // namespace halvarn
