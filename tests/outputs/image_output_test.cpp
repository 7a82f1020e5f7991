// The image output base on the real COMS-1 infra-red segments, filed in the COMS tree: a plain
// image kind samples the product through the output navigation and the segment walk, and the
// sampled image is compared with the segments' data fields (8-bit pixels, 1547 columns,
// 309/309/308/308 lines). The job record's values are checked on their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "navigation/navigation.h"
#include "outputs/image_output.h"
#include "layers/layer_test_support.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kComs = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
constexpr uint16_t kUnset = 0xEEEE;  // what the sampled image holds where nothing was read

std::string SegmentName(int segment) { return "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit"; }

// Bytes 4 to 7 hold the total header length with the high byte first, and the pixels start right
// behind it. The four are indexed without a check, so the path must name an existing segment of at
// least 8 bytes.
std::vector<uint8_t> DataField(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t header = uint32_t(all[4]) << 24 | uint32_t(all[5]) << 16 | uint32_t(all[6]) << 8 | all[7];
    return {all.begin() + header, all.end()};
}

// A plain image kind: samples every plane into memory, 8 bits a pixel.
class SamplingOutput : public CImageOutput {
public:
    using CImageOutput::CImageOutput;
    // The depth is set before the base class takes the job, so whatever the base does with the job
    // already runs with 8 output bits.
    bool SetCurrentJob(CDataOutputJob* job) override {
        SetOutputBits(8);
        return CImageOutput::SetCurrentJob(job);
    }
    // The base runs first because the output navigation is asked for its size only after it has
    // accepted the job. When the base refuses, the image stays as the caller left it, which is how
    // a test can tell that sampling never began.
    bool Produce(CDataOutputJob* job) override {
        if (!CImageOutput::Produce(job)) return false;
        width = GetOutputNavigation()->GetDisplayWidth();
        height = GetOutputNavigation()->GetDisplayHeight();
        // An 8-bit sample is at most 255, so it can never be mistaken for 0xEEEE. The cast comes
        // before the product so that the multiplication is done in size_t.
        image.assign(size_t(width) * height, kUnset);
        CImageOutputProductState state;
        if (!InitialiseFirstProductState(&state)) return false;
        linesRead = 0;
        // The counters are inherited members and not locals: AdvanceLine and ReadPixel get no
        // coordinates as arguments, so both loops must keep the members on the pixel wanted.
        for (m_nCurrentLine = 0; m_nCurrentLine < height; ++m_nCurrentLine) {
            // A refused line leaves its row at kUnset and the loop goes on, so the output keeps
            // its full height.
            if (!AdvanceLine(&state)) continue;
            ++linesRead;
            for (m_nCurrentColumn = 0; m_nCurrentColumn < width; ++m_nCurrentColumn) {
                uint16_t value = 0;
                // The pixel is stored only on success. A line inside a missing segment still
                // counts in linesRead, while its pixels are refused here one by one.
                if (ReadPixel(&state, &value)) image[size_t(m_nCurrentLine) * width + m_nCurrentColumn] = value;
            }
        }
        calibrated = GetCalibrations().GetAt(0) != nullptr;
        return true;
    }

    int width = 0, height = 0, linesRead = 0;
    bool calibrated = false;
    std::vector<uint16_t> image;
};

