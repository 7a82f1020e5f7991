/*
 * Checks the colour picker button, its palette of 20 colours and the storage of that palette in
 * the registry and in archives. The colours and their ranks live in one shared palette, where rank
 * 1 is the most recently used and rank 20 the least. A click runs the palette, and an accepted
 * choice sets the picker's colour, moves that colour to rank 1 and emits colourPicked. The tests
 * stand in for the user by overriding RunPalette, and for the colour dialog by setting a handler.
 */
#include "foundation/ui/colour_picker.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <vector>

#include "platform/archive_stream.h"
#include "platform/registry.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// A picker whose palette is answered by the test instead of the user.
class ScriptedPicker : public CColourPicker {
public:
    // Acts on the palette in place of the user; when empty, the palette counts as dismissed.
    std::function<void(CColourPickerDlg*)> user;
    int RunPalette() override {
        // QDialog keeps its last result, so it is set to Rejected first; otherwise an Accepted
        // from an earlier click could be taken for this one.
        GetPalette()->setResult(QDialog::Rejected);
        if (user) user(GetPalette());
        return GetPalette()->result();
    }
};

// Resets what the tests share. The palette outlives each test, and a handler may refer to local
// variables of a finished test, so neither may be carried over.
struct PaletteFixture : testing::Test {
    void SetUp() override {
        test::UiApp();
        SharedColourPalette().SetDefaults();
        CColourPickerDlg::SetColourDialogHandler(nullptr);
    }
    void TearDown() override { CColourPickerDlg::SetColourDialogHandler(nullptr); }
    static std::vector<int> Ranks() {
        const auto& r = SharedColourPalette().ranks;
        return std::vector<int>(r.begin(), r.end());
    }
};

using ColourPicker = PaletteFixture;

TEST_F(ColourPicker, StartsWhiteAndTakesTheChosenCell) {
    ScriptedPicker picker;
    EXPECT_EQ(picker.GetColour(), 0x00FFFFFFu);
    QSignalSpy notices(&picker, &CColourPicker::colourPicked);

    const std::vector<int> before = Ranks();
    picker.user = [](CColourPickerDlg* palette) { palette->ChooseCell(5); };
    picker.click();
    EXPECT_EQ(picker.GetColour(), MakeColourRef(128, 0, 128));
    EXPECT_EQ(notices.count(), 1);
    // Colour 5 had rank 11: it becomes 1, the ten more recent ones move down one.
    std::vector<int> expected = before;
    for (int& r : expected) {
        if (r < 11) ++r;
    }
    expected[5] = 1;
    EXPECT_EQ(Ranks(), expected);

    picker.click();  // the same colour again: ranks stay, the owner still hears of it
    EXPECT_EQ(Ranks(), expected);
    EXPECT_EQ(notices.count(), 2);

    // Dismissed, or ended without a cell: nothing changes.
    picker.user = [](CColourPickerDlg* palette) { palette->reject(); };
    picker.click();
    // Indexes run from 0 to 19, so 20 and -1 name no cell and are ignored even with Accepted.
    picker.ApplyPaletteResult(QDialog::Accepted, 20);
    picker.ApplyPaletteResult(QDialog::Accepted, -1);
    EXPECT_EQ(picker.GetColour(), MakeColourRef(128, 0, 128));
    EXPECT_EQ(notices.count(), 2);
}

TEST_F(ColourPicker, OtherColourReplacesTheLeastRecent) {
    ScriptedPicker picker;
    picker.SetColour(MakeColourRef(1, 2, 3));
    std::vector<ColourRef> initials;
    const ColourRef fresh = MakeColourRef(10, 200, 30);
    CColourPickerDlg::SetColourDialogHandler([&](ColourRef initial, ColourRef* result) {
        initials.push_back(initial);
        *result = fresh;
        return true;
    });
    const std::vector<int> before = Ranks();
    picker.user = [](CColourPickerDlg* palette) { palette->ChooseOther(); };
    picker.click();
    EXPECT_EQ(initials, std::vector<ColourRef>{MakeColourRef(1, 2, 3)});
    EXPECT_EQ(picker.GetColour(), fresh);
    EXPECT_EQ(SharedColourPalette().colours[10], fresh);  // index 10 had rank 20
    // The replaced entry goes from rank 20 to 1 and the other 19 each move down one, so the ranks
    // stay a permutation of 1 to 20.
    for (int i = 0; i < ColourPalette::kCount; ++i) EXPECT_EQ(Ranks()[i], i == 10 ? 1 : before[i] + 1) << i;

    // A colour already in the table only moves to rank 1.
    const auto colours = SharedColourPalette().colours;
    CColourPickerDlg::SetColourDialogHandler([](ColourRef, ColourRef* result) {
        *result = MakeColourRef(0, 0, 255);  // index 16
        return true;
    });
    // user still chooses the other colour, this time answered with one the table already has.
    picker.click();
    EXPECT_EQ(SharedColourPalette().colours, colours);
    EXPECT_EQ(Ranks()[16], 1);
    EXPECT_EQ(Ranks()[10], 2);
    EXPECT_EQ(picker.GetColour(), MakeColourRef(0, 0, 255));
}

TEST_F(ColourPicker, CancelledColourDialogLeavesThePaletteOpen) {
    CColourPickerDlg::SetColourDialogHandler([](ColourRef, ColourRef*) { return false; });
    ScriptedPicker picker;
    picker.resize(picker.sizeHint());
    picker.show();
    CColourPickerDlg* palette = picker.GetPalette();
    palette->show();
    // Called on the palette itself, without a click, so that it can be seen to stay open.
    palette->ChooseOther();
    EXPECT_TRUE(palette->isVisible());
    EXPECT_EQ(palette->GetChosenIndex(), -1);
    palette->reject();  // a press outside
    EXPECT_FALSE(palette->isVisible());
    EXPECT_EQ(picker.GetColour(), 0x00FFFFFFu);
}

