// The presentation layer's settings in the registry store, and its status with the tree copy.
#include <gtest/gtest.h>

#include "navigation/overlays.h"

#include <memory>
#include <string>

#include "foundation/registry_helpers.h"
#include "navigation/overlays.h"
#include "platform/registry.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"
#include "presentation/xrit_available_data.h"
#include "support/test_env.h"
#include "fake_file.h"

namespace halvarn {
namespace {

// Checks that settings survive the trip through the registry store and that a status object copies
// its product tree only where the target has one. The settings test works on one key from start to
// end, so its steps build on each other: the first load writes defaults, a second object reads
// them back, then hand-written values are loaded and saved. The status test reuses one target
// through a full, an empty and a full source again.
constexpr const char* kKey = "Software\\Morvane\\Halvarn\\Test LRIT\\Output";

// Reads a value straight from the store, past the settings class. The two odd results tell
// failures apart: 0xDEAD means the key did not open, 0xBEEF that it opened without that value.
uint32_t Dword(const std::string& key, const char* name) {
    HKEY handle = nullptr;
    uint32_t value = 0xDEAD;
    if (OpenRegistryKey(RegCurrentUser(), key, &handle, nullptr, false) != 0) return value;
    if (!RegistryValueExists(handle, name)) value = 0xBEEF;
    else ReadRegistryDword(handle, name, &value, 0);
    CloseRegistryKey(handle);
    return value;
}

TEST(PresentationLayerSettings, AFirstLoadFillsTheStoreWithTheDefaults) {
    CPresentationLayerSettings settings;
    settings.Load(RegCurrentUser(), kKey, true, nullptr);
    // Checked before Save, so the values found here were written by Load itself.
    EXPECT_EQ(Dword(kKey, "Preview width"), 800u);
    EXPECT_EQ(Dword(kKey, "Archive previews"), 1u);
    ASSERT_TRUE(settings.Save(RegCurrentUser(), kKey, nullptr));

    CPresentationLayerSettings loaded;
    // Moves the object away from the defaults first, so the checks below pass only if Load really
    // restores the four overlays and the grid flag.
    loaded.previewOverlays.RemoveAllOverlays();
    loaded.previewOverlays.gridsEnabled = true;
    EXPECT_TRUE(loaded.Load(RegCurrentUser(), kKey, false, nullptr));
    EXPECT_FALSE(loaded.previewOverlays.gridsEnabled);
    // Must stop the test on a mismatch, because the loop below indexes four entries.
    ASSERT_EQ(loaded.previewOverlays.overlays.size(), 4u);
    const struct {
        const char* name;
        uint32_t colour;
    } expected[] = {{"Preview borders", 0x0000FF},
                    {"Preview lakes", 0xFF0000},
                    {"Preview coastlines", 0x00FF00},
                    {"Preview Antarctica", 0x00FF00}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded.previewOverlays.overlays[i].name, expected[i].name);
        EXPECT_EQ(loaded.previewOverlays.overlays[i].colour, expected[i].colour);
        EXPECT_TRUE(loaded.previewOverlays.overlays[i].enabled);
        // The program ships each one, so default previews get their coasts and borders.
        EXPECT_FALSE(COverlays::FindOverlayFile(loaded.previewOverlays.folder, expected[i].name).empty())
            << expected[i].name;
    }

    // Any non-zero flag reads as on and is saved back as 1; the width as it is.
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), kKey, &key, nullptr, false), 0);
    WriteRegistryDword(key, "Archive previews", 5);
    WriteRegistryDword(key, "Preview width", 640);
    CloseRegistryKey(key);
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_TRUE(loaded.archivePreviews);
    EXPECT_EQ(loaded.previewWidth, 640u);
    ASSERT_TRUE(loaded.Save(RegCurrentUser(), kKey, nullptr));
    EXPECT_EQ(Dword(kKey, "Archive previews"), 1u);

    // A copy takes the overlays and the outputs along.
    loaded.outputs.GetOrAddType(0, "Image data");
    CPresentationLayerSettings copy;
    copy = loaded;
    EXPECT_EQ(copy.previewWidth, 640u);
    // Still four after two loads into the same object: a load replaces the overlays and does not
    // append to them.
    EXPECT_EQ(copy.previewOverlays.overlays.size(), 4u);
    EXPECT_NE(copy.outputs.FindType(0), nullptr);
}

TEST(PresentationLayerStatus, CarriesALightCopyOfTheTree) {
    test::TempDir dir;
    CPresentationLayerStatus source, target, bare;
    source.SetTreeCopy(std::make_unique<CXRITAvailableData>("Source"));
    target.SetTreeCopy(std::make_unique<CXRITAvailableData>("Target"));
    ASSERT_TRUE(source.GetTreeCopy()->AddFile(new test::FakeFile({.path = (dir / "f").string()})));
    // The fake file sets only its path, so these names are its defaults; finding them shows the
    // source's content reached the target's own tree.
    target = source;
    EXPECT_TRUE(target.GetTreeCopy()->FindLatestProduct("MSG4", 0, "Full disk", "VIS006"));
    bare = source;  // no tree copy: only the base part
    EXPECT_EQ(bare.GetTreeCopy(), nullptr);
    target = bare;  // a null source empties the copy
    EXPECT_TRUE(target.GetTreeCopy()->Services().empty());
    // Fills the tree again, so that Reset has something to clear. Reset empties the tree but keeps
    // the object, which the next line dereferences.
    target = source;
    target.Reset();
    EXPECT_TRUE(target.GetTreeCopy()->Services().empty());
}

}  // namespace
}  // namespace halvarn
