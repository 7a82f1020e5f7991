// The page of every ingester id: what it is made of, what it hides, how it previews a product
// of each file type, how the GK-2A keys travel between its session page and the ingester (and
// where they must never go), and the received stream's light and APID list fed over loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/app_settings.h"
#include "app/program_startup.h"
#include "app/ui/main_dlg.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "forge/gk2a_files.h"
#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "foundation/ui/message_box.h"
#include "imaging/ui/image_control.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/ccsds_reception_view.h"
#include "outputs/binary_output.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "session/gk2a_xrit_session_layer.h"
#include "session/ui/coms_xrit_decryption_settings_dlg.h"
#include "session/ui/coms_xrit_session_layer_settings_dlg.h"
#include "support/event_pump.h"
#include "support/ingester_runs.h"
#include "support/loopback_sender.h"
#include "support/test_env.h"
#include "transport/ui/transport_layer_settings_dlg.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::PumpUntil;

// Made first in a test: Qt needs the application object before any widget, and the program's
// classes are registered before a page is created.
struct AppReady {
    AppReady() {
        test::UiApp();
        RegisterProgramClasses();
    }
};

// Takes a plain pointer so that tests for different classes share one function type and fit in a
// table. The pointer must hold the address of the object's QObject part, as it does for classes
// whose first base is a widget. Null gives false, and a class derived from T passes too.
template <class T>
bool Is(const void* object) {
    return object && dynamic_cast<const T*>(static_cast<const QObject*>(object));
}

// Gives null for an id without a page. The temporary folder is inside dir, so dir has to outlive
// the page; the tests declare it first for that reason.
std::unique_ptr<CIngesterDlg> MakePage(int id, const test::TempDir& dir) {
    std::unique_ptr<CIngesterDlg> page(CreateIngesterDlg(id, (dir / "tmp").string(), nullptr));
    if (page) {
        // No wait between attempts to load a preview, so a test need not sit through the delay.
        page->SetPreviewRetryDelay(0);
        page->resize(1200, 900);
        page->Create();
        page->show();
    }
    return page;
}

// Searches at any depth and accepts derived classes, so asking for a base class finds the
// mission's own page. The first match is returned, or null if there is none.
template <class Page>
Page* FindPage(const CIngesterDlg& page) {
    const auto pages = page.findChildren<Page*>();
    return pages.isEmpty() ? nullptr : pages.front();
}

std::vector<std::string> Tabs(const CIngesterDlg& page) {
    std::vector<std::string> tabs;
    // tabText() gives the text as it was set, so an ampersand that Qt draws once is still doubled
    // here, as in "Decryption && decompression".
    for (int i = 0; i < page.GetControls().pages->count(); ++i)
        tabs.push_back(page.GetControls().pages->tabText(i).toStdString());
    return tabs;
}

// The generic "Output" page, not a mission's.
bool IsPlainOutputPage(const void* page) {
    // Compares the exact class of the object. Is<CPresentationLayerSettingsDlg> would also accept
    // a mission's page derived from it, which is just what has to be told apart here.
    return page && typeid(*static_cast<const QObject*>(page)) == typeid(CPresentationLayerSettingsDlg);
}

CCCSDSReceptionView* ReceptionView(const CIngesterDlg& page) { return page.findChild<CCCSDSReceptionView*>(); }

// ---- The pages as one table -------------------------------------------------------------------

