#pragma once

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Windows/WindowFrameHost.h"

#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrow {

// Where one main window stands: the frame it has now (saved with the window), the saved frame to
// restore once the placement is known, the frames arrangements of several windows ask it to take,
// the notice an arrangement leaves, whether it is on the screen, and the other window it asks to
// bring forward. The frame keeper reads and answers it as its host. Main
// thread only.
class WindowFrame final : public WindowFrameHost, public std::enable_shared_from_this<WindowFrame> {
public:
    // What the frame needs of its window. The window sets it; it does nothing once the window
    // has gone.
    struct Window {
        std::function<void()> saveWindowState = [] {};
    };

    // `timers` paces the arrangement notice.
    explicit WindowFrame(std::shared_ptr<AwaitableClock> timers);

    Window window;

    Observable<std::optional<std::string>> frameToRestore;
    Observable<bool> placementKnown;
    Observable<std::optional<std::string>> frame;

    // The frame the window is to take, with a serial that only grows.
    Observable<std::optional<FrameRequest>> frameToArrange;
    // Asks the window to take the frame, under the next serial.
    void askFrame(const QRect& frame);
    // A notice of the arrangement, shown until dismissed or for 12 seconds.
    Observable<std::optional<std::string>> arrangementNotice;
    void showArrangementNotice(std::optional<std::string> text);
    static constexpr std::chrono::seconds arrangementNoticeTime{12};

    // Shown and not minimised; a window starts out shown.
    bool isShown = true;
    // Notes whether the window is shown; true when that changed.
    bool noteShown(bool shown) { return std::exchange(isShown, shown) != shown; }

    // Another window this one asks the desktop to bring forward (the one holding a session it
    // was asked to open), until that was done.
    Observable<std::optional<WindowID>> windowToRaise;
    void raised(const WindowID& window);

    // The frame keeper's host.
    Observable<bool>& placementIsKnown() override { return placementKnown; }
    Observable<std::optional<std::string>>& frameToApply() override { return frameToRestore; }
    Observable<std::optional<FrameRequest>>& arrangementToApply() override { return frameToArrange; }
    Observable<std::optional<std::string>>& windowFrame() override { return frame; }
    void saveWindowState() override { window.saveWindowState(); }

private:
    const std::shared_ptr<AwaitableClock> timers_;
    int frameRequests_ = 0;
    UITask noticeExpiry_;
};

}  // namespace kestrow
