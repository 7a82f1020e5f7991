// The missions' "Output" pages as one table: a map overlays folder chosen on a page reaches
// the outputs of its mission that draw overlays at once, in the page's settings copy, and no
// other output; the plain page of GK-2A UHRIT and MTG LI writes it into the overlays only.
// A cancelled choice changes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "../mission_presentation_tables.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "navigation/overlays.h"

namespace halvarn {
namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "mission_presentation_layer_settings_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Answers the folder chooser as an operator would: a folder, or Cancel (empty).
struct ScriptedChooser : CFolderChooser {
    explicit ScriptedChooser(std::string answer) : answer(std::move(answer)) {}
    bool Run(QWidget*, const std::string&, std::string* chosen) override {
        if (answer.empty()) return false;
        *chosen = answer;
        return true;
    }
    std::string answer;
};

using PageMaker = std::function<std::unique_ptr<CPresentationLayerSettingsDlg>()>;
template <class T>
PageMaker Page() {
    return [] { return std::make_unique<T>(); };
}

// Each mission's page class, and what choosing a folder on it reaches where it differs from a
// copy of the settings (the plain page writes nothing).
struct PageCase {
    PageMaker make;
    bool plain = false;
};

const std::map<std::string, PageCase>& Pages() {
    static const std::map<std::string, PageCase> pages = {
        {"MSG", {Page<CMSGXRITPresentationLayerSettingsDlg>()}},
        {"EUMETCast Other", {Page<CEUMETCastSAFPresentationLayerSettingsDlg>()}},
        {"GOES LRIT", {Page<CGOESLRITPresentationLayerSettingsDlg>()}},
        {"GOES HRIT", {Page<CGOESHRITPresentationLayerSettingsDlg>()}},
        {"Electro-L", {Page<CElectroXRITPresentationLayerSettingsDlg>()}},
        {"HimawariCast", {Page<CHimawariCastXRITPresentationLayerSettingsDlg>()}},
        {"GK-2A LRIT and HRIT", {Page<CGK2AXRITPresentationLayerSettingsDlg>()}},
        {"GK-2A UHRIT", {Page<CPresentationLayerSettingsDlg>(), true}},
        {"COMS", {Page<CCOMSXRITPresentationLayerSettingsDlg>()}},
        {"MTG FCI", {Page<CMTGFCIPresentationLayerSettingsDlg>()}},
        {"MTG LI", {Page<CPresentationLayerSettingsDlg>(), true}},
    };
    return pages;
}

TEST(MissionOutputPages, ChosenOverlayFolderReachesTheMissionsOutputsAtOnce) {
    App();
    test::RegisterStandIns();
    ASSERT_EQ(Pages().size(), test::Missions().size());
    for (const test::Mission& mission : test::Missions()) {
        SCOPED_TRACE(mission.name);
        const PageCase& page = Pages().at(mission.name);
        std::unique_ptr<CPresentationLayerSettings> settings = mission.settings();
        std::unique_ptr<CPresentationLayerSettingsDlg> dlg = page.make();
        ScriptedChooser chooser("/srv/overlays");
        dlg->SetFolderChooser(&chooser);
        dlg->Create();
        dlg->GetValuesFrom(*settings);
        dlg->ShowValues();

        ASSERT_TRUE(dlg->BrowseMapOverlaysPath());
        EXPECT_EQ(dlg->GetOverlays().folder, "/srv/overlays");
        EXPECT_EQ(dlg->GetControls().folder->text().toStdString(), "/srv/overlays");
        std::string wrong;
        EXPECT_EQ(test::HandedTo(settings->outputs, "/srv/overlays", &wrong),
                  page.plain ? test::Outputs{} : mission.overlayReceivers);
        EXPECT_EQ(wrong, "");
        dlg->PutValuesInto(settings.get());
        EXPECT_EQ(settings->previewOverlays.folder, "/srv/overlays");
    }
}

TEST(MissionOutputPages, CancelledChoiceKeepsFolderAndHandsNothingOver) {
    App();
    test::RegisterStandIns();
    CMSGXRITPresentationLayerSettings settings;
    CMSGXRITPresentationLayerSettingsDlg dlg;
    ScriptedChooser chooser("");
    dlg.SetFolderChooser(&chooser);
    dlg.Create();
    settings.previewOverlays.folder = "/srv/before";
    dlg.GetValuesFrom(settings);
    dlg.ShowValues();
    EXPECT_FALSE(dlg.BrowseMapOverlaysPath());
    EXPECT_EQ(dlg.GetOverlays().folder, "/srv/before");
    EXPECT_EQ(test::HandedTo(settings.outputs, "", nullptr), test::Outputs{});
}

TEST(MissionOutputPages, PageWithoutOutputSettingsOnlyTakesTheFolder) {
    App();
    CMSGXRITPresentationLayerSettingsDlg dlg;
    ScriptedChooser chooser("/srv/overlays");
    dlg.SetFolderChooser(&chooser);
    dlg.Create();
    EXPECT_TRUE(dlg.BrowseMapOverlaysPath());
    EXPECT_EQ(dlg.GetOverlays().folder, "/srv/overlays");
}

}  // namespace
}  // namespace halvarn
