#pragma once

#include "KestrowCore/Hosting/ProgramColours.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <unordered_map>
#include <memory>
#include <stop_token>

namespace kestrow {

// The views' colours on their way to the programs tmux hosts, beside the views' own queues so
// that a slow tmux holds up neither typing nor resizing. What is asked in one turn of the event
// loop, and meanwhile while a telling runs, goes in the next telling: one chained tmux run for
// each server (ProgramColours), not one for each session, and a newer colour for a view replaces
// the one still waiting. One telling runs at a time. Main thread.
class ProgramColourQueue final : public std::enable_shared_from_this<ProgramColourQueue> {
public:
    static std::shared_ptr<ProgramColourQueue> make();
    ProgramColourQueue(const ProgramColourQueue&) = delete;
    ProgramColourQueue& operator=(const ProgramColourQueue&) = delete;

    void tell(const ExecutionID& id, ProgramColours::Request request);
    // The view went: what waits for it is not told.
    void forget(const ExecutionID& id);
    // Nothing waiting is told and the telling under way is cancelled: the application quits,
    // and no program is left to ask its colours of a view.
    void drop();
    std::size_t waiting() const { return waiting_.size(); }
    bool isTelling() const { return telling_; }

private:
    ProgramColourQueue() = default;
    void startSoon();
    static QCoro::Task<> tellWaiting(std::weak_ptr<ProgramColourQueue> weak, std::stop_token stop);

    std::unordered_map<ExecutionID, ProgramColours::Request> waiting_;
    bool telling_ = false;
    bool dropped_ = false;
    UITask task_;
};

}  // namespace kestrow