TEST_F(ColourPicker, PaletteOpensBelowOrAboveAndStaysOnTheScreen) {
    // The palette opens at the picker's lower edge if it fits. In the second case 990 + 24 + 130 =
    // 1144 exceeds 1024, so it goes up to 990 - 130 = 860, and 1230 + 90 = 1320 exceeds 1280, so x
    // becomes 1280 - 90 = 1190. In the third, 870 + 24 + 130 is exactly 1024 and already goes
    // above.
    const QRect screen(0, 0, 1280, 1024);
    const QSize palette(90, 130);
    EXPECT_EQ(CColourPickerDlg::PalettePosition(QRect(100, 100, 72, 24), palette, screen), QPoint(100, 124));
    // Near the bottom-right corner: above the picker and shifted left.
    EXPECT_EQ(CColourPickerDlg::PalettePosition(QRect(1230, 990, 72, 24), palette, screen), QPoint(1190, 860));
    // Exactly reaching the bottom edge counts as reaching it.
    EXPECT_EQ(CColourPickerDlg::PalettePosition(QRect(10, 870, 72, 24), palette, screen), QPoint(10, 740));
}

TEST_F(ColourPicker, PaletteIsKeptInTheProfile) {
    SharedColourPalette().colours[3] = 0x00123456;
    SharedColourPalette().MakeMostRecent(3);
    const ColourPalette saved = SharedColourPalette();
    ASSERT_TRUE(CColourPickerDlg::SaveCustomColours());

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), "Software\\Morvane\\Halvarn\\ColorData", &h), kRegSuccess);
    uint32_t type = 0, size = 0;
    // Without a buffer the query reports just type and size: 20 colours of 4 bytes.
    ASSERT_EQ(RegQueryValue(h, "ColorTable", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 80u);
    uint8_t table[80];
    ASSERT_EQ(RegQueryValue(h, "ColorTable", nullptr, table, &size), kRegSuccess);
    EXPECT_EQ(table[12], 0x56);  // colour 3, little-endian
    EXPECT_EQ(table[13], 0x34);
    EXPECT_EQ(table[14], 0x12);
    EXPECT_EQ(table[15], 0x00);
    EXPECT_EQ(table[4], 128);  // colour 1: red 128
    uint8_t mru[20];
    // size is both input and output, so it must state the new buffer's capacity before the next
    // query.
    size = sizeof mru;
    ASSERT_EQ(RegQueryValue(h, "MRU", &type, mru, &size), kRegSuccess);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(mru[3], 1);
    EXPECT_EQ(mru[0], 2);

    // Reset first, so that the saved values can only come back from the registry.
    SharedColourPalette().SetDefaults();
    ASSERT_TRUE(CColourPickerDlg::LoadCustomColours());
    EXPECT_EQ(SharedColourPalette().colours, saved.colours);
    EXPECT_EQ(SharedColourPalette().ranks, saved.ranks);

    // "ColorTable" without "MRU": the defaults, not the stored colours.
    ASSERT_EQ(RegDeleteValue(h, "MRU"), kRegSuccess);
    RegCloseKey(h);
    // The shared palette still holds the saved colours here, so the failing load must itself put
    // the defaults back.
    EXPECT_FALSE(CColourPickerDlg::LoadCustomColours());
    ColourPalette defaults;
    defaults.SetDefaults();
    EXPECT_EQ(SharedColourPalette().colours, defaults.colours);
    EXPECT_EQ(SharedColourPalette().ranks, defaults.ranks);
}

TEST_F(ColourPicker, SerializeWritesTheTablesAndNothingElse) {
    SharedColourPalette().colours[0] = 0x00ABCDEF;
    SharedColourPalette().MakeMostRecent(19);
    const ColourPalette saved = SharedColourPalette();
    std::vector<uint8_t> bytes;
    {
        CArchiveStream out(&bytes, CArchiveStream::kStore);
        CColourPicker::Serialize(out);
        out.Flush();
    }
    // 80 bytes of colours and 20 of ranks, with no header or count.
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[80 + 19], 1);
    SharedColourPalette().SetDefaults();
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    CColourPicker::Serialize(in);
    EXPECT_EQ(SharedColourPalette().colours, saved.colours);
    EXPECT_EQ(SharedColourPalette().ranks, saved.ranks);

    // 90 bytes hold all the colours but half of the ranks.
    std::vector<uint8_t> shortStream(bytes.begin(), bytes.begin() + 90);
    CArchiveStream truncated(&shortStream, CArchiveStream::kLoad);
    EXPECT_THROW(CColourPicker::Serialize(truncated), CArchiveException);
}

TEST_F(ColourPicker, DataExchange) {
    CColourPicker picker;
    ColourRef value = MakeColourRef(0, 128, 0);
    // false copies the value into the picker, true copies the picker's colour back.
    DDX_ColourPicker(false, &picker, value);
    EXPECT_EQ(picker.GetColour(), value);
    picker.SetColour(MakeColourRef(9, 9, 9));
    DDX_ColourPicker(true, &picker, value);
    EXPECT_EQ(value, MakeColourRef(9, 9, 9));
    DDX_ColourPicker(true, nullptr, value);
    EXPECT_EQ(value, MakeColourRef(9, 9, 9));
}

}  // namespace
}  // namespace halvarn
