// halvarn-replay over forge streams of mission files, through the transport layer: every
// file comes out as it was encoded, except that packets lost with a dropped frame come out
// as zero fill of their decoded size.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a missing output shows up in
// the tests as a wrong size or as content that does not match.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the tool; answers its exit status, with its standard output in out.
int RunReplay(const std::string& link, const fs::path& stream, const fs::path& files, std::string* out) {
    // The log lies beside the files folder and not in it, because the tests walk that folder and
    // would take the log for one of the tool's files.
    const fs::path log = files.parent_path() / "replay.out";
    // The command goes through the shell, so the paths are in single quotes and must hold none
    // themselves. Standard error is folded into the same log, which lets the tests look for a
    // message without knowing which stream it came by.
    const std::string command = std::string(HALVARN_REPLAY) + " --link " + link + " --files '" + files.string() +
                                "' '" + stream.string() + "' >'" + log.string() + "' 2>&1";
    // This blocks until the tool has ended, so the log is complete when it is read on the next
    // line.
    const int status = std::system(command.c_str());
    const auto bytes = ReadBytes(log);
    out->assign(bytes.begin(), bytes.end());
    // std::system answers a wait status and not an exit code. If the shell did not exit normally
    // the answer is -1, which cannot be mistaken for the expected 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Write(const fs::path& path, const forge::ForgedStream& stream) {
    const auto wire = stream.Serialise();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wire.data()), wire.size());
}

// The position of the frame that carries the start of a continuation packet in the middle
// of input `input`.
size_t FrameInsideInput(const forge::ForgedStream& stream, int input) {
    // Collects the frame number of each continuation packet of the input, then takes the middle
    // one: with 5 entries, starts[2]. An input with no continuation packet makes at() throw, so
    // the input must be large enough to span several packets.
    std::vector<size_t> starts;
    for (const auto& p : stream.packets)
        if (p.input == input && p.sequenceFlags == 0) starts.push_back(p.frame);
    const size_t frame = starts.at(starts.size() / 2);
    // A packet names its frame by index, while the caller needs a place in the frames vector, so
    // the index is looked up instead of being used directly. If no frame carries it, the answer is
    // the vector's size.
    for (size_t i = 0; i < stream.frames.size(); ++i)
        if (stream.frames[i].index == frame) return i;
    return stream.frames.size();
}

struct Expected {
    std::string name;
    std::vector<uint8_t> bytes;
};

TEST(ReplayFiles, GOESStreamWithRiceImagesGivesEveryFile) {
    test::TempDir dir;
    // The first three are Rice-coded at 8, 10 and 12 bits and the fourth is an uncoded image.
    // Input 0 is the one that loses a frame, and the checks below rely on its 1000 columns, 24
    // lines and 8 bits.
    std::vector<forge::Input> inputs = {
        forge::GOESImage(0, 100, 1, "goes_vis_8.lrit", 1000, 24, 8, true, 1),
        forge::GOESImage(0, 101, 2, "goes_ir_10.lrit", 1024, 12, 10, true, 2),
        forge::GOESImage(0, 102, 3, "goes_wv_12.lrit", 1001, 8, 12, true, 3),
        forge::GOESImage(0, 103, 4, "goes_plain.lrit", 500, 20, 8, false, 4),
        forge::GOESFile(1, 200, 5, "goes_text.lrit", 2, 3000, 5),
        forge::GOESFile(1, 201, 6, "goes_dcs.lrit", 130, 20000, 6),
    };
    forge::ForgeConfig config;
    config.fillFrameEvery = 20;
    config.leadingFillFrames = 3;
    config.interleaveApids = false;  // so the dropped frame holds packets of one file only
    auto stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 8, 11);
    // The frame comes from the middle of input 0, so the start of that file, with its header,
    // still arrives and the file can be recognised later.
    forge::DropFrame(stream, FrameInsideInput(stream, 0));
    Write(dir / "goes.bin", stream);

    std::string out;
    ASSERT_EQ(RunReplay("goes-lrit", dir / "goes.bin", dir / "files", &out), 0) << out;
    // The damaged image is counted too: a lost frame must not cost the whole file.
    EXPECT_NE(out.find("Files: 6,"), std::string::npos) << out;
    EXPECT_NE(out.find("Temporary files left: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! Packet sequence error - inserted"), std::string::npos) << out;

    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        fs::path path;
        for (const auto& e : fs::directory_iterator(dir / "files")) {
            const auto got = ReadBytes(e.path());
            // Outputs are paired with inputs by size and first 60 bytes, not by name. The size is
            // compared first, which also keeps the 60-byte comparison inside both buffers. The
            // damaged image still matches, since zero fill keeps its length and its header
            // arrived.
            if (got.size() == inputs[i].bytes.size() &&
                std::equal(got.begin(), got.begin() + 60, inputs[i].bytes.begin()))
                path = e.path();
        }
        ASSERT_FALSE(path.empty()) << "no file of " << inputs[i].bytes.size() << " bytes";
        const auto got = ReadBytes(path);
        if (i != 0) {
            EXPECT_TRUE(got == inputs[i].bytes);
            // The comparison above only says that the files differ. This loop finds the first
            // differing byte, reports it with the tool's log and stops, so one shift in the data
            // does not give thousands of failures.
            for (size_t k = 0; k < got.size(); ++k)
                if (got[k] != inputs[i].bytes[k]) {
                    ADD_FAILURE() << "first difference at byte " << k << " of " << got.size() << "\n" << out;
                    break;
                }
            continue;
        }
        // The image that lost a frame: each line is either as sent or zero fill.
        const size_t header = inputs[0].bytes.size() - 1000 * 24;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(header), inputs[0].bytes.begin()));
        int zeroLines = 0;
        for (size_t l = 0; l < 24; ++l) {
            const auto from = long(header + l * 1000);
            const bool same = std::equal(got.begin() + from, got.begin() + from + 1000, inputs[0].bytes.begin() + from);
            const bool zero = std::all_of(got.begin() + from, got.begin() + from + 1000, [](uint8_t b) { return !b; });
            EXPECT_TRUE(same || zero) << "line " << l;
            // A line that was sent as zeros counts as the same and not as fill, so the sum holds
            // only lines that were really replaced.
            zeroLines += !same && zero;
        }
        // Without this check the test would also pass if the dropped frame had cost nothing.
        EXPECT_GE(zeroLines, 1);
    }
}

