// The Tolma image and PGM job and settings dialogs on the real COMS-1 product: the planes, the
// overlays, the PGM sample choices, where each dialog keeps its placement, which products the
// lists offer, and a job edited in the dialog and produced by the xRIT Tolma image output:
// exactly the drawn area at the chosen size, and the job as edited back from the store.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <memory>

#include "coms_image_jobs.h"
#include "foundation/registry_helpers.h"
#include "layers/layer_test_support.h"
#include "navigation/ui/overlays_dlg.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/pgm_output_job.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/tiled_image_pixels.h"
#include "outputs/ui/pgm_output_dlgs.h"
#include "outputs/ui/tolma_image_output_dlgs.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/ui/output_dialogs.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Fixture for the dialog tests. The tree, its type, service, subType and product, the recorded
// messages and the answer come from ComsImageJobs; Fill makes a job that names that product, and
// Open shows a job dialog on it.
class TolmaPgmDlgs : public test::ComsImageJobs {
protected:
    // Tests install runners that capture their own locals by reference. Clearing the runner first
    // keeps the next test from calling into a stack frame that is gone.
    void TearDown() override {
        SetOutputDialogRunner({});
        test::ComsImageJobs::TearDown();
    }
    // Replaces the whole product map with the one product at plane 0 and leaves bit depth,
    // overlays, size and the rest as the job had them. Tests that need three planes therefore set
    // products after this call.
    void Fill(CImageOutputJob& job, bool whole) {
        job.name = "IR1 job";
        job.service = service;
        job.subType = subType;
        job.products = {{0, product}};
        job.entireProduct = whole;
    }
    // Returns the dialog already shown with its pending events handled, since isVisible on a child
    // is true only once its window is shown. A failed SetUp is recorded but does not stop the
    // test. The caller keeps job alive as long as the dialog, because OK writes the edits back
    // into it.
    template <class Dlg>
    std::unique_ptr<Dlg> Open(const CDataOutputSettings& settings, CDataOutputJob& job) {
        auto dlg = std::make_unique<Dlg>();
        EXPECT_TRUE(dlg->SetUp(&tree, type, &settings, &job));
        dlg->show();
        QApplication::processEvents();
        return dlg;
    }
};

