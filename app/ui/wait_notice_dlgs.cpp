/*
 * Builds the wait window once in the base constructor; the two derived dialogs differ only in the
 * sentence they pass to it. The close event is refused here and the header leaves the OK and
 * Cancel handlers empty, so the owner has to hide or destroy the window itself.
 */
#include "app/ui/wait_notice_dlgs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_names.h"
#include "app/ui/app_icon.h"

namespace halvarn {

CWaitNoticeDlg::CWaitNoticeDlg(const char* text, QWidget* parent) : CStickyDlg(parent) {
    setWindowTitle(kApplicationName);
    setWindowIcon(GetApplicationIcon());
    // No close box: the window goes when the wait is over.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* row = new QHBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(GetApplicationIcon().pixmap(32, 32));
    row->addWidget(picture, 0, Qt::AlignTop);
    text_ = new QLabel(text, this);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    auto* buttons = new QVBoxLayout;
    ok_ = new QPushButton("OK", this);
    cancel_ = new QPushButton("Cancel", this);
    for (QPushButton* button : {ok_, cancel_}) {
        button->setEnabled(false);
        // Hidden explicitly, so showing the dialog does not bring them up with its other children.
        // They stay real widgets, which OkButton() and CancelButton() hand out.
        button->setVisible(false);
        buttons->addWidget(button);
    }
    row->addLayout(buttons);
    setMinimumWidth(360);
}

void CWaitNoticeDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

COpeningDlg::COpeningDlg(QWidget* parent)
    : CWaitNoticeDlg("Please wait while the software is initialised...", parent) {}

CClosingDlg::CClosingDlg(QWidget* parent) : CWaitNoticeDlg("Please wait while the software is closed...", parent) {}

}  // namespace halvarn
