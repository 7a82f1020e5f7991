// The EUMETCast user notification files: every answer from the name, none from headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/time_ex.h"
#include "missions/msg_xrit_file.h"
#include "platform/file_helpers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A name of the fixed layout: sub-type at 7, product at 16, the service mark at 27, source at
// 29, sequence parts at 37 and 44, time at 49.
std::string UNSName(const std::string& time) {
    // Each replace puts in as many characters as it takes out, so later positions do not move and
    // the name stays 63 long. The time must therefore have 12 characters; it fills 49 to 60.
    std::string n(63, '_');
    n.replace(0, 7, "E-UNS_-");
    n.replace(7, 3, "MSG");
    n[15] = '-';
    n.replace(16, 5, "ADMIN");
    n.replace(27, 2, "-H");
    n.replace(29, 8, "EUMETSAT");
    // The digits start at 38, which leaves an underscore at 37. The first sequence part is thus
    // unreadable and the answer has to come from the "34" at 44.
    n.replace(38, 5, "00012");
    n.replace(44, 2, "34");
    n.replace(49, 12, time);
    return n;
}

// The held time becomes the file's modification time, the fallback when the name gives no usable
// time.
std::unique_ptr<CEUMETCastUNSFile> OpenUNS(const fs::path& folder, const std::string& name, int64_t held) {
    const fs::path path = folder / name;
    // The temporary stream closes at the end of this statement, so its last write is done before
    // the modification time is set; a later write would replace that time.
    std::ofstream(path) << "Dear user,\r\nthe service will be interrupted.\r\n";
    EXPECT_TRUE(SetFileModificationTime(path.string(), held));
    auto file = std::make_unique<CEUMETCastUNSFile>();
    EXPECT_TRUE(file->Open(path.string(), false));
    return file;
}

TEST(EUMETCastUNSFile, FixedLayoutNamesGiveEveryAnswer) {
    TempDir dir;
    // A year other than the one in the name, so that the time check below shows which of the two
    // was used.
    const int64_t held = UTCSecondsFromDate(2025, 1, 2, 3, 4, 5);
    const std::string name = UNSName("202603011230");
    auto file = OpenUNS(dir.path(), name, held);
    EXPECT_EQ(file->GetClassCode(), CAcquiredFile::kEUMETCastUNSFile);
    EXPECT_EQ(file->GetServiceCode(true), 2);
    EXPECT_EQ(file->GetServiceName(true), "UNS");
    EXPECT_EQ(file->GetTypeCode(true), 2);
    EXPECT_EQ(file->GetTypeName(false, false, true), "Alpha-numeric text");
    EXPECT_EQ(file->GetSubtypeName(true), "MSG");
    EXPECT_EQ(file->GetProductText(true), "ADMIN");
    EXPECT_EQ(file->GetSourceName(true), "EUMETSAT");
    EXPECT_EQ(file->GetSequenceNumber(true), 34);  // position 37 is no digit
    // The twelve digits end at the minute, so the seconds are 0.
    EXPECT_EQ(file->GetTime(true), UTCSecondsFromDate(2026, 3, 1, 12, 30, 0));
    EXPECT_EQ(file->GetTimeStamp(), file->GetTime(true));
    EXPECT_EQ(file->GetChannelKind({}, true), -1);
    EXPECT_EQ(file->GetSegmentNumber(true), 1);
    EXPECT_EQ(file->GetSegmentCount(true), 1);
    EXPECT_EQ(file->GetCompressionCode(true), -1);
    EXPECT_FALSE(file->IsEncrypted(true));
    EXPECT_FALSE(file->IsThermalChannel({}, true));
    EXPECT_EQ(file->GetWavelength({}, true), 0.0);
    EXPECT_EQ(file->CreateCalibration(true), nullptr);
    EXPECT_EQ(file->GetCanonicalName(true, false, true), name);
    EXPECT_EQ(file->GetImageBaseName(false, true), name);
    // With no header the whole file is data, hence a data length equal to the file size.
    EXPECT_EQ(file->GetHeaderLength(), 0u);
    EXPECT_EQ(file->GetDataLength(), fs::file_size(dir / name));
    EXPECT_EQ(file->GetDataLengthBits(), fs::file_size(dir / name) * 8);
    // Open succeeded, but the file is not held open; ReadDataAsText works from this state without
    // another Open.
    EXPECT_FALSE(file->IsOpen());
    std::string text;
    EXPECT_TRUE(file->ReadDataAsText(text));
    EXPECT_EQ(text.rfind("Dear user", 0), 0u);
}

TEST(EUMETCastUNSFile, TimesOutOfRangeKeepTheHeldTime) {
    TempDir dir;
    const int64_t held = UTCSecondsFromDate(2025, 1, 2, 3, 4, 5);
    // One bad field in each: month 00, month 13, 30 February and hour 24. None is clamped or
    // rolled over into a neighbouring date.
    for (const char* time : {"202600011230", "202613011230", "202602301230", "202603012430"}) {
        SCOPED_TRACE(time);
        auto file = OpenUNS(dir.path(), UNSName(time), held);
        EXPECT_EQ(file->GetTime(true), held);
    }
}

TEST(EUMETCastUNSFile, OtherNamesAreReadByTheirFields) {
    TempDir dir;
    // Too short for the fixed layout. The text between the prefix and the 14 digits becomes the
    // sub-type, underscore included, and these digits do carry seconds; source, product and
    // sequence number fall back to defaults.
    auto file = OpenUNS(dir.path(), "E-UNS_MSG_ADMIN_20260301123045", 1000);
    EXPECT_EQ(file->GetSourceName(true), "EUMETSAT");
    EXPECT_EQ(file->GetSubtypeName(true), "MSG_ADMIN");
    EXPECT_EQ(file->GetProductText(true), "Product");
    EXPECT_EQ(file->GetTime(true), UTCSecondsFromDate(2026, 3, 1, 12, 30, 45));
    EXPECT_EQ(file->GetSequenceNumber(true), 1);

    // Without a date the held time is the answer, and "NOTICE" is not taken for a sub-type.
    auto undated = OpenUNS(dir.path(), "E-UNS_NOTICE", 5000);
    EXPECT_EQ(undated->GetTime(true), 5000);
    EXPECT_EQ(undated->GetSubtypeName(true), "Unknown");
}

}  // namespace
}  // namespace halvarn
