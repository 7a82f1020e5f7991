/*
 * Builds a settings dialog that shows the toolkit's controls side by side with sample data. The
 * constructor creates the widgets and arranges them in two columns above a table of overlays.
 * InitControls then uses those widgets to add the tool tips, the picture of check-box states and
 * the graph's buffer, so it can only run on a constructed dialog. The graph paints its trace into
 * that buffer, and its level goes to a separate label as formatted text. UpdateControlStates
 * enables two controls by the lock and the access level.
 */
#include "demo_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/ui/colour_picker.h"
#include "foundation/ui/custom_control.h"
#include "foundation/ui/list_ctrl_editors.h"
#include "foundation/ui/slimline_slider.h"
#include "foundation/ui/themed_bitmap.h"
#include "foundation/ui/themed_button.h"
#include "foundation/ui/themed_edit.h"
#include "foundation/ui/tooltip_manager.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// A signal trace drawn into the control's buffer, with its level reported in a label.
class SignalGraph : public CCustomControl {
public:
    // The minimum size keeps the layout from squeezing the graph to nothing.
    explicit SignalGraph(QWidget* parent) : CCustomControl(parent) { setMinimumSize(220, 70); }
    bool DrawContent(intptr_t) override {
        QImage* buffer = GetBuffer();
        // Returning false tells the caller that nothing was drawn.
        if (!buffer) return false;
        QPainter p(buffer);
        p.setRenderHint(QPainter::Antialiasing);
        // The painter works in buffer pixels while these sizes are the control's, so the picture
        // fills the buffer only when both have the same size.
        const QRectF r(0, 0, width(), height());
        p.fillRect(r, palette().color(QPalette::Base));
        p.setPen(QPen(palette().color(QPalette::Midlight), 1));
        // The grid starts one step in, so no line falls on the left or top edge. At the minimum
        // width of 220 the lines stand at 20, 40 and so on up to 200.
        for (int x = 20; x < width(); x += 20) p.drawLine(x, 0, x, height());
        for (int y = 15; y < height(); y += 15) p.drawLine(0, y, width(), y);
        QPainterPath trace;
        for (int x = 0; x < width(); ++x) {
            // A damped sine around 55% of the height. Since y grows downwards, subtracting puts
            // positive values above that line. A wave is about 107 pixels long (17 times 2 pi),
            // and its swing of at most 30% of the height falls to about 37% of that at x = 400.
            // For a height of 70 the trace starts at y = 38.5.
            const double y = height() * (0.55 - 0.3 * std::sin(x / 17.0) * std::exp(-x / 400.0));
            // The first point has to be a moveTo, as a path otherwise starts at 0,0 and would gain
            // a line from the corner.
            if (x == 0) trace.moveTo(x, y); else trace.lineTo(x, y);
        }
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawPath(trace);
        // The frame comes last, over grid and trace, and has no brush so that it does not cover
        // them.
        p.setPen(palette().color(QPalette::Mid));
        p.setBrush(Qt::NoBrush);
        // A one pixel pen is centred on its line, so the half pixel inset puts the frame on the
        // outermost pixels instead of half outside the buffer.
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        return true;
    }
    // The format has to hold one floating point conversion. The one set in InitControls gives
    // "Signal level: 12.5 dB".
    std::string FormatReportText(int, const std::string& format) override { return StrFormat(format.c_str(), 12.5); }
};

QIcon LineIcon(Qt::PenStyle style) {
    QPixmap pixmap(32, 12);
    // A new pixmap has undefined content, so it is cleared before the line is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 2, style));
    p.drawLine(2, 6, 30, 6);
    return QIcon(pixmap);
}

}  // namespace

