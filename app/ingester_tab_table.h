#pragma once
// The table beside the main window's tabs: which tab index belongs to which ingester id.
// It holds exactly the ids that have a tab, with their current indexes, unless emptied.
#include <map>

namespace halvarn {

class CIngesterTabTable {
public:
    // Where a new tab goes among count tabs: behind afterId's tab when afterId > 0 (the
    // front when that id has no tab), the front for 0, the end for a negative afterId.
    int PositionFor(int afterId, int count) const;
    // A tab was inserted for id at index: later indexes move up by one.
    void Inserted(int id, int index);
    // The id's tab was removed: later indexes move down by one. False when it had none.
    bool Removed(int id);
    int GetIndexOfId(int id) const;  // -1 without a tab
    int GetIdAt(int index) const;    // 0 when no id has that index
    void ForgetAllIds() { indexes_.clear(); }
    bool Empty() const { return indexes_.empty(); }

private:
    std::map<int, int> indexes_;  // id -> tab index
};

}  // namespace halvarn