// Walks the two factories, CreateOutputJobDlg and CreateOutputSettingsDlg, for each kind. The
// plain and the xRIT Tolma kinds differ in dialog class but share captions and sticky keys, so
// they also share one stored placement; PGM has its own.
TEST_F(TolmaPgmDlgs, EachKindOpensItsOwnDialogsUnderItsPlacement) {
    const std::string sticky = "Software\\Morvane\\Halvarn\\Sticky\\";
    CTolmaImageOutputSettings tolma;
    CXRITTolmaImageOutputSettings xrit;
    CPGMOutputSettings pgm;
    const struct {
        const CDataOutputSettings* settings;
        bool xritList;
        const char* jobCaption;
        const char* jobKey;
        const char* settingsCaption;
        const char* settingsKey;
    } cases[] = {
        {&tolma, false, "Tolma image output settings", "Tolma image job", "Tolma image settings",
         "Tolma image settings"},
        {&xrit, true, "Tolma image output settings", "Tolma image job", "Tolma image settings",
         "Tolma image settings"},
        {&pgm, true, "PGM file output settings", "PGM file job", "PGM file settings", "PGM file settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobCaption);
        std::unique_ptr<CDataOutputJobDlg> job(CreateOutputJobDlg(*c.settings));
        ASSERT_NE(job, nullptr);
        // The cast succeeds only for the xRIT dialog class or one derived from it, so this checks
        // both directions: the xRIT settings must give that class, and the plain Tolma and PGM
        // settings must not.
        EXPECT_EQ(dynamic_cast<CXRITTolmaImageOutputJobDlg*>(job.get()) != nullptr, c.settings == &xrit);
        std::unique_ptr<CDataOutputJob> made(c.settings->CreateJob());
        ASSERT_TRUE(job->SetUp(&tree, type, c.settings, made.get()));
        job->show();
        EXPECT_EQ(job->windowTitle().toStdString(), c.jobCaption);
        EXPECT_EQ(job->GetStickyKey(), sticky + c.jobKey);
        job->hide();
        std::unique_ptr<CDataOutputSettingsDlg> set(CreateOutputSettingsDlg(*c.settings));
        ASSERT_NE(set, nullptr);
        // The table holds const settings, while this dialog edits the object it is given, so it
        // gets a fresh one. The xRIT row uses plain Tolma settings here as well.
        auto copy = std::unique_ptr<CDataOutputSettings>(c.settings == &pgm ? static_cast<CDataOutputSettings*>(new CPGMOutputSettings)
                                                                             : new CTolmaImageOutputSettings);
        ASSERT_TRUE(set->SetUp(&tree, copy.get()));
        set->show();
        EXPECT_EQ(set->windowTitle().toStdString(), c.settingsCaption);
        EXPECT_EQ(set->GetStickyKey(), sticky + c.settingsKey);
        set->hide();
    }
    // Every mission id of the two kinds has the dialogs.
    RegisterMTGFCITolmaImageOutputs();
    RegisterEUMETCastSAFTolmaImageOutputs();
    // The two checks in the loop tell two failures apart: null settings mean the id has no
    // registered kind, a null dialog means the kind exists but the dialog table does not know it.
    // Streaming the id names the one that failed.
    for (int32_t id : {1110, 1111, 1112, 1113, 1114, 1115, 1120, 1130, 1210, 1211, 1212, 1213, 1214, 1215, 1230}) {
        std::unique_ptr<CDataOutputSettings> settings(CreateDataOutputSettings(id));
        ASSERT_NE(settings, nullptr) << id;
        std::unique_ptr<CDataOutputJobDlg> job(CreateOutputJobDlg(*settings));
        EXPECT_NE(job, nullptr) << id;
    }
}

// A stored depth above 8 opens with three planes, 8 or less with one. Switching from three planes
// to one discards the second and third product for good, so switching back restores the depth of
// 24 but not the products.
TEST_F(TolmaPgmDlgs, TheStoredBitDepthChoosesOneOrThreePlanesAndThreePlanesGoBackToOne) {
    CXRITTolmaImageOutputSettings settings;
    // Includes the depths the dialog does not write itself: 16 counts as three planes, and 0 as a
    // single plane.
    const struct {
        int bitDepth;
        bool multi;
    } opens[] = {{24, true}, {16, true}, {8, false}, {0, false}};
    for (const auto& c : opens) {
        SCOPED_TRACE(c.bitDepth);
        CTolmaImageOutputJob job;
        Fill(job, true);
        job.bitDepth = c.bitDepth;
        auto dlg = Open<CXRITTolmaImageOutputJobDlg>(settings, job);
        EXPECT_EQ(dlg->Planes().multi->isChecked(), c.multi);
        EXPECT_EQ(dlg->Planes().single->isChecked(), !c.multi);
        EXPECT_EQ(dlg->Planes().product[2]->isVisible(), c.multi);
        EXPECT_EQ(dlg->Planes().oversampleTitle->isVisible(), c.multi);
    }
    // Three products with the last one as master, so that the switch to one plane has something to
    // reset in every field: the master goes from 2 to 0 and the map shrinks from three entries to
    // the one at 0.
    CTolmaImageOutputJob job;
    Fill(job, true);
    job.bitDepth = 24;
    job.products = {{0, product}, {1, product}, {2, product}};
    job.masterProduct = 2;
    auto dlg = Open<CXRITTolmaImageOutputJobDlg>(settings, job);
    EXPECT_TRUE(dlg->Planes().master[2]->isChecked());
    EXPECT_EQ(dlg->Planes().product[1]->currentText().toStdString(), product);
    test::Click(dlg->Planes().single);
    // Points at the dialog's working job, not at job. The same pointer is read again after the
    // next click, so it relies on the dialog editing that object in place.
    const auto* working = dlg->TolmaJob();
    EXPECT_EQ(working->bitDepth, 8);
    EXPECT_EQ(working->masterProduct, 0);
    EXPECT_EQ(working->products, (std::map<int, std::string>{{0, product}}));
    EXPECT_TRUE(dlg->Planes().master[0]->isChecked());
    EXPECT_TRUE(dlg->Planes().product[1]->currentText().isEmpty());
    EXPECT_FALSE(dlg->Planes().product[1]->isVisible());
    // Covers all three planes, the two hidden ones included, so no oversampling hint from the
    // three-plane state is left behind.
    for (int plane = 0; plane < 3; ++plane) EXPECT_TRUE(dlg->Planes().oversample[plane]->toolTip().isEmpty());
    test::Click(dlg->Planes().multi);
    EXPECT_EQ(working->bitDepth, 24);
    QTest::mouseClick(dlg->GetControls().ok, Qt::LeftButton);
    EXPECT_EQ(job.bitDepth, 24);
    // Still one product after the return to three planes: the depth is 24 again, but planes 1 and
    // 2 stay empty until the user fills them.
    EXPECT_EQ(job.products.size(), 1u);
    EXPECT_TRUE(messages.empty());
}

// Follows the overlays through three levels: the settings' defaults, the dialog's working job and
// the stored job. Editing is possible only after choosing custom overlays, and the result reaches
// the stored job only when the job dialog itself is closed with OK.
TEST_F(TolmaPgmDlgs, TheJobsOverlaysAreEditedOnlyWhenItHasItsOwn) {
    CXRITTolmaImageOutputSettings settings;
    // The defaults: one of the installed overlays.
    ASSERT_GE(settings.defaultOverlays.overlays.size(), 2u);
    // Taken as a copy, because the next line replaces the vector the element lives in. With
    // exactly one default left, a reset shows up as a list of size 1 holding this name.
    const COverlay kept = settings.defaultOverlays.overlays[1];
    settings.defaultOverlays.overlays = {kept};
    CTolmaImageOutputJob job;
    Fill(job, true);
    job.useDefaultOverlays = true;
    job.enhancementCurve = 2;
    auto dlg = Open<CXRITTolmaImageOutputJobDlg>(settings, job);
    // The stored curve number is used directly as the list index, so curve 2 selects the third of
    // the six entries.
    EXPECT_EQ(dlg->Planes().enhancement->count(), 6);
    EXPECT_EQ(dlg->Planes().enhancement->currentIndex(), 2);
    EXPECT_TRUE(dlg->Planes().defaultOverlays->isChecked());
    EXPECT_FALSE(dlg->Planes().editOverlays->isEnabled());
    test::Click(dlg->Planes().customOverlays);
    EXPECT_FALSE(dlg->TolmaJob()->useDefaultOverlays);
    ASSERT_TRUE(dlg->Planes().editOverlays->isEnabled());

    // The overlays dialog offers the settings' defaults and writes the job's own on OK.
    bool ran = false;
    // The runner stands in for running the overlays dialog modally, so it must be in place before
    // the Edit button is clicked. The ran flag proves that the click really opened a dialog;
    // without it the expectations inside the runner could be skipped unnoticed.
    SetOutputDialogRunner([&](CSettingsDlg& shown) {
        auto& overlays = dynamic_cast<COverlaysDlg&>(shown);
        ran = true;
        // rfind with start position 0 matches only at the very beginning, so this is a prefix
        // test: the overlays dialog files its placement under a key that starts with the job
        // dialog's key.
        EXPECT_EQ(overlays.GetStickyKey().rfind(dlg->GetStickyKey(), 0), 0u);
        answer = kIdYes;  // "Are you sure...?"
        overlays.OnResetToDefaults();
        answer = kIdOk;
        overlays.OnOK();
    });
    QTest::mouseClick(dlg->Planes().editOverlays, Qt::LeftButton);
    ASSERT_TRUE(ran);
    // Closing the overlays dialog with OK has changed the working job only. Its list is now the
    // single default, and the folder came along with it.
    ASSERT_EQ(dlg->TolmaJob()->overlays.overlays.size(), 1u);
    EXPECT_EQ(dlg->TolmaJob()->overlays.overlays[0].name, kept.name);
    EXPECT_EQ(dlg->TolmaJob()->overlays.folder, settings.defaultOverlays.folder);
    EXPECT_NE(job.overlays.overlays.size(), 1u) << "the stored job changes only on OK";
    dlg->Planes().enhancement->setFocus();
    // One step down moves the list from curve 2 to curve 3, and the working job follows at once,
    // before OK.
    QTest::keyClick(dlg->Planes().enhancement, Qt::Key_Down);
    EXPECT_EQ(dlg->TolmaJob()->enhancementCurve, 3);
    QTest::mouseClick(dlg->GetControls().ok, Qt::LeftButton);
    EXPECT_EQ(job.overlays.overlays.size(), 1u);
    EXPECT_EQ(job.enhancementCurve, 3);
    EXPECT_FALSE(job.useDefaultOverlays);
}

// Two nested dialogs, each with its own OK. The overlays dialog is accepted in both passes, yet
// the settings change only if the settings dialog is accepted too.
TEST_F(TolmaPgmDlgs, TheSettingsDialogKeepsItsDefaultOverlaysUntilOk) {
    CTolmaImageOutputSettings settings;
    settings.defaultOverlays.gridFrequency = 10.0;
    // Must be above 0: the runner deletes row 0, and stored - 1 is unsigned and would wrap for an
    // empty list.
    const size_t stored = settings.defaultOverlays.overlays.size();
    ASSERT_GT(stored, 0u);
    SetOutputDialogRunner([](CSettingsDlg& shown) {
        auto& overlays = dynamic_cast<COverlaysDlg&>(shown);
        EXPECT_EQ(overlays.windowTitle(), "Default overlay settings");
        overlays.List()->DeleteRow(0);
        overlays.OnOK();
    });
    // Cancel goes first because it must leave the settings as they were, so the second pass starts
    // from the same count. With 5 overlays stored, the count is 5 after Cancel and 4 after OK.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        CTolmaImageOutputSettingsDlg dlg;
        ASSERT_TRUE(dlg.SetUp(&tree, &settings));
        dlg.show();
        QTest::mouseClick(dlg.MapOverlaysButton(), Qt::LeftButton);
        // At this point the overlays dialog has already been accepted, but the deleted row is
        // missing only from the settings dialog's own copy.
        EXPECT_EQ(settings.defaultOverlays.overlays.size(), stored);
        if (ok) dlg.OnOK();
        else dlg.OnCancel();
        EXPECT_EQ(settings.defaultOverlays.overlays.size(), ok ? stored - 1 : stored);
    }
}

