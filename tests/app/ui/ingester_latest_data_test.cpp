// The latest data of the ingester page: the tree relabelled in place from copies of the
// layer's available data (exact product names, stale items, the selection kept), the preview
// areas and the loaders on small fixtures, and the real Meteosat segments through a running
// EUMETCast HRIT ingester, with the position readout checked against the preview navigation
// and PROJ.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "app/app_names.h"
#include "app/eumetcast_mtg_transport_layers.h"
#include "app/program_startup.h"
#include "app/ui/pellmore_dlg.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/message_box.h"
#include "imaging/ui/image_control.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_navigation.h"
#include "navigation/navigation.h"
#include "pipeline/ingester.h"
#include "pipeline/ingester_settings.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "support/proj_oracle.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::PumpUntil;

namespace fs = std::filesystem;

// The tree as text: one line per item, indented by level.
std::string Outline(const QTreeWidget& tree) {
    std::string text;
    std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int level) {
        text += std::string(level * 2, ' ') + item->text(0).toStdString() + "\n";
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), level + 1);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i), 0);
    return text;
}

QTreeWidgetItem* FindItem(const QTreeWidget& tree, const QString& text) {
    const auto found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// A tree filed from fake files: segments of each product name at one time.
struct Tree : CAvailableData {
    Tree() : CAvailableData("Test", true) {}
    void File(const std::string& product, int segments, int expected, int type = 0, const std::string& source = "MSG4",
              int64_t time = 1000) {
        for (int s = 1; s <= segments; ++s) {
            test::FakeFileSpec spec;
            spec.path = "/nonexistent/" + product + std::to_string(s);
            spec.products = {product};
            spec.segment = s;
            spec.count = expected;
            spec.last = expected;
            spec.type = type;
            spec.source = source;
            spec.time = time;
            auto* file = new test::FakeFile(spec);
            if (!AddFile(file)) delete file;
        }
    }
    CAvailableDataProduct* Product(const std::string& name, int type = 0, int64_t time = 1000) {
        CAvailableDataProduct* product = nullptr;
        FindProduct("MSG4", type, "Full disk", time, name, &product);
        return product;
    }
};

struct AppReady {
    AppReady() {
        test::UiApp();
        RegisterProgramClasses();
    }
};

struct Page {
    explicit Page(int id = 2) : owned(CreateIngesterDlg(id, (dir.path() / "tmp").string(), nullptr)), page(*owned) {
        page.SetPreviewRetryDelay(0);
        page.resize(1200, 900);
        page.Create();
        page.show();
    }
    AppReady ready;
    test::TempDir dir;
    std::unique_ptr<CIngesterDlg> owned;
    CIngesterDlg& page;
    const CIngesterDlg::LatestDataControls& c() const { return page.GetLatestDataControls(); }
    // Which of the preview area's parts show.
    std::string Shown() const {
        std::string s;
        auto add = [&](QWidget* w, const char* name) {
            if (!w->isHidden()) s += std::string(s.empty() ? "" : " ") + name;
        };
        add(c().details, "details");
        add(c().noDetails, "no-details");
        add(c().preview, "picture");
        add(c().showOverlay, "overlay");
        add(c().text, "text");
        add(c().noPreview, "no-preview");
        add(c().noProduct, "no-product");
        return s;
    }
    // Where a control lies on the page once the page has laid itself out again.
    QRect Rect(const QWidget* w) const {
        QApplication::processEvents();
        return QRect(w->mapTo(&page, QPoint(0, 0)), w->size());
    }
    // The place of whichever of the picture, the text and the notices shows.
    QRect Place() const {
        for (QWidget* w : {static_cast<QWidget*>(c().preview), static_cast<QWidget*>(c().text),
                           static_cast<QWidget*>(c().noPreview), static_cast<QWidget*>(c().noProduct)})
            if (!w->isHidden()) return Rect(w);
        return QRect();
    }
};

TEST(IngesterPageLatestData, TreeIsRelabelledInPlaceWithExactProductNames) {
    Page p;
    QTreeWidget& tree = *p.c().tree;
    EXPECT_EQ(p.Shown(), "no-details no-product");

    Tree first;
    first.File("VIS006", 3, 10);
    first.File("IR_108", 1, 1);
    p.page.RefreshLatestDataTree(first);
    EXPECT_EQ(Outline(tree), "MSG4\n  Image data\n    Full disk\n      IR_108\n      VIS006 (3/10)\n");
    QTreeWidgetItem* vis006 = FindItem(tree, "VIS006 (3/10)");
    ASSERT_TRUE(vis006);
    tree.setCurrentItem(vis006);
    EXPECT_EQ(p.page.GetSelectedProduct(), first.Product("VIS006"));
    EXPECT_EQ(p.Shown(), "details no-preview") << "a product without a preview file";
    EXPECT_NE(p.c().details->toPlainText().indexOf("Segments: 3 of 10 (1-3)"), -1)
        << p.c().details->toPlainText().toStdString();

    // A new copy: "VIS" is a product of its own beside "VIS006", which keeps its item, its
    // selection and follows its segments (never more than expected); IR_108 went.
    Tree second;
    second.File("VIS006", 12, 10);
    second.File("VIS", 1, 0);
    p.page.RefreshLatestDataTree(second);
    EXPECT_EQ(Outline(tree), "MSG4\n  Image data\n    Full disk\n      VIS\n      VIS006 (10/10)\n");
    EXPECT_EQ(tree.currentItem(), vis006);
    EXPECT_EQ(p.page.GetSelectedProduct(), second.Product("VIS006"));
    EXPECT_NE(p.c().details->toPlainText().indexOf("Segments: 10 of 10 (1-10"), -1);

    // Products of another source only: the emptied branch goes.
    Tree third;
    third.File("IR_039", 1, 1, 0, "MSG2");
    p.page.RefreshLatestDataTree(third);
    EXPECT_EQ(Outline(tree), "MSG2\n  Image data\n    Full disk\n      IR_039\n");
    EXPECT_EQ(p.page.GetSelectedProduct(), nullptr) << "the selection moved to a group item";
    EXPECT_EQ(p.Shown(), "no-details no-preview");
    tree.setCurrentItem(nullptr);
    EXPECT_EQ(p.Shown(), "no-details no-product");
}

TEST(IngesterPageLatestData, PicturesAndTextsByFileTypeAndBrokenFilesRefused) {
    Page p;
    QTreeWidget& tree = *p.c().tree;
    Tree data;
    data.File("IR_108", 1, 1, 0);
    data.File("ADMIN", 1, 1, 2);
    data.File("PRO", 1, 1, 128);
    const fs::path folder = p.dir.path();
    const std::string text = "Dear users,\r\nthe dissemination changes on 1 February.\r\n";
    std::ofstream(folder / "admin.txt", std::ios::binary) << text;
    std::ofstream(folder / "broken.png", std::ios::binary) << "not a picture";
    // A 3 x 2 picture (BMP, 24 bits).
    const unsigned char bmp[] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,
                                 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static_assert(sizeof bmp == 54);
    {
        std::ofstream out(folder / "good.bmp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bmp), sizeof bmp);
        out << std::string(24, '\x80');
    }
    data.Product("ADMIN", 2)->m_strPreviewImagePath = (folder / "admin.txt").string();
    data.Product("PRO", 128)->m_strPreviewImagePath = (folder / "admin.txt").string();
    CAvailableDataProduct* image = data.Product("IR_108", 0);
    image->m_strPreviewImagePath = (folder / "broken.png").string();
    p.page.RefreshLatestDataTree(data);
    // Whatever a product shows, the tree and the preview keep their places.
    const QRect treePlace = p.Rect(&tree), previewPlace = p.Place();
    auto samePlaces = [&] {
        EXPECT_EQ(p.Rect(&tree), treePlace);
        EXPECT_EQ(p.Place(), previewPlace);
    };

    tree.setCurrentItem(FindItem(tree, "ADMIN"));
    EXPECT_EQ(p.Shown(), "details text");
    EXPECT_EQ(p.c().text->toPlainText().toStdString(), "Dear users,\nthe dissemination changes on 1 February.\n");
    samePlaces();
    tree.setCurrentItem(FindItem(tree, "PRO"));
    EXPECT_EQ(p.Shown(), "details no-preview") << "no preview kind for that file type";
    EXPECT_TRUE(p.c().text->toPlainText().isEmpty());

    tree.setCurrentItem(FindItem(tree, "IR_108"));
    EXPECT_EQ(p.Shown(), "details no-preview") << "three failed attempts";
    EXPECT_FALSE(p.c().preview->IsImageShown());

    // The layer finished the file: the next refresh sees its new time and loads it.
    image->m_strPreviewImagePath = (folder / "good.bmp").string();
    p.page.RefreshLatestDataTree(data);
    EXPECT_EQ(p.Shown(), "details picture overlay");
    EXPECT_TRUE(p.c().preview->IsImageShown());
    EXPECT_EQ(p.c().preview->GetImageWidth(), 3);
    samePlaces();

    // A full disc's preview, the window made larger (as maximised) and smaller again: the
    // whole picture still.
    QImage disc(1500, 1500, QImage::Format_RGB888);
    disc.fill(Qt::gray);
    ASSERT_TRUE(disc.save(QString::fromStdString((folder / "disc.bmp").string())));
    image->m_strPreviewImagePath = (folder / "disc.bmp").string();
    p.page.RefreshLatestDataTree(data);
    ASSERT_EQ(p.c().preview->GetImageWidth(), 1500);
    int width = p.c().preview->GetViewArea().Width();
    for (const QSize size : {QSize(1600, 1100), QSize(1300, 950)}) {
        p.page.resize(size);
        QApplication::processEvents();
        const TImageRect v = p.c().preview->GetViewArea();
        EXPECT_NE(v.Width(), width) << "the preview took the new size";
        width = v.Width();
        EXPECT_DOUBLE_EQ(p.c().preview->GetZoom(), std::min(v.Width(), v.Height()) / 1500.0) << size.width();
    }
}

// Presses the left button over the preview at an image pixel and moves there; the image pixel
// under the mouse (the preview is shrunk to the window: several pixels share a screen pixel).
QPoint PointAt(CImageControl& preview, int column, int line) {
    const QPoint client = preview.ImageToClient(column, line, false) + QPoint(1, 1);
    const QPointF at(client), global(preview.mapToGlobal(client));
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&preview, &press);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&preview, &move);
    return preview.ClientToImage(client.x(), client.y(), false);
}

