#include "session/compressed_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "archive_fixtures.h"
#include "support/descriptor_shortage.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

using test::Payload;
using test::ReadAll;
using test::RunIn;
using test::TempDir;
using test::WriteBytes;

std::vector<uint8_t> Output(const CCompressedData& d) {
    return d.GetData() ? std::vector<uint8_t>(d.GetData(), d.GetData() + d.GetDataLength()) : std::vector<uint8_t>{};
}

// gzip, bzip2 and zip made by the real tools give back the original bytes, also at the 64 KiB
// step of the output buffer and for several gzip members written back to back.
TEST(CompressedData, FixturesOfTheRealToolsDecodeIdentically) {
    TempDir dir;
    for (const size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> payload = Payload(size, static_cast<uint32_t>(size));
        WriteBytes(dir / "p.bin", payload);
        RunIn(dir.path(), "rm -f p.bin.gz p.bin.bz2 p.zip && gzip -kn9 p.bin && bzip2 -k p.bin && zip -q p.zip p.bin");
        CGZipData gzip;
        CBZip2Data bzip2;
        CPKZipData zip(dir.path().string());
        for (auto [d, file] : {std::pair<CCompressedData*, const char*>{&gzip, "p.bin.gz"}, {&bzip2, "p.bin.bz2"}, {&zip, "p.zip"}}) {
            SCOPED_TRACE(file);
            CAcquiredFile acquired((dir / file).string());
            ASSERT_TRUE(d->Decompress(&acquired)) << d->GetError();
            EXPECT_EQ(Output(*d), payload);
            EXPECT_EQ(d->GetDataLengthBits(), uint64_t{size} * 8);
        }
        EXPECT_EQ(zip.GetContentName(), "p.bin");
        EXPECT_EQ(gzip.GetName(), "GZip");
        EXPECT_EQ(bzip2.GetName(), "BZip2");
        EXPECT_EQ(zip.GetName(), "PKZip");
    }
    // Two gzip members in one file decode as their concatenation, as gunzip does.
    WriteBytes(dir / "a", Payload(1000, 1));
    WriteBytes(dir / "b", Payload(2000, 2));
    RunIn(dir.path(), "gzip -c a > two.gz && gzip -c b >> two.gz && gunzip -c two.gz > two.out");
    CGZipData gzip;
    CAcquiredFile two((dir / "two.gz").string());
    ASSERT_TRUE(gzip.Decompress(&two)) << gzip.GetError();
    EXPECT_EQ(Output(gzip), ReadAll(dir / "two.out"));
    // No temporary zip copy stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("ZIP", 0), 0u) << entry.path();
}

// A zip archive with two members gives the first, named by it; a member in a folder is named
// by its last component only.
TEST(CompressedData, ZipGivesItsFirstMemberUnderAPlainName) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub/deep");
    WriteBytes(dir / "sub/deep/first.dat", Payload(5000, 3));
    WriteBytes(dir / "second.dat", Payload(7000, 4));
    RunIn(dir.path(), "zip -q two.zip sub/deep/first.dat second.dat");
    CPKZipData zip(dir.path().string());
    CAcquiredFile file((dir / "two.zip").string());
    ASSERT_TRUE(zip.Decompress(&file)) << zip.GetError();
    EXPECT_EQ(Output(zip), Payload(5000, 3));
    EXPECT_EQ(zip.GetContentName(), "first.dat");
}

