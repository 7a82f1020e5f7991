// Every stored navigation and calibration class of the GOES and stored-document families read
// from a stream cut at every byte: the reader fails cleanly (no object, nothing read past the
// end), and the whole stream reads back into an object that re-stores byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/goes_abi_calibration.h"
#include "calibration/gvar_calibration.h"
#include "calibration/product_calibrations.h"
#include "calibration/tabular_calibration.h"
#include "navigation/goes_abi_navigation.h"
#include "missions/goes_lrit_navigation.h"
#include "missions/mission_classes.h"
#include "navigation/geotiff_navigation.h"
#include "navigation/gvar_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

// Builds one stored byte string for each navigation class and calibration type, then loads it back
// through the class factories. The two builders only write, and the test does all the reading:
// first each proper prefix of a string, then the complete bytes. The GOES classes are registered
// before a builder runs or a factory is asked for an object by its type code. Because the check
// compares stored bytes, it covers what a class writes without naming its fields.
std::vector<std::vector<uint8_t>> StoredNavigations() {
    std::vector<std::vector<uint8_t>> stored;
    CGOESLRITNavigation lrit;
    TGOESSegmentHeader segment;
    segment.firstLine = 1001;
    // The record goes in with its full length, so the object holds a segment record when it is
    // stored.
    lrit.SetSegmentRecord(segment, TGOESSegmentHeader::kLength);
    stored.push_back(test::StoreBytes(lrit));
    CGVARNavigation gvar;
    TGVARGrid grid;
    grid.valid = 1, grid.lastLine = 99, grid.lastColumn = 99;
    gvar.SetGrid(grid);
    stored.push_back(test::StoreBytes(gvar));
    CGOESABINavigation abi;
    TABIFixedGrid fixed;
    fixed.perspectivePointHeight = 35786023.0, fixed.xScale = 56000, fixed.columns = 5424;
    abi.SetGrid(fixed);
    stored.push_back(test::StoreBytes(abi));
    CGeoTIFFNavigation geotiff;
    TGeoTIFFKeys keys;
    keys.width = 10, keys.modelType = 2;
    // Non-empty point lists give the navigation variable-length content to store.
    keys.rasterPoints.resize(3);
    keys.modelPoints.resize(3);
    geotiff.SetKeys(keys);
    stored.push_back(test::StoreBytes(geotiff));
    return stored;
}

std::vector<std::vector<uint8_t>> StoredCalibrations() {
    std::vector<std::vector<uint8_t>> stored;
    for (int type : {12, 14, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}) {
        std::unique_ptr<CCalibration> cal(CCalibration::CreateByType(type));
        EXPECT_TRUE(cal) << type;
        // EXPECT_TRUE lets the test run on after a failure, so a type that gives no object must be
        // skipped before it is dereferenced.
        if (!cal) continue;
        cal->InitialiseFromFormat(CCalibration::kInfraRed, 8, true);
        // Only the tabular calibrations take a table. The others are stored as
        // InitialiseFromFormat left them.
        if (auto* table = dynamic_cast<CTabularCalibration*>(cal.get())) table->SetTable({1.0, 2.0, 3.0});
        stored.push_back(test::StoreBytes(*cal));
    }
    return stored;
}

TEST(GOESArchives, CutStreamsFailCleanlyAndWholeOnesRestore) {
    RegisterGOESLRITClasses();
    for (const std::vector<uint8_t>& bytes : StoredNavigations()) {
        SCOPED_TRACE(static_cast<int>(bytes[0]));
        // The cut runs from 0, the empty stream, to one byte short: a 10-byte string gives
        // prefixes of 0 to 9 bytes.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            CArchiveStream ar(&part, CArchiveStream::kLoad);
            EXPECT_EQ(CNavigation::CreateFromArchive(ar), nullptr) << cut;
        }
        // The stream takes a pointer to a vector that is not const, so the load works on a copy
        // and the original stays for the comparison.
        std::vector<uint8_t> whole = bytes;
        CArchiveStream ar(&whole, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    }
    for (const std::vector<uint8_t>& bytes : StoredCalibrations()) {
        SCOPED_TRACE(static_cast<int>(bytes[0]));
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            CArchiveStream ar(&part, CArchiveStream::kLoad);
            std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
            // The cut stream must give a null pointer, not a half-filled calibration.
            EXPECT_EQ(loaded, nullptr) << cut;
        }
        std::vector<uint8_t> whole = bytes;
        CArchiveStream ar(&whole, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    }
}

}  // namespace
}  // namespace halvarn
