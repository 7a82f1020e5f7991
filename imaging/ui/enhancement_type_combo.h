#pragma once
// The enhancement type choice of the image output jobs.
class QComboBox;

namespace halvarn {

// Empties the combo box and adds the six enhancement type names in type order, so that an
// item's index is its type. False without a combo box.
bool FillEnhancementTypeCombo(QComboBox* combo);

}  // namespace halvarn