// Outside data that is damaged, cut short, too large or unsafe is refused with a reason and no
// output; the original file stays as it was.
TEST(CompressedData, DamagedTruncatedOversizedAndUnsafeInputIsRefused) {
    TempDir dir;
    WriteBytes(dir / "p.bin", Payload(200000, 9));
    RunIn(dir.path(),
        "gzip -kn p.bin && bzip2 -k p.bin"
        " && head -c 20000 p.bin.gz > cut.gz"
        " && cp p.bin.bz2 bad.bz2 && printf 'XXXXXXXX' | dd of=bad.bz2 bs=1 seek=5000 conv=notrunc status=none"
        " && head -c 10485760 /dev/zero > zeros && gzip -kn zeros && bzip2 -k zeros"
        " && ln -s p.bin link && zip -qy link.zip link && zip -q zeros.zip zeros"
        " && printf 'not compressed' > plain.gz");
    struct Case {
        const char* file;
        int kind;  // 0 gzip, 1 bzip2, 2 zip
        uint64_t limit;
        const char* error;
    };
    const Case cases[] = {
        {"cut.gz", 0, 0, "truncated gzip data"},
        {"plain.gz", 0, 0, "corrupt gzip data"},
        {"bad.bz2", 1, 0, "corrupt bzip2 data"},
        {"zeros.gz", 0, 1 << 20, "output exceeds the limit of 1048576 bytes"},
        {"zeros.bz2", 1, 1 << 20, "output exceeds the limit of 1048576 bytes"},
        {"zeros.zip", 2, 1 << 20, "output exceeds the limit of 1048576 bytes"},
        {"link.zip", 2, 0, "zip member \"link\" is not a regular file"},
        {"plain.gz", 2, 0, "not a zip archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> before = ReadAll(dir / c.file);
        CGZipData gzip;
        CBZip2Data bzip2;
        CPKZipData zip(dir.path().string());
        CCompressedData* d = c.kind == 0 ? static_cast<CCompressedData*>(&gzip)
                             : c.kind == 1 ? static_cast<CCompressedData*>(&bzip2)
                                           : &zip;
        if (c.limit) d->SetOutputLimit(c.limit);
        CAcquiredFile file((dir / c.file).string());
        EXPECT_FALSE(d->Decompress(&file));
        EXPECT_EQ(d->GetError().substr(0, std::string(c.error).size()), c.error) << d->GetError();
        EXPECT_EQ(d->GetData(), nullptr);
        EXPECT_EQ(d->GetDataLength(), 0u);
        EXPECT_EQ(d->GetReadFault(), 0) << "what the file holds is its own fault";
        EXPECT_EQ(ReadAll(dir / c.file), before);
    }
    // Exactly at the limit is still whole.
    CGZipData gzip;
    gzip.SetOutputLimit(10485760);
    CAcquiredFile zeros((dir / "zeros.gz").string());
    EXPECT_TRUE(gzip.Decompress(&zeros)) << gzip.GetError();
    EXPECT_EQ(gzip.GetDataLength(), 10485760u);
    // The default limit is in force without a setting.
    EXPECT_EQ(CGZipData().GetOutputLimit(), uint64_t{1} << 30);
}

// A sound file the station cannot open (no descriptors left) fails with the station's fault
// named, so that it is held and taken again, not set aside as damaged; once descriptors are back
// it decodes.
TEST(CompressedData, ASoundFileTheStationCannotOpenFailsWithTheStationsFault) {
    if (test::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's type checks need descriptors the shortage refuses";
    TempDir dir;
    WriteBytes(dir / "p.bin", Payload(70000, 5));
    RunIn(dir.path(), "gzip -kn p.bin && bzip2 -k p.bin && zip -q p.zip p.bin");
    CGZipData gzip;
    CBZip2Data bzip2;
    CPKZipData zip(dir.path().string());
    for (auto [d, name] : {std::pair<CCompressedData*, const char*>{&gzip, "p.bin.gz"}, {&bzip2, "p.bin.bz2"}, {&zip, "p.zip"}}) {
        SCOPED_TRACE(name);
        CAcquiredFile file((dir / name).string());
        bool decompressed = true;
        {
            test::DescriptorShortage shortage;
            ASSERT_TRUE(shortage.Lowered());
            decompressed = d->Decompress(&file);
        }
        EXPECT_FALSE(decompressed);
        EXPECT_EQ(d->GetReadFault(), EMFILE) << d->GetError();
        ASSERT_TRUE(d->Decompress(&file)) << d->GetError();
        EXPECT_EQ(d->GetReadFault(), 0);
        EXPECT_EQ(Output(*d), Payload(70000, 5));
    }
}

TEST(CompressedData, FileWithoutDataFailsAtOnceWithEveryKind) {
    TempDir dir;
    WriteBytes(dir / "empty", {});
    CAcquiredFile file((dir / "empty").string());
    CGZipData gzip;
    CBZip2Data bzip2;
    CPKZipData zip(dir.path().string());
    CWaveletImage wavelet;
    CJPEGImage jpeg;
    CJPEG2000Image jpeg2000;
    CT4Image t4;
    for (CCompressedData* d :
         std::initializer_list<CCompressedData*>{&gzip, &bzip2, &zip, &wavelet, &jpeg, &jpeg2000, &t4}) {
        EXPECT_FALSE(d->Decompress(&file)) << d->GetName();
        EXPECT_FALSE(d->Decompress(nullptr));
        EXPECT_FALSE(d->WriteTo(stdout));
    }
}

}  // namespace
}  // namespace halvarn
