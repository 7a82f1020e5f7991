// The Tolma image output: its job and settings records in the store, and what making a job
// current does on the real COMS-1 infra-red product (8 bits, four segments): output bits,
// colour flag, the document's name and the calibration's count scaling.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "foundation/registry_helpers.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "outputs/tolma_image_output.h"
#include "layers/layer_test_support.h"
#include "platform/registry.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const fs::path kComs = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";

// EXPECT is used because ASSERT needs a void function; on failure the test goes on with a null
// key. The caller closes the key.
HKEY CreateKey(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKey(RegCurrentUser(), path, &key), kRegSuccess);
    return key;
}

TEST(TolmaImageOutputJob, NewJobsTakeTheSettingsDefaultsAndTheStoreKeepsEveryValue) {
    CTolmaImageOutputSettings settings;
    settings.defaultPath = "/srv/tolma";
    settings.defaultOverlays.gridFrequency = 5.0;
    // Leaves a list of one overlay, so that a job made from these settings cannot be taken for one
    // with the five built-in overlays.
    settings.defaultOverlays.RemoveAllOverlays();
    settings.defaultOverlays.AddOverlay(true, "Rivers", 0xFF0000, COverlay::kDot, COverlay::kThick);
    std::unique_ptr<CDataOutputJob> made(settings.CreateJob());
    auto* job = dynamic_cast<CTolmaImageOutputJob*>(made.get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->bitDepth, 24);
    EXPECT_EQ(job->enhancementCurve, 1);
    EXPECT_TRUE(job->useDefaultOverlays);
    EXPECT_EQ(job->path, "/srv/tolma");
    ASSERT_EQ(job->overlays.overlays.size(), 1u);
    EXPECT_EQ(job->overlays.overlays[0].name, "Rivers");
    EXPECT_EQ(settings.GetKindName(), "Tolma image");
    EXPECT_EQ(settings.GetOutputTypeId(), 1100);

    // A plain new job draws the built-in defaults: the grid and five GSHHG overlays.
    CTolmaImageOutputJob plain;
    EXPECT_EQ(plain.overlays.overlays.size(), 5u);

    job->enhancementCurve = 3;
    job->useDefaultOverlays = false;
    HKEY key = CreateKey("Tolma\\Jobs\\7");
    ASSERT_TRUE(job->Save(nullptr, {}, key));
    CTolmaImageOutputJob loaded;
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    EXPECT_EQ(loaded.enhancementCurve, 3);
    EXPECT_FALSE(loaded.useDefaultOverlays);
    EXPECT_EQ(loaded.bitDepth, 24);
    ASSERT_EQ(loaded.overlays.overlays.size(), 1u);
    EXPECT_EQ(loaded.overlays.overlays[0].style, COverlay::kDot);
    EXPECT_DOUBLE_EQ(loaded.overlays.gridFrequency, 5.0);

    // A job stored before the overlay choice existed reads (and keeps) custom overlays.
    job->useDefaultOverlays = true;
    ASSERT_TRUE(job->Save(nullptr, {}, key));
    // Removes the one value again to imitate such an older store. New jobs start with true, but a
    // missing value has to read as false.
    ASSERT_EQ(RegDeleteValue(key, "Use default overlays"), kRegSuccess);
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    EXPECT_FALSE(loaded.useDefaultOverlays);
    // Starts at 1 so that the expected 0 can come only from the store, where Load must have
    // written its choice back.
    uint32_t stored = 1;
    ASSERT_EQ(RegGetDword(key, "Use default overlays", &stored), kRegSuccess);
    EXPECT_EQ(stored, 0u);
    RegCloseKey(key);

    // A key that never held the job: the defaults are written, overlays included.
    HKEY fresh = CreateKey("Tolma\\Jobs\\8");
    CTolmaImageOutputJob first;
    ASSERT_TRUE(first.Load(nullptr, {}, true, fresh));
    EXPECT_EQ(first.overlays.overlays.size(), 5u);
    EXPECT_TRUE(RegistryKeyExists(fresh, "Overlays\\Overlays"));
    RegCloseKey(fresh);

    CTolmaImageOutputJob copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.enhancementCurve, 3);
    EXPECT_EQ(copy.overlays.overlays.size(), 1u);
}

