#pragma once
// The two bases of every layer's pages: the settings page shown as a tab of its ingester's
// page, and the modeless status window opened from that page. Both keep the owning ingester
// page and refresh their control states when it posts a refresh (after starting the ingester
// or changing its state text).
#include <QEvent>
#include <QPointer>
#include <QString>
#include <initializer_list>
#include <string>

#include "foundation/ui/sticky_dlg.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvarn {

class CLayerStatus;
class CToolTipManager;

// The event an ingester page posts to its layer pages so that each enables or disables its
// controls for the ingester's new state.
inline constexpr QEvent::Type kRefreshControlStatesEvent = static_cast<QEvent::Type>(QEvent::User + 360);
// Posts the refresh to a page (nothing for null).
void PostRefreshControlStates(QObject* page);

class CLayerSettingsDlg : public CSettingsDlg {
    Q_OBJECT
public:
    explicit CLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CLayerSettingsDlg() override;

    std::string GetCaption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }
    QWidget* GetOwnerPage() const { return ownerPage_; }
    void SetOwnerPage(QWidget* page) { ownerPage_ = page; }
    // Whether the owning ingester is stopped; the ingester page keeps it current before it
    // posts the refresh. Some controls may only be used while it is stopped.
    void SetIngesterStopped(bool stopped) { ingesterStopped_ = stopped; }
    bool IsIngesterStopped() const { return ingesterStopped_; }
    // The chooser the page's "Choose..." buttons run; the system's folder chooser when none
    // is set.
    void SetFolderChooser(CFolderChooser* chooser) { chooser_ = chooser; }

protected:
    bool event(QEvent* event) override;
    void DoDataExchange(bool saving) override;

    // One control and its member (saving: from the control into the member).
    static void Exchange(bool saving, QCheckBox* box, bool* value);
    static void Exchange(bool saving, QLineEdit* edit, std::string* value);
    static void Exchange(bool saving, QSpinBox* spin, int* value);
    static void EnableAll(bool enabled, std::initializer_list<QWidget*> widgets);

    // The runs of controls the layer pages share. Their grid indents the rows under the text
    // of the check boxes in column 1: the folders and ages stand in columns 2 and 3.
    struct TFolderRun {
        QCheckBox* check;
        QLineEdit* folder;
        QPushButton* choose;
    };
    struct TAgeRun {
        QCheckBox* deleteOld;
        QSpinBox* age;
        QLabel* unit;
    };
    static QGridLayout* NewIndentedGrid();
    // A check box at row and the folder with its "Choose..." button under it.
    TFolderRun AddFolderRun(QGridLayout* grid, int row, const QString& text);
    // "Delete files over <age> <unit>" at row, the age from min to max.
    TAgeRun AddAgeRun(QGridLayout* grid, int row, int min, int max, const QString& unit);
    static QSpinBox* NewAgeSpin(QWidget* parent, int min, int max);
    // Runs the page's folder chooser from *value (DoDataExchange first is the caller's); on a
    // choice the folder goes into *value, the edit and its tip, and the owner is told.
    bool ChooseFolderFor(const std::string& title, const std::string& prompt, bool protect, bool mayDelete,
                         bool mayOverwrite, std::string* value, QLineEdit* edit, CToolTipManager* tips);

private:
    std::string caption_ = "Settings";
    QPointer<QWidget> ownerPage_;
    bool ingesterStopped_ = true;
    CFolderChooser* chooser_ = nullptr;
};

class CLayerStatusDlg : public CStatusDlg {
    Q_OBJECT
public:
    explicit CLayerStatusDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CLayerStatusDlg() override;

    QWidget* GetOwnerPage() const { return ownerPage_; }
    void SetOwnerPage(QWidget* page) { ownerPage_ = page; }

    // True when the window exists, a status is given and the window is visible or
    // onlyIfVisible is false; each layer's page then fills its controls from the status.
    virtual bool ShowStatus(const CLayerStatus* status, bool onlyIfVisible);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> ownerPage_;
};

}  // namespace halvarn
