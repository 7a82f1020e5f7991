// Every ingester of the program started from its page in the real main window on an X server
// and fed as it is in the field: received files dropped into its source folder, or a forged
// stream served on loopback. For each, the products are filed and shown in the page's latest
// data, and a raw file output job writes every one of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/app_settings.h"
#include "app/program_startup.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "app/ui/main_dlg.h"
#include "forge/gk2a_files.h"
#include "forge/mtg_fci_files.h"
#include "forge/stream_forge.h"
#include "forge/test_pictures.h"
#include "forge/xrit_files.h"
#include "foundation/ui/message_box.h"
#include "outputs/binary_output.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/stream_decompress.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/event_pump.h"
#include "support/ingester_runs.h"
#include "support/loopback_sender.h"
#include "support/msg_cycle_files.h"
#include "support/test_env.h"
#include "transport/transport_layer_settings.h"
#include "transport/xrit_writer.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::PumpUntil;

// A file that cannot be opened gives an empty string and no error, so a missing input shows itself
// only in what is later filed.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Put into a source folder as a receiver does: written under a name no mask takes, then renamed.
void Drop(const fs::path& folder, const std::string& name, const std::string& bytes) {
    const fs::path partial = folder / ("." + name + ".part");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename below. A named stream would still be open then and could leave its
    // last bytes unwritten.
    std::ofstream(partial, std::ios::binary) << bytes;
    // Both names lie in the same folder, so this is a plain rename and not a copy: the final name
    // appears with all its bytes already in place.
    fs::rename(partial, folder / name);
}

void DropFile(const fs::path& folder, const fs::path& from) { Drop(folder, from.filename().string(), ReadAll(from)); }

// Directory listings come in no fixed order. Sorting makes every run feed the files in the same
// order, which FeedLI also relies on for ties.
std::vector<fs::path> Sorted(const fs::path& folder) {
    std::vector<fs::path> files = test::FilePathsBelow(folder);
    std::sort(files.begin(), files.end());
    return files;
}

// The products the page's latest data shows (the leaves below service, type and sub-type), each
// as "service / type / sub-type / product".
std::vector<std::string> Shown(const QTreeWidget* tree) {
    std::vector<std::string> shown;
    // A std::function, because the lambda has to call itself. The path is passed by value, so each
    // branch extends its own copy and siblings do not see each other's text.
    std::function<void(QTreeWidgetItem*, std::string, int)> walk = [&](QTreeWidgetItem* item, std::string path,
                                                                      int depth) {
        path += (depth ? " / " : "") + item->text(0).toStdString();
        // Depth 0 is the service, 1 the type, 2 the sub-type and 3 the product. A childless item
        // above depth 3 is a branch without products and is not counted.
        if (item->childCount() == 0 && depth >= 3) shown.push_back(path);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), path, depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), "", 0);
    return shown;
}

// ---- What each ingester is fed -------------------------------------------------------------

// A received segment copied under another name, the name replaced in its header's annotation too.
std::string Renamed(const fs::path& from, const std::string& name) {
    std::string bytes = ReadAll(from);
    const std::string old = from.filename().string();
    // Only matches that begin in the first 4096 bytes are replaced, or fewer in a shorter file, so
    // picture data further on stays as received.
    const size_t header = std::min<size_t>(bytes.size(), 4096);
    // The callers pass a new name as long as the old one. That keeps the lengths stored in the
    // header true and the later offsets unmoved; a longer or shorter name would break both.
    for (size_t at = bytes.find(old); at != std::string::npos && at < header; at = bytes.find(old, at + 1))
        bytes.replace(at, old.size(), name);
    return bytes;
}

// The path is built on the first call and kept until the program ends, so the returned reference
// stays valid.
const fs::path& Testdata() {
    static const fs::path folder = test::SharedDir() / "testdata";
    return folder;
}

