#pragma once
// What the image job dialog tests share: the real COMS-1 infra-red product (four LRIT segments,
// 1547 x 1234 pixels) filed in a COMS tree with its 800-pixel preview and navigation, the
// program's output kinds and dialogs registered, and message boxes answered by a script that
// keeps every text shown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ui/message_box.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "navigation/overlays.h"
#include "outputs/pgm_output.h"
#include "outputs/tolma_image_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/xrit_tolma_image_output.h"
#include "presentation/available_data.h"
#include "support/test_env.h"

namespace halvarn::test {

inline QApplication* ImageDialogApp() {
    static int argc = 1;
    static char name[] = "image_output_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A click on a check box or radio button lands on its indicator (its middle may lie past the
// text, where a click does nothing).
inline void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

inline const std::filesystem::path& ComsData() {
    static const std::filesystem::path path = std::filesystem::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
    return path;
}

class ComsImageJobs : public ::testing::Test {
protected:
    static constexpr int kColumns = 1547, kLines = 1234;

    void SetUp() override {
        ImageDialogApp();
        if (!std::filesystem::exists(ComsData())) GTEST_SKIP() << "no shared test data";
        RegisterCOMSXRITClasses();
        RegisterTolmaImageOutputs();
        RegisterXRITTolmaImageOutputs();
        RegisterPGMOutputs();
        RegisterOutputKindDialogs();
        SetMessageBoxHandler([this](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
            messages.push_back(text);
            return answer;
        });
        tree.SetUpdatePreviews(true);
        // The previews get their map overlay too.
        tree.SetOverlays(&overlays);
        for (int segment = 1; segment <= 4; ++segment) {
            const std::string name = "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit";
            std::filesystem::copy_file(ComsData() / name, dir / name);
            auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
            ASSERT_TRUE(file->Open((dir / name).string(), false));
            service = file->GetSourceName(true);
            subType = file->GetSubtypeName(true);
            type = file->GetTypeCode(true);
            time = file->GetTime(true);
            std::vector<CAvailableDataProduct*> touched;
            ASSERT_TRUE(tree.AddFile(file, &touched));
            ASSERT_FALSE(touched.empty());
            product = touched[0]->m_strName;
        }
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    CAvailableDataProduct* Product(const std::string& name) {
        CAvailableDataProduct* found = nullptr;
        return tree.FindLatestProduct(service, type, subType, name, &found) ? found : nullptr;
    }

    TempDir dir;
    COverlays overlays;
    CCOMSXRITAvailableData tree{dir.path().string()};
    std::string service, subType, product;
    int32_t type = 0;
    int64_t time = 0;
    std::vector<std::string> messages;
    int answer = kIdOk;
};

}  // namespace halvarn::test
