#pragma once
// The data link settings page of an ingester of a received stream: the receiver with its
// control connection, frequency, signal display and downconverter, and the data source
// (ingest device) with its connection. The page edits its own copies of the receiver and
// device settings; the ingester page puts a layer's settings in (GetValuesFrom) and takes
// them back (PutValuesInto). The link pages differ only in the kinds and types they offer.
#include <functional>
#include <memory>
#include <string>

#include "pipeline/ui/device_lists.h"
#include "pipeline/ui/layer_pages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class QWidget;

namespace halvarn {

class CDataLinkLayerSettings;
class CIngestDeviceSettings;
class CReceiverSettings;

class CDataLinkLayerSettingsDlg : public CLayerSettingsDlg {
    Q_OBJECT
public:
    // Opens the oscillator calibration window for the page's device settings (modal).
    using CalibrationOpener = std::function<void(QWidget* parent, CIngestDeviceSettings* device)>;
    // By default the page opens the oscillator calibration window of this library; another
    // opener replaces it, and an empty one brings the default back.
    static void SetCalibrationOpener(CalibrationOpener opener);

    explicit CDataLinkLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CDataLinkLayerSettingsDlg() override;

    // The page values.
    bool GetIngestData() const { return ingestData_; }
    void SetIngestData(bool ingest) { ingestData_ = ingest; }
    int GetReceiverKind() const { return receiverKind_; }
    void SetReceiverKind(int kind) { receiverKind_ = kind; }
    CReceiverSettings* GetReceiverSettings() const { return receiver_.get(); }
    int GetIngestDeviceType() const { return deviceType_; }
    void SetIngestDeviceType(int type) { deviceType_ = type; }
    CIngestDeviceSettings* GetIngestDeviceSettings() const { return device_.get(); }
    int GetLinkMode() const { return linkMode_; }
    double GetDefaultFrequency() const { return defaultFrequency_; }

    // New receiver settings for the page's kind and link mode, at the default frequency.
    bool CreateReceiverSettings();
    // New device settings for the page's type with "Packed" and "Word aligned" off.
    bool CreateIngestDeviceSettings();
    // The ingester page's transfer: the layer's values in (nested records copied), and out.
    void GetValuesFrom(const CDataLinkLayerSettings& settings);
    void PutValuesInto(CDataLinkLayerSettings* settings) const;

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;

    // The two lists of the link page.
    virtual void FillReceiverTypes();
    virtual void FillDeviceTypes();

    // Operator actions, also used by tests.
    void OnReceiverKindChosen();
    void OnDeviceTypeChosen();
    // Leaving an edit: its check, then the value stored.
    void LeaveEdit(QLineEdit* edit);
    // Moves the frequency one step up (+1) or down (-1) while it stays within range.
    void StepFrequency(int direction);
    void OnCalibration();
    // Lists the devices again; a changed list is refilled keeping the choice.
    void RescanDevices();

    // Device lists; tests replace them.
    void SetSerialPortLister(std::function<DeviceList()> lister) { serialLister_ = std::move(lister); }
    void SetSourceDeviceLister(std::function<DeviceList(const CIngestDeviceSettings&)> lister) {
        sourceLister_ = std::move(lister);
    }

    struct Controls {
        QCheckBox* ingestData;
        QComboBox* receiver;
        QLabel* controlPortLabel;
        QComboBox* controlPort;
        QLabel* hostLabel;
        QLineEdit* host;
        QLabel* portLabel;
        QLineEdit* port;
        QLabel* fingerprintLabel;
        QLineEdit* fingerprint;
        QLabel* caFileLabel;
        QLineEdit* caFile;
        QLabel* frequencyLabel;
        QLineEdit* frequency;
        QToolButton* frequencyUp;
        QToolButton* frequencyDown;
        QLabel* frequencyUnit;
        QLabel* signalDisplayLabel;
        QComboBox* signalDisplay;
        QPushButton* calibration;
        QLabel* downconverterLabel;
        QComboBox* downconverter;
        QLabel* downconverterPortLabel;
        QComboBox* downconverterPort;
        QComboBox* dataSource;
        QWidget* deviceGroup;
        QComboBox* sourceDevice;
        QWidget* tcpGroup;
        QRadioButton* client;
        QRadioButton* server;
        QLabel* serverHostLabel;
        QLineEdit* serverHost;
        QLineEdit* tcpPort;
        QWidget* udpGroup;
        QRadioButton* unicast;
        QRadioButton* multicast;
        QRadioButton* anyInterface;
        QRadioButton* addressInterface;
        QLineEdit* interfaceAddress;
        QLabel* groupLabel;
        QLineEdit* multicastGroup;
        QLineEdit* udpPort;
        QLabel* notApplicable;
    };
    const Controls& GetControls() const { return c_; }

signals:
    // "Calibration..." was pressed (after the installed opener, if any, has run).
    void calibrationRequested(halvarn::CIngestDeviceSettings* device);

protected:
    // Link pages: the mode code and the default frequency of new receiver settings.
    void SetLinkMode(int mode) { linkMode_ = mode; }
    void SetDefaultFrequency(double mhz) { defaultFrequency_ = mhz; }
    void AddReceiverType(int kind);
    void AddDeviceType(int type);
    void DoDataExchange(bool saving) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowReceiverValues();
    void ShowDeviceValues();
    void FillPorts();
    void FillSourceDevices();
    void StoreEditsQuietly();
    void Changed();

