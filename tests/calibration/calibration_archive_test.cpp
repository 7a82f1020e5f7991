// Stored calibrations and calibration arrays: the archive forms read back into the same
// objects, re-store byte for byte, and a damaged or short stream fails cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_array.h"
#include "calibration/linear_calibration.h"
#include "calibration/tabular_calibration.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

using Bytes = std::vector<uint8_t>;

using test::StoreBytes;

// Builds the stream on the by-value copy, so the caller's bytes stay as they are. The remaining
// count is taken even when no object came back, which lets a test see how far the reader got.
std::unique_ptr<CCalibration> Load(Bytes bytes, size_t* left = nullptr) {
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
    if (left) *left = ar.Remaining();
    return cal;
}

std::unique_ptr<CCalibration> MakeLinear() {
    auto cal = std::make_unique<CLinearCalibration>();
    cal->InitialiseFromFormat(CCalibration::kInfraRed, 10, true);
    cal->SetCountScaling(4, 2);
    cal->SetValueFormat("%.2f");
    cal->SetCoefficients({65.2296, 930.659, 0.9983, 0.627, 0.2256, -11.5056});
    return cal;
}

std::unique_ptr<CCalibration> MakeTabular() {
    auto cal = std::make_unique<CTabularCalibration>();
    cal->InitialiseFromFormat(CCalibration::kProduct, 3, false);
    cal->SetUnitName("mm/h");
    // Eight entries fill a 3-bit table, 2^3 = 8. NaN compares unequal even to itself, so this
    // entry can be checked through the stored bytes but not through an equality of values.
    cal->SetTable({0.5, std::numeric_limits<double>::quiet_NaN(), -1e300, 7, 8, 9, 10, 11});
    return cal;
}

std::unique_ptr<CCalibration> MakeBase() {
    auto cal = std::make_unique<CCalibration>();
    cal->InitialiseFromFormat(CCalibration::kChart, 1, false);
    cal->SetValueFormat(std::string(300, 'f'));  // a text needing the longer length prefix
    return cal;
}

TEST(CalibrationArchive, RestoresByteIdentically) {
    for (auto make : {MakeBase, MakeLinear, MakeTabular}) {
        auto original = make();
        const Bytes bytes = StoreBytes(*original);
        size_t left = 1;
        auto loaded = Load(bytes, &left);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(left, 0u) << "everything stored is read";
        EXPECT_EQ(loaded->GetType(), original->GetType());
        EXPECT_EQ(loaded->GetPlaneKind(), original->GetPlaneKind());
        EXPECT_EQ(loaded->GetUnit(), original->GetUnit());
        EXPECT_EQ(loaded->GetBitsPerPixel(), original->GetBitsPerPixel());
        EXPECT_EQ(loaded->GetCountScale(), original->GetCountScale());
        EXPECT_EQ(loaded->GetCountOffset(), original->GetCountOffset());
        EXPECT_EQ(loaded->IsInverted(), original->IsInverted());
        EXPECT_EQ(loaded->IsCalibrated(), original->IsCalibrated());
        EXPECT_EQ(loaded->GetValueFormat(), original->GetValueFormat());
        EXPECT_EQ(loaded->GetUnitName(), original->GetUnitName());
        // Comparing the second store with the first covers what the getters above do not ask for,
        // such as the linear coefficients and the NaN in the table.
        EXPECT_EQ(StoreBytes(*loaded), bytes) << original->GetType();
        double a = 0, b = 0;
        // Count 300 lies outside the 3-bit table, so for that calibration the two results agree on
        // failure. Both outputs start at 0, which keeps them equal when a conversion returns false
        // without writing.
        EXPECT_EQ(loaded->ToPhysical(300, &a, 2), original->ToPhysical(300, &b, 2));
        EXPECT_EQ(a, b);
    }
}

TEST(CalibrationArchive, ShortStreamsFailAtEveryByte) {
    for (auto make : {MakeBase, MakeLinear, MakeTabular}) {
        const Bytes bytes = StoreBytes(*make());
        // The cuts run from an empty stream to one byte short of the whole, and the answer is
        // null, not an exception.
        for (size_t cut = 0; cut < bytes.size(); ++cut)
            EXPECT_EQ(Load(Bytes(bytes.begin(), bytes.begin() + cut)), nullptr) << "cut at " << cut;
    }
}

TEST(CalibrationArchive, ReadingNeedsALoadingStreamAndAKnownCode) {
    Bytes bytes;
    CArchiveStream out(&bytes, CArchiveStream::kStore);
    EXPECT_EQ(CCalibration::CreateFromArchive(out), nullptr);

    // A code without a class: nothing more is read.
    Bytes unknown = {5, 0, 0, 0, 3, 0, 0, 0};
    size_t left = 0;
    // The first four bytes, little-endian, are the type code 5. With no class to read the rest,
    // the reader stops there and leaves 8 - 4 = 4 bytes.
    EXPECT_EQ(Load(unknown, &left), nullptr);
    EXPECT_EQ(left, 4u);
}

