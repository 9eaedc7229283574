/*
 * The tests follow an open session from plain values to drawn widgets. The first ones compute a
 * dot, a stripe, a row's contents or a menu from a fake window host and compare the results. The
 * later ones put an OpenSessionsSection on screen, set the host's session list and read back the
 * row widgets, their spoken names, positions and grabbed pixels. The section catches up with the
 * list through the event loop, so those tests wait for the rows before they look. The host's
 * public members are the inputs, and it must outlive the section that refers to it.
 */
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Files/InFrontHighlight.h"
#include "KestrowUI/Sessions/LiveDot.h"
#include "KestrowUI/Sessions/OpenSessionMenu.h"
#include "KestrowUI/Sessions/OpenSessionRow.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/OpenSessionsSection.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "tests/KestrowUI/Sessions/AttentionMarkImage.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/KestrowUI/Sessions/ShownElsewhereImage.h"
#include "tests/support/AddedShape.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <QToolTip>

namespace kestrow::testing {
namespace {

// The id serves as the name too and no project is set, which is why the spoken labels below read
// "No folder, <id>, Claude Code".
SessionSummary open(const std::string& id, bool pinned = false) {
    SessionSummary s{*SessionKey::fromRawValue("claude:" + id)};
    s.displayName = id;
    s.isPinned = pinned;
    return s;
}

// A window with open tabs, some running, some selected.
class OpenHost : public RecordingHost {
public:
    OpenSessions list;
    std::set<SessionKey> tabs;
    std::set<SessionKey> withShells;
    std::set<SessionKey> unknown;
    std::map<SessionKey, ActivityReport> activities;
    std::set<SessionKey> unread;
    std::set<SessionKey> stopping;
    int fade = 0;

    // The accessor is const but hands out a mutable list, so the cast lets code that holds the
    // host change the same list the tests set.
    OpenSessions* openSessions() const override { return const_cast<OpenSessions*>(&list); }
    std::set<SessionKey> tabSelection() const override { return tabs; }
    // A session outside the selection stands for itself alone; one inside it stands for the whole
    // selection. With a, b and c selected, asking for c gives a, b, c and asking for d gives d.
    std::vector<SessionSummary> gridTargets(const SessionSummary& s) const override {
        if (!tabs.contains(s.key)) return {s};
        std::vector<SessionSummary> targets;
        // Walking the list instead of the set gives the targets in the order shown, and leaves out
        // a selected key that has no open session.
        for (const auto& tab : list.sessions.get()) {
            if (tabs.contains(tab.key)) targets.push_back(tab);
        }
        return targets;
    }
    bool holdsShells(const SessionSummary& s) const override { return withShells.contains(s.key); }
    bool isRunningStateUnknown(const SessionSummary& s) const override { return unknown.contains(s.key); }
    std::optional<ActivityReport> activity(const SessionSummary& s) const override {
        if (auto found = activities.find(s.key); found != activities.end()) return found->second;
        return std::nullopt;
    }
    bool hasUnreadTurn(const SessionSummary& s) const override { return unread.contains(s.key); }
    bool isStopping(const SessionSummary& s) const override { return stopping.contains(s.key); }
    // Every session gets the same fade at any time, so a test picks the step directly instead of
    // working with dates.
    int idleFade(const SessionSummary&, Date) const override { return fade; }
    std::map<SessionKey, std::string> refusals;
    std::optional<std::string> closeRefusal(const SessionSummary& s) const override {
        if (auto found = refusals.find(s.key); found != refusals.end()) return found->second;
        return std::nullopt;
    }
    std::map<MachineID, MachineBadge> badges;
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override {
        // A session without a machine takes the same way out as an unknown machine, so the empty
        // optional is never dereferenced.
        const auto found = machine ? badges.find(*machine) : badges.end();
        return found == badges.end() ? std::nullopt : std::optional(found->second);
    }
};

// Only visible items are listed, so an item missing from an expected list may be hidden rather
// than absent.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> result;
    for (const auto* item : visibleMenuItems(items)) result.push_back(item->separator ? "---" : item->title);
    return result;
}

// Unlike titles(), this looks through hidden items as well. The result points into the given
// vector and is valid only as long as that vector; it is null when no title matches, and the
// callers dereference it unchecked.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
    }
    return nullptr;
}

