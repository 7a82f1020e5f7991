/*
 * Pins the stored form of an image's characteristics and of its planes, down to single bytes, and
 * the loading of older forms. Records filled from Plane() are turned into bytes by StoreBytes(),
 * then compared with fixed values or read back through a CArchiveStream in load mode. Whole
 * numbers are stored with the low byte first. A load either replaces the record or throws and
 * leaves it as it was.
 */
#include "imaging/image_characteristics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

using Bytes = std::vector<uint8_t>;

using test::StoreBytes;

// Derives the fields from the band so that most differ and a swapped pair shows up: band 2 gives
// source index 20, unit 2 and channel 5.
TPlaneCharacteristics Plane(int32_t band, const std::string& name = {}, const std::string& description = {}) {
    TPlaneCharacteristics p;
    p.sourceIndex = band * 10;
    p.bandType = band;
    p.calibrationUnit = band == 2 ? 2 : 1;
    p.channelNumber = band + 3;
    p.wavelength = 10.8;
    p.channelName = name;
    p.description = description;
    return p;
}

TEST(ImageCharacteristics, PlanesAreNumberedInTheOrderAdded) {
    CImageCharacteristics record;
    EXPECT_FALSE(record.AddPlane(nullptr));
    // The bands are out of order on purpose: the keys 0, 1, 2 must follow the order of adding, not
    // the band.
    for (int band : {2, 1, 9}) {
        const TPlaneCharacteristics p = Plane(band);
        ASSERT_TRUE(record.AddPlane(&p));
    }
    ASSERT_EQ(record.GetPlanes().size(), 3u);
    EXPECT_EQ(record.GetPlanes().at(0).bandType, 2);
    EXPECT_EQ(record.GetPlanes().at(1).bandType, 1);
    EXPECT_EQ(record.GetPlanes().at(2).bandType, 9);
    record.bitsPerPixel = 8;
    record.Reset();
    EXPECT_EQ(record.bitsPerPixel, 0);
    // After Reset() the numbering must start again at 0 and not go on from 3.
    const TPlaneCharacteristics p = Plane(3);
    record.AddPlane(&p);
    EXPECT_EQ(record.GetPlanes().begin()->first, 0);
}

TEST(ImageCharacteristics, StoredFormIsExact) {
    CImageCharacteristics record;
    record.bitsPerPixel = 8;
    record.calibrated = 1;
    const TPlaneCharacteristics p = Plane(2);
    record.AddPlane(&p);
    const Bytes bytes = StoreBytes(record);
    ASSERT_EQ(bytes.size(), 78u);
    // Three ints, low byte first: version 5, 8 bits per pixel, calibrated 1.
    const Bytes head = {5, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // The plane record version is the tenth int, at byte 36, and the plane count the eleventh, at
    // byte 40. Both are small, so the low byte is enough to check.
    EXPECT_EQ(bytes[4 * 9], 7) << "plane record version";
    EXPECT_EQ(bytes[4 * 10], 1) << "one plane";
}

// Texts take a one-byte length below 255, then 0xFF and a 16-bit length below 65534, then
// 0xFF 0xFFFF and a 32-bit length.
TEST(ImageCharacteristics, RestoresByteIdenticallyWithEveryTextLengthForm) {
    struct Length {
        size_t length;
        Bytes prefix;
    };
    // The lengths sit on both sides of each limit: 254 is the last with one byte, 255 the first
    // with 16 bits, 65533 (0xFFFD) the last of those and 65534 the first with 32 bits. 70000 is
    // 0x00011170, stored as 70 11 01 00.
    const Length lengths[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Length& l : lengths) {
        SCOPED_TRACE(l.length);
        CImageCharacteristics record;
        record.bitsPerPixel = 32;
        record.navigated = 1;
        record.projected = 3;
        record.firstPalette = 4;
        record.secondPalette = 5;
        record.firstFurther = 6;
        record.secondFurther = 7;
        // The long text is the name in one plane and the description in the other, so both fields
        // go through every length form and what follows them must still be found.
        const TPlaneCharacteristics a = Plane(6, std::string(l.length, 'n'), "red");
        const TPlaneCharacteristics b = Plane(7, "green", std::string(l.length, 'd'));
        record.AddPlane(&a);
        record.AddPlane(&b);
        const Bytes bytes = StoreBytes(record);
        // The first plane's channel name follows its index, four ints and the wavelength.
        const size_t at = 4 * 11 + 4 * 5 + 8;
        ASSERT_GT(bytes.size(), at + l.prefix.size());
        EXPECT_TRUE(std::equal(l.prefix.begin(), l.prefix.end(), bytes.begin() + at));

        CImageCharacteristics loaded;
        // The stream takes a pointer to a vector it could change, so it gets a copy and the
        // original stays fit for comparing.
        Bytes in = bytes;
        CArchiveStream ar(&in, CArchiveStream::kLoad);
        loaded.Serialize(ar);
        // Nothing left over means that loading used exactly the bytes that storing wrote.
        EXPECT_EQ(ar.Remaining(), 0u);
        EXPECT_EQ(loaded.GetPlanes(), record.GetPlanes());
        EXPECT_EQ(loaded.secondFurther, 7);
        EXPECT_EQ(loaded.projected, 3);
        EXPECT_EQ(StoreBytes(loaded), bytes);
        CImageCharacteristics copy(loaded);
        EXPECT_EQ(StoreBytes(copy), bytes);
    }
}

TEST(ImageCharacteristics, ShortOrDamagedStreamsLeaveTheRecord) {
    CImageCharacteristics record;
    record.bitsPerPixel = 8;
    const TPlaneCharacteristics a = Plane(1, "VIS006", "visible");
    const TPlaneCharacteristics b = Plane(2, "IR_108", "");
    record.AddPlane(&a);
    record.AddPlane(&b);
    const Bytes bytes = StoreBytes(record);

    CImageCharacteristics target;
    const TPlaneCharacteristics c = Plane(9);
    target.AddPlane(&c);
    const Bytes before = StoreBytes(target);
    // Tries each length from nothing to one byte short. The same target is used throughout, so a
    // partial change from one cut would show up in the comparison.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Bytes part(bytes.begin(), bytes.begin() + cut);
        CArchiveStream ar(&part, CArchiveStream::kLoad);
        EXPECT_THROW(target.Serialize(ar), CArchiveException) << "cut at " << cut;
        ASSERT_EQ(StoreBytes(target), before) << "cut at " << cut;
    }
    // A plane count the stream cannot hold.
    Bytes huge = bytes;
    // The count 2 becomes 0x7F0000FF, or 2130706687. It is still positive, so a check for negative
    // counts alone would not catch it; the load has to compare it with the bytes that remain.
    huge[4 * 10] = 0xFF;
    huge[4 * 10 + 3] = 0x7F;
    CArchiveStream ar(&huge, CArchiveStream::kLoad);
    EXPECT_THROW(target.Serialize(ar), CArchiveException);
    EXPECT_EQ(StoreBytes(target), before);
}

