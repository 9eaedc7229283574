#include "KestrowUI/Base/ModalAlert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

const std::vector<std::string> quitButtons = {"Save All", "Don’t Save", "Cancel"};

TEST(ModalAlertTests, AScriptedPresenterAnswersAndAnAnswerOutsideTheButtonsIsNone) {
    std::vector<std::string> asked;
    int answer = 1;
    ModalAlert::setPresenterForTesting(
        [&](const std::string& title, const std::string& body, const std::vector<std::string>& buttons) {
            asked = {title, body, std::to_string(buttons.size())};
            return std::optional<int>(answer);
        });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("3 files have unsaved changes.", "Your changes", quitButtons)), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"3 files have unsaved changes.", "Your changes", "3"}));
    for (int outside : {3, -1}) {
        answer = outside;
        EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("t", "b", quitButtons)), std::nullopt);
    }
    ModalAlert::setPresenterForTesting(nullptr);
}

// What the real alert showed, read while it is up.
struct Shown {
    QString text;
    QString windowTitle;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QString> buttonsLeftToRight;
    QString defaultButton;
    Qt::WindowModality modality = Qt::NonModal;
};

// Once the alert is up, records it and hands it to `respond`.
void whenTheAlertIsUp(Shown& shown, std::function<void(QMessageBox&)> respond) {
    auto* poll = new QTimer();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &shown, respond] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        shown.text = box->text();
        shown.windowTitle = box->windowTitle();
        shown.informativeText = box->informativeText();
        shown.icon = box->icon();
        shown.modality = box->windowModality();
        auto buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
        for (auto* button : buttons) {
            shown.buttonsLeftToRight.push_back(button->text());
        }
        if (box->defaultButton() != nullptr) {
            shown.defaultButton = box->defaultButton()->text();
        }
        respond(*box);
    });
    poll->start();
}

QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (auto* button : box.buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

TEST(ModalAlertTests, TheRealAlertShowsAWarningWithTheButtonsInOrderAndAnswersThePressedOne) {
    Shown shown;
    whenTheAlertIsUp(shown, [](QMessageBox& box) {
        QTest::mouseClick(buttonTitled(box, QString::fromStdString(quitButtons[1])), Qt::LeftButton);
    });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("Quit?", "Two sessions are running.", quitButtons)), 1);
    EXPECT_EQ(shown.text, "Quit?");
    EXPECT_EQ(shown.windowTitle, "Quit?") << "its own title, not the application's name";
    EXPECT_EQ(shown.informativeText, "Two sessions are running.");
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_EQ(shown.modality, Qt::WindowModal) << "opened without an event loop of its own";
    EXPECT_EQ(shown.buttonsLeftToRight,
              (std::vector<QString>{"Save All", QString::fromStdString(quitButtons[1]), "Cancel"}));
    EXPECT_EQ(shown.defaultButton, "Save All");

    // Return presses the default button.
    Shown second;
    whenTheAlertIsUp(second, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("Quit?", "", quitButtons)), 0);

    // Escape presses Cancel; with no Cancel among the buttons it answers none.
    Shown escaped;
    whenTheAlertIsUp(escaped, [](QMessageBox& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
        if (box.isVisible()) box.done(QDialog::Rejected);
    });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("Quit?", "", quitButtons)), 2);
    Shown noCancel;
    whenTheAlertIsUp(noCancel, [](QMessageBox& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
        if (box.isVisible()) box.done(QDialog::Rejected);
    });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("Quit?", "", {"Quit", "Stop All and Quit"})), std::nullopt);

    // Ended without a button: none.
    Shown third;
    whenTheAlertIsUp(third, [](QMessageBox& box) { box.done(QDialog::Rejected); });
    EXPECT_EQ(QCoro::waitFor(ModalAlert::ask("Quit?", "", quitButtons)), std::nullopt);

    // A question too long for the title bar names itself there in a few words; the question stays
    // the alert's text.
    Shown named;
    whenTheAlertIsUp(named, [](QMessageBox& box) { box.done(QDialog::Rejected); });
    QCoro::waitFor(ModalAlert::ask("Save the changes to “notes.txt” before quitting?", "", quitButtons, "Quit Moorwick"));
    EXPECT_EQ(named.windowTitle, "Quit Moorwick");
    EXPECT_EQ(named.text, "Save the changes to “notes.txt” before quitting?");
}

// At start-up no window is active yet, and hidden top-level windows stand beside the one that
// shows (a window made ahead of its showing, Qt's own): the alert is made modal to the shown
// window, and so transient for it, which keeps it in front of that window. Without a parent it
// was made transient for a hidden window, and a click on the shown one covered it for good.
TEST(ModalAlertTests, WithNoActiveWindowTheAlertStaysInFrontOfTheShownWindow) {
    QWidget hidden;
    hidden.setWindowTitle("made ahead");
    hidden.winId();
    QMainWindow shown;
    shown.resize(640, 400);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    // What the other boxes of the start (an update found) are opened over as well.
    EXPECT_EQ(ModalAlert::windowSpokenFor(), &shown);

    QPointer<QWidget> parent;
    QPointer<QWindow> transientParent;
    auto* poll = new QTimer();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        parent = box->parentWidget();
        transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        box->done(QDialog::Rejected);
    });
    poll->start();
    QCoro::waitFor(ModalAlert::ask("Moorwick can’t write to its own folder.", "", {"Quit"}));
    EXPECT_EQ(parent.data(), &shown);
    ASSERT_NE(shown.windowHandle(), nullptr);
    EXPECT_EQ(transientParent.data(), shown.windowHandle());
}

}  // namespace
}  // namespace kestrow
