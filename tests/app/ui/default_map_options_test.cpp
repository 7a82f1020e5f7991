// The map options a new operator finds: a first start installs the shipped set, each with the
// installation's overlays and a preview drawn from them, every one in a projection and earth
// model that all four projected formats write; the GeoTIFF job dialog (6140) offers them and
// takes one without complaint (with HALVARN_SCREENSHOT_DIR set, the dialog is saved there).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app_names.h"
#include "app/app_settings.h"
#include "app/program_startup.h"
#include "foundation/registry_helpers.h"
#include "foundation/ui/message_recorder.h"
#include "imaging/ui/image_control.h"
#include "navigation/map_options.h"
#include "navigation/overlays.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/projected_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/ui/projected_output_dlgs.h"
#include "platform/emf/emf_player.h"
#include "presentation/ui/output_dialogs.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// As the lists show them: the discs west to east, then the regional maps.
const std::vector<std::string> kShipped = {
    "Disc 137.2W (GOES West)", "Disc 75.2W (GOES East)", "Disc 0.0E (Meteosat)",   "Disc 9.5E (Meteosat)",
    "Disc 45.5E (Meteosat)",   "Disc 76.0E (Electro-L)", "Disc 128.2E (GK-2A)",    "Disc 140.7E (Himawari)",
    "East Asia",               "Europe",                 "North Atlantic",         "The Americas",
};

// A new user's store, as far as map options go.
void ForgetMapOptions() { fs::remove_all(GetMapOptionsFolder("", false, nullptr)); }

TEST(DefaultMapOptions, AFirstStartInstallsThemReadyForEveryFormat) {
    RegisterProgramClasses();
    ForgetMapOptions();
    std::vector<std::string> lines;
    EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Installing default map options");
    EXPECT_EQ(lines.size(), kShipped.size() + 1);
    for (const std::string& line : lines) EXPECT_EQ(line.find("!!!"), std::string::npos) << line;
    EXPECT_EQ(ListMapOptions("", false), kShipped);

    std::vector<std::unique_ptr<CGeostationaryProjectedExporter>> formats;
    for (int32_t id : {6110, 6120, 6130, 6140}) {
        formats.push_back(CProjectedOutput::CreateExporterOfKind(id));
        ASSERT_TRUE(formats.back()) << id;
    }
    for (const std::string& name : kShipped) {
        SCOPED_TRACE(name);
        CReprojectionDefinition option;
        ASSERT_TRUE(option.LoadByName(name, "", nullptr));
        EXPECT_EQ(option.overlays.folder, COverlays::GetDefaultOverlayFolder());
        EXPECT_FALSE(option.overlays.overlays.empty());
        const CCartographicNavigation& map = option.navigation;
        for (const auto& format : formats) {
            EXPECT_TRUE(format->SupportsProjection(map.projectionCode) &&
                        format->SupportsEarthModel(map.projectionCode, map.spheroidCode))
                << map.GetDescription();
        }
        // The centre pixel shows the map's centre, on the earth.
        double latitude = 0, longitude = 0;
        ASSERT_TRUE(option.navigation.DisplayToLatLon(map.centreColumn, map.centreLine, &latitude, &longitude));
        EXPECT_NEAR(latitude, map.latitude, 1.0);
        EXPECT_NEAR(longitude, map.longitude, 1e-6);
        // The preview drawn from the installed overlays: a metafile with coastlines in it.
        const std::string nmf = GetMapOptionCompanionPath(name, "", ".nmf");
        CEmfPicture picture;
        std::string reason;
        ASSERT_TRUE(picture.ParseFile(nmf, &reason)) << reason;
        EXPECT_GT(fs::file_size(nmf), 10000u);
    }

    // Installed once: a folder the operator has emptied stays empty.
    for (const std::string& name : kShipped)
        for (const char* extension : {".crd", ".nmf"}) fs::remove(GetMapOptionCompanionPath(name, "", extension));
    lines.clear();
    EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(ListMapOptions("", false).empty());
}

