// The Tolma chart output's dialogs under the offscreen platform, on a tree of chart products
// filed as the presentation layer files them: which product's picture the preview shows, which
// names are offered, the product box's rules, the fit box, the placements and the store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/ui/message_recorder.h"
#include "imaging/ui/image_control.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/ui/tolma_chart_output_dlgs.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/ui/output_dialogs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

QApplication* App() {
    static int argc = 1;
    static char name[] = "tolma_chart_output_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A received segment whose picture came in still encoded (a chart) or decoded.
class ReceivedFile : public test::FakeFile {
public:
    ReceivedFile(test::FakeFileSpec spec, bool compressed) : FakeFile(std::move(spec)), compressed_(compressed) {}
    bool IsCompressed(bool) override { return compressed_; }

private:
    bool compressed_;
};

std::vector<std::string> Entries(const QComboBox* combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(combo->itemText(i).toStdString());
    return entries;
}

class ChartJobDlg : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        RegisterTolmaChartOutputs();
        RegisterOutputKindDialogs();
        ASSERT_TRUE(tree.SetFolder(dir.path().string()));
        job.reset(static_cast<CTolmaChartOutputJob*>(settings.CreateJob()));
        job->name = "Charts";
        job->service = "MSG4";
        job->subType = "Full disk";
    }
    // Files segment of count of a product at a time; the product's preview is a picture of
    // width x 10 pixels when width is not 0.
    CAvailableDataProduct* Receive(const std::string& product, int64_t time, int segment, int count, bool compressed,
                                   int width) {
        std::vector<CAvailableDataProduct*> touched;
        const std::string path = (dir / (product + std::to_string(time) + "_" + std::to_string(segment))).string();
        EXPECT_TRUE(tree.AddFile(new ReceivedFile({.path = path, .products = {product}, .time = time,
                                                   .segment = segment, .first = 1, .last = count, .count = count},
                                                  compressed),
                                 &touched));
        if (touched.empty()) return nullptr;
        CAvailableDataProduct* filed = touched[0];
        filed->m_strPreviewImagePath.clear();
        if (width) {
            filed->m_strPreviewImagePath = path + ".png";
            QImage picture(width, 10, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            EXPECT_TRUE(picture.save(QString::fromStdString(filed->m_strPreviewImagePath)));
        }
        return filed;
    }
    std::unique_ptr<CTolmaChartOutputJobDlg> Open() {
        auto dlg = std::make_unique<CTolmaChartOutputJobDlg>();
        dlg->SetWorkFolder(dir.path().string());
        EXPECT_TRUE(dlg->SetUp(&tree, 0, &settings, job.get()));
        dlg->resize(800, 600);
        dlg->show();
        // Focus moves (leaving the product box) need an active window.
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        return dlg;
    }

    test::TempDir dir;
    CAvailableData tree{"Test", true};
    CTolmaChartOutputSettings settings;
    std::unique_ptr<CTolmaChartOutputJob> job;
    test::MessageRecorder messages;
};

