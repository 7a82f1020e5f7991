/*
 * Refills a combo box with the enhancement names in type order, so an item's index is its type
 * number.
 */
#include "imaging/ui/enhancement_type_combo.h"

#include <QComboBox>

#include "imaging/image_enhancement.h"

namespace halvarn {

bool FillEnhancementTypeCombo(QComboBox* combo) {
    if (!combo) return false;
    combo->clear();
    for (int32_t type = 0; type < kEnhancementTypeCount; ++type)
        combo->addItem(QString::fromStdString(GetEnhancementTypeName(type)));
    return true;
}

}  // namespace halvarn
