// The ingester page's "Output" tab: the presentation layer's page shows the mission's file
// types and outputs, a raw output job added there is applied to the ingester and stored, and a
// new page shows it again; the lock reaches the tab.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "foundation/ui/message_box.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "presentation/ui/output_dialogs.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Matches the tab by its caption, not its index, so the order of the tabs does not matter.
// findChild looks only below the tab's widget, at any depth. The result is null when no caption
// matches or no such page lies below it, so callers assert it before use.
CPresentationLayerSettingsDlg* OutputTab(const CIngesterDlg& page) {
    QTabWidget* tabs = page.GetControls().pages;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "Output") return tabs->widget(i)->findChild<CPresentationLayerSettingsDlg*>();
    return nullptr;
}

// The first "Raw file" output item of the tree.
QTreeWidgetItem* RawOutputItem(const CPresentationLayerSettingsDlg& tab) {
    // Looks at the second level only. A job hangs one level lower, under its output, so a job's
    // name is never mistaken for an output.
    QTreeWidget* tree = tab.GetControls().tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            if (tree->topLevelItem(i)->child(j)->text(0) == "Raw file") return tree->topLevelItem(i)->child(j);
    return nullptr;
}

TEST(IngesterOutputPage, ARawJobAddedOnTheTabIsAppliedStoredAndShownAgain) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    // Kept outside the block because the second page is compared with it after the first page and
    // its tree are gone.
    std::string typeName;
    {
        std::unique_ptr<CIngesterDlg> pageOwned(CreateIngesterDlg(2, temp.path().string(), nullptr));
        CIngesterDlg& page = *pageOwned;
        page.Create();
        CPresentationLayerSettingsDlg* tab = OutputTab(page);
        ASSERT_NE(tab, nullptr);
        QTreeWidgetItem* raw = RawOutputItem(*tab);
        ASSERT_NE(raw, nullptr);
        typeName = raw->parent()->text(0).toStdString();
        const auto& c = tab->GetControls();
        // A click toggles the box, so it is made only when the box is clear; on a ticked one it
        // would switch the outputs off.
        if (!c.outputData->isChecked()) c.outputData->click();
        c.tree->setCurrentItem(raw);
        // Stands in for the operator at the dialog and must be set before Add is clicked. The cast
        // to a reference throws if another kind of dialog arrives.
        SetOutputDialogRunner([](CSettingsDlg& dialog) {
            auto& dlg = dynamic_cast<CBinaryOutputJobDlg&>(dialog);
            dlg.NameEdit()->setText("Kept as raw");
            dlg.OnOK();
        });
        c.add->click();
        SetOutputDialogRunner(nullptr);
        // The job is in the tree before the settings are applied.
        EXPECT_EQ(raw->childCount(), 1);
        page.OnApplySettings();

        // The lock reaches the tab.
        page.SetLocked(true);
        EXPECT_TRUE(tab->IsLocked());
        EXPECT_FALSE(c.outputData->isEnabled());
        EXPECT_FALSE(c.tree->isEnabled());
        page.SetLocked(false);
    }
    std::unique_ptr<CIngesterDlg> againOwned(CreateIngesterDlg(2, temp.path().string(), nullptr));
    CIngesterDlg& again = *againOwned;
    again.Create();
    CPresentationLayerSettingsDlg* tab = OutputTab(again);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->GetControls().outputData->isChecked());
    QTreeWidgetItem* raw = RawOutputItem(*tab);
    ASSERT_NE(raw, nullptr);
    // The search takes the first match, so this makes sure that the same file type's output is
    // examined.
    EXPECT_EQ(raw->parent()->text(0).toStdString(), typeName);
    // Stops the test here if the job is missing, since child(0) would then be null.
    ASSERT_EQ(raw->childCount(), 1);
    EXPECT_EQ(raw->child(0)->text(0), "Kept as raw");
}

}  // namespace
}  // namespace halvarn
