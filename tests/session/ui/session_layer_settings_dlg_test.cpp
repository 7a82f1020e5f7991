// The decryption and decompression page under the offscreen platform: values in and out with
// the output archive's entries, enabling, the by-date rule, the age checks, "Use for all" and
// the xRIT variant's first entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "message_recorder.h"
#include "session/session_layer_settings.h"
#include "session/ui/session_layer_settings_dlg.h"
#include "transport/xrit_file.h"
#include "layout_check.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

const char* const kTypes[] = {"Image data", "Service message", "Alphanumeric text"};

// The three entries differ, so a page that mixed them up would show it: Image data gets limit 3
// with byDate and byTime, Service message 4 with neither, Alphanumeric text 5 with byDate alone.
CSessionLayerSettings Sample() {
    CSessionLayerSettings s;
    s.outputFiles = true;
    s.compressedArchive.enabled = true;
    s.compressedArchive.path = "/srv/halvarn/compressed";
    s.compressedArchive.manage = true;
    s.compressedArchive.limit = 12;
    s.outputArchive.enabled = true;
    int days = 3;
    for (const char* type : kTypes) {
        CRawArchive& e = s.outputArchive.Entry(type);
        e.enabled = true;
        e.path = std::string("/srv/halvarn/") + type;
        e.byType = true;
        e.byDate = days != 4;
        e.byTime = days == 3;
        e.manage = true;
        // Stepping days must come last in the turn, since byDate and byTime above test the same
        // value this entry stores as its limit.
        e.limit = days++;
    }
    s.extractedArchive.enabled = true;
    s.extractedArchive.path = "/srv/halvarn/extracted";
    s.extractedArchive.manage = false;
    s.extractedArchive.limit = 48;
    return s;
}

// Qt needs its application object before the first widget, so UiApp comes first. The settings go
// in before Create, and ShowValues comes last, when there are controls to fill.
template <class Page = CSessionLayerSettingsDlg>
std::unique_ptr<Page> Shown(const CSessionLayerSettings& s) {
    test::UiApp();
    auto page = std::make_unique<Page>();
    page->GetValuesFrom(s);
    page->Create();
    page->show();
    page->ShowValues();
    return page;
}

// findText gives -1 for a name not in the list, and setCurrentIndex(-1) then clears the selection
// instead of failing, so the name must match an entry exactly. The change of index is also what
// makes the page load the chosen entry.
void Select(QComboBox* combo, const char* name) { combo->setCurrentIndex(combo->findText(name)); }

TEST(SessionLayerSettingsDlg, ShowsSettingsAndReadsThemBackUnchanged) {
    const CSessionLayerSettings sample = Sample();
    auto page = Shown(sample);
    const auto& c = page->GetControls();
    EXPECT_EQ(page->GetCaption(), "Decryption && decompression");
    EXPECT_TRUE(c.decrypt->isChecked());
    EXPECT_EQ(c.preFolder->text().toStdString(), "/srv/halvarn/compressed");
    EXPECT_EQ(c.preHours->value(), 12);
    EXPECT_EQ(c.extractHours->value(), 48);
    EXPECT_EQ(c.type->count(), 3);
    EXPECT_EQ(c.type->currentText().toStdString(), "Alphanumeric text");  // the first entry
    EXPECT_EQ(c.typeFolder->text().toStdString(), "/srv/halvarn/Alphanumeric text");
    EXPECT_EQ(c.typeDays->value(), 5);

    Select(c.type, "Image data");
    EXPECT_EQ(c.typeDays->value(), 3);
    EXPECT_TRUE(c.byTime->isChecked());
    ASSERT_TRUE(page->ReadValues());
    // A fresh object, not a copy of the sample, so a value the page dropped is not hidden by one
    // already there.
    CSessionLayerSettings back;
    page->PutValuesInto(&back);
    EXPECT_EQ(back.outputFiles, sample.outputFiles);
    EXPECT_EQ(back.compressedArchive.enabled, true);
    EXPECT_EQ(back.compressedArchive.path, sample.compressedArchive.path);
    EXPECT_EQ(back.compressedArchive.limit, 12);
    EXPECT_EQ(back.extractedArchive.path, sample.extractedArchive.path);
    EXPECT_EQ(back.extractedArchive.limit, 48);
    EXPECT_FALSE(back.extractedArchive.manage);
    EXPECT_TRUE(back.outputArchive.enabled);
    // Three entries here and a successful at() for each of the sample's three names below mean
    // that no entry was lost, renamed or added.
    ASSERT_EQ(back.outputArchive.entries.size(), 3u);
    for (const auto& [name, entry] : sample.outputArchive.entries) {
        SCOPED_TRACE(name);
        const CRawArchive& e = back.outputArchive.entries.at(name);
        EXPECT_EQ(e.enabled, entry.enabled);
        EXPECT_EQ(e.path, entry.path);
        EXPECT_EQ(e.byType, entry.byType);
        EXPECT_EQ(e.byDate, entry.byDate);
        EXPECT_EQ(e.byTime, entry.byTime);
        EXPECT_EQ(e.manage, entry.manage);
        EXPECT_EQ(e.limit, entry.limit);
    }
}