TEST_F(ChartJobDlg, PreviewShowsTheCompleteLatestElseThePreviousElseTheIncompleteLatest) {
    // Widths tell the pictures apart: 40 the older set, 60 the latest.
    Receive("COMPLETE", 100, 1, 1, true, 40);
    Receive("COMPLETE", 200, 1, 1, true, 60);
    Receive("PARTLY", 100, 1, 1, true, 40);
    Receive("PARTLY", 200, 1, 2, true, 60);
    Receive("ONLY PARTLY", 200, 1, 2, true, 60);
    Receive("NO PICTURE", 200, 1, 1, true, 0);
    struct Case {
        const char* product;
        int width;  // 0: "(no preview available)"
    } cases[] = {{"COMPLETE", 60}, {"PARTLY", 40}, {"ONLY PARTLY", 60}, {"NO PICTURE", 0}, {"NOT RECEIVED", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        job->products = {{0, c.product}};
        auto dlg = Open();
        EXPECT_EQ(dlg->IsPreviewShown(), c.width != 0);
        EXPECT_EQ(dlg->NoPreviewLabel()->isVisibleTo(dlg.get()), c.width == 0);
        EXPECT_EQ(dlg->FitBox()->isVisibleTo(dlg.get()), c.width != 0);
        if (c.width) {
            EXPECT_EQ(dlg->Preview()->GetImageWidth(), c.width);
        }
        EXPECT_EQ(dlg->windowTitle().toStdString(), "Tolma chart output settings");
    }
}

TEST_F(ChartJobDlg, OnlyChartsAreOfferedAndTheProductBoxFollowsItsRules) {
    Receive("CHART", 100, 1, 1, true, 40);
    Receive("OTHER CHART", 100, 1, 1, true, 60);
    // Its latest first segment came in decoded: no chart, though an older one was.
    Receive("IMAGE", 50, 1, 1, true, 40);
    Receive("IMAGE", 100, 1, 1, false, 40);
    job->products = {{0, "CHART"}};
    auto dlg = Open();
    EXPECT_EQ(Entries(dlg->ProductCombo()), (std::vector<std::string>{"CHART", "OTHER CHART"}));
    const int loads = dlg->GetPreviewLoads();
    ASSERT_TRUE(dlg->IsPreviewShown());

    // The product already chosen, in any case, loads nothing again.
    dlg->ProductCombo()->setCurrentText("chart");
    emit dlg->ProductCombo()->activated(0);
    EXPECT_EQ(dlg->GetPreviewLoads(), loads);
    EXPECT_EQ(dlg->GetWorkingJob()->GetProduct(0), "CHART");

    // Another one from the list: its picture.
    dlg->ProductCombo()->setCurrentIndex(1);
    emit dlg->ProductCombo()->activated(1);
    EXPECT_EQ(dlg->GetPreviewLoads(), loads + 1);
    EXPECT_EQ(dlg->Preview()->GetImageWidth(), 60);
    EXPECT_EQ(dlg->GetWorkingJob()->GetProduct(0), "OTHER CHART");

    // Typing drops the product and its preview until the text is applied.
    QLineEdit* edit = dlg->ProductCombo()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "CHA");
    EXPECT_EQ(dlg->GetWorkingJob()->GetProduct(0), "");
    EXPECT_FALSE(dlg->IsPreviewShown());
    QTest::keyClicks(edit, "RT");
    dlg->NameEdit()->setFocus();  // leaving the box applies it
    EXPECT_EQ(dlg->GetWorkingJob()->GetProduct(0), "CHART");
    EXPECT_TRUE(dlg->IsPreviewShown());
    EXPECT_EQ(dlg->Preview()->GetImageWidth(), 40);

    // Fitting: on at first; off shows the picture at 1:1 with scroll bars.
    EXPECT_TRUE(dlg->FitBox()->isChecked());
    dlg->FitBox()->click();
    EXPECT_DOUBLE_EQ(dlg->Preview()->GetZoom(), 1.0);
    dlg->FitBox()->click();
    EXPECT_GT(dlg->Preview()->GetZoom(), 1.0) << "a 40-pixel picture fitted into the preview";

    // A new data type empties the preview of a product it does not hold.
    dlg->SubTypeCombo()->setCurrentText("Other");
    EXPECT_FALSE(dlg->IsPreviewShown());
}

