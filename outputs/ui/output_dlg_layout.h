#pragma once
// Output job dialogs with a preview show it to the right of the common controls, so that the
// dialog stays within a laptop's screen height.
class QLabel;
class QLayout;
class QWidget;

namespace halvarn {

class CDataOutputJobDlg;

// Moves everything of the dialog's top layout but its last item (OK and Cancel) into a left
// column and puts side to the right of it, taking the spare width.
void PlaceBesideCommonControls(QWidget* dialog, QLayout* side);

// A label after the own file name's edit of the "Save" group, showing the output's extension.
QLabel* AddExtensionLabel(const CDataOutputJobDlg& dialog);

}  // namespace halvarn
