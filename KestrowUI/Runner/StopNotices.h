#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// Where a stopped session's conversation can still be found, as the stop handling words it.
struct StoppedConversation {
    bool exists = false;
    bool isInProjectList = false;
    std::optional<std::string> project{};
    std::string list{};
    std::optional<SessionSummary> resumable{};

    // "under <project> in <list>", or "in <list>" without a folder group.
    std::string placeInList() const;
    bool operator==(const StoppedConversation&) const = default;
};

// The notice a window shows after the person stopped a session: one at a time, gone by itself
// 8 s after it was posted, kept while the pointer rests on it and given at least 3 s more once
// the pointer leaves. Owned by the window's model; main thread only. The hide task holds the
// notices weakly and is cancelled by every post, hold and dismissal, so at most one can clear.
class StopNotices : public std::enable_shared_from_this<StopNotices> {
public:
    struct Notice {
        std::string text;
        std::optional<SessionSummary> resumable{};
        // Counts the posts, so a repeated notice is still a new one to its observers.
        int serial = 0;
        bool operator==(const Notice&) const = default;
    };

    explicit StopNotices(std::shared_ptr<AwaitableClock> clock);

    const std::optional<Notice>& latest() const { return latest_.get(); }
    Duration duration;
    Duration afterHover;

    void post(std::string text, std::optional<SessionSummary> resumable);
    // The pointer entered (true) or left (false) the notice.
    void hold(bool pointerOver);
    void dismiss();

    bool isHidePending() const { return !hide_.isFinished(); }
    int serial() const { return serial_; }

private:
    void scheduleHide(Duration after);

    std::shared_ptr<AwaitableClock> clock_;
    Observable<std::optional<Notice>> latest_;
    int serial_ = 0;
    UITask hide_;
    std::optional<AwaitableClock::Instant> deadline_;
};

}  // namespace kestrow