// Each test gets its own tree, settings and outputs, but the two registrations made in SetUp reach
// beyond the fixture, so TearDown has to take them back.
class ImageOutputComs : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, so its unregister
        // calls also happen when nothing was registered.
        if (!fs::exists(kComs)) GTEST_SKIP() << "no shared test data";
        RegisterCOMSXRITClasses();
        // The sampling kind is registered under the plain image type id, so the output array
        // creates it wherever a job asks for that type.
        RegisterDataOutput({CImageOutput::kOutputTypeId}, [](CLayer* layer) { return new SamplingOutput(layer); });
        RegisterDataOutputSettings({CImageOutputSettings::kOutputTypeId}, [] { return new CImageOutputSettings; });
        layer.SetLogger(&logger);
        settings.enabled = true;
        tree.SetUpdatePreviews(true);  // as the presentation layer runs it: products get their navigation
    }
    void TearDown() override {
        UnregisterDataOutput(CImageOutput::kOutputTypeId);
        UnregisterDataOutputSettings(CImageOutputSettings::kOutputTypeId);
    }
    // Files the segments (copies: the tree owns what it files) and produces the set with job.
    SamplingOutput* Produce(const std::vector<int>& segments, const CImageOutputJob& source) {
        CAvailableDataProduct* product = nullptr;
        std::string service, subtype;
        int32_t type = 0;
        int64_t time = 0;
        for (int segment : segments) {
            // Overwriting is needed because a test may call Produce once per case, and every call
            // copies into the same directory under the same names.
            fs::copy_file(kComs / SegmentName(segment), dir / SegmentName(segment), fs::copy_options::overwrite_existing);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            if (!file->Open((dir / SegmentName(segment)).string(), false)) return nullptr;
            // These four values are overwritten for each segment and the last one wins. That works
            // because the segments belong to one image; together they address the product in the
            // call that produces it.
            service = file->GetSourceName(true);
            subtype = file->GetSubtypeName(true);
            type = file->GetTypeCode(true);
            time = file->GetTime(true);
            std::vector<CAvailableDataProduct*> touched;
            if (!tree.AddFile(file, &touched) || touched.empty()) return nullptr;
            product = touched[0];
        }
        CDataOutputSettings* kind = settings.GetOrAddType(type, "")->GetOrAddOutput(CImageOutput::kOutputTypeId);
        // The settings outlive a call, so without this the jobs of earlier cases would be produced
        // along with the new one.
        kind->DeleteAllJobs();
        auto* job = static_cast<CImageOutputJob*>(kind->AddJob(nullptr));
        // The id that AddJob gave is kept aside and put back after the copy, so the stored job
        // keeps its own identity and not that of the source job.
        const uint32_t id = job->id;
        job->CopyFrom(source);
        job->id = id;
        job->service = service;
        job->subType = subtype;
        // Only index 0 gets a product. A job whose master index is 1 therefore has nothing to work
        // from.
        job->products = {{0, product->m_strName}};
        // The downcast holds because SetUp registered a factory for this type id that creates
        // SamplingOutput objects.
        auto* output = static_cast<SamplingOutput*>(
            outputs.GetOrAddType(type)->GetOrCreateOutput(CImageOutput::kOutputTypeId, &layer));
        if (!output) return nullptr;
        // The output object may be the one from the previous call, so its image is emptied first;
        // a failed run then cannot show old pixels.
        output->image.clear();
        // The outcome is kept in a member because the return value says something else: null means
        // the set-up failed, while a valid output with produced false means the job was refused.
        produced = outputs.Produce(&tree, service, type, subtype, CTimeEx(time), &settings, true, true, false, false);
        return output;
    }

    // Declared before the tree, which is built from its path. Members are destroyed in reverse
    // order, so the tree is gone before the directory is, and the outputs go before the layer they
    // were given.
    test::TempDir dir;
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CCOMSXRITAvailableData tree{dir.path().string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    bool produced = false;
};

