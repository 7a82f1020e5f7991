// The ingester page's latest data: the tree of the latest product of every name, grouped by
// service, file type and sub-type, the selected product's details and its preview (a picture
// with the map overlay on request and the latitude and longitude under the mouse, or a text).
// The tree's items are found and relabelled in place, so the selection and the expansion
// survive the refreshes of the status poll.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <new>

#include "app/app_names.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "foundation/registry_helpers.h"
#include "imaging/ui/image_control.h"
#include "navigation/navigation.h"
#include "pipeline/ingester.h"
#include "pipeline/ingester_settings.h"
#include "platform/format.h"
#include "presentation/available_data.h"

namespace halvarn {

namespace {

constexpr int kPreviewAttempts = 3;
constexpr int kProductRole = Qt::UserRole;

QString Q(const std::string& text) { return QString::fromStdString(text); }

CAvailableDataProduct* ProductOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<CAvailableDataProduct*>(item->data(0, kProductRole).value<quintptr>()) : nullptr;
}

void SetProduct(QTreeWidgetItem* item, CAvailableDataProduct* product) {
    item->setData(0, kProductRole, QVariant::fromValue(reinterpret_cast<quintptr>(product)));
}

// The item label of a product: its name, with held and expected segments when it has several.
std::string ProductLabel(const CAvailableDataProduct& product) {
    if (product.m_nExpectedSegments < 2) return product.m_strName;
    return StrFormat("%s (%d/%d)", product.m_strName.c_str(),
                     std::min(product.GetSegmentCount(), product.m_nExpectedSegments), product.m_nExpectedSegments);
}

// Whether a child's label is the product name's: the name alone or followed by its segment
// count. A longer name that begins with it (VIS006 for VIS) is another product.
bool LabelIsOf(const QString& label, const QString& name) {
    return label == name || (label.startsWith(name) && label.mid(name.size()).startsWith(" ("));
}

// The child of parent (the tree's root when null) with the text, inserted in sorted position
// when missing; with a product, the child is matched by the product's name and relabelled.
QTreeWidgetItem* FindOrInsertTreeItem(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& text,
                                      CAvailableDataProduct* product) {
    const QString label = Q(text);
    const QString name = product ? Q(product->m_strName) : label;
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    auto child = [&](int i) { return parent ? parent->child(i) : tree->topLevelItem(i); };
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < count && !item; ++i)
        if (product ? LabelIsOf(child(i)->text(0), name) : child(i)->text(0) == label) item = child(i);
    if (!item) {
        int at = 0;
        while (at < count && child(at)->text(0).compare(label, Qt::CaseInsensitive) <= 0) ++at;
        item = new QTreeWidgetItem(QStringList{label});
        if (parent) {
            parent->insertChild(at, item);
            parent->setExpanded(true);
        } else {
            tree->insertTopLevelItem(at, item);
        }
    }
    if (item->text(0) != label) item->setText(0, label);
    SetProduct(item, product);
    return item;
}

void ClearTreeItemData(QTreeWidgetItem* item) {
    SetProduct(item, nullptr);
    for (int i = 0; i < item->childCount(); ++i) ClearTreeItemData(item->child(i));
}

// Leaves without a product go, and so do the groups that thereby lost their last child.
bool IsStale(const QTreeWidgetItem* item) { return !item->childCount() && !ProductOf(item); }

void DeleteStaleTreeItems(QTreeWidgetItem* item) {
    for (int i = item->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item->child(i);
        DeleteStaleTreeItems(child);
        if (IsStale(child)) delete item->takeChild(i);
    }
}

// The preview file's modification time (to the file system's resolution: the layer rewrites
// a preview for every segment, often within one second); false when it cannot be read.
bool PreviewFileTime(const CAvailableDataProduct& product, int64_t* time) {
    if (product.m_strPreviewImagePath.empty()) return false;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(product.m_strPreviewImagePath, ec);
    if (ec) return false;
    if (time) *time = written.time_since_epoch().count();
    return true;
}