TEST(TolmaImageOutputJob, DescribesCurveOverlaysAndTheDocumentName) {
    CTolmaImageOutputJob job;
    // With the default path and automatic naming off, the path is "/data" and the base name is the
    // job's own "IR", to which .qzc is added.
    job.useDefaultPath = false;
    job.path = "/data";
    job.buildAutomatically = false;
    job.useJobName = true;
    job.name = "IR";
    // Curve 5 is named while 6 and -1 are not, so the lookup must fall back to "(unknown)" at both
    // ends instead of indexing beyond them.
    const struct {
        int32_t curve;
        bool defaults;
        const char* area;
    } cases[] = {
        {0, true, "Area: Whole image sub-sampled by 1:1.0\r\nEnhancement: Linear\r\nOverlays: (default)"},
        {5, false, "Area: Whole image sub-sampled by 1:1.0\r\nEnhancement: Cosine\r\nOverlays: Custom"},
        {6, true, "Area: Whole image sub-sampled by 1:1.0\r\nEnhancement: (unknown)\r\nOverlays: (default)"},
        {-1, true, "Area: Whole image sub-sampled by 1:1.0\r\nEnhancement: (unknown)\r\nOverlays: (default)"},
    };
    for (const auto& c : cases) {
        job.enhancementCurve = c.curve;
        job.useDefaultOverlays = c.defaults;
        EXPECT_EQ(job.DescribeArea(), c.area);
    }
    EXPECT_EQ(job.DescribePath(), "Path: /data\r\nFile name: IR.qzc");
    // The job still holds the last case, curve -1 with default overlays, and that is the text
    // looked for; another last row would need another text here.
    EXPECT_NE(job.GetDescription().find("Enhancement: (unknown)\r\nOverlays: (default)\r\nPath: /data"), std::string::npos);
}

TEST(TolmaImageOutputSettings, KeepsItsDefaultOverlaysUnderTheirOwnKey) {
    HKEY key = CreateKey("Tolma\\Settings");
    CTolmaImageOutputSettings first;
    ASSERT_TRUE(first.Load(nullptr, {}, true, key));  // a fresh store gets the defaults written
    EXPECT_TRUE(RegistryKeyExists(key, "Default overlays\\Overlays"));
    first.defaultOverlays.enabled = false;
    // Unlike a document, which empties the overlay folder when saved, the settings keep it in the
    // store.
    first.defaultOverlays.folder = "/maps";
    ASSERT_TRUE(first.Save(nullptr, {}, key));
    CTolmaImageOutputSettings loaded;
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    EXPECT_FALSE(loaded.defaultOverlays.enabled);
    EXPECT_EQ(loaded.defaultOverlays.folder, "/maps");
    EXPECT_EQ(loaded.defaultOverlays.overlays.size(), 5u);
    CTolmaImageOutputSettings copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.defaultOverlays.folder, "/maps");
    RegCloseKey(key);

    // Makes the settings class known under 1100, so the factory call must follow it; the entry is
    // taken out again at the end because the registration would outlive the test.
    RegisterTolmaImageOutputs();
    std::unique_ptr<CDataOutputSettings> made(CreateDataOutputSettings(1100));
    EXPECT_NE(dynamic_cast<CTolmaImageOutputSettings*>(made.get()), nullptr);
    UnregisterDataOutputSettings(1100);
}

// Beyond 8 bits the scale is 2 to the power of bits minus 8: 10 bits give 4, 12 give 16, 38 give
// 2^30. At 39 bits 2^31 would not fit an int32_t, and the scale goes back to 1, as it is for 8
// bits and fewer, zero and negatives included.
TEST(TolmaImageOutput, CountScaleTurnsAnEightBitValueBackIntoTheCount) {
    const struct {
        int bits;
        int32_t scale;
    } cases[] = {{1, 1}, {8, 1}, {10, 4}, {12, 16}, {16, 256}, {38, 1 << 30}, {39, 1}, {64, 1}, {0, 1}, {-3, 1}};
    for (const auto& c : cases) EXPECT_EQ(CTolmaImageOutput::CountScaleFor(c.bits), c.scale) << c.bits;
}

// Makes the job current and walks the first line, keeping what the kind prepared.
class ProbeOutput : public CTolmaImageOutput {
public:
    using CTolmaImageOutput::CTolmaImageOutput;
    // Runs the real preparation first and copies the results into members while the job is
    // current, because the colour flag is gone once the job is done. It returns false when the
    // preparation, the first line or the calibration is not there.
    bool Produce(CDataOutputJob* job) override {
        if (!CTolmaImageOutput::Produce(job)) return false;
        colour = IsColour();
        outputBits = GetOutputBits();
        fileName = BuildOutputName(true);
        baseName = BuildOutputName(false);
        overlayFolder = static_cast<CTolmaImageOutputJob*>(job)->overlays.folder;
        CImageOutputProductState state;
        if (!InitialiseFirstProductState(&state) || !AdvanceLine(&state)) return false;
        const CCalibration* calibration = GetCalibrations().GetAt(0);
        if (!calibration) return false;
        scale = calibration->GetCountScale();
        offset = calibration->GetCountOffset();
        uint16_t value = 0;
        m_nCurrentColumn = 0;
        // Kept apart from the return value, so a pixel that cannot be read fails its own check
        // rather than the whole job.
        read = ReadPixel(&state, &value);
        return true;
    }
    // The scale starts at 0 where 1 is expected and the offset at -1 where 0 is, so a probe that
    // did not get that far cannot pass by its starting values.
    bool colour = true, read = false;
    int outputBits = 0, scale = 0, offset = -1;
    std::string fileName, baseName, overlayFolder;
};