// A first start killed while it installed them, after six of the twelve: the seventh only half
// copied under its temporary name, the sixth without its preview, and the operator has since
// put a map option of his own under a shipped name. The next start (not a first one) finishes
// the installation without touching the operator's file and leaves no temporary; the start
// after that installs nothing.
TEST(DefaultMapOptions, AnInstallationCutShortIsFinishedByTheNextStart) {
    RegisterProgramClasses();
    ForgetMapOptions();
    ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}));
    const fs::path folder = GetMapOptionsFolder("", false, nullptr);
    const fs::path source = GetDefaultMapOptionsSource();
    // As the kill left it.
    ASSERT_TRUE(fs::remove(folder / ".installed"));
    for (size_t n = 6; n < kShipped.size(); ++n)
        for (const char* extension : {".crd", ".nmf"}) fs::remove(folder / (kShipped[n] + extension));
    ASSERT_TRUE(fs::remove(folder / (kShipped[5] + ".nmf")));
    fs::copy_file(source / (kShipped[6] + ".crd"), folder / ("." + kShipped[6] + ".crd.installing"));
    fs::resize_file(folder / ("." + kShipped[6] + ".crd.installing"), fs::file_size(source / (kShipped[6] + ".crd")) / 2);
    const fs::path operators = folder / "North Atlantic.crd";
    fs::copy_file(source / "Europe.crd", operators);

    std::vector<std::string> lines;
    EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Finishing the installation of default map options, which was cut short");
    for (const std::string& line : lines) EXPECT_EQ(line.find("!!!"), std::string::npos) << line;
    EXPECT_EQ(lines.size(), 1u + 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(ListMapOptions("", false), kShipped);
    for (const std::string& name : kShipped) {
        SCOPED_TRACE(name);
        CReprojectionDefinition option;
        EXPECT_TRUE(option.LoadByName(name, "", nullptr));
        if (name == "North Atlantic") continue;
        EXPECT_TRUE(fs::exists(GetMapOptionCompanionPath(name, "", ".nmf")));
        EXPECT_EQ(fs::file_size(folder / (name + ".crd")), fs::file_size(source / (name + ".crd")));
    }
    EXPECT_EQ(fs::file_size(operators), fs::file_size(source / "Europe.crd")) << "the operator's file is left";
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".installing"), std::string::npos) << e.path();

    lines.clear();
    EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }));
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

TEST(DefaultMapOptions, TheGeoTIFFJobDialogOffersThemOnAFirstStart) {
    test::UiApp();
    RegisterProgramClasses();
    RegisterOutputKindDialogs();
    ForgetMapOptions();
    ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}));
    test::MessageRecorder messages;
    test::TempDir dir;
    CXRITGeoTIFFOutputSettings settings;
    std::unique_ptr<CProjectedOutputJob> job(static_cast<CProjectedOutputJob*>(settings.CreateJob()));
    job->name = "Disc";
    job->service = "MSG2";
    job->subType = "MSG2";
    job->products = {{0, "IR_108"}};
    std::unique_ptr<CDataOutputJobDlg> made(CreateOutputJobDlg(settings));
    auto* dlg = dynamic_cast<CProjectedOutputJobDlg*>(made.get());
    ASSERT_NE(dlg, nullptr);
    dlg->SetWorkFolder(dir.path().string());
    dlg->SetJob(job.get(), &settings);
    dlg->show();
    QComboBox* combo = dlg->MapOptionCombo();
    std::vector<std::string> offered;
    for (int i = 0; i < combo->count(); ++i) offered.push_back(combo->itemText(i).toStdString());
    EXPECT_EQ(offered, kShipped);

    const int index = combo->findText("Disc 0.0E (Meteosat)");
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    ASSERT_TRUE(dlg->Preview()->IsImageShown());
    EXPECT_EQ(dlg->Preview()->GetImageWidth(), 1000);
    EXPECT_NE(dlg->Preview()->GetOverlay(), nullptr);
    if (const char* shots = std::getenv("HALVARN_SCREENSHOT_DIR")) {
        dlg->resize(1100, 700);
        dlg->Preview()->FitToWindow();
        QApplication::processEvents();
        dlg->grab().save(QString::fromStdString(std::string(shots) + "/geotiff_job_default_map_options.png"));
    }
    dlg->OnOK();
    EXPECT_TRUE(messages.shown.empty()) << messages.Texts()[0];
    EXPECT_EQ(job->exporterSettings.mapOption, "Disc 0.0E (Meteosat)");

    // Opened again and left with Escape, unchanged: nothing is asked, whatever the dialog
    // filled in by itself (lists, preview).
    std::unique_ptr<CDataOutputJobDlg> again(CreateOutputJobDlg(settings));
    again->SetJob(job.get(), &settings);
    again->show();
    QApplication::processEvents();
    QTest::keyClick(again.get(), Qt::Key_Escape);
    EXPECT_FALSE(again->isVisible());
    EXPECT_TRUE(messages.shown.empty()) << messages.Texts()[0];
}

