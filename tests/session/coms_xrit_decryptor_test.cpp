// The GK-2A decryptor: DES against the published vector, key messages imported (and refused
// without touching the table in use), files deciphered in place, and the table in the store.
#include "session/coms_xrit_decryptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/registry_helpers.h"
#include "archive_fixtures.h"
#include "gk2a_test_files.h"
#include "platform/registry.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::KeyOf;

constexpr uint64_t kMac = 0x0A1B2C3D4E5Full;

std::vector<uint8_t> KeyHeaderBody(uint32_t number) {
    return {static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 8),
            static_cast<uint8_t>(number)};
}

// A GK-2A file of the data field under the key number, opened as the transport layer does.
std::unique_ptr<CXRITFile> OpenGK2AFile(const fs::path& path, uint32_t keyNumber, const std::vector<uint8_t>& data,
                                        uint64_t bits = 0) {
    test::XritWriter writer(0);
    writer.Text(4, "IMG_FD_001").Record(7, KeyHeaderBody(keyNumber)).Data(data, bits);
    test::WriteFile(path, writer.Bytes());
    auto file = std::make_unique<CXRITStandInFile>(CAcquiredFile::kCOMSXRITFile);
    EXPECT_TRUE(file->Open(path.string(), false));
    return file;
}

CCOMSXRITDecryptor Imported(const std::vector<test::KeyRecord>& records, const fs::path& path) {
    test::WriteFile(path, test::MakeKeyMessage(records, kMac));
    CCOMSXRITDecryptor d;
    EXPECT_TRUE(d.ImportKeyMessage(path.string(), kMac)) << d.GetError();
    return d;
}

// FIPS 81 (ECB example): key 0123456789ABCDEF enciphers "Now is t" to 3FA40E8A984D4815, and a
// file whose data field is that block deciphers back to the text with a cleared key header.
TEST(COMSXRITDecryptor, DESVectorThroughTheFileCipherPath) {
    const auto key = KeyOf(0x0123456789ABCDEFull);
    uint8_t block[8];
    std::memcpy(block, "Now is t", 8);
    ASSERT_TRUE(DESEncryptBlocks(key, block, 8, nullptr));
    EXPECT_EQ(test::KeyOf(0x3FA40E8A984D4815ull), (CCOMSXRITDecryptor::Key{block[0], block[1], block[2], block[3],
                                                                         block[4], block[5], block[6], block[7]}));

    test::TempDir dir;
    // The key comes in through a key message, as the operator imports it.
    CCOMSXRITDecryptor d = Imported({{9, key}}, dir / "ekm.bin");
    // A trailing partial block stays as it came.
    std::vector<uint8_t> field(block, block + 8);
    field.insert(field.end(), {0xAA, 0xBB, 0xCC});
    auto file = OpenGK2AFile(dir / "f.lrit", 9, field);
    ASSERT_TRUE(file->IsEncrypted(false));
    ASSERT_TRUE(d.DecryptFile(file.get())) << d.GetError();

    CXRITStandInFile again(CAcquiredFile::kCOMSXRITFile);
    ASSERT_TRUE(again.Open((dir / "f.lrit").string(), false));
    std::vector<uint8_t> data;
    uint64_t size = 0;
    ASSERT_TRUE(again.ReadData(data, size, 1, true));
    EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "Now is t");
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.end()), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    TGK2AKeyHeader header;
    ASSERT_TRUE(ReadGK2AKeyHeader(again, &header));
    EXPECT_EQ(header.keyNumber, 0u);
    EXPECT_FALSE(again.IsEncrypted(false));
}

// n records give n keys, also with bytes after the last record; a later record of a number
// wins; the validity start is the BCD date block, taken as UTC.
TEST(COMSXRITDecryptor, ImportReadsEveryRecord) {
    test::TempDir dir;
    const std::vector<test::KeyRecord> records = {
        {1, KeyOf(0x1111111111111111ull)}, {2, KeyOf(0x2222222222222222ull)}, {300, KeyOf(0x3030303030303030ull)}};
    for (size_t extra : {size_t{0}, size_t{3}, size_t{17}}) {
        SCOPED_TRACE(extra);
        test::WriteFile(dir / "ekm", test::MakeKeyMessage(records, kMac, {0x20, 0x24, 0x03, 0x15, 0x09, 0x30, 0}, extra));
        CCOMSXRITDecryptor d;
        ASSERT_TRUE(d.ImportKeyMessage((dir / "ekm").string(), kMac)) << d.GetError();
        EXPECT_EQ(d.GetKeyCount(), 3u);
        EXPECT_EQ(d.GetKeys().at(300), KeyOf(0x3030303030303030ull));
        EXPECT_EQ(d.GetValidFrom().GetTime(), UTCSecondsFromDate(2024, 3, 15, 9, 30, 0));
        EXPECT_GT(d.GetImported().GetTime(), UTCSecondsFromDate(2024, 1, 1, 0, 0, 0));
        EXPECT_EQ(d.GetLastImportMACAddress(), "0A1B2C3D4E5F");
        EXPECT_EQ(d.GetLastImportFile(), (dir / "ekm").string());
    }
    CCOMSXRITDecryptor d = Imported({{5, KeyOf(1)}, {5, KeyOf(2)}}, dir / "dup");
    EXPECT_EQ(d.GetKeyCount(), 1u);
    EXPECT_EQ(d.GetKeys().at(5), KeyOf(2));
}