// The real Meteosat segments and, once they are filed, the next cycle's that supersede their sets.
void FeedMSG(const fs::path& source) {
    for (const fs::path& file : Sorted(Testdata() / "msg")) DropFile(source, file);
}
// Only the segments with "-IR_" in their name come again, as they carry the channels the raw job
// takes. The other files of the folder are not repeated.
void NextMSGCycle(const fs::path& source) {
    for (const fs::path& file : Sorted(Testdata() / "msg"))
        if (file.filename().string().find("-IR_") != std::string::npos) test::CopyAsNextCycle(file, source);
}

// The same segments as the low rate service sends them.
void FeedMSGLRIT(const fs::path& source) {
    for (const fs::path& file : Sorted(Testdata() / "msg")) {
        std::string name = file.filename().string();
        // One letter is exchanged for another, so the name keeps its length, as Renamed needs.
        name[0] = 'L';
        Drop(source, name, Renamed(file, name));
    }
}
void NextMSGLRITCycle(const fs::path& source) {
    for (const fs::path& file : Sorted(Testdata() / "msg")) {
        std::string name = file.filename().string();
        if (name.find("-IR_") == std::string::npos) continue;
        name[0] = 'L';
        // Moves the cycle on by 15 minutes, from 12:00 to 12:15, with twelve digits replaced by
        // twelve. Each "-IR_" file in the folder must carry the old time: if it is not found,
        // replace throws std::out_of_range.
        name.replace(name.find("201001191200"), 12, "201001191215");
        Drop(source, name, Renamed(file, name));
    }
}

constexpr const char* kGLM = "OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc";

// A mixed folder for one ingester: the GOES-R files, one GLM file, a small text and a picture made
// on the spot. Each is expected as a product of its own, six in all, and the row in Rows has one
// job for each of them.
void FeedOther(const fs::path& source) {
    for (const fs::path& file : Sorted(Testdata() / "goesr")) DropFile(source, file);
    DropFile(source, Testdata() / "glm" / kGLM);
    Drop(source, "W_bulletin.txt", "line one\nline two\n");
    const std::vector<uint8_t> png = test::MakePng(40, 30, true);
    Drop(source, "S-picture.png", std::string(png.begin(), png.end()));
}

constexpr const char* kHimawari = "IMG_DK01B05_202009201110_010.hrit.bz2";

// Unpacks the received segment and sets the time of day in the name held inside it. The time must
// be four digits, so that nothing after it moves. The checks are EXPECT and not ASSERT because
// ASSERT cannot be used in a function that returns a value.
std::string HimawariSegment(const char* time) {
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(Bunzip2File((Testdata() / "himawaricast" / kHimawari).string(), 0, 1 << 26, data, error)) << error;
    std::string text(data.begin(), data.end());
    // The name inside the segment has no ".hrit.bz2", so kHimawari itself cannot be searched for.
    const size_t at = text.find("IMG_DK01B05_202009201110_010");
    EXPECT_NE(at, std::string::npos);
    // Offset 20 skips "IMG_DK01B05_" (12 characters) and the date "20200920" (8), which leaves the
    // four digits of the time. "1120" turns 202009201110 into 202009201120; "1110" leaves the
    // segment as it was.
    if (at != std::string::npos) text.replace(at + 20, 4, time);
    return text;
}
// This one is dropped still compressed, so the ingester has to unpack it. FeedHimawariLRIT drops
// the same segment already unpacked.
void FeedHimawariHRIT(const fs::path& source) { DropFile(source, Testdata() / "himawaricast" / kHimawari); }
// The same segment of the next image supersedes the set.
void NextHimawari(const fs::path& source) {
    Drop(source, "IMG_DK01B05_202009201120_010", HimawariSegment("1120"));
}
void FeedHimawariLRIT(const fs::path& source) {
    Drop(source, "IMG_DK01B05_202009201110_010", HimawariSegment("1110"));
}

