#pragma once
// "Decryption & decompression": the session layer's settings page (a tab of the ingester
// page). Whether files are decrypted and decompressed at all, the archive of files before
// decompression, the output archive per file type (edited in place through a pointer) and the
// archive of extracted data. The xRIT variant starts on "Image data".
#include <memory>
#include <string>

#include "foundation/archive_folders.h"
#include "pipeline/ui/layer_pages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvarn {

class CSessionLayerSettings;
class CToolTipManager;

class CSessionLayerSettingsDlg : public CLayerSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kHoursMin = 1, kHoursMax = 168, kDaysMin = 1, kDaysMax = 366;

    explicit CSessionLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CSessionLayerSettingsDlg() override;

    // The page values.
    bool decryptAndDecompress = false;
    bool archiveBeforeDecompression = false;
    std::string preDecompressionFolder;
    bool deleteOldCompressed = false;
    int compressedAge = 0;  // hours
    bool archiveProcessed = false;
    std::string selectedType;
    bool archiveThisType = false;
    std::string typeFolder;
    bool byType = false, byDate = false, byTime = false;
    bool deleteOldProcessed = false;
    int processedAge = 1;  // days
    bool extractData = false;
    std::string extractedFolder;
    bool deleteOldExtracted = false;
    int extractedAge = 0;  // hours

    // The output archive whose entries the type controls edit (not owned; null: none).
    void SetOutputArchive(CRawArchiveArray* archive) { outputArchive_ = archive; }
    CRawArchiveArray* GetOutputArchive() const { return outputArchive_; }
    // The ingester page's transfer: a layer's settings in (the page then edits its own copy
    // of the output archive) and out.
    void GetValuesFrom(const CSessionLayerSettings& settings);
    void PutValuesInto(CSessionLayerSettings* settings);

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;
    // Selects an entry when none is (the first), then reads the controls.
    virtual void SelectType();

    // Operator actions, also used by tests.
    bool CheckCompressedAge();
    bool CheckProcessedAge();
    bool CheckExtractedAge();
    void OnTypeChosen();
    void OnUseForAll();
    void OnChoosePreDecompression();
    void OnChooseTypeFolder();
    void OnChooseExtracted();
    virtual void OnDecryptionSettings() {}

    struct Controls {
        QCheckBox* decrypt;
        QCheckBox* preArchive;
        QLineEdit* preFolder;
        QPushButton* preChoose;
        QCheckBox* preDelete;
        QSpinBox* preHours;
        QLabel* preHoursOld;
        QCheckBox* archiveProcessed;
        QLabel* settingsFor;
        QComboBox* type;
        QPushButton* useForAll;
        QCheckBox* archiveIn;
        QLineEdit* typeFolder;
        QPushButton* typeChoose;
        QLabel* groupInto;
        QCheckBox* byType;
        QCheckBox* byDate;
        QCheckBox* byTime;
        QCheckBox* typeDelete;
        QSpinBox* typeDays;
        QLabel* typeDaysOld;
        QCheckBox* extract;
        QLineEdit* extractFolder;
        QPushButton* extractChoose;
        QCheckBox* extractDelete;
        QSpinBox* extractHours;
        QLabel* extractHoursOld;
        QPushButton* decryption;
    };
    const Controls& GetControls() const { return c_; }

protected:
    void DoDataExchange(bool saving) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Whether "Decryption settings..." may be used; never on the generic page.
    virtual bool IsDecryptionButtonEnabled() const { return false; }
    CRawArchive* SelectedEntry();

private:
    void LoadEntry();
    void StoreEntry();
    void OnCheckBox(QCheckBox* box);

    Controls c_{};
    CRawArchiveArray* outputArchive_ = nullptr;
    CRawArchiveArray ownArchive_;
    std::unique_ptr<CToolTipManager> tips_;
    bool filling_ = false;
};

// The pages of the xRIT ingesters: "Image data" is the entry shown first.
class CXRITSessionLayerSettingsDlg : public CSessionLayerSettingsDlg {
    Q_OBJECT
public:
    using CSessionLayerSettingsDlg::CSessionLayerSettingsDlg;
    void SelectType() override;
};

}  // namespace halvarn
