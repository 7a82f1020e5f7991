#pragma once
// The real Meteosat-9 repeat cycle of the shared test data (IR 3.9, IR 10.8 and IR 13.4
// segment 8, wavelet-compressed, with the cycle's prologue) copied into a folder of the test's
// own and filed by an MSG tree, and the counts of a segment decoded from its data field.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/time_ex.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "presentation/available_data.h"
#include "support/test_env.h"

namespace halvarn::test {

inline std::filesystem::path RealMSGFolder() { return SharedDir() / "testdata/msg"; }

inline std::string RealMSGName(const std::string& channel) {
    if (channel == "PRO") return "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";
    std::string field = channel;
    field.resize(9, '_');
    return "H-000-MSG2__-MSG2________-" + field + "-000008___-201001191200-C_";
}

struct RealMSGCycle {
    TempDir dir{"msgcycle"};
    CMSGXRITAvailableData tree;
    int64_t time = UTCSecondsFromDate(2010, 1, 19, 12, 0, 0);

    explicit RealMSGCycle(bool withPrologue = true) {
        const std::filesystem::path folder = dir / "MSG";
        std::filesystem::create_directories(folder);
        for (const char* channel : {"IR_039", "IR_108", "IR_134"})
            std::filesystem::copy_file(RealMSGFolder() / RealMSGName(channel), folder / RealMSGName(channel));
        if (withPrologue) std::filesystem::copy_file(RealMSGFolder() / RealMSGName("PRO"), folder / RealMSGName("PRO"));
        tree.SetUpdatePreviews(false);
        tree.SetRemoveOutdated(false);
        EXPECT_TRUE(tree.Rebuild(folder.string(), false));
    }
    CAvailableDataProduct* Product(const std::string& channel) {
        CAvailableDataProduct* product = nullptr;
        EXPECT_TRUE(tree.FindProduct("MSG2", 0, "MSG2", time, channel, &product)) << channel;
        return product;
    }
    CAcquiredFile* File(const std::string& channel) {
        CAvailableDataSegment* segment = nullptr;
        CAvailableDataProduct* product = Product(channel);
        if (!product || !product->FindSegment(8, &segment)) return nullptr;
        return segment->GetFile();
    }
};

// The counts of a wavelet-compressed segment, line by line as stored.
inline std::vector<uint16_t> DecodeSegment(const std::filesystem::path& path) {
    CMSGXRITFile file;
    EXPECT_TRUE(file.Open(path.string(), false));
    std::vector<uint8_t> field;
    uint64_t size = 0;
    EXPECT_TRUE(file.ReadData(field, size, 1, true));
    std::vector<uint16_t> samples;
    EXPECT_EQ(DecodeWaveletSamples(field.data(), file.GetDataLengthBits(), file.GetBitsPerPixel({}, false),
                                   file.GetColumns({}, false), file.GetLines({}, false), samples),
              WaveletResult::kOk);
    return samples;
}

}  // namespace halvarn::test
