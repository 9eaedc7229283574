#include "KestrowUI/Base/DialogAwaiting.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace kestrow {

namespace {

// Awaits the dialog's finished (or its destruction). QCoro may copy an awaiter, so its state is shared.
class DialogFinished {
public:
    explicit DialogFinished(QDialog* dialog) : dialog_(dialog) {}

    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        auto state = state_;
        state->waiting = waiting;
        auto answer = [state](std::optional<int> result) {
            if (state->answered) return;
            state->answered = true;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->destroyed);
            state->result = result;
            // Resumed on the next turn: the dialog's own handling of the click is over by then.
            QTimer::singleShot(0, [waiting = state->waiting] { waiting.resume(); });
        };
        state->finished = QObject::connect(dialog_.data(), &QDialog::finished, [answer](int result) { answer(result); });
        state->destroyed = QObject::connect(dialog_.data(), &QObject::destroyed, [answer] { answer(std::nullopt); });
        dialog_->open();
    }

    std::optional<int> await_resume() const { return state_->result; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        std::optional<int> result;
        bool answered = false;
    };

    QPointer<QDialog> dialog_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

QCoro::Task<std::optional<int>> openAndAwait(QDialog* dialog) {
    const std::optional<int> result = co_await DialogFinished(dialog);
    co_return result;
}

}  // namespace kestrow
