/*
 * Checks that filling a combo box refuses null and replaces old items with the type names in
 * order, so an item's index is its type.
 */
#include "imaging/ui/enhancement_type_combo.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include "imaging/image_enhancement.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

TEST(EnhancementTypeCombo, ItemIndexIsTheType) {
    test::UiApp();
    EXPECT_FALSE(FillEnhancementTypeCombo(nullptr));
    QComboBox combo;
    combo.addItem("left over");
    ASSERT_TRUE(FillEnhancementTypeCombo(&combo));
    ASSERT_EQ(combo.count(), kEnhancementTypeCount);
    // Spelled out because comparing with GetEnhancementTypeName alone would miss a change of order
    // or wording there.
    const char* names[] = {"Linear", "Min-max", "Histogram equalisation", "Gaussian", "Sine", "Cosine"};
    for (int type = 0; type < kEnhancementTypeCount; ++type) {
        EXPECT_EQ(combo.itemText(type).toStdString(), GetEnhancementTypeName(type));
        EXPECT_EQ(combo.itemText(type).toStdString(), names[type]);
    }
}

}  // namespace
}  // namespace halvarn
