#include "KestrowUI/Machines/RemoteNotes.h"

namespace kestrow {

std::shared_ptr<RemoteNotes> RemoteNotes::make(std::shared_ptr<AwaitableClock> timers) {
    return std::shared_ptr<RemoteNotes>(new RemoteNotes(std::move(timers)));
}

void RemoteNotes::note(std::string text) {
    ++serial_;
    latest.set(Note{std::move(text), serial_});
    // Without timers (a window made without them) a note stays until the next one.
    if (!timers_) return;
    std::weak_ptr<RemoteNotes> weak = weak_from_this();
    auto hiding = [weak, timers = timers_, stays = duration](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(stays, stop);
        if (stop.stop_requested()) co_return;
        if (auto notes = weak.lock()) notes->latest.set(std::nullopt);
    };
    // Replacing the task cancels the older note's timer.
    hide_ = UITask(std::move(hiding), "remote note");
}

}  // namespace kestrow