TEST(IngesterPageLatestData, RealSegmentsThroughARunningIngester) {
    ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle";
    Page p;
    QTreeWidget& tree = *p.c().tree;
    const fs::path received = GetDefaultReceivedFolder();
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    p.page.OnStart();
    ASSERT_TRUE(PumpUntil([&] { return p.page.GetIngester()->AreAllLayersRunning(); }, 10));
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
        fs::copy_file(e.path(), received / e.path().filename());
    test::MSGFileSpec notice;
    notice.name = "H-000-MSG2__-MSG2________-_________-ADMIN____-201001191200-__";
    notice.type = 2;
    const std::string message = "Dissemination notice\nline two\n";
    notice.data.assign(message.begin(), message.end());
    test::WriteMSGFile(received, notice);

    // The channels of one cycle are filed in no fixed order: each is waited for.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return FindItem(tree, "IR_039 (1/8)") && FindItem(tree, "IR_108 (1/8)") && FindItem(tree, "IR_134 (1/8)") &&
                   FindItem(tree, "ADMIN");
        },
        60))
        << Outline(tree);
    const std::string outline = Outline(tree);
    EXPECT_EQ(outline.rfind("MSG2\n", 0), 0u) << "grouped under the service";
    EXPECT_NE(outline.find("\n  Image data\n    MSG2\n      IR_039 (1/8)\n      IR_108 (1/8)\n      IR_134 (1/8)\n"),
              std::string::npos)
        << outline;

    tree.setCurrentItem(FindItem(tree, "ADMIN"));
    EXPECT_EQ(p.Shown(), "details text");
    EXPECT_EQ(p.c().text->toPlainText().toStdString(), message);

    tree.setCurrentItem(FindItem(tree, "IR_108 (1/8)"));
    ASSERT_EQ(p.Shown(), "details picture overlay");
    const std::string details = p.c().details->toPlainText().toStdString();
    EXPECT_NE(details.find("Product: IR_108 (10.80"), std::string::npos) << details;
    EXPECT_NE(details.find("Segments: 1 of 8 (8)"), std::string::npos) << details;
    CImageControl& preview = *p.c().preview;
    ASSERT_TRUE(preview.IsImageShown());
    CAvailableDataProduct* product = p.page.GetSelectedProduct();
    ASSERT_TRUE(product && product->m_pNavigation);
    EXPECT_EQ(preview.GetImageWidth(), 800);
    ASSERT_FALSE(product->m_strPreviewOverlayPath.empty()) << "the default map overlays";
    EXPECT_TRUE(preview.GetOverlay());

    // The readout under the mouse: the preview navigation's values, as its stored file gives
    // them too, and PROJ's geostationary projection of the segment's native pixel.
    const std::unique_ptr<CNavigation> stored = CNavigation::LoadFromFile(product->m_strPreviewNavigationPath);
    ASSERT_TRUE(stored);
    const auto* msg = dynamic_cast<const CMSGXRITNavigation*>(product->m_pNavigation.get());
    ASSERT_TRUE(msg);
    const TXRITNavigationRecord& record = msg->GetNavigationRecord();
    const std::string definition = "-I -f %.12f +proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=" +
                                   std::to_string(msg->GetImageDescription().subSatelliteLongitude) + " +sweep=y";
    constexpr double kDeg = 57.29577951308232, kHeight = 35785831.0;
    for (const auto& [column, line] : std::vector<std::pair<int, int>>{{400, 60}, {250, 90}, {560, 120}}) {
        SCOPED_TRACE(std::to_string(column) + "," + std::to_string(line));
        const QPoint under = PointAt(preview, column, line);
        const int shownColumn = p.c().column->text().toInt(), shownLine = p.c().line->text().toInt();
        EXPECT_EQ(shownColumn, under.x());
        EXPECT_EQ(shownLine, under.y());
        double lat = 0, lon = 0, storedLat = 0, storedLon = 0;
        ASSERT_TRUE(product->m_pNavigation->DisplayToLatLon(shownColumn, shownLine, &lat, &lon));
        ASSERT_TRUE(stored->DisplayToLatLon(shownColumn, shownLine, &storedLat, &storedLon));
        EXPECT_EQ(lat, storedLat);
        EXPECT_EQ(lon, storedLon);
        EXPECT_EQ(p.c().readout->text(), QString::fromLatin1(("Lat: " + CNavigation::FormatLatitude(lat, 0) +
                                                              ", Lon: " + CNavigation::FormatLongitude(lon, 0))
                                                                 .c_str()));
        int native[2] = {};
        ASSERT_TRUE(product->m_pNavigation->DisplayToNative(shownColumn, shownLine, native));
        // Native (c, l) is CGMS column COFF - c + 1 and line LOFF - l + 1: scan angles
        // x = (1 - c) / CFAC and y = (1 - l) / LFAC, y southwards (PROJ's y northwards).
        const double cfac = record.cfac / 65536.0, lfac = record.lfac / 65536.0;
        const auto answer = test::RunProj(
            definition, {{kHeight * ((1.0 - native[0]) / cfac) / kDeg, -kHeight * ((1.0 - native[1]) / lfac) / kDeg}});
        ASSERT_EQ(answer.size(), 1u);
        ASSERT_TRUE(answer[0]);
        EXPECT_NEAR(lat, answer[0]->second, 1e-6);
        EXPECT_NEAR(std::remainder(lon - answer[0]->first, 360.0), 0.0, 1e-6);
        EXPECT_GT(lat, 40.0) << "the segment is the north of the disc";
    }
    PointAt(preview, 5, 5);
    EXPECT_EQ(p.c().readout->text(), "") << "space beside the disc";

    // "Show overlay" unticked: the overlay goes at once and the choice is stored.
    p.c().showOverlay->click();
    EXPECT_EQ(preview.GetOverlay(), nullptr);
    auto storedChoice = [] {
        CPellmoreSettings saved;
        EXPECT_TRUE(saved.Load(RegCurrentUser(), std::string(kRegistryRoot) + "\\EUMETCast HRIT", true, nullptr));
        return saved.m_bDisplayOverlays;
    };
    EXPECT_FALSE(storedChoice());
    // Ticked again: the preview is loaded again with its overlay.
    p.c().showOverlay->click();
    EXPECT_TRUE(storedChoice());
    EXPECT_TRUE(preview.IsImageShown());
    EXPECT_TRUE(preview.GetOverlay());

    EXPECT_TRUE(p.page.StopIngester());
    SetMessageBoxHandler({});
}

