/*
 * Drives a terminal menu one key at a time, going by what the screen shows and not by a count of
 * keys sent. An answer first checks its arguments against the caller's menu, then begin reads the
 * screen and yields a State: a screen and the menu parsed from it. step presses a key, waits in
 * settled, parses the new screen and replaces that State, so the next key is chosen from fresh
 * facts. finish sends the closing Enter or Escape without waiting for its effect. One time limit,
 * fixed when the answer starts, is passed down through these calls, and an Outcome from one of
 * them ends the answer.
 */
#include "KestrowCore/Launching/StartupQuestionPresser.h"

#include "KestrowBase/Hash.h"
#include "KestrowBase/Task.h"

#include <algorithm>

namespace kestrow {

namespace {

using Outcome = StartupQuestionPresser::Outcome;

std::string quoted(const std::string& label) {
    return "\"" + label + "\"";
}

std::string keyName(TerminalKey key) {
    return std::string(tmuxKeyName(key));
}

// The cursor's row: an option's index, or one past the last option and the confirming line's
// place when the confirming line carries it.
std::size_t cursorRow(const StartupMenu& menu) {
    // With three options and the cursor on the confirming line this gives 4, above every option
    // index, so moveToRow chooses Up from there.
    return menu.cursor().value_or(menu.options.size() + 1);
}

bool confirmationHasCursor(const StartupMenu& menu) {
    return menu.confirmation && menu.confirmation->isCursor;
}

bool hasOption(const StartupMenu& menu, const std::string& label) {
    return std::any_of(menu.options.begin(), menu.options.end(),
                       [&](const StartupMenu::Option& option) { return option.label == label; });
}

}  // namespace

// The label must equal an option's label exactly. That is checked before the first key, so a wrong
// label leaves the terminal untouched.
Outcome StartupQuestionPresser::choose(const std::string& label, const StartupMenu& menu) const {
    if (menu.kind != StartupMenu::Kind::singleChoice || !hasOption(menu, label)) {
        return Outcome::gaveUp(quoted(label) + " is not one of the menu's choices");
    }
    const Instant until = clock->now() + deadline;
    auto begun = begin(menu, until);
    if (auto* stop = std::get_if<Outcome>(&begun)) return *stop;
    // begin returned no Outcome, so the variant holds a State; the reference lets step update it
    // in place.
    State& state = std::get<State>(begun);

    // The cursor is checked before the budget, so the position after the last Down still counts.
    // Three options allow four looks and three Downs.
    for (std::size_t budget = menu.options.size();; --budget) {
        const auto cursor = state.menu.cursor();
        if (cursor && state.menu.options[*cursor].label == label) return finish(TerminalKey::enter, until);
        if (budget == 0) return Outcome::gaveUp("the cursor never reached " + quoted(label));
        if (auto outcome = step(TerminalKey::down, state, until)) return *outcome;
    }
}

// Works in three passes: set each box from the top, walk down to the confirming line, then compare
// all ticks once more before Enter. An unknown label is refused before any key is pressed.
Outcome StartupQuestionPresser::tick(const std::set<std::string>& labels, const StartupMenu& menu) const {
    if (menu.kind != StartupMenu::Kind::checkboxes || !menu.confirmation) {
        return Outcome::gaveUp("the menu has no boxes to tick");
    }
    for (const auto& label : labels) {
        if (!hasOption(menu, label)) return Outcome::gaveUp(quoted(label) + " is not one of the menu's boxes");
    }
    const Instant until = clock->now() + deadline;
    auto begun = begin(menu, until);
    if (auto* stop = std::get_if<Outcome>(&begun)) return *stop;
    State& state = std::get<State>(begun);

    const std::size_t count = menu.options.size();
    for (std::size_t row = 0; row < count; ++row) {
        const bool wanted = labels.contains(menu.options[row].label);
        // Space toggles, so a box that is already right must be skipped. With A ticked, B empty
        // and only B wanted, both rows get a Space; with B already ticked, only A does.
        if (state.menu.options[row].ticked == wanted) continue;
        if (auto outcome = moveToRow(row, state, menu, until)) return *outcome;
        if (auto outcome = step(TerminalKey::space, state, until)) return *outcome;
        // The screen settling proves only that something changed. The cursor must still be on this
        // row and its tick must now be the wanted one, or later rows would build on a wrong state.
        if (state.menu.cursor() != row || state.menu.options[row].ticked != wanted) {
            return Outcome::gaveUp(quoted(menu.options[row].label) + " did not change under Space");
        }
    }

    for (std::size_t downs = 0; !confirmationHasCursor(state.menu); ++downs) {
        // Checked before the press, so three boxes allow at most four Downs.
        if (downs == count + 1) return Outcome::gaveUp("the cursor never reached the confirming line");
        if (auto outcome = step(TerminalKey::down, state, until)) return *outcome;
    }
    // Each box was checked right after its own Space, but later keys could have altered it. Enter
    // confirms the whole list, so the whole list is compared with the request first.
    const bool asked = std::all_of(state.menu.options.begin(), state.menu.options.end(), [&](const auto& option) {
        return option.ticked == labels.contains(option.label);
    });
    if (!asked) return Outcome::gaveUp("the boxes did not end as asked");
    return finish(TerminalKey::enter, until);
}

Outcome StartupQuestionPresser::rejectAll(const StartupMenu& menu) const {
    if (menu.kind != StartupMenu::Kind::checkboxes) return Outcome::gaveUp("only checkboxes reject all");
    const Instant until = clock->now() + deadline;
    auto begun = begin(menu, until);
    if (auto* stop = std::get_if<Outcome>(&begun)) return *stop;
    // No cursor movement is needed, but begin has still confirmed that this question is on the
    // screen; Escape might mean something else on another one.
    return finish(TerminalKey::escape, until);
}

// Chooses the direction anew from the latest screen after each step, so a jump of the cursor is
// corrected and not added up. `row` must be an index into the options. Three options allow four
// moves.
std::optional<Outcome> StartupQuestionPresser::moveToRow(std::size_t row, State& state, const StartupMenu& menu,
                                                         Instant until) const {
    const std::size_t allowed = menu.options.size() + 1;
    for (std::size_t moves = 0; cursorRow(state.menu) != row; ++moves) {
        if (moves == allowed) return Outcome::gaveUp("the cursor never reached " + quoted(menu.options[row].label));
        const TerminalKey key = row < cursorRow(state.menu) ? TerminalKey::up : TerminalKey::down;
        if (auto outcome = step(key, state, until)) return outcome;
    }
    return std::nullopt;
}

std::variant<StartupQuestionPresser::State, Outcome> StartupQuestionPresser::begin(const StartupMenu& menu,
                                                                                   Instant until) const {
    const auto screen = read();
    if (!screen) return Outcome::gaveUp("the terminal could not be read");
    auto reading = StartupQuestionScreen::read(*screen);
    // A different question is reported ahead of a passed deadline, so the caller receives the new
    // reading even when time has also run out.
    if (!reading.menu || !reading.menu->isSameQuestion(menu)) return Outcome::changed(std::move(reading), *screen);
    if (hasPassed(until)) return Outcome::gaveUp("ran out of time");
    return State{*screen, std::move(*reading.menu)};
}

std::optional<Outcome> StartupQuestionPresser::step(TerminalKey key, State& state, Instant until) const {
    // Checked before the press, so an expired answer sends no further key.
    if (hasPassed(until)) return Outcome::gaveUp("ran out of time");
    if (!press(key)) return Outcome::gaveUp("the terminal did not take " + keyName(key));
    // `state.screen` is still the screen from before the key, which is what settled needs to
    // recognise an effect.
    auto settling = settled(key, state.screen, until);
    switch (settling.kind) {
        case Settling::Kind::timedOut: return Outcome::gaveUp("the screen did not settle after " + keyName(key));
        case Settling::Kind::unreadable: return Outcome::gaveUp("the terminal could not be read");
        case Settling::Kind::refused: return Outcome::gaveUp("the terminal did not take " + keyName(key));
        case Settling::Kind::settled: break;
    }
    auto reading = StartupQuestionScreen::read(settling.screen);
    if (!reading.menu || !reading.menu->isSameQuestion(state.menu)) {
        return Outcome::changed(std::move(reading), std::move(settling.screen));
    }
    // Replaced only after the question has been matched again; the new screen becomes the baseline
    // for the next key.
    state = State{std::move(settling.screen), std::move(*reading.menu)};
    return std::nullopt;
}

// Success means the key was delivered, not that the menu reacted. This key is never repeated,
// since the menu may already have given way to something else.
Outcome StartupQuestionPresser::finish(TerminalKey key, Instant until) const {
    if (hasPassed(until)) return Outcome::gaveUp("ran out of time");
    if (!press(key)) return Outcome::gaveUp("the terminal did not take " + keyName(key));
    return Outcome::pressed();
}

// A screen counts as settled when two reads in a row agree and differ from `previous`. If reads
// give A, B, C, C after a key pressed on A, the second C ends the wait.
StartupQuestionPresser::Settling StartupQuestionPresser::settled(TerminalKey key, const std::string& previous,
                                                                 Instant until) const {
    Instant pressedAt = clock->now();
    // Fixed at the first press; pressing again does not extend it.
    const Instant limit = std::min(pressedAt + keyBound, until);
    // With the default bound of 1500 ms this is 500 ms, so repeats come no sooner than about 500
    // and 1000 ms after the first press.
    const Duration pressAgainAfter = keyBound / pressesPerKey;
    int presses = 1;
    std::optional<std::string> remembered;
    while (!hasPassed(limit) && !Task::isCancelled()) {
        try {
            clock->sleep(settle);
        } catch (const CancellationError&) {
            // A cut-short wait still reads; the next check then ends it.
        }
        auto screen = read();
        if (!screen) return {Settling::Kind::unreadable};
        if (*screen == previous) {
            // Back at the old screen, so whatever was seen in between was passing and must not
            // pair up with a later read.
            remembered.reset();
            // The key was lost, or not read yet: press it again while its bound allows.
            const Instant now = clock->now();
            if (presses < pressesPerKey && now - pressedAt >= pressAgainAfter && now < limit && !Task::isCancelled()) {
                if (!press(key)) return {Settling::Kind::refused};
                ++presses;
                pressedAt = now;
            }
        } else if (screen == remembered) {
            return {Settling::Kind::settled, std::move(*screen)};
        } else {
            remembered = std::move(screen);
        }
    }
    return {Settling::Kind::timedOut};
}

}  // namespace kestrow

// Covers the same four fields as the defaulted equality, so equal outcomes hash alike.
std::size_t std::hash<kestrow::StartupQuestionPresser::Outcome>::operator()(
    const kestrow::StartupQuestionPresser::Outcome& outcome) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::hash<int>{}(static_cast<int>(outcome.kind));
    seed = combineHash(seed, std::hash<kestrow::StartupQuestionScreen::Reading>{}(outcome.reading));
    seed = combineHash(seed, std::hash<std::string>{}(outcome.screen));
    return combineHash(seed, std::hash<std::string>{}(outcome.reason));
}
