/*
 * Drives the presser against a simulated agent on a manual clock, so that lost keys, late effects
 * and endless redraws can be played out without waiting real seconds. A test takes the menu from
 * the agent's own rendered screen, hands it to choose, tick or rejectAll, and compares the outcome
 * and the keys pressed. The agent queues the keys, and the first read after their due time applies
 * them and renders the result. Calls that wait for the screen run through answer(), which moves
 * the clock that agent and presser share.
 */
#include "KestrowCore/Launching/StartupQuestionPresser.h"

#include "KestrowBase/Locked.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Outcome = StartupQuestionPresser::Outcome;

std::string ruleLine() {
    std::string rule;
    for (int i = 0; i < 40; ++i) rule += "\u2500";
    return rule;
}

// An agent drawing a startup menu on its screen, moved by the keys the presser sends. Its effects
// show `delay` after a key, measured on the manual clock.
class MenuAgent {
public:
    // Without ticks every box starts empty. A list given by the test needs one entry for each
    // label, because rendering a checkbox row looks up its tick by row number.
    MenuAgent(std::shared_ptr<ManualContinuousClock> clock, StartupMenu::Kind kind, std::vector<std::string> labels,
              std::vector<bool> ticks = {})
        : clock_(std::move(clock)), kind_(kind), labels_(std::move(labels)), ticks_(std::move(ticks)), started_(clock_->now()) {
        if (ticks_.empty()) ticks_.assign(labels_.size(), false);
    }

    // The cursor moves from the last row to the first (and back with Up).
    bool wraps = true;
    // Space redraws the screen without changing the box.
    bool spaceRedrawsOnly = false;
    // Space has no effect at all.
    bool spaceIgnored = false;
    Duration delay = 0ms;
    // Keys pressed this soon after the agent started are lost: it is not reading its terminal yet.
    Duration deafFor = 0ms;
    // After this key, the agent asks another question.
    std::optional<TerminalKey> asksAnotherAfter;
    // Every read shows a new frame.
    bool animates = false;
    bool readable = true;
    std::set<TerminalKey> refused;
    int cursor = 0;

    // Includes keys that fell in the deaf time, which is how a test sees a repeated press; refused
    // keys are left out.
    std::vector<TerminalKey> pressed() const {
        return state_.withLock([](const State& state) { return state.pressed; });
    }

    std::optional<std::string> read() {
        if (!readable) return std::nullopt;
        const auto now = clock_->now();
        return state_.withLock([&](State& state) -> std::optional<std::string> {
            // The delay is set before the first key, so due times never decrease and looking at
            // the front is enough. With no delay a key is due at once, yet it still shows only at
            // the next read.
            while (!state.pending.empty() && state.pending.front().second <= now) {
                apply(state, state.pending.front().first);
                state.pending.erase(state.pending.begin());
            }
            return render(state);
        });
    }

    bool press(TerminalKey key) {
        if (refused.contains(key)) return false;
        const auto now = clock_->now();
        state_.withLock([&](State& state) {
            state.pressed.push_back(key);
            // With 300ms of deafness a key at 240ms is dropped although press still returns true;
            // one at 300ms is queued.
            if (now - started_ >= deafFor) state.pending.emplace_back(key, now + delay);
        });
        return true;
    }

    // Reads the agent's own screen, so it also applies the keys that are due. The agent has to be
    // readable at this point, which is why a test that makes it unreadable takes the menu first.
    StartupMenu menu() {
        return StartupQuestionScreen::read(*read()).menu.value();
    }

private:
    struct State {
        std::vector<TerminalKey> pressed;
        std::vector<std::pair<TerminalKey, ContinuousClock::Instant>> pending;
        bool other = false;
        int frame = 0;
        int redraws = 0;
    };

    // The confirming row of a checkbox menu counts as a row, so three boxes give four rows and
    // Down from the last box reaches it.
    int rows() const { return static_cast<int>(labels_.size()) + (kind_ == StartupMenu::Kind::checkboxes ? 1 : 0); }

    // Enter and Escape change nothing here unless asksAnotherAfter names them, so the menu is
    // still there to be inspected after a completed answer.
    void apply(State& state, TerminalKey key) {
        if (asksAnotherAfter == key) state.other = true;
        if (key == TerminalKey::down) {
            if (cursor + 1 < rows()) {
                ++cursor;
            } else if (wraps) {
                cursor = 0;
            }
        } else if (key == TerminalKey::up) {
            if (cursor > 0) {
                --cursor;
            } else if (wraps) {
                cursor = rows() - 1;
            }
        } else if (key == TerminalKey::space && !spaceIgnored) {
            if (spaceRedrawsOnly) {
                ++state.redraws;
            } else if (cursor < static_cast<int>(labels_.size())) {
                ticks_[static_cast<std::size_t>(cursor)] = !ticks_[static_cast<std::size_t>(cursor)];
            }
        }
    }