// A refused import keeps the table, times and names of the last good one and says why.
TEST(COMSXRITDecryptor, RefusedImportKeepsThePreviousTable) {
    test::TempDir dir;
    CCOMSXRITDecryptor d = Imported({{1, KeyOf(0x0101010101010101ull)}, {2, KeyOf(7)}}, dir / "good");
    const int64_t imported = d.GetImported().GetTime();

    std::vector<uint8_t> badCrc = test::MakeKeyMessage({{3, KeyOf(3)}}, kMac);
    badCrc[12] ^= 0x01;
    test::WriteFile(dir / "crc", badCrc);
    test::WriteFile(dir / "mac", test::MakeKeyMessage({{3, KeyOf(3)}, {4, KeyOf(4)}, {5, KeyOf(5)}}, kMac ^ 0x10));  // DES ignores each byte's low bit
    test::WriteFile(dir / "short", {0x20, 0x24, 0x03, 0x15, 0x09});
    test::WriteFile(dir / "empty", {});
    const struct {
        const char* name;
        const char* error;
    } cases[] = {{"crc", "CRC check failed"},
                 {"mac", "Decryption error"},
                 {"short", "File too short or not accessible"},
                 {"empty", "File is empty"},
                 {"missing", "File too short or not accessible"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(d.ImportKeyMessage((dir / c.name).string(), kMac));
        EXPECT_EQ(d.GetError(), c.error);
        EXPECT_EQ(d.GetKeyCount(), 2u);
        EXPECT_EQ(d.GetKeys().at(1), KeyOf(0x0101010101010101ull));
        EXPECT_EQ(d.GetLastImportFile(), (dir / "good").string());
        EXPECT_EQ(d.GetImported().GetTime(), imported);
    }
}

// The key is chosen by the low 16 bits of the key number; a number without a key, a header
// that claims more data than the file holds, and an empty field fail with the file untouched.
TEST(COMSXRITDecryptor, KeySelectionAndRefusedFiles) {
    test::TempDir dir;
    const auto key = KeyOf(0x133457799BBCDFF1ull);
    CCOMSXRITDecryptor d = Imported({{4464, key}}, dir / "ekm");
    const std::vector<uint8_t> plain = test::Payload(64, 3);
    auto file = OpenGK2AFile(dir / "a.lrit", 70000, test::Encipher(plain, key));
    ASSERT_TRUE(d.DecryptFile(file.get())) << d.GetError();
    std::vector<uint8_t> data;
    uint64_t size = 0;
    ASSERT_TRUE(file->ReadData(data, size, 1, true));
    EXPECT_EQ(data, plain);

    const struct {
        const char* name;
        uint32_t keyNumber;
        size_t bytes;
        uint64_t bits;
        const char* error;
    } cases[] = {{"nokey", 4465, 64, 0, "Decryption key not found in database"},
                 {"huge", 4464, 64, uint64_t{1} << 40, "Encrypted data size not as expected"},
                 {"beyond", 4464, 64, 65 * 8, "Encrypted data size not as expected"},
                 {"empty", 4464, 0, 0, "File is empty"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = OpenGK2AFile(dir / c.name, c.keyNumber, test::Payload(c.bytes, 1), c.bits);
        const std::vector<uint8_t> before = test::FileBytes(dir / c.name);
        EXPECT_FALSE(d.DecryptFile(f.get()));
        EXPECT_EQ(d.GetError(), c.error);
        EXPECT_EQ(test::FileBytes(dir / c.name), before);
        EXPECT_TRUE(f->IsEncrypted(false));
    }
    EXPECT_FALSE(d.DecryptFile(nullptr));
    EXPECT_EQ(d.GetError(), "No file details supplied");
}

// The table lives in the store as the settings page and other tools expect it: times as 8
// little-endian bytes, one 8-byte value per key named by its decimal number under "Keys",
// and a smaller table saved later leaves no old keys behind.
TEST(COMSXRITDecryptor, StoreLayout) {
    test::TempDir dir;
    CCOMSXRITDecryptor d = Imported({{7, KeyOf(0x0102030405060708ull)}, {65535, KeyOf(9)}}, dir / "ekm");
    const std::string key = "Software\\Halvarn\\Test\\Decryptor";
    ASSERT_TRUE(d.Save(RegCurrentUser(), key, nullptr));

    HKEY h = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), key + "\\Keys", &h, nullptr, false), 0);
    uint8_t bytes[8] = {};
    ASSERT_EQ(ReadRegistryBinary(h, "7", bytes, 8), 0);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[7], 8);
    EXPECT_EQ(ReadRegistryBinary(h, "65535", bytes, 8), 0);
    CloseRegistryKey(h);
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), key, &h, nullptr, false), 0);
    ASSERT_EQ(ReadRegistryBinary(h, "Valid from", bytes, 8), 0);
    int64_t seconds = 0;
    for (int i = 7; i >= 0; --i) seconds = seconds << 8 | bytes[i];
    EXPECT_EQ(seconds, UTCSecondsFromDate(2024, 3, 15, 9, 30, 0));
    std::string mac;
    EXPECT_EQ(ReadRegistryString(h, "Last import MAC address", &mac, ""), 0);
    EXPECT_EQ(mac, "0A1B2C3D4E5F");
    CloseRegistryKey(h);

    CCOMSXRITDecryptor loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_EQ(loaded.GetKeys(), d.GetKeys());
    EXPECT_EQ(loaded.GetValidFrom().GetTime(), d.GetValidFrom().GetTime());
    EXPECT_EQ(loaded.GetLastImportFile(), d.GetLastImportFile());

    CCOMSXRITDecryptor smaller = Imported({{8, KeyOf(1)}}, dir / "ekm2");
    ASSERT_TRUE(smaller.Save(RegCurrentUser(), key, nullptr));
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_EQ(loaded.GetKeyCount(), 1u);
    EXPECT_TRUE(loaded.HasKey(8));
}

}  // namespace
}  // namespace halvarn
