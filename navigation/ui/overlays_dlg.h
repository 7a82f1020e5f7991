#pragma once
// The "Overlay settings" dialog: whether overlays are made, the major and minor grid lines,
// and the ordered list of overlay files, each row edited in place (name, colour, style,
// width). The dialog edits a working copy: OK copies it into the owner's record, Cancel
// leaves the record as it was (the reset buttons too only change the working copy).
#include <string>
#include <vector>

#include <QTableWidget>

#include "foundation/ui/sticky_dlg.h"
#include "navigation/overlays.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace halvarn {

class CColourPicker;

// Fills a combo box with "Solid", "Dash", "Dot" (or "Thin", "Medium", "Thick") and a drawn
// line of that kind as each item's icon.
void FillOverlayStyleCombo(QComboBox* combo);
void FillOverlayWidthCombo(QComboBox* combo);

// The overlay rows: column 0 the enabled check box, 1 the row number, 2 to 5 live controls.
class COverlaysListCtrl : public QTableWidget {
    Q_OBJECT
public:
    enum Column { kCheck = 0, kNumber, kName, kColour, kStyle, kWidth, kColumns };

    explicit COverlaysListCtrl(QWidget* parent = nullptr);
    void Setup();
    // The names of the ".qol" files in the folder (regular files only), in the order found.
    bool FillOverlayNames(const std::string& folder);
    const std::vector<std::string>& GetOverlayNames() const { return names_; }
    void SetOverlays(const COverlays& overlays);
    void GetOverlays(COverlays* overlays) const;
    // A new row at position (clamped to 0..rows) from the overlay or a default one; the row.
    int InsertRow(int position, const COverlay* overlay, bool select);
    // Row -1: the selected one.
    bool DeleteRow(int row);
    // delta INT_MIN / INT_MAX: to the first / last row.
    bool MoveRow(int row, int delta);
    int GetSelectedRow() const;
    void SelectRow(int row);
    COverlay GetRow(int row) const;

protected:
    bool event(QEvent* event) override;

private:
    void SetRow(int row, const COverlay& overlay);
    void Renumber();
    std::vector<std::string> names_;
};

class COverlaysDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    explicit COverlaysDlg(QWidget* parent = nullptr);
    ~COverlaysDlg() override;

    // The record edited (not owned; must outlive the dialog) and, optionally, what "Reset to
    // defaults..." restores. Both default copies take the edited record's folder.
    void SetOverlays(COverlays* edited, const COverlays* userDefaults = nullptr);
    void ShowResetToDefaults(bool show);
    void SetCaption(const std::string& caption);

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    void OnOK() override;
    void OnResize(int dx, int dy) override;

    // Commands (as the buttons and the context menu run them).
    void OnAddOverlay(bool below = false);
    void OnDeleteOverlay();
    void OnMove(int delta);
    void OnResetToFactoryDefaults();
    void OnResetToDefaults();

    // For tests and the owner.
    COverlaysListCtrl* List() { return list_; }
    const COverlays& WorkingCopy() const { return working_; }
    QCheckBox* createCheck_ = nullptr;
    QCheckBox* majorCheck_ = nullptr;
    QCheckBox* minorCheck_ = nullptr;
    QComboBox* majorSpacing_ = nullptr;
    QComboBox* minorSpacing_ = nullptr;
    QComboBox* majorStyle_ = nullptr;
    QComboBox* majorWidth_ = nullptr;
    QComboBox* minorStyle_ = nullptr;
    QComboBox* minorWidth_ = nullptr;
    CColourPicker* majorColour_ = nullptr;
    CColourPicker* minorColour_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* toTopButton_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QPushButton* toBottomButton_ = nullptr;
    QPushButton* resetFactoryButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;

    // The spacing texts as the lists show them ("10.0°", "2.5°", "0.25°").
    static std::string MajorSpacingText(double frequency);
    static std::string MinorSpacingText(double frequency);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildWindow();
    void ShowContextMenu(const QPoint& at);

    COverlays* edited_ = nullptr;
    COverlays working_;
    COverlays userDefaults_;
    COverlays factoryDefaults_;
    bool showReset_ = false;
    std::string caption_;
    bool built_ = false;
    bool controlsMade_ = false;
    bool notifications_ = true;
    COverlaysListCtrl* list_ = nullptr;
};

}  // namespace halvarn