TEST(MissionIngesterPages, EveryIdGetsThePageOfItsClassWithItsLayersPages) {
    AppReady ready;
    // One row for an ingester id. The function pointers name the classes expected of the page and
    // its settings pages, and the two flags say which parts must be there or be missing.
    struct Row {
        int id;
        bool (*page)(const void*);
        // The ingester has no data link layer: GetDataLinkLayer() is null and the reception view
        // is hidden. Such a row still has a data link settings page, of the DVB class.
        bool dvb;
        bool (*dataLinkPage)(const void*);
        bool keys;  // the session page with the decryption keys
        bool (*presentationPage)(const void*);
    } rows[] = {
        {1, Is<CEUMETCastLRITIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CMSGXRITPresentationLayerSettingsDlg>},
        {2, Is<CEUMETCastHRITIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CMSGXRITPresentationLayerSettingsDlg>},
        {3, Is<CEUMETCastSAFIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CEUMETCastSAFPresentationLayerSettingsDlg>},
        {18, Is<CEUMETCastMTGFCIIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CMTGFCIPresentationLayerSettingsDlg>},
        {19, Is<CEUMETCastMTGLIIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         IsPlainOutputPage},
        {12, Is<CHimawariCastLRITIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CHimawariCastXRITPresentationLayerSettingsDlg>},
        {13, Is<CHimawariCastHRITIngesterDlg>, true, Is<CDVBDataLinkLayerSettingsDlg>, false,
         Is<CHimawariCastXRITPresentationLayerSettingsDlg>},
        {5, Is<CGOESLRITIngesterDlg>, false, Is<CGOESLRITDataLinkLayerSettingsDlg>, false,
         Is<CGOESLRITPresentationLayerSettingsDlg>},
        {14, Is<CGOESHRITIngesterDlg>, false, Is<CGOESHRITDataLinkLayerSettingsDlg>, false,
         Is<CGOESHRITPresentationLayerSettingsDlg>},
        {10, Is<CElectroLRITIngesterDlg>, false, Is<CElectroLRITDataLinkLayerSettingsDlg>, false,
         Is<CElectroXRITPresentationLayerSettingsDlg>},
        {11, Is<CElectroHRITIngesterDlg>, false, Is<CElectroHRITDataLinkLayerSettingsDlg>, false,
         Is<CElectroXRITPresentationLayerSettingsDlg>},
        {15, Is<CGK2ALRITIngesterDlg>, false, Is<CGK2ALRITDataLinkLayerSettingsDlg>, true,
         Is<CGK2AXRITPresentationLayerSettingsDlg>},
        {16, Is<CGK2AHRITIngesterDlg>, false, Is<CGK2AHRITDataLinkLayerSettingsDlg>, true,
         Is<CGK2AXRITPresentationLayerSettingsDlg>},
        {17, Is<CGK2AUHRITIngesterDlg>, false, Is<CGK2AUHRITDataLinkLayerSettingsDlg>, true,
         Is<CGK2AXRITPresentationLayerSettingsDlg>},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // A new folder for each row, declared before the page so that the page is destroyed first.
        test::TempDir dir;
        std::unique_ptr<CIngesterDlg> page = MakePage(row.id, dir);
        ASSERT_TRUE(page);
        EXPECT_TRUE(row.page(page.get())) << typeid(*page).name();
        ASSERT_TRUE(page->GetIngester());
        EXPECT_EQ(page->GetIngester()->GetName(), GetIngesterName(row.id));
        EXPECT_EQ(row.dvb, page->GetIngester()->GetDataLinkLayer() == nullptr);

        // Every page has the four tabs, the reception first.
        EXPECT_EQ(Tabs(*page), (std::vector<std::string>{"Reception", "File acquisition", "Decryption && decompression",
                                                         "Output"}));
        EXPECT_TRUE(row.dataLinkPage(page->GetDataLinkPage()));
        EXPECT_TRUE(row.presentationPage(FindPage<CPresentationLayerSettingsDlg>(*page)));
        // Looked up by the base class and then tested for the DVB one, so that in the other rows a
        // page of a different transport class gives false.
        EXPECT_EQ(row.dvb, Is<CDVBTransportLayerSettingsDlg>(FindPage<CTransportLayerSettingsDlg>(*page)));
        CCOMSXRITSessionLayerSettingsDlg* keys = FindPage<CCOMSXRITSessionLayerSettingsDlg>(*page);
        EXPECT_EQ(row.keys, keys != nullptr);
        if (keys) {
            // "Decryption settings..." is there to be used.
            if (!keys->GetControls().decrypt->isChecked()) keys->GetControls().decrypt->click();
            // Brings the enabled state of the button up to date with the decrypt box before it is
            // read.
            keys->UpdateControlStates();
            EXPECT_TRUE(keys->GetControls().decryption->isEnabled());
        }

        // Without a data link layer: no light, list or detail buttons; the text says so.
        const auto& c = page->GetControls();
        // isHidden() and not !isVisible(): a widget on a tab that is not the current one is not
        // visible, yet it is not hidden either unless it was itself hidden.
        EXPECT_EQ(row.dvb, ReceptionView(*page)->isHidden());
        EXPECT_EQ(row.dvb, ReceptionView(*page)->GetSyncIndicator()->isHidden());
        EXPECT_EQ(row.dvb, c.detailedReception->isHidden());
        EXPECT_EQ(row.dvb, c.detailedAcquisition->isHidden());
        if (row.dvb)
            EXPECT_EQ(c.reception->text().toStdString(), "No reception: received files are taken from the source folder");
    }
    test::TempDir dir;
    // These ids have no page, and the factory answers with null.
    for (int id : {0, 4, 6, 7, 8, 9, 20}) EXPECT_FALSE(CreateIngesterDlg(id, dir.path().string(), nullptr)) << id;
}

