#pragma once
// The pages of the ingesters of xRIT files: images (file type codes 0 and 1) are previewed as
// pictures and texts (code 2) as text.
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"  // for the page's inline tab pointer

namespace halvarn {

class CPellmoreDlg : public CIngesterDlg {
    Q_OBJECT
public:
    CPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);

    bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) override;
};

}  // namespace halvarn