// The real lightning files in the order they were made (the fifth "_" field).
void FeedLI(const fs::path& source) {
    std::vector<fs::path> files = Sorted(Testdata() / "mtg-li");
    auto made = [](const fs::path& p) {
        const std::string name = p.filename().string();
        // The compared text begins with the same "_C_EUMT_" in every name, so the time after it
        // decides. A name without that mark would make substr throw.
        return name.substr(name.find("_C_EUMT_"));
    };
    // Files made at the same time keep the path order from Sorted, because the sort is stable.
    std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) { return made(a) < made(b); });
    for (const fs::path& file : files) DropFile(source, file);
}

// A made imager cycle of one body chunk of one channel and the cycle's trailer; then the same
// chunk of the next cycle.
void WriteFCIChunkInto(const fs::path& source, int cycle, int chunk, const char* time) {
    std::vector<test::FCIChannelChunk> channels;
    // Chunk 41 is the trailer and is written with an empty channel list. Any other number is a
    // body chunk, here of the single channel IR_105.
    if (chunk != 41) {
        test::FCIChannelChunk c;
        c.channel = "IR_105";
        c.columns = 5568;
        // Works out which of the 5568 rows this chunk covers when the disc is cut into 40 body
        // chunks.
        test::ChunkRows(5568, chunk, 40, &c.startRow, &c.endRow);
        channels.push_back(c);
    }
    // Written under a hidden name and renamed when complete, for the same reason as in Drop.
    const fs::path hidden = source / ".writing";
    std::string why;
    ASSERT_TRUE(test::WriteFCIChunk(hidden.string(), channels, {}, &why)) << why;
    fs::rename(hidden, source / test::FCIChunkName("FDHSI", "FD", chunk == 41 ? "TRAIL" : "BODY", cycle, chunk, time));
}
// Cycles last ten minutes and count from 1 at midnight, so cycle 73 begins after 72 x 10 = 720
// minutes, at 12:00, and cycle 74 at 12:10. The cycle number and the time in the name have to be
// changed together.
void FeedFCI(const fs::path& source) {
    WriteFCIChunkInto(source, 73, 1, "20240101120007");
    WriteFCIChunkInto(source, 73, 41, "20240101120007");
}
void NextFCICycle(const fs::path& source) { WriteFCIChunkInto(source, 74, 1, "20240101121007"); }

// Streams.
std::vector<uint8_t> Serialised(const std::vector<forge::Input>& inputs, forge::Link link = forge::Link::kXRIT) {
    forge::ForgeConfig config;
    config.link = link;
    config.fillFrameEvery = 10;
    forge::ForgedStream stream = forge::Forge(config, inputs);
    if (link == forge::Link::kXRIT) forge::InjectSymbolErrors(stream, 6, 5);  // within what Reed-Solomon mends
    return stream.Serialise();
}

// One file for each job in GOESJobs: the image has type 0, the bulletin type 2 and the DCS file
// type 130. A change of type here needs the same change there.
std::vector<uint8_t> GOESStream() {
    return Serialised({forge::GOESImage(0, 100, 1, "goes_ir.lrit", 1000, 4, 10, true, 3),
                       forge::GOESFile(0, 101, 2, "bulletin.txt", 2, 3000, 4),
                       forge::GOESFile(0, 102, 3, "dcs_data.dcs", 130, 2000, 5)});
}

// GK-2A image segments (lossless JPEG on LRIT and HRIT, a plain image on UHRIT, whose
// compressed images are JPEG 2000) and a text.
std::vector<uint8_t> GK2AStream(const std::string& extension) {
    // Ends in the first digit of the segment number; the second is appended below, giving "_01" to
    // "_03". This works for segments 1 to 9 only.
    const std::string base = "IMG_FD_001_IR105_20240316_000006_0";
    const bool uhrit = extension == ".uhrit";
    std::vector<forge::Input> inputs;
    if (uhrit)
        inputs.push_back(forge::GK2AImage(4, 10, 1, base + "1" + extension, 200, 40, 1));
    else
        for (int segment = 1; segment <= 3; ++segment)
            inputs.push_back(forge::GK2AJpegSegment(4, 10, uint16_t(segment), base + std::to_string(segment) + extension,
                                                    200, 40, segment, segment, 3, 0, {}, nullptr));
    // The "ENG" in this name is the product that the second job of GK2AJobs asks for. The image
    // segments together make the other product, "FD_IR105".
    inputs.push_back(forge::GK2AFile(5, 20, 4, "ANS_ENG_20240316_000500_00" + extension, 2, 3000, 4));
    return Serialised(inputs, uhrit ? forge::Link::kUHRIT : forge::Link::kXRIT);
}

