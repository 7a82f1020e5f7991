#include "presentation/ui/data_output_job_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "presentation/output_settings.h"

namespace halvarn {

namespace {

QComboBox* EditableCombo() {
    auto* combo = new QComboBox;
    combo->setEditable(true);
    return combo;
}

void SetComboText(QComboBox* combo, const std::string& text) { combo->setCurrentText(QString::fromStdString(text)); }

std::string ComboText(const QComboBox* combo) { return combo->currentText().trimmed().toStdString(); }

}  // namespace

CDataOutputJobDlg::CDataOutputJobDlg(QWidget* parent) : CModalSettingsDlg(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit;
    service_ = EditableCombo();
    subType_ = EditableCombo();
    product_ = EditableCombo();
    form->addRow("Name:", name_);
    form->addRow("Service:", service_);
    form->addRow("Data type:", subType_);
    form->addRow("Product:", product_);
    layout->addLayout(form);
    kindLayout_ = new QVBoxLayout;
    layout->addLayout(kindLayout_);
    auto* okCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(okCancel);
    connect(okCancel, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(okCancel, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
}

CDataOutputJobDlg::~CDataOutputJobDlg() = default;

void CDataOutputJobDlg::SetJob(CDataOutputJob* job, const CDataOutputSettings* settings) {
    job_ = job;
    settings_ = settings;
    working_.reset(settings ? settings->CreateJob() : nullptr);
    if (working_ && job) working_->CopyFrom(*job);
    ShowValues();
}

void CDataOutputJobDlg::ShowValues() {
    if (working_) {
        name_->setText(QString::fromStdString(working_->name));
        SetComboText(service_, working_->service);
        SetComboText(subType_, working_->subType);
        SetComboText(product_, working_->GetProduct(0));
    }
    UpdateControlStates();
}

bool CDataOutputJobDlg::ReadValues() {
    if (!working_) return false;
    working_->name = name_->text().trimmed().toStdString();
    working_->service = ComboText(service_);
    working_->subType = ComboText(subType_);
    const std::string product = ComboText(product_);
    if (product.empty()) working_->products.erase(0);
    else working_->products[0] = product;
    return true;
}

void CDataOutputJobDlg::OnOK() {
    if (!ReadValues() || !Validate()) return;
    if (job_) job_->CopyFrom(*working_);
    CStickyDlg::OnOK();
}

}  // namespace halvarn