TEST_F(ChartJobDlg, PlacementsAndTheStoreKeepWhatTheDialogsDid) {
    Receive("CHART", 100, 1, 1, true, 40);
    job->products = {{0, "OTHER"}};
    {
        auto dlg = Open();
        EXPECT_EQ(dlg->GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Tolma chart job");
        dlg->ProductCombo()->setCurrentText("CHART");
        emit dlg->ProductCombo()->activated(0);
        dlg->NameEdit()->setText("Cloud top");
        dlg->GetControls().useFileName->click();
        dlg->GetControls().fileName->setText("cloud");
        dlg->OnOK();
        EXPECT_TRUE(messages.shown.empty());
    }
    // The job as the store gives it back.
    settings.AddJob(job.get());
    ASSERT_TRUE(settings.Save(RegCurrentUser(), "Software\\Test\\Chart", nullptr));
    CTolmaChartOutputSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\Test\\Chart", true, nullptr));
    ASSERT_EQ(loaded.jobs.size(), 1u);
    const CDataOutputJob& back = *loaded.GetJob(0);
    EXPECT_EQ(back.name, "Cloud top");
    EXPECT_EQ(back.GetProduct(0), "CHART");
    EXPECT_EQ(back.fileName, "cloud");
    EXPECT_FALSE(back.buildAutomatically);

    CTolmaChartOutputSettingsDlg settingsDlg;
    ASSERT_TRUE(settingsDlg.SetUp(&tree, &settings));
    settingsDlg.show();
    EXPECT_EQ(settingsDlg.windowTitle().toStdString(), "Tolma chart settings");
    EXPECT_EQ(settingsDlg.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Tolma chart settings");
    bool textShown = false;
    for (QLabel* label : settingsDlg.findChildren<QLabel*>())
        textShown |= label->text() ==
                     "Changes will affect new Tolma chart outputs and existing outputs configured to use the default "
                     "settings.";
    EXPECT_TRUE(textShown);
    // The kinds' table gives these dialogs for the chart settings.
    std::unique_ptr<CDataOutputJobDlg> made(CreateOutputJobDlg(settings));
    EXPECT_NE(dynamic_cast<CTolmaChartOutputJobDlg*>(made.get()), nullptr);
    std::unique_ptr<CDataOutputSettingsDlg> madeSettings(CreateOutputSettingsDlg(settings));
    EXPECT_NE(dynamic_cast<CTolmaChartOutputSettingsDlg*>(madeSettings.get()), nullptr);
}

// The real COMS-1 cloud top height chart (a PNG in one segment) filed as the presentation
// layer files it: its preview picture shows in the dialog (with HALVARN_SCREENSHOT_DIR set the
// dialog is saved there as a picture).
TEST(ChartJobDlgComs, RealChartShowsItsPreview) {
    const fs::path coms = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
    if (!fs::exists(coms)) GTEST_SKIP() << "no shared test data";
    App();
    RegisterTolmaChartOutputs();
    RegisterOutputKindDialogs();
    RegisterCOMSXRITClasses();
    test::MessageRecorder messages;
    test::TempDir dir;
    CCOMSXRITAvailableData tree{dir.path().string()};
    tree.SetUpdatePreviews(true);
    const std::string name = "ADD_CTH_02_20120101_033200_00.lrit";
    fs::copy_file(coms / name, dir / name);
    auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
    ASSERT_TRUE(file->Open((dir / name).string(), false));
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(file, &touched));
    ASSERT_FALSE(touched.empty());
    CAvailableDataProduct* product = touched[0];
    ASSERT_FALSE(product->m_strPreviewImagePath.empty());
    CTolmaChartOutputSettings settings;
    std::unique_ptr<CDataOutputJob> job(settings.CreateJob());
    job->name = "Cloud top height";
    job->service = product->m_strSourceName;
    job->subType = product->m_strSubtypeName;
    job->products = {{0, product->m_strName}};
    CTolmaChartOutputJobDlg dlg;
    dlg.SetWorkFolder(dir.path().string());
    ASSERT_TRUE(dlg.SetUp(&tree, product->m_nTypeCode, &settings, job.get()));
    dlg.resize(1000, 620);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(Entries(dlg.ProductCombo()), std::vector<std::string>{product->m_strName});
    ASSERT_TRUE(dlg.IsPreviewShown());
    EXPECT_GT(dlg.Preview()->GetImageWidth(), 0);
    if (const char* out = std::getenv("HALVARN_SCREENSHOT_DIR"))
        dlg.grab().save(QString::fromStdString(std::string(out) + "/chart_job_dialog.png"));
    EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace halvarn