// A text file as the previews are written: UTF-8, or else code page 1252 bytes taken as Latin-1.
QString DecodeText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    text.remove(QLatin1Char('\r'));
    return text;
}

// The wait cursor while a preview loads.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The preview control, telling the page whenever it writes the column and line under the mouse.
class CPreviewControl : public CImageControl {
public:
    CPreviewControl(QWidget* parent, CIngesterDlg* page) : CImageControl(parent), page_(page) {}
    bool DrawReportItem(int item, bool onlyIfChanged) override {
        const bool drawn = CImageControl::DrawReportItem(item, onlyIfChanged);
        if (drawn && (item == kItemPointerX || item == kItemPointerY)) page_->OnPreviewPositionChanged();
        return drawn;
    }

private:
    CIngesterDlg* page_;
};

}  // namespace

void CIngesterDlg::BuildLatestDataControls() {
    // In the "Output" group below its status text: the tree beside the details and preview.
    auto* box = static_cast<QGroupBox*>(c_.output->parentWidget());
    auto* lay = static_cast<QVBoxLayout*>(box->layout());
    auto* row = new QHBoxLayout;
    lay->addLayout(row, 1);

    auto* treeColumn = new QVBoxLayout;
    c_.latest = new QLabel("Latest data:", box);
    latest_.tree = new QTreeWidget(box);
    latest_.tree->setHeaderHidden(true);
    latest_.tree->setColumnCount(1);
    // The tree never scrolls sideways: long labels are elided.
    latest_.tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    latest_.tree->header()->setStretchLastSection(true);
    latest_.tree->setMinimumWidth(200);
    // Alt+L reaches the tree from anywhere on the page.
    c_.latest->setText("&Latest data:");
    c_.latest->setBuddy(latest_.tree);
    treeColumn->addWidget(c_.latest);
    treeColumn->addWidget(latest_.tree, 1);
    latest_.rebuildProgress = new QLabel(box);
    latest_.rebuildProgress->setWordWrap(true);
    latest_.rebuildProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    latest_.rebuildProgress->hide();
    treeColumn->addWidget(latest_.rebuildProgress);
    row->addLayout(treeColumn, 1);

    auto* previewColumn = new QVBoxLayout;
    latest_.details = new QPlainTextEdit(box);
    latest_.details->setReadOnly(true);
    latest_.details->setFixedHeight(latest_.details->fontMetrics().lineSpacing() * 6 + 12);
    latest_.noDetails = new QLabel("(no details available)", box);
    latest_.noDetails->setAlignment(Qt::AlignCenter);
    latest_.noDetails->setFrameShape(QFrame::StyledPanel);
    latest_.noDetails->setFixedHeight(latest_.details->height());
    previewColumn->addWidget(latest_.details);
    previewColumn->addWidget(latest_.noDetails);

    // One place for the picture, the text and the two notices: choosing a product swaps
    // what it shows without laying the page out again.
    previewStack_ = new QStackedWidget(box);
    latest_.preview = new CPreviewControl(previewStack_, this);
    latest_.preview->Initialise(temporaryFolder_);
    // The whole picture at any window size (un-maximised it showed half the disc).
    latest_.preview->SetFitOnResize(true);
    latest_.text = new QPlainTextEdit(previewStack_);
    latest_.text->setReadOnly(true);
    latest_.text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed("Courier New", 9);
    fixed.setStyleHint(QFont::Monospace);
    latest_.text->setFont(fixed);
    latest_.noPreview = new QLabel("(no preview available)", previewStack_);
    latest_.noProduct = new QLabel("(no product selected)", previewStack_);
    for (QLabel* label : {latest_.noPreview, latest_.noProduct}) {
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::StyledPanel);
    }
    for (QWidget* w : {static_cast<QWidget*>(latest_.preview), static_cast<QWidget*>(latest_.text),
                       static_cast<QWidget*>(latest_.noPreview), static_cast<QWidget*>(latest_.noProduct)}) {
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        previewStack_->addWidget(w);
    }
    previewStack_->setMinimumSize(160, 140);
    previewColumn->addWidget(previewStack_, 1);

    auto* overlayRow = new QHBoxLayout;
    latest_.showOverlay = new QCheckBox("Show overlay", box);
    latest_.readout = new QLabel(box);
    latest_.column = new QLabel(box);
    latest_.line = new QLabel(box);
    latest_.column->hide();
    latest_.line->hide();
    overlayRow->addWidget(latest_.showOverlay);
    overlayRow->addWidget(latest_.readout, 1);
    // The row keeps its height when a text or no preview hides its controls.
    for (QWidget* w : {static_cast<QWidget*>(latest_.showOverlay), static_cast<QWidget*>(latest_.readout)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    previewColumn->addLayout(overlayRow);
    row->addLayout(previewColumn, 3);

    latest_.preview->SetReportDetails(latest_.column, CImageControl::kItemPointerX, "%d", false);
    latest_.preview->SetReportDetails(latest_.line, CImageControl::kItemPointerY, "%d", false);
    latest_.showOverlay->setChecked(showOverlay_);
    connect(latest_.tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelChanged(); });
    connect(latest_.showOverlay, &QCheckBox::clicked, this, [this] { OnShowOverlay(); });
    UpdateLatestData(nullptr, false, false);
}