// ---- Preview choice ---------------------------------------------------------------------------

// A product whose preview is a real picture: a picture rule shows it, a text rule shows its
// bytes as text, a type without rule shows neither.
TEST(MissionIngesterPages, ThePreviewIsChosenByPageClassAndFileType) {
    AppReady ready;
    test::TempDir dir;
    const fs::path picture = dir / "preview.png";
    // The file has to be an image that really loads, or a picture rule would have nothing to show
    // and look like no rule at all.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

    struct Row {
        int id;  // 0: the COMS page
        int type;
        // Decides the outcome for type 6 on page 3: service 2 shows the picture and service 1
        // shows nothing.
        int service;
        const char* shown;
    } rows[] = {
        {2, 0, 0, "picture"},  {2, 1, 0, "picture"},   {2, 2, 0, "text"},     {2, 255, 0, "none"},
        {13, 0, 0, "picture"}, {5, 2, 0, "text"},      {5, 255, 0, "none"},   {15, 255, 0, "picture"},
        {15, 2, 0, "text"},    {17, 0, 0, "picture"},  {0, 128, 0, "picture"}, {0, 132, 0, "picture"},
        {0, 255, 0, "picture"}, {0, 129, 0, "none"},   {0, 2, 0, "text"},     {3, 0, 0, "text"},
        {3, 5, 0, "text"},     {3, 7, 0, "picture"},   {3, 6, 2, "picture"},  {3, 6, 1, "none"},
        {3, 1, 0, "none"},     {18, 0, 0, "picture"},  {18, 2, 0, "none"},    {19, 0, 0, "none"},
        {19, 2, 0, "none"},
    };
    // Every row gets the same picture file, so a difference in what is shown comes from the page
    // class, the type and the service alone.
    for (const Row& row : rows) {
        SCOPED_TRACE(StrFormat("page %d, type %d, service %d", row.id, row.type, row.service));
        test::TempDir pageDir;
        std::unique_ptr<CIngesterDlg> page;
        if (row.id) {
            page = MakePage(row.id, pageDir);
        } else {
            // The factory gives null for id 0, as the test above checks, so this page is built
            // directly and then taken through the same steps as in MakePage().
            page = std::make_unique<CCOMSPellmoreDlg>(0, (pageDir / "tmp").string());
            page->SetPreviewRetryDelay(0);
            page->Create();
            page->show();
        }
        ASSERT_TRUE(page);
        CAvailableDataProduct product;
        product.m_strName = "Product";
        product.m_nTypeCode = row.type;
        product.m_nServiceCode = row.service;
        product.m_strPreviewImagePath = picture.string();
        EXPECT_TRUE(page->UpdateLatestData(&product, false, false));
        const auto& c = page->GetLatestDataControls();
        // Named by which widget is not hidden, the picture being asked first. "none" means that
        // both are hidden.
        const std::string shown =
            !c.preview->isHidden() ? "picture" : !c.text->isHidden() ? "text" : "none";
        EXPECT_EQ(shown, row.shown);
        EXPECT_FALSE(c.details->isHidden());
        // Without a product the flags pass through: nothing is shown.
        page->UpdateLatestData(nullptr, false, false);
        EXPECT_TRUE(c.preview->isHidden() && c.text->isHidden());
    }
}