// Older forms: version 1 has neither the calibrated flag nor the unit and texts; version 2
// adds the flag.
TEST(CalibrationArchive, OlderVersionsLoad) {
    // Writes the old layouts by hand: type code 0, the version, then six fields, 8 * 4 = 32 bytes
    // in version 1. Version 2 appends one more int32 for the flag, 36 bytes, and ends where the
    // current form goes on with the unit.
    auto form = [](int32_t version) {
        Bytes bytes;
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        ar << int32_t{0} << version << int32_t{CCalibration::kWaterVapour} << int32_t{0} << int32_t{1} << int32_t{8}
           << int32_t{1} << int32_t{1};
        if (version >= 2) ar << int32_t{0};
        return bytes;
    };
    auto v1 = Load(form(1));
    ASSERT_TRUE(v1);
    EXPECT_TRUE(v1->IsCalibrated()) << "equals format known";
    EXPECT_EQ(v1->GetUnit(), CCalibration::kTemperatureUnit) << "derived from the kind";
    EXPECT_TRUE(v1->IsInverted());
    auto v2 = Load(form(2));
    ASSERT_TRUE(v2);
    EXPECT_FALSE(v2->IsCalibrated());
    EXPECT_EQ(v2->GetUnit(), CCalibration::kTemperatureUnit);
    EXPECT_TRUE(v2->GetValueFormat().empty());
}

// Fills planes 0, 2 and 5, leaving gaps so that plane numbers differ from positions. release()
// gives up the pointers because the array deletes what it holds; the same array comes back so that
// calls can be nested.
CCalibrationArray& FillArray(CCalibrationArray& array) {
    array.SetAt(0, MakeLinear().release());
    array.SetAt(2, MakeTabular().release());
    array.SetAt(5, MakeBase().release());
    return array;
}

TEST(CalibrationArrayArchive, RestoresByteIdentically) {
    CCalibrationArray original;
    const Bytes bytes = StoreBytes(FillArray(original));
    CCalibrationArray loaded;
    loaded.SetAt(9, MakeBase().release());
    // The stream takes a pointer to mutable bytes in both modes. The buffer is declared const, so
    // loading must not write to it, and the comparison below needs it unchanged.
    CArchiveStream ar(const_cast<Bytes*>(&bytes), CArchiveStream::kLoad);
    loaded.Serialize(ar);
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.GetAt(9), nullptr) << "loading replaces what was held";
    ASSERT_TRUE(loaded.GetAt(2));
    EXPECT_EQ(loaded.GetAt(2)->GetType(), CCalibration::kTypeTabular);
    EXPECT_EQ(static_cast<CTabularCalibration*>(loaded.GetAt(2))->GetTable().size(), 8u);
    EXPECT_EQ(StoreBytes(loaded), bytes);

    // Through a settings file as well.
    CCalibrationArray empty;
    const Bytes none = StoreBytes(empty);
    CCalibrationArray reloaded;
    CArchiveStream in(const_cast<Bytes*>(&none), CArchiveStream::kLoad);
    FillArray(reloaded).Serialize(in);
    EXPECT_EQ(reloaded.GetCount(), 0);
}

TEST(CalibrationArrayArchive, DamagedStreamsLeaveTheArrayAsItWas) {
    CCalibrationArray original;
    const Bytes bytes = StoreBytes(FillArray(original));
    CCalibrationArray target;
    target.SetAt(7, MakeTabular().release());
    const Bytes before = StoreBytes(target);
    // One target goes through all cuts, so an entry kept from a failed load would show at once.
    // Its state is compared as stored bytes, and ASSERT stops the loop because later passes depend
    // on it.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Bytes shortStream(bytes.begin(), bytes.begin() + cut);
        CArchiveStream ar(&shortStream, CArchiveStream::kLoad);
        EXPECT_THROW(target.Serialize(ar), CArchiveException) << "cut at " << cut;
        ASSERT_EQ(StoreBytes(target), before) << "cut at " << cut;
    }

    // A calibration whose code makes no object, in the middle: the whole load fails. Code 5
    // has no class; code 14 has one that is not part of this build.
    for (int32_t code : {5, 14, 99}) {
        Bytes stream;
        {
            CArchiveStream ar(&stream, CArchiveStream::kStore);
            // The array form written by hand: a leading 1, the number of entries, then for each
            // entry its plane number followed by the calibration's own record.
            ar << int32_t{1} << int32_t{3} << int32_t{0};
            MakeLinear()->Serialize(ar);
            ar << int32_t{1} << code;
            MakeBase()->Serialize(ar);  // a body that a reader cannot know how to skip
            // A sound entry after the bad one shows that the reader does not skip the middle and
            // carry on with plane 2.
            ar << int32_t{2};
            MakeBase()->Serialize(ar);
        }
        CArchiveStream ar(&stream, CArchiveStream::kLoad);
        EXPECT_THROW(target.Serialize(ar), CArchiveException) << code;
        EXPECT_EQ(StoreBytes(target), before) << code;
    }

    // A count of entries the stream cannot hold is refused before anything is read.
    Bytes huge;
    {
        CArchiveStream ar(&huge, CArchiveStream::kStore);
        // Announces 2147483647 entries while just four bytes follow.
        ar << int32_t{1} << int32_t{0x7FFFFFFF} << int32_t{0};
    }
    CArchiveStream ar(&huge, CArchiveStream::kLoad);
    EXPECT_THROW(target.Serialize(ar), CArchiveException);
    EXPECT_EQ(StoreBytes(target), before);
}

}  // namespace
}  // namespace halvarn