void CIngesterDlg::RefreshLatestDataTree(CAvailableData& tree) {
    QTreeWidget* list = latest_.tree;
    selectedProduct_ = nullptr;  // it went with the previous copy
    for (int i = 0; i < list->topLevelItemCount(); ++i) ClearTreeItemData(list->topLevelItem(i));
    for (const auto& [source, service] : tree.Services()) {
        QTreeWidgetItem* serviceItem = FindOrInsertTreeItem(list, nullptr, source, nullptr);
        for (const auto& [code, type] : service.m_types) {
            QTreeWidgetItem* typeItem = FindOrInsertTreeItem(list, serviceItem, type.m_strName, nullptr);
            for (const auto& [subName, subType] : type.m_subTypes) {
                QTreeWidgetItem* subItem = FindOrInsertTreeItem(list, typeItem, subName, nullptr);
                for (const auto& [name, time] : subType.m_latestTimes) {
                    CAvailableDataProduct* product = nullptr;
                    if (time <= 0 || name.empty() || !tree.FindProduct(source, code, subName, time, name, &product) ||
                        !product)
                        continue;
                    FindOrInsertTreeItem(list, subItem, ProductLabel(*product), product);
                }
            }
        }
    }
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i) {
        DeleteStaleTreeItems(list->topLevelItem(i));
        if (IsStale(list->topLevelItem(i))) delete list->takeTopLevelItem(i);
    }
    list->viewport()->update();

    // The selection's product may be a new copy; its preview is loaded again only when its
    // file changed.
    QTreeWidgetItem* selected = list->currentItem();
    if (!selected) return;
    selectedProduct_ = ProductOf(selected);
    if (!selectedProduct_) {
        UpdateLatestData(nullptr, false, false);
        return;
    }
    int64_t time = 0;
    if (!PreviewFileTime(*selectedProduct_, &time) || time != previewTime_)
        UpdateLatestData(selectedProduct_, false, false);
}

void CIngesterDlg::ShowPreviewArea(bool pictureShown, bool textShown) {
    const bool itemSelected = latest_.tree->currentItem() != nullptr;
    QWidget* shown = pictureShown ? static_cast<QWidget*>(latest_.preview)
                     : textShown  ? static_cast<QWidget*>(latest_.text)
                     : itemSelected ? static_cast<QWidget*>(latest_.noPreview)
                                    : static_cast<QWidget*>(latest_.noProduct);
    previewStack_->setCurrentWidget(shown);
    latest_.showOverlay->setVisible(pictureShown);
    latest_.readout->setVisible(pictureShown);
}