TEST(LiveDot, LooksFollowLiveStateActivityAndUnreadTurns) {
    const auto waiting = ActivityReport{ShownState::of(ShownState::Kind::waitingForInput), Attention::nothingPending};
    const auto asking = ActivityReport{ShownState::of(ShownState::Kind::running), Attention::question};
    // One row of input and expected look. A null symbol means that the symbol is not compared for
    // that case.
    struct Case {
        const char* name;
        bool running;
        std::optional<ActivityReport> activity;
        bool unread;
        bool unknown;
        StateColor color;
        bool ring;
        double opacity;
        const char* symbol;
    };
    // The first two cases fix the precedence: the same pending question is passed to both, but a
    // session that is not live, or whose state is unknown, does not show it. The two waiting cases
    // differ in the unread flag alone, which turns a ring into a filled dot.
    const Case cases[] = {
        {"not live, whatever was reported", false, asking, false, false, StateColor::secondary, false, 0.25, "circle"},
        {"unknown wins over a report", true, asking, false, true, StateColor::secondary, true, 1, "circle"},
        {"live, nothing reported: working", true, std::nullopt, false, false, StateColor::green, false, 1, "play.circle.fill"},
        {"waiting, unread: filled", true, waiting, true, false, StateColor::orange, false, 1, nullptr},
        {"waiting, seen: hollow", true, waiting, false, false, StateColor::orange, true, 1, "ellipsis.circle"},
        {"a question", true, asking, false, false, StateColor::orange, false, 1, "questionmark.circle.fill"},
    };
    for (const auto& c : cases) {
        const auto dot = LiveDot::of(c.running, c.activity, c.unread, c.unknown);
        EXPECT_EQ(dot.color, c.color) << c.name;
        EXPECT_EQ(dot.isRing, c.ring) << c.name;
        EXPECT_EQ(dot.opacity, c.opacity) << c.name;
        if (c.symbol) {
            EXPECT_EQ(dot.symbol, c.symbol) << c.name;
        }
    }
}

TEST(InFrontHighlight, TheStripeSitsOnItsEdgeAndReachesThreeToOneAgainstTheScheme) {
    const QRectF row(0, 0, 200, 30);
    // With an inset of 6 the bottom stripe is 200 - 2 * 6 = 188 wide; it is 2 high and starts at
    // 27, which leaves 1 pixel below it. The leading stripe is 3 wide and 20 high, with 5 pixels
    // free above and below.
    EXPECT_EQ(InFrontHighlight::stripeRect(row, InFrontHighlight::Edge::bottom, 6), QRectF(6, 30 - 3, 188, 2));
    EXPECT_EQ(InFrontHighlight::stripeRect(row, InFrontHighlight::Edge::leading, 6), QRectF(2, 5, 3, 20));
    // Pale yellow on light grey is far under 3:1, so the stripe has to come out as another colour
    // than the one passed in.
    const ThemeColor pale{0xF0, 0xE0, 0x90};
    const ThemeColor light{0xE8, 0xE8, 0xE8};
    EXPECT_GE(ThemeColor::contrastRatio(InFrontHighlight::stripe(pale, false), light), 3.0);
    const ThemeColor strong{0x10, 0x30, 0xA0};  // already 3:1 against the light grey
    // A colour that has enough contrast already must come back unchanged, not darkened further.
    EXPECT_EQ(InFrontHighlight::stripe(strong, false), strong);
}