// Values the dialog cannot show exactly survive an OK as long as the user leaves their controls
// alone. Touching a control replaces the stored value with one the dialog knows.
TEST_F(TolmaPgmDlgs, ThePgmDepthByteOrderAndHeaderAreKeptUntilTouched) {
    CPGMOutputSettings settings;
    // A stored 24 shows as 16 bit but stays 24 when nothing is clicked. Clicking the 16-bit button
    // that is already checked must still store 16, so the dialog has to react to the click itself;
    // a radio button reports no toggle when its state does not change.
    const struct {
        int stored;
        int click;  // 0: none, 8 or 16
        int kept;
    } depths[] = {{24, 0, 24}, {24, 8, 8}, {24, 16, 16}, {8, 16, 16}, {16, 0, 16}};
    for (const auto& c : depths) {
        SCOPED_TRACE(testing::Message() << c.stored << " " << c.click);
        CPGMOutputJob job;
        Fill(job, true);
        job.bitDepth = c.stored;
        auto dlg = Open<CPGMOutputJobDlg>(settings, job);
        EXPECT_EQ(dlg->Depth16()->isChecked(), c.stored > 8);
        if (c.click) test::Click(c.click == 8 ? dlg->Depth8() : dlg->Depth16());
        QTest::mouseClick(dlg->GetControls().ok, Qt::LeftButton);
        EXPECT_EQ(job.bitDepth, c.kept);
    }
    CPGMOutputJob job;
    Fill(job, true);
    // A header number beyond the list. The combo then has no current item, and the Down key
    // further on moves from index -1 to item 0, which is why the job ends with header 0.
    job.header = 5;
    job.byteOrder = CPGMOutputJob::kLittleEndian;
    auto dlg = Open<CPGMOutputJobDlg>(settings, job);
    EXPECT_EQ(dlg->HeaderCombo()->currentIndex(), -1) << "no item for a header the list does not hold";
    EXPECT_EQ(dlg->HeaderCombo()->itemText(1), "ENVI/IDL");
    EXPECT_TRUE(dlg->LittleEndian()->isChecked());
    EXPECT_EQ(dlg->ProductCombo()->currentText().toStdString(), product);
    test::Click(dlg->BigEndian());
    dlg->HeaderCombo()->setFocus();
    QTest::keyClick(dlg->HeaderCombo(), Qt::Key_Down);
    QTest::mouseClick(dlg->GetControls().ok, Qt::LeftButton);
    EXPECT_EQ(job.byteOrder, CPGMOutputJob::kBigEndian);
    EXPECT_EQ(job.header, 0);
    EXPECT_TRUE(messages.empty());
}

