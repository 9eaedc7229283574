/*
 * Keeps one notice at a time and one timed task that clears it. A post or a leaving pointer
 * replaces that task, while an entering pointer or a dismissal only drops it. The deadline is kept
 * through a hover, so the time left can be worked out afterwards.
 */
#include "KestrowUI/Runner/StopNotices.h"

#include "KestrowUI/Runner/StopNoticesTunables.h"

namespace kestrow {

std::string StoppedConversation::placeInList() const {
    if (project) return "under " + *project + " in " + list;
    return "in " + list;
}

StopNotices::StopNotices(std::shared_ptr<AwaitableClock> clock)
    : duration(StopNoticesTunables::duration), afterHover(StopNoticesTunables::afterHover), clock_(std::move(clock)) {}

void StopNotices::post(std::string text, std::optional<SessionSummary> resumable) {
    ++serial_;
    latest_.set(Notice{std::move(text), std::move(resumable), serial_});
    scheduleHide(duration);
}

void StopNotices::hold(bool pointerOver) {
    if (!latest_.get()) return;
    if (pointerOver) {
        hide_ = UITask();
        return;
    }
    // The deadline runs on during a hover. With the defaults, leaving 4 s after the post keeps the
    // remaining 4 s, and leaving at 7 s raises 1 s to 3 s. A deadline already past gives a
    // negative remainder, so 3 s again.
    const Duration remaining = deadline_ ? Duration(*deadline_ - clock_->now()) : Duration::zero();
    scheduleHide(afterHover < remaining ? remaining : afterHover);
}

void StopNotices::dismiss() {
    hide_ = UITask();
    deadline_.reset();
    latest_.set(std::nullopt);
}

void StopNotices::scheduleHide(Duration after) {
    hide_ = UITask();
    deadline_ = clock_->now() + after;
    std::weak_ptr<StopNotices> weak = weak_from_this();
    auto hiding = [weak, after, clock = clock_](std::stop_token stop) -> QCoro::Task<> {
        try {
            co_await clock->sleep(after, stop);
        } catch (const CancellationError&) {
            co_return;
        }
        // A stop may be requested after the sleep has ended normally; without this check the
        // replaced task could clear a newer notice.
        if (stop.stop_requested()) co_return;
        if (auto notices = weak.lock()) notices->latest_.set(std::nullopt);
    };
    hide_ = UITask(std::move(hiding), "stop notice hide");
}

}  // namespace kestrow