class TolmaImageOutputComs : public ::testing::Test {
protected:
    void SetUp() override {
        // Returns from SetUp; GoogleTest then leaves out the test body but still calls TearDown.
        if (!fs::exists(kComs)) GTEST_SKIP() << "no shared test data";
        RegisterCOMSXRITClasses();
        // The factory makes a ProbeOutput, on which the static_cast in Produce relies.
        RegisterDataOutput({CTolmaImageOutput::kOutputTypeId}, [](CLayer* layer) { return new ProbeOutput(layer); });
        RegisterTolmaImageOutputs();
        layer.SetLogger(&logger);
        settings.enabled = true;
        tree.SetUpdatePreviews(true);
        for (int segment = 1; segment <= 4; ++segment) {
            const std::string name = "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit";
            fs::copy_file(kComs / name, dir / name, fs::copy_options::overwrite_existing);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            ASSERT_TRUE(file->Open((dir / name).string(), false));
            // Overwritten for each segment, so the values of the last one remain, and Produce uses
            // them to select the data.
            service = file->GetSourceName(true);
            subtype = file->GetSubtypeName(true);
            type = file->GetTypeCode(true);
            time = file->GetTime(true);
            std::vector<CAvailableDataProduct*> touched;
            ASSERT_TRUE(tree.AddFile(file, &touched));
            ASSERT_FALSE(touched.empty());
            product = touched[0]->m_strName;
        }
    }
    void TearDown() override {
        UnregisterDataOutput(CTolmaImageOutput::kOutputTypeId);
        UnregisterDataOutputSettings(CTolmaImageOutputSettings::kOutputTypeId);
    }
    ProbeOutput* Produce(int bitDepth, const std::string& jobName) {
        auto* kind = static_cast<CTolmaImageOutputSettings*>(
            settings.GetOrAddType(type, "")->GetOrAddOutput(CTolmaImageOutput::kOutputTypeId));
        // New jobs follow the default overlays, so this folder is expected in the job's overlays
        // once it is produced.
        kind->defaultOverlays.folder = "/maps";
        // The depth test calls this three times on the same settings; without the deletion the
        // jobs of earlier depths would still be in the list.
        kind->DeleteAllJobs();
        auto* job = static_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr));
        job->bitDepth = bitDepth;
        job->service = service;
        job->subType = subtype;
        job->products = {{0, product}};
        // An empty name asks for automatic naming with no part chosen: an empty base name.
        job->buildAutomatically = jobName.empty();
        job->includeStream = job->includeService = job->includeSubType = false;
        job->includeProducts = job->includeTime = false;
        job->useJobName = true;
        job->useOriginalName = false;
        job->name = jobName;
        auto* output = static_cast<ProbeOutput*>(
            outputs.GetOrAddType(type)->GetOrCreateOutput(CTolmaImageOutput::kOutputTypeId, &layer));
        if (!output) return nullptr;
        produced = outputs.Produce(&tree, service, type, subtype, CTimeEx(time), &settings, true, true, false, false);
        return output;
    }

    // Members are built in this order and destroyed in reverse: tree needs the path of dir, and
    // layer is given a pointer to logger, so dir and logger come before them.
    test::TempDir dir;
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CCOMSXRITAvailableData tree{dir.path().string()};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
    std::string service, subtype, product;
    int32_t type = 0;
    int64_t time = 0;
    bool produced = false;
};

TEST_F(TolmaImageOutputComs, MakingTheJobCurrentPreparesEightBitPlanesAndTheirCalibration) {
    // Depth 8 is expected without colour, 16 and 24 with it, yet the output has 8 bits in all
    // three cases: the job's depth decides the colour flag and not the size of a sample.
    const struct {
        int bitDepth;
        bool colour;
    } cases[] = {{8, false}, {16, true}, {24, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitDepth);
        ProbeOutput* output = Produce(c.bitDepth, "MSG4 HRIT 2024-01-01 12-00");
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(produced);
        EXPECT_EQ(output->colour, c.colour);
        EXPECT_EQ(output->outputBits, 8);
        EXPECT_EQ(output->fileName, "MSG4 HRIT 2024-01-01 12-00.qzc");
        EXPECT_EQ(output->baseName, "MSG4 HRIT 2024-01-01 12-00");
        EXPECT_EQ(output->overlayFolder, "/maps");
        EXPECT_TRUE(output->read);
        // An 8-bit product keeps its counts as they are.
        EXPECT_EQ(output->scale, 1);
        EXPECT_EQ(output->offset, 0);
        EXPECT_FALSE(output->IsColour()) << "the flag lasts for the job only";
    }
}

// All naming parts are off and the name is empty, so the full name must be "" rather than a bare
// ".qzc".
TEST_F(TolmaImageOutputComs, AnEmptyBaseNameGetsNoExtension) {
    ProbeOutput* output = Produce(8, "");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->fileName, "");
}

}  // namespace
}  // namespace halvarn
