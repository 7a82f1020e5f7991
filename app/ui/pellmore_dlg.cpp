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
        default:
            break;
        }
    }
    return CIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

bool CPellmoreDlg::IsXRITIngester(int id) {
    switch (id) {
    case 1: case 2:            // EUMETCast LRIT, HRIT
    case 5: case 14:           // GOES LRIT, HRIT
    case 10: case 11:          // Electro LRIT, HRIT
    case 12: case 13:          // HimawariCast LRIT, HRIT
    case 15: case 16: case 17: // GK-2A LRIT, HRIT, UHRIT
        return true;
    default:
        return false;
    }
}

}  // namespace halvarn
