#pragma once

#include "KestrowModel/SignInCommand.h"
#include "KestrowUI/Machines/SignInModel.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrow {

class AwaitableClock;
class ObservedRender;
class TerminalViewRegistry;

// The sheet in which the person answers ssh: the sign-in terminal, a status line and Cancel. It
// makes and starts its one model when first shown, closes itself once ssh has signed in, and
// stops the model whenever it goes. Its terminal is in a registry of its own, never the sessions'.
class SignInSheet final : public QDialog {
public:
    // The words of the status line; `waiting` shows the spinner.
    struct Status {
        std::string text;
        std::string symbol;  // empty while waiting
        bool waiting = false;
        bool operator==(const Status&) const = default;
    };
    static Status status(const std::optional<SignInModel::State>& state);

    SignInSheet(SignInCommand command, std::shared_ptr<AwaitableClock> timers, std::function<void()> onDone,
                QWidget* parent = nullptr);
    ~SignInSheet() override;

    const std::shared_ptr<SignInModel>& model() const { return model_; }
    QLabel* statusLabel() const { return statusText_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void finish();
    void stopModel();

    SignInCommand command_;
    std::shared_ptr<AwaitableClock> timers_;
    std::function<void()> onDone_;
    std::shared_ptr<TerminalViewRegistry> registry_;
    std::shared_ptr<SignInModel> model_;
    QFrame* terminalArea_;
    QVBoxLayout* terminalLayout_;
    QLabel* statusMark_;
    QLabel* statusText_;
    QPushButton* cancel_;
    ObservedRender* renderer_ = nullptr;
    bool done_ = false;
};

}  // namespace kestrow
