#pragma once
// The dialogs of the PGM output: the job dialog (the image job dialog with the sample depth,
// the byte order of 16-bit samples and the header choice; one product, filed with its data no
// longer compressed) and the settings dialog (default path and archive).
#include "outputs/ui/image_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QComboBox;
class QRadioButton;

namespace halvarn {

class CPGMOutputJob;

class CPGMOutputJobDlg : public CImageOutputJobDlg {
    Q_OBJECT
public:
    explicit CPGMOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void OnOK() override;
    void OnServiceChanged() override;
    void OnSubTypeChanged() override;

    // "Bit depth" 16 or 8.
    void SetBitDepth(bool sixteen);
    void OnByteOrder(int order);
    void OnHeader();

    CPGMOutputJob* PGMJob() const;
    QRadioButton* Depth8() const { return depth8_; }
    QRadioButton* Depth16() const { return depth16_; }
    QRadioButton* LittleEndian() const { return little_; }
    QRadioButton* BigEndian() const { return big_; }
    QComboBox* HeaderCombo() const { return header_; }

protected:
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;

private:
    QRadioButton* depth8_ = nullptr;
    QRadioButton* depth16_ = nullptr;
    QRadioButton* little_ = nullptr;
    QRadioButton* big_ = nullptr;
    QComboBox* header_ = nullptr;
};

class CPGMOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CPGMOutputSettingsDlg(QWidget* parent = nullptr);
    void InitControls() override;
};

}  // namespace halvarn
