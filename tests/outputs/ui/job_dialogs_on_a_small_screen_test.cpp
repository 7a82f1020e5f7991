// Every output kind's job dialog on a 1280 x 720 screen with the real COMS-1 product chosen, as
// an operator chooses it (the preview then shows beside the controls), and the saved job opened
// again as "Edit..." opens it: the whole window, OK and Cancel lie on the screen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>

#include <fstream>
#include <memory>

#include "coms_image_jobs.h"
#include "outputs/binary_output.h"
#include "outputs/database_output.h"
#include "outputs/email_output.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/image_output.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/serial_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/ui/image_output_job_dlg.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {
namespace {

const QSize kScreen(1280, 720);

// The process's screen is 1280 x 720 when this test makes the application (ctest runs each
// test in a process of its own); false when another test made it first.
bool SmallScreen() {
    if (!QCoreApplication::instance()) {
        static const std::string config = [] {
            const std::string path = testing::TempDir() + "small-screen.json";
            std::ofstream(path) << R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 720,
                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
            return path;
        }();
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    test::ImageDialogApp();
    return QGuiApplication::primaryScreen() && QGuiApplication::primaryScreen()->geometry().size() == kScreen;
}

class JobDialogsOnASmallScreen : public test::ComsImageJobs {
protected:
    void SetUp() override {
        if (!SmallScreen()) GTEST_SKIP() << "the application was made with another screen: run this test alone";
        test::ComsImageJobs::SetUp();
        RegisterBinaryOutputs();
        RegisterDatabaseOutputs();
        RegisterEmailOutputs();
        RegisterSerialOutputs();
        RegisterTCPIPOutputs();
        RegisterTolmaChartOutputs();
        RegisterProjectedOutputs();
        RegisterMTGFCITolmaImageOutputs();
        RegisterEUMETCastSAFTolmaImageOutputs();
    }
    void TearDown() override {
        SetOutputDialogRunner({});
        test::ComsImageJobs::TearDown();
    }
    // Chooses an entry of a list as the operator does: picked from the list, which applies it.
    static void Choose(QComboBox* combo, const std::string& text) {
        const int index = combo->findText(QString::fromStdString(text));
        ASSERT_GE(index, 0) << text;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        QApplication::processEvents();

    }
    // What of the dialog lies off the screen's free area; empty when nothing does.
    static std::string OffScreen(const CDataOutputJobDlg& dialog) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        std::string off;
        auto describe = [](const QRect& r) {
            return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
                   std::to_string(r.y());
        };
        if (!area.contains(dialog.frameGeometry())) off += "the window " + describe(dialog.frameGeometry()) + "; ";
        for (QPushButton* button : {dialog.GetControls().ok, dialog.GetControls().cancel}) {
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            if (!button->isVisible() || !area.contains(shown) || !dialog.geometry().contains(shown))
                off += button->text().toStdString() + " " + describe(shown) + "; ";
        }
        return off;
    }
};

TEST_F(JobDialogsOnASmallScreen, EveryJobDialogWithItsProductsPreviewFitsTheScreenWithItsButtons) {
    int kinds = 0, previews = 0;
    for (int32_t id = 1000; id < 10000; ++id) {
        std::unique_ptr<CDataOutputSettings> settings(CreateDataOutputSettings(id));
        if (!settings) continue;
        std::unique_ptr<CDataOutputJobDlg> probe(CreateOutputJobDlg(*settings));
        if (!probe) continue;
        probe.reset();
        ++kinds;
        SCOPED_TRACE(std::to_string(id) + " " + settings->GetKindName());
        std::unique_ptr<CDataOutputJob> job(settings->CreateJob());
        ASSERT_TRUE(job);
        // A new job: the product chosen in the open dialog.
        {
            std::unique_ptr<CDataOutputJobDlg> dialog(CreateOutputJobDlg(*settings));
            ASSERT_TRUE(dialog->SetUp(&tree, type, settings.get(), job.get()));
            dialog->show();
            QApplication::processEvents();
            dialog->NameEdit()->setText("IR1 of the COMS disc");
            Choose(dialog->ServiceCombo(), service);
            Choose(dialog->SubTypeCombo(), subType);
            if (dialog->ProductCombo()->findText(QString::fromStdString(product)) < 0) continue;  // not its kind
            Choose(dialog->ProductCombo(), product);
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            if (auto* image = dynamic_cast<CImageOutputJobDlg*>(dialog.get())) {
                ASSERT_TRUE(image->Image().preview->isVisible());
                ++previews;
            }
            EXPECT_EQ(OffScreen(*dialog), "") << "with the product chosen";
            // Where the operator leaves it is where it opens next.
            dialog->GetControls().ok->click();
        }
        // The saved job opened again, at the place it was left and at one an earlier version
        // kept, taller than the screen.
        for (bool tall : {false, true}) {
            std::unique_ptr<CDataOutputJobDlg> dialog(CreateOutputJobDlg(*settings));
            ASSERT_TRUE(dialog->SetUp(&tree, type, settings.get(), job.get()));
            if (tall) {
                HKEY key = nullptr;
                ASSERT_EQ(RegCreateKey(RegCurrentUser(), dialog->GetStickyKey(), &key, nullptr), kRegSuccess);
                for (auto [name, value] : {std::pair{"Left", 100}, {"Top", 20}, {"Right", 1180}, {"Bottom", 805}})
                    ASSERT_EQ(RegSetDword(key, name, value), kRegSuccess);
                RegCloseKey(key);
            }
            dialog->show();
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            EXPECT_EQ(OffScreen(*dialog), "") << (tall ? "opened at a kept size taller than the screen" : "opened again");
            dialog->GetControls().cancel->click();
        }
    }
    EXPECT_GE(kinds, 20);
    EXPECT_GE(previews, 4);
}

}  // namespace
}  // namespace halvarn