// Filing the product as compressed removes it from the xRIT Tolma and PGM lists, while the plain
// Tolma list offers it either way. Of the six combinations, only compressed with xRIT and
// compressed with PGM must not offer it.
TEST_F(TolmaPgmDlgs, TheListsOfferOnlyProductsFiledUncompressed) {
    CXRITTolmaImageOutputSettings xrit;
    CTolmaImageOutputSettings plain;
    CPGMOutputSettings pgm;
    CAvailableDataProduct* ir1 = Product(product);
    ASSERT_NE(ir1, nullptr);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        // Sets the flag on every segment directly in the tree, so the same product can be tried
        // both ways without filing it again. The dialogs are created afterwards and so build their
        // lists from the new state.
        for (auto& [number, segment] : ir1->m_segments) segment.m_bCompressed = compressed;
        for (const CDataOutputSettings* settings : std::initializer_list<const CDataOutputSettings*>{&xrit, &plain, &pgm}) {
            // Declared before the dialog so that it is destroyed after it. The cast below holds
            // because the jobs of all three kinds are image output jobs.
            std::unique_ptr<CDataOutputJob> job(settings->CreateJob());
            Fill(static_cast<CImageOutputJob&>(*job), true);
            std::unique_ptr<CDataOutputJobDlg> dlg(CreateOutputJobDlg(*settings));
            ASSERT_TRUE(dlg->SetUp(&tree, type, settings, job.get()));
            dlg->show();
            const bool offered = dlg->ProductCombo()->findText(QString::fromStdString(product)) >= 0;
            EXPECT_EQ(offered, !compressed || settings == &plain) << settings->GetKindName();
        }
    }
}

