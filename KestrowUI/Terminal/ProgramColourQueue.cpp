/*
 * Holds the latest colour request of each view, by its execution, and hands them over in batches
 * off the main thread. tell files a request, startSoon posts one start to the main thread, and
 * tellWaiting empties the map, runs the batch in the background and looks again until nothing
 * waits. telling_ stays true from the posting until that loop ends, which keeps a second loop from
 * starting.
 */
#include "KestrowUI/Terminal/ProgramColourQueue.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <string>
#include <utility>
#include <vector>

namespace kestrow {

std::shared_ptr<ProgramColourQueue> ProgramColourQueue::make() {
    return std::shared_ptr<ProgramColourQueue>(new ProgramColourQueue());
}

void ProgramColourQueue::tell(const ExecutionID& id, ProgramColours::Request request) {
    if (dropped_) return;
    // A second colour for a view that still waits replaces the first: dark and then light sends
    // only light.
    waiting_.insert_or_assign(id, std::move(request));
    startSoon();
}

void ProgramColourQueue::forget(const ExecutionID& id) {
    waiting_.erase(id);
}

void ProgramColourQueue::drop() {
    dropped_ = true;
    waiting_.clear();
    task_.cancel();
}

// The telling starts at a later turn, so that the views made or repainted in this one go with it.
void ProgramColourQueue::startSoon() {
    if (telling_) return;
    telling_ = true;
    std::weak_ptr<ProgramColourQueue> weak = weak_from_this();
    background::onMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->dropped_) {
            self->telling_ = false;
            return;
        }
        self->task_ = UITask([weak](std::stop_token stop) { return tellWaiting(weak, stop); }, "program colours");
    });
}

QCoro::Task<> ProgramColourQueue::tellWaiting(std::weak_ptr<ProgramColourQueue> weak, std::stop_token stop) {
    while (true) {
        auto self = weak.lock();
        if (!self) co_return;
        if (self->waiting_.empty() || self->dropped_) {
            self->telling_ = false;
            co_return;
        }
        std::vector<ProgramColours::Request> requests;
        for (auto& [id, request] : self->waiting_) requests.push_back(std::move(request));
        self->waiting_.clear();
        // A strong pointer held over the background run would keep the queue alive until it ended.
        self.reset();
        auto tell = [requests = std::move(requests)] {
            // tmux of the person's own keeps its styles; only ours takes the views'.
            if (const std::size_t untaken = ProgramColours::tell(requests)) {
                Log::ui.debug("tmux did not take the colours of {} terminals", untaken);
            }
        };
        try {
            co_await inBackground(stop, tell);
        } catch (const CancellationError&) {
            // Left true, the flag would keep a later tell from starting a loop.
            if (auto left = weak.lock()) left->telling_ = false;
            throw;
        } catch (const std::exception& error) {
            Log::ui.debug("the terminals' colours were not told: {}", Private{std::string(error.what())});
        }
    }
}

}  // namespace kestrow
