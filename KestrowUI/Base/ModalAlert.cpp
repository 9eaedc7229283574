#include "KestrowUI/Base/ModalAlert.h"

#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Base/DialogAwaiting.h"
#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/TitleRoom.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

ModalAlert::Presenter& testingPresenter() {
    static ModalAlert::Presenter presenter;
    return presenter;
}

QCoro::Task<std::optional<int>> askWithMessageBox(std::string title, std::string body, std::vector<std::string> buttons,
                                                  std::string windowTitle) {
    QPointer<QMessageBox> box = new QMessageBox(ModalAlert::windowSpokenFor());
    lendKeyboardWhileShown(*box);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(title));
    // Its own title on the title bar, not the application's name.
    box->setWindowTitle(desktopTitle(windowTitle.empty() ? title : windowTitle));
    keepTitleWhole(*box);
    box->setInformativeText(QString::fromStdString(body));
    // One role for all keeps the buttons in the order given.
    std::vector<QAbstractButton*> added;
    for (const auto& button : buttons) {
        added.push_back(box->addButton(QString::fromStdString(button), QMessageBox::ActionRole));
    }
    if (!added.empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(added.front()));
    }
    // Escape answers Cancel, as it does in every dialog; the action role alone gives Escape nothing.
    for (QAbstractButton* button : added) {
        if (button->text() == QStringLiteral("Cancel")) box->setEscapeButton(button);
    }
    co_await openAndAwait(box.data());
    if (box.isNull()) co_return std::nullopt;
    QAbstractButton* clicked = box->clickedButton();
    auto pressed = std::find(added.begin(), added.end(), clicked);
    std::optional<int> index;
    if (clicked != nullptr && pressed != added.end()) index = static_cast<int>(pressed - added.begin());
    // Gone now, not later: an alert asked next takes the active window for its parent, and a
    // finished alert still waiting for its deletion would take the new one with it.
    delete box.data();
    co_return index;
}

}  // namespace

QCoro::Task<std::optional<int>> ModalAlert::ask(std::string title, std::string body, std::vector<std::string> buttons,
                                                std::string windowTitle) {
    if (const auto& presenter = testingPresenter()) {
        std::optional<int> answer = presenter(title, body, buttons);
        if (answer && (*answer < 0 || *answer >= static_cast<int>(buttons.size()))) {
            answer.reset();
        }
        co_return answer;
    }
    const std::optional<int> answer = co_await askWithMessageBox(std::move(title), std::move(body), std::move(buttons), std::move(windowTitle));
    co_return answer;
}

QWidget* ModalAlert::windowSpokenFor() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() == Qt::Window) return window;
    }
    return nullptr;
}

void ModalAlert::setPresenterForTesting(Presenter presenter) {
    testingPresenter() = std::move(presenter);
}

}  // namespace kestrow