class OpenRows : public ::testing::Test {
protected:
    OpenHost host;
    // A fixed time, so that no result depends on when the test runs.
    const Date now{};

    void SetUp() override { host.runner = true; }
    OpenSessionRow row(const SessionSummary& s, int index = 0, bool hovering = false) {
        return OpenSessionRow::make(host, s, index, now, hovering);
    }
};

TEST_F(OpenRows, TrailingItemShortcutsAndSpokenLabel) {
    auto pinned = open("pinned", true);
    auto livePinned = open("live-pinned", true);
    host.running = {livePinned.key};
    // A pinned session that does not run keeps its shortcut under the pointer; one that runs offers
    // its close-or-stop button.
    EXPECT_EQ(row(pinned, 2, true).trailing, OpenSessionRow::Trailing::shortcut);
    // The index counts from 0 and the shortcut from 1: index 2 gives Alt+3, and index 9 would need
    // a tenth digit key.
    EXPECT_EQ(row(pinned, 2, true).shortcutText, "Alt+3");
    EXPECT_EQ(row(livePinned, 0, true).trailing, OpenSessionRow::Trailing::closeButton);
    // The tenth row has no shortcut, in sight or in words.
    const auto tenth = row(open("tenth"), 9);
    EXPECT_EQ(tenth.trailing, OpenSessionRow::Trailing::nothing);
    EXPECT_EQ(tenth.accessibilityLabel, "No folder, tenth, Claude Code");

    // Nothing has been reported for this session yet, so being live is enough to be spoken as
    // "Running". The report and the unread turn set next replace that word.
    EXPECT_EQ(row(livePinned).accessibilityLabel, "No folder, live-pinned, Claude Code, Pinned, Running, Alt 1");
    host.activities[livePinned.key] = {ShownState::of(ShownState::Kind::waitingForInput), Attention::nothingPending};
    host.unread = {livePinned.key};
    EXPECT_EQ(row(livePinned).accessibilityLabel,
              "No folder, live-pinned, Claude Code, Pinned, Waiting for input, unread, Alt 1");
    auto maybe = open("maybe");
    // The session is not in the running set, so the ring comes from the unknown state alone.
    host.unknown = {maybe.key};
    const auto unknownRow = row(maybe);
    EXPECT_TRUE(unknownRow.dot.isRing);
    EXPECT_NE(unknownRow.accessibilityLabel.find("unknown until its computer answers."), std::string::npos);
}

// While its stop waits for the program to end, the row says so where its shortcut stood, and in
// words; under the pointer it still offers its ■.
TEST_F(OpenRows, AStopUnderWaySaysStopping) {
    auto live = open("live");
    host.running = {live.key};
    host.activities[live.key] = {ShownState::of(ShownState::Kind::waitingForInput), Attention::nothingPending};
    host.stopping = {live.key};
    const auto stopping = row(live);
    EXPECT_EQ(stopping.trailing, OpenSessionRow::Trailing::stopping);
    // The waiting state reported above is not spoken: "Stopping" takes its place in the label.
    EXPECT_EQ(stopping.accessibilityLabel, "No folder, live, Claude Code, Stopping\u2026, Alt 1");
    EXPECT_EQ(row(live, 0, true).trailing, OpenSessionRow::Trailing::closeButton);
    // The key stays in the host's stopping set, so this shows that the row also asks whether the
    // session still runs before it says so.
    host.running.clear();
    EXPECT_EQ(row(live).trailing, OpenSessionRow::Trailing::shortcut) << "ended, it is no longer stopping";
}

TEST_F(OpenRows, FadeSoftensUnderIncreasedContrastAndNeverUnderThePointer) {
    host.fade = 3;
    EXPECT_DOUBLE_EQ(row(open("idle")).textOpacity, 0.4);
    // The contrast setting is passed in by hand here, so the test does not depend on the desktop's
    // own setting. Step 3 gives 0.7 instead of 0.4.
    EXPECT_DOUBLE_EQ(OpenSessionRow::textOpacityFor(3, true), 0.7);
    EXPECT_DOUBLE_EQ(row(open("idle"), 0, true).textOpacity, 1.0);
}

