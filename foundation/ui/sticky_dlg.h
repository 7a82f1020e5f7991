#pragma once
// Dialogs that remember where the operator left them: the sticky dialog (a settings dialog with
// a placement), the modal settings dialog that reads its values back on OK, and the modeless
// status window that tells its owner when it is shown or hidden.
#include <string>

#include "foundation/ui/settings_dlg.h"
#include "foundation/ui/sticky_placement.h"

class QLabel;
class QTableWidget;
class QTreeWidget;

namespace halvarn {

class CStickyDlg : public CSettingsDlg {
    Q_OBJECT
public:
    explicit CStickyDlg(QWidget* parent = nullptr);

    // Set by the owner before the window is made.
    void SetStickyKey(HKEY root, const std::string& key) { placement_.SetKey(root, key); }
    const std::string& GetStickyKey() const { return placement_.GetKey(); }
    HKEY GetStickyRoot() const { return placement_.GetRoot(); }
    void SetRememberPosition(bool remember) { placement_.SetRememberPosition(remember); }
    void SetResizable(bool resizable) { placement_.SetResizable(resizable); }
    void SetRememberShowCommand(bool remember) { placement_.SetRememberShowCommand(remember); }
    void SetFixedWidth(bool fixed) { placement_.SetFixedWidth(fixed); }
    void SetFixedHeight(bool fixed) { placement_.SetFixedHeight(fixed); }
    CStickyPlacement& GetPlacement() { return placement_; }

    // Restores the placement; overrides call it after their own set-up.
    void InitControls() override;
    // The client area changed by (dx, dy); the base does nothing.
    virtual void OnResize(int dx, int dy);
    // OK and Cancel close the dialog.
    virtual void OnOK();
    virtual void OnCancel();

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    void DoDataExchange(bool saving) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CStickyPlacement placement_;
};

// Run modally: shows its values when it opens and reads them back on OK.
class CModalSettingsDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CModalSettingsDlg(QWidget* parent = nullptr);
    void OnOK() override;

protected:
    bool OnInitDialog() override;
};

// A modeless status window; its placement lies under its owner's key and its caption.
class CStatusDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CStatusDlg(QWidget* parent = nullptr);

    // The window told (by statusShown) when this one is shown or hidden.
    void SetNotifyWindow(QObject* window) { statusNotify_ = window; }
    QObject* GetStatusNotifyWindow() const { return statusNotify_; }
    void InitControls() override;

    // Replace a text only when it differs from what is shown; true when it changed.
    static bool SetWindowTextIfChanged(QWidget* window, const std::string& text, bool update);
    static bool SetListItemTextIfChanged(QTableWidget* list, int item, int subItem, const std::string& text,
                                         bool update);
    static bool SetListItemTextIfChanged(QTreeWidget* list, int item, int subItem, const std::string& text,
                                         bool update);

signals:
    // Queued to the owner: shown true when the window was shown, false when hidden or closed.
    void statusShown(halvarn::CStatusDlg* window, bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PostShown(bool shown);
    QPointer<QObject> statusNotify_;
};

}  // namespace halvarn
