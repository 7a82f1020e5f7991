// The COMS and GK-2A raw file output (4014) on the real COMS-1 additional-data files: the
// extension comes from the content when it tells one, else from the mission's file type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "outputs/binary_output.h"
#include "layers/layer_test_support.h"
#include "presentation/available_data.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Runs files through the 4014 raw output and checks the extension of what lands in the output
// folder and, for the real files, its bytes too. FileAndProduce does the work for both tests: it
// copies and opens a source, takes service, sub-type, product, type and time from it, sets up one
// job with the same values, then files and produces it. Both loops expect a single file in the
// output folder, so each pass has to remove what it found before the next one starts.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The data field of an xRIT file.
std::string DataField(const fs::path& path) {
    const std::string all = Read(path);
    // Bytes 4 to 7 hold the total length of the headers, highest byte first: 00 00 01 02 gives
    // 258, where the data starts. Each char goes through uint8_t first, as a negative one would
    // set all the upper bits. The file must have at least eight bytes.
    const uint32_t header = uint32_t(uint8_t(all[4])) << 24 | uint32_t(uint8_t(all[5])) << 16 |
                            uint32_t(uint8_t(all[6])) << 8 | uint8_t(all[7]);
    return all.substr(header);
}

class COMSRawOutput : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterBinaryOutputs();
        RegisterCOMSXRITClasses();
        layer.SetLogger(&logger);
        settings.enabled = true;
        fs::create_directories(out);
    }
    // Files a copy of a file (the tree may delete what it owns) and produces its set.
    bool FileAndProduce(const fs::path& source, std::string* product, std::string* subtype, int32_t* type) {
        // The mission type test uses one file name for all its cases, so a copy left by the case
        // before must be overwritten.
        const fs::path copy = dir / source.filename();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
        if (!file->Open(copy.string(), false)) return false;
        *product = file->GetProductText(true);
        *subtype = file->GetSubtypeName(true);
        *type = file->GetTypeCode(true);
        // All values are read before AddFile, as the pointer is not used once the tree has it.
        const int64_t time = file->GetTime(true);
        const std::string source_ = file->GetSourceName(true);
        outputs.GetOrAddType(*type)->GetOrCreateOutput(4014, &layer);
        CDataOutputSettings* kind = settings.GetOrAddType(*type, "")->GetOrAddOutput(4014);
        kind->defaultPath = out.string();
        // The settings last through all cases of a test. Without this, jobs of earlier cases would
        // stay beside the new one.
        kind->DeleteAllJobs();
        auto* job = static_cast<CBinaryOutputJob*>(kind->AddJob(nullptr));
        job->service = source_;
        job->subType = *subtype;
        job->products = {{0, *product}};
        if (!tree.AddFile(file)) return false;
        return outputs.Produce(&tree, source_, *type, *subtype, CTimeEx(time), &settings, false, true, false, false);
    }

    // Members are destroyed in reverse order, so the folder outlives the tree and the outputs, and
    // the layer outlives the outputs that were given its address.
    test::TempDir dir;
    fs::path out = dir / "out";
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CAvailableData tree{"GK-2A", true};
    CDataOutputSettingsArray settings;
    CDataOutputArray outputs;
};

TEST_F(COMSRawOutput, RealAdditionalDataFilesAreNamedByContent) {
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"ADD_ANT_01_20120101_113500_00.lrit", "txt"},   // text file (type 2)
        {"ADD_CTH_02_20120101_033200_00.lrit", "png"},   // CMDPS analysis, a PNG picture
        {"ADD_GOCI_02_20120101_014520_00.lrit", "jpg"},  // GOCI image, a JPEG picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string product, subtype;
        int32_t type = -1;
        ASSERT_TRUE(FileAndProduce(folder / c.name, &product, &subtype, &type));
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(out)) written.push_back(entry.path());
        ASSERT_EQ(written.size(), 1u);
        std::printf("%s (type %d) -> %s\n", c.name, type, written[0].filename().c_str());
        EXPECT_EQ(written[0].extension(), std::string(".") + c.extension);
        EXPECT_NE(written[0].filename().string().find(product), std::string::npos);
        // The output is the data field alone, byte for byte, without the xRIT headers.
        EXPECT_EQ(Read(written[0]), DataField(folder / c.name));
        fs::remove(written[0]);
    }
}

TEST_F(COMSRawOutput, MissionTypesNameWhatTheContentDoesNot) {
    struct Case {
        uint8_t type;
        const char* extension;
    } cases[] = {{128, "cmdps"}, {129, "nwp"}, {130, "image"}, {131, "typhoon"}, {132, "image"}, {255, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // The source needs a folder of its own: FileAndProduce copies to the same name directly in
        // dir, and a file cannot be copied onto itself.
        const fs::path made = dir / "made" / "ADD_XYZ_02_20200101_000000_00.lrit";
        fs::create_directories(made.parent_path());
        test::XritWriter(c.type).Text(4, made.filename().string()).Data({'z', 'z', 'z', 1}).WriteTo(made.string());
        std::string product, subtype;
        int32_t type = -1;
        ASSERT_TRUE(FileAndProduce(made, &product, &subtype, &type));
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(out)) written.push_back(entry.path());
        ASSERT_EQ(written.size(), 1u);
        // extension() includes the dot, so it is added here too; type 255 expects a name with no
        // extension at all.
        EXPECT_EQ(written[0].extension(), *c.extension ? std::string(".") + c.extension : std::string());
        fs::remove(written[0]);
        tree.RemoveAll();
    }
}

}  // namespace
}  // namespace halvarn