// A first start that finds the folder already there, holding what is no map option under
// default names: a line for each, every default whose name is free installed, nothing that was
// there touched. Later starts install nothing and say the refused files again.
TEST(DefaultMapOptions, AFirstStartInstallsEachWhoseNameIsFreeAndSaysWhatItRefuses) {
    RegisterProgramClasses();
    ForgetMapOptions();
    int exists = 0;
    const fs::path folder = GetMapOptionsFolder("", true, &exists);
    ASSERT_TRUE(exists);
    const fs::path shipped = fs::path(GetDefaultMapOptionsSource()) / "Europe.crd";
    ASSERT_TRUE(fs::exists(shipped));
    ASSERT_EQ(::mkfifo((folder / "Disc 0.0E (Meteosat).crd").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "East Asia.crd");
    std::ofstream(folder / "Europe.crd").close();
    fs::resize_file(folder / "Europe.crd", uint64_t{20} << 30);
    std::ofstream(folder / "North Atlantic.crd").close();
    fs::resize_file(folder / "North Atlantic.crd", 4096);
    fs::copy_file(shipped, folder / "The Americas.crd");
    fs::resize_file(folder / "The Americas.crd", fs::file_size(shipped) / 2);
    const std::string tooLarge =
        "is too large: 21474836480 bytes, where no such file is larger than " +
        std::to_string(CReprojectionDefinition::kMaxFileBytes);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Disc 0.0E (Meteosat)", "is not a regular file"},
        {"East Asia", "is not a regular file"},
        {"Europe", tooLarge},
        {"North Atlantic", "is not a map option file"},
        {"The Americas", "is not a map option file"},
    };
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first start" : "later start");
        std::vector<std::string> lines;
        InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, first);
        std::vector<std::string> said;
        for (const std::string& line : lines)
            if (line.starts_with("!!!")) said.push_back(line);
        ASSERT_EQ(said.size(), refused.size()) << ::testing::PrintToString(lines);
        for (size_t n = 0; n < refused.size(); ++n) {
            const auto& [name, why] = refused[n];
            EXPECT_EQ(said[n], "!!! Map option \"" + name + "\" cannot be used: \"" +
                                   (folder / (name + ".crd")).string() + "\" " + why);
        }
        EXPECT_EQ(lines.size(), refused.size() + (first ? 1 + kShipped.size() - refused.size() : 0))
            << ::testing::PrintToString(lines);
    }
    for (const std::string& name : kShipped) {
        SCOPED_TRACE(name);
        const bool taken = std::any_of(refused.begin(), refused.end(), [&](const auto& r) { return r.first == name; });
        CReprojectionDefinition option;
        EXPECT_EQ(option.LoadByName(name, "", nullptr), !taken);
    }
    EXPECT_TRUE(fs::is_fifo(folder / "Disc 0.0E (Meteosat).crd"));
    EXPECT_EQ(fs::read_symlink(folder / "East Asia.crd"), "/dev/zero");
    EXPECT_EQ(fs::file_size(folder / "Europe.crd"), uint64_t{20} << 30);
    EXPECT_EQ(fs::file_size(folder / "North Atlantic.crd"), 4096u);
    EXPECT_EQ(fs::file_size(folder / "The Americas.crd"), fs::file_size(shipped) / 2);
}

// The store as a run that closed leaves it ("First run" cleared), until the test's end.
class ARunHasClosed {
public:
    ARunHasClosed() {
        CPellmoreAppSettings settings;
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        settings.firstRun = false;
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    }
    ~ARunHasClosed() {
        HKEY key = nullptr;
        if (OpenRegistryKey(RegCurrentUser(), kRegistryRoot, &key, nullptr, false) != kRegSuccess) return;
        for (const char* name : {"First run", "Default map options unfinished"}) DeleteRegistryValue(key, name);
        CloseRegistryKey(key);
    }
};

