/*
 * Lets the operator set a PGM output's sample depth, byte order and header on top of the shared
 * image job dialog, and gives the output kind a small settings dialog. InitControls copies the
 * working job into the controls; after that a click or header choice writes straight to the job,
 * so these three values need no read-back on OK. A change of service or data type sets the master
 * product at index 0 anew.
 */
#include "outputs/ui/pgm_output_dlgs.h"
#include "presentation/ui/output_sticky_key.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "outputs/pgm_output_job.h"
#include "outputs/xrit_tolma_image_output.h"
#include "platform/registry.h"
#include "presentation/output_settings.h"

namespace halvarn {

CPGMOutputJobDlg::CPGMOutputJobDlg(QWidget* parent) : CImageOutputJobDlg(parent) {
    auto* data = new QGroupBox("Data", this);
    auto* grid = new QGridLayout(data);
    depth8_ = new QRadioButton("8-bit", data);
    depth16_ = new QRadioButton("16-bit", data);
    little_ = new QRadioButton("Little-endian", data);
    big_ = new QRadioButton("Big-endian", data);
    // The four buttons share one parent, so Qt's auto-exclusion would make them a single group and
    // choosing a byte order would clear the depth. With it off, SetBitDepth and OnByteOrder keep
    // each pair exclusive by hand.
    for (QRadioButton* radio : {depth8_, depth16_, little_, big_}) radio->setAutoExclusive(false);
    header_ = new QComboBox(data);
    header_->addItems({"None", "ENVI/IDL"});
    grid->addWidget(new QLabel("Depth:", data), 0, 0);
    grid->addWidget(depth8_, 0, 1);
    grid->addWidget(depth16_, 0, 2);
    grid->addWidget(new QLabel("Byte order:", data), 1, 0);
    grid->addWidget(little_, 1, 1);
    grid->addWidget(big_, 1, 2);
    grid->addWidget(new QLabel("Header:", data), 2, 0);
    grid->addWidget(header_, 2, 1, 1, 2);
    PlaneLayout()->addWidget(data);
    connect(depth8_, &QRadioButton::clicked, this, [this] { SetBitDepth(false); });
    connect(depth16_, &QRadioButton::clicked, this, [this] { SetBitDepth(true); });
    connect(little_, &QRadioButton::clicked, this, [this] { OnByteOrder(CPGMOutputJob::kLittleEndian); });
    connect(big_, &QRadioButton::clicked, this, [this] { OnByteOrder(CPGMOutputJob::kBigEndian); });
    connect(header_, &QComboBox::activated, this, [this] { OnHeader(); });
    SetFileExtensionText(".pgm");
}

CPGMOutputJob* CPGMOutputJobDlg::PGMJob() const { return dynamic_cast<CPGMOutputJob*>(GetWorkingJob()); }

void CPGMOutputJobDlg::InitControls() {
    SetKindCaption();
    SetImageStickyKey();
    CImageOutputJobDlg::InitControls();
    const CPGMOutputJob* job = PGMJob();
    if (!job) return;
    ProductCombo()->setCurrentText(QString::fromStdString(job->GetProduct(0)));
    // Depths up to 8 show as 8-bit and anything above as 16-bit, e.g. 12 ticks 16-bit; the job
    // keeps its own value until a button is clicked.
    depth8_->setChecked(job->bitDepth <= 8);
    depth16_->setChecked(job->bitDepth > 8);
    little_->setChecked(job->byteOrder == CPGMOutputJob::kLittleEndian);
    big_->setChecked(job->byteOrder == CPGMOutputJob::kBigEndian);
    // A value the list does not hold selects nothing.
    header_->setCurrentIndex(job->header >= 0 && job->header < header_->count() ? job->header : -1);
}

void CPGMOutputJobDlg::SetBitDepth(bool sixteen) {
    // Both buttons are set, because without auto-exclusion a click on the ticked one would untick
    // it.
    depth8_->setChecked(!sixteen);
    depth16_->setChecked(sixteen);
    if (CPGMOutputJob* job = PGMJob()) job->bitDepth = sixteen ? 16 : 8;
}

void CPGMOutputJobDlg::OnByteOrder(int order) {
    little_->setChecked(order == CPGMOutputJob::kLittleEndian);
    big_->setChecked(order == CPGMOutputJob::kBigEndian);
    if (CPGMOutputJob* job = PGMJob()) job->byteOrder = order;
}

void CPGMOutputJobDlg::OnHeader() {
    // The list position is the stored value: 0 for None, 1 for ENVI/IDL.
    if (CPGMOutputJob* job = PGMJob()) job->header = header_->currentIndex();
}

void CPGMOutputJobDlg::OnServiceChanged() {
    CImageOutputJobDlg::OnServiceChanged();
    SetMasterProduct(0);
    UpdateControlStates();
}

void CPGMOutputJobDlg::OnSubTypeChanged() {
    CImageOutputJobDlg::OnSubTypeChanged();
    SetMasterProduct(0);
    UpdateControlStates();
}

void CPGMOutputJobDlg::OnOK() {
    // A refused area ends here, so the base's OK handling does not run.
    if (!ValidateArea()) return;
    CImageOutputJobDlg::OnOK();
}

bool CPGMOutputJobDlg::AcceptProductName(const std::string&, const std::string& product) const {
    return IsXRITTolmaProductEligible(FindJobSubType(), product);
}

CPGMOutputSettingsDlg::CPGMOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {
    AddDefaultsNote(this, "Changes will affect new PGM file outputs and existing outputs configured to use the default "
                          "settings.");
}

void CPGMOutputSettingsDlg::InitControls() {
    setWindowTitle("PGM file settings");
    // The placement key is built from the kind name, so without settings none is set.
    if (GetSettings()) {
        SetStickyKey(RegCurrentUser(), StickyOutputKey(GetSettings()->GetKindName() + " settings"));
        SetRememberPosition(true);
    }
    CDataOutputSettingsDlg::InitControls();
}

}  // namespace halvarn
