// The map option lists: the folder's ".crd" files in list order (ignoring case, numbers by
// value), "(new)" first, the selection kept across a refill.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <filesystem>
#include <fstream>

#include "navigation/map_options.h"
#include "navigation/ui/map_option_combo.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "map_option_combo_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

std::vector<std::string> Entries(const QComboBox& combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo.count(); ++i) entries.push_back(combo.itemText(i).toStdString());
    return entries;
}

TEST(MapOptionCombo, ListsTheFolderSortedWithNewFirstAndKeepsTheSelection) {
    App();
    test::TempDir base("options");
    const std::string folder = GetMapOptionsFolder(base.path().string(), true, nullptr);
    for (const char* name : {"B.crd", "a.crd", "C.CRD", "x.nmf"}) std::ofstream(folder + "/" + name).put('x');
    std::filesystem::create_directory(folder + "/D.crd");

    QComboBox combo;
    ASSERT_TRUE(FillMapOptionCombo(&combo, base.path().string(), false, false, true));
    EXPECT_EQ(Entries(combo), (std::vector<std::string>{"(new)", "a", "B", "C"}));
    EXPECT_EQ(combo.currentIndex(), -1);
    ASSERT_TRUE(FillMapOptionCombo(&combo, base.path().string(), false, false, false));
    EXPECT_EQ(Entries(combo), (std::vector<std::string>{"a", "B", "C"}));

    // The selection survives a refill that adds an entry before it, and is gone with its file.
    combo.setCurrentIndex(1);
    std::ofstream(folder + "/aa.crd").put('x');
    ASSERT_TRUE(FillMapOptionCombo(&combo, base.path().string(), true, false, true));
    EXPECT_EQ(combo.currentText().toStdString(), "B");
    EXPECT_EQ(combo.currentIndex(), 3);
    std::filesystem::remove(folder + "/B.crd");
    ASSERT_TRUE(FillMapOptionCombo(&combo, base.path().string(), true, false, true));
    EXPECT_EQ(combo.currentIndex(), -1);

    EXPECT_FALSE(FillMapOptionCombo(nullptr, base.path().string(), true, false, true));
}

TEST(MapOptionCombo, InsertSortedAndFindIgnoreCase) {
    App();
    QComboBox combo;
    combo.addItems({"(new)", "alps", "Europe"});
    EXPECT_EQ(InsertSorted(&combo, "europe", 1), 3);  // after the equal "Europe"
    EXPECT_EQ(InsertSorted(&combo, "Arctic", 1), 2);
    EXPECT_EQ(InsertSorted(&combo, "zone", 0), 5);
    EXPECT_EQ(Entries(combo), (std::vector<std::string>{"(new)", "alps", "Arctic", "Europe", "europe", "zone"}));
    EXPECT_EQ(FindMapOptionEntry(&combo, "ARCTIC"), 2);
    EXPECT_EQ(FindMapOptionEntry(&combo, "Arc"), -1);
    EXPECT_EQ(InsertSorted(nullptr, "x", 0), -1);

    // A disc saved in the manager goes among the discs by its longitude.
    QComboBox discs;
    discs.addItems({"(new)", "Disc 75.2W", "Disc 9.5E", "Disc 128.2E", "Europe"});
    EXPECT_EQ(InsertSorted(&discs, "Disc 45.5E", 1), 3);
    EXPECT_EQ(InsertSorted(&discs, "Disc 137.2W", 1), 1);
}

}  // namespace
}  // namespace halvarn
