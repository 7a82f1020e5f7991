/*
 * Declares the demo dialog with its controls as public members, so that code holding the dialog
 * can reach each one directly.
 */
#pragma once
// A dialog that holds every control of the toolkit, as the system's pages combine them.
#include "foundation/ui/sticky_dlg.h"

class QLabel;
class QTableWidget;

namespace halvarn {

class CColourPicker;
class CCustomControl;
class CHotTrackButton;
class CSlimlineSliderControl;
class CThemedButton;
class CThemedCheckBoxButton;
class CThemedEdit;
class CThemedStatic;
class CToolTipManager;

class DemoToolkitDialog : public CModalSettingsDlg {
    Q_OBJECT
public:
    explicit DemoToolkitDialog(QWidget* parent = nullptr);
    void InitControls() override;
    void UpdateControlStates() override;

    // These pointers do not own the controls, and apart from tips the constructor sets them all.
    CThemedButton* apply = nullptr;
    CThemedCheckBoxButton* record = nullptr;
    CHotTrackButton* alarms = nullptr;
    CHotTrackButton* lock = nullptr;
    CThemedEdit* host = nullptr;
    CThemedEdit* folder = nullptr;
    CThemedStatic* status = nullptr;
    CSlimlineSliderControl* level = nullptr;
    // Held by its base type, as the drawing subclass is local to the source file.
    CCustomControl* graph = nullptr;
    QLabel* graphReport = nullptr;
    QLabel* checkBoxes = nullptr;
    CColourPicker* colour = nullptr;
    QTableWidget* overlays = nullptr;
    // Null until InitControls has run.
    CToolTipManager* tips = nullptr;
};

}  // namespace halvarn