// The MTG LI page: the real lightning files filed under the source, type and product their
// names give; a product shows its details and no preview (the layer draws none).
TEST(IngesterPageLatestData, LightningFilesShowDetailsWithoutPreview) {
    Page p(19);
    QTreeWidget& tree = *p.c().tree;
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    p.page.OnStart();
    ASSERT_TRUE(PumpUntil([&] { return p.page.GetIngester()->AreAllLayersRunning(); }, 10));
    const fs::path source = CEUMETCastMTGLITransportLayerSettings().sourcePath;
    fs::create_directories(source);
    for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/mtg-li")) {
        fs::copy_file(e.path(), source / ".incoming");
        fs::rename(source / ".incoming", source / e.path().filename());
    }
    ASSERT_TRUE(PumpUntil([&] {
        return FindItem(tree, "Accumulated flash radiance") && FindItem(tree, "Repeat cycle trailer") &&
               FindItem(tree, "Accumulated flash area");
    }, 60)) << Outline(tree);
    const std::string outline = Outline(tree);
    EXPECT_EQ(outline.rfind("LI L2\n", 0), 0u) << outline;
    EXPECT_NE(outline.find("Lightning data"), std::string::npos) << outline;

    tree.setCurrentItem(FindItem(tree, "Accumulated flash area"));
    EXPECT_EQ(p.Shown(), "details no-preview");
    const std::string details = p.c().details->toPlainText().toStdString();
    EXPECT_NE(details.find("Accumulated flash area"), std::string::npos) << details;
    test::SaveScreenshot(&p.page, "mtg_li_latest_data");
    EXPECT_TRUE(p.page.StopIngester());
    SetMessageBoxHandler({});
}

