// The product lists of the mission Tolma image job dialogs on real GOES-R files filed in the
// "Other" tree: the SAF netCDF kind offers only products whose latest product came from the ABI
// level 1b service (2), the MTG FCI kind every product the data type holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/message_box.h"
#include "missions/eumetcast_saf_available_data.h"
#include "missions/eumetcast_saf_file.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/ui/saf_tolma_image_output_job_dlg.h"
#include "presentation/ui/output_dialogs.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The test skips when this folder is absent, so a checkout without the shared data still passes.
const fs::path kGoesR = fs::path(HALVARN_SHARED_DIR) / "testdata" / "goesr";

// QApplication keeps references to argc and argv for its whole life, hence the statics. A process
// may hold one application object, so later calls return the first, which is left undeleted.
QApplication* App() {
    static int argc = 1;
    static char name[] = "mission_image_filters_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// What the tree made of one file, kept so that a job and the expected result can be built from it
// later. The service code is -1 until the filed product's own code is read.
struct Filed {
    std::string service, subType, product;
    int32_t type = 0, serviceCode = -1;
};

TEST(MissionImageFilters, SafOffersOnlyAbiLevel1bAndFciEveryLatestProduct) {
    App();
    if (!fs::exists(kGoesR)) GTEST_SKIP() << "no shared test data";
    RegisterOutputKindDialogs();
    // No dialog should complain here, so a message box counts as a failure. Answering OK at once
    // keeps the run from waiting for a user.
    SetMessageBoxHandler([](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
        ADD_FAILURE() << "message box: " << text;
        return kIdOk;
    });
    test::TempDir dir;
    CEUMETCastSAFAvailableData tree(dir.path().string());
    std::vector<Filed> filed;
    for (const char* name : {"OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc",
                             "OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc",
                             "OR_ABI-L2-FDCC-M6_G17_s20193002001196_e20193002003569_c20193002004132.nc"}) {
        // The tree works in the temporary folder, so the shared test data stays as it is.
        fs::copy_file(kGoesR / name, dir / name);
        auto* file = new CEUMETCastSAFFile;
        ASSERT_TRUE(file->Open((dir / name).string(), false));
        Filed f{file->GetSourceName(true), file->GetSubtypeName(true), "", file->GetTypeCode(true), -1};
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(file, &touched)) << name;
        ASSERT_FALSE(touched.empty());
        // The name and service code come from the product the tree filed, because the dialogs look
        // at the tree and not at the file.
        f.product = touched[0]->m_strName;
        f.serviceCode = touched[0]->m_nServiceCode;
        filed.push_back(f);
    }
    // The expectations below rest on this split: two level 1b products with code 2 and one level 2
    // product with another code. Were the codes alike, the filter could do nothing and the test
    // would still pass.
    ASSERT_EQ(filed[0].serviceCode, 2);
    ASSERT_EQ(filed[1].serviceCode, 2);
    ASSERT_NE(filed[2].serviceCode, 2);

    CEUMETCastSAFNetCDFTolmaImageOutputSettings safSettings;
    CMTGFCITolmaImageOutputSettings fciSettings;
    // The two flags say whether a kind should offer products of service 2 and products of other
    // services.
    const struct {
        const CDataOutputSettings* settings;
        bool level1b, level2;
    } kinds[] = {{&safSettings, true, false}, {&fciSettings, true, true}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.settings->GetOutputTypeId());
        for (size_t i = 0; i < filed.size(); ++i) {
            SCOPED_TRACE(filed[i].product);
            std::unique_ptr<CDataOutputJob> job(k.settings->CreateJob());
            // Service and subtype are set to those of the file before SetUp, so that the dialog
            // lists the products of that branch of the tree.
            job->service = filed[i].service;
            job->subType = filed[i].subType;
            std::unique_ptr<CDataOutputJobDlg> dlg(CreateOutputJobDlg(*k.settings));
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dynamic_cast<CEUMETCastSAFTolmaImageOutputJobDlg*>(dlg.get()) != nullptr, k.settings == &safSettings);
            ASSERT_TRUE(dlg->SetUp(&tree, filed[i].type, k.settings, job.get()));
            dlg->show();
            const bool offered = dlg->ProductCombo()->findText(QString::fromStdString(filed[i].product)) >= 0;
            // For the third file, whose code is not 2, the SAF kind expects level2 = false and the
            // FCI kind level2 = true. For the first two, both kinds expect true.
            EXPECT_EQ(offered, filed[i].serviceCode == 2 ? k.level1b : k.level2);
            dlg->hide();
        }
    }
    // The handler outlives the test unless it is taken out, and would then report failures for
    // message boxes of later tests.
    SetMessageBoxHandler({});
}

}  // namespace
}  // namespace halvarn