TEST(SessionLayerSettingsDlg, EverythingWaitsForDecryptAndDecompress) {
    auto page = Shown(Sample());
    const auto& c = page->GetControls();
    // The decrypt box is left out because it must stay usable to switch the rest on again;
    // extractHours and decryption are off from the start and are checked apart.
    const std::vector<QWidget*> others = {c.preArchive, c.preFolder, c.preChoose, c.preDelete, c.preHours,
                                          c.archiveProcessed, c.type, c.useForAll, c.archiveIn, c.typeFolder,
                                          c.typeChoose, c.byType, c.byDate, c.byTime, c.typeDelete, c.typeDays,
                                          c.extract, c.extractFolder, c.extractChoose, c.extractDelete};
    for (QWidget* w : others) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_FALSE(c.extractHours->isEnabled());  // its "Delete files over" is off
    EXPECT_FALSE(c.decryption->isEnabled());    // never on the generic page
    c.decrypt->click();
    for (QWidget* w : others) EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(c.decrypt->isEnabled());
    // Decrypt has to be on again first, because click() does nothing on a disabled button and
    // archiveIn would keep its state.
    c.decrypt->click();
    c.archiveIn->click();
    EXPECT_FALSE(c.typeFolder->isEnabled());
    EXPECT_TRUE(c.type->isEnabled());
    page->SetLocked(true);
    EXPECT_FALSE(c.decrypt->isEnabled());
    EXPECT_FALSE(c.type->isEnabled());
}

TEST(SessionLayerSettingsDlg, ClearingByDateClearsByTimeInTheEntry) {
    auto page = Shown(Sample());
    const auto& c = page->GetControls();
    Select(c.type, "Image data");
    ASSERT_TRUE(c.byTime->isChecked());
    c.byDate->click();
    EXPECT_FALSE(c.byTime->isChecked());
    EXPECT_FALSE(c.byTime->isEnabled());
    // ReadValues has not been called, so this shows that the click itself writes through to the
    // page's own archive.
    const CRawArchive& entry = page->GetOutputArchive()->entries.at("Image data");
    EXPECT_FALSE(entry.byDate);
    EXPECT_FALSE(entry.byTime);
}

TEST(SessionLayerSettingsDlg, AgesOutsideTheirRangesAreBroughtBackWithTheirMessages) {
    const struct {
        int which;  // 0 compressed hours, 1 processed days, 2 extracted hours
        const char* typed;
        int value;
        const char* message;
    } cases[] = {
        {1, "0", 1, "The maximum age of archived processed files must be between 1 and 366 days."},
        {1, "400", 366, "The maximum age of archived processed files must be between 1 and 366 days."},
        {1, "30", 30, ""},
        {0, "200", 168, "The maximum age of archived compressed files must be between 1 and 168 hours."},
        {2, "0", 1, "The maximum age of archived extracted data files must be between 1 and 168 hours."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        auto page = Shown(Sample());
        const auto& c = page->GetControls();
        // Sample leaves manage off for the extracted archive, which disables its hours box; this
        // click switches it on.
        c.extractDelete->click();
        QSpinBox* spins[] = {c.preHours, c.typeDays, c.extractHours};
        test::MessageRecorder messages;
        // The text goes into the box's inner line edit as typing would, because setValue would
        // first hold the number to the box's own range.
        spins[k.which]->findChild<QLineEdit*>()->setText(k.typed);
        if (k.which == 0) page->CheckCompressedAge();
        if (k.which == 1) page->CheckProcessedAge();
        if (k.which == 2) page->CheckExtractedAge();
        EXPECT_EQ(spins[k.which]->value(), k.value);
        if (*k.message) EXPECT_EQ(messages.Texts(), std::vector<std::string>{k.message});
        else EXPECT_TRUE(messages.Texts().empty());
        // Days belong to the selected type, so the corrected number must also reach that entry:
        // 400 typed gives 366 in the box and in the entry's limit.
        if (k.which == 1) {
            EXPECT_EQ(page->GetOutputArchive()->entries.at(c.type->currentText().toStdString()).limit, k.value);
        }
    }
}

TEST(SessionLayerSettingsDlg, UseForAllGivesEveryTypeTheSameFolder) {
    auto page = Shown(Sample());
    const auto& c = page->GetControls();
    Select(c.type, "Service message");
    page->OnUseForAll();
    // Limit 4 without byDate is found in Service message alone (the others have 3 and 5, both with
    // byDate), so finding it in every entry shows that these settings are copied along with the
    // folder.
    for (const auto& [name, entry] : page->GetOutputArchive()->entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry.path, "/srv/halvarn/Service message");
        EXPECT_EQ(entry.limit, 4);
        EXPECT_FALSE(entry.byDate);
    }
}

TEST(SessionLayerSettingsDlg, XRITPageStartsOnImageData) {
    // Sample's key must equal the name given for type 0; if that name changed, the test stops here
    // and does not blame the page. With the same settings the generic page starts on Alphanumeric
    // text.
    ASSERT_EQ(XRITFileTypeName(0, false, false), "Image data");
    auto page = Shown<CXRITSessionLayerSettingsDlg>(Sample());
    EXPECT_EQ(page->GetControls().type->currentText().toStdString(), "Image data");
    EXPECT_EQ(page->GetControls().typeDays->value(), 3);
}

// Every control whole, none drawn over another.
TEST(SessionLayerSettingsDlg, XRITPageShowsWhole) {
    auto page = Shown<CXRITSessionLayerSettingsDlg>(Sample());
    // The narrowest the settings column gives it, and the width it has beside the status.
    for (const QSize size : {page->minimumSizeHint(), QSize(460, page->sizeHint().height())}) {
        page->resize(size);
        QApplication::processEvents();
        const auto faults = test::LayoutFaults(page.get(), size);
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << ": " << faults.front();
    }
}

}  // namespace
}  // namespace halvarn
