/*
 * Keeps the combo boxes that list saved map options filled and sorted; a refill carries the
 * selection over by its text, since row numbers shift when options come or go.
 */
#include "navigation/ui/map_option_combo.h"

#include <QComboBox>

#include <algorithm>

#include "navigation/file_names.h"
#include "navigation/map_options.h"

namespace halvarn {

bool FillMapOptionCombo(QComboBox* combo, const std::string& baseFolder, bool keepSelection, bool create,
                        bool addNew) {
    if (!combo) return false;
    const std::string selected = keepSelection && combo->currentIndex() >= 0 ? combo->currentText().toStdString() : "";
    // Refilling would otherwise signal index changes that no user made.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const std::string& name : ListMapOptions(baseFolder, create)) combo->addItem(QString::fromStdString(name));
    if (addNew) combo->insertItem(0, kNewMapOptionEntry);
    // Qt selects the first item added to an empty combo box, so that automatic choice is undone
    // before the old one is restored.
    combo->setCurrentIndex(-1);
    if (keepSelection && !selected.empty()) combo->setCurrentIndex(FindMapOptionEntry(combo, selected));
    return true;
}

int InsertSorted(QComboBox* combo, const std::string& text, int start) {
    if (!combo) return -1;
    // A negative start counts as 0.
    int at = std::max(start, 0);
    while (at < combo->count() && CompareNamesInListOrder(combo->itemText(at).toStdString(), text) <= 0) ++at;
    combo->insertItem(at, QString::fromStdString(text));
    return at;
}

int FindMapOptionEntry(const QComboBox* combo, const std::string& text) {
    if (!combo) return -1;
    for (int i = 0; i < combo->count(); ++i)
        if (EqualsIgnoringCase(combo->itemText(i).toStdString(), text)) return i;
    return -1;
}

}  // namespace halvarn