// ---- GK-2A keys -------------------------------------------------------------------------------

constexpr uint64_t kMAC = 0x02004C4F4F50ull;
// The same address as kMAC, in the form the operator types it: twelve hex digits, two for each of
// the window's six fields.
const char* const kMACText = "02004C4F4F50";
// The number in the name is the one the key is listed under in the key message the tests build.
const forge::DESKey kKey5 = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const forge::DESKey kKey4464 = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};

// Binary mode keeps the bytes unchanged. The stream closes when the function returns, so the file
// is complete for whoever reads it next.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Holds the raw bytes, zeros included, so it can be searched for a binary key. A file that cannot
// be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key message imported as an operator does: the session page's "Decryption settings...",
// the file and the MAC address typed into the window, "Import", OK.
void ImportKeys(CIngesterDlg& page, const fs::path& keyMessage) {
    CCOMSXRITSessionLayerSettingsDlg* session = FindPage<CCOMSXRITSessionLayerSettingsDlg>(page);
    ASSERT_TRUE(session);
    // The third tab in the order that the page test above checks. It has to be current for the
    // session page to be visible.
    page.GetControls().pages->setCurrentIndex(2);  // "Decryption && decompression"
    ASSERT_TRUE(session->isVisible());
    if (!session->GetControls().decrypt->isChecked()) session->GetControls().decrypt->click();
    // The runner stands in for the modal run of the window. The click further down calls it, it
    // fills in the window and imports, and its return value is the answer the session page gets as
    // if the operator had closed the window.
    session->SetWindowRunner([&](CCOMSXRITDecryptionSettingsDlg& window) {
        window.Create();
        const auto& c = window.GetControls();
        c.file->setText(QString::fromStdString(keyMessage.string()));
        for (int i = 0; i < 6; ++i) {
            // Two digits from place 2 * i: field 0 gets "02", field 2 gets "4C" and field 5 gets
            // "50".
            c.mac[i]->setText(QString(kMACText).mid(2 * i, 2));
            // Setting a text from code does not raise the signal that Qt sends when an operator
            // finishes editing, so the tidying of the field is called directly.
            window.TidyMACField(i);
        }
        window.OnImport();
        // OK is pressed only if both keys were read; otherwise the window is cancelled and the
        // count checked at the end of this function shows it.
        return window.GetDecryptor().GetKeyCount() == 2 ? QDialog::Accepted : QDialog::Rejected;
    });
    session->UpdateControlStates();
    // click() does nothing on a disabled button, so the runner would silently not be called.
    ASSERT_TRUE(session->GetControls().decryption->isEnabled());
    session->GetControls().decryption->click();
    EXPECT_EQ(session->GetDecryptor().GetKeyCount(), 2u);
}

// Asks the ingester and not the page, which is how the tests tell applied keys from those still
// waiting on the session page.
size_t LayerKeys(CIngesterDlg& page) {
    CGK2AXRITSessionLayerSettings held;
    // An EXPECT because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(page.GetIngester()->GetSessionLayerSettings(&held, false, nullptr));
    return held.decryptor.GetKeyCount();
}

// Both cases are needed because a leaked key could have been printed in either. Two digits for
// each byte keep leading zeros: 5 becomes "05".
std::string Hex(const forge::DESKey& key, bool upper) {
    std::string text;
    for (uint8_t b : key) text += StrFormat(upper ? "%02X" : "%02x", b);
    return text;
}

