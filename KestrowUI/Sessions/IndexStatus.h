#pragma once

#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <vector>

namespace kestrow {

// A one-shot latch: whether the indexer's first pass over the agents' transcripts has settled
// since the application started. Windows register work for that moment (arranging the session
// list once the first pass is in). Main thread only.
class IndexStatus {
public:
    using Action = std::function<void()>;

    explicit IndexStatus(bool hasSettled);
    IndexStatus(const IndexStatus&) = delete;
    IndexStatus& operator=(const IndexStatus&) = delete;

    // Observed; never becomes false again.
    bool hasSettled() const { return hasSettled_.get(); }

    // Before settling, keeps the action for the moment of settling. After it, runs the action at
    // once: work registered a moment too late is still done rather than lost.
    void whenSettled(Action action);
    // Settles the latch (observers are told once) and runs the kept actions, in the order they
    // were registered, on the calling thread. Later calls do nothing.
    void settled();

private:
    Observable<bool> hasSettled_;
    std::vector<Action> waiting_;
};

}  // namespace kestrow