TEST_F(ImageOutputComs, SamplesTheRealSegmentsAsTheirDataFieldsHoldThem) {
    const int lines[] = {309, 309, 308, 308};
    std::vector<uint8_t> whole;
    for (int segment = 1; segment <= 4; ++segment) {
        const std::vector<uint8_t> field = DataField(kComs / SegmentName(segment));
        ASSERT_GE(field.size(), size_t(1547) * lines[segment - 1]);
        // Only the pixels are taken, 1547 times the segment's lines, since a data field may be
        // longer. The result is the full raster of 309 + 309 + 308 + 308 = 1234 lines, indexed by
        // native line.
        whole.insert(whole.end(), field.begin(), field.begin() + 1547 * lines[segment - 1]);
    }
    // The tree sizes the product from the segments filed, whatever their order: 1234 lines
    // once segment 3 or 4 is in (segment 1 alone would say 1236, segment 3 alone 1232).
    struct Case {
        const char* what;
        std::vector<int> segments;
        double subSample;
        int width, height;
        int missingFrom, missingTo;  // native lines left unread
    } cases[] = {
        {"all four segments, the third first", {3, 1, 4, 2}, 1.0, 1547, 1234, 0, 0},
        {"all four segments in order", {1, 2, 3, 4}, 1.0, 1547, 1234, 0, 0},
        {"without segment 2", {1, 3, 4}, 1.0, 1547, 1234, 309, 618},
        {"sub-sampled by 2", {1, 2, 3, 4}, 2.0, 774, 617, 0, 0},
        {"sub-sample 0.5 reads as 1", {4, 3, 2, 1}, 0.5, 1547, 1234, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.RemoveAll();
        CImageOutputJob job;
        job.subSample = c.subSample;
        // Through the store, so "Sub-sample" is read back as the program reads it.
        HKEY key = nullptr;
        // The key is opened again for each case, and Save replaces the value of the case before.
        ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Test\\Job", &key), kRegSuccess);
        ASSERT_TRUE(job.Save(nullptr, {}, key));
        ASSERT_TRUE(job.Load(nullptr, {}, true, key));
        RegCloseKey(key);
        SamplingOutput* output = Produce(c.segments, job);
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(produced);
        ASSERT_EQ(output->width, c.width);
        ASSERT_EQ(output->height, c.height);
        EXPECT_TRUE(output->calibrated);
        // The expected step follows the value as it is read back: 0.5 counts as 1 and 2.0 as 2.
        // Truncation is enough because the cases use whole steps.
        const int step = c.subSample > 1 ? int(c.subSample) : 1;
        int wrong = 0, unset = 0, unread = 0, pastEnd = 0;
        for (int y = 0; y < output->height; ++y) {
            const int line = y * step;
            // The second test also keeps the index into the raster in range. Halved output has 617
            // lines, the last being 616 * 2 = 1232, so in these cases pastEnd stays 0.
            const bool missing = (line >= c.missingFrom && line < c.missingTo) || line >= 1234;
            unread += missing;
            pastEnd += line >= 1234;
            for (int x = 0; x < output->width; ++x) {
                const uint16_t got = output->image[size_t(y) * output->width + x];
                const uint16_t want = missing ? kUnset : whole[size_t(line) * 1547 + x * step];
                unset += got == kUnset;
                // Every mismatch is counted but only the first three are printed, so a shifted
                // image does not flood the log.
                if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " for " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
        // Unset pixels must come in whole missing rows and nowhere else: without segment 2 that is
        // 309 * 1547 = 478023 of them.
        EXPECT_EQ(unset, unread * output->width);
        // A gap in the walk is only missing pixels; the walk ends after the last segment.
        EXPECT_EQ(output->linesRead, output->height - pastEnd);
    }
}

TEST_F(ImageOutputComs, AMasterIndexWithoutAProductFailsTheJob) {
    CImageOutputJob job;
    job.masterProduct = 1;
    SamplingOutput* output = Produce({1, 2, 3, 4}, job);
    ASSERT_NE(output, nullptr);
    EXPECT_FALSE(produced);
    // An empty image shows that the refusal came before the sampling set up its buffer.
    EXPECT_TRUE(output->image.empty());
}

// The expected divisor belongs to the side the job fits, but it scales both sides, so checking the
// width alone also covers the fit to a height.
TEST_F(ImageOutputComs, BySizeFitsTheWidthOrHeightOfTheWholeProductOrTheArea) {
    struct Case {
        const char* what;
        bool entire, toWidth;
        int width, height;
        int left, top, right, bottom;
        double divisor;
    } cases[] = {
        {"width of the product", true, true, 500, 0, 0, 0, 0, 0, 1547.0 / 500},
        {"height of the product", true, false, 0, 617, 0, 0, 0, 0, 2.0},
        {"width 0 divides by 1", true, true, 0, 0, 0, 0, 0, 0, 1547.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.RemoveAll();
        CImageOutputJob job;
        job.bySize = true;
        job.entireProduct = c.entire;
        job.sizeToWidth = c.toWidth;
        job.width = c.width;
        job.height = c.height;
        SamplingOutput* output = Produce({1, 2, 3, 4}, job);
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(produced);
        // The width is rounded to the nearest pixel. Fitting 617 lines gives 1234 / 617 = 2 and
        // 1547 / 2 = 773.5, so 774 columns; a width of 0 gives divisor 1547 and a single column.
        const int expectedWidth = int(1547 / c.divisor + 0.5);
        EXPECT_EQ(output->width, expectedWidth);
    }
}

TEST(ImageOutputJob, StoresItsValuesAndReadsOlderOrOddOnes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Jobs\\1", &key), kRegSuccess);
    CImageOutputJob job;
    job.subSample = 2.5;
    job.entireProduct = false;
    // The right edge lies below the left one on purpose, as it does for images whose native
    // columns count down; the width is still the positive 60.
    job.areaLeft = 100, job.areaRight = 40, job.areaTop = 7, job.areaBottom = 207;
    job.areaWidth = 60, job.areaHeight = 200;
    ASSERT_TRUE(job.Save(nullptr, {}, key));
    std::string text;
    ASSERT_EQ(RegGetString(key, "Sub-sample", &text), kRegSuccess);
    // The number is stored as text with ten decimals, so the fraction survives without a binary
    // value in the store.
    EXPECT_EQ(text, "2.5000000000");
    EXPECT_EQ(job.DescribeArea(), "Area: 60x200 sub-sampled by 1:2.5");

    // An older job without the area's size: the corners give it, and it is written back.
    ASSERT_EQ(RegDeleteValue(key, "Area width"), kRegSuccess);
    ASSERT_EQ(RegDeleteValue(key, "Area height"), kRegSuccess);
    // A fresh object is loaded, so the sizes checked below cannot be left over from the job that
    // was saved.
    CImageOutputJob loaded;
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    EXPECT_EQ(loaded.areaWidth, 60);
    EXPECT_EQ(loaded.areaHeight, 200);
    EXPECT_DOUBLE_EQ(loaded.subSample, 2.5);
    uint32_t stored = 0;
    // The deleted value is there again, which shows that Load itself writes to the key.
    ASSERT_EQ(RegGetDword(key, "Area width", &stored), kRegSuccess);
    EXPECT_EQ(stored, 60u);
    RegCloseKey(key);

    // Values below 1, text that is no number and nan all fall back to 1, so the divisor is never
    // below 1. Leading blanks are accepted.
    const struct {
        const char* text;
        double value;
    } texts[] = {{"0.5", 1.0}, {"2.0000000000", 2.0}, {"", 1.0}, {"abc", 1.0}, {"-3", 1.0}, {"nan", 1.0}, {" 4.25", 4.25}};
    for (const auto& t : texts) EXPECT_DOUBLE_EQ(CImageOutputJob::ParseSubSample(t.text), t.value) << t.text;

    CImageOutputJob copy;
    copy.CopyFrom(loaded);
    EXPECT_DOUBLE_EQ(copy.subSample, 2.5);
    EXPECT_EQ(copy.areaLeft, 100);
    // With bySize set, the text names the target size instead of the divisor, and the whole
    // product takes the place of the area's size.
    loaded.bySize = true, loaded.entireProduct = true, loaded.width = 800, loaded.height = 600;
    EXPECT_EQ(loaded.DescribeArea(), "Area: Whole image sub-sampled to 800x600");
}

}  // namespace
}  // namespace halvarn
