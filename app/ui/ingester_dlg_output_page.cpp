// The ingester page's "Output" tab: the presentation layer's settings page, which edits the
// outputs of the page's presentation settings copy in place.
#include <QTabWidget>

#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "pipeline/ingester.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"

namespace halvarn {

// The default page when the mission page made none.
void CIngesterDlg::CreatePresentationPage() {
    // The output kinds' dialogs are entered once, before the first page can open one.
    static const bool registered = [] {
        RegisterOutputKindDialogs();
        return true;
    }();
    (void)registered;
    if (!dynamic_cast<CPresentationLayerSettings*>(presentationSettings_.get())) return;
    if (!presentationPage_) presentationPage_ = new CPresentationLayerSettingsDlg(this, c_.pages);
    // A page made while the program is locked starts locked.
    presentationPage_->SetAccessLevel(GetAccessLevel());
    presentationPage_->SetLocked(IsLocked());
}

void CIngesterDlg::ShowPresentationSettings() {
    auto* copy = dynamic_cast<CPresentationLayerSettings*>(presentationSettings_.get());
    if (!copy) return;
    ingester_->GetPresentationLayerSettings(copy, false, nullptr);
    if (!presentationPage_) return;
    presentationPage_->GetValuesFrom(*copy);
    presentationPage_->ShowValues();
}

void CIngesterDlg::ApplyPresentationSettings() {
    auto* copy = dynamic_cast<CPresentationLayerSettings*>(presentationSettings_.get());
    if (!copy || !presentationPage_) return;
    presentationPage_->ReadValues();
    presentationPage_->PutValuesInto(copy);
    ingester_->SetPresentationLayerSettings(copy);
}

}  // namespace halvarn
