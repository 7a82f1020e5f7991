// The Electro HRIT ingester as the program runs it, fed on loopback: made Electro-L segments
// whose data fields are a real wavelet field of the Meteosat test files and the JPEG and T4
// reference vectors, sent as a forged HRIT stream to the ingester's TCP data source, come out
// of the transport layer as they were sent, are decompressed by their representation into the
// "__" name, filed and written by a raw job; a field that does not decompress is kept as it came.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "forge/stream_forge.h"
#include "foundation/time_ex.h"
#include "missions/electro_xrit_file.h"
#include "missions/msg_xrit_file.h"
#include "outputs/binary_output.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/t4/t4_decoder.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/xrit_presentation_layer.h"
#include "session/session_layer_settings.h"
#include "session/session_layer_status.h"
#include "support/compressed_fields.h"
#include "support/ingester_runs.h"
#include "support/loopback_sender.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) { return test::ReadFileBytes(path); }

// Every file below folder whose name is name.
std::vector<fs::path> Find(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename() == name) found.push_back(it->path());
    return found;
}

using test::WaitFor;

using Field = test::CompressedField;
using test::RealWaveletField;
using test::VectorField;

// An Electro-L HRIT segment, the one segment of its channel: the segment identification
// record names the field's representation (1 JPEG, 2 T4, 3 wavelet).
std::vector<uint8_t> Segment(const std::string& name, const Field& field, const std::vector<uint8_t>& data,
                             uint8_t representation) {
    const std::vector<uint8_t> record = {0, 2, 9, 0, 1, 0, 1, 0, 1, representation};
    return test::XritWriter(0)
        .ImageStructure(uint8_t(field.nb), uint16_t(field.nc), uint16_t(field.nl), 0)
        .Navigation("GEOS(076.0)", 40932549, 40932549, field.nc / 2, field.nl / 2)
        .Text(4, name)
        .Record(128, record)
        .Data(data, field.bits)
        .Bytes();
}

std::string Name(const std::string& channel) { return "H-000-GOMS2_-GOMS2_4_____-" + channel + "-000001___-201705181530-C_"; }

std::string Decompressed(std::string name) {
    name[name.size() - 2] = '_';
    return name;
}

