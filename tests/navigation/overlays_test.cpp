// Overlay records (registry and archive forms), pens, grid lines and ".qol" tracing, and the
// overlay metafile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/registry_helpers.h"
#include "navigation/overlay_tracer.h"
#include "navigation/overlays.h"
#include "overlay_test_support.h"
#include "platform/archive_stream.h"
#include "platform/emf/emf_format.h"
#include "platform/emf/emf_player.h"
#include "support/store_commits.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CCallLog;
using test::CPlateCarree;
using test::QolRecord;
using test::WriteQol;

// The expected numbers follow from width and scale. A solid or dashed pen is 2 * width * scale
// wide, so width 2 at scale 16 gives 64. Dashes and their gaps are 8 pen widths, or 8 * scale for
// width 0. A dot is as long as the scale and its gap is 5 pen widths, so width 2 at scale 16 gives
// 16 and 320. A dotted pen of width 0 is drawn as wide as the scale.
TEST(OverlayPens, WidthStyleAndScaleGiveThePenAndDashes) {
    struct Case {
        int width, style, scale;
        bool made, geometric;
        uint32_t penWidth;
        std::vector<uint32_t> dashes;
    };
    const Case cases[] = {
        {0, 0, 1, true, false, 0, {}},       {1, 0, 1, true, false, 2, {}},
        {2, 0, 16, true, false, 64, {}},     {0, 1, 1, true, true, 0, {8, 8}},
        {0, 1, 16, true, true, 0, {128, 128}}, {1, 1, 16, true, true, 32, {256, 256}},
        {0, 2, 1, true, true, 1, {1, 5}},    {0, 2, 16, true, true, 16, {16, 80}},
        {2, 2, 16, true, true, 64, {16, 320}}, {0, 3, 1, false, false, 0, {}},
        {0, -1, 1, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        TDrawPen pen;
        SCOPED_TRACE(testing::Message() << c.width << " " << c.style << " " << c.scale);
        ASSERT_EQ(COverlays::MakePen(c.width, c.style, 0x123456, c.scale, &pen), c.made);
        // Styles 3 and -1 make no pen, so there is nothing further to compare.
        if (!c.made) continue;
        EXPECT_EQ(pen.geometric, c.geometric);
        EXPECT_EQ(pen.width, c.penWidth);
        EXPECT_EQ(pen.dashes, c.dashes);
        EXPECT_EQ(pen.colour, 0x123456u);
        if (c.geometric) {
            EXPECT_EQ(pen.style, emf::kPenGeometric | emf::kPenUserStyle);
        }
    }
}

TEST(OverlaysRegistry, SavesAndLoadsEveryValueAndTheList) {
    COverlays saved;
    saved.LoadDefaultOverlays(false);
    // The three changes go to three different overlays, so a value loaded into the wrong position
    // or field shows up in the loop below.
    saved.overlays[1].enabled = false;
    saved.overlays[2].style = COverlay::kDot;
    saved.overlays[3].width = COverlay::kThick;
    saved.gridIncrement = 0.05;  // kept to three decimals
    saved.minorIncrement = 0.25;
    saved.gridFrequency = 15;
    saved.minorGridsEnabled = true;
    saved.minorFrequency = 0.25;
    saved.folder = "/tmp/overlays";
    ASSERT_TRUE(saved.Save(RegCurrentUser(), "Software\\T\\Overlays test", nullptr));
    COverlays loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\T\\Overlays test", true, nullptr));
    EXPECT_DOUBLE_EQ(loaded.gridIncrement, 0.05);
    EXPECT_DOUBLE_EQ(loaded.minorIncrement, 0.25);
    EXPECT_DOUBLE_EQ(loaded.gridFrequency, 15);
    EXPECT_DOUBLE_EQ(loaded.minorFrequency, 0.25);
    EXPECT_TRUE(loaded.minorGridsEnabled);
    EXPECT_EQ(loaded.folder, "/tmp/overlays");
    ASSERT_EQ(loaded.overlays.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(loaded.overlays[i].name, saved.overlays[i].name);
        EXPECT_EQ(loaded.overlays[i].enabled, saved.overlays[i].enabled);
        EXPECT_EQ(loaded.overlays[i].colour, saved.overlays[i].colour);
        EXPECT_EQ(loaded.overlays[i].style, saved.overlays[i].style);
        EXPECT_EQ(loaded.overlays[i].width, saved.overlays[i].width);
    }
    // A shorter list saved over a longer one leaves no stale positions.
    saved.overlays.resize(2);
    // Positions are sub-keys named from "0" upwards. Two overlays keep "0" and "1", so "2" is the
    // first that has to be gone.
    ASSERT_TRUE(saved.Save(RegCurrentUser(), "Software\\T\\Overlays test", nullptr));
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), "Software\\T\\Overlays test\\Overlays\\2"));
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\T\\Overlays test", true, nullptr));
    // The object held five overlays before this load, so a size of two shows that Load replaces
    // the list, where LoadDefaultOverlays appends to it.
    EXPECT_EQ(loaded.overlays.size(), 2u);
}

