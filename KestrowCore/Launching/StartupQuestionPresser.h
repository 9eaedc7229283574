#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Launching/StartupQuestionScreen.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace kestrow {

// Answers an agent's startup menu by pressing keys into its terminal: moves the cursor to a
// choice and confirms it, ticks exactly the wanted boxes and confirms them, or rejects all boxes.
// After every key but the last it waits until the screen has changed and stopped changing
// (pressing the key again while the screen shows no effect of it at all: an agent that has only
// just drawn its menu may not be reading its terminal yet), reads the menu again and goes on only
// while the screen still asks the same question; where the cursor stands and what is ticked are
// always taken from the screen, never from the caller's copy. Any surprise ends the answer with
// an outcome that says what happened; keys already pressed stay pressed.
//
// Knows nothing of terminals or tmux: it is given a way to read the screen and a way to press one
// key. A value without state between calls; the answers block the calling thread (on the clock
// and on the two functions), never throw, and may run from any thread.
struct StartupQuestionPresser {
    // The screen's plain text, lines separated by "\n"; none when it cannot be read.
    using Read = std::function<std::optional<std::string>()>;
    // True when the key was delivered.
    using Press = std::function<bool(TerminalKey)>;

    struct Outcome {
        enum class Kind {
            // The screen no longer shows the question being answered.
            changed,
            // The answer stopped; `reason` says why.
            gaveUp,
            // Every key of the answer was delivered, the last one included.
            pressed,
        };

        Kind kind = Kind::pressed;
        // For changed: the new reading and the screen it was read from.
        StartupQuestionScreen::Reading reading{};
        std::string screen{};
        // For gaveUp: a lower-case sentence without a final period.
        std::string reason{};

        static Outcome changed(StartupQuestionScreen::Reading reading, std::string screen) {
            return {Kind::changed, std::move(reading), std::move(screen), {}};
        }
        static Outcome gaveUp(std::string reason) { return {Kind::gaveUp, {}, {}, std::move(reason)}; }
        static Outcome pressed() { return {}; }

        bool operator==(const Outcome&) const = default;
    };

    static constexpr Duration defaultKeyBound = std::chrono::milliseconds(1500);
    // How often one key (other than the last) is pressed at most within its bound: again after
    // each further third of the bound in which the screen stayed exactly as it was before it.
    static constexpr int pressesPerKey = 3;

    Read read;
    Press press;
    // For one whole answer, from the start of the call.
    Duration deadline{};
    // The wait before each read while a key's effect settles.
    Duration settle{};
    // The longest wait for the effect of one key.
    Duration keyBound = defaultKeyBound;
    std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>();

    // Presses the single choice labelled `label`: Down until the cursor is on it (at most as many
    // times as the menu has options), then Enter.
    Outcome choose(const std::string& label, const StartupMenu& menu) const;
    // Leaves exactly the boxes labelled in `labels` ticked, moves to the confirming line and
    // presses Enter.
    Outcome tick(const std::set<std::string>& labels, const StartupMenu& menu) const;
    // Presses Escape on a checkbox menu.
    Outcome rejectAll(const StartupMenu& menu) const;

private:
    using Instant = ContinuousClock::Instant;

    struct State {
        // The last settled screen and the menu read from it.
        std::string screen;
        StartupMenu menu;
    };
    struct Settling {
        enum class Kind { settled, timedOut, unreadable, refused };
        Kind kind = Kind::timedOut;
        std::string screen{};
    };

    std::variant<State, Outcome> begin(const StartupMenu& menu, Instant deadline) const;
    // None when the key worked and `state` holds the new screen and menu.
    std::optional<Outcome> step(TerminalKey key, State& state, Instant deadline) const;
    Outcome finish(TerminalKey key, Instant deadline) const;
    // Waits for the effect of `key`, just pressed on `previous`, pressing it again while none shows.
    Settling settled(TerminalKey key, const std::string& previous, Instant deadline) const;
    // Moves the cursor of a checkbox menu to option `row`; none when it got there.
    std::optional<Outcome> moveToRow(std::size_t row, State& state, const StartupMenu& menu, Instant deadline) const;
    bool hasPassed(Instant deadline) const { return clock->now() >= deadline; }
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::StartupQuestionPresser::Outcome> {
    std::size_t operator()(const kestrow::StartupQuestionPresser::Outcome& outcome) const noexcept;
};