TEST(ElectroHRITIngesterThreads, AForgedStreamOnLoopbackIsFiledDecompressedAndWrittenByARawJob) {
    RegisterProgramClasses();
    const Field wavelet = RealWaveletField();
    const Field jpeg = VectorField("vectors/jpeg/jll05_10bit_255x33_p5.jpg", 10, 255, 33, true);
    const Field t4 = VectorField("vectors/t4/t4_01_1003x64_mixed.t4", 1, 1003, 64, false);
    ASSERT_FALSE(wavelet.decoded.empty());
    std::vector<uint8_t> damaged = wavelet.bytes;
    std::fill(damaged.begin() + damaged.size() / 2, damaged.begin() + damaged.size() / 2 + 64, 0xFF);

    struct Sent {
        std::string channel;
        const Field* field;
        bool decompresses;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> sent = {
        {"10_7_076E", &wavelet, true, Segment(Name("10_7_076E"), wavelet, wavelet.bytes, 3)},
        {"06_4_076E", &jpeg, true, Segment(Name("06_4_076E"), jpeg, jpeg.bytes, 1)},
        {"08_0_076E", &t4, true, Segment(Name("08_0_076E"), t4, t4.bytes, 2)},
        {"09_7_076E", &wavelet, false, Segment(Name("09_7_076E"), wavelet, damaged, 3)},
    };
    std::vector<forge::Input> inputs;
    for (size_t i = 0; i < sent.size(); ++i) inputs.push_back({2, uint16_t(10 + i), uint16_t(i + 1), sent[i].bytes});
    forge::ForgeConfig config;
    config.fillFrameEvery = 10;
    forge::ForgedStream stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 6, 11);  // within what Reed-Solomon mends
    test::LoopbackSender peer(stream.Serialise());
    ASSERT_GT(peer.Port(), 0);

    // The ingester as the program makes and sets it up, with its data source on loopback.
    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(11, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    SetUpNewIngester(*ingester, 11, false, nullptr);
    {
        std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
        auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr));
        settings->m_bIngestData = true;
        settings->m_bIngestFromFile = false;
        settings->m_nIngestDeviceType = kIngestDeviceTCPIP;
        ASSERT_TRUE(settings->CreateIngestDeviceSettings());
        settings->m_pIngestDeviceSettings->m_bTCPIPServer = false;
        settings->m_pIngestDeviceSettings->m_strTCPIPHost = "127.0.0.1";
        settings->m_pIngestDeviceSettings->m_nTCPIPPort = peer.Port();
        ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
    }
    // The files as the transport layer hands them over are archived before decompression.
    const fs::path asSent = dir / "as sent";
    {
        std::unique_ptr<CLayerSettings> record = ingester->GetSessionLayer()->NewSettings();
        auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetSessionLayerSettings(settings, false, nullptr));
        settings->compressedArchive.enabled = true;
        settings->compressedArchive.path = asSent.string();
        ASSERT_TRUE(ingester->SetSessionLayerSettings(settings));
    }
    const fs::path raw = dir / "raw";
    fs::create_directories(raw);
    {
        std::unique_ptr<CLayerSettings> record = ingester->GetPresentationLayer()->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetPresentationLayerSettings(settings, false, nullptr));
        CDataOutputSettings* output = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(4015);
        ASSERT_TRUE(output);
        settings->outputs.enabled = true;
        output->enabled = true;
        // A job per channel, each writing its segment's data field.
        for (const Sent& s : sent) {
            if (!s.decompresses) continue;
            auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
            job->name = s.channel;
            job->service = "GOMS2";
            job->subType = "GOMS2";
            job->products = {{0, s.channel}};
            job->appendExtension = false;
            job->useDefaultPath = false;
            job->path = raw.string();
        }
        ASSERT_TRUE(ingester->SetPresentationLayerSettings(settings));
    }

    ASSERT_TRUE(ingester->Start(true, false, false));
    CSessionLayerStatus session;
    auto results = [&] {
        ingester->GetSessionLayerStatus(&session, false, nullptr);
        return session.m_results[CSessionLayerJob::kDecompressed].m_nCount +
               session.m_results[CSessionLayerJob::kDecompressError].m_nCount;
    };
    ASSERT_TRUE(WaitFor([&] { return results() == sent.size(); }, 120)) << results();
    EXPECT_TRUE(peer.AllSent());
    EXPECT_EQ(session.m_results[CSessionLayerJob::kDecompressed].m_nCount, 3u);
    EXPECT_EQ(session.m_results[CSessionLayerJob::kDecompressError].m_nCount, 1u);
    auto rawFile = [&](const std::string& channel) { return raw / ("HRIT GOMS2 " + channel); };
    // The small files are whole before the large one, whose packets are interleaved with theirs.
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::all_of(sent.begin(), sent.end(),
                               [&](const Sent& s) { return !s.decompresses || fs::exists(rawFile(s.channel)); });
        },
        60));
    CXRITPresentationLayerStatus presentation;
    ingester->GetPresentationLayerStatus(&presentation, false, nullptr);
    CAvailableData* tree = presentation.GetTreeCopy();
    ASSERT_TRUE(tree);
    for (const Sent& s : sent)
        EXPECT_EQ(tree->FindProduct("GOMS2", 0, "GOMS2", UTCSecondsFromDate(2017, 5, 18, 15, 30, 0), s.channel),
                  s.decompresses)
            << s.channel;
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));

    const fs::path working = dir / "tmp";
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.channel);
        const std::string name = Name(s.channel);
        // Byte for byte what was sent, as the transport layer assembled it.
        const std::vector<fs::path> originals = Find(asSent, name);
        ASSERT_EQ(originals.size(), 1u);
        EXPECT_TRUE(ReadAll(originals[0]) == s.bytes);
        const std::vector<fs::path> out = Find(working, Decompressed(name));
        if (!s.decompresses) {
            EXPECT_TRUE(out.empty()) << out.front();
            EXPECT_FALSE(fs::exists(rawFile(s.channel)));
            continue;
        }
        // Decompressed into the "__" name with the new data length, equal to the decoder's output.
        ASSERT_EQ(out.size(), 1u);
        CElectroXRITFile file;
        ASSERT_TRUE(file.Open(out[0].string(), false));
        EXPECT_EQ(file.GetCompressionCode(false), 0);
        EXPECT_EQ(file.GetDataLengthBits(), uint64_t(s.field->nb) * s.field->nc * s.field->nl);
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        ASSERT_TRUE(file.ReadData(bytes, size, 1, true));
        EXPECT_TRUE(bytes == s.field->decoded);
        // Filed, and written by the channel's raw job as the decoder gives it.
        EXPECT_TRUE(ReadAll(rawFile(s.channel)) == s.field->decoded) << fs::file_size(rawFile(s.channel));
    }
}

}  // namespace
}  // namespace halvarn