TEST_F(OpenRows, SelectionMenuPinsTheUnpinnedAndClosesOnlyWhatCanClose) {
    const auto a = open("a", true), b = open("b", true), c = open("c"), d = open("d"), e = open("e");
    host.list.sessions.set({a, b, c, d, e});
    host.tabs = {a.key, b.key, c.key};
    auto menu = OpenSessionMenu::items(host, c);
    // a and b are pinned already and a pinned tab is not closed from here, so both remaining
    // entries concern c alone: one session to pin, and "Close Tab" in the singular.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Open 3 Sessions in Grid", "---", "Pin 1 Session", "Close Tab"}));
    EXPECT_FALSE(find(menu, "Open 3 Sessions in Grid")->enabled);
    find(menu, "Close Tab")->action();
    // The action is run as well as listed, which shows that it closes c and leaves a and b open.
    EXPECT_EQ(host.windowTabs.closed, std::vector<std::string>{"c"});

    // Running, with shells, waiting for its machine: none of them closes.
    host.tabs = {c.key, d.key, e.key};
    host.running = {c.key};
    host.withShells = {d.key};
    host.list.awaitingServer.set({e.key});
    // All three are unpinned, so the pin entry counts three. Each is kept open for a different
    // reason, and the close entry is left out instead of greyed.
    EXPECT_EQ(titles(OpenSessionMenu::items(host, d)),
              (std::vector<std::string>{"Open 3 Sessions in Grid", "---", "Pin 3 Sessions"}));
    // Only when every selected session is pinned does the entry turn into "Unpin".
    host.tabs = {a.key, b.key};
    EXPECT_EQ(titles(OpenSessionMenu::items(host, a)), (std::vector<std::string>{"Open 2 Sessions in Grid", "---", "Unpin 2 Sessions"}));
}

TEST_F(OpenRows, SingleMenuOutsideTheSelection) {
    const auto a = open("a", true), b = open("b"), c = open("c");
    host.list.sessions.set({a, b, c});
    host.tabs = {b.key, c.key};
    host.running = {a.key};
    auto menu = OpenSessionMenu::items(host, a);  // a is not selected: the single form
    auto shown = titles(menu);
    // The range below reads five entries, so a shorter menu must end the test here.
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
              (std::vector<std::string>{"Close Other Tabs", "New Terminal", "---", "Open in New Window", "Open in Grid"}));
    // b and c are both free to close, so the entry is live although a itself is running.
    EXPECT_TRUE(find(menu, "Close Other Tabs")->enabled);
    EXPECT_FALSE(find(menu, "New Terminal")->enabled);
    EXPECT_FALSE(find(menu, "Open in Grid")->enabled);

    // With every other tab kept (running or with shells), closing others is greyed.
    host.running = {a.key, c.key};
    host.withShells = {b.key};
    // The entry stays in the menu and is only greyed, unlike the close entry of the selection
    // menu, which goes away.
    EXPECT_FALSE(find(OpenSessionMenu::items(host, a), "Close Other Tabs")->enabled);
}

// The drawn section after each change of the open list: which rows stand where, what each row
// widget says, and where the line after the pinned rows sits (the one gap wider than the rows'
// spacing).
class OpenSection : public ::testing::Test {
protected:
    OpenHost host;
    // Declared after the host, so it is built from a finished host and destroyed before it.
    OpenSessionsSection section{host};