// Follows the keys through four pages in turn. The first page imports and applies them, the second
// finds them again, the third is destroyed with them still pending, and the last shows that they
// were applied on the way out. Each page is gone before the next is made, so the keys cannot come
// from a page still open.
TEST(MissionIngesterPages, GK2AKeysTakeEffectOnlyWhenAppliedAndNeverLeaveTheStore) {
    AppReady ready;
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    test::TempDir dir;
    const fs::path keyMessage = dir / "EKM.bin";
    WriteBytes(keyMessage, forge::GK2AKeyMessage({{5, kKey5}, {4464, kKey4464}}, kMAC));
    {
        std::unique_ptr<CIngesterDlg> page = MakePage(15, dir);
        ImportKeys(*page, keyMessage);
        // The page learns of the import through the event loop, so the change is awaited and not
        // read at once.
        EXPECT_TRUE(PumpUntil([&] { return page->HasUnappliedChanges(); }, 5));
        EXPECT_EQ(LayerKeys(*page), 0u) << "imported keys wait for \"Apply settings\"";
        page->OnApplySettings();
        EXPECT_EQ(LayerKeys(*page), 2u);
    }
    {
        // The next page shows the ingester's keys on its session page.
        std::unique_ptr<CIngesterDlg> page = MakePage(15, dir);
        EXPECT_EQ(FindPage<CCOMSXRITSessionLayerSettingsDlg>(*page)->GetDecryptor().GetKeyCount(), 2u);
    }
    {
        // Keys imported on another ingester's page go with the page's pending edits.
        std::unique_ptr<CIngesterDlg> page = MakePage(16, dir);
        ImportKeys(*page, keyMessage);
        // Still none in the ingester: the keys are pending edits until the end of this block
        // destroys the page.
        EXPECT_EQ(LayerKeys(*page), 0u);
    }
    std::unique_ptr<CIngesterDlg> page = MakePage(16, dir);
    EXPECT_EQ(LayerKeys(*page), 2u) << "the page that went applied its edits";
    CCOMSXRITSessionLayerSettingsDlg* session = FindPage<CCOMSXRITSessionLayerSettingsDlg>(*page);
    EXPECT_EQ(session->GetDecryptor().GetKeyCount(), 2u);

    // Neither the keys nor the MAC address reach a status text, a log or an exported file.
    const fs::path exported = dir / "exported.settings";
    CGK2AXRITSessionLayerSettings held;
    // The record exported below comes from the ingester and so holds both keys; an empty one would
    // make the search of the file worthless.
    ASSERT_TRUE(page->GetIngester()->GetSessionLayerSettings(&held, false, nullptr));
    ASSERT_TRUE(held.SaveFile(exported.string()));
    std::vector<std::pair<std::string, std::string>> places = {{"exported settings", ReadAll(exported)}};
    for (QLabel* label : page->findChildren<QLabel*>()) places.push_back({"status text", label->text().toStdString()});
    // Walks everything this test process has written, so a log in any subfolder is searched too.
    for (const auto& e : fs::recursive_directory_iterator(test::ProcessRoot()))
        if (e.is_regular_file() && e.path().extension() == ".log") places.push_back({e.path().string(), ReadAll(e.path())});
    // The exported file is one place, so at least two status texts or logs must have been found as
    // well, or the search below would cover next to nothing.
    ASSERT_GT(places.size(), 2u);
    // The keys as raw bytes, in case they were written out without being turned into digits.
    const std::string raw5(kKey5.begin(), kKey5.end()), raw4464(kKey4464.begin(), kKey4464.end());
    for (const auto& [where, text] : places) {
        SCOPED_TRACE(where);
        // Both keys in upper and lower case hex and as raw bytes, and the address with and without
        // colons. A failure prints a position and the name of the place, not the text that was
        // found.
        for (const std::string& secret : {Hex(kKey5, true), Hex(kKey5, false), Hex(kKey4464, true),
                                          Hex(kKey4464, false), raw5, raw4464, std::string(kMACText),
                                          std::string("02:00:4C:4F:4F:50")})
            EXPECT_EQ(text.find(secret), std::string::npos);
    }
    SetMessageBoxHandler({});
}

