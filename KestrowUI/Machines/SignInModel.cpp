/*
 * Runs a sign-in program in its own terminal and asks again and again whether the connection is
 * up. start() launches one coroutine: the terminal is made on the pool, handed to the model, shown
 * as `running` and then followed by watch(), which ends in signedIn() or in the state `ended`. The
 * fork, the question and the terminal's end all go to pool threads. While it makes and watches,
 * the coroutine holds the model only weakly, so it must lock it again after each wait before
 * touching it.
 */
#include "KestrowUI/Machines/SignInModel.h"

#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/StandaloneTerminal.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include <QDir>

#include <functional>
#include <optional>

namespace kestrow {

namespace {

// One ask of the connection, on a pool thread, its answer handed back through a locked cell.
struct Ask {
    // Empty means no answer yet, which the asker must tell apart from an answer of false.
    Locked<std::optional<bool>> answer;
    // Separate from the watch's token, because an ask is also given up when the program ends or
    // the limit passes.
    std::stop_source stop;
};

// Both the pool closure and the caller own the Ask, so the caller may leave while the question
// still blocks.
std::shared_ptr<Ask> startAsking(const std::function<bool()>& question) {
    auto ask = std::make_shared<Ask>();
    background::startOnPool([ask, question] {
        bool up = false;
        try {
            // An empty question counts as a no.
            Task::runWithStopToken(ask->stop.get_token(), [&] { up = question && question(); });
        } catch (...) {
            // A throw counts as a no as well. The cell must be filled either way, or an asker
            // without a limit would go on waiting.
            up = false;
        }
        ask->answer.withLock([&](std::optional<bool>& cell) { cell = up; });
    });
    return ask;
}

// The answer, or none when `givesUp` says so, the stop comes or the limit passes first.
QCoro::Task<std::optional<bool>> answerOf(std::function<bool()> question, std::function<bool()> givesUp,
                                          std::optional<std::chrono::milliseconds> limit,
                                          std::shared_ptr<AwaitableClock> timers, std::stop_token stop) {
    auto ask = startAsking(question);
    const auto deadline = limit ? std::optional(timers->now() + *limit) : std::nullopt;
    for (;;) {
        // Looked at before the reasons to give up, so an answer that arrives in the same slice as
        // the program's end still counts.
        if (auto answer = ask->answer.withLock([](const std::optional<bool>& cell) { return cell; })) co_return answer;
        if ((givesUp && givesUp()) || stop.stop_requested() || (deadline && timers->now() >= *deadline)) {
            // This only asks the question to stop. If it answers later, the answer lands in a cell
            // nobody reads.
            ask->stop.request_stop();
            co_return std::nullopt;
        }
        try {
            // A cancelled sleep is no error here: the loop turns once more, takes an answer that
            // is already there, and otherwise leaves through the stop check.
            co_await timers->sleep(SignInModel::slice, stop);
        } catch (const CancellationError&) {
        }
    }
}

// A terminal on its way from the pool thread that made it to the model: ended off the main
// thread when the model is gone or stopped before it takes it, so no program is left running on
// a terminal nobody sees.
class MadeTerminal {
public:
    explicit MadeTerminal(std::shared_ptr<StandaloneTerminal> terminal) : terminal_(std::move(terminal)) {}
    ~MadeTerminal() {
        // After take() the pointer is null and nothing is ended here.
        if (auto terminal = std::move(terminal_)) background::startOnPool([terminal] { terminal->end(); });
    }
    MadeTerminal(const MadeTerminal&) = delete;
    MadeTerminal& operator=(const MadeTerminal&) = delete;
    std::shared_ptr<StandaloneTerminal> take() { return std::move(terminal_); }

private:
    std::shared_ptr<StandaloneTerminal> terminal_;
};

}  // namespace

std::shared_ptr<SignInModel> SignInModel::make(SignInCommand command, std::shared_ptr<TerminalViewRegistry> registry,
                                               std::shared_ptr<AwaitableClock> timers) {
    return std::shared_ptr<SignInModel>(new SignInModel(std::move(command), std::move(registry), std::move(timers)));
}

SignInModel::SignInModel(SignInCommand command, std::shared_ptr<TerminalViewRegistry> registry,
                         std::shared_ptr<AwaitableClock> timers)
    : command_(std::move(command)), timers_(std::move(timers)), registry_(std::move(registry)) {}

SignInModel::~SignInModel() {
    watch_.cancel();
    registry_->discard(execution);
    // A sign-in dropped without stop() must not leave ssh waiting at a prompt on a terminal
    // nobody sees: it is ended off the main thread.
    if (auto terminal = std::move(terminal_)) {
        // The closure holds its own reference, so the terminal outlives the model until end() has
        // returned.
        background::startOnPool([terminal] { terminal->end(); });
    }
}

// Null before the terminal is there and, through the QPointer, once the widget has been deleted.
KestrowTerminalView* SignInModel::terminalView() const { return static_cast<KestrowTerminalView*>(view_.data()); }

std::int32_t SignInModel::terminalPid() const { return terminal_ ? terminal_->pid() : 0; }

void SignInModel::start() {
    // The state stays `starting` until the terminal is made, so without `started_` a second call
    // in that time would start a second program.
    if (state.get().kind != State::Kind::starting || started_) return;
    started_ = true;
    std::weak_ptr<SignInModel> weak = weak_from_this();
    auto running = [weak, command = command_, timers = timers_](std::stop_token stop) -> QCoro::Task<> {
        // Starting the program forks the whole application, which with a large address space takes
        // longer than a frame: it is done on a pool thread.
        auto making = [command] {
            return std::make_shared<MadeTerminal>(StandaloneTerminal::make(command.executable, command.arguments,
                                                                           command.environment, QDir::homePath().toStdString(),
                                                                           columns, rows, endGrace));
        };
        std::shared_ptr<MadeTerminal> made;
        try {
            made = co_await inBackground(stop, making);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            if (auto self = weak.lock(); self && !stop.stop_requested()) self->state.set(State{State::Kind::failed, error.what()});
            co_return;
        }
        auto self = weak.lock();
        // Leaving here drops `made`, whose destructor ends the terminal that was not taken.
        if (!self || stop.stop_requested()) co_return;
        auto terminal = made->take();
        // Terminal and view are set before the state, since whoever reacts to `running` asks for
        // the view at once.
        self->terminal_ = terminal;
        self->view_ = self->registry_->view(self->execution, terminal, std::nullopt, false);
        self->state.set(State{State::Kind::running});
        const std::function<bool()> question = self->command_.masterIsUp;
        // The model owns this task. Kept here, `self` would hold the model for as long as the
        // watch lasts, and its destructor could not run.
        self.reset();
        co_await watch(weak, question, std::move(terminal), timers, stop);
    };
    watch_ = UITask(std::move(running), "sign-in");
}

QCoro::Task<> SignInModel::watch(std::weak_ptr<SignInModel> weak, std::function<bool()> question,
                                 std::shared_ptr<StandaloneTerminal> terminal, std::shared_ptr<AwaitableClock> timers,
                                 std::stop_token stop) {
    // Lets a question that is still blocking be given up as soon as the program ends; that counts
    // as not up.
    const std::function<bool()> ended = [terminal] { return terminal->hasEnded(); };
    while (!stop.stop_requested() && !terminal->hasEnded()) {
        const std::optional<bool> up = co_await answerOf(question, ended, std::nullopt, timers, stop);
        if (up.value_or(false)) {
            if (auto self = weak.lock()) co_await self->signedIn();
            co_return;
        }
        // Rests 500 ms in ten slices of 50 ms, so the program's end or a stop is noticed within a
        // slice.
        for (auto rested = std::chrono::milliseconds(0); rested < pause; rested += slice) {
            if (terminal->hasEnded() || stop.stop_requested()) break;
            co_await timers->sleep(slice, stop);
        }
    }
    if (stop.stop_requested()) co_return;
    // The connection may have come up after the last no, so the program's end alone does not mean
    // failure. `ended` would give this ask up at once, so a limit of 3 s bounds it instead.
    const std::optional<bool> last = co_await answerOf(question, {}, lastAskLimit, timers, stop);
    auto self = weak.lock();
    if (!self || stop.stop_requested()) co_return;
    if (last.value_or(false)) {
        co_await self->signedIn();
    } else {
        self->state.set(State{State::Kind::ended});
    }
}

QCoro::Task<> SignInModel::stop() {
    // Cancelled before the terminal is ended, so the watch does not take that end for the
    // program's own and set `ended`.
    watch_.cancel();
    watch_ = UITask();
    co_await endTerminal();
}

QCoro::Task<> SignInModel::signedIn() {
    if (state.get().kind == State::Kind::signedIn) co_return;
    // Set first, so observers learn of the sign-in without waiting for the program to end.
    state.set(State{State::Kind::signedIn});
    co_await endTerminal();
}

QCoro::Task<> SignInModel::endTerminal() {
    // Taken out before the first wait: when stop() comes while signedIn() is still ending the
    // terminal, it finds none and returns.
    auto terminal = std::move(terminal_);
    terminal_.reset();
    if (!terminal) co_return;
    std::weak_ptr<SignInModel> weak = weak_from_this();
    auto ending = [terminal] { terminal->end(); };
    co_await inBackground(ending);
    // The wait may have outlasted the model, so members are reached only through a fresh lock. The
    // view goes after the terminal has ended.
    if (auto self = weak.lock()) {
        self->registry_->discard(self->execution);
        self->view_.clear();
    }
}

}  // namespace kestrow
