// The ".qzc" document: version 30 written byte for byte as its table lays it out (the nested
// records in their own stored forms, which their own tests pin), older versions read with the
// defaults and conversions of the fields they lacked, and damaged files refused without
// allocating what their counts claim.
#include "outputs/tolma_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "imaging/rgb_recipe.h"
#include "navigation/navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::StoreBytes;

// Writes a document's fields by hand, little-endian, as the format's table gives them.
struct Golden {
    Bytes b;
    Golden& I32(int32_t v) { return Raw(&v, 4); }
    Golden& U32(uint32_t v) { return Raw(&v, 4); }
    Golden& I16(int16_t v) { return Raw(&v, 2); }
    Golden& I64(int64_t v) { return Raw(&v, 8); }
    Golden& F32(float v) { return Raw(&v, 4); }
    Golden& F64(double v) { return Raw(&v, 8); }
    // The length goes first: one byte when under 255, otherwise 0xFF and a 16-bit length. "form"
    // gives 04 and four letters; 300 bytes give FF 2C 01 and then the text. There is no longer
    // form here, so the length must fit 16 bits.
    Golden& Text(const std::string& s) {
        if (s.size() < 0xFF) {
            b.push_back(uint8_t(s.size()));
        } else {
            b.push_back(0xFF);
            I16(int16_t(uint16_t(s.size())));
        }
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Golden& Append(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // Copies the value as it lies in memory, so the bytes come out little-endian because the host
    // is. Writing one value at a time also keeps struct padding out.
    Golden& Raw(const void* p, size_t n) {
        const auto* bytes = static_cast<const uint8_t*>(p);
        b.insert(b.end(), bytes, bytes + n);
        return *this;
    }
};

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The documents these tests make are the reader's fuzzing seeds when HALVARN_FUZZ_SEED_DIR
// names a folder (fuzz/make_tolma_document_corpus.sh).
void KeepSeed(const std::string& name, const Bytes& bytes) {
    if (const char* dir = std::getenv("HALVARN_FUZZ_SEED_DIR"); dir && *dir) WriteAll(fs::path(dir) / name, bytes);
}

// A document with every field away from its default; texts hold Windows-1252 bytes.
void Fill(CTolmaDocument& doc) {
    doc.spacecraftCode = 52;
    doc.dataType = 9;
    doc.imageType = 5;
    doc.acquisitionTime = 1700000000;
    doc.timeZoneBias = -3600;
    doc.oldSpacecraftText = "dropped on writing";
    for (int i = 0; i < CTolmaDocument::kFileNames; ++i) doc.fileNames[i] = "name" + std::to_string(i);
    // Comes after the loop, which has just put "name1" here; the golden bytes expect this text at
    // index 1.
    doc.fileNames[CTolmaDocument::kDataImage] = "Met\xE9o.qzd";
    doc.viewA = 7;
    doc.viewScale = 1.5f;
    doc.viewOffsetX = -12;
    doc.viewOffsetY = 300;
    doc.viewB = 2;
    doc.rangeStart = 10;
    doc.rangeEnd = 200;
    doc.viewFactor = 0.25;
    doc.rangeValue = 9;
    doc.viewC = -2.5;
    doc.viewD = 4;
    TPlaneCharacteristics plane;
    plane.bandType = TPlaneCharacteristics::kInfraRed;
    plane.channelNumber = 9;
    plane.wavelength = 10.8;
    doc.characteristics.AddPlane(&plane);
    doc.characteristics.bitsPerPixel = 8;
    doc.navigation = CNavigation::CreateByType(CNavigation::kTypeXRIT);
    doc.navigation->divisor = 2.0;
    CCalibration* cal = CCalibration::CreateByType(CCalibration::kTypeBase);
    cal->InitialiseFromFormat(2, 10, true);
    cal->SetCountScaling(4, 0);
    doc.calibrations.SetAt(0, cal);
    doc.overlays.AddOverlay(true, "Rivers", 0xFF0000, COverlay::kDot, COverlay::kThick);
    doc.overlays.folder = "/usr/share/maps";  // never written
    doc.overlaysFlag = 1;
    doc.dataTime = 5000000000LL;  // beyond 32 bits
    doc.spacecraftName = "M\xE9t\xE9osat";
    doc.viewE = 500;
    doc.formText = "form";
    doc.viewF = "F";
    doc.viewG = 6;
    doc.viewH = 8;
    doc.productTypeName = "Fog";
    doc.viewI = 11;
    doc.viewJ = std::string(300, 'j');  // the 16-bit length form
    doc.recipe = std::make_unique<CRGBRecipe>();
    doc.recipe->name = "Airmass";
    doc.recipe->GetPlane(1).formula.expression = "ch(6)";
}

// The nested records' own stored forms, as the document must embed them.
Bytes Nested(CTolmaDocument& doc, int which) {
    switch (which) {
    case 0: return StoreBytes(doc.characteristics);
    case 1: return StoreBytes(*doc.navigation);
    case 2: return StoreBytes(doc.calibrations);
    case 3: {
        // A copy is emptied rather than the document, whose folder must still be set when Save
        // runs: the test then checks that Save itself empties it.
        COverlays written(doc.overlays);
        written.folder.clear();
        return StoreBytes(written);
    }
    default: return StoreBytes(*doc.recipe);
    }
}

Bytes GoldenVersion30(CTolmaDocument& doc) {
    Golden g;
    // Version, spacecraft, data type, image type, acquisition time and bias take 24 bytes. The
    // empty text after them stands in the place of oldSpacecraftText, whose content does not reach
    // the file.
    g.I32(30).I32(52).I32(9).I32(5).U32(1700000000).I32(-3600).Text("");
    for (int i = 0; i < 9; ++i) g.Text(i == 1 ? "Met\xE9o.qzd" : "name" + std::to_string(i));
    g.I32(7).F32(1.5f).I16(-12).I16(300);
    g.I32(2).I32(10).I32(200).F64(0.25).I32(9);
    g.F64(-2.5).I32(4);
    g.Append(Nested(doc, 0));
    // A 32-bit 1 announces that a navigation follows; a document without one stores 0 and goes
    // straight on to the calibrations, as the fresh document below shows. The recipe at the end
    // works the same way.
    g.I32(1).Append(Nested(doc, 1));
    g.Append(Nested(doc, 2));
    g.Append(Nested(doc, 3));
    g.I32(1).I64(5000000000LL).Text("M\xE9t\xE9osat").I32(500).Text("form");
    g.Text("F").I32(6).I32(8).Text("Fog").I32(11).Text(std::string(300, 'j'));
    g.I32(1).Append(Nested(doc, 4));
    return g.b;
}

class TolmaDocumentFile : public ::testing::Test {
protected:
    fs::path Path(const char* name) const { return dir.path() / name; }
    test::TempDir dir;
};

// Goes from document to bytes, back to a document and to bytes again, comparing each file with the
// same golden bytes. The second comparison also covers the fields that have no check of their own
// after loading.
TEST_F(TolmaDocumentFile, Version30IsWrittenByteForByteAndReadsBackWhole) {
    CTolmaDocument doc;
    Fill(doc);
    const Bytes golden = GoldenVersion30(doc);
    ASSERT_TRUE(doc.Save(Path("a.qzc").string(), false));
    EXPECT_EQ(ReadAll(Path("a.qzc")), golden);
    KeepSeed("full-30", golden);
    EXPECT_EQ(doc.overlays.folder, "") << "the folder is emptied in the document";

    CTolmaDocument loaded;
    ASSERT_TRUE(loaded.Load(Path("a.qzc").string(), true));
    EXPECT_EQ(loaded.fileNames[CTolmaDocument::kDataImage], "Met\xE9o.qzd");
    EXPECT_EQ(loaded.spacecraftName, "M\xE9t\xE9osat");
    EXPECT_EQ(loaded.dataTime, 5000000000LL);
    EXPECT_EQ(loaded.viewOffsetX, -12) << "version 30 offsets are not scaled";
    EXPECT_EQ(loaded.rangeEnd, 200) << "version 30 ranges are not divided";
    EXPECT_EQ(loaded.overlaysFlag, 1);
    ASSERT_NE(loaded.GetNavigation(), nullptr);
    EXPECT_DOUBLE_EQ(loaded.GetNavigation()->divisor, 2.0);
    ASSERT_NE(loaded.calibrations.GetAt(0), nullptr);
    EXPECT_EQ(loaded.calibrations.GetAt(0)->GetCountScale(), 4);
    ASSERT_NE(loaded.GetRGBRecipe(), nullptr);
    EXPECT_EQ(loaded.GetRGBRecipe()->name, "Airmass");
    ASSERT_TRUE(loaded.Save(Path("b.qzc").string(), false));
    EXPECT_EQ(ReadAll(Path("b.qzc")), golden);

    // A copy is deep and writes the same bytes.
    CTolmaDocument copy(loaded);
    EXPECT_NE(copy.GetNavigation(), loaded.GetNavigation());
    ASSERT_TRUE(copy.Save(Path("c.qzc").string(), false));
    EXPECT_EQ(ReadAll(Path("c.qzc")), golden);

    // Clearing the image content keeps the names, the view settings and the texts.
    loaded.ClearImageContent();
    EXPECT_EQ(loaded.GetNavigation(), nullptr);
    EXPECT_EQ(loaded.GetRGBRecipe(), nullptr);
    EXPECT_EQ(loaded.calibrations.GetCount(), 0);
    EXPECT_TRUE(loaded.characteristics.GetPlanes().empty());
    EXPECT_EQ(loaded.viewE, 500);
    EXPECT_EQ(loaded.formText, "form");
    EXPECT_EQ(loaded.fileNames[7], "name7");

    // A fresh document: the defaults, without navigation or recipe.
    CTolmaDocument fresh;
    Golden g;
    g.I32(30).I32(0).I32(0).I32(0).U32(0).I32(0).Text("");
    for (int i = 0; i < 9; ++i) g.Text("");
    g.I32(3).F32(1.0f).I16(0).I16(0).I32(1).I32(-1).I32(-1).F64(1.0).I32(0).F64(0.0).I32(1);
    g.Append(StoreBytes(fresh.characteristics)).I32(0).Append(StoreBytes(fresh.calibrations));
    COverlays overlays;
    overlays.folder.clear();
    g.Append(StoreBytes(overlays));
    g.I32(0).I64(0).Text("").I32(1000).Text("").Text("").I32(-1).I32(-1).Text("").I32(0).Text("").I32(0);
    ASSERT_TRUE(fresh.Save(Path("d.qzc").string(), false));
    EXPECT_EQ(ReadAll(Path("d.qzc")), g.b);
    KeepSeed("fresh-30", g.b);
}

// A hand-made document of an older version: the fields 1 to 14 and what that version holds.
struct Old {
    int32_t version;
    int32_t dataType = 8;
    uint32_t acquisition = 1000000;
    // With no stored data time, data type 8 is expected to give acquisition minus bias, 1000000 -
    // 3600 = 996400, while the cases with types 12 and 13 expect 1000000 unchanged.
    int32_t bias = 3600;
    float scale = 1.5f;
    // Times the scale of 1.5 these give 10.5 and -10.5, expected as 10 and -10 for files before
    // version 16. Rounding down would give -11 for the second, so the pair checks both signs.
    int16_t offsetX = 7, offsetY = -7;
    // Divided by 200 these give 2, 5 and 2, and the expected range is 2 to 4: the end is the
    // quotient less one. With an end of 599 both quotients are 2, nothing remains, and the range
    // is expected as -1 to -1.
    int32_t rangeStart = 400, rangeEnd = 1000, rangeValue = 450;
    int32_t overlaysFlag = 0;  // version 12 and later
    int64_t dataTime = 0;      // version 14 and later
    int32_t pairs = 0;         // versions 6 to 8
};

// Each step adds the fields that came in with a version, so the steps have to stay in file order.
// The last field written is version 21's, and the cases go up to version 22.
Bytes MakeOld(const Old& o) {
    Golden g;
    g.I32(o.version).I32(34).I32(o.dataType).I32(2).U32(o.acquisition).I32(o.bias).Text("COMS");
    for (int i = 0; i < 7; ++i) g.Text("f" + std::to_string(i));
    if (o.version >= 2) g.Text("f7");
    if (o.version >= 3) g.Text("f8.enh");
    if (o.version >= 4) g.I32(5);
    if (o.version >= 5) g.F32(o.scale).I16(o.offsetX).I16(o.offsetY);
    // The values of the pairs are not looked at afterwards. What matters is that the reader steps
    // over the count and the pairs, 4 + 3 * 8 = 28 bytes for three of them, or the ranges behind
    // them come out wrong.
    if (o.version >= 6 && o.version <= 8) {
        g.I32(o.pairs);
        for (int i = 0; i < o.pairs; ++i) g.I32(i).I32(-i);
    }
    if (o.version >= 7) g.I32(2).I32(o.rangeStart).I32(o.rangeEnd).F64(0.5).I32(o.rangeValue);
    if (o.version >= 8) g.F64(3.0).I32(9);
    if (o.version >= 9) g.Append(StoreBytes(*std::make_unique<CImageCharacteristics>()));
    if (o.version >= 10) {
        auto nav = CNavigation::CreateByType(CNavigation::kTypeXRIT);
        g.I32(1).Append(StoreBytes(*nav));
        CCalibrationArray none;
        g.Append(StoreBytes(none));
    }
    if (o.version >= 11) {
        COverlays overlays;  // no overlay in the list: distinguishable from the built-in ones
        overlays.folder.clear();
        g.Append(StoreBytes(overlays));
    }
    if (o.version >= 12) g.I32(o.overlaysFlag);
    // Version 14 alone has a 32-bit data time. Its case uses 3000000000, above the signed limit of
    // 2147483647, so reading it as signed would give -1294967296.
    if (o.version == 14) g.U32(uint32_t(o.dataTime));
    if (o.version >= 15) g.I64(o.dataTime);
    if (o.version >= 17) g.Text("");
    if (o.version >= 18) g.I32(1000);
    if (o.version >= 21) g.Text("");
    return g.b;
}

TEST_F(TolmaDocumentFile, OlderVersionsReadWithTheirDefaultsAndConversions) {
    struct Case {
        const char* what;
        Old old;
        int16_t offsetX, offsetY;
        int32_t rangeStart, rangeEnd, rangeValue;
        // Five built-in overlays are expected before version 11, whose files hold none; from 11 on
        // the stored empty list counts and gives 0.
        size_t overlays;
        // Stored from version 12 on. A version 11 file has overlays but no flag and is expected to
        // read as 1, while older files read as 0.
        int32_t overlaysFlag;
        int64_t dataTime;
        bool navigation;
    } cases[] = {
        // Offsets scaled (before 16), ranges divided by 200 (before 23), LRIT stored local time.
        {"13, LRIT", {13}, 10, -10, 2, 4, 2, 0, 0, 1000000 - 3600, true},
        {"22, equal quotients", {.version = 22, .dataType = 13, .rangeStart = 400, .rangeEnd = 599},
         7, -7, -1, -1, 2, 0, 0, 1000000, true},
        {"22, stored data time", {.version = 22, .dataTime = 123456789}, 7, -7, 2, 4, 2, 0, 0, 123456789, true},
        {"14, 32-bit data time", {.version = 14, .dataTime = 3000000000LL}, 10, -10, 2, 4, 2, 0, 0, 3000000000LL, true},
        {"12, flag stored", {.version = 12, .overlaysFlag = 1}, 10, -10, 2, 4, 2, 0, 1, 1000000 - 3600, true},
        {"11, overlays read", {.version = 11}, 10, -10, 2, 4, 2, 0, 1, 1000000 - 3600, true},
        {"10, built-in overlays", {.version = 10, .dataType = 12}, 10, -10, 2, 4, 2, 5, 0, 1000000, true},
        {"7, legacy pairs", {.version = 7, .pairs = 3}, 10, -10, 2, 4, 2, 5, 0, 1000000 - 3600, false},
        {"5, no ranges", {.version = 5}, 10, -10, -1, -1, 0, 5, 0, 1000000 - 3600, false},
        {"1, names only", {.version = 1}, 0, 0, -1, -1, 0, 5, 0, 1000000 - 3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Path("old.qzc"), MakeOld(c.old));
        KeepSeed("old-" + std::to_string(c.old.version) + "-" + std::to_string(&c - cases), MakeOld(c.old));
        CTolmaDocument doc;
        doc.viewE = 77;  // fields a version lacks take their defaults, not what was there
        doc.formText = "left over";
        ASSERT_TRUE(doc.Load(Path("old.qzc").string(), true));
        // Loading keeps the number found in the file; it becomes 30 when the document is saved, as
        // the end of this test checks.
        EXPECT_EQ(doc.version, c.old.version);
        EXPECT_EQ(doc.viewOffsetX, c.offsetX);
        EXPECT_EQ(doc.viewOffsetY, c.offsetY);
        EXPECT_EQ(doc.rangeStart, c.rangeStart);
        EXPECT_EQ(doc.rangeEnd, c.rangeEnd);
        EXPECT_EQ(doc.rangeValue, c.rangeValue);
        EXPECT_EQ(doc.overlays.overlays.size(), c.overlays);
        EXPECT_EQ(doc.overlaysFlag, c.overlaysFlag);
        EXPECT_EQ(doc.dataTime, c.dataTime);
        EXPECT_EQ(doc.GetNavigation() != nullptr, c.navigation);
        EXPECT_EQ(doc.fileNames[6], "f6");
        EXPECT_EQ(doc.fileNames[8], c.old.version >= 3 ? "f8.enh" : "");
        EXPECT_EQ(doc.viewA, c.old.version >= 4 ? 5 : 3);
        EXPECT_EQ(doc.viewD, c.old.version >= 8 ? 9 : 1);
        EXPECT_EQ(doc.spacecraftName, "");
        EXPECT_EQ(doc.viewE, 1000);
        EXPECT_EQ(doc.formText, "");
        EXPECT_EQ(doc.viewF, "");
        EXPECT_EQ(doc.viewJ, "");
        EXPECT_EQ(doc.viewG, -1);
        EXPECT_EQ(doc.viewH, -1);
        EXPECT_EQ(doc.productTypeName, "");
        EXPECT_EQ(doc.viewI, 0);
        EXPECT_EQ(doc.GetRGBRecipe(), nullptr);
    }

    // Saving an older document writes version 30, field 7 empty.
    WriteAll(Path("old.qzc"), MakeOld({12}));
    CTolmaDocument doc;
    ASSERT_TRUE(doc.Load(Path("old.qzc").string(), true));
    EXPECT_EQ(doc.oldSpacecraftText, "");
    ASSERT_TRUE(doc.Save(Path("new.qzc").string(), false));
    const Bytes saved = ReadAll(Path("new.qzc"));
    // Guards the indexing below: six fields of 4 bytes fill offsets 0 to 23, the length of field 7
    // is at 24 and the length of "f0" at 25.
    ASSERT_GT(saved.size(), 25u);
    EXPECT_EQ(saved[0], 30);
    EXPECT_EQ(saved[24], 0) << "field 7 is an empty text";
    EXPECT_EQ(saved[25], 2) << "followed by the first file name";
    EXPECT_EQ(doc.version, 30);
}

TEST_F(TolmaDocumentFile, DamagedFilesAreRefusedAndLeaveADocumentWithItsDefaults) {
    CTolmaDocument source;
    Fill(source);
    const Bytes golden = GoldenVersion30(source);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // The cuts fall in different places: 0 leaves nothing, 3 leaves part of the version, 30 stops
    // before the last character of "name0" (length at 25, text at 26 to 30), and the last one
    // drops a single byte.
    for (size_t cut : {size_t(0), size_t(3), size_t(30), golden.size() / 2, golden.size() - 1})
        cases.push_back({"cut short", Bytes(golden.begin(), golden.begin() + cut)});
    // Counts and lengths claiming more than the file holds.
    Old pairs{7};
    pairs.pairs = 0;
    Bytes manyPairs = MakeOld(pairs);
    // After fields 1 to 6, "COMS", seven names, "f7", "f8.enh", view integer A, scale and offsets.
    const size_t pairCount = 24 + 5 + 21 + 3 + 7 + 4 + 8;
    ASSERT_EQ(manyPairs[pairCount], 0);
    // Together with the 0x7F below this makes 0x7FFFFFFF, or 2147483647 pairs, which at 8 bytes
    // each would be about 17 GB.
    manyPairs[pairCount] = 0xFF, manyPairs[pairCount + 1] = 0xFF, manyPairs[pairCount + 2] = 0xFF;
    manyPairs[pairCount + 3] = 0x7F;
    cases.push_back({"pair count", manyPairs});
    Bytes negative = manyPairs;
    // All four bytes are now 0xFF, which reads as -1; a check against an upper limit alone would
    // let it through.
    negative[pairCount + 3] = 0xFF;
    cases.push_back({"negative pair count", negative});
    Golden longText;
    longText.I32(30).I32(0).I32(0).I32(0).U32(0).I32(0);
    // Put in by hand, as Golden::Text has no 32-bit form: 0xFF and then 0xFFFF lead on to a 32-bit
    // length, here 0x7FFFFFFE or 2147483646, with no text behind it.
    longText.b.insert(longText.b.end(), {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F});  // a 2 GB text
    cases.push_back({"text length", longText.b});
    Golden unknownNavigation;  // a navigation of a type id no class answers to
    unknownNavigation.I32(10).I32(0).I32(0).I32(0).U32(0).I32(0).Text("");
    for (int i = 0; i < 9; ++i) unknownNavigation.Text("");
    unknownNavigation.I32(3).F32(1.0f).I16(0).I16(0).I32(1).I32(-1).I32(-1).F64(1.0).I32(0).F64(0.0).I32(1);
    unknownNavigation.Append(StoreBytes(*std::make_unique<CImageCharacteristics>())).I32(1).I32(999).I32(0);
    cases.push_back({"unknown navigation", unknownNavigation.b});
    cases.push_back({"empty file", {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Path("bad.qzc"), c.bytes);
        CTolmaDocument doc;
        // Filled first, so that the defaults checked below can come from nothing but the failed
        // load. The second argument is false here and the reset is still expected, unlike for a
        // missing file.
        Fill(doc);
        EXPECT_FALSE(doc.Load(Path("bad.qzc").string(), false));
        EXPECT_EQ(doc.spacecraftCode, 0);
        EXPECT_EQ(doc.fileNames[CTolmaDocument::kDataImage], "");
        EXPECT_EQ(doc.GetNavigation(), nullptr);
        EXPECT_EQ(doc.GetRGBRecipe(), nullptr);
        EXPECT_EQ(doc.viewE, 1000);
    }

    // A missing file leaves the document as it was, unless the caller asks for the reset.
    CTolmaDocument doc;
    Fill(doc);
    EXPECT_FALSE(doc.Load(Path("missing.qzc").string(), false));
    EXPECT_EQ(doc.spacecraftCode, 52);
    EXPECT_FALSE(doc.Load(Path("missing.qzc").string(), true));
    EXPECT_EQ(doc.spacecraftCode, 0);

    // A save that cannot write leaves nothing behind and the earlier file as it was.
    EXPECT_FALSE(doc.Save((dir.path() / "no such folder" / "x.qzc").string(), false));
    WriteAll(Path("kept.qzc"), golden);
    // Takes write permission from the folder and not from the file, so a save that merely reopened
    // kept.qzc would still succeed. The refusal expected below means that saving needs to create
    // or replace an entry in the folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool saved = doc.Save(Path("kept.qzc").string(), false);
    // Restored right after the save, because without write permission on the folder its files
    // could not be deleted at cleanup.
    fs::permissions(dir.path(), fs::perms::owner_all);
    // Root ignores these permissions and the save may succeed, so the checks are skipped there.
    // The document was reset above, so a save that did go through would no longer match the golden
    // bytes.
    if (getuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(ReadAll(Path("kept.qzc")), golden);
    }
}

TEST(TolmaDocument, NamesSpacecraftDataAndImageTypes) {
    CTolmaDocument doc;
    // The document's own name goes before the one found by code, as the two entries for 57 show.
    // Code 0 has the name "None", which is not the same as unknown.
    const struct {
        int32_t code;
        const char* name;
        const char* text;
    } spacecraft[] = {{57, "", "GEO-KOMPSAT-2A"}, {57, "Own name", "Own name"}, {15, "", "(unknown satellite)"},
                      {74, "", "(unknown satellite)"}, {-1, "", "(unknown satellite)"}, {0, "", "None"}};
    for (const auto& s : spacecraft) {
        doc.spacecraftCode = s.code;
        doc.spacecraftName = s.name;
        EXPECT_EQ(doc.GetSpacecraftName(), s.text) << s.code;
    }
    // Type 5 has two names, CHRPT for spacecraft 12 and HRPT for 7, so the code must be set along
    // with the type.
    const struct {
        int32_t type, spacecraftCode;
        bool capitalised, parenthesised;
        const char* text;
    } dataTypes[] = {{0, 0, true, false, "None"},     {0, 0, false, false, "none"},    {2, 0, false, false, "fax"},
                     {5, 12, true, false, "CHRPT"},   {5, 7, true, false, "HRPT"},     {23, 0, true, false, "FCI"},
                     {24, 0, true, true, "(unknown type)"}, {24, 0, false, false, "unknown format"}};
    for (const auto& d : dataTypes) {
        doc.dataType = d.type;
        doc.spacecraftCode = d.spacecraftCode;
        EXPECT_EQ(doc.GetDataTypeName(d.capitalised, d.parenthesised), d.text) << d.type;
    }
    // Type 8 shows the stored product name when there is one and falls back to "Product" when it
    // is empty.
    const struct {
        int32_t type;
        const char* productName;
        bool capitalised;
        const char* text;
    } imageTypes[] = {{5, "", true, "Multi-plane"}, {2, "", false, "infra-red"}, {8, "", true, "Product"},
                      {8, "Fog", true, "Fog"},      {23, "", false, "density-slice product"},
                      {20, "", false, "SST product"}, {9, "", true, "Unknown type"}};
    for (const auto& t : imageTypes) {
        doc.imageType = t.type;
        doc.productTypeName = t.productName;
        EXPECT_EQ(doc.GetImageTypeName(t.capitalised, false), t.text) << t.type;
    }
    doc.characteristics.firstPalette = 1;
    doc.imageType = 7;
    EXPECT_EQ(doc.GetImageTypeName(true, true), "Classification, with palette");
}

}  // namespace
}  // namespace halvarn