// Tolma image (kind 1114, COMS) jobs made in the dialog through the program's own operations,
// produced from the tree: the data image holds exactly the drawn area at the size chosen.
class TolmaJobProduced : public TolmaPgmDlgs {
protected:
    // A skip inside the base SetUp returns only from that function, hence the IsSkipped check
    // before anything here relies on the data. The kind's files go to out, and its default
    // overlays are removed so that no overlay graphics enter the pixel comparisons.
    void SetUp() override {
        TolmaPgmDlgs::SetUp();
        if (IsSkipped()) return;
        layer.SetLogger(&logger);
        settingsArray.enabled = true;
        fs::create_directories(out);
        kind = static_cast<CTolmaImageOutputSettings*>(
            settingsArray.GetOrAddType(type, "")->GetOrAddOutput(1114));
        ASSERT_NE(kind, nullptr);
        kind->defaultPath = out.string();
        kind->defaultOverlays.RemoveAllOverlays();
    }
    // Adds a job edited by edit in the job dialog, then produces the set.
    CTolmaImageOutputJob* AddAndProduce(const std::function<void(CXRITTolmaImageOutputJobDlg&)>& edit) {
        // AddOutputJob below opens the job dialog, and this runner fills it in. The common choices
        // come first, then edit, then OK, so edit may override any of them. The runner refers to
        // edit and is therefore good only while this call lasts.
        SetOutputDialogRunner([&](CSettingsDlg& shown) {
            auto& d = dynamic_cast<CXRITTolmaImageOutputJobDlg&>(shown);
            // The preview takes its size from the window. Resizing and handling the events first
            // settles the layout before edit turns preview pixels into mouse positions.
            d.resize(1300, 720);
            QApplication::processEvents();
            d.ServiceCombo()->setCurrentText(QString::fromStdString(service));
            d.SubTypeCombo()->setCurrentText(QString::fromStdString(subType));
            QComboBox* first = d.ProductCombo();
            first->setCurrentIndex(first->findText(QString::fromStdString(product)));
            // Setting the index from code does not emit the combo's activated signal, so the end
            // of editing is signalled by hand to make the dialog take over the product.
            first->lineEdit()->setFocus();
            emit first->lineEdit()->editingFinished();
            // The job name is also used as the file name, which is why the tests read the result
            // as IR1 area.qzd. Each call writes to that same name.
            d.NameEdit()->setText("IR1 area");
            test::Click(d.GetControls().useJobName);
            test::Click(d.Planes().single);
            edit(d);
            QTest::mouseClick(d.GetControls().ok, Qt::LeftButton);
        });
        // Adding comes before producing: Produce works from settingsArray, which owns kind and by
        // now holds the accepted job. It runs over the jobs of the set, so a test that wants just
        // its new job deletes the earlier ones first.
        auto* job = static_cast<CTolmaImageOutputJob*>(AddOutputJob(*kind, nullptr, &tree, type, true));
        if (!job) return nullptr;
        CDataOutput* output = outputs.GetOrAddType(type)->GetOrCreateOutput(1114, &layer);
        if (!output) return nullptr;
        EXPECT_TRUE(outputs.Produce(&tree, service, type, subType, CTimeEx(time), &settingsArray, true, true, false,
                                    false));
        return job;
    }
    // Draws the selection on the preview, from and to preview pixels.
    static void Draw(CImageOutputJobDlg& d, QPoint from, QPoint to) {
        // Clicks the option only if it is not yet chosen, then drags with press, two moves and
        // release. Preview pixels are converted to widget positions, which may round, so tests
        // take the resulting area from Selection and do not compute it from the two points.
        if (!d.Image().selectedArea->isChecked()) test::Click(d.Image().selectedArea);
        CImageOutputPreview* preview = d.Image().preview;
        const QPoint a = preview->ImageToClient(from.x(), from.y(), false);
        const QPoint b = preview->ImageToClient(to.x(), to.y(), false);
        QTest::mousePress(preview, Qt::LeftButton, {}, a);
        QTest::mouseMove(preview, a + QPoint(4, 4));
        QTest::mouseMove(preview, b);
        QTest::mouseRelease(preview, Qt::LeftButton, {}, b);
    }
    // A failed read is recorded and the image is returned as it stands, so callers assert its size
    // before they touch any pixel.
    test::TImagePixels Read(const std::string& name) {
        test::TImagePixels image;
        EXPECT_TRUE(test::ReadTiledImage((out / name).string(), dir.path().string(), &image)) << name;
        return image;
    }

