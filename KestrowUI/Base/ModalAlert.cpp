#include "KestrowUI/Base/ModalAlert.h"

#include <QApplication>
#include <QMessageBox>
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

std::optional<int> askWithMessageBox(const std::string& title, const std::string& body,
                                     const std::vector<std::string>& buttons) {
    // Over the active window when there is one, so it shows where the user looks.
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(body));
    // One role for all keeps the buttons in the order given.
    std::vector<QAbstractButton*> added;
    for (const auto& button : buttons) {
        added.push_back(box.addButton(QString::fromStdString(button), QMessageBox::ActionRole));
    }
    if (!added.empty()) {
        box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    }
    box.exec();
    auto pressed = std::find(added.begin(), added.end(), box.clickedButton());
    if (box.clickedButton() == nullptr || pressed == added.end()) {
        return std::nullopt;
    }
    return static_cast<int>(pressed - added.begin());
}

}  // namespace

std::optional<int> ModalAlert::ask(const std::string& title, const std::string& body,
                                   const std::vector<std::string>& buttons) {
    if (const auto& presenter = testingPresenter()) {
        auto answer = presenter(title, body, buttons);
        if (answer && (*answer < 0 || *answer >= static_cast<int>(buttons.size()))) {
            return std::nullopt;
        }
        return answer;
    }
    return askWithMessageBox(title, body, buttons);
}

void ModalAlert::setPresenterForTesting(Presenter presenter) {
    testingPresenter() = std::move(presenter);
}

}  // namespace kestrow
