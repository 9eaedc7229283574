#pragma once

#include <chrono>

namespace kestrow::background {

// A task that nobody waits for and whose thread could not be started (the account out of
// processes) waits for a later task's start, which an idle program may never make: its work (the
// first index pass, say) would wait for good. While such tasks wait, the event loop tries their
// starts again every `pause`, as threads that end leave room.
// Main thread, once, after the application object is made.
void retryWaitingTaskStarts(std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace kestrow::background