    // Built from the base class's temporary folder, which is constructed earlier. This is only the
    // path; SetUp creates the folder.
    fs::path out = dir / "out";
    // The order of these members matters: they are destroyed in reverse, so the outputs go before
    // the layer they were created with, and the layer goes before the logger it points to.
    test::RecordingLogger logger;
    CPresentationLayer layer;
    CDataOutputSettingsArray settingsArray;
    CDataOutputArray outputs;
    // Points into settingsArray, which owns it.
    CTolmaImageOutputSettings* kind = nullptr;
};

// Produces three files in turn: the whole product, a drawn area at full resolution and the same
// area at 300 pixels wide. The first serves as reference for the second; the last job is then
// saved to the registry and loaded again.
TEST_F(TolmaJobProduced, TheDrawnAreaAtFullResolutionAndToAChosenWidth) {
    // The whole product at 1:1 is the reference the areas are cut from.
    ASSERT_NE(AddAndProduce([](CXRITTolmaImageOutputJobDlg&) {}), nullptr);
    // Read into memory now, because the next job writes its file under the same name.
    const test::TImagePixels whole = Read("IR1 area.qzd");
    ASSERT_EQ(whole.width, kColumns);
    ASSERT_EQ(whole.height, kLines);

    TImageRect drawn;
    // Without this the whole-product job would be produced again together with the new one, under
    // the same file name.
    kind->DeleteAllJobs();
    CTolmaImageOutputJob* job = AddAndProduce([&](CXRITTolmaImageOutputJobDlg& d) {
        Draw(d, {250, 180}, {610, 420});
        QTest::mouseClick(d.Image().maximum, Qt::LeftButton);
        // The slider counts in tenths: 10 is a sub-sampling of 1.0, one output pixel for each
        // product pixel, just as 25 gives 2.5 in the PGM test.
        d.Image().slider->setValue(10);
        drawn = d.Selection();
    });
    ASSERT_NE(job, nullptr);
    ASSERT_FALSE(drawn.IsEmpty());
    EXPECT_FALSE(job->entireProduct);
    const test::TImagePixels area = Read("IR1 area.qzd");
    ASSERT_EQ(area.width, drawn.Width());
    ASSERT_EQ(area.height, drawn.Height());
    int differing = 0;
    // Pixel (0, 0) of the area corresponds to (drawn.left, drawn.top) of the whole picture.
    // Differences are counted and checked once, so a shifted area gives one failure and not one
    // per pixel.
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) differing += *area.At(x, y) != *whole.At(drawn.left + x, drawn.top + y);
    EXPECT_EQ(differing, 0);

    // The same area to a width of 300 pixels: the height follows the area's shape.
    kind->DeleteAllJobs();
    job = AddAndProduce([&](CXRITTolmaImageOutputJobDlg& d) {
        Draw(d, {250, 180}, {610, 420});
        drawn = d.Selection();
        // The Down key switches the mode from sub-sampling to a chosen size. The width is then
        // typed into the spin box's inner line edit, with the old text selected so that 300
        // replaces it.
        d.Image().mode->setFocus();
        QTest::keyClick(d.Image().mode, Qt::Key_Down);
        test::Click(d.Image().toWidth);
        QLineEdit* width = d.Image().outputWidth->findChild<QLineEdit*>();
        width->selectAll();
        QTest::keyClicks(width, "300");
    });
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->bySize);
    EXPECT_EQ(job->width, 300);
    const test::TImagePixels sized = Read("IR1 area.qzd");
    EXPECT_EQ(sized.width, 300);
    // The height is divided by the same factor as the width and rounded to the nearest pixel. An
    // area of 700 x 500 gives a factor of 2.333, 500 / 2.333 = 214.29, and so 214.
    EXPECT_EQ(sized.height, int(drawn.Height() / (double(drawn.Width()) / 300) + 0.5));
    EXPECT_EQ(sized.height, job->height);

    // The job the store gives back is the job as edited.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Round trip\\Tolma", &key), kRegSuccess);
    ASSERT_TRUE(settingsArray.Save(nullptr, {}, key));
    CDataOutputSettingsArray loaded;
    loaded.GetOrAddType(type, "")->GetOrAddOutput(1114);  // as the mission sets it up
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    RegCloseKey(key);
    auto* back = dynamic_cast<CTolmaImageOutputJob*>(loaded.GetOrAddType(type, "")->GetOrAddOutput(1114)->GetJob(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDescription(), job->GetDescription());
    // std::array deduces a single element type, so the int fields, the flags and the floating
    // subSample are compared separately. The extra parentheses keep the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array{back->areaLeft, back->areaTop, back->areaRight, back->areaBottom, back->areaWidth,
                          back->areaHeight, back->width, back->height, back->bitDepth, back->masterProduct}),
              (std::array{job->areaLeft, job->areaTop, job->areaRight, job->areaBottom, job->areaWidth,
                          job->areaHeight, job->width, job->height, job->bitDepth, job->masterProduct}));
    EXPECT_EQ((std::array{back->entireProduct, back->bySize, back->sizeToWidth, back->useDefaultOverlays}),
              (std::array{job->entireProduct, job->bySize, job->sizeToWidth, job->useDefaultOverlays}));
    EXPECT_NEAR(back->subSample, job->subSample, 1e-9);
    EXPECT_EQ(back->products, job->products);
    EXPECT_EQ(back->name, "IR1 area");
    EXPECT_EQ(back->enhancementCurve, job->enhancementCurve);
}

