// The image job dialog base through the xRIT Tolma image job dialog, on the real COMS-1
// infra-red product: the area drawn on the preview or typed in, the sub-sampling by factor and
// to size, the readout, a change of master product, and a master product never received.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "coms_image_jobs.h"
#include "navigation/navigation.h"
#include "navigation/xrit_navigation.h"
#include "platform/format.h"
#include "outputs/ui/tolma_image_output_dlgs.h"

namespace halvarn {
namespace {

// Opens the dialog on a job for a real product, works it by mouse, keys and widget values, and
// compares its views of one area: the edits and Selection() in master pixels, and the corners in
// ImageJob(), the dialog's working copy, in native pixels. The fixture's own job keeps its old
// values until OK. A test calls MakeJob, adjusts the job, then calls Open; TypeArea, ToSize and
// TypeInto need the open dialog. Message boxes are collected in messages and answered with answer,
// so a test sets answer before the step that asks.
class ImageJobDlg : public test::ComsImageJobs {
protected:
    // A job of the COMS product; area given in native pixels when not whole.
    void MakeJob(bool whole) {
        job.name = "IR1 job";
        job.service = service;
        job.subType = subType;
        // The key is the plane, the value the product's name; the tests add further planes by key.
        job.products = {{0, product}};
        job.bitDepth = 8;
        // The corners are left as they are: a test that passes false sets them itself, and a
        // second call keeps those of the first.
        job.entireProduct = whole;
    }
    // Replaces any earlier dialog, so a reference from a previous call dangles after the next one.
    // SetUp is checked with EXPECT because ASSERT needs a function returning void. The events are
    // processed so that layout and preview have settled before a test measures them.
    CXRITTolmaImageOutputJobDlg& Open() {
        dlg = std::make_unique<CXRITTolmaImageOutputJobDlg>();
        EXPECT_TRUE(dlg->SetUp(&tree, type, &settings, &job));
        dlg->resize(1300, 720);
        dlg->show();
        QApplication::processEvents();
        return *dlg;
    }
    // Types the area in full-resolution pixels and applies it.
    void TypeArea(int left, int top, int width, int height) {
        const auto& c = dlg->Image();
        if (!c.selectedArea->isChecked()) test::Click(c.selectedArea);
        // selectAll makes the typed digits replace the old text instead of being added to it.
        for (auto [edit, value] : {std::pair{c.left, left}, {c.top, top}, {c.width, width}, {c.height, height}}) {
            edit->selectAll();
            QTest::keyClicks(edit, QString::number(value));
        }
        QTest::mouseClick(c.apply, Qt::LeftButton);
    }
    // Expects the first entry to be current, as one Down key must lead to index 1. A failed ASSERT
    // leaves this helper but not the test that called it.
    void ToSize() {
        QComboBox* mode = dlg->Image().mode;
        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Down);
        ASSERT_EQ(mode->currentIndex(), 1);
    }
    void TypeInto(QSpinBox* spin, const QString& text) {
        // QSpinBox keeps lineEdit() protected, so its inner edit is looked up as a child.
        QLineEdit* edit = spin->findChild<QLineEdit*>();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    CXRITTolmaImageOutputSettings settings;
    CTolmaImageOutputJob job;
    // Declared last and so destroyed first: the dialog was given the addresses of settings and
    // job.
    std::unique_ptr<CXRITTolmaImageOutputJobDlg> dlg;
};

TEST_F(ImageJobDlg, TheMasterPreviewShowsWithItsNavigationAndTheWholeImage) {
    MakeJob(true);
    auto& d = Open();
    ASSERT_NE(d.PreviewNavigation(), nullptr);
    ASSERT_NE(d.MasterNavigation(), nullptr);
    EXPECT_TRUE(d.Image().preview->isVisible());
    EXPECT_FALSE(d.Image().noPreview->isVisible());
    EXPECT_TRUE(d.Image().preview->IsImageShown());
    // Right and bottom lie one past the last pixel, so the whole image ends at kColumns and
    // kLines.
    EXPECT_EQ(d.Selection(), (TImageRect{0, 0, kColumns, kLines}));
    EXPECT_TRUE(d.Image().wholeImage->isChecked());
    EXPECT_FALSE(d.Image().left->isEnabled());
    // With the whole image chosen, the mouse draws no area; the next test sees kMouseSelect once
    // "selected area" is clicked.
    EXPECT_EQ(d.Image().preview->GetMouseMode(), CImageControl::kMouseNone);
    // The product's map overlay is drawn over it, as "Show overlay" says.
    ASSERT_NE(d.Image().preview->GetOverlay(), nullptr);
    EXPECT_TRUE(d.Image().preview->IsOverlayShown());
    test::Click(d.Image().showOverlay);
    EXPECT_FALSE(d.Image().preview->IsOverlayShown());
    // The readout under the pointer: the sub-satellite point lies at the disc's centre.
    const int x = d.Image().preview->GetImageWidth() / 2, y = d.Image().preview->GetImageHeight() / 2;
    // The position is written in preview pixels into the two cursor fields that ShowCursorPosition
    // reads, so no mouse move is needed.
    d.Image().cursorColumn->setText(QString::number(x));
    d.Image().cursorLine->setText(QString::number(y));
    d.ShowCursorPosition();
    EXPECT_TRUE(d.Image().readout->text().startsWith("Latitude: ")) << d.Image().readout->text().toStdString();
    EXPECT_TRUE(d.Image().readout->text().contains(", Longitude: "));
    // An empty column must clear the readout, not be read as column 0.
    d.Image().cursorColumn->clear();
    d.ShowCursorPosition();
    EXPECT_TRUE(d.Image().readout->text().isEmpty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ImageJobDlg, AnAreaDrawnOnThePreviewBecomesTheJobsNativeArea) {
    MakeJob(true);
    auto& d = Open();
    test::Click(d.Image().selectedArea);
    CImageOutputPreview* preview = d.Image().preview;
    ASSERT_EQ(preview->GetMouseMode(), CImageControl::kMouseSelect);
    // The corners are chosen in preview image pixels and turned into widget positions, so the drag
    // covers the same part of the picture at whatever scale it is drawn.
    const QPoint from = preview->ImageToClient(200, 150, false), to = preview->ImageToClient(520, 330, false);
    QTest::mousePress(preview, Qt::LeftButton, {}, from);
    QTest::mouseMove(preview, from + QPoint(5, 5));
    QTest::mouseMove(preview, to);
    QTest::mouseRelease(preview, Qt::LeftButton, {}, to);
    // Taken from the preview and not from the points above, since the way through widget positions
    // may round. 520 - 200 = 320 preview pixels make about 619 master pixels, which the last check
    // allows to be 2 off.
    const TImageRect drawn = preview->GetSelection();
    ASSERT_FALSE(drawn.IsEmpty());
    // The job holds the drawn corners in native pixels, the dialog the same in master pixels.
    int a[2] = {0, 0}, b[2] = {0, 0};
    ASSERT_TRUE(d.PreviewNavigation()->DisplayToNative(drawn.left, drawn.top, a));
    // Right and bottom are converted just as left and top are, without taking off a pixel; the
    // job's corners must follow the same rule.
    ASSERT_TRUE(d.PreviewNavigation()->DisplayToNative(drawn.right, drawn.bottom, b));
    EXPECT_EQ((std::array{job.areaLeft, job.areaTop, job.areaRight, job.areaBottom}), (std::array{0, 0, 0, 0}))
        << "the stored job changes only on OK";
    const auto* working = d.ImageJob();
    EXPECT_EQ((std::array{working->areaLeft, working->areaTop, working->areaRight, working->areaBottom}),
              (std::array{a[0], a[1], b[0], b[1]}));
    const TImageRect s = d.Selection();
    EXPECT_EQ(working->areaWidth, s.Width());
    EXPECT_EQ(working->areaHeight, s.Height());
    EXPECT_EQ(d.Image().left->text().toInt(), s.left);
    EXPECT_EQ(d.Image().width->text().toInt(), s.Width());
    // About 1547 / 800 master pixels a preview pixel.
    EXPECT_NEAR(s.Width(), (drawn.right - drawn.left) * double(kColumns) / preview->GetImageWidth(), 2.0);
    // For people: the dialog as the operator sees it (the tests run under the offscreen
    // platform; under Xvfb it shows the real window).
    if (const char* shots = std::getenv("HALVARN_SCREENSHOT_DIR"); shots && *shots) {
        // Reached only when the variable is set and not empty, so an ordinary run writes no
        // picture.
        QApplication::processEvents();
        d.grab().save(QString::fromStdString(std::string(shots) + "/tolma_image_job_dialog.png"));
    }
}

TEST_F(ImageJobDlg, TheFactorSliderAndSpinSetTheFactorTextAndResultSizes) {
    MakeJob(true);
    auto& d = Open();
    TypeArea(100, 200, 640, 320);
    // Applied through the preview: whole preview pixels of about two master pixels.
    const TImageRect s = d.Selection();
    EXPECT_NEAR(s.left, 100, 2);
    EXPECT_NEAR(s.top, 200, 2);
    EXPECT_NEAR(s.Width(), 640, 2);
    EXPECT_NEAR(s.Height(), 320, 2);
    EXPECT_FALSE(d.Image().apply->isEnabled()) << "applied";
    // Positions are tenths of the factor: 25 stands for 1:2.5. The flag says which of the two
    // widgets is moved; the other has to follow.
    const struct {
        bool slider;
        int position;
        const char* text;
    } cases[] = {{true, 10, "1:1.0"}, {true, 320, "1:32.0"}, {false, 25, "1:2.5"}, {false, 30, "1:3.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        if (c.slider) d.Image().slider->setValue(c.position);
        else d.Image().factorSpin->setValue(c.position);
        const double factor = c.position / 10.0;
        // Rounded to the nearest pixel: a width of 640 gives 256 at 1:2.5 and 20 at 1:32. The
        // applied selection is used, as it may differ from the typed 640 by up to two pixels.
        const int width = int(s.Width() / factor + 0.5), height = int(s.Height() / factor + 0.5);
        EXPECT_EQ(d.Image().factorText->text(), c.text);
        EXPECT_EQ(d.Image().slider->value(), c.position);
        EXPECT_EQ(d.Image().factorSpin->value(), c.position);
        EXPECT_EQ(d.Image().resultWidth->text().toInt(), width);
        EXPECT_EQ(d.Image().resultHeight->text().toInt(), height);
        EXPECT_EQ(d.ImageJob()->width, width);
        EXPECT_EQ(d.ImageJob()->height, height);
        EXPECT_DOUBLE_EQ(d.ImageJob()->subSample, factor);
    }
    d.Image().slider->setValue(10);
    EXPECT_EQ(d.ImageJob()->width, s.Width()) << "1:1 outputs the selection as it stands";
    EXPECT_TRUE(messages.empty());
}

TEST_F(ImageJobDlg, SizingToAWidthOrHeightRefusesOutOfRangeValuesAndStoresTheFactor) {
    MakeJob(true);
    auto& d = Open();
    TypeArea(100, 200, 640, 320);
    // The limits come from the applied selection and not from the typed 640 x 320, which may be
    // off by a pixel or two.
    const int w = d.Selection().Width(), h = d.Selection().Height();
    ToSize();
    // Choosing the mode is enough to change the working job; the controls for the factor give way
    // to those for the size.
    EXPECT_TRUE(d.ImageJob()->bySize);
    EXPECT_TRUE(d.Image().outputWidth->isVisible());
    EXPECT_FALSE(d.Image().slider->isVisible());
    test::Click(d.Image().toWidth);
    const std::string refused = "The width must be between 1 and " + std::to_string(w) + " pixels.";
    // The last field is the width left after the check: a refused 0 becomes 1, a refused 5000
    // becomes the full selection width, so the output is never larger than the selection.
    const struct {
        const char* typed;
        bool refused;
        int width;
    } cases[] = {{"0", true, 1}, {"320", false, 320}, {"5000", true, w}, {"100", false, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        // No Enter follows, so the dialog has to react while typing. "5000" passes 5, 50 and 500,
        // all in range, and only its last digit brings the one message expected.
        TypeInto(d.Image().outputWidth, c.typed);
        if (c.refused) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], refused);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        const double factor = std::max(1.0, double(w) / c.width);
        // With a 640 x 320 selection, 320 gives factor 2 and height 160. At width 1 the factor is
        // 640 and the height rounds to 1; the max keeps a flatter selection from ending at 0.
        const int height = std::max(1, int(h / factor + 0.5));
        EXPECT_EQ(d.ImageJob()->width, c.width);
        EXPECT_EQ(d.ImageJob()->height, height);
        // The edit itself must show the corrected number, not the refused one.
        EXPECT_EQ(d.Image().outputWidth->findChild<QLineEdit*>()->text().toInt(), c.width);
        EXPECT_EQ(d.Image().outputHeight->findChild<QLineEdit*>()->text().toInt(), height);
        EXPECT_EQ(d.Image().factor->text().toStdString(), StrFormat("1:%.6f", factor));
        // The divisor the size implies is stored too.
        EXPECT_DOUBLE_EQ(d.ImageJob()->subSample, factor);
    }
    // The height leads now: the width edit is read-only and the height follows what is typed.
    test::Click(d.Image().toHeight);
    EXPECT_TRUE(d.Image().outputWidth->isReadOnly());
    TypeInto(d.Image().outputHeight, "80");
    EXPECT_EQ(d.ImageJob()->height, 80);
    // For 640 x 320, a height of 80 means factor 4 and so a width of 160.
    EXPECT_EQ(d.ImageJob()->width, int(w / (double(h) / 80) + 0.5));
    messages.clear();
    // Works while the height leads, too: both sizes go back to the selection, factor 1.
    QTest::mouseClick(d.Image().maximum, Qt::LeftButton);
    EXPECT_EQ(d.ImageJob()->width, w);
    EXPECT_EQ(d.ImageJob()->height, h);
    EXPECT_EQ(d.Image().factor->text(), "1:1.000000");
    EXPECT_TRUE(messages.empty());
}

TEST_F(ImageJobDlg, EqualCornersShowZerosAndOkIsRefusedWithoutASelection) {
    MakeJob(false);
    // Equal corners enclose nothing. Left and top then show 0 as well, not a position worked out
    // from 700 and 600.
    job.areaLeft = job.areaRight = 700;
    job.areaTop = job.areaBottom = 600;
    auto& d = Open();
    for (QLineEdit* edit : {d.Image().left, d.Image().top, d.Image().width, d.Image().height})
        EXPECT_EQ(edit->text(), "0");
    QTest::mouseClick(d.GetControls().ok, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Please select an area of the image to output.");
    // The refusal must leave the dialog open, so that an area can still be chosen.
    EXPECT_TRUE(d.isVisible());
}

TEST_F(ImageJobDlg, AMasterOfAnotherResolutionKeepsTheGroundArea) {
    // A second product on a grid twice as fine: the same disc in twice the pixels.
    CAvailableDataProduct* ir1 = Product(product);
    ASSERT_NE(ir1, nullptr);
    CAvailableDataTime* slot = nullptr;
    ASSERT_TRUE(tree.FindTime(service, type, subType, time, &slot));
    CAvailableDataSubType* node = nullptr;
    ASSERT_TRUE(tree.FindSubType(service, type, subType, &node));
    // The new product is entered twice, here with its latest time under the sub type and below in
    // the slot of that same time; the two must agree.
    node->m_latestTimes["IR1 fine"] = time;
    CAvailableDataProduct& fine = slot->m_products["IR1 fine"];
    fine.m_strName = "IR1 fine";
    // Both products share one preview picture, so they differ in their navigation alone.
    fine.m_strPreviewImagePath = ir1->m_strPreviewImagePath;
    fine.m_nExpectedSegments = 0;
    // The fine product gets a navigation of its own, so that the doubling below leaves that of IR1
    // as it is.
    fine.m_pNavigation = CNavigation::Clone(ir1->m_pNavigation.get());
    fine.m_pNavigation->CopyFrom(*ir1->m_pNavigation);
    auto& nav = static_cast<CXRITNavigation&>(*fine.m_pNavigation).MutableNavigationRecord();
    // Column and line are an offset plus the scan angle times a factor. Doubling both puts the
    // same angle, and so the same place on the ground, at twice the column and line.
    nav.cfac *= 2, nav.lfac *= 2, nav.coff *= 2, nav.loff *= 2;
    auto& structure = static_cast<CXRITNavigation&>(*fine.m_pNavigation).MutableStructureRecord();
    // The image size has to grow along with it, or the doubled coordinates would run past the
    // edge.
    structure.columns *= 2, structure.lines *= 2;

    MakeJob(false);
    job.products[1] = "IR1 fine";
    // At 24 bits the job has planes 0, 1 and 2; plane 2 is left without a product for the check
    // further down.
    job.bitDepth = 24;
    auto& d = Open();
    TypeArea(300, 400, 500, 250);
    const TImageRect was = d.Selection();
    // The corners' latitudes and longitudes are read before the master changes, because this
    // pointer is to the navigation of the present master.
    const CNavigation* before = d.MasterNavigation();
    double lat[2], lon[2];
    ASSERT_TRUE(before->DisplayToLatLon(was.left, was.top, &lat[0], &lon[0]));
    ASSERT_TRUE(before->DisplayToLatLon(was.right, was.bottom, &lat[1], &lon[1]));

    // Making the fine product the master must carry the area over by place and not by pixel
    // number: a left edge of 300 becomes about 600, a width of 500 about 1000.
    test::Click(d.Planes().master[1]);
    ASSERT_EQ(d.ImageJob()->masterProduct, 1);
    ASSERT_NE(d.MasterNavigation(), nullptr);
    const TImageRect s = d.Selection();
    EXPECT_NEAR(s.left, 2 * was.left, 2);
    EXPECT_NEAR(s.top, 2 * was.top, 2);
    EXPECT_NEAR(s.Width(), 2 * was.Width(), 2);
    EXPECT_NEAR(s.Height(), 2 * was.Height(), 2);
    EXPECT_EQ(d.ImageJob()->areaWidth, s.Width());
    // Holds latitude, then longitude, and is used for both corners in turn.
    double after[2];
    ASSERT_TRUE(d.MasterNavigation()->DisplayToLatLon(s.left, s.top, &after[0], &after[1]));
    EXPECT_NEAR(after[0], lat[0], 0.05);
    EXPECT_NEAR(after[1], lon[0], 0.05);
    ASSERT_TRUE(d.MasterNavigation()->DisplayToLatLon(s.right, s.bottom, &after[0], &after[1]));
    EXPECT_NEAR(after[0], lat[1], 0.05);
    EXPECT_NEAR(after[1], lon[1], 0.05);
    // On the finer master's grid the coarser plane is stretched: oversampled, until the output
    // samples the master at 1:2.
    EXPECT_TRUE(d.ShowsOversampled(0));
    EXPECT_FALSE(d.ShowsOversampled(1));
    EXPECT_EQ(d.Planes().oversample[0]->toolTip(), "Product will be oversampled");
    EXPECT_EQ(d.Planes().oversample[1]->toolTip(), "Product will not be oversampled");
    EXPECT_FALSE(d.ShowsOversampled(2)) << "no product";
    // Position 20 is 1:2: the output then takes every second pixel of the fine grid, which is the
    // spacing of the coarse plane, so nothing is stretched.
    d.Image().slider->setValue(20);
    d.UpdateOversampleIcons();
    EXPECT_FALSE(d.ShowsOversampled(0));
    // With the coarse plane as master again, even 1:1 needs no more pixels than either plane has.
    test::Click(d.Planes().master[0]);
    d.Image().slider->setValue(10);
    d.UpdateOversampleIcons();
    EXPECT_FALSE(d.ShowsOversampled(0));
    EXPECT_FALSE(d.ShowsOversampled(1));
}

// Escape leaves a dialog the operator has not changed at once, whatever the dialog laid out by
// itself (preview, fitted area, sizes); after a change it asks, and No keeps the dialog.
TEST_F(ImageJobDlg, EscapeAsksOnlyAfterAChange) {
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        MakeJob(whole);
        // The corners must differ, or the dialog would open with an empty area. They stay in the
        // job for the MakeJob(true) further down, which only sets the whole-image flag again.
        if (!whole) job.areaLeft = 100, job.areaRight = 900, job.areaTop = 50, job.areaBottom = 700;
        messages.clear();
        auto& d = Open();
        // The resize makes the dialog lay itself out once more, which must not count as a change.
        d.resize(1366, 740);
        QApplication::processEvents();
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        // gtest evaluates the streamed part only on failure, so messages[0] is not read while the
        // list is empty.
        EXPECT_TRUE(messages.empty()) << messages[0];
    }
    MakeJob(true);
    messages.clear();
    auto& d = Open();
    // Switching from the whole image to an area is a change in itself, even with nothing drawn
    // yet.
    test::Click(d.Image().selectedArea);
    answer = kIdNo;
    QTest::keyClick(&d, Qt::Key_Escape);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "You have changed this job.\n\nDo you want to discard your changes?");
    EXPECT_TRUE(d.isVisible());
}

TEST_F(ImageJobDlg, AMasterNeverReceivedAsksWhetherToGoOnWithTheWholeImage) {
    const struct {
        int answer;
        bool open;
    } cases[] = {{kIdYes, true}, {kIdNo, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        MakeJob(false);
        // The tree holds no product of this name, so there is no navigation to place the job's
        // corners with.
        job.products = {{0, "IR9"}};
        job.areaLeft = 10, job.areaRight = 400, job.areaTop = 10, job.areaBottom = 300;
        messages.clear();
        // Set before Open, since the question comes up while the dialog opens.
        answer = c.answer;
        auto& d = Open();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("its master product (IR9) has not yet been received"), std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find("wait until the master product (IR9) has been received"), std::string::npos);
        // isHidden() tells a widget's own state. After No the dialog closes, and isVisible() would
        // then be false for both widgets.
        EXPECT_FALSE(d.Image().noPreview->isHidden());
        EXPECT_TRUE(d.Image().preview->isHidden());
        // No takes effect through the event loop: SetUp still returns true, and the dialog is gone
        // once the events are processed.
        QApplication::processEvents();
        EXPECT_EQ(d.isVisible(), c.open);
        if (c.open) {
            // Yes turns the working job into a whole-image one although it came with corners, and
            // choosing an area or a size mode is barred.
            EXPECT_TRUE(d.ImageJob()->entireProduct);
            EXPECT_TRUE(d.Image().wholeImage->isChecked());
            EXPECT_FALSE(d.Image().selectedArea->isEnabled());
            EXPECT_FALSE(d.Image().mode->isEnabled());
        } else {
            EXPECT_EQ(d.result(), QDialog::Rejected);
        }
    }
    // Without a product name the question names none.
    MakeJob(false);
    // An empty product list must be handled too: the question is still asked, with the name in
    // brackets left out.
    job.products.clear();
    messages.clear();
    answer = kIdYes;
    Open();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("its master product has not yet been received"), std::string::npos);
}

}  // namespace
}  // namespace halvarn