    std::string render(State& state) const {
        std::string screen = "$ agent\n" + ruleLine() + "\n";
        screen += state.other ? " Which theme do you like?\n" : " Do you trust the files in this folder?\n";
        screen += " /work/project\n\n";
        for (int row = 0; row < rows(); ++row) {
            const bool isBox = kind_ == StartupMenu::Kind::checkboxes && row < static_cast<int>(labels_.size());
            std::string text = row < static_cast<int>(labels_.size()) ? labels_[static_cast<std::size_t>(row)] : "Continue";
            if (isBox) text = std::string(ticks_[static_cast<std::size_t>(row)] ? "[\u2714] " : "[ ] ") + text;
            screen += (row == cursor ? " \u276F " : "   ") + text + "\n";
        }
        screen += "\n";
        screen += kind_ == StartupMenu::Kind::checkboxes ? " Space to select \u00B7 Esc to reject all\n"
                                                         : " Enter to confirm \u00B7 Esc to cancel\n";
        // Blank lines below the hint alter the captured text but not the menu read from it. The
        // count grows with each Space, so even a repeated one gives a new text.
        if (state.redraws > 0) screen += std::string(static_cast<std::size_t>(state.redraws), '\n');
        // The frame number goes above the rule, outside the menu: the reading stays the same while
        // the text differs on every read.
        if (animates) screen = "frame " + std::to_string(++state.frame) + "\n" + screen;
        return screen;
    }

    // Has to stay declared ahead of started_: the constructor moves its parameter into this field
    // and then takes the start time from the field.
    std::shared_ptr<ManualContinuousClock> clock_;
    StartupMenu::Kind kind_;
    std::vector<std::string> labels_;
    mutable std::vector<bool> ticks_;
    ContinuousClock::Instant started_;
    mutable Locked<State> state_;
};

class StartupQuestionPresserTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();

    // The lambdas hold the agent by reference, so it has to outlive the presser. The settle time
    // of 120ms is also the step by which answer() moves the clock.
    StartupQuestionPresser presser(MenuAgent& agent, Duration deadline = 5s) {
        return StartupQuestionPresser{[&agent] { return agent.read(); },
                                      [&agent](TerminalKey key) { return agent.press(key); },
                                      deadline,
                                      120ms,
                                      StartupQuestionPresser::defaultKeyBound,
                                      clock};
    }

    // Runs the answer on a thread of its own, moving the manual clock one settle interval each
    // time the presser waits.
    Outcome answer(std::function<Outcome()> body) {
        // The async policy is needed: a deferred task would never report ready and the loop would
        // not end. The callers' lambdas capture locals by reference, which holds because this
        // method returns only after the body has finished.
        auto answering = std::async(std::launch::async, std::move(body));
        while (answering.wait_for(0ms) != std::future_status::ready) {
            // Time moves only while something sleeps on the clock, so the presser's work between
            // two waits takes no manual time. The short real sleep keeps the loop from spinning.
            if (clock->sleeperCount() > 0) {
                clock->advance(120ms);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return answering.get();
    }
};

using Key = TerminalKey;

TEST_F(StartupQuestionPresserTest, ChoosesByMovingDownAndConfirming) {
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"1. Yes, proceed", "2. No, exit", "3. Later"});
    const auto menu = agent.menu();
    EXPECT_EQ(answer([&] { return presser(agent).choose("3. Later", menu); }), Outcome::pressed());
    EXPECT_EQ(agent.pressed(), (std::vector<Key>{Key::down, Key::down, Key::enter}));

    MenuAgent there(clock, StartupMenu::Kind::singleChoice, {"1. Yes, proceed", "2. No, exit"});
    EXPECT_EQ(answer([&] { return presser(there).choose("1. Yes, proceed", there.menu()); }), Outcome::pressed());
    EXPECT_EQ(there.pressed(), (std::vector<Key>{Key::enter})) << "the cursor was already on it";
}

