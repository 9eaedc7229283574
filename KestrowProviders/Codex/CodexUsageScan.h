#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowBase/Time.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrow {

// The last full walk of the rollout folders for plan usage, so that the folders are walked at most
// once a minute however often usage is polled. One per provider, shared by its copies.
class CodexUsageScan {
public:
    struct State {
        // When the last full walk happened, by the provider's wall clock.
        std::optional<Date> walkedAt{};
        // The rollouts that walk kept, newest first.
        std::vector<std::filesystem::path> newest{};
    };

    State current() const {
        return state_.withLock([](const State& state) { return state; });
    }
    void record(Date walkedAt, std::vector<std::filesystem::path> newest) {
        state_.withLock([&](State& state) { state = State{walkedAt, std::move(newest)}; });
    }

private:
    Locked<State> state_;
};

}  // namespace kestrow
