#pragma once
// The map option lists of the windows: every saved map option's name in list order (ignoring
// case, numbers by value, discs west to east), optionally after a "(new)" entry.
#include <string>

class QComboBox;

namespace halvarn {

// The entry that starts a new map option.
inline constexpr const char* kNewMapOptionEntry = "(new)";

// Refills combo with the map options of the folder (baseFolder empty: the user's), creating
// the folder when asked, with "(new)" first when addNew. With keepSelection the entry that was
// selected is selected again when it is still listed (its text compared ignoring case). False
// without a combo box.
bool FillMapOptionCombo(QComboBox* combo, const std::string& baseFolder, bool keepSelection, bool create, bool addNew);
// Inserts text before the first entry from start on that sorts after it in list order (equal
// texts go after the existing ones); the new entry's index, -1 without a combo box.
int InsertSorted(QComboBox* combo, const std::string& text, int start);
// The entry whose text equals text ignoring case, -1 when none.
int FindMapOptionEntry(const QComboBox* combo, const std::string& text);

}  // namespace halvarn