TEST_F(StartupQuestionPresserTest, ChoosingAboveTheCursorOfAMenuThatDoesNotWrapRunsIntoItsEnd) {
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No", "3. Later"});
    agent.cursor = 1;
    agent.wraps = false;
    const auto menu = agent.menu();
    // The target lies above, yet choose goes Down: the first press moves from row 1 to row 2, the
    // second has no effect at the last row, and its two repeats bring the total to four.
    EXPECT_EQ(answer([&] { return presser(agent).choose("1. Yes", menu); }),
              Outcome::gaveUp("the screen did not settle after Down"));
    EXPECT_EQ(agent.pressed(), (std::vector<Key>{Key::down, Key::down, Key::down, Key::down}))
        << "the Down that showed nothing was pressed twice more within its bound";
}

TEST_F(StartupQuestionPresserTest, PressesAgainAKeyThatWasLostAndMovesOffTheDefaultBeforeConfirming) {
    // As the real agents do: the refusing row carries the cursor, and a key sent the moment the
    // menu is drawn is lost.
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"Yes", "No (recommended)"});
    agent.cursor = 1;
    agent.deafFor = 300ms;
    const auto menu = agent.menu();
    EXPECT_EQ(answer([&] { return presser(agent).choose("Yes", menu); }), Outcome::pressed());
    EXPECT_EQ(agent.pressed(), (std::vector<Key>{Key::down, Key::down, Key::enter}));
    EXPECT_EQ(agent.menu().cursor(), 0u) << "Enter came once the cursor had left the refusing row";

    MenuAgent boxes(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"}, {true, true});
    boxes.deafFor = 300ms;
    EXPECT_EQ(answer([&] { return presser(boxes).tick({"postgres"}, boxes.menu()); }), Outcome::pressed());
    // The first Space is lost and the second clears github. As postgres is already ticked, one
    // Down passes to it and another to the confirming row.
    EXPECT_EQ(boxes.pressed(), (std::vector<Key>{Key::space, Key::space, Key::down, Key::down, Key::enter}));
    EXPECT_EQ(boxes.menu().options[0].ticked, false) << "the lost Space was pressed once more, not twice";
}