// Each control gets a Qt parent, directly or through a layout or table, and is deleted with it.
// The members only point to them.
DemoToolkitDialog::DemoToolkitDialog(QWidget* parent) : CModalSettingsDlg(parent) {
    setWindowTitle("Dialog toolkit");
    auto* top = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    top->addLayout(columns);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // Buttons.
    auto* buttons = new QGroupBox("Buttons", this);
    auto* buttonRow = new QHBoxLayout(buttons);
    apply = new CThemedButton("Apply", buttons);
    record = new CThemedCheckBoxButton(buttons);
    record->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    record->setFixedSize(44, 44);
    record->SetCheck(1);
    alarms = new CHotTrackButton(buttons);
    alarms->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    alarms->setFixedSize(44, 44);
    alarms->SetChecked(1);
    // Left unchecked, unlike the two buttons before it, which agrees with its tip "Unlocked".
    lock = new CHotTrackButton(buttons);
    lock->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    lock->setFixedSize(44, 44);
    // Stays empty until InitControls gives it a picture.
    checkBoxes = new QLabel(buttons);
    buttonRow->addWidget(apply);
    buttonRow->addWidget(record);
    buttonRow->addWidget(alarms);
    buttonRow->addWidget(lock);
    buttonRow->addStretch();
    buttonRow->addWidget(checkBoxes);
    left->addWidget(buttons);

    // Texts.
    auto* texts = new QGroupBox("Reception", this);
    auto* form = new QFormLayout(texts);
    host = new CThemedEdit(texts);
    host->setText("192.168.1.10");
    folder = new CThemedEdit(texts);
    folder->setText("/srv/ingest/Pellmore/Log files");
    folder->setReadOnly(true);
    status = new CThemedStatic("Frame synchronised", texts);
    colour = new CColourPicker(texts);
    colour->SetColour(MakeColourRef(255, 0, 0));
    form->addRow("TCP/IP host:", host);
    form->addRow("Log folder:", folder);
    form->addRow("Status:", status);
    form->addRow("Overlay colour:", colour);
    left->addWidget(texts);

    // Level and signal.
    auto* signal = new QGroupBox("Signal", this);
    auto* signalLayout = new QVBoxLayout(signal);
    level = new CSlimlineSliderControl(signal);
    level->setRange(0, 100);
    level->setValue(40);
    level->SetTicSpacing(10);
    level->EnableSelectionRange(true);
    level->SetSelection(20, 60);
    graph = new SignalGraph(signal);
    graphReport = new QLabel(signal);
    signalLayout->addWidget(level);
    // Only the graph has a stretch factor, so it takes the spare height of the group.
    signalLayout->addWidget(graph, 1);
    signalLayout->addWidget(graphReport);
    right->addWidget(signal, 1);

    // Overlays: one drop-down, one colour and one extended drop-down per row.
    auto* overlayBox = new QGroupBox("Overlays", this);
    auto* overlayLayout = new QVBoxLayout(overlayBox);
    overlays = new QTableWidget(3, 4, overlayBox);
    overlays->setHorizontalHeaderLabels({"Overlay", "Kind", "Colour", "Line"});
    overlays->verticalHeader()->hide();
    overlays->setSelectionBehavior(QAbstractItemView::SelectRows);
    overlays->horizontalHeader()->setStretchLastSection(true);
    // Names and colours are read by row number, so each array needs an entry for every table row.
    const char* names[] = {"Coastlines", "Borders", "Grid"};
    const ColourRef colours[] = {MakeColourRef(255, 255, 0), MakeColourRef(0, 255, 255), MakeColourRef(192, 192, 192)};
    for (int row = 0; row < 3; ++row) {
        overlays->setItem(row, 0, new QTableWidgetItem(names[row]));
        // The editor is told its row and column itself, and they must match the cell it is put in
        // below, since it selects and reports by its own numbers.
        auto* kind = new CListCtrlComboBox(row, 1);
        kind->addItems({"Vector", "Raster", "Text"});
        overlays->setCellWidget(row, 1, kind);
        auto* pick = new CListCtrlColourPicker(row, 2);
        pick->SetColour(colours[row]);
        overlays->setCellWidget(row, 2, pick);
        auto* line = new CListCtrlComboBoxEx(row, 3);
        line->addItem(LineIcon(Qt::SolidLine), "Solid");
        line->addItem(LineIcon(Qt::DashLine), "Dashed");
        line->addItem(LineIcon(Qt::DotLine), "Dotted");
        // The row number serves as the entry's index, so rows 0, 1 and 2 show Solid, Dashed and
        // Dotted.
        line->setCurrentIndex(row);
        overlays->setCellWidget(row, 3, line);
    }
    // Sizes are fitted once the cell widgets are in place. The colour column then gets a fixed
    // width, and the row heights must be settled before they are summed below.
    overlays->resizeColumnsToContents();
    overlays->setColumnWidth(2, 80);
    overlays->resizeRowsToContents();
    overlays->selectRow(1);
    int rowsHeight = 0;
    for (int row = 0; row < overlays->rowCount(); ++row) rowsHeight += overlays->rowHeight(row);
    // The table is made just high enough for its rows. The header's size hint is used because the
    // table has not been laid out yet. For example, a header of 24, three rows of 30 and a frame
    // of 1 give 24 + 90 + 2 = 116.
    overlays->setFixedHeight(overlays->horizontalHeader()->sizeHint().height() + rowsHeight + 2 * overlays->frameWidth());
    overlayLayout->addWidget(overlays);
    top->addWidget(overlayBox);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
}

void DemoToolkitDialog::InitControls() {
    tips = new CToolTipManager;
    tips->Create(this);
    // The tip takes the folder text as it is now, so a later change of the text needs a new tip.
    tips->AddTool(folder, folder->text().toStdString());
    tips->AddTool(alarms, "Alarms");
    tips->AddTool(lock, "Unlocked");

    // The check-box state images of a list, drawn on a themed bitmap.
    CThemedBitmap bitmap(this, "Button", 46, 15);
    const int states[] = {kCheckUnchecked, kCheckChecked, kCheckMixed};
    for (int i = 0; i < 3; ++i) {
        // Each box of 13 pixels sits in a step of 15 with a margin of 1: the left edges are 1, 16
        // and 31, and the last box ends within the width of 46.
        const QRect r(1 + 15 * i, 1, 13, 13);
        bitmap.DrawCheckBox(states[i], &r);
    }
    // The label receives its own pixmap, as the bitmap ends with this function.
    checkBoxes->setPixmap(QPixmap::fromImage(bitmap.GetImage()));

    // Reset must come before CreateBuffer, because a reset leaves the control active but without a
    // buffer.
    graph->Reset();
    graph->CreateBuffer(true, 0);
    graph->SetReportDetails(graphReport, 1, "Signal level: %.1f dB", true);
    CModalSettingsDlg::InitControls();
}

// The two rules are independent: the lock does not touch the slider, and the access level does not
// touch the host field.
void DemoToolkitDialog::UpdateControlStates() {
    host->setEnabled(!IsLocked());
    level->setEnabled(GetAccessLevel() >= kAccessAdvanced);
}

}  // namespace halvarn
