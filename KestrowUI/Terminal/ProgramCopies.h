#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <chrono>
#include <memory>
#include <optional>

namespace kestrow {

// One copy to the clipboard by a program: which terminal, how many characters, and the
// notice's number (every copy has a new one, so two equal copies are two changes).
struct ProgramCopy {
    ExecutionID execution;
    int characters = 0;
    int serial = 0;
    friend bool operator==(const ProgramCopy&, const ProgramCopy&) = default;
};

// The notice of the latest copy by a program, shown for 4 seconds after the last copy.
// Main thread only.
class ProgramCopies : public std::enable_shared_from_this<ProgramCopies> {
public:
    static constexpr std::chrono::seconds duration{4};

    explicit ProgramCopies(AwaitableClock& clock) : clock_(clock) {}

    const std::optional<ProgramCopy>& latest() const { return latest_.get(); }
    void note(const ExecutionID& execution, int characters);

private:
    AwaitableClock& clock_;
    Observable<std::optional<ProgramCopy>> latest_;
    int serial_ = 0;
    UITask hide_;
};

}  // namespace kestrow
