#pragma once
// The base of nearly every window of the system: a lock flag and an access level that decide
// which controls are enabled, fixed virtual steps to show values, read them back and refresh
// control states, a change notice to the owner, and the validations that the pages share.
#include <QDialog>
#include <QPointer>
#include <string>

class QLineEdit;
class QSpinBox;

namespace halvarn {

// Access levels of the application's access lock.
enum AccessLevel : int { kAccessNormal = 0, kAccessAdvanced = 1, kAccessEngineer = 2 };

// A folder chooser run by CSettingsDlg::ChooseFolder; the system's own chooser derives from it.
class CFolderChooser {
public:
    virtual ~CFolderChooser() = default;
    // Runs the chooser modally, starting at initial; true on OK with the chosen folder set.
    virtual bool Run(QWidget* parent, const std::string& initial, std::string* chosen) = 0;
};

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsDlg(QWidget* parent = nullptr);
    ~CSettingsDlg() override;

    // Builds the window now (a modeless page); a modal run or the first show does it too.
    bool Create();
    bool HasWindow() const { return windowMade_; }

    // An empty folder keeps the current one, or the temporary folder when none is set.
    void SetDefaultFolder(const std::string& folder);
    const std::string& GetDefaultFolder() const { return defaultFolder_; }
    // The window that the change notice is meant for; without one nothing is sent.
    void SetNotifyWindow(QObject* window) { notifyWindow_ = window; }
    QObject* GetNotifyWindow() const { return notifyWindow_; }
    bool IsLocked() const { return locked_; }
    int GetAccessLevel() const { return accessLevel_; }

    virtual void SetLocked(bool locked);
    virtual void SetAccessLevel(int level);
    // Moves the member values into the controls, then refreshes the control states.
    virtual void ShowValues();
    // Moves the control values into the members; overrides copy them into their records.
    virtual bool ReadValues();
    // One-time control set-up after the window is made.
    virtual void InitControls();
    // Enables, disables, shows and hides controls for the values, the lock and the level.
    virtual void UpdateControlStates();
    // Queues settingsChanged for the owner when the page is visible and has a notify window.
    virtual bool NotifyChanged();
    // For a close that does not wait for the operator: what the window holds changed and not yet
    // confirmed, as the log names it ("the new job \"Bulletins\""); empty when nothing is, or
    // when the window cannot tell.
    virtual std::string UnconfirmedChanges() const { return {}; }

    // Runs the chooser (the system's folder chooser when none is given) and validates the
    // choice (protected system folders, a folder whose files may be deleted or overwritten).
    // True when a folder was chosen and accepted.
    bool ChooseFolder(CFolderChooser* chooser, std::string* path, bool protect, bool mayDelete,
                      bool mayOverwrite);
    // Clamp a number typed into an edit to [min, max] (max == min: no upper limit), warn with
    // the message format (filled with min and max), write the value back with the value format.
    // True when the value was in range.
    bool CheckNumberRange(std::string* text, int min, int max, const char* messageFormat,
                          const char* valueFormat, int* value, QLineEdit* edit);
    bool CheckDoubleRange(std::string* text, double min, double max, const char* messageFormat,
                          const char* valueFormat, double* value, QLineEdit* edit);
    // The same with the spin box's range and text.
    bool CheckSpinRange(QSpinBox* spin, const char* messageFormat, const char* valueFormat, int* value);
    // Four decimal numbers "a.b.c.d": multicast 224-239 first, else 1-254 first and last.
    bool CheckIPAddress(std::string* text, bool multicast, const std::string& message, QLineEdit* edit);
    // A port from 1 to 65534.
    bool CheckPortNumber(std::string* text, const std::string& message, int* value, QLineEdit* edit);

    // Moves a child by an offset in its parent's coordinates; nothing for a null child.
    static void MoveChildBy(QWidget* child, int dx, int dy);

signals:
    // The change notice, delivered through the event queue after NotifyChanged.
    void settingsChanged(halvarn::CSettingsDlg* page);

protected:
    // Runs once when the window is made: InitControls, then UpdateControlStates.
    virtual bool OnInitDialog();
    // Data exchange between members and controls; the base exchanges nothing.
    virtual void DoDataExchange(bool saving);
    // Makes the window (OnInitDialog) before it is first shown.
    void setVisible(bool visible) override;
    // A page embedded in another window is no dialog of its own: Escape does not close it
    // and Enter presses none of its buttons (nor reaches the window around it).
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool CheckValueRange(std::string* text, bool isDouble, double min, double max,
                         const char* messageFormat, const char* valueFormat, double* value,
                         QLineEdit* edit);

    std::string defaultFolder_;
    QPointer<QObject> notifyWindow_;
    bool locked_ = false;
    int accessLevel_ = kAccessNormal;
    bool windowMade_ = false;
};

// The message shown when a folder may not be chosen for a path that protects system folders;
// empty when the folder is allowed.
std::string ProtectedFolderMessage(const std::string& folder);

}  // namespace halvarn
