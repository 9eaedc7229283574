/*
 * Carries a window's frame both ways between widget and model. A change of the model's values runs
 * settle(), which applies the frames waiting there and then reveals the window. Moves and resizes
 * go back through the event filter and report(), which saves nothing while the window is
 * transparent. The model is held weakly and the window by a guarded pointer, so settle() and the
 * queued report check both first.
 */
#include "KestrowUI/Windows/WindowFrameKeeper.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Windows/WindowFrameHost.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace kestrow {

namespace {

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

WindowFrameKeeper::WindowFrameKeeper(QWidget* window, std::shared_ptr<WindowFrameHost> model)
    : QObject(window), window_(window), model_(model) {
    window->installEventFilter(this);
    if (!model->placementIsKnown().get()) {
        // Held transparent, not hidden: the window exists and is laid out, but nobody sees it at
        // the platform's place before it moves to its own.
        window->setWindowOpacity(0.0);
        invisible_ = true;
        // A timer of the keeper's own: it goes with the window, and nothing waits past the quit.
        revealTimer_ = new QTimer(this);
        revealTimer_->setSingleShot(true);
        connect(revealTimer_, &QTimer::timeout, this, [this] { reveal(); });
        // When the time runs out the window shows wherever it stands; a saved frame that comes
        // later is still applied by settle().
        revealTimer_->start(revealDelay);
    }
    // Set up after the opacity and the timer, because settle() can end in reveal(), which undoes
    // both.
    follower_ = new ObservedRender(this, [this] { settle(); });
}

WindowFrameKeeper::~WindowFrameKeeper() = default;

std::string WindowFrameKeeper::frameText(QWidget& window) { return window.saveGeometry().toBase64().toStdString(); }

// Areas that only touch along an edge share no pixel and do not count; with no screens the answer
// is false.
bool WindowFrameKeeper::meetsAScreen(const QRect& frame, const std::vector<QRect>& areas) {
    return std::any_of(areas.begin(), areas.end(), [&](const QRect& area) { return area.intersects(frame); });
}

std::vector<QRect> WindowFrameKeeper::screenAreas() {
    std::vector<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) {
        areas.push_back(screen->availableGeometry());
    }
    return areas;
}

void WindowFrameKeeper::settle() {
    auto model = model_.lock();
    if (!model || !window_) {
        return;
    }
    // Read every input, so that a change of any of them settles again.
    const bool known = model->placementIsKnown().get();
    const std::optional<std::string> restoring = model->frameToApply().get();
    const std::optional<FrameRequest> arranging = model->arrangementToApply().get();
    if (!known) {
        return;
    }
    // The text is remembered, so another pass before the queued clearing does not restore the same
    // frame twice.
    if (restoring && restoring != applied_) {
        applied_ = restoring;
        const QByteArray geometry = QByteArray::fromBase64(QByteArray::fromStdString(*restoring));
        if (window_->restoreGeometry(geometry) && !onWayland()) fitToScreen();
        // Cleared from the event loop, because setting the value here would change an input of the
        // pass that is still running.
        QTimer::singleShot(0, this, [weak = model_] {
            if (auto owner = weak.lock()) owner->frameToApply().set(std::nullopt);
        });
    }
    // Runs after the restore, so an arrangement wins when both are waiting.
    if (arranging && arranged_ != arranging->serial) {
        arranged_ = arranging->serial;
        // The cell is the whole frame.
        setFrame(arranging->frame);
        QTimer::singleShot(0, this, [weak = model_, serial = arranging->serial] {
            auto owner = weak.lock();
            // A newer request may have come in since: if serial 4 was applied and 5 is waiting, 5
            // stays.
            if (owner && owner->arrangementToApply().get() && owner->arrangementToApply().get()->serial == serial) {
                owner->arrangementToApply().set(std::nullopt);
            }
        });
    }
    reveal();
}

// With an area of 1000 by 800 at 0,0, a frame of 1200 by 300 at 900,-20 is cut to 1000 by 300,
// pulled left until its left edge is 0, and moved down to top 0. Cutting first ensures that moving
// the far edges in cannot push the near ones out.
QRect WindowFrameKeeper::fittedInto(const QRect& frame, const QRect& area) {
    QRect fitted(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
    if (fitted.right() > area.right()) fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom()) fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left()) fitted.moveLeft(area.left());
    if (fitted.top() < area.top()) fitted.moveTop(area.top());
    return fitted;
}

void WindowFrameKeeper::fitToScreen() {
    const QRect frame = window_->frameGeometry();
    std::optional<QRect> area;
    long long most = 0;
    for (const QRect& each : screenAreas()) {
        const QRect met = each.intersected(frame);
        // Multiplied as long long, so that a large overlap cannot overflow an int. On a tie the
        // earlier screen is kept.
        const long long size = met.isEmpty() ? 0 : static_cast<long long>(met.width()) * met.height();
        if (size > most) {
            most = size;
            area = each;
        }
    }
    QRect wanted = frame;
    if (!area) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        area = screen->availableGeometry();
        wanted.moveCenter(area->center());
    }
    wanted = fittedInto(wanted, *area);
    if (wanted != frame) setFrame(wanted);
}

// The margins are measured from the window as it stands. With a title bar of 30 and no borders, a
// cell of 800 by 600 at 0,0 gives an inner geometry of 800 by 570 at 0,30.
void WindowFrameKeeper::setFrame(const QRect& frame) {
    // The frame includes the decorations; the window's own geometry leaves them out.
    const QRect decorations = window_->frameGeometry();
    const QRect inner = window_->geometry();
    const QMargins margins(inner.left() - decorations.left(), inner.top() - decorations.top(),
                           decorations.right() - inner.right(), decorations.bottom() - inner.bottom());
    window_->setGeometry(frame.marginsRemoved(margins));
}

void WindowFrameKeeper::reveal() {
    // Does nothing once the window has been revealed, so settle() can call this on every pass.
    if (!invisible_ || !window_) {
        return;
    }
    invisible_ = false;
    if (revealTimer_) revealTimer_->stop();
    window_->setWindowOpacity(1.0);
    // Reports that came due while the window was transparent were dropped, so its place is told
    // now.
    report();
}

void WindowFrameKeeper::report() {
    if (reportQueued_) {
        return;
    }
    // One queued report covers a burst of moves and resizes, and reads the frame only when it
    // runs.
    reportQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        reportQueued_ = false;
        auto model = model_.lock();
        if (!model || invisible_ || !window_ || !window_->isVisible()) {
            return;
        }
        const std::string text = frameText(*window_);
        // An unchanged frame causes no save.
        if (model->windowFrame().get() != text) {
            model->windowFrame().set(text);
            model->saveWindowState();
        }
    });
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        report();
    }
    // The filter only listens: the base class returns false, so the window still gets its event.
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrow
