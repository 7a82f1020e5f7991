#pragma once
// A real Meteosat segment of the shared test files (IR_108, segment 8) as the navigation and
// drawing tests take it, read independently of the file classes: its structure and navigation
// records, its navigation and its wavelet-decoded samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "navigation/xrit_navigation.h"
#include "navigation/xrit_navigation_records.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "support/test_env.h"
#include "support/xrit_header_bytes.h"

namespace halvarn::test {

struct TMSGTestSegment {
    TXRITStructureRecord structure;
    TXRITNavigationRecord record;
    std::vector<uint16_t> samples;  // as stored: from the south-east corner
};

// Use under ASSERT_NO_FATAL_FAILURE.
inline void LoadMSGTestSegment(CXRITNavigation* navigation, TMSGTestSegment* segment) {
    const auto path =
        SharedDir() / "testdata" / "msg" / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto structureBytes = XritRecord(file, 1);
    const auto navigationBytes = XritRecord(file, 2);
    ASSERT_TRUE(ParseXRITStructureRecord(structureBytes.data(), structureBytes.size(), &segment->structure));
    ASSERT_TRUE(ParseXRITNavigationRecord(navigationBytes.data(), navigationBytes.size(), &segment->record));
    const TXRITStructureRecord& structure = segment->structure;
    ASSERT_TRUE(navigation->InitialiseFromRecords(&structure, &segment->record, structure.columns, structure.lines));
    const size_t headerLength = BigEndian(file, 4, 4);
    const uint64_t dataBits = uint64_t{BigEndian(file, 8, 4)} << 32 | BigEndian(file, 12, 4);
    ASSERT_EQ(DecodeWaveletSamples(file.data() + headerLength, dataBits, structure.bitsPerPixel, structure.columns,
                                   structure.lines, segment->samples),
              WaveletResult::kOk);
}

}  // namespace halvarn::test
