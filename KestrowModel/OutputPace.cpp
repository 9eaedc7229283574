/*
 * Keeps a transfer's rate and the tally of its unpaced first bytes in one locked state, so owner
 * and carrier may call from different threads. Reads reported through noteUnpaced add up until
 * notePaced closes the tally for good; unpacedHead then gives its bytes and time span.
 */
#include "KestrowModel/OutputPace.h"

namespace kestrow {

OutputPace::OutputPace(std::optional<double> rate, std::int64_t allowance)
    : allowance_(allowance), state_(State{.rate = rate}) {}

std::optional<double> OutputPace::rate() const {
    return state_.withLock([](const State& state) { return state.rate; });
}

void OutputPace::setRate(std::optional<double> rate) {
    state_.withLock([&](State& state) { state.rate = rate; });
}

std::optional<double> OutputPace::pacingRate() const {
    // Read once, so a setRate from another thread cannot change the value between the test and the
    // return.
    std::optional<double> current = rate();
    // Written as a positive test so that NaN counts as unpaced too.
    if (current && *current > 0) {
        return current;
    }
    return std::nullopt;
}

void OutputPace::noteUnpaced(std::int64_t bytes, Instant at) {
    state_.withLock([&](State& state) {
        if (state.hasPaced || bytes <= 0) {
            return;
        }
        state.headBytes += bytes;
        // Only the first counted read sets the start; headEnd is set in the same step, so it has a
        // value whenever headStart has.
        if (!state.headStart) {
            state.headStart = at;
        }
        state.headEnd = at;
    });
}

void OutputPace::notePaced() {
    state_.withLock([](State& state) { state.hasPaced = true; });
}

bool OutputPace::hasPaced() const {
    return state_.withLock([](const State& state) { return state.hasPaced; });
}

std::optional<OutputPace::UnpacedHead> OutputPace::unpacedHead() const {
    return state_.withLock([](const State& state) -> std::optional<UnpacedHead> {
        if (!state.headStart) {
            return std::nullopt;
        }
        // A single noted read spans 0 seconds, so check before dividing by it.
        return UnpacedHead{.bytes = state.headBytes, .seconds = secondsOf(*state.headEnd - *state.headStart)};
    });
}

}  // namespace kestrow