// ---- Reception light and APID list ------------------------------------------------------------

std::set<int> ListedAPIDs(const CIngesterDlg& page) {
    std::set<int> apids;
    const QTreeWidget* list = ReceptionView(page)->GetApplicationProcesses();
    for (int i = 0; i < list->topLevelItemCount(); ++i) apids.insert(list->topLevelItem(i)->text(1).toInt());
    return apids;
}

// Points the page's ingester at a loopback sender and starts it from the page.
void Connect(CIngesterDlg& page, int port) {
    // A fatal failure inside the helper returns only from the helper, so it has to be passed on
    // here or the page would start without its peer.
    ASSERT_NO_FATAL_FAILURE(test::UseLoopbackPeer(*page.GetIngester(), port));
    // The peer was set on the ingester and not through the page, so the page shows the settings
    // again before it starts.
    page.ShowSettings();
    ASSERT_TRUE(page.StartIngester());
}

// Builds one file for each APID and packs them into a stream ready to send.
std::vector<uint8_t> Stream(const std::vector<uint16_t>& apids, int seed) {
    std::vector<forge::Input> inputs;
    for (size_t i = 0; i < apids.size(); ++i) {
        std::vector<uint8_t> bytes(30000);
        // Wraps at 256 and depends on the file and the seed: with seed 1 the first file starts 1,
        // 8, 15 and the second 2, 9, 16, so no two neighbouring files carry the same bytes.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 7 + seed + i);
        // For APIDs 100, 101 and 300 the first three values are 1, 100, 1, then 2, 101, 2, then 1,
        // 300, 3: the first value alternates and the third counts up from 1.
        inputs.push_back({uint8_t(1 + i % 2), apids[i], uint16_t(i + 1), bytes});
    }
    forge::ForgeConfig config;
    config.leadingFillFrames = 4;
    return forge::Forge(config, inputs).Serialise();
}

TEST(MissionIngesterPages, ReceptionLightAndAPIDListFollowALoopbackStream) {
    AppReady ready;
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    test::TempDir dir;
    std::unique_ptr<CIngesterDlg> page = MakePage(5, dir);  // GOES LRIT
    QLabel* light = ReceptionView(*page)->GetSyncIndicator();
    EXPECT_EQ(light->toolTip().toStdString(), "Not frame synchronised");

    // The two streams have no APID in common. The list must equal the wanted set exactly, so an
    // entry left over from the first run would keep the second from passing.
    struct Channel {
        std::vector<uint16_t> apids;
    } channels[] = {{{100, 101, 300}}, {{200}}};
    int seed = 0;
    for (const Channel& channel : channels) {
        SCOPED_TRACE(channel.apids.size());
        // Lives until the end of the round, by which time the ingester has stopped.
        test::LoopbackSender peer(Stream(channel.apids, ++seed));
        ASSERT_GT(peer.Port(), 0);
        Connect(*page, peer.Port());
        const std::set<int> wanted(channel.apids.begin(), channel.apids.end());
        // Remembers that the light was on at some point, since it may have gone out again by the
        // time the last APID is listed.
        bool lit = false;
        ASSERT_TRUE(PumpUntil([&] {
            // Refreshes the light and the list on each round of the wait, so the test does not
            // depend on when the page would do it by itself.
            page->PollStatus();
            lit = lit || light->toolTip() == "Frame synchronised";
            return lit && ListedAPIDs(*page) == wanted;
        }, 60)) << "listed " << ListedAPIDs(*page).size();
        // Stopping earlier would cut the stream off while the sender still has data to deliver.
        ASSERT_TRUE(PumpUntil([&] { return peer.AllSent(); }, 60));
        ASSERT_TRUE(page->StopIngester());
        ASSERT_TRUE(PumpUntil([&] { return page->GetIngester()->AreAllLayersStopped(); }, 30));
        // The light shows the layer's flag as the refresh finds it.
        page->UpdateLayerStatus(false);
        // The expected light is taken from the layer's own flag because, after a stop, the test
        // does not assume either state.
        CCCSDSDataLinkLayerStatus status;
        ASSERT_TRUE(page->GetIngester()->GetDataLinkLayerStatus(&status, false, nullptr));
        EXPECT_EQ(light->toolTip().toStdString(),
                  status.m_bSynchronised ? "Frame synchronised" : "Not frame synchronised");
    }
    SetMessageBoxHandler({});
}