    void SetUp() override {
        section.resize(320, 600);
        section.show();
    }
    void showTabs(std::vector<SessionSummary> tabs) {
        host.list.sessions.set(std::move(tabs));
        // The section redraws later than the list changes, so this waits until its rows match. A
        // failed wait only leaves this helper; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return drawnAsListed(); }, 5000));
        // Rows may have new places that are not worked out yet. Activating the layout settles them
        // now, so that lineAfter() measures real positions. This needs at least one tab, since it
        // starts from row 0.
        section.rowWidget(0)->parentWidget()->layout()->activate();
    }
    bool drawnAsListed() const {
        const auto& rows = section.rows();
        const auto& tabs = host.list.sessions.get();
        // Whole sessions are compared, not keys, so a rename or a changed pin counts as not yet
        // drawn. Lists of different length are unequal too.
        return std::equal(rows.begin(), rows.end(), tabs.begin(), tabs.end(),
                          [](const OpenSessionRow& row, const SessionSummary& tab) { return row.session == tab; });
    }
    std::vector<std::string> spoken() const {
        std::vector<std::string> names;
        // rowWidget() gives null past the last row, which ends the loop, so the names also tell
        // how many rows are left.
        for (int i = 0; section.rowWidget(i); ++i) names.push_back(section.rowWidget(i)->accessibleName().toStdString());
        return names;
    }
    std::optional<int> lineAfter() const {
        std::optional<int> after;
        for (int i = 0; section.rowWidget(i + 1); ++i) {
            // QRect::bottom() is the last pixel inside the row, one less than its y plus its
            // height. For a row at 0 that is 30 high it is 29: a next row at 31 gives 2 and is
            // ordinary spacing, one at 32 gives 3 and counts as the line.
            if (section.rowWidget(i + 1)->y() - section.rowWidget(i)->geometry().bottom() > 2) after = i + 1;
        }
        return after;
    }
};

TEST_F(OpenSection, RowsTakeEachChangeInPlaceAndTheLineFollowsThePinnedRows) {
    auto a = open("a", true), b = open("b"), c = open("c");
    showTabs({a, b, c});
    // The section's own answer and the measured gap are checked separately, so a divider that is
    // known but drawn elsewhere would show up.
    EXPECT_EQ(section.dividerAfter(), 1);
    EXPECT_EQ(lineAfter(), 1);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No folder, a, Claude Code, Pinned, Alt 1", "No folder, b, Claude Code, Alt 2",
                                                  "No folder, c, Claude Code, Alt 3"}));

    // As many rows as before: the line moves, and only the words of the changed rows change.
    b.isPinned = true;
    // One row changes its pin and another its name in a single update, while the number of rows
    // stays at three.
    c.displayName = "c renamed";
    showTabs({a, b, c});
    EXPECT_EQ(lineAfter(), 2);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No folder, a, Claude Code, Pinned, Alt 1",
                                                  "No folder, b, Claude Code, Pinned, Alt 2",
                                                  "No folder, c renamed, Claude Code, Alt 3"}));
    // The help text is compared as well, as it has to be renewed along with the name when a row
    // widget is kept.
    EXPECT_EQ(section.rowWidget(2)->toolTip().toStdString(), host.openRowHelp(c, Date{}));

    // Fewer rows: the ones left shift up and say so; no pinned rows, no line.
    b.isPinned = false;
    showTabs({b, c});
    // The third row's widget must be gone, not left behind with its old text. The two that stay
    // are renumbered: b goes from Alt 2 to Alt 1.
    EXPECT_EQ(section.rowWidget(2), nullptr);
    EXPECT_EQ(section.dividerAfter(), std::nullopt);
    EXPECT_EQ(lineAfter(), std::nullopt);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"No folder, b, Claude Code, Alt 1", "No folder, c renamed, Claude Code, Alt 2"}));

    // More rows again, pinned first.
    showTabs({a, b, c, open("d")});
    // b is no longer pinned, so the line returns to its place after a.
    EXPECT_EQ(lineAfter(), 1);
    EXPECT_EQ(spoken().back(), "No folder, d, Claude Code, Alt 4");
}

// A row whose tab another window shows draws the other window's mark that tabs and cards draw.
TEST(OpenRowMarks, ARowShownInAnotherWindowDrawsTheSharedMark) {
    // Each call builds its own host and section and returns a picture of the single row. The two
    // pictures differ in one input, so what is added between them is the mark.
    const auto rowGrab = [](bool elsewhere) {
        OpenHost host;
        const auto a = open("a");
        // Set before the session is listed, so the row has the mark from the first time it is
        // drawn.
        if (elsewhere) host.windowTabs.elsewhere.insert(a.key);
        OpenSessionsSection section{host};
        section.resize(320, 200);
        section.show();
        host.list.sessions.set({a});
        // An ASSERT cannot be used in a lambda that returns a value, so a missing row is reported
        // here and answered with an empty image below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return section.rowWidget(0) != nullptr; }, 5000));
        return section.rowWidget(0) ? section.rowWidget(0)->grab().toImage() : QImage();
    };
    EXPECT_TRUE(addsShapeOf(rowGrab(false), rowGrab(true), shownElsewhereBadgeImage()));
}

// A row whose agent waits on the person for a permission or an answer draws that attention's own
// symbol, as the session rows, project rows and cards do, not a dot of its colour.
TEST(OpenRowMarks, ARowWhoseAgentAsksDrawsTheAttentionsSymbol) {
    const auto rowGrab = [](Attention attention) {
        OpenHost host;
        host.runner = true;
        const auto a = open("a");
        host.running.insert(a.key);
        // With an unread turn the plain picture has a filled orange dot, so the comparison sets
        // the attention's symbol against a dot that is really there.
        host.unread.insert(a.key);
        ActivityReport report;
        report.state = ShownState::of(ShownState::Kind::waitingForInput);
        report.attention = attention;
        host.activities.insert_or_assign(a.key, report);
        OpenSessionsSection section{host};
        section.resize(320, 200);
        section.show();
        host.list.sessions.set({a});
        EXPECT_TRUE(QTest::qWaitFor([&] { return section.rowWidget(0) != nullptr; }, 5000));
        return section.rowWidget(0) ? section.rowWidget(0)->grab().toImage() : QImage();
    };
    for (const Attention attention : {Attention::permissionRequest, Attention::question}) {
        // Names the symbol in a failure message, as both attentions run through the same line.
        SCOPED_TRACE(attentionSymbol(attention));
        EXPECT_TRUE(addsShapeOf(rowGrab(Attention::nothingPending), rowGrab(attention), attentionMarkImage(attention)));
    }
}

