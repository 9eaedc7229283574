#pragma once

#include "KestrowCore/Tmux/HistoryPlace.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QWheelEvent;

namespace kestrow {

class ExecutionIO;
class KestrowTerminalView;

// The wheel over a terminal whose history lives in tmux: each new scroll asks the io whether the
// program tracks the mouse; if it does the wheel goes to the program as usual, else the
// application scrolls tmux's history by whole lines. Events that come while the question is out
// wait and are replayed in order; a question that gets no answer within `answerTimeout` counts
// as "the program", and what waited is replayed to it. Lines go to tmux by one step at a time,
// the lines of the meantime together. Main thread.
class HostedScroll : public std::enable_shared_from_this<HostedScroll> {
public:
    static constexpr std::chrono::milliseconds routeLifetime{1000};
    static constexpr std::chrono::milliseconds answerTimeout{1500};

    HostedScroll(std::shared_ptr<ExecutionIO> io, KestrowTerminalView* view, AwaitableClock& clock);
    ~HostedScroll();

    // True when the event was taken (drop it), false when the emulator should have it.
    bool handle(QWheelEvent* event);

    // Scrolls tmux's history by whole lines, positive toward older ones (Shift+Page Up and Down).
    void scrollLines(int lines);

    // Set by the pump for scrolls toward older lines; read and cleared (`leftHistory`) by the
    // connection before the next input, which first returns the pane to its program.
    bool historyMayBeShown = false;
    // Where tmux's history stands after the last scroll, when tmux said; the view draws its
    // place from it, as for a local terminal's own history.
    std::optional<HistoryPlace> shownPlace;
    void leftHistory();
    // A scroll is on its way to tmux; observable, so input can wait for it before leaving the
    // history (else tmux might enter copy mode after it was left, and swallow the input).
    bool scrolling() const { return scrolling_.get(); }
    // Lines gathered but not yet sent go nowhere.
    void dropPendingLines() { pendingLines_ = 0; }

    // Lines one event asks for, positive toward older ones.
    static double linesOf(const QWheelEvent& event, double lineHeight);

private:
    enum class Route { program, history };

    void askForRoute();
    void routeLearned(Route route);
    void scroll(const QWheelEvent& event);
    void pump();
    void placeLearned(const std::optional<HistoryPlace>& place);

    std::shared_ptr<ExecutionIO> io_;
    QPointer<KestrowTerminalView> view_;
    AwaitableClock& clock_;
    std::optional<Route> route_;
    AwaitableClock::Instant routeAskedAt_{};
    bool asking_ = false;
    std::vector<std::unique_ptr<QWheelEvent>> waiting_;
    double fraction_ = 0;
    int pendingLines_ = 0;
    Observable<bool> scrolling_{false};
    UITask question_;
    UITask questionTimeout_;
    UITask pump_;
    std::uint64_t questionNumber_ = 0;
};

}  // namespace kestrow
