// The PGM output on real received segments, through the running session and presentation
// layers as the program runs them: pictures at 8 and 16 bits in both byte orders, with their
// ENVI headers, read back by independent readers (netpbm, GDAL's PNM and ENVI drivers) and
// compared with numpy's reading of the segments' data fields (pgm_reference.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "missions/mission_presentation_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_xrit_file.h"
#include "outputs/pgm_output.h"
#include "layers/layer_test_support.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/test_env.h"
#include "session/gk2a_xrit_session_layer.h"
#include "transport/session_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

bool HaveReaders() {
    return std::system("/usr/bin/python3 -c 'import numpy; from osgeo import gdal' >/dev/null 2>&1") == 0 &&
           std::system("pamfile /dev/null >/dev/null 2>&1; command -v pamtable >/dev/null") == 0;
}

// The output of a command and its exit status.
int Run(const std::string& command, std::string* output) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    return ::pclose(pipe);
}

struct PictureJob {
    const char* name;
    int depth, byteOrder;
};

const PictureJob kJobs[] = {
    {"ir8", 8, CPGMOutputJob::kLittleEndian},
    {"ir16le", 16, CPGMOutputJob::kLittleEndian},
    {"ir16be", 16, CPGMOutputJob::kBigEndian},
};

void AddJobs(CDataOutputSettings* kind, const std::string& service, const std::string& subType,
             const std::string& product, const fs::path& out) {
    for (const PictureJob& p : kJobs) {
        auto* job = static_cast<CPGMOutputJob*>(kind->AddJob(nullptr));
        job->name = p.name;
        job->service = service;
        job->subType = subType;
        job->products = {{0, product}};
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false;
        job->useJobName = true;
        job->bitDepth = p.depth;
        job->byteOrder = p.byteOrder;
        job->header = CPGMOutputJob::kENVIHeader;
    }
}

// Runs the reference script on the pictures; it prints what each reader saw, and the test
// prints the ENVI header of the little-endian picture. HALVARN_KEEP_PICTURES=folder keeps the
// pictures and headers there for a look.
void CheckWithReaders(const std::string& arguments, const fs::path& out) {
    std::ifstream header(out / "ir16le.hdr");
    std::printf("%s", std::string(std::istreambuf_iterator<char>(header), {}).c_str());
    if (const char* keep = std::getenv("HALVARN_KEEP_PICTURES"); keep && *keep)
        for (const auto& entry : fs::directory_iterator(out))
            fs::copy_file(entry.path(), fs::path(keep) / entry.path().filename(), fs::copy_options::overwrite_existing);
    std::string command = "/usr/bin/python3 " HALVARN_SOURCE_DIR "/tests/outputs/pgm_reference.py " + arguments;
    for (const PictureJob& p : kJobs)
        command += " " + std::string(p.name) + ":" + std::to_string(p.depth) + ":" +
                   (p.byteOrder == CPGMOutputJob::kBigEndian ? "be" : "le") + ":" + (out / p.name).string();
    std::string report;
    const int status = Run(command, &report);
    std::printf("%s", report.c_str());
    EXPECT_EQ(status, 0) << report;
}

// Runs files through a session and a presentation layer of one ingester, started as the program
// starts them, with the three picture jobs in the PGM kind of image data; the last file ends
// the run, so an incomplete set goes out with what came. Files are handed over in order.
void ProduceThroughLayers(CSessionLayer& session, CPresentationLayer& presentation, int32_t kindId,
                          const std::string& service, const std::string& subType, const std::string& product,
                          const std::vector<CAcquiredFile*>& files, const fs::path& out,
                          test::RecordingLogger& logger) {
    presentation.SetLogger(&logger);
    session.SetLogger(&logger);
    std::unique_ptr<CLayerSettings> sessionSettings = session.NewSettings();
    ASSERT_TRUE(session.ApplySettings(sessionSettings.get()));
    std::unique_ptr<CLayerSettings> record = presentation.NewSettings();
    auto& settings = static_cast<CPresentationLayerSettings&>(*record);
    settings.outputs.enabled = true;
    CDataOutputSettings* kind = settings.outputs.FindType(0)->FindOutput(kindId);
    ASSERT_NE(kind, nullptr) << "the layer offers the PGM output for images";
    AddJobs(kind, service, subType, product, out);
    ASSERT_TRUE(presentation.ApplySettings(&settings));

    ASSERT_TRUE(presentation.Start(true, nullptr, true, false));
    ASSERT_TRUE(session.Start(true, &presentation, true, false));
    for (size_t i = 0; i < files.size(); ++i) {
        auto* job = new CSessionLayerJob(files[i]);
        job->m_bFirst = i == 0;
        job->m_bEndOfData = i + 1 == files.size();
        ASSERT_TRUE(session.EnqueueJob(job));
    }
    auto produced = [&] { return logger.LinesOf("OUTP: PGM file output: Produced").size(); };
    const bool done = test::Eventually([&] { return produced() >= 3; }, std::chrono::seconds(60));
    ASSERT_TRUE(session.Stop(true, false));
    ASSERT_TRUE(presentation.Stop(true, false));
    ASSERT_TRUE(done) << ::testing::PrintToString(logger.Lines());
    EXPECT_TRUE(logger.LinesOf("OUTP: PGM file output: !!!").empty()) << ::testing::PrintToString(logger.Lines());
}