// A station made by a build that wrote no mark, whose operator has since deleted one shipped
// map option and renamed another: its first start of this build takes the folder as it is and
// marks it. An installation of this build that failed (a file that could not be copied) is
// still finished by a start after a run that closed.
TEST(DefaultMapOptions, AnEarlierBuildsStationIsMarkedAsItIsAndAFailedInstallationIsFinished) {
    RegisterProgramClasses();
    const fs::path source = GetDefaultMapOptionsSource();
    {
        SCOPED_TRACE("an earlier build's station");
        ForgetMapOptions();
        ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}, true));
        const fs::path folder = GetMapOptionsFolder("", false, nullptr);
        ASSERT_TRUE(fs::remove(folder / ".installed"));
        for (const char* extension : {".crd", ".nmf"}) {
            ASSERT_TRUE(fs::remove(folder / (std::string("Europe") + extension)));
            fs::rename(folder / (std::string("East Asia") + extension), folder / (std::string("Far East") + extension));
        }
        const ARunHasClosed closed;
        std::vector<std::string> lines;
        EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, false));
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        const std::vector<std::string> options = ListMapOptions("", false);
        for (const char* name : {"Europe", "East Asia"})
            EXPECT_EQ(std::count(options.begin(), options.end(), name), 0) << name;
        EXPECT_EQ(std::count(options.begin(), options.end(), "Far East"), 1);
        EXPECT_TRUE(fs::is_regular_file(folder / ".installed"));
    }
    {
        SCOPED_TRACE("a failed installation");
        ForgetMapOptions();
        int exists = 0;
        const fs::path folder = GetMapOptionsFolder("", true, &exists);
        // Where Europe's file is copied to first, something that is no file: its copy fails.
        fs::create_directories(folder / ".Europe.crd.installing");
        std::vector<std::string> lines;
        EXPECT_FALSE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, true));
        ASSERT_NE(std::find(lines.begin(), lines.end(), "!!! Failed to install default map option \"Europe\""),
                  lines.end())
            << ::testing::PrintToString(lines);
        fs::remove(folder / ".Europe.crd.installing");
        const ARunHasClosed closed;
        lines.clear();
        EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, false));
        EXPECT_EQ(lines, (std::vector<std::string>{"Finishing the installation of default map options, which was cut short",
                                                   "Installed default map option \"Europe\""}));
        EXPECT_TRUE(fs::is_regular_file(folder / ".installed"));
        lines.clear();
        EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, false));
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    }
}

// A death while the installation wrote (its mark, a preview drawn) leaves its temporaries in the
// folder: the next start removes them, and nothing else: no other name, no link, no folder, no
// temporary written since the process started.
TEST(DefaultMapOptions, AStartRemovesTheTemporariesADeathLeftOfTheInstallation) {
    RegisterProgramClasses();
    ForgetMapOptions();
    ASSERT_TRUE(InstallDefaultMapOptions([](const std::string&) {}, true));
    const fs::path folder = GetMapOptionsFolder("", false, nullptr);
    const auto write = [&](const std::string& name, bool old) {
        std::ofstream(folder / name) << "partly written";
        if (old) fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    const std::vector<std::string> left = {"INSa1B2c3.tmp", "nmfQ9w8E7.tmp", ".hvZx12Yu.tmp"};
    for (const std::string& name : left) write(name, true);
    const std::vector<std::string> kept = {"INS-notes.tmp", "nmf12345.tmp", "nmfnotes.txt", "Europe.tmp",
                                           "nmfFresh1.tmp"};
    for (const std::string& name : kept) write(name, name != "nmfFresh1.tmp");
    fs::create_symlink(folder / "INS-notes.tmp", folder / "nmfLinked.tmp");
    fs::create_directory(folder / "INSfolder.tmp");
    ASSERT_TRUE(fs::remove(folder / ".installed"));  // killed as the mark was written

    std::vector<std::string> lines;
    EXPECT_TRUE(InstallDefaultMapOptions([&](const std::string& line) { lines.push_back(line); }, true));
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    EXPECT_TRUE(fs::is_symlink(folder / "nmfLinked.tmp"));
    EXPECT_TRUE(fs::is_directory(folder / "INSfolder.tmp"));
    EXPECT_TRUE(fs::is_regular_file(folder / ".installed"));
}

}  // namespace
}  // namespace halvarn
