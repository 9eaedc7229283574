#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SignInCommand.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kestrow {

class KestrowTerminalView;
class StandaloneTerminal;
class TerminalViewRegistry;

// Runs a computer's sign-in command in a terminal of its own so that the person can answer ssh,
// and watches for the computer's connection to come up. What is typed there goes to ssh only:
// nothing of it is logged, and the terminal and its view are ended when the sign-in is over or
// the model goes, so no scrollback of it stays. Main thread only.
class SignInModel : public std::enable_shared_from_this<SignInModel> {
public:
    struct State {
        enum class Kind { failed, starting, running, signedIn, ended };
        Kind kind = Kind::starting;
        std::string reason{};  // for failed
        bool operator==(const State&) const = default;
    };

    static constexpr int columns = 80;
    static constexpr int rows = 24;
    static constexpr std::chrono::seconds endGrace{2};
    static constexpr std::chrono::milliseconds slice{50};
    static constexpr std::chrono::milliseconds pause{500};
    static constexpr std::chrono::seconds lastAskLimit{3};

    // The model keeps the registry of its terminal's view.
    static std::shared_ptr<SignInModel> make(SignInCommand command, std::shared_ptr<TerminalViewRegistry> registry,
                                             std::shared_ptr<AwaitableClock> timers);
    ~SignInModel();
    SignInModel(const SignInModel&) = delete;
    SignInModel& operator=(const SignInModel&) = delete;

    Observable<State> state;
    KestrowTerminalView* terminalView() const;
    const ExecutionID execution = ExecutionID::random();

    // Starts the program off the main thread; the state is `running` once its terminal is there.
    void start();
    // Ends the watch and the terminal; the state stays.
    QCoro::Task<> stop();
    // How the terminal's program ended, for tests; none while it runs or without one.
    bool hasTerminal() const { return terminal_ != nullptr; }
    std::int32_t terminalPid() const;

private:
    SignInModel(SignInCommand command, std::shared_ptr<TerminalViewRegistry> registry, std::shared_ptr<AwaitableClock> timers);
    // Asks the connection until it is up or the program ends.
    static QCoro::Task<> watch(std::weak_ptr<SignInModel> weak, std::function<bool()> question,
                               std::shared_ptr<StandaloneTerminal> terminal, std::shared_ptr<AwaitableClock> timers,
                               std::stop_token stop);
    QCoro::Task<> signedIn();
    QCoro::Task<> endTerminal();

    SignInCommand command_;
    // The registry times with the clock: the clock goes last.
    std::shared_ptr<AwaitableClock> timers_;
    std::shared_ptr<TerminalViewRegistry> registry_;
    std::shared_ptr<StandaloneTerminal> terminal_;
    QPointer<QWidget> view_;
    UITask watch_;
    bool started_ = false;
};

}  // namespace kestrow