// An Electro-L segment, the one segment of its channel, with a JPEG data field of the
// compression vectors.
std::vector<uint8_t> ElectroStream(char service) {
    const std::vector<uint8_t> field = [] {
        const std::string bytes = ReadAll(test::SharedDir() / "xrit-compression/vectors/jpeg/jll05_10bit_255x33_p5.jpg");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    const std::string name = std::string(1, service) + "-000-GOMS2_-GOMS2_4_____-06_4_076E-000001___-201705181530-C_";
    const std::vector<uint8_t> record = {0, 2, 9, 0, 1, 0, 1, 0, 1, 1};
    // The structure must agree with the JPEG field: 10 bits, 255 columns and 33 lines, as the
    // vector's name says. The navigation offsets are its middle, 255 / 2 = 127 and 33 / 2 = 16.
    // The data length is given in bits, hence the size times 8.
    const std::vector<uint8_t> file = test::XritWriter(0)
                                          .ImageStructure(10, 255, 33, 0)
                                          .Navigation("GEOS(076.0)", 40932549, 40932549, 127, 16)
                                          .Text(4, name)
                                          .Record(128, record)
                                          .Data(field, field.size() * 8)
                                          .Bytes();
    return Serialised({{2, 10, 1, file}});
}

// ---- The table ------------------------------------------------------------------------------

struct RawJob {
    int32_t type;
    const char* service;
    const char* subType;
    std::vector<std::string> products;
};

// One ingester with its input and the counts expected of it. Either feed or stream is set, never
// both: RunRow chooses the source by stream, and RunRows sorts the rows into the two tests by it.
struct Row {
    // Selects the page and also names the row's work folder, so it must be unique in the table.
    int id;
    const char* input;
    std::function<void(const fs::path&)> feed;      // into the source folder; or
    std::function<std::vector<uint8_t>()> stream;   // served on loopback
    std::function<void(const fs::path&)> after;     // once filed: what supersedes the sets
    // Number of the raw file output, looked up under each job's type. It must belong to a
    // CBinaryOutput, because AddRawJobs casts the new job without a check.
    int32_t rawOutput;
    std::vector<RawJob> jobs;
    size_t products;  // shown in the latest data
    size_t rawFiles;  // written (the image channels of a Meteosat cycle go into one file)
};


std::vector<RawJob> GK2AJobs() { return {{0, "GK-2A", "Image", {"FD_IR105"}}, {2, "GK-2A", "Unknown", {"ENG"}}}; }

std::vector<RawJob> GOESJobs() {
    return {{0, "NOAA", "Admin", {"Message"}}, {2, "NOAA", "Admin", {"Message"}}, {130, "NOAA", "Admin", {"Message"}}};
}

// The trailer names every channel of the cycle.
std::vector<RawJob> FCIJobs() {
    // Two types times 16 channels give 32 jobs of one product each, hence the 32 products and 32
    // files in the row, although only IR_105 is fed with picture data.
    std::vector<RawJob> jobs;
    for (int32_t type : {0, 1})
        for (const char* channel : {"VIS_04", "VIS_05", "VIS_06", "VIS_08", "VIS_09", "NIR_13", "NIR_16", "NIR_22",
                                    "IR_38", "WV_63", "WV_73", "IR_87", "IR_97", "IR_105", "IR_123", "IR_133"})
            jobs.push_back({type, "FCI L1c", "Full disc", {channel}});
    return jobs;
}

// The two counts need not agree. The Meteosat rows show 5 products but write 1 file, because their
// single job takes three channels into one file and nothing else has a job; the lightning row
// shows 4 products and writes 5 files.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {2, "testdata/msg", FeedMSG, {}, NextMSGCycle, 4011, {{0, "MSG2", "MSG2", {"IR_039", "IR_108", "IR_134"}}}, 5, 1},
        {1, "made: the msg segments as LRIT", FeedMSGLRIT, {}, NextMSGLRITCycle, 4011,
         {{0, "MSG2", "MSG2", {"IR_039", "IR_108", "IR_134"}}}, 5, 1},
        {3, "goesr/, glm/, a text, a PNG", FeedOther, {}, {}, 4020,
         {{6, "GOES-16", "ABI-L1b", {"RadM1-M6C01"}},
          {6, "GOES-17", "ABI-L1b", {"RadM1-M6C13"}},
          {6, "GOES-17", "ABI-L2", {"FDCC-M6"}},
          {6, "GOES-16", "GLM-L2", {"LCFA"}},
          {0, "Unknown", "Unknown", {"Unknown"}},
          {7, "Unknown", "Unknown", {"Unknown"}}},
         6, 6},
        {13, "testdata/himawaricast", FeedHimawariHRIT, {}, NextHimawari, 4010,
         {{0, "HimawariCast", "Image", {"DK01B05"}}}, 1, 1},
        {12, "made: the HimawariCast segment unpacked", FeedHimawariLRIT, {}, NextHimawari, 4010,
         {{0, "HimawariCast", "Image", {"DK01B05"}}}, 1, 1},
        {19, "testdata/mtg-li", FeedLI, {}, {}, 4040,
         {{0, "LI L2", "Full disc", {"Accumulated flashes"}},
          {0, "LI L2", "Full disc", {"Accumulated flash area"}},
          {0, "LI L2", "Full disc", {"Accumulated flash radiance"}},
          {1, "LI L2", "Full disc", {"Accumulated flashes"}}},
         4, 5},
        {18, "made: an imager chunk and the trailer", FeedFCI, {}, NextFCICycle, 4030,
         FCIJobs(), 32, 32},
        {5, "forge stream: GOES image, text, DCS", {}, GOESStream, {}, 4012, GOESJobs(), 3, 3},
        {14, "forge stream: GOES image, text, DCS", {}, GOESStream, {}, 4012, GOESJobs(), 3, 3},
        {15, "forge stream: GK-2A segments, text", {}, [] { return GK2AStream(".lrit"); }, {}, 4014,
         GK2AJobs(), 2, 2},
        {16, "forge stream: GK-2A segments, text", {}, [] { return GK2AStream(".hrit"); }, {}, 4014,
         GK2AJobs(), 2, 2},
        {17, "forge stream (UHRIT): GK-2A image, text", {}, [] { return GK2AStream(".uhrit"); }, {}, 4014,
         GK2AJobs(), 2, 2},
        {10, "forge stream: Electro-L segment", {}, [] { return ElectroStream('L'); }, {}, 4015,
         {{0, "GOMS2", "GOMS2", {"06_4_076E"}}}, 1, 1},
        {11, "forge stream: Electro-L segment", {}, [] { return ElectroStream('H'); }, {}, 4015,
         {{0, "GOMS2", "GOMS2", {"06_4_076E"}}}, 1, 1},
    };
    return rows;
}

