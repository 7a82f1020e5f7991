#pragma once
// The tab page of one enabled ingester: it owns the ingester, starts, stops, pauses and
// resumes it, edits and applies its settings through the layers' settings pages and shows
// the state and the counts of each layer. Everything runs on the window thread; the layers
// are reached only through the ingester's copying operations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <QPointer>

#include "app/ingester_state.h"
#include "foundation/ui/sticky_dlg.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace halvarn {

class CAvailableData;
class CCCSDSReceptionView;
class CAvailableDataProduct;
class CImageControl;
class CIngester;
class CIngesterTabCtrl;
class CLayerSettings;
class CLogger;
class CPellmoreSettings;
class CPresentationLayerSettingsDlg;
class CPresentationLayerStatus;
class CSessionLayerSettingsDlg;
class CSessionLayerStatus;
class CTransportLayerSettingsDlg;
class CTransportLayerStatus;
class CDataLinkLayerSettingsDlg;
class CDataLinkLayerStatusDlg;
class CLayerStatus;
class CStatusDlg;
class CTransportLayerStatusDlg;

// The base of every ingester's page. It creates nothing of its own: the mission page classes
// (mission_ingester_dlgs.h) create the ingester and whichever settings copies, status copies
// and settings pages their mission needs; the set-up fills in the default of each one left
// empty.
class CIngesterDlg : public CStickyDlg {
    Q_OBJECT
public:
    // A page of the id without ingester; the mission pages create theirs working below
    // temporaryFolder.
    CIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent = nullptr);
    ~CIngesterDlg() override;

    // How long the page waits for its ingester to stop when it goes.
    static constexpr int kStopTimeoutMs = 30000;

    int GetId() const { return id_; }
    CIngester* GetIngester() const { return ingester_.get(); }
    std::string GetIngesterName() const;
    bool SetLoggerSettings(const CLogger& logger);
    bool DeleteLeftOverFiles();
    void SetTabCtrl(CIngesterTabCtrl* tabs) { tabs_ = tabs; }
    // Whether the stop when the page goes runs the message pump while it waits.
    void SetPumpOnStop(bool pump) { pumpOnStop_ = pump; }
    // Stops the ingester (bounded wait), applies pending edits and saves the settings; the
    // page's window goes with the object. Runs once; the destructor runs it when not yet run.
    // False while its ingester's logger may still hand alarms to the alarms window (it could
    // not be made to let go of it): that window must then outlive the page.
    bool Shutdown();

    // The commands (without their questions); false when the ingester refused.
    bool StartIngester();
    // Why the last start was refused (empty when it was not).
    const std::string& GetStartFailure() const { return startFailure_; }
    // The data source setting that keeps the ingester from receiving, as its page labels it;
    // empty when the settings can open the source (or ingest is off).
    std::string UnusableDataSourceSetting() const;
    // Ingest is on but no kind of data source is chosen.
    bool NoDataSourceChosen() const;
    // Why the settings refuse a start ("no data source has been chosen"), with the page's
    // sentence in failure; empty when they do not.
    std::string StartRefusal(std::string* failure) const;
    bool StopIngester();
    bool PauseIngester();
    bool ResumeIngester();
    // The operator's buttons: alarm, question (Stop), command, warning on failure.
    void OnStart();
    void OnStop();
    void OnPause();
    void OnResume();
    void OnApplySettings();
    // The settings as applied, into the store; a loss said in the log with an alarm.
    void SaveAppliedSettings();
    // The hint and the Apply button: offered while changes are not applied or not saved.
    void UpdateApplyRow();

    virtual void ApplySettings();
    virtual void ShowSettings();
    void UpdateStatusText();
    virtual void UpdateLayerStatus(bool changedOnly);
    // One poll of the 250 ms status timer (also called by tests).
    void PollStatus();

    void SetLocked(bool locked) override;
    void SetAccessLevel(int level) override;
    void UpdateControlStates() override;
    void InitControls() override;
    bool NotifyChanged() override;

    struct Controls {
        QPushButton* start;
        QPushButton* stop;
        QPushButton* pause;
        QPushButton* resume;
        QLabel* state;
        QCheckBox* startAutomatically;
        QTabWidget* pages;
        QLabel* hint;
        QPushButton* apply;
        QLabel* reception;
        // The frame synchronisation light and the APID list of a received stream.
        CCCSDSReceptionView* receptionView;
        QLabel* acquisition;
        QTreeWidget* fileTypes;
        QLabel* session;
        QTreeWidget* results;
        QLabel* output;
        QLabel* latest;
        // Push-like check boxes that show the detailed status windows.
        QAbstractButton* detailedReception;
        QAbstractButton* detailedAcquisition;
    };
    const Controls& GetControls() const { return c_; }

    // The "Output" group's latest data: the tree of the latest product of every name, the
    // selected product's details and its picture or text preview.
    struct LatestDataControls {
        QTreeWidget* tree;
        QPlainTextEdit* details;
        QLabel* noDetails;
        CImageControl* preview;
        QLabel* noPreview;
        QLabel* noProduct;
        QCheckBox* showOverlay;
        QLabel* readout;
        QPlainTextEdit* text;
        QLabel* column;  // hidden: the preview writes the image column and line under the mouse
        QLabel* line;
        QLabel* rebuildProgress;  // shown while the filed data is read back
    };
    const LatestDataControls& GetLatestDataControls() const { return latest_; }
    // Shows the product's details and hides or shows the preview areas; mission pages load a
    // preview first and pass whether a picture or a text is shown. True with a product.
    virtual bool UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown);
    bool LoadPicturePreview(CAvailableDataProduct* product);
    bool LoadTextPreview(CAvailableDataProduct* product);
    // Relabels the tree from a copy of the layer's available data (the page's status copy).
    void RefreshLatestDataTree(CAvailableData& tree);
    void OnTreeSelChanged();
    void OnShowOverlay();
    void OnPreviewPositionChanged();
    CAvailableDataProduct* GetSelectedProduct() const { return selectedProduct_; }
    // The pause between attempts to load a preview the layer may still be writing.
    void SetPreviewRetryDelay(int milliseconds) { previewRetryMs_ = milliseconds; }
    bool HasUnappliedChanges() const { return unapplied_; }
    // Settings applied that the settings store could not keep: Apply saves them again.
    bool HasUnsavedSettings() const { return unsaved_; }
    // The latest data filed before the page opened, read back from the archive folders on a
    // worker while the ingester is stopped; a start asked for meanwhile follows it.
    bool IsRebuildingLatestData() const;
    bool IsStartPending() const { return startWhenRebuilt_; }
    bool StatusTimersRunning() const;

    // The detailed status windows ("Reception status", "File acquisition status") and their
    // check boxes: ticked shows the window with the latest status, unticked hides it; a window
    // shown or closed by other means moves its check box.
    void OnDetailedReceptionStatus();
    void OnDetailedFileAcquisitionStatus();
    CDataLinkLayerStatusDlg* GetReceptionStatusWindow() const;
    CTransportLayerStatusDlg* GetFileAcquisitionStatusWindow() const;
    // The data link ("Reception") settings page of an ingester with a data link layer.
    CDataLinkLayerSettingsDlg* GetDataLinkPage() const;
    // The page's data link settings copy (null when the ingester has no data link layer).
    CLayerSettings* GetDataLinkLayerSettings() const { return dataLinkSettings_.get(); }

