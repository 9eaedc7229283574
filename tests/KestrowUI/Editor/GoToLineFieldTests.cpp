/*
 * Drives the go-to-line bar with simulated keys and clicks and records what it reports through its
 * hooks. The first tests cover the typed text: what is accepted, what is refused and how a refusal
 * is shown and cleared. The last puts the bar in a window with a competing terminal and checks who
 * ends up with the keyboard.
 */
#include "KestrowUI/Editor/GoToLineField.h"

#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Window/WindowFocus.h"

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Holds a field together with a record of its hook calls. The hooks write into the members above
// the field, which are therefore declared first. They are, in order: going to a place, cancelling,
// being dismissed, beeping and speaking a text; dismissal is ignored here.
struct Shown {
    std::vector<TextLocation> went;
    int cancels = 0;
    int beeps = 0;
    std::vector<std::string> said;
    GoToLineField field{GoToLineField::Hooks{
        [this](const TextLocation& at) { went.push_back(at); },
        [this] { ++cancels; },
        [] {},
        [this] { ++beeps; },
        [this](const std::string& text) { said.push_back(text); },
    }};
    Shown() {
        field.resize(600, 32);
        field.show();
    }
    // Replaces what is in the field and presses Return, so each call is one complete attempt.
    void type(const QString& text) {
        field.field()->clear();
        QTest::keyClicks(field.field(), text);
        QTest::keyClick(field.field(), Qt::Key_Return);
    }
};

TEST(GoToLineField, TakesALineOrALineAndColumnAndRefusesTheRest) {
    struct Case {
        const char* typed;
        std::optional<TextLocation> place;
    };
    // Spaces around the numbers and a leading plus are accepted, while zero, a missing part or a
    // third part is refused. A line far past any text, such as 999999, is still a valid place, but
    // the twenty nines overflow even a 64-bit integer and are refused.
    const std::vector<Case> cases{
        {"12", TextLocation{12, std::nullopt}},
        {"  12  ", TextLocation{12, std::nullopt}},
        {"+4", TextLocation{4, std::nullopt}},
        {"7 : 3", TextLocation{7, 3}},
        {"12:+5", TextLocation{12, 5}},
        {"999999", TextLocation{999999, std::nullopt}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"12:", std::nullopt},
        {"12:0", std::nullopt},
        {":5", std::nullopt},
        {"12:5:1", std::nullopt},
        {"1.5", std::nullopt},
        {"twelve", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh field for each case keeps the counts at exactly one or none.
        Shown shown;
        shown.type(c.typed);
        SCOPED_TRACE(c.typed);
        if (c.place) {
            ASSERT_EQ(shown.went.size(), 1u);
            EXPECT_EQ(shown.went[0], *c.place);
            EXPECT_EQ(shown.beeps, 0);
        } else {
            EXPECT_TRUE(shown.went.empty());
            EXPECT_EQ(shown.beeps, 1);
            EXPECT_EQ(shown.said, std::vector<std::string>{GoToLineField::hint});
            EXPECT_TRUE(shown.field.isRejected());
            EXPECT_EQ(shown.field.field()->text(), QString(c.typed)) << "the text stays for correction";
        }
    }
}

TEST(GoToLineField, TheHintGoesWithTheNextKeyAndEscapeCancels) {
    Shown shown;
    shown.type("12:");
    EXPECT_TRUE(shown.field.isRejected());
    QTest::keyClick(shown.field.field(), Qt::Key_5);
    EXPECT_FALSE(shown.field.isRejected());
    QTest::keyClick(shown.field.field(), Qt::Key_Return);
    // Named outside the macro because the preprocessor would split its arguments at the comma
    // inside the braces.
    const std::vector<TextLocation> wanted{TextLocation{12, 5}};
    EXPECT_EQ(shown.went, wanted);
    QTest::keyClick(shown.field.field(), Qt::Key_Escape);
    EXPECT_EQ(shown.cancels, 1);

    const QFontMetrics metrics(shown.field.font());
    EXPECT_EQ(GoToLineField::hintFitting(2000, metrics), GoToLineField::hint);
    EXPECT_EQ(GoToLineField::hintFitting(20, metrics), GoToLineField::shortHint);
}

// In a window whose keyboard has one owner, the field opened over a terminal keeps the keyboard
// when that terminal, asked for before the field was opened, only attaches now; what is typed
// lands in the field, and the person's click elsewhere hides the bar.
TEST(GoToLineField, KeepsTheKeyboardFromAnEarlierAskAndGoesWithAClickElsewhere) {
    QWidget window;
    auto* terminal = new QLineEdit(&window);
    terminal->setObjectName("terminal");
    int dismissed = 0;
    // Only the dismissal hook is filled in, since this test never presses Return or Escape.
    auto* bar = new GoToLineField(GoToLineField::Hooks{{}, {}, [&] { ++dismissed; }, {}, {}}, &window);
    bar->setGeometry(0, 40, 400, 32);
    auto* focus = new WindowFocus(&window, [terminal] {
        terminal->setFocus(Qt::OtherFocusReason);
        return true;
    });
    window.resize(400, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The expected outcome is that nothing changes, which leaves no condition to wait for; a few
    // turns of the loop give a late focus change the chance to show itself.
    const auto settle = [] {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    };
    // Taken before the bar's own act below, which makes the terminal's request the older of the
    // two even though it arrives later.
    const KeyboardOwner::Act resumed = KeyboardOwner::act();  // the session was opened before
    terminal->setFocus();
    bar->takeKeyboard(KeyboardOwner::act());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->field()->hasFocus(); }, 5000));
    focus->terminalAsked(resumed);
    takeKeyboard(terminal, Qt::OtherFocusReason, resumed);
    settle();
    EXPECT_TRUE(bar->field()->hasFocus());
    // Typed into whichever widget has the focus, not into the bar directly, so the text shows
    // where a person's keys would go.
    QTest::keyClicks(QApplication::focusWidget(), "12");
    EXPECT_EQ(bar->field()->text(), "12");
    EXPECT_EQ(dismissed, 0);

    QTest::mouseClick(terminal, Qt::LeftButton);
    EXPECT_TRUE(terminal->hasFocus());
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
}  // namespace kestrow