// A key's values and sub-keys, all the way down, as text.
std::string DumpKey(const std::string& path) {
    HKEY key = nullptr;
    // A key that does not exist gives "(none)", which keeps it apart from a key that exists but is
    // empty and gives an empty text.
    if (RegOpenKey(RegCurrentUser(), path, &key) != kRegSuccess) return "(none)";
    std::string text, name, data;
    uint32_t type = 0;
    // The type number is part of the text, so the same data stored under another type counts as a
    // difference.
    for (uint32_t i = 0; RegEnumValue(key, i, &name, &type, &data) == kRegSuccess; ++i)
        text += name + "=" + std::to_string(type) + ":" + data + "\n";
    // The names of the sub-keys are collected first and the key is closed before the recursion, so
    // one handle is open at a time however deep the tree goes.
    std::vector<std::string> children;
    for (uint32_t i = 0; RegEnumKey(key, i, &name) == kRegSuccess; ++i) children.push_back(name);
    RegCloseKey(key);
    for (const std::string& child : children) text += "[" + child + "]\n" + DumpKey(path + "\\" + child);
    return text;
}

// The list is rewritten in place: over a longer list holding strays (a value and a sub-key no
// overlay writes, positions written otherwise) it ends exactly as a save into a new key, and
// a save of the list as it stands commits nothing to the store.
TEST(OverlaysRegistry, ListIsRewrittenInPlace) {
    COverlays o;
    o.LoadDefaultOverlays(false);
    const std::string over = "Software\\T\\Overlays over", fresh = "Software\\T\\Overlays fresh";
    ASSERT_TRUE(o.Save(RegCurrentUser(), over, nullptr));
    HKEY list = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), over + "\\Overlays", &list), kRegSuccess);
    HKEY stray = nullptr;
    // Three kinds of stray: a sub-key below a position that stays in use, a second spelling of
    // position 1, and a name that is no number.
    for (const char* child : {"1\\Deeper", "01", "x"}) {
        ASSERT_EQ(RegCreateKey(list, child, &stray), kRegSuccess);
        RegCloseKey(stray);
    }
    // Position 0 survives the shorter save, so this stray value goes only if the save also tidies
    // inside the keys it keeps.
    ASSERT_EQ(RegOpenKey(list, "0", &stray), kRegSuccess);
    ASSERT_EQ(RegSetString(stray, "Old value", "stale"), kRegSuccess);
    RegCloseKey(stray);
    RegCloseKey(list);

    // The list shrinks from five to three, which makes positions 3 and 4 stale, and the new colour
    // makes position 0 differ from what is stored.
    o.overlays.resize(3);
    o.overlays[0].colour = 0x123456;
    ASSERT_TRUE(o.Save(RegCurrentUser(), over, nullptr));
    ASSERT_TRUE(o.Save(RegCurrentUser(), fresh, nullptr));
    // The key that held strays and the new key must give the same text. The two searches below
    // then make sure that the text really has a list ending at position 2, as two empty dumps
    // would be equal too.
    const std::string saved = DumpKey(over);
    EXPECT_EQ(saved, DumpKey(fresh));
    EXPECT_NE(saved.find("[2]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("[3]"), std::string::npos) << saved;

    // The watch starts after the saves above, so a commit it reports can come only from the
    // repeated save.
    test::StoreCommits commits;
    ASSERT_TRUE(o.Save(RegCurrentUser(), over, nullptr));
    EXPECT_FALSE(commits.Since());
    EXPECT_EQ(DumpKey(over), saved);
}

TEST(OverlaysRegistry, StoredTextsAndOldValues) {
    struct Case {
        const char* value;
        const char* text;
        double frequency, increment, minorFrequency, minorIncrement;
    };
    // Each row stores one value and expects the defaults 10, 0.1, 2.5 and 0.1 for the others. A
    // frequency that is too small is raised to its lower bound: 0.5 becomes 1 for the major lines,
    // 0.1 becomes 0.25 for the minor ones. An increment out of range goes back to the default
    // instead, so 2.0 and 0.01 both give 0.1, while 0.05 and 1.0 are kept. Text that is no number
    // ends at the lower bound 1, not at the default 10.
    const Case cases[] = {
        {"Grid frequency", "0.500", 1.0, 0.1, 2.5, 0.1},
        {"Grid increment", "2.0", 10.0, 0.1, 2.5, 0.1},
        {"Grid increment", "0.050", 10.0, 0.05, 2.5, 0.1},
        {"Grid increment", "0.01", 10.0, 0.1, 2.5, 0.1},
        {"Grid minor frequency", "0.1", 10.0, 0.1, 0.25, 0.1},
        {"Grid minor increment", "1.000", 10.0, 0.1, 2.5, 1.0},
        {"Grid frequency", "junk", 1.0, 0.1, 2.5, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " = " + c.text);
        // The key starts empty for each row, since a value left by an earlier row would spoil the
        // defaults expected here.
        ASSERT_EQ(DeleteRegistryTree(RegCurrentUser(), "Software\\T\\O"), kRegSuccess);
        HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\T\\O", &key, nullptr, true), kRegSuccess);
        WriteRegistryString(key, c.value, c.text);
        CloseRegistryKey(key);
        COverlays o;
        // No "Overlays" sub-key: false, but the grid values are read.
        EXPECT_FALSE(o.Load(RegCurrentUser(), "Software\\T\\O", true, nullptr));
        EXPECT_DOUBLE_EQ(o.gridFrequency, c.frequency);
        EXPECT_DOUBLE_EQ(o.gridIncrement, c.increment);
        EXPECT_DOUBLE_EQ(o.minorFrequency, c.minorFrequency);
        EXPECT_DOUBLE_EQ(o.minorIncrement, c.minorIncrement);
    }
    // The old minor flag becomes the new one; the stray "%.1f" value goes.
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\T\\Old", &key, nullptr, true), kRegSuccess);
    // Both values are written before Load, and the key stays open across it, so the checks below
    // look at the same key through the same handle.
    WriteRegistryDword(key, "MinorGrids", 1);
    WriteRegistryString(key, "%.1f", "0.1");
    COverlays o;
    EXPECT_FALSE(o.Load(RegCurrentUser(), "Software\\T\\Old", true, key));
    EXPECT_TRUE(o.minorGridsEnabled);
    // With the old name gone, a later load finds the setting only under "Minor grids".
    EXPECT_FALSE(RegistryValueExists(key, "MinorGrids"));
    EXPECT_FALSE(RegistryValueExists(key, "%.1f"));
    uint32_t minor = 0;
    ReadRegistryDword(key, "Minor grids", &minor, 0);
    EXPECT_EQ(minor, 1u);
    CloseRegistryKey(key);
}

TEST(OverlaysRegistry, DefaultsComeFromTheStoreOnlyWhenItHasAList) {
    COverlays o;
    ASSERT_TRUE(o.LoadDefaultOverlays(true));  // a fresh store: the built-in set
    ASSERT_EQ(o.overlays.size(), 5u);
    EXPECT_EQ(o.overlays[0].name, "GSHHG borders, L1 (national)");
    EXPECT_EQ(o.overlays[1].colour, 0xFF0000u);
    // Appended behind what is there.
    o.LoadDefaultOverlays(false);
    EXPECT_EQ(o.overlays.size(), 10u);
    COverlays user;
    user.AddOverlay(true, "Mine", 0x00FF00, 1, 2);
    // This save changes what LoadDefaultOverlays(true) answers: the stored list now replaces the
    // built-in set, so one overlay comes back rather than five or six.
    ASSERT_TRUE(user.Save(RegCurrentUser(), COverlays::kDefaultsKey, nullptr));
    COverlays back;
    ASSERT_TRUE(back.LoadDefaultOverlays(true));
    ASSERT_EQ(back.overlays.size(), 1u);
    EXPECT_EQ(back.overlays[0].name, "Mine");
}

// Writes the archive field by field rather than through COverlays, which gives the test forms that
// a current save would not produce. Later versions add their fields behind the overlay list, so
// the start of the stream has the same layout in all three.
std::vector<uint8_t> OverlayArchive(int32_t version) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    ar << version << int32_t{1} << int32_t{0} << 0.5 << uint32_t{0x112233} << std::string("/f") << int32_t{2};
    ar << int32_t{1} << int32_t{0} << std::string("A") << uint32_t{1};  // overlay version 1
    // Each overlay carries a version of its own, apart from the archive's. Style and width follow
    // the colour only from version 2, so both forms can stand in one list.
    ar << int32_t{2} << int32_t{1} << std::string("B") << uint32_t{2} << int32_t{2} << int32_t{1};
    if (version >= 2) ar << 0.02;
    if (version >= 3)
        ar << int32_t{1} << int32_t{2} << int32_t{1} << 0.1 << uint32_t{7} << 0.05 << int32_t{2} << int32_t{1};
    // The stream is still alive when the bytes are returned, so whatever it holds back has to be
    // written out first.
    ar.Flush();
    return bytes;
}