protected:
    void DoDataExchange(bool saving) override;
    bool OnInitDialog() override;
    const std::string& GetTemporaryFolder() const { return temporaryFolder_; }
    // Pages of ingesters without a data link layer: no light, no APID list and no detailed
    // status buttons; the "Reception" group says that the files come from the source folder.
    void HideReceptionControls();
    // The status's share of a settings column that tall: the status whole unless the settings
    // tab shown would then lack the room its controls need; then down to a quarter, scrolling.
    int DefaultStatusHeight(int column) const;
    CCCSDSReceptionView* GetReceptionView() const { return c_.receptionView; }
    // The data link status copy of the page (the reception window shows it).
    CLayerStatus* GetDataLinkStatus() const { return dataLinkStatus_.get(); }

    // What the mission page classes create; InitControls fills in the defaults of what they
    // leave empty (settings copies of the layers' own classes).
    std::unique_ptr<CIngester> ingester_;
    std::unique_ptr<CLayerSettings> dataLinkSettings_, transportSettings_, sessionSettings_, presentationSettings_;
    std::unique_ptr<CLayerStatus> dataLinkStatus_;
    std::unique_ptr<CTransportLayerStatus> transportStatus_;
    std::unique_ptr<CPresentationLayerStatus> presentationStatus_;
    QPointer<CDataLinkLayerSettingsDlg> dataLinkPage_;
    QPointer<CTransportLayerSettingsDlg> transportPage_;
    QPointer<CSessionLayerSettingsDlg> sessionPage_;
    QPointer<CPresentationLayerSettingsDlg> presentationPage_;
    // A settings page of the class, owned by this page and shown in its tabs.
    template <class Page>
    Page* MakePage() {
        return new Page(this, c_.pages);
    }
    // Shown again: the windows whose check boxes are ticked come back; hidden: they go.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void StartStatusTimers();
    // A refused start: the state and reception lines say so and why.
    void ShowStartFailed();
    // How often the status is read while the page is shown, and while it is hidden.
    static constexpr int kShownStatusMs = 250;
    static constexpr int kHiddenStatusMs = 2000;
    void StopStatusTimers();
    void RefreshTransportSettings();
    void OnTimeCheck();
    void BuildLatestDataControls();
    // ingester_dlg_rebuild.cpp
    void StartLatestDataRebuild();
    void OnLatestDataRebuilt();
    void ShowRebuildProgress();
    void EndLatestDataRebuild();
    void ShowPreviewArea(bool pictureShown, bool textShown);
    // The "Output" page of the presentation layer (ingester_dlg_output_page.cpp).
    void CreatePresentationPage();
    void ShowPresentationSettings();
    void ApplyPresentationSettings();
    void AddStatusWindowButtons();
    void CreateStatusWindows();
    void OnStatusWindowShown(CStatusDlg* window, bool shown);
    void UpdateStatusWindows();
    void CreateDefaultObjects();
    void CreateDefaultPages();
    void ApplyDataLinkSettings();
    void ShowDataLinkSettings();

    int id_;
    std::unique_ptr<CPellmoreSettings> settings_;
    std::unique_ptr<CSessionLayerStatus> sessionStatus_;
    QPointer<CIngesterTabCtrl> tabs_;
    QTimer* statusTimer_;     // 250 ms while running
    QTimer* transportTimer_;  // 5 s while running
    QTimer* logTimer_;        // 10 s for the page's life
    Controls c_{};
    IngesterStateAnswers cached_;
    bool cacheValid_ = false;
    std::string startFailure_;
    int tabImage_ = -1;
    bool unapplied_ = false;
    bool unsaved_ = false;  // applied, but not kept by the settings store
    bool noReception_ = false;  // a file ingester: no reception of its own
    bool pumpOnStop_ = true;
    bool shutDown_ = false;
    bool alarmWindowLetGo_ = true;
    bool startAutomatically_ = false;
    std::string temporaryFolder_;
    LatestDataControls latest_{};
    QStackedWidget* previewStack_ = nullptr;  // the picture, the text or a notice
    CAvailableDataProduct* selectedProduct_ = nullptr;  // lives in the presentation status copy
    int64_t previewTime_ = INT64_MIN;                    // the shown preview file's write time
    bool showOverlay_ = true;
    int previewRetryMs_ = 250;
    QPointer<CDataLinkLayerStatusDlg> receptionStatusWnd_;
    QPointer<CTransportLayerStatusDlg> acquisitionStatusWnd_;
    // A plain thread, not a QThread: it needs no event loop, and a QThread's, made while the
    // program is short of descriptors, would end the program.
    std::unique_ptr<std::thread> rebuildThread_;
    std::atomic<bool> rebuildDone_{false};
    QTimer* rebuildTimer_ = nullptr;
    bool startWhenRebuilt_ = false;
};

// The page of an id (null for an id without an ingester), as the main window adds it.
CIngesterDlg* CreateIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent);

}  // namespace halvarn