// A row of a session on another computer draws that computer's own icon in its badge's look, as
// the tabs and cards do, and resting the pointer on it names the computer and its state.
TEST(OpenRowMarks, ARowOnAComputerDrawsItsSharedIconWhichNamesIt) {
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const MachineBadge badge{box, "box", "server.rack", MachineBadge::Look::dimmedWithBadge, "box · unreachable since 09:00"};
    auto a = open("a");
    // The key now carries the machine, and this is what the host's badge lookup goes by. The name
    // and the other fields stay as they were.
    a.key = a.key.qualified(box);
    // Both rows have to stay alive until the end, because the help is asked of a live widget.
    // Keeping host and section together on the heap lets the pair be returned while the section's
    // reference to its host stays valid.
    struct Shown {
        OpenHost host;
        OpenSessionsSection section{host};
    };
    const auto shownWith = [&](const std::optional<MachineBadge>& known) {
        auto shown = std::make_unique<Shown>();
        if (known) shown->host.badges.insert_or_assign(box, *known);
        shown->section.resize(320, 200);
        shown->section.show();
        shown->host.list.sessions.set({a});
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown->section.rowWidget(0) != nullptr; }, 5000));
        return shown;
    };
    // The session is on the same computer in both, but here the host knows no badge for it, so
    // this row draws no icon.
    const auto plain = shownWith(std::nullopt);
    const auto onBox = shownWith(badge);
    ASSERT_TRUE(plain->section.rowWidget(0) && onBox->section.rowWidget(0));
    QWidget& shown = *onBox->section.rowWidget(0);
    const QImage without = plain->section.rowWidget(0)->grab().toImage();
    const QImage with = shown.grab().toImage();
    EXPECT_TRUE(addsShapeOf(without, with, MachineSymbols::badgePixmap(badge, 10, Qt::black).toImage()));

    QRect icon;
    // The rectangle around all differing pixels tells where the icon was drawn, without the test
    // knowing the row's layout. The union with the empty starting rectangle is just the first
    // pixel found. Both sections have the same size, so the pictures can be compared point by
    // point.
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y)) icon |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(icon.isEmpty());
    // Sends the help request straight to the row, as if the pointer had rested at that point, and
    // gives an empty string when no tooltip is shown.
    const auto helpAt = [&](QPoint point) -> std::string {
        QToolTip::hideText();
        QHelpEvent asked(QEvent::ToolTip, point, shown.mapToGlobal(point));
        QApplication::sendEvent(&shown, &asked);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    };
    EXPECT_EQ(helpAt(icon.center()), "box · unreachable since 09:00");
    // A point well away from the icon, so the row must tell the two areas apart by position.
    EXPECT_EQ(helpAt(QPoint(40, shown.height() / 2)), shown.toolTip().toStdString()) << "the rest keeps the row's help";
    QToolTip::hideText();
}

// Under the pointer a row offers the tab's own close-or-stop button: its help, its refusal while
// the session's computer is out of reach, its spoken name, and its brightening under the pointer;
// a click on it stops or closes through the window's tabs.
TEST(OpenRowMarks, TheRowsCloseOrStopButtonIsTheTabsOwn) {
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    OpenHost host;
    host.runner = true;
    auto live = open("live");
    auto remote = open("remote");
    remote.key = remote.key.qualified(box);
    host.badges.insert_or_assign(box, MachineBadge{box, "box", "server.rack", MachineBadge::Look::plain, "box"});
    host.running = {live.key, remote.key};
    const std::string refusal = "box is out of reach, so its agent cannot be stopped now.";
    // Only the remote session is refused, so the first row shows the ordinary stop button for
    // comparison.
    host.refusals[remote.key] = refusal;
    OpenSessionsSection section{host};
    section.resize(320, 200);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    host.list.sessions.set({live, remote});
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.rowWidget(1) != nullptr; }, 5000));

    // Sends the row an enter event, as no real pointer is moved, and then waits for the button to
    // be visible. The result can be null, so callers check it before use.
    const auto buttonOf = [&](int index) -> CloseOrStopButton* {
        QWidget* row = section.rowWidget(index);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(row->mapToGlobal(QPoint(5, 5))));
        QApplication::sendEvent(row, &enter);
        auto* button = row->findChild<CloseOrStopButton*>();
        EXPECT_TRUE(button && QTest::qWaitFor([&] { return button->isVisible(); }, 5000)) << "no button under the pointer";
        return button;
    };
    CloseOrStopButton* stop = buttonOf(0);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->currentFace().symbol, CloseOrStopButton::Symbol::stop);
    EXPECT_EQ(stop->toolTip().toStdString(), CloseOrStopButton::stopHelp);
    EXPECT_EQ(stop->accessibleName(), "Stop live");
    EXPECT_GT(stop->geometry().left(), section.rowWidget(0)->width() - 30) << "it stands at the row's trailing edge";
    // The button is a square whose side is the height of a caption line less 2 pixels, worked out
    // from the row's own font and so right on any desktop.
    const int captionLine = QFontMetrics(SessionRowView::captionFont(section.rowWidget(0)->font())).height() - 2;
    EXPECT_EQ(stop->size(), QSize(captionLine, captionLine)) << "not sized by the caption font around it";

    // The resting picture has to be taken before the enter event below, or there would be nothing
    // to compare the brighter one with.
    const QImage resting = stop->grab().toImage();
    QEnterEvent onButton(QPointF(3, 3), QPointF(3, 3), QPointF(stop->mapToGlobal(QPoint(3, 3))));
    QApplication::sendEvent(stop, &onButton);
    EXPECT_NE(stop->grab().toImage(), resting) << "the button does not brighten under the pointer";
    QToolTip::showText(stop->mapToGlobal(QPoint(4, 4)), stop->toolTip(), stop);
    saveGrab(*section.rowWidget(0), "open-row-stop-button.png");
    // Qt keeps its tooltip widget class private, so the window is recognised by its class name
    // among the top-level widgets.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel") && top->isVisible()) saveGrab(*top, "open-row-stop-button-tooltip.png");
    }
    QToolTip::hideText();

    QTest::mouseClick(stop, Qt::LeftButton);
    // The host's window tabs record the session's name, which shows that the click went through
    // them and reached this row's session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.windowTabs.stoppedOrClosed.empty(); }, 5000)) << "the click reached nobody";
    EXPECT_EQ(host.windowTabs.stoppedOrClosed, std::vector<std::string>{"live"});

    CloseOrStopButton* refused = buttonOf(1);
    ASSERT_NE(refused, nullptr);
    // The refusal replaces the usual stop help and is followed by what the shortcut still does.
    EXPECT_EQ(refused->toolTip().toStdString(), refusal + " Ctrl+Shift+W only puts the view away.");
    // The spoken name adds the computer's name from its badge, where the local session was just
    // "Stop live".
    EXPECT_EQ(refused->accessibleName(), "Stop remote on box");
}