// Checks the store alone, without producing a file: a PGM job is edited through its dialog, saved,
// and loaded into a fresh settings array.
TEST_F(TolmaJobProduced, APgmJobEditedInItsDialogComesBackFromTheStore) {
    auto* pgmKind = static_cast<CPGMOutputSettings*>(settingsArray.GetOrAddType(type, "")->GetOrAddOutput(1214));
    ASSERT_NE(pgmKind, nullptr);
    SetOutputDialogRunner([&](CSettingsDlg& shown) {
        auto& d = dynamic_cast<CPGMOutputJobDlg&>(shown);
        d.ServiceCombo()->setCurrentText(QString::fromStdString(service));
        d.SubTypeCombo()->setCurrentText(QString::fromStdString(subType));
        d.ProductCombo()->setCurrentText(QString::fromStdString(product));
        emit d.ProductCombo()->lineEdit()->editingFinished();
        d.NameEdit()->setText("IR1 pgm");
        Draw(d, {100, 100}, {300, 200});
        // Twenty-five tenths, so subSample becomes 2.5. That value is exact in binary, which
        // allows the strict comparisons below.
        d.Image().slider->setValue(25);
        test::Click(d.Depth16());
        test::Click(d.BigEndian());
        d.HeaderCombo()->setFocus();
        // One step down from the new job's header 0 selects item 1, the value expected from the
        // store.
        QTest::keyClick(d.HeaderCombo(), Qt::Key_Down);
        QTest::mouseClick(d.GetControls().ok, Qt::LeftButton);
    });
    auto* job = static_cast<CPGMOutputJob*>(AddOutputJob(*pgmKind, nullptr, &tree, type, true));
    ASSERT_NE(job, nullptr);
    EXPECT_FALSE(job->entireProduct);
    EXPECT_DOUBLE_EQ(job->subSample, 2.5);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), "Round trip\\PGM", &key), kRegSuccess);
    ASSERT_TRUE(settingsArray.Save(nullptr, {}, key));
    // A separate array, so whatever it holds after Load came from the registry. The PGM kind is
    // added first so that Load finds an entry to fill.
    CDataOutputSettingsArray loaded;
    loaded.GetOrAddType(type, "")->GetOrAddOutput(1214);
    ASSERT_TRUE(loaded.Load(nullptr, {}, true, key));
    RegCloseKey(key);
    auto* back = dynamic_cast<CPGMOutputJob*>(loaded.GetOrAddType(type, "")->GetOrAddOutput(1214)->GetJob(0));
    ASSERT_NE(back, nullptr);
    // Area and size are compared with the edited job, but depth, byte order and header with the
    // values chosen in the dialog. A click that had no effect would otherwise pass, because both
    // jobs would hold the same wrong value.
    EXPECT_EQ((std::array{back->areaLeft, back->areaTop, back->areaRight, back->areaBottom, back->width, back->height,
                          back->bitDepth, back->byteOrder, back->header}),
              (std::array{job->areaLeft, job->areaTop, job->areaRight, job->areaBottom, job->width, job->height, 16,
                          int(CPGMOutputJob::kBigEndian), 1}));
    EXPECT_DOUBLE_EQ(back->subSample, 2.5);
    EXPECT_EQ(back->products, job->products);
}

}  // namespace
}  // namespace halvarn
