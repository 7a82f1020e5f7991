#pragma once
// The main window's tab control: one tab per ingester page, found by ingester id. Each tab
// carries the ingester's name and one of six images (0 stopped, 1 starting or in transition,
// 2 to 5 shown in turn while the ingester runs).
#include <array>
#include <string>

#include <QIcon>
#include <QTabWidget>

#include "app/ingester_tab_table.h"

namespace halvarn {

class CIngesterTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    explicit CIngesterTabCtrl(QWidget* parent = nullptr);

    // The index of the id's tab (an existing one is kept), or -1.
    int InsertIngesterTab(int id, const std::string& name, int afterId, QWidget* page);
    bool RemoveIngesterTab(int id);
    int GetIndexOfId(int id) const { return table_.GetIndexOfId(id); }
    int GetIdAt(int index) const { return table_.GetIdAt(index); }
    int GetCurrentId() const { return table_.GetIdAt(currentIndex()); }
    void SelectIngesterTab(int id);
    void ForgetAllIds() { table_.ForgetAllIds(); }
    void SetTabImage(int id, int image);

private:
    CIngesterTabTable table_;
    std::array<QIcon, 10> images_;
};

}  // namespace halvarn