// Reads the layer's present settings, adds the jobs and hands the whole record back, so whatever
// is not touched here keeps its value. If a type or output is not found, the function returns
// before the final call and none of the jobs reach the ingester.
void AddRawJobs(CIngester& ingester, const Row& row, const fs::path& folder) {
    std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    // The cast is tested first, so a record of another class fails the test and is not passed on
    // as a null pointer.
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    settings->outputs.enabled = true;
    int n = 0;
    for (const RawJob& r : row.jobs) {
        // A folder per job: names that carry the time to the minute only may meet otherwise.
        const fs::path into = folder / std::to_string(++n);
        fs::create_directories(into);
        CDataOutputSettingsType* type = settings->outputs.FindType(r.type);
        ASSERT_TRUE(type) << r.type;
        CDataOutputSettings* output = type->FindOutput(row.rawOutput);
        ASSERT_TRUE(output) << r.type << " " << row.rawOutput;
        // Switched on at two levels: the outputs as a whole above, and this output under its type
        // here.
        output->enabled = true;
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->name = r.products.front();
        job->service = r.service;
        job->subType = r.subType;
        for (size_t i = 0; i < r.products.size(); ++i) job->products[int(i)] = r.products[i];
        job->includeTime = true;  // products that come again keep their own files
        job->useDefaultPath = false;
        job->path = into.string();
    }
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

// The same read, change and write back as in AddRawJobs, for the transport layer. RunRow calls it
// before the ingester starts.
void UseSourceFolder(CIngester& ingester, const fs::path& folder) {
    std::unique_ptr<CLayerSettings> record = ingester.GetTransportLayer()->NewSettings();
    auto* settings = dynamic_cast<CTransportLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetTransportLayerSettings(settings, false, nullptr));
    settings->sourcePath = folder.string();
    ASSERT_TRUE(ingester.SetTransportLayerSettings(settings));
}

