/*
 * Turns requests to a window into observable values: a frame under a rising serial, a notice that
 * takes itself down, and a raise request that is withdrawn once met.
 */
#include "KestrowUI/Windows/WindowFrame.h"

namespace kestrow {

WindowFrame::WindowFrame(std::shared_ptr<AwaitableClock> timers) : timers_(std::move(timers)) {}

// The serial makes two requests for the same rectangle unequal, so the second still counts as new.
void WindowFrame::askFrame(const QRect& frame) { frameToArrange.set(FrameRequest{frame, ++frameRequests_}); }

void WindowFrame::showArrangementNotice(std::optional<std::string> text) {
    noticeExpiry_.cancel();
    arrangementNotice.set(text);
    if (!text) {
        return;
    }
    // Held weakly, so that a waiting notice does not keep the frame of a closed window alive.
    std::weak_ptr<WindowFrame> weak = weak_from_this();
    auto expiring = [weak, shown = *text, timers = timers_](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(arrangementNoticeTime, stop);
        auto frame = weak.lock();
        if (stop.stop_requested() || !frame) {
            co_return;
        }
        // A different notice shown meanwhile is left standing.
        if (frame->arrangementNotice.get() == shown) {
            frame->arrangementNotice.set(std::nullopt);
        }
    };
    noticeExpiry_ = UITask(std::move(expiring), "arrangement notice");
}

void WindowFrame::raised(const WindowID& window) {
    if (windowToRaise.get() == window) windowToRaise.set(std::nullopt);
}

}  // namespace kestrow