// In the sidebar, above a list that takes what is left, the section grows with each session
// that opens: every row is shown whole, none clipped behind a scroll bar, until the room runs out.
TEST(OpenSectionInSidebar, GrowsWithTheRowsUntilTheSidebarsRoomRunsOut) {
    OpenHost host;
    QWidget sidebar;
    auto* layout = new QVBoxLayout(&sidebar);
    // The sidebar owns the section. It is declared after the host and so is destroyed first,
    // taking the section with it while the host still exists.
    auto* section = new OpenSessionsSection(host, &sidebar);
    layout->addWidget(section);
    auto* list = new QWidget(&sidebar);
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch gives all spare height to this widget, so the section gets more room only by
    // asking for it as rows are added.
    layout->addWidget(list, 1);
    sidebar.resize(300, 700);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    auto* scroll = section->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The last row's lower edge is mapped into the scroll area's viewport: it must lie within the
    // viewport's height, with no scroll bar visible. The row is looked up again on each try, as it
    // may not exist yet.
    const auto shownWhole = [&](int rows) {
        return QTest::qWaitFor([&] {
            if (!section->rowWidget(rows - 1)) return false;
            const QWidget* last = section->rowWidget(rows - 1);
            const QPoint bottom = last->mapTo(scroll->viewport(), QPoint(0, last->height()));
            return bottom.y() <= scroll->viewport()->height() && !scroll->verticalScrollBar()->isVisible();
        }, 5000);
    };
    host.list.sessions.set({open("a")});
    EXPECT_TRUE(shownWhole(1));
    host.list.sessions.set({open("a"), open("b"), open("c")});
    EXPECT_TRUE(shownWhole(3)) << "the section grew for the second and third";
    saveGrab(sidebar, "open-sessions-three.png");

    // Six rows do not fit in 120 pixels, so this time the scroll bar is the expected outcome.
    sidebar.resize(300, 120);
    std::vector<SessionSummary> many;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) many.push_back(open(name));
    host.list.sessions.set(many);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible(); }, 5000))
        << "past the room it scrolls";
}

}  // namespace
}  // namespace kestrow::testing
