// Two instances under one account with other settings folders and one TMPDIR: the second's
// page opening (which deletes its ingester's left-over working files) leaves the working files
// of the first, running and holding the real Meteosat cycle, alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "pipeline/ingester.h"
#include "support/ingester_runs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

TEST(WorkingFolderInstances, AnInstanceWithOtherSettingsLeavesTheFirstsWorkingFilesAlone) {
    const fs::path real = test::SharedDir() / "testdata/msg";
    if (!fs::exists(real)) GTEST_SKIP() << "no shared test data";
    RegisterProgramClasses();
    test::TempDir dir;
    const std::string store = std::getenv("HALVARN_REGISTRY");
    const std::string temporaryFolder = std::getenv("TMPDIR");
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);

    setenv("HALVARN_REGISTRY", (dir / "first/registry.sqlite").c_str(), 1);
    const std::string firstFolder = MakePrivateTemporaryFolder();
    std::unique_ptr<CIngester> first = CreateIngester(2, firstFolder);
    ASSERT_TRUE(first);
    first->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    ASSERT_TRUE(SetUpNewIngester(*first, 2, false, nullptr));
    ASSERT_TRUE(first->Start(true, false, false));
    ASSERT_TRUE(WaitFor([&] { return first->AreAllLayersRunning(); }, 10));
    for (const auto& e : fs::directory_iterator(real))
        fs::copy_file(e.path(), GetDefaultReceivedFolder() / e.path().filename());
    // The decompressed segments the tree keeps in the working folder.
    auto working = [&] {
        std::vector<std::string> names;
        for (const std::string& name : test::FileNamesBelow(first->GetWorkingFolder()))
            if (name.find("-000008___-") != std::string::npos) names.push_back(name);
        return names;
    };
    ASSERT_TRUE(WaitFor([&] { return working().size() == 3; }, 60)) << testing::PrintToString(working());

    // The second instance, with its own settings folder, opens its page.
    setenv("HALVARN_REGISTRY", (dir / "second/registry.sqlite").c_str(), 1);
    const std::string secondFolder = MakePrivateTemporaryFolder();
    std::unique_ptr<CIngester> second = CreateIngester(2, secondFolder);
    ASSERT_TRUE(second);
    EXPECT_NE(second->GetWorkingFolder(), first->GetWorkingFolder());
    EXPECT_TRUE(second->DeleteLeftOverFiles());

    EXPECT_EQ(working().size(), 3u) << testing::PrintToString(working());
    EXPECT_TRUE(StopIngesterBounded(*first, 30000));
    setenv("TMPDIR", temporaryFolder.c_str(), 1);
    setenv("HALVARN_REGISTRY", store.c_str(), 1);
}

}  // namespace
}  // namespace halvarn
