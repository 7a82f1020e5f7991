/*
 * Keeps an id-to-index map in step with a row of tabs by shifting the stored indexes on insertion
 * and removal, so the calls must come in the order in which the tabs themselves change.
 */
#include "app/ingester_tab_table.h"

namespace halvarn {

int CIngesterTabTable::PositionFor(int afterId, int count) const {
    if (afterId < 0) return count;
    if (afterId == 0) return 0;
    const int after = GetIndexOfId(afterId);
    return after < 0 ? 0 : after + 1;
}

void CIngesterTabTable::Inserted(int id, int index) {
    // Shifting comes before storing, so the new entry is not moved itself: with 7 at 0 and 9 at 1,
    // inserting 4 at 1 leaves 7 at 0, 4 at 1 and 9 at 2.
    for (auto& [other, at] : indexes_)
        if (at >= index) ++at;
    indexes_[id] = index;
}

bool CIngesterTabTable::Removed(int id) {
    const auto it = indexes_.find(id);
    if (it == indexes_.end()) return false;
    const int index = it->second;
    indexes_.erase(it);
    for (auto& [other, at] : indexes_)
        if (at > index) --at;
    return true;
}

int CIngesterTabTable::GetIndexOfId(int id) const {
    const auto it = indexes_.find(id);
    return it == indexes_.end() ? -1 : it->second;
}

int CIngesterTabTable::GetIdAt(int index) const {
    for (const auto& [id, at] : indexes_)
        if (at == index) return id;
    return 0;
}

}  // namespace halvarn