TEST(ImageCharacteristics, OlderFormsLoad) {
    // Writes the seven ints that every older form here begins with: the version, 8 bits per pixel,
    // calibrated 1, navigated 1 and three zeros.
    auto header = [](CArchiveStream& ar, int32_t version) {
        ar << version << int32_t{8} << int32_t{1} << int32_t{1} << int32_t{0} << int32_t{0} << int32_t{0};
    };
    CImageCharacteristics record;
    const TPlaneCharacteristics held = Plane(5);
    {
        // Version 2: no planes, the first further value only.
        Bytes bytes;
        {
            CArchiveStream ar(&bytes, CArchiveStream::kStore);
            header(ar, 2);
            // The 42 must arrive in firstFurther, while secondFurther, which this form lacks,
            // reads as 0.
            ar << int32_t{0} << int32_t{42};
        }
        record.AddPlane(&held);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        record.Serialize(ar);
        EXPECT_TRUE(record.GetPlanes().empty()) << "planes held before are removed";
        EXPECT_EQ(record.firstFurther, 42);
        EXPECT_EQ(record.secondFurther, 0);
        EXPECT_EQ(record.navigated, 1);
    }
    {
        // Version 1 with its own short plane records.
        Bytes bytes;
        {
            CArchiveStream ar(&bytes, CArchiveStream::kStore);
            header(ar, 1);
            // The plane count is a 16-bit number here, and each plane is just four ints: its index
            // first and its channel number last. With no wavelength in the stream, the loaded one
            // must be 0.
            ar << int32_t{1} << uint16_t{2};
            ar << int32_t{0} << int32_t{1} << int32_t{1} << int32_t{1};
            ar << int32_t{1} << int32_t{2} << int32_t{2} << int32_t{9};
        }
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        record.Serialize(ar);
        ASSERT_EQ(record.GetPlanes().size(), 2u);
        EXPECT_EQ(record.GetPlanes().at(1).channelNumber, 9);
        EXPECT_EQ(record.GetPlanes().at(1).wavelength, 0.0);
        EXPECT_EQ(ar.Remaining(), 0u);
    }
    // Plane records of versions 5 (no texts) and 6 (the channel name only).
    for (int32_t planeVersion : {5, 6}) {
        Bytes bytes;
        {
            CArchiveStream ar(&bytes, CArchiveStream::kStore);
            header(ar, 3);
            ar << int32_t{0} << int32_t{0} << planeVersion << int32_t{1};
            // The plane's index 4 comes first and must be kept as its key; a loaded plane is not
            // renumbered from 0.
            ar << int32_t{4} << int32_t{0} << int32_t{2} << int32_t{2} << int32_t{9} << 10.8;
            if (planeVersion > 5) ar << std::string("IR_108");
        }
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        record.Serialize(ar);
        ASSERT_EQ(record.GetPlanes().count(4), 1u) << planeVersion;
        EXPECT_EQ(record.GetPlanes().at(4).channelName, planeVersion > 5 ? "IR_108" : "");
        EXPECT_EQ(record.GetPlanes().at(4).wavelength, 10.8);
        EXPECT_EQ(ar.Remaining(), 0u);
    }
}

TEST(ImageCharacteristics, CalibrationUnitNames) {
    struct Row {
        int unit;
        bool abbreviated, capitalised;
        const char* name;
    };
    // Both name lengths and both cases are covered. Unit 5 has the same word long and short, and
    // units outside 1 to 5, here -1, 0 and 7, count as uncalibrated.
    const Row rows[] = {{1, false, true, "Albedo"},         {1, true, true, "Alb"},
                        {2, false, false, "temperature"},   {2, true, true, "Temp"},
                        {3, false, true, "Classification"}, {3, true, false, "class"},
                        {4, false, true, "Reflectance"},    {4, true, true, "Refl"},
                        {5, true, true, "Product"},         {5, false, false, "product"},
                        {-1, false, false, "uncalibrated"}, {0, false, true, "Uncalibrated"},
                        {7, true, true, "Uncal"}};
    for (const Row& r : rows) EXPECT_EQ(GetCalibrationUnitName(r.unit, r.abbreviated, r.capitalised), r.name) << r.unit;
}

}  // namespace
}  // namespace halvarn