// Filled through a pointer because RunRow uses ASSERT and so must return void. When a row breaks
// off early, what was gathered until then can still be reported.
struct Result {
    std::vector<std::string> shown;
    std::vector<std::string> written;
};

// One row: the page shown, its ingester pointed at the input and given the raw jobs, started
// with the page's "Start", fed, and stopped again.
void RunRow(CPellmoreMainDlg& window, const Row& row, const fs::path& work, Result* result) {
    window.ShowIngesterPage(row.id);
    CIngesterDlg* page = window.GetPage(row.id);
    ASSERT_TRUE(page);
    CIngester& ingester = *page->GetIngester();
    const fs::path source = work / "source", raw = work / "raw";
    fs::create_directories(source);
    fs::create_directories(raw);
    // Declared outside the branch so that the sender lives until RunRow returns, after the
    // ingester has stopped. Inside the branch it would be gone before the start.
    std::unique_ptr<test::LoopbackSender> peer;
    if (row.stream) {
        peer = std::make_unique<test::LoopbackSender>(row.stream());
        ASSERT_GT(peer->Port(), 0);
        // An ASSERT that fails in a helper leaves only that helper. This wrapper makes RunRow stop
        // too, so the ingester is not started with half its settings.
        ASSERT_NO_FATAL_FAILURE(test::UseLoopbackPeer(ingester, peer->Port()));
    } else {
        ASSERT_NO_FATAL_FAILURE(UseSourceFolder(ingester, source));
    }
    ASSERT_NO_FATAL_FAILURE(AddRawJobs(ingester, row, raw));
    page->ShowSettings();  // the page takes up what the ingester now holds
    ASSERT_TRUE(page->GetControls().start->isEnabled());
    page->GetControls().start->click();
    // Files are dropped only when every layer runs, so they arrive at a working ingester as they
    // do in the field.
    ASSERT_TRUE(PumpUntil([&] { return ingester.AreAllLayersRunning(); }, 30));
    if (row.feed) row.feed(source);

    const QTreeWidget* latest = page->GetLatestDataControls().tree;
    const bool filed = PumpUntil([&] { return Shown(latest).size() >= row.products; }, 120);
    // The superseding files follow only once the first set is shown; dropped earlier, they could
    // replace it before it was filed.
    if (filed && row.after) row.after(source);
    // The long wait is worth it only if products were filed and there are jobs to write them. The
    // outcome is not tested here: RunRows compares the counts and prints the names with them.
    PumpUntil([&] { return test::FilePathsBelow(raw).size() >= row.rawFiles; }, filed && !row.jobs.empty() ? 60 : 1);
    result->shown = Shown(latest);
    // When products are missing, the page's own results and visible labels are added to the list,
    // marked by their prefixes, so that the failure message shows what the ingester reported.
    if (!filed) {
        const QTreeWidget* results = page->GetControls().results;
        for (int i = 0; i < results->topLevelItemCount(); ++i)
            result->shown.push_back("(result) " + results->topLevelItem(i)->text(0).toStdString() + ": " +
                                    results->topLevelItem(i)->text(1).toStdString());
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) result->shown.push_back("(label) " + label->text().toStdString());
    }
    // Taken before the stop as well, so that a failure to stop still leaves a list to report. The
    // list taken at the end replaces it.
    result->written = test::FileNamesBelow(raw);

    ASSERT_TRUE(page->StopIngester());
    ASSERT_TRUE(PumpUntil([&] { return ingester.AreAllLayersStopped(); }, 60));
    // A write may still be under way as the ingester stops.
    PumpUntil([&] { return test::FilePathsBelow(raw).size() >= row.rawFiles; }, 10);
    result->written = test::FileNamesBelow(raw);
}

