// halvarn-replay up to the session layer over forge streams: GK-2A segments that were
// JPEG-compressed and DES-enciphered come out plain, or, without their keys, are archived as
// they came; GOES picture and zip products come out as image files. With the presentation
// layer on top, GK-2A segments end filed in the GK-2A tree, previewed and written by the raw
// file output, and GOES files in the GOES LRIT tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forge/gk2a_files.h"
#include "forge/stream_forge.h"
#include "forge/test_pictures.h"
#include "forge/xrit_files.h"
#include "foundation/time_ex.h"
#include "platform/file_helpers.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "support/test_env.h"
#include "transport/goes_lrit_records.h"
#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The same address stands in colon form in the mac file the tests write, and without separators in
// the check that it is not printed. The key message is forged for it, so all these places must
// change together.
constexpr uint64_t kMac = 0x02004C4F4F50ull;
const forge::DESKey kKey5 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
// The segment enciphered with this key carries key number 70000, but the key message lists the key
// under 4464. That is what the low 16 bits of 70000 leave: 70000 - 65536 = 4464. The tool has to
// make that match to decrypt the segment.
const forge::DESKey kKey4464 = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The arguments go to the shell as they are, so each caller puts its own paths in quotes. The log
// receives both output streams, and the answer is -1 if the shell did not exit normally.
int RunReplay(const std::string& arguments, const fs::path& log, std::string* out) {
    const std::string command = std::string(HALVARN_REPLAY) + " " + arguments + " >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const auto bytes = ReadBytes(log);
    out->assign(bytes.begin(), bytes.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every xRIT file under the folder by its annotation text.
std::map<std::string, std::unique_ptr<CXRITFile>> FilesByName(const fs::path& folder) {
    std::map<std::string, std::unique_ptr<CXRITFile>> files;
    // The recursive iterator would throw on a missing folder. An empty map instead lets the test
    // fail on its count of files, with the tool's log in the message.
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        auto file = std::make_unique<CXRITStandInFile>(CAcquiredFile::kXRITFile);
        // Files that do not open as xRIT, or have no annotation record, are left out without a
        // failure. Of two files with the same annotation the one visited later stays, so a count
        // for a name is 0 or 1 and does not show duplicates.
        if (file->Open(e.path().string(), false) && file->m_annotationHeader.recordLength != 0)
            files[file->m_annotationHeader.text] = std::move(file);
    }
    return files;
}

std::vector<uint8_t> DataOf(CXRITFile& file) {
    std::vector<uint8_t> data;
    uint64_t size = 0;
    // A failed read is recorded as a test failure but does not stop the test; the caller then
    // compares whatever was read.
    EXPECT_TRUE(file.ReadData(data, size, 1, true));
    return data;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches would count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test gets a new folder and empty inputs. The forge fills samples with the plain pixel data
// of the segments, which is what the decrypted and decompressed output is compared with.
class ReplaySession : public ::testing::Test {
protected:
    // Must run before the tool is started: it leaves the stream, the key message and the mac file
    // in dir. A test that wants the tool to work without keys simply does not name the last two on
    // the command line.
    void MakeGK2AStream() {
        // The first two images share key number 5 and the third has 70000, so the tests see one
        // key used twice and one number too large for 16 bits. The text file is not enciphered and
        // shows that such files pass through.
        inputs = {
            forge::GK2AJpegImage(4, 10, 1, "gk2a_ir105_001.lrit", 1200, 30, 1, 5, kKey5, &samples[0]),
            forge::GK2AJpegImage(4, 11, 2, "gk2a_ir105_002.lrit", 1200, 30, 2, 5, kKey5, &samples[1]),
            forge::GK2AJpegImage(4, 12, 3, "gk2a_vi006_001.lrit", 900, 40, 3, 70000, kKey4464, &samples[2]),
            forge::GK2AFile(5, 20, 4, "gk2a_ans.lrit", 2, 3000, 4),
        };
        forge::ForgeConfig config;
        config.fillFrameEvery = 10;
        auto stream = forge::Forge(config, inputs);
        forge::InjectSymbolErrors(stream, 6, 9);  // correctable: at most 16 a codeword
        const auto wire = stream.Serialise();
        WriteBytes(dir / "gk2a.bin", std::vector<uint8_t>(wire.begin(), wire.end()));
        WriteBytes(dir / "ekm.bin", forge::GK2AKeyMessage({{5, kKey5}, {4464, kKey4464}}, kMac));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the tool reads it.
        std::ofstream(dir / "mac") << "02:00:4C:4F:4F:50\n";
    }

    test::TempDir dir;
    std::vector<forge::Input> inputs;
    std::vector<uint8_t> samples[3];
};

TEST_F(ReplaySession, GK2ASegmentsComeOutDecryptedAndDecompressed) {
    MakeGK2AStream();
    std::string out;
    ASSERT_EQ(RunReplay("--link gk2a-lrit --files '" + (dir / "files").string() + "' --session '" +
                      (dir / "session").string() + "' --key-message '" + (dir / "ekm.bin").string() +
                      "' --mac-file '" + (dir / "mac").string() + "' '" + (dir / "gk2a.bin").string() + "'",
                  dir / "log", &out),
              0)
        << out;
    EXPECT_NE(out.find("Keys imported: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("corrected frames"), std::string::npos);
    // A count of 0 would mean that the injected errors never reached the decoder, and the test
    // would prove less than it seems to.
    EXPECT_EQ(out.find("corrected frames 0,"), std::string::npos) << out;  // the errors were there
    // Three and not four: the text file is neither decrypted nor decompressed.
    EXPECT_NE(out.find("120 Decrypted: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("220 Decompressed: 3"), std::string::npos) << out;
    // The address is an input to the key import and must not turn up in the log, here looked for
    // in its form without separators.
    EXPECT_EQ(out.find("02004C4F4F50"), std::string::npos) << "the MAC address was printed";

    auto handed = FilesByName(dir / "files");
    auto archived = FilesByName(dir / "session" / "archive");
    const char* names[] = {"gk2a_ir105_001.lrit", "gk2a_ir105_002.lrit", "gk2a_vi006_001.lrit"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        // The copy handed to the file keeper and the one in the session archive must both be
        // plain.
        for (auto* files : {&handed, &archived}) {
            ASSERT_EQ(files->count(names[i]), 1u);
            CXRITFile& file = *files->at(names[i]);
            TGK2AKeyHeader key;
            ASSERT_TRUE(ReadGK2AKeyHeader(file, &key));
            // Decrypting has to update the headers along with the data. A key number or
            // compression flag left as it came would make a later reader decrypt or decompress
            // plain samples again.
            EXPECT_EQ(key.keyNumber, 0u);
            EXPECT_EQ(file.m_imageStructureHeader.compressionFlag, 0);
            EXPECT_TRUE(DataOf(file) == samples[i]);
        }
    }
    ASSERT_EQ(handed.count("gk2a_ans.lrit"), 1u);
    // Nothing in this file needed work, so it is compared whole, headers included, and not only by
    // its data.
    EXPECT_TRUE(ReadBytes(handed.at("gk2a_ans.lrit")->GetPath()) == inputs[3].bytes);
}

TEST_F(ReplaySession, GK2ASegmentsWithoutKeysAreArchivedAsTheyCame) {
    MakeGK2AStream();
    std::string out;
    ASSERT_EQ(RunReplay("--link gk2a-lrit --files '" + (dir / "files").string() + "' --session '" +
                      (dir / "session").string() + "' '" + (dir / "gk2a.bin").string() + "'",
                  dir / "log", &out),
              0)
        << out;
    // Two segments need key 5, yet the message is expected once: it comes once for each key
    // number, while the error count below still gives all 3 segments. The blank after the number
    // keeps 5 from matching a longer number such as 50. The other message shows the full 70000,
    // not 4464.
    EXPECT_EQ(Count(out, "No decryption key for key number 5 "), 1u) << out;
    EXPECT_EQ(Count(out, "No decryption key for key number 70000 "), 1u) << out;
    EXPECT_NE(out.find("130 Decrypt error: 3"), std::string::npos) << out;
    auto handed = FilesByName(dir / "files");
    EXPECT_EQ(handed.size(), 1u);  // the text file only
    auto archived = FilesByName(dir / "session" / "archive");
    for (int i = 0; i < 3; ++i) {
        const std::string name = i == 2 ? "gk2a_vi006_001.lrit" : "gk2a_ir105_00" + std::to_string(i + 1) + ".lrit";
        ASSERT_EQ(archived.count(name), 1u) << name;
        // The comparison covers the whole file, so the headers must still name the key and the
        // compression, and the segment can be decrypted later.
        EXPECT_TRUE(ReadBytes(archived.at(name)->GetPath()) == inputs[size_t(i)].bytes) << name;
    }
}

TEST_F(ReplaySession, GOESPictureAndZipProducts) {
    const auto gif = test::MakeGif(64, 48, 4);
    const auto png = test::MakePng(20, 30, true);
    WriteBytes(dir / "CHART.PNG", png);
    // The command changes into the folder first, so the archive entry is the bare file name
    // without a path. The test needs the zip program on the machine.
    ASSERT_EQ(test::RunCommand("cd '" + dir.path().string() + "' && zip -q -X chart.zip CHART.PNG"), 0);
    // The number before the data is the NOAA compression code: 5 for the GIF, 4 for the PNG and 10
    // for the zip file. The zip file holds the same PNG as the second product.
    const std::vector<forge::Input> in = {
        forge::GOESProductFile(1, 300, 1, "goes_gif.lrit", 2, 5, gif),
        forge::GOESProductFile(1, 301, 2, "goes_png.lrit", 2, 4, png),
        forge::GOESProductFile(1, 302, 3, "goes_zip.lrit", 2, 10, ReadBytes(dir / "chart.zip")),
    };
    forge::ForgeConfig config;
    auto stream = forge::Forge(config, in);
    forge::InjectSymbolErrors(stream, 4, 3);
    const auto wire = stream.Serialise();
    WriteBytes(dir / "goes.bin", std::vector<uint8_t>(wire.begin(), wire.end()));
    std::string out;
    ASSERT_EQ(RunReplay("--link goes-lrit --files '" + (dir / "files").string() + "' --session '" +
                      (dir / "session").string() + "' '" + (dir / "goes.bin").string() + "'",
                  dir / "log", &out),
              0)
        << out;
    auto handed = FilesByName(dir / "files");
    // The zip product went in with code 10 and must come out with code 4 and the PNG's own bytes,
    // just as if the picture had been sent directly. The data member is a reference to gif or png
    // above, which outlive the table.
    const struct {
        const char* name;
        int noaa, nb, nc, nl;
        const std::vector<uint8_t>& data;
    } cases[] = {{"goes_gif.lrit", 5, 4, 64, 48, gif},
                 {"goes_png.lrit", 4, 24, 20, 30, png},
                 {"goes_zip.lrit", 4, 24, 20, 30, png}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(handed.count(c.name), 1u) << out;
        CXRITFile& file = *handed.at(c.name);
        TGOESNOAAHeader noaa;
        ASSERT_TRUE(ReadGOESNOAAHeader(file, &noaa));
        EXPECT_EQ(noaa.compression, c.noaa);
        EXPECT_EQ(file.m_primaryHeader.fileTypeCode, 0);
        // Depth and size must come from the picture itself: 4 bits and 64 by 48 for the GIF, 24
        // bits and 20 by 30 for the PNG.
        EXPECT_EQ(file.m_imageStructureHeader.NB, c.nb);
        EXPECT_EQ(file.m_imageStructureHeader.NC, c.nc);
        EXPECT_EQ(file.m_imageStructureHeader.NL, c.nl);
        // The flag stays set because the data field still holds the encoded picture file, as the
        // next check shows, and not expanded pixels.
        EXPECT_EQ(file.m_imageStructureHeader.compressionFlag, 1);
        EXPECT_TRUE(DataOf(file) == c.data);
    }
    EXPECT_EQ(FilesByName(dir / "session" / "archive").size(), 3u);
}

// Three enciphered JPEG segments of one full-disc image arriving 2, 3, 1, and a text file,
// through the whole chain up to the GK-2A presentation layer with a raw file job.
TEST_F(ReplaySession, GK2ASegmentsEndFiledPreviewedAndWrittenRaw) {
    const int columns = 200, lines = 40;
    // Indexed by segment number less one, not by arrival: the first input is segment 2 and fills
    // segment[1], the last is segment 1 and fills segment[0].
    std::vector<uint8_t> segment[3];
    const std::string base = "IMG_FD_001_IR105_20240316_000006_0";
    inputs = {
        forge::GK2AJpegSegment(4, 10, 1, base + "2.lrit", columns, lines, 2, 2, 3, 5, kKey5, &segment[1]),
        forge::GK2AJpegSegment(4, 10, 2, base + "3.lrit", columns, lines, 3, 3, 3, 5, kKey5, &segment[2]),
        forge::GK2AJpegSegment(4, 10, 3, base + "1.lrit", columns, lines, 1, 1, 3, 5, kKey5, &segment[0]),
        forge::GK2AFile(5, 20, 4, "ANS_ENG_20240316_000500.lrit", 2, 3000, 4),
    };
    forge::ForgeConfig config;
    auto stream = forge::Forge(config, inputs);
    const auto wire = stream.Serialise();
    WriteBytes(dir / "gk2a.bin", std::vector<uint8_t>(wire.begin(), wire.end()));
    WriteBytes(dir / "ekm.bin", forge::GK2AKeyMessage({{5, kKey5}}, kMac));
    std::ofstream(dir / "mac") << "02:00:4C:4F:4F:50\n";

    const fs::path tree = dir / "tree";
    std::string out;
    // There is no --files here, because the tool refuses it together with --presentation. The raw
    // job names the same product, FD_IR105, that the filed line below must show.
    ASSERT_EQ(RunReplay("--link gk2a-lrit --session '" + (dir / "session").string() + "' --key-message '" +
                            (dir / "ekm.bin").string() + "' --mac-file '" + (dir / "mac").string() +
                            "' --presentation '" + tree.string() + "' --raw-job 0:GK-2A:Image:FD_IR105 '" +
                            (dir / "gk2a.bin").string() + "'",
                        dir / "log", &out),
              0)
        << out;
    // The time comes from the file names, whose last stamp 000006 means 0 hours, 0 minutes and 6
    // seconds.
    const int64_t time = UTCSecondsFromDate(2024, 3, 16, 0, 0, 6);
    const std::string filed = "GK-2A / 0 Image data / Image / " + std::to_string(time) + " / FD_IR105: 3 of 3 segments, complete";
    // This has to stop the test on failure: the preview's path is searched for from the place
    // where this text was found.
    ASSERT_NE(out.find(filed), std::string::npos) << out;
    // The three segments make one product, and the text file is the second.
    EXPECT_NE(out.find("Presentation layer: 2 products filed"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "OUTP: Processing"), 4u) << out;

    // The raw file output joined the decrypted, decompressed samples in segment order.
    std::vector<uint8_t> joined;
    // The expected bytes run from segment 1 to 3, so raw output written in order of arrival, 2, 3,
    // 1, would not match.
    for (const auto& s : segment) joined.insert(joined.end(), s.begin(), s.end());
    std::vector<fs::path> raw;
    for (const auto& e : fs::directory_iterator(tree / "raw")) raw.push_back(e.path());
    ASSERT_EQ(raw.size(), 1u) << out;
    EXPECT_TRUE(ReadBytes(raw[0]) == joined) << raw[0];

    // The last preview, kept by the tool, shows the whole image: each segment's first line
    // in its place. Its copy archived beside the archived segments
    // carries the data time.
    const size_t at = out.find("\"", out.find(filed) + filed.size()) + 1;
    const fs::path preview = out.substr(at, out.find('"', at) - at);
    ASSERT_EQ(preview.parent_path(), tree) << out;
    bool archived = false;
    for (const auto& e : fs::recursive_directory_iterator(dir / "session" / "archive")) {
        // The archive is searched through all its folders by file name alone, so the test does not
        // depend on how the archive is laid out.
        if (e.path().filename() != preview.filename()) continue;
        archived = true;
        EXPECT_TRUE(ReadBytes(e.path()) == ReadBytes(preview));
        int64_t seconds = 0;
        ASSERT_TRUE(GetFileModificationTime(e.path().string(), seconds));
        EXPECT_EQ(seconds, time);
        EXPECT_NE(out.find("Preview for product \"FD_IR105\" archived to \"" + e.path().string()), std::string::npos)
            << out;
    }
    // If the loop met no copy, none of its checks ran; this flag turns that into a failure.
    EXPECT_TRUE(archived) << out;
    CDibBitmap picture;
    image_kit::DecodePictureFile(preview.string(), picture);
    // Wrong dimensions stop the test here, since the loop below reads rows and columns that must
    // exist.
    ASSERT_EQ(picture.Width(), columns);
    ASSERT_EQ(picture.Height(), 3 * lines);
    // Bytes to a pixel: 24 bits give 3, so column 37 is read at byte 111. Only the first byte of
    // each pixel is compared.
    const int step = picture.BitsPerPixel() / 8;
    // Segment i starts at row i * 40, that is 0, 40 and 80. Six columns are compared in each of
    // these rows, from 0 to 185 in steps of 37, with the segment's first samples.
    for (int i = 0; i < 3; ++i)
        for (int x = 0; x < columns; x += 37)
            EXPECT_EQ(picture.Row(i * lines)[x * step], segment[i][size_t(x)]) << i << " " << x;
}

// Rice-coded GOES images and a text file through the GOES ingester's transport, session and
// presentation layers.
TEST_F(ReplaySession, GOESFilesEndFiledInTheGOESTree) {
    const std::vector<forge::Input> in = {
        forge::GOESImage(0, 100, 1, "goes_ir.lrit", 1000, 4, 10, true, 3),
        forge::GOESFile(0, 101, 2, "bulletin.txt", 2, 3000, 4),
    };
    forge::ForgeConfig config;
    auto stream = forge::Forge(config, in);
    const auto wire = stream.Serialise();
    WriteBytes(dir / "goes.bin", std::vector<uint8_t>(wire.begin(), wire.end()));
    std::string out;
    ASSERT_EQ(RunReplay("--link goes-lrit --session '" + (dir / "session").string() + "' --presentation '" +
                            (dir / "tree").string() + "' '" + (dir / "goes.bin").string() + "'",
                        dir / "log", &out),
              0)
        << out;
    EXPECT_NE(out.find("Presentation layer: 2 products filed"), std::string::npos) << out;
    // The text stops after the category, so the test fixes the branch of the tree but not the
    // names or times below it.
    EXPECT_NE(out.find("NOAA / 0 Image data / "), std::string::npos) << out;
    EXPECT_NE(out.find("NOAA / 2 Alpha-numeric text / "), std::string::npos) << out;
}

TEST_F(ReplaySession, PresentationOptionsAreChecked) {
    // The stream is a good one, so a refusal can only come from the options. Exit code 2 is
    // expected each time.
    MakeGK2AStream();
    const std::string stream = " '" + (dir / "gk2a.bin").string() + "'";
    const std::string tree = " --presentation '" + (dir / "tree").string() + "'";
    const std::string session = " --session '" + (dir / "session").string() + "'";
    std::string out;
    // Without the session layer below it, or beside the file keeper.
    EXPECT_EQ(RunReplay("--link gk2a-lrit" + tree + stream, dir / "log", &out), 2) << out;
    EXPECT_EQ(RunReplay("--link gk2a-lrit --files '" + dir.path().string() + "'" + session + tree + stream, dir / "log", &out), 2)
        << out;
    // A raw job needs the presentation layer, so it is refused when only the session layer is
    // asked for.
    EXPECT_EQ(RunReplay("--link gk2a-lrit" + session + " --raw-job 0:GK-2A:Image:FD" + stream, dir / "log", &out), 2)
        << out;
    // In turn: the fourth part is missing, the number is not a number, the second part is empty,
    // and the number is 7 where the accepted job above has 0.
    for (const char* job : {"0:GK-2A:Image", "x:GK-2A:Image:FD", "0::Image:FD", "7:GK-2A:Image:FD"}) {
        EXPECT_EQ(RunReplay("--link gk2a-lrit" + session + tree + " --raw-job '" + job + "'" + stream, dir / "log", &out), 2)
            << job << out;
        // The message must speak of the raw job, which shows that the job itself was refused and
        // not some other option.
        EXPECT_NE(out.find("raw"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace halvarn
