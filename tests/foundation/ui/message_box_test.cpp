/*
 * Checks the real modal message box and the handler that can replace it. ShowMessageBox blocks
 * until the box closes, so a test queues a zero-delay timer first; the callback runs inside the
 * box's own event loop, finds the box through activeModalWidget, inspects it and presses a button,
 * which lets the call return. Title and handler outlast a single call, so the tests that change
 * them put them back at the end.
 */
#include "foundation/ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "ui_test_app.h"

namespace halvarn {
namespace {

// Presses the button of the message box once it is up: a standard button, or Escape (none).
void PressWhenShown(QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (button == QMessageBox::NoButton) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            ASSERT_NE(box->button(button), nullptr);
            box->button(button)->click();
        }
    });
}

// The real box: which buttons each kind offers and what pressing each one answers.
TEST(MessageBox, EachKindAnswersTheButtonPressed) {
    test::UiApp();
    // NoButton stands for Escape, whose answer depends on the kind: kIdOk for a lone OK, kIdNo for
    // Yes/No, kIdCancel as soon as there is a Cancel.
    struct Case {
        MessageButtons buttons;
        QMessageBox::StandardButton press;
        int answer;
    } cases[] = {
        {MessageButtons::kOk, QMessageBox::Ok, kIdOk},
        {MessageButtons::kOk, QMessageBox::NoButton, kIdOk},
        {MessageButtons::kYesNo, QMessageBox::Yes, kIdYes},
        {MessageButtons::kYesNo, QMessageBox::No, kIdNo},
        {MessageButtons::kYesNo, QMessageBox::NoButton, kIdNo},
        {MessageButtons::kYesNoCancel, QMessageBox::Yes, kIdYes},
        {MessageButtons::kYesNoCancel, QMessageBox::No, kIdNo},
        {MessageButtons::kYesNoCancel, QMessageBox::Cancel, kIdCancel},
        {MessageButtons::kYesNoCancel, QMessageBox::NoButton, kIdCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons) << ", press " << c.press);
        PressWhenShown(c.press);
        EXPECT_EQ(ShowMessageBox(nullptr, "Save the changes?", MessageIcon::kQuestion, c.buttons), c.answer);
    }
}

TEST(MessageBox, YesNoBoxHasNoCancelAndQuestionBoxHasAll) {
    test::UiApp();
    for (MessageButtons buttons : {MessageButtons::kYesNo, MessageButtons::kYesNoCancel}) {
        // For the Yes/No box both start at the opposite of what is expected, so the checks fail if
        // the callback never ran.
        bool hasCancel = true, hasYesAndNo = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            hasCancel = box->button(QMessageBox::Cancel) != nullptr;
            hasYesAndNo = box->button(QMessageBox::Yes) && box->button(QMessageBox::No);
            // No is the button both kinds have, so it can close either box.
            box->button(QMessageBox::No)->click();
        });
        ShowMessageBox(nullptr, "Question", MessageIcon::kQuestion, buttons);
        EXPECT_TRUE(hasYesAndNo);
        EXPECT_EQ(hasCancel, buttons == MessageButtons::kYesNoCancel);
    }
}

TEST(MessageBox, TitledWithTheProgramsNameOnceSet) {
    test::UiApp();
    // The empty title comes second: it must bring back the application's display name, and it
    // leaves the default in force for whatever runs next.
    for (const std::string& title : {std::string("Morvane Halvarn"), std::string()}) {
        SetMessageBoxTitle(title);
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        // No buttons are passed, so the callback's press of Ok relies on the default.
        ShowMessageBox(nullptr, "Note", MessageIcon::kInformation);
        EXPECT_EQ(shown, title.empty() ? QApplication::applicationDisplayName() : QString::fromStdString(title));
    }
}

TEST(MessageBox, HandlerAnswersInPlaceOfTheBox) {
    MessageButtons seen = MessageButtons::kOk;
    SetMessageBoxHandler([&](QWidget*, const std::string&, MessageIcon, MessageButtons buttons) {
        seen = buttons;
        return kIdCancel;
    });
    EXPECT_EQ(ShowMessageBox(nullptr, "Question", MessageIcon::kQuestion, MessageButtons::kYesNoCancel), kIdCancel);
    EXPECT_EQ(seen, MessageButtons::kYesNoCancel);
    // The handler holds a reference to the local seen, so it has to be removed before the test
    // returns.
    SetMessageBoxHandler(nullptr);
}

}  // namespace
}  // namespace halvarn