// The rows of one family (received files or streams) in one main window with every ingester
// shown, one after another.
void RunRows(bool streams) {
    // Set before the application object is made by the next call.
    setenv("HALVARN_TEST_XVFB", "1", 1);
    test::UiApp();
    HALVARN_REQUIRE_X11();
    RegisterProgramClasses();
    // Answers Yes to every message box. Nobody is there to click, and an open box would hold up
    // the run.
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    test::TempDir temp;
    {
        CPellmoreAppSettings settings;
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        // The reference is needed: a copy would leave the stored entries unchanged. The settings
        // are saved before the window is made, so that it finds every ingester switched on.
        for (auto& [id, shown] : settings.enabledIngesters) shown = true;
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder((temp / "tmp").string());
    window.Initialise();
    window.resize(1366, 740);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::string table =
        "\n  id | input                                      | products filed | raw files written\n";
    for (const Row& row : Rows()) {
        if (bool(row.stream) != streams) continue;
        SCOPED_TRACE("ingester " + std::to_string(row.id) + " fed " + row.input);
        Result result;
        // Not wrapped in ASSERT_NO_FATAL_FAILURE, so a row that breaks off does not keep the
        // following rows from running.
        RunRow(window, row, temp / std::to_string(row.id), &result);
        std::string shown;
        for (const std::string& s : result.shown) shown += "\n    " + s;
        shown += "\n  and wrote:";
        for (const std::string& s : result.written) shown += "\n    " + s;
        // Equality, while the waits in RunRow end at "at least" the count: a product or file too
        // many fails the row as well.
        EXPECT_EQ(result.shown.size(), row.products) << shown;
        EXPECT_EQ(result.written.size(), row.rawFiles) << shown;
        table += StrFormat("  %2d | %-42s | %14zu | %zu\n", row.id, row.input, result.shown.size(), result.written.size());
    }
    std::fputs(table.c_str(), stdout);
    window.Shutdown();
    // Removed only after the shutdown, so a question asked while the window closes is still
    // answered.
    SetMessageBoxHandler({});
}

// Takes the seven rows with a feed function, whose ingesters watch a source folder.
TEST(MissionIngesterPagesXvfb, IngestersOfReceivedFilesStartedFromTheirPagesFileAndWriteEveryProduct) {
    RunRows(false);
}

// Takes the seven rows with a stream function, whose ingesters connect to a sender on loopback.
TEST(MissionIngesterPagesXvfb, IngestersOfReceivedStreamsStartedFromTheirPagesFileAndWriteEveryProduct) {
    RunRows(true);
}

}  // namespace
}  // namespace halvarn
