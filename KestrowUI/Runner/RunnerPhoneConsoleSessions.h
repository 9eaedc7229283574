#pragma once

#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <memory>

namespace kestrow {

// The session runner's side of the console.
class RunnerPhoneConsoleSessions final : public PhoneConsoleSessions {
public:
    explicit RunnerPhoneConsoleSessions(std::shared_ptr<const SessionRunner> runner) : runner_(std::move(runner)) {}

    std::optional<LiveState> consoleState(const ExecutionID& execution) const override {
        return runner_->consoleState(execution);
    }
    std::optional<std::string> hostingNotice() const override { return runner_->hostingNotice.get(); }

private:
    std::shared_ptr<const SessionRunner> runner_;
};

}  // namespace kestrow