// ---- The GK-2A LRIT page of the program on a real X server --------------------------------------

uint32_t ResultCount(const QTreeWidget* results, int code) {
    // Finds the row by the code stored in its first column and not by its text. While there is no
    // such row the count is 0, so the function can be polled before the first result arrives.
    for (int i = 0; i < results->topLevelItemCount(); ++i)
        if (results->topLevelItem(i)->data(0, Qt::UserRole).toInt() == code) return results->topLevelItem(i)->text(1).toUInt();
    return 0;
}

// Counts the leaves of the tree that are at least on the fourth level. The levels above only
// group, so a group that is still empty is not taken for a product.
int Products(const QTreeWidget* tree) {
    int count = 0;
    // A std::function because the lambda calls itself, which needs a name that it can capture.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        if (item->childCount() == 0 && item->parent() && item->parent()->parent() && item->parent()->parent()->parent())
            ++count;
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
    return count;
}

// The operator imports the key message with the MAC address on the session page, applies,
// and starts the page's ingester on a stream of DES-enciphered image segments and a plain
// text: the segments are decrypted, decompressed, filed, previewed and written by a raw job.
// With HALVARN_SCREENSHOT_DIR set it keeps pictures of the GK-2A, GOES LRIT and EUMETCast
// Other pages.
TEST(MissionIngesterPagesXvfb, GK2ALRITPageImportsKeysAndDecryptsALoopbackStream) {
    // Has to come before UiApp(), because Qt picks its window system when the application object
    // is made and keeps it.
    setenv("HALVARN_TEST_XVFB", "1", 1);
    test::UiApp();
    HALVARN_REQUIRE_X11();
    RegisterProgramClasses();
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdYes; });
    test::TempDir temp;
    {
        CPellmoreAppSettings settings;
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        // Page 15 is the one under test; 3 and 5 are needed for the pictures at the end. Saved
        // before the window is made, so that its Initialise() finds them.
        for (auto& [id, shown] : settings.enabledIngesters) shown = id == 3 || id == 5 || id == 15;
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder((temp / "tmp").string());
    window.Initialise();
    window.resize(1366, 740);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.ShowIngesterPage(15);
    CIngesterDlg* page = window.GetPage(15);
    ASSERT_TRUE(page);
    const auto& c = page->GetControls();

    const fs::path keyMessage = temp / "EKM.bin";
    WriteBytes(keyMessage, forge::GK2AKeyMessage({{5, kKey5}, {4464, kKey4464}}, kMAC));
    ImportKeys(*page, keyMessage);
    // The button becomes enabled once the page has noticed the imported keys, and a click before
    // that would do nothing.
    ASSERT_TRUE(PumpUntil([&] { return c.apply->isEnabled(); }, 5));
    c.apply->click();
    // The keys must be in the ingester before the stream starts, or its first segments would
    // arrive with nothing to decipher them.
    ASSERT_EQ(LayerKeys(*page), 2u);

    const fs::path raw = temp / "raw";
    fs::create_directories(raw);
    {
        CIngester& ingester = *page->GetIngester();
        std::unique_ptr<CLayerSettings> record = ingester.GetPresentationLayer()->NewSettings();
        auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
        CDataOutputSettings* output = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(4014);
        ASSERT_TRUE(output);
        // Two switches have to be on: this one for the outputs as a whole and the next for the one
        // output the job belongs to.
        settings->outputs.enabled = true;
        output->enabled = true;
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->name = "FD IR105";
        job->service = "GK-2A";
        job->subType = "Image";
        job->products = {{0, "FD_IR105"}};
        job->appendExtension = false;
        // With the default path off, the job writes to the folder given in the next line, which is
        // empty now and holds nothing but this job's files when it is searched.
        job->useDefaultPath = false;
        job->path = raw.string();
        ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
    }

    const int columns = 200, lines = 40;
    // Filled by the forge with the samples of each segment before compression and enciphering, for
    // comparison with the file the job writes.
    std::vector<uint8_t> segment[3];
    // Ends in the first digit of the segment number, so that base + "1.lrit" ends in "_01.lrit".
    const std::string base = "IMG_FD_001_IR105_20240316_000006_0";
    const std::vector<forge::Input> inputs = {
        forge::GK2AJpegSegment(4, 10, 1, base + "1.lrit", columns, lines, 1, 1, 3, 5, kKey5, &segment[0]),
        forge::GK2AJpegSegment(4, 10, 2, base + "2.lrit", columns, lines, 2, 2, 3, 5, kKey5, &segment[1]),
        forge::GK2AJpegSegment(4, 10, 3, base + "3.lrit", columns, lines, 3, 3, 3, 5, kKey5, &segment[2]),
        forge::GK2AFile(5, 20, 4, "ANS_ENG_20240316_000500.lrit", 2, 3000, 4),
    };
    forge::ForgeConfig config;
    config.fillFrameEvery = 10;
    forge::ForgedStream stream = forge::Forge(config, inputs);
    // Done on the forged frames, before Serialise() turns them into the bytes that are sent.
    forge::InjectSymbolErrors(stream, 6, 5);  // within what Reed-Solomon mends
    test::LoopbackSender peer(stream.Serialise());
    ASSERT_GT(peer.Port(), 0);
    Connect(*page, peer.Port());

    // "120 Decrypted" counts the three segments; the text came plain.
    ASSERT_TRUE(PumpUntil([&] { return ResultCount(c.results, 120) == 3; }, 60)) << ResultCount(c.results, 120);
    const QTreeWidget* latest = page->GetLatestDataControls().tree;
    // Two products from four files: the three segments make up one image, and the text is the
    // other.
    ASSERT_TRUE(PumpUntil([&] { return Products(latest) == 2; }, 60)) << Products(latest);
    EXPECT_EQ(ReceptionView(*page)->GetSyncIndicator()->isHidden(), false);

    // The raw job wrote the deciphered, decompressed samples of the image in segment order
    // once its last segment arrived.
    std::vector<uint8_t> joined;
    // Joined by segment number, the order in which the job must write them.
    for (const auto& s : segment) joined.insert(joined.end(), s.begin(), s.end());
    std::vector<fs::path> written;
    ASSERT_TRUE(PumpUntil([&] {
        // Emptied on each round, as the wait runs this many times and the same file would
        // otherwise be listed again and again.
        written.clear();
        for (const auto& e : fs::directory_iterator(raw)) written.push_back(e.path());
        // Waits for the full size as well, because the file may exist before all of it is written.
        // The count is checked first, so written[0] is there when its size is asked for.
        return written.size() == 1 && fs::file_size(written[0]) == joined.size();
    }, 60)) << written.size();
    const std::string bytes = ReadAll(written[0]);
    // Compared as a plain truth value, so a mismatch prints the path of the file and not thousands
    // of bytes.
    EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == joined) << written[0];
    // Taken before the stop, while the page still shows the running reception.
    test::SaveScreenshot(&window, "gk2a-lrit-page");

    ASSERT_TRUE(page->StopIngester());
    ASSERT_TRUE(PumpUntil([&] { return page->GetIngester()->AreAllLayersStopped(); }, 30));
    for (auto [id, name] : {std::pair{5, "goes-lrit-page"}, std::pair{3, "eumetcast-other-page"}}) {
        window.ShowIngesterPage(id);
        QApplication::processEvents();
        test::SaveScreenshot(&window, name);
    }
    // The handler is still set here, so a question asked during the shutdown is answered Yes and
    // does not open a box that nobody would close.
    window.Shutdown();
    SetMessageBoxHandler({});
}

}  // namespace
}  // namespace halvarn