TEST(OverlaysArchive, VersionsOneToThree) {
    for (int32_t version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> bytes = OverlayArchive(version);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        COverlays o;
        // Archives before version 3 hold no grid style, so the 0 expected for them below can come
        // only from the reset.
        o.gridStyle = 2;  // loading resets first
        o.Serialize(ar);
        EXPECT_FALSE(o.gridsEnabled);
        EXPECT_DOUBLE_EQ(o.gridFrequency, 1.0);  // 0.5 is raised
        EXPECT_EQ(o.gridColour, 0x112233u);
        EXPECT_EQ(o.folder, "/f");
        ASSERT_EQ(o.overlays.size(), 2u);
        EXPECT_FALSE(o.overlays[0].enabled);
        EXPECT_EQ(o.overlays[0].style, 0);  // version 1 overlay: defaults
        EXPECT_EQ(o.overlays[1].style, 2);
        EXPECT_EQ(o.overlays[1].width, 1);
        EXPECT_DOUBLE_EQ(o.gridIncrement, 0.1);  // 0.02 or absent: 0.1
        if (version < 3) {
            EXPECT_EQ(o.gridStyle, 0);
            EXPECT_FALSE(o.minorGridsEnabled);
            EXPECT_DOUBLE_EQ(o.minorFrequency, 2.5);
            EXPECT_EQ(o.minorStyle, 1);
        } else {
            EXPECT_EQ(o.gridStyle, 1);
            EXPECT_EQ(o.gridWidth, 2);
            EXPECT_TRUE(o.minorGridsEnabled);
            // The archive holds 0.1, which is raised to the same lower bound of 0.25 as a value
            // from the registry.
            EXPECT_DOUBLE_EQ(o.minorFrequency, 0.25);
            EXPECT_EQ(o.minorColour, 7u);
            EXPECT_DOUBLE_EQ(o.minorIncrement, 0.05);
            EXPECT_EQ(o.minorStyle, 2);
        }
    }
    // Round trip of the current version, and a count beyond the stream.
    COverlays a;
    a.LoadDefaultOverlays(false);
    a.minorIncrement = 0.5;
    std::vector<uint8_t> bytes;
    {
        // The block ends the storing stream before its bytes are read, as no Flush is called here.
        CArchiveStream out(&bytes, CArchiveStream::kStore);
        a.Serialize(out);
    }
    COverlays b;
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    b.Serialize(in);
    EXPECT_EQ(b.overlays.size(), 5u);
    EXPECT_DOUBLE_EQ(b.minorIncrement, 0.5);
    std::vector<uint8_t> hostile = OverlayArchive(3);
    hostile[4 * 3 + 8 + 4 + 3] = 0x7F;  // the overlay count's high byte
    CArchiveStream bad(&hostile, CArchiveStream::kLoad);
    COverlays c;
    EXPECT_THROW(c.Serialize(bad), CArchiveException);
}

