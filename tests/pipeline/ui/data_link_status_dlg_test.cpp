// "Reception status": the receiver's status text on demand (from a temporary receiver of the
// ingester page's settings) and the copy to the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

#include "message_recorder.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "receivers/receiver_settings.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

TEST(DataLinkStatusDlg, AReceiverThatCannotBeReachedIsReported) {
    test::UiApp();
    CGOESLRITDataLinkLayerSettings settings;
    settings.m_nReceiverKind = kReceiverMetCom;
    ASSERT_TRUE(settings.CreateReceiverSettings());
    settings.m_pReceiverSettings->m_strSerialPort = "/nonexistent/ttyUSB9";
    CDataLinkLayerStatusDlg page;
    page.SetSettingsSource([&] { return &settings; });
    page.Create();
    page.show();
    test::MessageRecorder messages;
    page.OnUpdateReceiverStatus();
    // Only the receiver part failed: its downconverter (a fixed-plan one) still gives its text.
    ASSERT_EQ(messages.Texts().size(), 1u);
    // With the reason: the port named, and what the system said.
    EXPECT_EQ(messages.Texts()[0].rfind("The receiver status could not be updated.\n\nThe serial port "
                                        "\"/nonexistent/ttyUSB9\" could not be used: ",
                                        0),
              0u)
        << messages.Texts()[0];
    EXPECT_EQ(page.GetControls().receiverStatus->toPlainText().toStdString(), "Downconverter: Quorum 1691-137.5MHz");

    // No receiver at all (no settings from the ingester page): the warning, and no text.
    page.SetSettingsSource([] { return static_cast<const CDataLinkLayerSettings*>(nullptr); });
    page.OnUpdateReceiverStatus();
    EXPECT_EQ(messages.Texts().back(),
              "The receiver status could not be updated.\n\nNo receiver is chosen in this ingester's reception "
              "settings.");
    EXPECT_TRUE(page.GetControls().receiverStatus->toPlainText().isEmpty());
}

TEST(DataLinkStatusDlg, CopyPutsTheWholeTextOnTheClipboard) {
    test::UiApp();
    CDataLinkLayerStatusDlg page;
    page.Create();
    page.show();
    QPlainTextEdit* text = page.GetControls().receiverStatus;
    text->setPlainText("Locked: yes\nSignal: 9.5 dB");
    QTextCursor part = text->textCursor();
    part.setPosition(0);
    part.setPosition(6, QTextCursor::KeepAnchor);
    text->setTextCursor(part);
    page.OnCopy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Locked: yes\nSignal: 9.5 dB");
    EXPECT_EQ(text->textCursor().selectedText().toStdString(), "Locked");
}

}  // namespace
}  // namespace halvarn