// What one run filed is on a fresh page before its ingester starts: read back from the archive
// on a worker, with the previews archived beside the data; a start asked for meanwhile follows.
TEST(IngesterPageLatestData, AFreshPageShowsWhatTheLastRunFiled) {
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    {
        Page first;
        EXPECT_FALSE(first.page.IsRebuildingLatestData()) << "nothing archived yet";
        first.page.OnStart();
        ASSERT_TRUE(PumpUntil([&] { return first.page.GetIngester()->AreAllLayersRunning(); }, 10));
        for (const auto& e : fs::directory_iterator(test::SharedDir() / "testdata/msg"))
            fs::copy_file(e.path(), GetDefaultReceivedFolder() / e.path().filename());
        // Every segment filed, whatever order they were taken in: a stop leaves the files it
        // has not yet filed held for the next start, which this page's run never makes.
        ASSERT_TRUE(PumpUntil([&] {
            QTreeWidget& tree = *first.c().tree;
            return FindItem(tree, "IR_039 (1/8)") && FindItem(tree, "IR_108 (1/8)") && FindItem(tree, "IR_134 (1/8)");
        }, 60)) << Outline(*first.c().tree);
    }  // the page goes as at the end of the program

    Page next;
    QTreeWidget& tree = *next.c().tree;
    ASSERT_TRUE(next.page.IsRebuildingLatestData());
    EXPECT_FALSE(next.c().rebuildProgress->isHidden());
    EXPECT_TRUE(next.c().rebuildProgress->text().startsWith("Reading the filed data")) << next.c().rebuildProgress->text().toStdString();
    ASSERT_TRUE(next.page.StartIngester());
    EXPECT_TRUE(next.page.IsStartPending());
    EXPECT_TRUE(next.page.GetIngester()->AreAllLayersStopped()) << "the worker still owns the tree";
    ASSERT_TRUE(PumpUntil([&] { return !next.page.IsRebuildingLatestData(); }, 60));
    EXPECT_TRUE(next.c().rebuildProgress->isHidden());
    EXPECT_NE(Outline(tree).find("\n  Image data\n    MSG2\n      IR_039 (1/8)\n      IR_108 (1/8)\n      IR_134 (1/8)\n"),
              std::string::npos)
        << Outline(tree);
    tree.setCurrentItem(FindItem(tree, "IR_108 (1/8)"));
    EXPECT_EQ(next.Shown(), "details picture overlay");
    EXPECT_TRUE(next.c().preview->IsImageShown());

    // The start followed, and the running layer keeps what was read back.
    ASSERT_TRUE(PumpUntil([&] { return next.page.GetIngester()->AreAllLayersRunning(); }, 10));
    EXPECT_FALSE(next.page.IsStartPending());
    next.page.PollStatus();
    EXPECT_TRUE(FindItem(tree, "IR_134 (1/8)")) << Outline(tree);
    EXPECT_TRUE(next.page.StopIngester());
    SetMessageBoxHandler({});
}

}  // namespace
}  // namespace halvarn