// Traces one file onto a call log through a 10-pixels-per-degree map.
std::string Trace(const std::vector<QolRecord>& records, int threshold = 2, size_t cut = 0, int k = 100) {
    test::TempDir dir;
    const std::string path = (dir.path() / "t.qol").string();
    WriteQol(path, records, cut);
    CPlateCarree nav(k);
    // This hole applies to every trace made here. A point strictly between longitudes 0.2 and 0.3
    // does not project, which the line-breaking case uses with its point at 0.25.
    nav.holeFrom = 0.2;
    nav.holeTo = 0.3;
    CCallLog log;
    // The threshold is in pixels and the increment of 0.1 in degrees, so a change of k alters the
    // thinning but not which steps are densified.
    COverlayTracer tracer(nav, log, threshold, 0.1);
    EXPECT_TRUE(tracer.TraceFile(path));
    return log.text;
}

// With k = 100, longitude 0.125 gives (0.125 + 180) * 100 = 18012.5, logged as 18012 because the
// fraction is dropped. The inputs are exact binary fractions, so float rounding does not decide a
// pixel. For kind 1000 the sign turns: 10 is read as -10, column 17000, and 190 as -190, which
// wraps to 170, column 35000. In the thinning case the points fall on 18000, 18001, 18003, 18003
// and 18004; the second and fourth are dropped, and the last stays although it is one pixel on.
TEST(OverlayTracing, RecordsPointsAndThinning) {
    struct Case {
        const char* what;
        std::vector<QolRecord> records;
        const char* expected;
        // Bytes taken off the end of the file. Cutting 4 removes the second record's last
        // longitude; that record is then left out whole, though its first point is complete, while
        // the record before it is still drawn.
        size_t cut = 0;
    };
    // 100 pixels per degree; steps of up to 0.2 degrees are not densified.
    const std::vector<Case> cases = {
        {"two points", {{0, -1, {{0, 0}, {0, 0.125f}}}}, "M 18000 9000\nL 18012 9000\n"},
        {"count 0 and negative records are skipped",
         {{0, 0, {}}, {0, -3, {}}, {0, -1, {{10, 0}, {10, 0.15625f}}}}, "M 18000 8000\nL 18015 8000\n"},
        {"kind 1000 counts longitudes the other way", {{1000, -1, {{0, 10}, {0, 10.125f}}}},
         "M 17000 9000\nL 16987 9000\n"},
        {"kind 1000 above 180 (530 is 170)", {{1000, -1, {{0, 190}, {0, 189.875f}}}}, "M 35000 9000\nL 35012 9000\n"},
        {"steps below the threshold are thinned, the last point kept",
         {{0, -1, {{0, 0}, {0, 0.015625f}, {0, 0.03125f}, {0, 0.0390625f}, {0, 0.046875f}}}},
         "M 18000 9000\nL 18003 9000\nL 18004 9000\n"},
        {"a record within the threshold draws nothing", {{0, -1, {{0, 0}, {0, 0.0078125f}}}}, ""},
        {"a short record ends the file undrawn", {{0, -1, {{0, 0}, {0, 0.125f}}}, {0, -1, {{5, 0}, {5, 0.125f}}}},
         "M 18000 9000\nL 18012 9000\n", 4},
        {"points that do not project break the line",
         {{0, -1, {{0, 0}, {0, 0.125f}, {0, 0.25f}, {0, 0.375f}, {0, 0.5f}}}},
         "M 18000 9000\nL 18012 9000\nM 18037 9000\nL 18050 9000\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Trace(c.records, 2, c.cut), c.expected) << c.what;
}

// The plain difference between the two longitudes is -359 degrees, which would draw a line back
// across the whole map. The expected text instead runs up to the last column, 3599, and goes on
// from column 0.
TEST(OverlayTracing, LongStepsAreDensifiedTheShortWayRound) {
    // 179.5 to -179.5: 1 degree the short way, ten steps of 0.1 (nine between).
    const std::string text = Trace({{0, -1, {{0, 179.5f}, {0, -179.5f}}}}, 1, 0, 10);
    // This map has no column for 180.0 itself, so the line breaks there.
    EXPECT_EQ(text, "M 3595 900\nL 3596 900\nL 3597 900\nL 3598 900\nL 3599 900\nM 0 900\nL 1 900\nL 3 900\n"
                    "L 4 900\nL 5 900\n");
    // Points 0.2 apart (not above twice the increment) are not densified.
    EXPECT_EQ(Trace({{0, -1, {{0, 0}, {0, 0.1875f}}}}, 1, 0, 10), "M 1800 900\nL 1801 900\n");
}

// The major lines are 10 degrees apart and the minor ones 2.5, so every fourth minor position
// falls on a major one. Minor lines leave these positions out even when the major grid is off:
// -170 is then not drawn at all, while -167.5, at column 12.5 and logged as 12, is drawn both
// times.
TEST(OverlayGrids, MinorLinesSkipMajorPositions) {
    COverlays o;
    o.minorGridsEnabled = true;
    for (bool major : {true, false}) {
        o.gridsEnabled = major;
        CPlateCarree nav(1);
        CCallLog log;
        ASSERT_TRUE(o.Draw(&log, &nav, 1));
        // Meridians start at their southern end (line 179): -170 is a major position.
        const bool majorMeridian = log.text.find("M 10 179\n") != std::string::npos;
        EXPECT_EQ(majorMeridian, major);
        EXPECT_NE(log.text.find("M 12 179\n"), std::string::npos);  // -167.5, a minor one
    }
    // Positions are counted from the second argument. From -180, -170 is one step of 10 and 180 is
    // 36 steps, so both are major, while -167.5 is one and a quarter steps.
    EXPECT_TRUE(o.IsOffMajorLine(-167.5, -180));
    EXPECT_FALSE(o.IsOffMajorLine(-170, -180));
    EXPECT_FALSE(o.IsOffMajorLine(180, -180));
    // A spacing of zero has no major positions, so -170 now counts as off the lines.
    o.gridFrequency = 0;
    EXPECT_TRUE(o.IsOffMajorLine(-170, -180));
}

TEST(OverlayDrawing, FrameModesBoundsAndNavigationRestored) {
    COverlays o;
    o.gridsEnabled = false;
    CPlateCarree nav(2);
    nav.divisor = 2.0;
    nav.viewOriginColumn = 5;
    CCallLog log;
    // Without a target or a navigation Draw answers false, and the exact text expected below shows
    // that the first refusal leaves nothing in the log.
    EXPECT_FALSE(o.Draw(nullptr, &nav, 1));
    EXPECT_FALSE(o.Draw(&log, nullptr, 1));
    ASSERT_TRUE(o.Draw(&log, &nav, 16));
    // The map is 720 by 360 pixels; divided by 2 and multiplied by the scale of 16 this gives the
    // clip of 5760 by 2880. With no grids and no overlays, the only drawing is two zero-length
    // lines in opposite corners, the second one scaled pixel (16 units) inside the far edge.
    // Another object is selected before pen 1 is deleted, because GDI does not delete a pen that
    // is still selected.
    EXPECT_EQ(log.text,
              "clip 0 0 5760 2880\nmap 1\nbk 1\npen 1 0\nselect 1\nM 0 0\nL 0 0\nM 5744 2864\nL 5744 2864\n"
              "select 2147483655\ndelete 1\nmap 1\nbk 2\nnoclip\n");
    // The caller's navigation comes back with the divisor and view origin it had, so it can be
    // used again after Draw at another scale.
    EXPECT_EQ(nav.divisor, 2.0);
    EXPECT_EQ(nav.viewOriginColumn, 5);
    EXPECT_EQ(nav.viewOriginLine, 0);
}

TEST(OverlayDrawing, NamesAreOneFileNameMatchedIgnoringCase) {
    test::TempDir dir;
    WriteQol((dir.path() / "Coast.QOL").string(), {{0, -1, {{0, 0}, {0, 10}}}});
    std::filesystem::create_directory(dir.path() / "Folder.qol");
    // This file lies one level above the folder searched below, so "../outside" names a file that
    // exists. The empty answer therefore shows that the name is refused, not that nothing was
    // found.
    WriteQol((dir.path() / "outside.qol").string(), {{0, -1, {{0, 0}, {0, 10}}}});
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string folder = (dir.path() / "sub").string();
    EXPECT_NE(COverlays::FindOverlayFile(dir.path().string(), "coast"), "");
    // A directory with the right name and extension does not count as an overlay file.
    EXPECT_EQ(COverlays::FindOverlayFile(dir.path().string(), "Folder"), "");
    for (const char* bad : {"../outside", "/etc/passwd", "", ".", ".."})
        EXPECT_EQ(COverlays::FindOverlayFile(folder, bad), "") << bad;
    COverlays o;
    o.gridsEnabled = false;
    o.folder = dir.path().string();
    o.AddOverlay(true, "coast", 0xFF, 0, 0);
    o.AddOverlay(false, "Coast", 0xFF, 0, 0);  // disabled
    // This path leaves the folder and comes back to the same existing file, so it is turned down
    // for its form and not for where it leads.
    o.AddOverlay(true, "../" + dir.path().filename().string() + "/Coast", 0xFF, 0, 0);
    CPlateCarree nav(1);
    CCallLog log;
    ASSERT_TRUE(o.Draw(&log, &nav, 1));
    size_t paths = 0;
    // With the grids off, each overlay drawn opens one path, so the number of "begin" lines is the
    // number of overlays drawn. The step after each match moves the search on to the next.
    for (size_t at = 0; (at = log.text.find("begin\n", at)) != std::string::npos; ++at) ++paths;
    EXPECT_EQ(paths, 1u) << log.text;  // only the enabled overlay named by a plain name
}

// Overlay files that are there but no regular file, larger than any overlay, zero-filled or
// cut short, are left out with a line each and hold nothing up; a missing file stays silent; the others are drawn.
TEST(OverlayDrawing, RefusedFilesAreSkippedWithALine) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path folder = dir.path();
    WriteQol((folder / "Coast.qol").string(), {{0, -1, {{0, 0}, {0, 10}}}});
    // Opening a pipe for reading normally waits for a writer, and none comes here, so the test
    // would hang if the file were opened that way before its kind is known.
    ASSERT_EQ(::mkfifo((folder / "Piped.qol").c_str(), 0600), 0);
    // The link leads to a device that yields zeros without end, so reading to the end of the file
    // would not finish.
    fs::create_symlink("/dev/zero", folder / "Device.qol");
    std::ofstream(folder / "Huge.qol").close();
    // 20 << 30 is the 21474836480 bytes named in the expected line. The file is only extended, not
    // written, so on file systems with holes it takes up almost no disk space.
    fs::resize_file(folder / "Huge.qol", uint64_t{20} << 30);
    std::ofstream(folder / "Zeros.qol").close();
    // Zeros parse as valid headers: 4096 bytes are 512 records of kind 0 with count 0. Only the
    // lack of a single point tells this file from a real one.
    fs::resize_file(folder / "Zeros.qol", 4096);
    // Two records of two points each (48 bytes), cut in the second record's points.
    WriteQol((folder / "Half.qol").string(), {{0, -1, {{0, 0}, {0, 10}}}, {0, -1, {{5, 0}, {5, 10}}}});
    ASSERT_EQ(fs::file_size(folder / "Half.qol"), 48u);
    // 40 bytes keep the first record (24), the second record's header (8) and one of its two
    // points (8).
    fs::resize_file(folder / "Half.qol", 40);
    COverlays o;
    o.gridsEnabled = false;
    o.folder = folder.string();
    // "Gone" has no file and gets no line. "Coast" comes last, so it is reached only if the names
    // before it do not end the drawing.
    for (const char* name : {"Piped", "Device", "Huge", "Zeros", "Half", "Gone", "Coast"})
        o.AddOverlay(true, name, 0xFF, 0, 0);
    CPlateCarree nav(1);
    CCallLog log;
    std::vector<std::string> skipped;
    ASSERT_TRUE(o.Draw(&log, &nav, 1, &skipped));
    const std::vector<std::string> expected = {
        "Overlay \"Piped\" skipped: \"" + (folder / "Piped.qol").string() + "\" is not a regular file",
        "Overlay \"Device\" skipped: \"" + (folder / "Device.qol").string() + "\" is not a regular file",
        "Overlay \"Huge\" skipped: \"" + (folder / "Huge.qol").string() +
            "\" is not read: too large: 21474836480 bytes, where no such file is larger than 268435456",
        "Overlay \"Zeros\" is damaged: \"" + (folder / "Zeros.qol").string() +
            "\" is not an overlay file (4096 bytes, and no point in any record)",
        "Overlay \"Half\" is damaged: \"" + (folder / "Half.qol").string() +
            "\" is cut short (40 bytes, where the record at byte 24 ends at byte 48)",
    };
    // The lines come in the order of the overlay list, and the comparison also fails on a line too
    // many.
    EXPECT_EQ(skipped, expected);
    // The coast is still drawn after them.
    EXPECT_NE(log.text.find("M 180 90\nL 182 90\n"), std::string::npos) << log.text;
    // Longitude 10 lies at column 190, so the path ends exactly on the record's last point.
    EXPECT_NE(log.text.find("L 190 90\nend\n"), std::string::npos) << log.text;
}

TEST(OverlayMetafile, SavedThroughATemporaryFileAndReadBack) {
    test::TempDir dir;
    const std::string path = (dir.path() / "image.nmf").string();
    COverlays o;
    o.minorGridsEnabled = true;
    CPlateCarree nav(1);
    // Overlays that are switched off count as success, yet no file is made; the missing path and
    // the missing navigation below are failures.
    o.enabled = false;
    EXPECT_TRUE(o.SaveMetafile(path, &nav, 16));
    EXPECT_FALSE(std::filesystem::exists(path));
    o.enabled = true;
    EXPECT_FALSE(o.SaveMetafile("", &nav, 16));
    EXPECT_FALSE(o.SaveMetafile(path, nullptr, 16));
    ASSERT_TRUE(o.SaveMetafile(path, &nav, 16));
    // The picture is the only entry in the folder, so no temporary file stays behind after a save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
    CEmfPicture picture;
    std::string reason;
    ASSERT_TRUE(picture.ParseFile(path, &reason)) << reason;
    // The frame is 25 units per scaled pixel: 360 * 16 * 25 = 144000 across. The bounds below are
    // in scaled pixels and include their last one, hence the 5759.
    EXPECT_EQ(picture.Header().frame.right, 360 * 16 * 25);
    EXPECT_EQ(picture.Header().frame.bottom, 180 * 16 * 25);
    EXPECT_EQ(picture.Header().bounds.left, 0);
    EXPECT_EQ(picture.Header().bounds.right, 360 * 16 - 1);  // grid lines reach the clip's edge
    EXPECT_EQ(picture.Header().bounds.bottom, 180 * 16 - 1);
    TDrawRect frame;
    CPlateCarree huge(1);
    // Dividing 360 columns by 1e-6 and multiplying by 16 gives 5760000000, more than a 32-bit
    // coordinate holds, so no frame is given.
    huge.divisor = 1e-6;
    EXPECT_FALSE(COverlays::GetMetafileFrame(&huge, &frame, 16));
}

}  // namespace
}  // namespace halvarn