TEST(PGMOutputRealData, MeteosatInfraRedSegmentThroughTheRunningLayers) {
    if (!HaveReaders()) GTEST_SKIP() << "netpbm, python3-numpy or python3-gdal is not installed";
    const fs::path segment = test::SharedDir() / "testdata" / "msg" /
                             "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    // The decoded data field of that segment, as the compression kit's own decoder gives it.
    const fs::path decoded =
        test::SharedDir() / "xrit-compression" / "vectors" / "real" / "msg2_ir108_seg8_201001191200.expected.raw16";
    if (!fs::exists(segment) || !fs::exists(decoded)) GTEST_SKIP() << "no shared test data";
    RegisterMSGXRITFileClasses();
    RegisterPGMOutputs();
    test::TempDir dir;
    const fs::path work = dir / "work", out = dir / "out";
    fs::create_directories(work);
    fs::create_directories(out);
    const fs::path copy = work / segment.filename();
    fs::copy_file(segment, copy);
    auto* file = new CMSGXRITFile();
    ASSERT_TRUE(file->Open(copy.string(), true));
    test::RecordingLogger logger;
    CMSGXRITPresentationLayer presentation(work.string());
    CMSGXRITSessionLayer session(work.string());
    ProduceThroughLayers(session, presentation, 1211, "MSG2", "MSG2", "IR_108", {file}, out, logger);
    if (HasFatalFailure()) return;

    // Segment 8 of 8, the northernmost: 464 lines of 3712 10-bit samples (wavelet-compressed as
    // received) at the top of the 3712-line disc.
    CheckWithReaders("--raw16 " + decoded.string() + " --columns 3712 --bits 10 --height 3712 --top 0", out);
}

TEST(PGMOutputRealData, COMSInfraRedSegmentsThroughTheRunningLayers) {
    if (!HaveReaders()) GTEST_SKIP() << "netpbm, python3-numpy or python3-gdal is not installed";
    const fs::path folder = test::SharedDir() / "testdata" / "coms-lrit";
    if (!fs::exists(folder)) GTEST_SKIP() << "no shared test data";
    RegisterCOMSXRITClasses();
    RegisterPGMOutputs();
    test::TempDir dir;
    const fs::path work = dir / "work", out = dir / "out";
    fs::create_directories(work);
    fs::create_directories(out);
    std::vector<CAcquiredFile*> files;
    std::string segments, service, subType, product;
    for (int segment = 1; segment <= 4; ++segment) {
        const std::string name = "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit";
        segments += " " + (folder / name).string();
        fs::copy_file(folder / name, work / name);
        auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
        ASSERT_TRUE(file->Open((work / name).string(), true));
        service = file->GetSourceName(true);
        subType = file->GetSubtypeName(true);
        ASSERT_TRUE(file->GetFirstProductName(&product, true));
        files.push_back(file);
    }
    // COMS infra-red counts already run from warm (0) to cold: its calibration table gives 347.5 K
    // to count 0, so the class does not call the channel thermal and the picture is not inverted.
    EXPECT_FALSE(files[0]->IsThermalChannel("", true));
    test::RecordingLogger logger;
    CGK2AXRITPresentationLayer presentation(work.string());
    CGK2AXRITSessionLayer session(work.string());
    ProduceThroughLayers(session, presentation, 1214, service, subType, product, files, out, logger);
    if (HasFatalFailure()) return;

    // Four segments of 1547 8-bit samples a line, 309, 309, 308 and 308 lines, stored north
    // first: the whole 1234-line image, as stored.
    CheckWithReaders("--xrit" + segments + " --columns 1547 --bits 8 --height 1234 --top 0 --upright --uninverted", out);
}

}  // namespace
}  // namespace halvarn
