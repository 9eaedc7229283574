#include "KestrowUI/Window/TypedAheadKeys.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrow {
namespace {

// A terminal that writes down the keys it is given, presses as their text and releases as "^".
class KeyTaker : public QWidget {
public:
    std::string typed;

protected:
    void keyPressEvent(QKeyEvent* event) override { typed += event->text().toStdString(); }
    void keyReleaseEvent(QKeyEvent*) override { typed += "^"; }
};

struct TypedAhead : ::testing::Test {
    TypedAhead() {
        window.resize(200, 100);
        holder = new QWidget(&window);
        holder->setFocusPolicy(Qt::StrongFocus);
        keys = new TypedAheadKeys(*holder, [this](const SessionKey& key) -> QWidget* {
            return terminalFor && key == *terminalFor ? &terminal : nullptr;
        });
        window.show();
        window.activateWindow();
        holder->setFocus();
    }
    void type(const char* text) {
        for (const char* character = text; *character; ++character) QTest::keyClick(holder, *character);
    }

    QWidget window;
    QWidget* holder = nullptr;
    KeyTaker terminal;
    TypedAheadKeys* keys = nullptr;
    std::optional<SessionKey> terminalFor;
    const SessionKey front = *SessionKey::fromRawValue("claude:00000000-0000-4000-8000-000000000001");
    const SessionKey other = *SessionKey::fromRawValue("claude:00000000-0000-4000-8000-000000000002");
};

// Typed before the tab's terminal is there, typed while the window still restores its front,
// and typed once the terminal is there: all of it reaches that terminal, presses and releases in
// the order typed.
TEST_F(TypedAhead, KeysTypedBeforeTheTerminalReachItInOrderBeforeThoseTypedAfter) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    keys->holdFor(std::nullopt, true);
    type("ab");
    keys->holdFor(front);
    type("cd");
    EXPECT_EQ(keys->count(), 8u);
    EXPECT_EQ(keys->deliver(), 0u) << "handed on with no terminal";
    terminalFor = front;
    type("e");
    EXPECT_EQ(terminal.typed, "a^b^c^d^e^");
    EXPECT_EQ(keys->count(), 0u);
}

// Keys kept for a tab that leaves the front before its terminal comes go to no other tab's
// terminal; with no tab held for, a key is refused and nothing is kept.
TEST_F(TypedAhead, KeysKeptForATabNeverReachAnotherTabsTerminal) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    keys->holdFor(front);
    type("xy");
    keys->holdFor(other);
    terminalFor = other;
    EXPECT_EQ(keys->deliver(), 0u);
    type("z");
    EXPECT_EQ(terminal.typed, "z^");
    keys->holdFor(std::nullopt);
    type("w");
    EXPECT_EQ(keys->count(), 0u);
    EXPECT_EQ(terminal.typed, "z^");
}

// The front goes to no tab for a moment (the window taking its sessions back): what was kept
// waits, a key typed meanwhile is refused, and the same tab coming back gets the kept keys in
// order, before those typed after; another tab coming instead never gets them.
TEST_F(TypedAhead, KeysKeptWhileNoTabIsInFrontReachOnlyTheSameTabComingBack) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Case {
        const char* what;
        bool sameTabBack;
        std::string reached;
    };
    for (const Case& row : {Case{"the same tab back", true, "a^b^c^"}, Case{"another tab", false, "c^"}}) {
        SCOPED_TRACE(row.what);
        terminal.typed.clear();
        terminalFor.reset();
        keys->holdFor(front);
        type("ab");
        keys->holdFor(std::nullopt);
        type("x");
        EXPECT_EQ(keys->count(), 4u);
        const SessionKey& back = row.sameTabBack ? front : other;
        keys->holdFor(back);
        terminalFor = back;
        keys->deliver();
        type("c");
        EXPECT_EQ(terminal.typed, row.reached);
        EXPECT_EQ(keys->count(), 0u);
    }
}

}  // namespace
}  // namespace kestrow
