#pragma once
// The job dialog base of the image outputs (Tolma image, PGM): beside the common job controls,
// a preview of the master product on which the operator draws the area to output (or types
// it), the sub-sampling of the output (by a factor, or to a width or height), a latitude and
// longitude readout under the pointer, and whether a plane would be oversampled.
//
// Three pixel spaces meet here: preview pixels (the product's preview picture, through the
// preview navigation), full-resolution master pixels (the master navigation: the same
// navigation with divisor 1) and native pixels, in which the job stores its area.
#include <QSpinBox>
#include <memory>
#include <string>

#include "imaging/ui/image_control.h"
#include "presentation/ui/data_output_job_dlg.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;

namespace halvarn {

class CAvailableDataProduct;
class CImageOutputJob;
class CNavigation;

// The preview of the image job dialogs: tells the dialog when its selection or the pixel under
// the pointer is reported.
// The "Defaults" note at the top of an output kind's settings dialog.
void AddDefaultsNote(QWidget* dialog, const std::string& note);

class CImageOutputPreview : public CImageControl {
    Q_OBJECT
public:
    using CImageControl::CImageControl;
    bool RefreshReportItem(int item, bool onlyIfChanged) override;

signals:
    void selectionReported();
    void cursorReported();
};

// A size edit with its arrows: the arrows keep to the spin's range, but any number may be
// typed, so that the dialog can refuse it with its own message.
class CSizeSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
};

// The factor's spin: ten times the factor, shown as "1:%.1f" of the factor.
class CFactorSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
};

class CImageOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CImageOutputJobDlg(QWidget* parent = nullptr);
    ~CImageOutputJobDlg() override;

    void InitControls() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    void OnResize(int dx, int dy) override;
    void OnServiceChanged() override;
    void OnSubTypeChanged() override;

    // The operator's actions (the controls call them; tests too).
    virtual void SetMasterProduct(int index);
    void OnWholeImage();
    void OnSelectedArea();
    void OnSelectionChanged();
    void OnAreaEdited();
    void OnApplyArea();
    void OnSubSampleModeChanged();
    // A slider or spin position: ten times the factor.
    void OnFactorMoved(int position);
    void OnSizeToWidth();
    void OnSizeToHeight();
    void OnWidthEdited(bool message);
    void OnHeightEdited(bool message);
    void OnMaximumSize();
    bool ValidateWidth();
    bool ValidateHeight();
    void OnFitPreviewClicked();
    void OnShowOverlayClicked();
    void ShowCursorPosition();
    // With a selected area, an empty selection is refused with its message.
    bool ValidateArea();

    // Loads the preview of the job's product of that index; true when a preview is shown.
    bool LoadMasterPreview(int index);
    // Whether the plane's product is sampled finer than the output samples the master.
    bool IsPlaneOversampled(int index);
    void FitPreview();

    // "Width" (or "Height") set to value, limited by the selection; refused values (below 1,
    // above the selection) give the message when asked and are written back.
    void SetOutputWidth(int value, bool refresh, bool message);
    void SetOutputHeight(int value, bool refresh, bool message);

    CImageOutputJob* ImageJob() const;
    const CNavigation* PreviewNavigation() const { return previewNav_.get(); }
    const CNavigation* MasterNavigation() const { return masterNav_.get(); }
    // The selected area in full-resolution master pixels.
    TImageRect Selection() const { return selection_; }
    double CurrentFactor() const { return factor_; }

    struct ImageControls {
        QRadioButton* wholeImage;
        QRadioButton* selectedArea;
        QLabel* leftLabel;
        QLabel* topLabel;
        QLabel* widthLabel;
        QLabel* heightLabel;
        QLineEdit* left;
        QLineEdit* top;
        QLineEdit* width;
        QLineEdit* height;
        QPushButton* apply;
        QComboBox* mode;
        // By factor.
        QSlider* slider;
        QLabel* sliderMin;
        QLabel* sliderMax;
        QLineEdit* factorText;
        CFactorSpinBox* factorSpin;
        QLabel* resultWidthLabel;
        QLineEdit* resultWidth;
        QLabel* resultHeightLabel;
        QLineEdit* resultHeight;
        // To size.
        QRadioButton* toWidth;
        CSizeSpinBox* outputWidth;
        QRadioButton* toHeight;
        CSizeSpinBox* outputHeight;
        QPushButton* maximum;
        QLabel* factorLabel;
        QLineEdit* factor;
        // Preview.
        CImageOutputPreview* preview;
        QLabel* noPreview;
        QCheckBox* fitPreview;
        QCheckBox* showOverlay;
        QLabel* readout;
        QLabel* cursorColumn;
        QLabel* cursorLine;
        QLabel* selectionReport;
    };
    const ImageControls& Image() const { return ic_; }

protected:
    // Where the kinds put their own groups (beside the area and sub-sampling groups).
    QVBoxLayout* PlaneLayout() const { return planeLayout_; }
    // The job's product of the index changed to the combo's text.
    void OnProductChanged(int index, QComboBox* combo);
    // A choice from the list or leaving the combo applies its text as the product of that
    // index; typing removes the product until then. Then AfterProductEdit.
    void ConnectProductCombo(int index, QComboBox* combo);
    virtual void AfterProductEdit() {}
    // The fixed extension shown after the file name edit.
    void SetFileExtensionText(const std::string& extension);
    // "<kind> job" under the application's placements.
    void SetImageStickyKey();
    // The latest product of the job's product name of that index (complete first, else the
    // previous one, else the incomplete latest); null when the tree holds none.
    CAvailableDataProduct* FindJobProduct(int index, bool forPreview) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildAreaGroup();
    void BuildSubSampleGroup();
    void BuildPreview();
    void ReleaseNavigations();
    void ShowSelection(bool redraw);
    void ShowAreaFields();
    void UpdateMouseMode();
    void RecomputeResultSizes(bool store);
    void ShowFactor();
    void SetFactorControls();
    void RewriteSizeEdit(bool width);
    void SetSizeRanges();
    bool MasterToPreview(int x, int y, int out[2]) const;
    bool AreaToMaster(TImageRect* out) const;
    void AskAboutMissingMaster();

    ImageControls ic_{};
    QVBoxLayout* planeLayout_ = nullptr;
    QGroupBox* toSizeGroup_ = nullptr;
    bool fit_ = true;
    bool showOverlay_ = true;
    std::unique_ptr<CNavigation> previewNav_;
    std::unique_ptr<CNavigation> masterNav_;
    TImageRect selection_{};
    double factor_ = 1.0;
    bool areaEdited_ = false;
    bool updating_ = false;
    bool drawingSelection_ = false;
    std::string loadedService_, loadedSubType_, loadedProduct_;
    bool loaded_ = false;
};

}  // namespace halvarn
