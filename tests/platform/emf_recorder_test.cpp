// The metafile recorder read back by an independent reader (Debian's emf2svg) and by our own
// player, and the player's refusal of damaged or foreign files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emf/emf_format.h"
#include "platform/emf/emf_player.h"
#include "platform/emf/emf_recorder.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The explicit length of 17 keeps the embedded zeros, since a string built from the pointer alone
// would end after "Morvane". It counts 7 + 1 + 7 + 1 + 1 characters and leaves out the literal's
// own terminator. The reader test expects the same 17 as nDescription.
const std::u16string kDescription(u"Morvane\0Overlay\0\0", 17);

// A small overlay-like picture: clip, modes, a plain and a dashed pen, lines and a path.
std::vector<uint8_t> SamplePicture() {
    // The frame is in hundredths of a millimetre, so 2000 by 1000 is 20 by 10 mm. The offsets in
    // RefusesDamagedOrForeignFiles and the expected text of both tests depend on the exact calls
    // below: adding, dropping or reordering one means updating them all.
    CEmfRecorder r({0, 0, 2000, 1000}, kDescription);
    r.SetClipRect({0, 0, 80, 40});
    r.SetMapMode(CDrawTarget::kMapModeText);
    r.SetBackgroundMode(CDrawTarget::kBackgroundTransparent);
    TDrawPen plain;
    plain.width = 4;
    // Colours hold red in the low byte, so 0x00FF00 is green and the later 0x0000FF is red, which
    // the reader prints as {255,0,0}.
    plain.colour = 0x00FF00;
    r.CreatePen(1, plain);
    r.SelectObject(1);
    r.MoveTo({3, 5});
    r.LineTo({30, 5});
    // Selecting the stock pen first means pen 1 is no longer in use when it is deleted. The index
    // is then free for the dashed pen, which is why the header states just 2 handles: index 1 and
    // the reserved index 0.
    r.SelectObject(CDrawTarget::kStockBlackPen);
    r.DeleteObject(1);
    TDrawPen dashed;
    dashed.geometric = true;
    dashed.style = emf::kPenGeometric | emf::kPenUserStyle;
    dashed.width = 2;
    dashed.colour = 0x0000FF;
    dashed.dashes = {16, 10};
    r.CreatePen(1, dashed);
    r.SelectObject(1);
    // Lines between BeginPath and EndPath only build the path, and StrokePath draws it with the
    // selected pen. The dashed pen must therefore stay selected until after the stroke.
    r.BeginPath();
    r.MoveTo({10, 20});
    r.LineTo({50, 20});
    r.LineTo({50, 35});
    r.EndPath();
    r.StrokePath();
    r.SelectObject(CDrawTarget::kStockBlackPen);
    r.DeleteObject(1);
    r.RemoveClip();
    return r.Finish();
}

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before the path is handed to a reader.
std::string WriteFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Returns what the converter prints, with its error output folded in by 2>&1 so that complaints
// can be searched too. If the pipe cannot be opened the result is empty, and the searches for
// expected values then fail.
std::string RunConverter(const std::string& emf, const std::string& svg) {
    const std::string command = "emf2svg-conv -v -i '" + emf + "' -o '" + svg + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Strips the terminal colour sequences (escape, bracket, digits, "m"), which could otherwise split
// a label from its value and defeat the plain substring searches.
std::string WithoutColours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

TEST(EmfRecorder, IndependentReaderSeesEveryRecordWithItsValues) {
    if (!test::HaveProgram("emf2svg-conv")) GTEST_SKIP() << "emf2svg-conv missing (Debian emf2svg)";
    const std::string emf = WriteFile(SamplePicture(), "sample.emf");
    const std::string svg = testing::TempDir() + "sample.svg";
    const std::string log = WithoutColours(RunConverter(emf, svg));
    ASSERT_EQ(log.find("corrupt"), std::string::npos) << log;
    // Each string is looked for anywhere in the log, so this checks values but not their order,
    // which the player test covers. The bounds {3,5,50,35} enclose the points of both drawings,
    // while rclBox {10,20,50,35} encloses the path alone. The 22 records are the 20 calls of
    // SamplePicture plus the header and the end record. 1000 mm over 4000 device units gives 0.25
    // mm per unit.
    for (const char* expected : {
             "rclBounds:      {3,5,50,35}", "rclFrame:       {0,0,2000,1000}", "nRecords:       22",
             "nHandles:       2", "nDescription:   17", "Desc. A:  Morvane", "Desc. B:  Overlay",
             "szlDevice:      {4000,4000}", "szlMillimeters: {1000,1000}",
             "iMode:          5", "rects: 0:{0,0,80,40}", "iMode:          TEXT", "iMode:          0x00000001",
             "lopnStyle:0x00000000 lopnWidth:{4,0} lopnColor:{0,255,0}",
             "elpPenStyle:0x00010007 elpWidth:2 elpBrushStyle:0x00000000 elpColor{255,0,0} elpHatch:0 "
             "elpNumEntries:2 elpStyleEntry:0:16 1:10",
             "StockObject:    BLACK_PEN", "ptl:            {3,5}", "ptl:            {50,35}",
             "rclBox:         {10,20,50,35}", "RegionData: none (Clip region becomes NULL)", "U_EMR_EOF"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
    // The reader closes the stroked path's figure with "Z": compare without it.
    const std::string picture = ReadText(svg);
    // The shift is the negated top left corner of the bounds, (3,5), so wrong bounds would show up
    // here as well.
    EXPECT_NE(picture.find("translate(-3.0000, -5.0000)"), std::string::npos) << picture;
    EXPECT_NE(picture.find("M 3.0000,5.0000 L 30.0000,5.0000 \" stroke=\"#00FF00\""), std::string::npos) << picture;
    EXPECT_NE(picture.find("M 10.0000,20.0000 L 50.0000,20.0000 L 50.0000,35.0000 "), std::string::npos) << picture;
}

// Writes every call it gets as a line of text.
class CCallLog : public CDrawTarget {
public:
    // Grows by one line per call, plus one for each dash, so comparing the whole text catches
    // missing, extra and reordered calls alike.
    std::string text;
    void SetClipRect(const TDrawRect& r) override { Add("clip", r.left, r.top, r.right, r.bottom); }
    void RemoveClip() override { Add("noclip"); }
    void SetMapMode(uint32_t m) override { Add("map", m); }
    void SetBackgroundMode(uint32_t m) override { Add("bk", m); }
    void CreatePen(uint32_t i, const TDrawPen& p) override {
        Add(p.geometric ? "extpen" : "pen", i, p.style, p.width, p.colour);
        for (uint32_t d : p.dashes) Add(" dash", d);
    }
    void SelectObject(uint32_t i) override { Add("select", i); }
    void DeleteObject(uint32_t i) override { Add("delete", i); }
    void MoveTo(TDrawPoint p) override { Add("move", p.x, p.y); }
    void LineTo(TDrawPoint p) override { Add("line", p.x, p.y); }
    void BeginPath() override { Add("begin"); }
    void EndPath() override { Add("end"); }
    void StrokePath() override { Add("stroke"); }

private:
    // The fold appends each value in decimal after a space. With no values it expands to nothing,
    // so Add("noclip") gives just the word and a newline. Stock objects show up as large numbers:
    // the black pen, 0x80000007, is logged as 2147483655.
    template <typename... T>
    void Add(const char* what, T... values) {
        text += what;
        ((text += " " + std::to_string(values)), ...);
        text += "\n";
    }
};

TEST(EmfPlayer, ReplaysWhatWasRecorded) {
    const std::vector<uint8_t> bytes = SamplePicture();
    CEmfPicture picture;
    std::string reason;
    ASSERT_TRUE(picture.Parse(bytes.data(), bytes.size(), &reason)) << reason;
    EXPECT_EQ(picture.Header().frame.right, 2000);
    EXPECT_EQ(picture.Header().description, kDescription);
    CCallLog log;
    picture.Play(log);
    EXPECT_EQ(log.text,
              "clip 0 0 80 40\nmap 1\nbk 1\npen 1 0 4 65280\nselect 1\nmove 3 5\nline 30 5\nselect 2147483655\n"
              "delete 1\nextpen 1 65543 2 255\n dash 16\n dash 10\nselect 1\nbegin\nmove 10 20\nline 50 20\n"
              "line 50 35\nend\nstroke\nselect 2147483655\ndelete 1\nnoclip\n");
    // 0.25 mm per unit and a 20 × 10 mm frame: onto 40 × 20 pixels each unit is half a pixel.
    const TEmfMapping m = picture.MappingOnto({10, 0, 50, 20});
    EXPECT_DOUBLE_EQ(m.scaleX, 0.5);
    EXPECT_DOUBLE_EQ(m.scaleY, 0.5);
    EXPECT_DOUBLE_EQ(m.offsetX, 10.0);
}

// Overwrites four bytes with the low byte first, as metafiles store numbers: 0x12345678 becomes 78
// 56 34 12. The caller must keep at + 3 inside the buffer, as nothing here checks it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offsets of records in the sample: header 144 bytes, clip 64, map 12, bk 12, pen 28 at 232,
// select at 260, ..., extpen at 328, end of file at 528.
TEST(EmfPlayer, RefusesDamagedOrForeignFiles) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Within a record the type is at +0 and the size at +4, so 208 and 212 are those of the map
    // mode record. In the header, 40 is the signature, 48 the file size, 56 the handle count and
    // 60 the description length. 152 is the clip's region size, 240 the pen's index, 268 the
    // selected handle and 376 the dash count, really 2. The huge count times 4 bytes is 2^32,
    // which wraps to 0 in 32 bits and would slip past a careless size check.
    const std::vector<Case> cases = {
        {"cut short", [](auto& b) { b.resize(b.size() - 20); }},
        {"header only", [](auto& b) { b.resize(144); }},
        {"bad signature", [](auto& b) { Put32(b, 40, 0x12345678); }},
        {"stated size beyond the file", [](auto& b) { Put32(b, 48, static_cast<uint32_t>(b.size() + 4)); }},
        {"record size zero", [](auto& b) { Put32(b, 212, 0); }},
        {"record size not a multiple of 4", [](auto& b) { Put32(b, 212, 13); }},
        {"record size beyond the file", [](auto& b) { Put32(b, 212, 0x7FFFFFF0); }},
        {"record outside the subset (ellipse)", [](auto& b) { Put32(b, 208, 42); }},
        {"pen index outside the handle table", [](auto& b) { Put32(b, 240, 9); }},
        {"pen index zero", [](auto& b) { Put32(b, 240, 0); }},
        {"select of a pen never made", [](auto& b) { Put32(b, 268, 1000); }},
        {"dash count beyond the record", [](auto& b) { Put32(b, 376, 3); }},
        {"dash count huge", [](auto& b) { Put32(b, 376, 0x40000000); }},
        {"clip region size beyond the record", [](auto& b) { Put32(b, 152, 400); }},
        {"handle count zero", [](auto& b) { Put32(b, 56, 0); }},
        {"description beyond the header", [](auto& b) { Put32(b, 60, 1000); }},
        {"no end-of-file record", [](auto& b) { Put32(b, 528, 18); }},
    };
    for (const Case& c : cases) {
        // A fresh sample for each case keeps one damage from hiding another.
        std::vector<uint8_t> bytes = SamplePicture();
        c.damage(bytes);
        CEmfPicture picture;
        std::string reason;
        EXPECT_FALSE(picture.Parse(bytes.data(), bytes.size(), &reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        // A refusal must leave no records behind, even where the damage comes after records that
        // read well.
        EXPECT_EQ(picture.RecordCount(), 0u) << c.what;
    }
}

// A Windows metafile with a placeable header: 1440 units per inch, 0..720 × 0..360.
std::vector<uint8_t> SampleWmf() {
    std::vector<uint8_t> b;
    auto u16 = [&b](int v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    // Low word first, so that the four bytes end up in little-endian order like those of u16.
    auto u32 = [&](uint32_t v) {
        u16(static_cast<int>(v & 0xFFFF));
        u16(static_cast<int>(v >> 16));
    };
    u32(0x9AC6CDD7);
    u16(0);
    for (int v : {0, 0, 720, 360}) u16(v);
    u16(1440);
    u32(0);
    u16(0);  // checksum (not checked)
    // The sizes in this header stay zero and the file is still accepted, so the player does not
    // rely on them.
    u16(1), u16(9), u16(0x300), u32(0), u16(1), u32(0), u16(0);  // header: one object
    auto record = [&](uint16_t function, std::vector<int> params) {
        // Sizes count 16-bit words and include the three of size and function: the pen with its 5
        // parameters is 8 words, or 16 bytes. The tests below find records by these sizes,
        // counting back from the end.
        u32(static_cast<uint32_t>(3 + params.size()));
        u16(function);
        for (int v : params) u16(v);
    };
    record(0x0416, {360, 720, 0, 0});       // clip (bottom, right, top, left)
    record(0x0103, {1});                    // map mode
    // The parameters are style, width as an x and y pair, then the low and high words of the
    // colour. The pen takes object slot 0, which is what the select and delete records name; the
    // player reports it as index 1.
    record(0x02FA, {0, 2, 0, 0xFF, 0});     // pen: solid, width 2, red
    record(0x012D, {0});                    // select it
    record(0x0214, {10, 20});               // move to (y, x)
    record(0x0213, {30, 40});               // line to
    record(0x01F0, {0});                    // delete
    record(0x0000, {});
    return b;
}

TEST(EmfPlayer, ConvertsTheOverlaySubsetOfAWindowsMetafile) {
    const std::vector<uint8_t> bytes = SampleWmf();
    CEmfPicture picture;
    std::string reason;
    ASSERT_TRUE(picture.Parse(bytes.data(), bytes.size(), &reason)) << reason;
    CCallLog log;
    picture.Play(log);
    // Points and the clip come out in x, y order although the file stores them reversed, and the
    // closing record makes no call.
    EXPECT_EQ(log.text, "clip 0 0 720 360\nmap 1\npen 1 0 2 255\nselect 1\nmove 20 10\nline 40 30\ndelete 1\n");
    // Half an inch wide onto 36 pixels: 20 units per pixel.
    const TEmfMapping m = picture.MappingOnto({0, 0, 36, 18});
    EXPECT_NEAR(m.scaleX, 1.0 / 20, 1e-9);
    // Any other record, or a selected object that was never made, refuses the file.
    std::vector<uint8_t> ellipse = bytes;
    // Back over the 6-byte closing record and the 8-byte delete record, then 4 on past its size to
    // the function word. 0x0418 is the 1048 of the expected reason.
    ellipse[bytes.size() - 6 - 8 + 4] = 0x18;  // the delete record becomes an ellipse (0x0418)
    ellipse[bytes.size() - 6 - 8 + 5] = 0x04;
    EXPECT_FALSE(picture.Parse(ellipse.data(), ellipse.size(), &reason));
    EXPECT_EQ(reason, "record function 1048 is not part of an overlay");
    std::vector<uint8_t> unknown = bytes;
    // Back over the closing record (6), delete (8), line (10), move (10) and select (8), then 6 on
    // past size and function to the parameter.
    unknown[bytes.size() - 6 - 8 - 10 - 10 - 8 + 6] = 5;  // the select record asks for object 5
    EXPECT_FALSE(picture.Parse(unknown.data(), unknown.size(), &reason));
    EXPECT_EQ(reason, "object that does not exist");
    // Drops exactly the closing record: the others are whole, yet a file without its end is
    // refused.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 6);
    EXPECT_FALSE(picture.Parse(cut.data(), cut.size()));
}

}  // namespace
}  // namespace halvarn