bool CIngesterDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) {
    previewTime_ = INT64_MIN;
    QString details;
    if (product) {
        details = Q(product->GetDescription(true, true, false, true));
        details.remove(QLatin1Char('\r'));
        int64_t time = 0;
        if ((pictureShown || textShown) && PreviewFileTime(*product, &time)) previewTime_ = time;
    }
    if (latest_.details->toPlainText() != details) latest_.details->setPlainText(details);
    if (!pictureShown) latest_.preview->ClearImage();
    if (!textShown) latest_.text->clear();

    latest_.details->setVisible(product != nullptr);
    latest_.noDetails->setVisible(product == nullptr);
    ShowPreviewArea(pictureShown, textShown);
    return product != nullptr;
}

void CIngesterDlg::OnTreeSelChanged() {
    selectedProduct_ = ProductOf(latest_.tree->currentItem());
    UpdateLatestData(selectedProduct_, false, false);
}

bool CIngesterDlg::LoadPicturePreview(CAvailableDataProduct* product) {
    if (!product || !PreviewFileTime(*product, nullptr)) return false;
    WaitCursor wait;
    // The layer may be writing the file: a failed load is tried again a little later.
    for (int attempt = 0; attempt < kPreviewAttempts; ++attempt) {
        if (attempt) QThread::msleep(previewRetryMs_);
        // Laid out as shown before the load, so that the fit sees the control's real size.
        ShowPreviewArea(true, false);
        if (layout()) layout()->activate();
        if (!latest_.preview->LoadPicture(product->m_strPreviewImagePath, true, nullptr, true, false)) continue;
        if (latest_.showOverlay->isChecked() && !product->m_strPreviewOverlayPath.empty())
            latest_.preview->LoadOverlay(product->m_strPreviewOverlayPath, true, true, false);
        else
            latest_.preview->DetachOverlay(true, false);
        latest_.preview->FitToWindow(false);
        latest_.preview->Redraw();
        return true;
    }
    return false;
}

bool CIngesterDlg::LoadTextPreview(CAvailableDataProduct* product) {
    if (!product || !PreviewFileTime(*product, nullptr)) return false;
    WaitCursor wait;
    for (int attempt = 0; attempt < kPreviewAttempts; ++attempt) {
        if (attempt) QThread::msleep(previewRetryMs_);
        QFile file(Q(product->m_strPreviewImagePath));
        if (!file.open(QIODevice::ReadOnly)) continue;
        try {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) continue;
            latest_.text->setPlainText(DecodeText(bytes));
        } catch (const std::bad_alloc&) {
            continue;
        }
        return true;
    }
    return false;
}

void CIngesterDlg::OnShowOverlay() {
    DoDataExchange(true);
    if (settings_) {
        settings_->m_bDisplayOverlays = showOverlay_;
        // The ingester's own settings get the choice too, so that it is stored at once.
        if (ingester_) {
            ingester_->SetSettings(settings_.get());
            ingester_->SaveSettings(RegCurrentUser(), kRegistryRoot);
        }
    }
    if (showOverlay_) UpdateLatestData(selectedProduct_, false, false);
    else latest_.preview->DetachOverlay(true, true);
}

void CIngesterDlg::OnPreviewPositionChanged() {
    std::string text;
    const QString column = latest_.column->text(), line = latest_.line->text();
    if (selectedProduct_ && selectedProduct_->m_pNavigation && !column.isEmpty() && !line.isEmpty()) {
        double latitude = 0, longitude = 0;
        if (selectedProduct_->m_pNavigation->DisplayToLatLon(column.toInt(), line.toInt(), &latitude, &longitude))
            text = "Lat: " + CNavigation::FormatLatitude(latitude, 0) + ", Lon: " +
                   CNavigation::FormatLongitude(longitude, 0);
    }
    // The degree sign of the texts is the code page 1252 byte.
    const QString shown = QString::fromLatin1(text.c_str());
    if (latest_.readout->text() != shown) latest_.readout->setText(shown);
}

}  // namespace halvarn
