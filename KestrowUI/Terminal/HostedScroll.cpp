/*
 * Decides whether the emulator or the io's history gets a wheel event, and turns the history's
 * share into whole lines. A known route is reused while it is fresh or a gesture goes on;
 * otherwise the event waits while a question and its time-out race, and the first to finish
 * replays the queue. Lines gather in one counter that a single pump coroutine drains. The
 * coroutines hold weak references across their waits, so a shared_ptr must own the object.
 */
#include "KestrowUI/Terminal/HostedScroll.h"

#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QWheelEvent>

#include <cmath>

namespace kestrow {

namespace {

// A wheel without phases reports NoScrollPhase for each event, so each may start a scroll;
// updates, momentum and the end of a gesture reuse the last route whatever its age.
bool mayStartAScroll(const QWheelEvent& event) {
    return event.phase() == Qt::ScrollBegin || event.phase() == Qt::NoScrollPhase;
}

// Rounded up and at least 1, since linesOf divides by it; 14 stands in when there is no view.
double lineHeightOf(const KestrowTerminalView* view) {
    if (!view) return 14;
    const QFontMetricsF metrics(view->terminalFont());
    return std::max(1.0, std::ceil(metrics.leading() + metrics.ascent() + metrics.descent()));
}

}  // namespace

HostedScroll::HostedScroll(std::shared_ptr<ExecutionIO> io, KestrowTerminalView* view, AwaitableClock& clock)
    : io_(std::move(io)), view_(view), clock_(clock) {}

HostedScroll::~HostedScroll() = default;

double HostedScroll::linesOf(const QWheelEvent& event, double lineHeight) {
    // A trackpad gives points; a wheel gives notches of 120, each the desktop's lines per notch.
    if (!event.pixelDelta().isNull()) return event.pixelDelta().y() / lineHeight;
    return event.angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
}

bool HostedScroll::handle(QWheelEvent* event) {
    if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) return false;
    if (route_) {
        const bool fresh = clock_.now() - routeAskedAt_ < routeLifetime;
        if (!mayStartAScroll(*event) || fresh) {
            if (*route_ == Route::program) return false;
            scroll(*event);
            return true;
        }
    }
    // Qt owns the event only for the length of this call, so a copy is queued; later events join
    // it without asking a second question.
    waiting_.push_back(std::unique_ptr<QWheelEvent>(static_cast<QWheelEvent*>(event->clone())));
    if (!asking_) {
        asking_ = true;
        askForRoute();
    }
    return true;
}

void HostedScroll::askForRoute() {
    std::weak_ptr<HostedScroll> weak = weak_from_this();
    // The number ties both coroutines to this question: one that wakes after the answer, or after
    // a newer question, changes nothing.
    const std::uint64_t number = ++questionNumber_;
    auto ask = [io = io_] { return io->programTracksMouse(); };
    question_ = UITask(
        [weak, ask, number](std::stop_token stop) -> QCoro::Task<> {
            const std::optional<bool> tracks = co_await inBackground(stop, ask);
            auto self = weak.lock();
            if (!self || self->questionNumber_ != number || !self->asking_) co_return;
            // Only a definite false chooses the history; an empty answer doesn't equal false and
            // so counts as the program.
            self->routeLearned(tracks == false ? Route::history : Route::program);
        },
        "hosted scroll route");
    // tmux may never answer (a server that hangs): the wheel then stays with the program.
    AwaitableClock* clock = &clock_;
    questionTimeout_ = UITask(
        [weak, clock, number](std::stop_token stop) -> QCoro::Task<> {
            co_await clock->sleep(answerTimeout, stop);
            auto self = weak.lock();
            if (!self || self->questionNumber_ != number || !self->asking_) co_return;
            self->routeLearned(Route::program);
        },
        "hosted scroll route time-out");
}

void HostedScroll::routeLearned(Route route) {
    route_ = route;
    routeAskedAt_ = clock_.now();
    asking_ = false;
    question_.cancel();
    questionTimeout_.cancel();
    // Moved out before the replay, so an event queued by a call made during the loop can't disturb
    // it.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& event : waiting) {
        if (route == Route::history) {
            scroll(*event);
        } else if (view_) {
            view_->passWheelToEmulator(event.get());
        }
    }
}

void HostedScroll::scroll(const QWheelEvent& event) {
    fraction_ += linesOf(event, lineHeightOf(view_.data()));
    // Truncation goes toward zero, so both directions keep their remainder: 0.6 and again 0.6 make
    // 1.2, which sends 1 line and keeps 0.2, while -1.5 sends -1 and keeps -0.5.
    const double whole = std::trunc(fraction_);
    if (whole == 0) return;
    fraction_ -= whole;
    scrollLines(static_cast<int>(whole));
}

void HostedScroll::scrollLines(int lines) {
    if (lines == 0) return;
    pendingLines_ += lines;
    if (!scrolling_.get()) {
        scrolling_.set(true);
        pump();
    }
}

void HostedScroll::placeLearned(const std::optional<HistoryPlace>& place) {
    if (!place || !historyMayBeShown) return;  // unknown, or typing returned the pane meanwhile
    if (place->linesBack == 0) {
        leftHistory();  // scrolled down to the live screen: tmux left its copy mode
        return;
    }
    shownPlace = place;
    if (view_) view_->update();
}

void HostedScroll::leftHistory() {
    const bool shown = historyMayBeShown || shownPlace;
    historyMayBeShown = false;
    shownPlace.reset();
    if (shown && view_) view_->update();
}

void HostedScroll::pump() {
    std::weak_ptr<HostedScroll> weak = weak_from_this();
    pump_ = UITask(
        [weak](std::stop_token stop) -> QCoro::Task<> {
            while (true) {
                auto self = weak.lock();
                if (!self) co_return;
                // Nothing is awaited between this test and the flag's reset, so scrollLines can't
                // slip in lines that no pump would send.
                if (self->pendingLines_ == 0) {
                    self->scrolling_.set(false);
                    co_return;
                }
                const int lines = self->pendingLines_;
                // Zeroed before the wait, so lines that arrive during it add up for the next step:
                // 2 and then 3 go as one step of 5.
                self->pendingLines_ = 0;
                if (lines > 0 && !self->historyMayBeShown) {
                    self->historyMayBeShown = true;
                    if (self->view_) self->view_->update();  // the cursor goes while the history shows
                }
                auto step = [io = self->io_, lines] { return io->scrollHistory(lines); };
                self.reset();  // not kept alive across the wait
                const std::optional<HistoryPlace> place = co_await inBackground(stop, step);
                self = weak.lock();
                if (!self) co_return;
                self->placeLearned(place);
            }
        },
        "hosted scroll pump");
}

}  // namespace kestrow