TEST_F(StartupQuestionPresserTest, RefusesBeforeAnyKeyWhatTheMenuCannotAnswer) {
    MenuAgent single(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    MenuAgent boxes(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"});
    const auto singleMenu = single.menu();
    const auto boxMenu = boxes.menu();
    // These calls run without answer(), so nothing would advance the clock for one that waited. A
    // wanted list with one unknown box is refused whole: github exists, yet it is not ticked
    // before redis is turned down.
    const std::vector<std::pair<Outcome, std::string>> cases{
        {presser(single).choose("3. Maybe", singleMenu), "\"3. Maybe\" is not one of the menu's choices"},
        {presser(boxes).choose("github", boxMenu), "\"github\" is not one of the menu's choices"},
        {presser(single).tick({}, singleMenu), "the menu has no boxes to tick"},
        {presser(boxes).tick({"github", "redis"}, boxMenu), "\"redis\" is not one of the menu's boxes"},
        {presser(single).rejectAll(singleMenu), "only checkboxes reject all"},
    };
    for (const auto& [outcome, reason] : cases) EXPECT_EQ(outcome, Outcome::gaveUp(reason));
    EXPECT_TRUE(single.pressed().empty());
    EXPECT_TRUE(boxes.pressed().empty());
}

TEST_F(StartupQuestionPresserTest, StopsWhenTheScreenAsksAnotherQuestion) {
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No", "3. Later"});
    agent.asksAnotherAfter = Key::down;
    const auto menu = agent.menu();
    const auto outcome = answer([&] { return presser(agent).choose("3. Later", menu); });
    ASSERT_EQ(outcome.kind, Outcome::Kind::changed);
    EXPECT_EQ(outcome.reading.menu->words, "Which theme do you like?\n/work/project");
    EXPECT_EQ(StartupQuestionScreen::read(outcome.screen), outcome.reading);
    // The third row is two Downs away, but the changed question after the first ends the run, so
    // neither the second Down nor Enter reaches a menu the answer was not meant for.
    EXPECT_EQ(agent.pressed(), (std::vector<Key>{Key::down}));

    MenuAgent first(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    auto stale = first.menu();
    stale.words = "An older question";
    EXPECT_EQ(answer([&] { return presser(first).choose("1. Yes", stale); }).kind, Outcome::Kind::changed);
    EXPECT_TRUE(first.pressed().empty());
}

TEST_F(StartupQuestionPresserTest, ReportsATerminalThatCannotBeReadOrDoesNotTakeTheKey) {
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    const auto menu = agent.menu();
    agent.readable = false;
    EXPECT_EQ(presser(agent).choose("2. No", menu), Outcome::gaveUp("the terminal could not be read"));
    EXPECT_TRUE(agent.pressed().empty());

    agent.readable = true;
    agent.refused = {Key::enter};
    EXPECT_EQ(presser(agent).choose("1. Yes", menu), Outcome::gaveUp("the terminal did not take Enter"));
}

TEST_F(StartupQuestionPresserTest, AKeyWhoseEffectComesLateOrNeverSettlesGivesUp) {
    MenuAgent late(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    late.delay = 2s;
    const auto menu = late.menu();
    EXPECT_EQ(answer([&] { return presser(late).choose("2. No", menu); }),
              Outcome::gaveUp("the screen did not settle after Down"));

    MenuAgent busy(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    const auto busyMenu = busy.menu();
    // The Down does move the cursor, but settling depends on the screen's text and not just on the
    // menu in it, and the frame number keeps changing that text.
    busy.animates = true;
    EXPECT_EQ(answer([&] { return presser(busy).choose("2. No", busyMenu); }),
              Outcome::gaveUp("the screen did not settle after Down"));
}

TEST_F(StartupQuestionPresserTest, TheDeadlineEndsTheSettleWaitAsTheKeysFailure) {
    MenuAgent agent(clock, StartupMenu::Kind::singleChoice, {"1. Yes", "2. No"});
    agent.delay = 2s;
    const auto menu = agent.menu();
    const auto start = clock->now();
    // Steps of 120ms pass the 500ms deadline at the fifth, 600ms, which leaves room below the 1s
    // checked here. The reason is worded as for a key that used up its own bound.
    EXPECT_EQ(answer([&] { return presser(agent, 500ms).choose("2. No", menu); }),
              Outcome::gaveUp("the screen did not settle after Down"));
    EXPECT_LT(clock->now() - start, 1s) << "the wait stopped at the deadline, not the key bound";
}

TEST_F(StartupQuestionPresserTest, TicksExactlyTheWantedBoxes) {
    MenuAgent agent(clock, StartupMenu::Kind::checkboxes, {"github", "postgres", "redis"}, {true, false, true});
    const auto menu = agent.menu();
    // An empty list clears the ticked boxes: Space on github, two Downs past postgres to redis,
    // Space again, then one Down to the confirming row and Enter.
    EXPECT_EQ(answer([&] { return presser(agent).tick({}, menu); }), Outcome::pressed());
    EXPECT_EQ(agent.pressed(),
              (std::vector<Key>{Key::space, Key::down, Key::down, Key::space, Key::down, Key::enter}));
    const auto after = agent.menu();
    for (const auto& option : after.options) EXPECT_EQ(option.ticked, false) << option.label;

    MenuAgent settled(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"}, {false, true});
    settled.cursor = 1;
    EXPECT_EQ(answer([&] { return presser(settled).tick({"postgres"}, settled.menu()); }), Outcome::pressed());
    EXPECT_EQ(settled.pressed(), (std::vector<Key>{Key::down, Key::enter})) << "no Space when every box is as wanted";

    MenuAgent upward(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"});
    // The cursor starts on the confirming row. Unlike choose, tick also goes Up: two rows to
    // github, then two Downs back.
    upward.cursor = 2;
    EXPECT_EQ(answer([&] { return presser(upward).tick({"github"}, upward.menu()); }), Outcome::pressed());
    EXPECT_EQ(upward.pressed(), (std::vector<Key>{Key::up, Key::up, Key::space, Key::down, Key::down, Key::enter}));
}

TEST_F(StartupQuestionPresserTest, ASpaceThatDoesNotTickIsCaught) {
    MenuAgent redraws(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"});
    redraws.spaceRedrawsOnly = true;
    // The added blank line lets the screen change and settle, so the failure shows only in the box
    // itself. An ignored Space, as in the second half, leaves the text as it was and already fails
    // at the settle step.
    EXPECT_EQ(answer([&] { return presser(redraws).tick({"github"}, redraws.menu()); }),
              Outcome::gaveUp("\"github\" did not change under Space"));

    MenuAgent ignores(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"});
    ignores.spaceIgnored = true;
    EXPECT_EQ(answer([&] { return presser(ignores).tick({"github"}, ignores.menu()); }),
              Outcome::gaveUp("the screen did not settle after Space"));
}

TEST_F(StartupQuestionPresserTest, RejectingAllPressesEscapeOnly) {
    MenuAgent agent(clock, StartupMenu::Kind::checkboxes, {"github", "postgres"});
    EXPECT_EQ(answer([&] { return presser(agent).rejectAll(agent.menu()); }), Outcome::pressed());
    EXPECT_EQ(agent.pressed(), (std::vector<Key>{Key::escape}));
}

}  // namespace
}  // namespace kestrow
