/*
 * Numbers and publishes each copy, then starts a task that clears the notice once its sleep ends,
 * unless its stop was requested. The clock must outlive that sleep.
 */
#include "KestrowUI/Terminal/ProgramCopies.h"

#include "KestrowUI/Base/OwnerGuard.h"

namespace kestrow {

void ProgramCopies::note(const ExecutionID& execution, int characters) {
    ++serial_;
    latest_.set(ProgramCopy{execution, characters, serial_});
    std::weak_ptr<ProgramCopies> weak = weak_from_this();
    AwaitableClock* clock = &clock_;
    hide_ = UITask(
        [weak, clock](std::stop_token stop) -> QCoro::Task<> {
            co_await clock->sleep(duration, stop);
            if (stop.stop_requested()) co_return;
            if (auto self = weak.lock()) self->latest_.set(std::nullopt);
        },
        "program copy notice");
}

}  // namespace kestrow