    Controls c_{};
    bool ingestData_ = false;
    int receiverKind_ = -1;
    std::unique_ptr<CReceiverSettings> receiver_;
    int deviceType_ = -1;
    std::unique_ptr<CIngestDeviceSettings> device_;
    int linkMode_ = -1;
    double defaultFrequency_ = 1691.0;
    std::string deviceInterface_;
    DeviceList ports_, sources_;
    std::function<DeviceList()> serialLister_;
    std::function<DeviceList(const CIngestDeviceSettings&)> sourceLister_;
    QTimer* rescan_ = nullptr;
    bool filling_ = false;
};

// The page of the LRIT links (devices 2, 101, 200, 201).
class CLRITDataLinkLayerSettingsDlg : public CDataLinkLayerSettingsDlg {
    Q_OBJECT
public:
    using CDataLinkLayerSettingsDlg::CDataLinkLayerSettingsDlg;
    void FillDeviceTypes() override;
};

// The page of the HRIT links (devices 3, 101, 200, 201).
class CHRITDataLinkLayerSettingsDlg : public CDataLinkLayerSettingsDlg {
    Q_OBJECT
public:
    using CDataLinkLayerSettingsDlg::CDataLinkLayerSettingsDlg;
    void FillDeviceTypes() override;
};

// One page per link: its receiver kinds, mode code and default frequency.
#define HALVARN_LINK_PAGE(Name, Base)                                                  \
    class Name : public Base {                                                         \
        Q_OBJECT                                                                       \
    public:                                                                            \
        explicit Name(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);        \
        void FillReceiverTypes() override;                                             \
    };
HALVARN_LINK_PAGE(CGOESLRITDataLinkLayerSettingsDlg, CLRITDataLinkLayerSettingsDlg)
HALVARN_LINK_PAGE(CGOESHRITDataLinkLayerSettingsDlg, CLRITDataLinkLayerSettingsDlg)
HALVARN_LINK_PAGE(CElectroLRITDataLinkLayerSettingsDlg, CLRITDataLinkLayerSettingsDlg)
HALVARN_LINK_PAGE(CElectroHRITDataLinkLayerSettingsDlg, CHRITDataLinkLayerSettingsDlg)
HALVARN_LINK_PAGE(CGK2ALRITDataLinkLayerSettingsDlg, CLRITDataLinkLayerSettingsDlg)
HALVARN_LINK_PAGE(CGK2AHRITDataLinkLayerSettingsDlg, CHRITDataLinkLayerSettingsDlg)
#undef HALVARN_LINK_PAGE

// The UHRIT page: externally controlled receivers and network streams only.
class CGK2AUHRITDataLinkLayerSettingsDlg : public CDataLinkLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CGK2AUHRITDataLinkLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    void FillReceiverTypes() override;
    void FillDeviceTypes() override;
};

// The data link tab of the DVB ingesters, which have no data link layer.
class CDVBDataLinkLayerSettingsDlg : public CDataLinkLayerSettingsDlg {
    Q_OBJECT
public:
    using CDataLinkLayerSettingsDlg::CDataLinkLayerSettingsDlg;
    void InitControls() override;
    void UpdateControlStates() override {}
};

}  // namespace halvarn
