#pragma once

#include "KestrowModel/ExecutionID.h"

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>

namespace kestrow {

class ExecutionIO;
class KestrowTerminalView;

// Feeds a view the output of its execution on the main thread: one chunk (what queued, joined
// within the limit) at each turn of the event loop while output is queued, so that a flood
// leaves the loop turning between chunks. While nothing is queued no thread waits for the
// program: the output stream wakes the pump when the next chunk or the end comes, however many
// idle programs there are. Main thread only.
class TerminalOutputPump final : public std::enable_shared_from_this<TerminalOutputPump> {
public:
    // `fed` runs after each chunk the view was fed.
    static std::shared_ptr<TerminalOutputPump> start(std::shared_ptr<ExecutionIO> io, QPointer<KestrowTerminalView> view,
                                                     ExecutionID id, std::size_t joinLimit, std::function<void()> fed = {});
    ~TerminalOutputPump();
    TerminalOutputPump(const TerminalOutputPump&) = delete;
    TerminalOutputPump& operator=(const TerminalOutputPump&) = delete;

    // Feeds no more: the output goes on queueing for whoever reads it next.
    void stop();

private:
    TerminalOutputPump(std::shared_ptr<ExecutionIO> io, QPointer<KestrowTerminalView> view, ExecutionID id,
                       std::size_t joinLimit, std::function<void()> fed);
    // One turn: feeds the next chunk and comes back at the next turn, or waits to be woken.
    void pump();
    void pumpAtNextTurn();

    const std::shared_ptr<ExecutionIO> io_;
    const QPointer<KestrowTerminalView> view_;
    const ExecutionID id_;
    const std::size_t joinLimit_;
    const std::function<void()> fed_;
    bool stopped_ = false;
};

}  // namespace kestrow