TEST(ReplayFiles, GK2AStreamGivesEveryFile) {
    test::TempDir dir;
    const std::vector<forge::Input> inputs = {
        forge::GK2AImage(4, 10, 1, "gk2a_ir105.lrit", 2200, 20, 1),
        forge::GK2AImage(4, 11, 2, "gk2a_sw038.lrit", 1100, 11, 2),
        forge::GK2AFile(5, 20, 3, "gk2a_ans.lrit", 2, 7000, 3),
        forge::GK2AFile(5, 21, 4, "gk2a_other.lrit", 255, 100, 4),
    };
    forge::ForgeConfig config;
    config.fillFrameEvery = 10;
    auto stream = forge::Forge(config, inputs);
    // Symbol errors are the only damage here and no frame is dropped, so the files must come out
    // identical to the byte.
    forge::InjectSymbolErrors(stream, 6, 5);
    Write(dir / "gk2a.bin", stream);
    std::string out;
    ASSERT_EQ(RunReplay("gk2a-lrit", dir / "gk2a.bin", dir / "files", &out), 0) << out;
    EXPECT_NE(out.find("Temporary files left: 0"), std::string::npos) << out;
    size_t found = 0;
    for (const auto& e : fs::directory_iterator(dir / "files")) {
        const auto got = ReadBytes(e.path());
        // Names are not looked at: each output is compared whole with each input, and the number
        // of matches must equal the number of inputs.
        for (const auto& in : inputs) found += got == in.bytes;
    }
    EXPECT_EQ(found, inputs.size()) << out;
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

std::vector<uint8_t> ReadVector(const std::string& relative) {
    return ReadBytes(test::SharedDir() / "xrit-compression" / relative);
}

// An Electro-L HRIT segment: the segment identification record names the data field's
// compression (1 JPEG, 2 T4, 3 wavelet), the annotation is the file's name.
std::vector<uint8_t> ElectroSegment(const std::string& name, uint8_t nb, uint16_t nc, uint16_t nl, uint16_t segment,
                                    uint8_t representation, const std::vector<uint8_t>& field) {
    // The segment number is cut to one byte, so it must stay below 256; the test uses 1 to 3. The
    // last byte is the compression code, which has to agree with the kind of field passed in.
    const std::vector<uint8_t> record = {0, 2, 9, 0, uint8_t(segment), 0, 1, 0, 6, representation};
    return test::XritWriter(0)
        .ImageStructure(nb, nc, nl, 0)
        .Navigation("GEOS(076.0)", 40932549, 40932549, 5568, 5568)
        .Text(4, name)
        .Record(128, record)
        .Data(field)
        .Bytes();
}

TEST(ReplayFiles, ElectroHRITStreamGivesEveryFileAsSent) {
    test::TempDir dir;
    std::string name = "H-000-GOMS2_-GOMS2_4_____-10_7_076E-00000?___-201705181530-C_";
    auto named = [&](char segment) {
        std::string n = name;
        // Position 41 is the question mark in the name above, so named('2') ends the group of
        // zeros in 000002. A change to the text before it moves this index.
        n[41] = segment;
        return n;
    };
    // One segment for each compression code: 3 with a wavelet field, 1 with JPEG and 2 with T4.
    const std::vector<forge::Input> inputs = {
        {2, 10, 1, ElectroSegment(named('1'), 10, 1000, 37, 1, 3, ReadVector("vectors/wt/wt03_1000x37_none_b16.wt"))},
        {2, 10, 2, ElectroSegment(named('2'), 10, 255, 33, 2, 1, ReadVector("vectors/jpeg/jll05_10bit_255x33_p5.jpg"))},
        {2, 10, 3, ElectroSegment(named('3'), 1, 1003, 64, 3, 2, ReadVector("vectors/t4/t4_01_1003x64_mixed.t4"))},
    };
    forge::ForgeConfig config;
    config.fillFrameEvery = 10;
    auto stream = forge::Forge(config, inputs);
    forge::InjectSymbolErrors(stream, 6, 7);
    Write(dir / "electro.bin", stream);
    std::string out;
    ASSERT_EQ(RunReplay("electro-hrit", dir / "electro.bin", dir / "files", &out), 0) << out;
    EXPECT_NE(out.find("Files: 3,"), std::string::npos) << out;
    EXPECT_NE(out.find("Temporary files left: 0"), std::string::npos) << out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The output is looked up by its annotation text, so this also checks how the tool names
        // files: i = 2 asks for the name of segment 3.
        const fs::path path = dir / "files" / named(char('1' + i));
        ASSERT_TRUE(fs::exists(path)) << path << "\n" << out;
        // The whole file is compared, compressed field included, so this run must pass the
        // wavelet, JPEG and T4 data on without decoding them.
        EXPECT_TRUE(ReadBytes(path) == inputs[i].bytes) << i;
    }
}

}  // namespace
}  // namespace halvarn
