/*
 * Shows the sign-in terminal above a status line and Cancel, in a window-modal dialog. The first
 * show makes the model and starts it; render() then turns the model's state into words, a mark and
 * a colour, and takes the terminal's view into its frame. A sign-in and Cancel both report through
 * `onDone_`, and `done_` keeps that to one call. Cancel, hiding and destruction each stop the
 * model, so stopModel() has to bear being called more than once.
 */
#include "KestrowUI/Machines/SignInSheet.h"

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrow {

namespace {

const QColor green(52, 199, 89);
const QColor orange(255, 149, 0);

}  // namespace

// No model yet reads the same as one that is starting or running. Only a failure carries a reason:
// "no such file" gives "ssh could not be started: no such file".
SignInSheet::Status SignInSheet::status(const std::optional<SignInModel::State>& state) {
    using Kind = SignInModel::State::Kind;
    if (!state || state->kind == Kind::starting || state->kind == Kind::running) return {"Waiting for ssh\u2026", "", true};
    switch (state->kind) {
        case Kind::signedIn: return {"Signed in.", "checkmark.circle.fill", false};
        case Kind::ended:
            return {"ssh ended without signing in. What it said is above.", "exclamationmark.triangle.fill", false};
        case Kind::failed: return {"ssh could not be started: " + state->reason, "exclamationmark.triangle.fill", false};
        // Already answered above; listed so that the switch names every kind.
        case Kind::starting:
        case Kind::running: break;
    }
    return {"Waiting for ssh\u2026", "", true};
}

// The registry is built from `*timers_`, so `timers_` must stay declared before `registry_` in the
// class.
SignInSheet::SignInSheet(SignInCommand command, std::shared_ptr<AwaitableClock> timers, std::function<void()> onDone,
                         QWidget* parent)
    : QDialog(parent),
      command_(std::move(command)),
      timers_(std::move(timers)),
      onDone_(std::move(onDone)),
      registry_(std::make_shared<TerminalViewRegistry>(QApplication::clipboard(), *timers_)) {
    setWindowTitle("Sign In");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);
    auto* title = new QLabel("Sign In", this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    auto* explanation = new QLabel(
        "Answer ssh here: a passphrase, a password, a new host key or a touch of your key. Moorwick never sees or keeps "
        "what you type.",
        this);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    terminalArea_ = new QFrame(this);
    terminalArea_->setObjectName("terminalArea");
    terminalArea_->setMinimumHeight(260);
    terminalArea_->setFrameShape(QFrame::StyledPanel);
    terminalArea_->setAutoFillBackground(true);
    terminalArea_->setBackgroundRole(QPalette::Base);
    terminalLayout_ = new QVBoxLayout(terminalArea_);
    terminalLayout_->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(terminalArea_, 1);

    auto* row = new QHBoxLayout();
    statusMark_ = new QLabel(this);
    statusText_ = new QLabel(this);
    statusText_->setWordWrap(true);
    row->addWidget(statusMark_);
    row->addWidget(statusText_, 1);
    cancel_ = new QPushButton("Cancel", this);
    // Push buttons in a QDialog are auto-default, and Return could then press Cancel while the
    // person is answering ssh.
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, [this] { finish(); });
    // Comes last because render() uses the labels and the layout made above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

SignInSheet::~SignInSheet() {
    // The stop keeps the model, and the model its registry, until the terminal has ended.
    stopModel();
}

void SignInSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing the sheet again keeps the first model, even a stopped one: a sheet runs one sign-in.
    if (model_) return;
    model_ = SignInModel::make(command_, registry_, timers_);
    model_->start();
    // From here on there is a model whose state can be read.
    renderer_->renderNow();
}

// Escape hides a QDialog through its own reject(), so the terminal is ended on that way out too.
void SignInSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    stopModel();
}

void SignInSheet::render() {
    const std::optional<SignInModel::State> state = model_ ? std::optional(model_->state.get()) : std::nullopt;
    const Status shown = status(state);
    statusText_->setText(QString::fromStdString(shown.text));
    const QColor colour = shown.symbol == "checkmark.circle.fill" ? green : orange;
    statusMark_->setPixmap(shown.waiting ? QPixmap() : MachineSymbols::pixmap(shown.symbol, 14, colour, devicePixelRatioF()));
    statusMark_->setText(shown.waiting ? "\u22ef" : "");
    // While waiting, the text keeps the palette's own colour; the outcome then tints it like its
    // mark.
    if (!shown.waiting) {
        QPalette palette = statusText_->palette();
        palette.setColor(QPalette::WindowText, colour);
        statusText_->setPalette(palette);
    }
    if (model_) {
        // Adding the view to the layout makes the frame its parent, so later renders skip this.
        if (KestrowTerminalView* view = model_->terminalView(); view && view->parentWidget() != terminalArea_) {
            terminalLayout_->addWidget(view);
            view->show();
        }
        // Puts the keyboard in the terminal, so that typing reaches ssh without a click. `state`
        // has a value here because there is a model.
        if (KestrowTerminalView* view = model_->terminalView(); view && state->kind == SignInModel::State::Kind::running) {
            view->setFocus();
        }
    }
    if (state && state->kind == SignInModel::State::Kind::signedIn && !done_) {
        // Set before the call, because the callback may close the sheet or otherwise lead back
        // here.
        done_ = true;
        if (onDone_) onDone_();
    }
}

void SignInSheet::finish() {
    // Stopping leaves the state as it is, so a cancelled sign-in is reported from here and not by
    // render().
    stopModel();
    if (!done_) {
        done_ = true;
        if (onDone_) onDone_();
    }
}

void SignInSheet::stopModel() {
    if (!model_) return;
    // The task holds the model itself and not the sheet, so it can finish after the sheet is gone.
    // A repeated stop finds no terminal left and does nothing more.
    auto stopping = [model = model_](std::stop_token) -> QCoro::Task<> { co_await model->stop(); };
    detachUITask(UITask(std::move(stopping), "sign-in stop"));
}

}  // namespace kestrow
