/*
 * Picks a preview for a product by its type code and hands the outcome to the base page's update.
 */
#include "app/ui/pellmore_dlg.h"

#include "presentation/available_data.h"

namespace halvarn {

CPellmoreDlg::CPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CIngesterDlg(id, temporaryFolder, parent) {}

bool CPellmoreDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) {
    if (product) {
        switch (product->m_nTypeCode) {
        case 0:
        case 1:
            pictureShown = LoadPicturePreview(product);
            break;
        case 2:
            textShown = LoadTextPreview(product);
            break;
        // Other codes, like a null product, pass the caller's two flags on unchanged.
        default:
            break;
        }
    }
    return CIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

}  // namespace halvarn
