/*
 * Checks the tab strip and its parts: the drag payload, the buttons, the look and wording of a
 * single tab, and the strip as it follows sessions, selection, drops and the sidebar. Rules that
 * need no widget are called directly with tables of cases. Drawing is checked by grabbing a tab
 * and comparing it with the shared painters of marks and symbols. The strip tests build a model
 * and a real window, change the open sessions or send input events, and call `settle` before
 * reading the result, because the tabs follow the model with a delay.
 */
#include "KestrowUI/Window/TabStrip.h"

#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/TerminalButtonStyle.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/KestrowUI/Sessions/ShownElsewhereImage.h"
#include "tests/support/AddedShape.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QDropEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QToolTip>

#include <filesystem>

namespace kestrow::testing::appmodel {
namespace {

// The text is the session's key, such as "claude:a", from which the tests later find its tab; the
// name is what the tab shows.
SessionSummary named(const std::string& text, const std::string& name, bool pinned = false) {
    SessionSummary summary = summaryOf(text);
    summary.displayName = name;
    summary.isPinned = pinned;
    return summary;
}

TEST(DraggedTab, TravelsAsAJsonObjectWithOnlyTheKey) {
    EXPECT_EQ(DraggedTab{"abc"}.encoded(), QByteArray(R"({"key":"abc"})"));
    // The key holds a quote, which has to be escaped on the way out and restored on the way in, so
    // the object must be written as JSON and not pasted together.
    EXPECT_EQ(DraggedTab::decoded(DraggedTab{"claude:a\"b@m"}.encoded()), DraggedTab{"claude:a\"b@m"});
    // Members it doesn't know are skipped. A payload is refused when "key" is missing or isn't a
    // string, or when the whole isn't a JSON object, as the list below tries one by one.
    EXPECT_EQ(DraggedTab::decoded(R"({"key":"codex:x","window":3})"), DraggedTab{"codex:x"});
    for (const char* bad : {R"({"keys":"a"})", R"({"key":3})", R"(["key"])", "not json", "", R"({"key":null})"}) {
        EXPECT_EQ(DraggedTab::decoded(bad), std::nullopt) << bad;
    }
    QMimeData plain;
    plain.setText(R"({"key":"claude:a"})");
    EXPECT_EQ(DraggedTab::from(&plain), std::nullopt);  // only under the application's own type
    // The caller owns the object that `mimeData` makes. In a drag Qt would take it over; here the
    // smart pointer deletes it.
    std::unique_ptr<QMimeData> data(DraggedTab{"claude:a"}.mimeData());
    // The payload is offered in one format alone, so a tab dropped on a text field brings no text
    // with it.
    EXPECT_EQ(data->formats(), QStringList{DraggedTab::mimeType});
}

TEST(TerminalButtonStyle, OpacitiesFollowLookPressAndEnabledState) {
    using O = TerminalButtonStyle::Opacities;
    struct Case { bool prominent, enabled, pressed; O expected; };
    // Pressing adds 0.12 to the fill of an enabled button (0.14 to 0.26) and half of that, 0.06,
    // to a disabled one (0.07 to 0.13), and leaves border and label as they are. Disabling halves
    // the fill and brings the border to 0.12 and the label to 0.35, whether the button is
    // prominent or not.
    const Case cases[] = {
        {true, true, false, {0.14, 0.30, 1.0}},   {true, true, true, {0.26, 0.30, 1.0}},
        {false, true, false, {0.07, 0.18, 1.0}},  {false, true, true, {0.19, 0.18, 1.0}},
        {true, false, false, {0.07, 0.12, 0.35}}, {true, false, true, {0.13, 0.12, 0.35}},
        {false, false, false, {0.035, 0.12, 0.35}}, {false, false, true, {0.095, 0.12, 0.35}},
    };
    for (const Case& each : cases) {
        const O got = TerminalButtonStyle::opacities(each.prominent, each.enabled, each.pressed);
        // Compared with a tolerance, since sums such as 0.14 + 0.12 need not be exact in binary
        // floating point.
        EXPECT_NEAR(got.fill, each.expected.fill, 1e-9);
        EXPECT_NEAR(got.border, each.expected.border, 1e-9);
        EXPECT_NEAR(got.label, each.expected.label, 1e-9);
    }
    // The padding of the capsule takes the click too.
    TerminalButton button("Resume", {Qt::white, true});
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // Three pixels from the left edge lies in the padding beside the text. A button that took
    // clicks on its label alone would count none.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(3, button.height() / 2));
    EXPECT_EQ(clicks, 1);
}

TEST(CloseOrStopButton, SymbolTooltipAndLabelFollowTheSessionsState) {
    const SessionSummary session = named("claude:a", "Fix the build");
    using S = CloseOrStopButton::Symbol;
    // `running` chooses the symbol and the verb of the label, and `held` chooses between the stop
    // and the close tooltip. A refusal replaces the stop tooltip but leaves the symbol and the
    // label alone, and the machine's name is added to the label alone.
    struct Case {
        bool running;
        std::optional<std::string> refusal;
        bool held;
        std::optional<std::string> machine;
        CloseOrStopButton::Face face;
    };
    const Case cases[] = {
        {false, {}, false, {}, {S::close, "Close this tab (Ctrl+Shift+W). Its process has ended.", "Close Fix the build"}},
        {true, {}, true, {}, {S::stop, CloseOrStopButton::stopHelp, "Stop Fix the build"}},
        {true, {}, true, "build-box", {S::stop, CloseOrStopButton::stopHelp, "Stop Fix the build on build-box"}},
        {true, "build-box is not connected.", true, "build-box",
         {S::stop, "build-box is not connected. Ctrl+Shift+W only puts the view away.", "Stop Fix the build on build-box"}},
        // The tooltip asks the runner again; the symbol follows what the tab read.
        {true, {}, false, {}, {S::stop, "Close this tab (Ctrl+Shift+W). Its process has ended.", "Stop Fix the build"}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(CloseOrStopButton::face(session, each.running, each.refusal, each.held, each.machine), each.face);
    }
}

TEST(SessionTab, HintOpacityBorderAndButtonRules) {
    // The index counts from 0 and the key from 1. Index 8 is the last with a digit of its own;
    // index 9 would need Alt+10, so it has no hint.
    EXPECT_EQ(SessionTab::shortcutHint(0), "Alt+1");
    EXPECT_EQ(SessionTab::shortcutHint(8), "Alt+9");
    EXPECT_EQ(SessionTab::shortcutHint(9), std::nullopt);

    struct Fade { int level; bool hovering; bool contrast; double opacity; };
    // Tabs fade further with a rising level. More contrast lifts level 3 from 0.4 to 0.7, and the
    // pointer over the tab brings it back to full opacity.
    for (const Fade& each : {Fade{0, false, false, 1.0}, Fade{1, false, false, 0.65}, Fade{2, false, false, 0.52},
                             Fade{3, false, false, 0.4}, Fade{3, false, true, 0.7}, Fade{3, true, false, 1.0}}) {
        EXPECT_NEAR(SessionTab::opacity(each.level, each.hovering, each.contrast), each.opacity, 1e-9);
    }
    EXPECT_EQ(SessionTab::borderWidth(true, true), 2.0);
    EXPECT_EQ(SessionTab::borderWidth(false, true), 1.5);
    EXPECT_EQ(SessionTab::borderWidth(false, false), 0.0);

    SessionTab::Facts pinnedIdle{named("claude:p", "p", true)};
    // A pinned tab with nothing running offers no button even when the second argument asks for
    // it. As soon as the session runs there is something to stop, and the button follows that
    // argument again.
    EXPECT_FALSE(SessionTab::showsCloseOrStop(pinnedIdle, true));
    pinnedIdle.isRunning = true;
    EXPECT_TRUE(SessionTab::showsCloseOrStop(pinnedIdle, true));
    EXPECT_FALSE(SessionTab::showsCloseOrStop(pinnedIdle, false));
    // Control decides before Shift: with both held the click toggles the tab instead of extending
    // the selection.
    EXPECT_EQ(tabClick(Qt::ControlModifier | Qt::ShiftModifier), TabClick::toggle);
    EXPECT_EQ(tabClick(Qt::ShiftModifier), TabClick::extend);
    EXPECT_EQ(tabClick(Qt::NoModifier), TabClick::open);
}

// A tab writes in the caption font that the session rows use, whatever the desktop's size: with a
// small desktop font the tab's row shrinks with the rows' captions instead of stopping at a floor
// of its own.
TEST(SessionTab, WritesInTheRowsCaptionFont) {
    for (const double points : {6.0, 10.0}) {
        SCOPED_TRACE(points);
        SessionTab::Facts facts{named("claude:a", "Fix the build")};
        facts.session.project = ProjectRef{"/work/moorwick"};
        SessionTab tab(facts);
        // The font is changed after the tab is made, so this also checks that the tab measures
        // itself again for a new font.
        QFont base = tab.font();
        base.setPointSizeF(points);
        tab.setFont(base);
        // The tab isn't in a layout, so it has to be given its preferred size by hand for the
        // height below to mean anything.
        tab.resize(tab.sizeHint());
        // One line of caption text, 3 points above and below it, inside a 1-point edge.
        EXPECT_EQ(tab.height(), QFontMetrics(SessionRowView::captionFont(base)).height() + 2 * 3 + 2);
        saveImage(tab.grab().toImage().scaled(tab.width() * 4, tab.height() * 4),
                  "session-tab-caption-" + std::to_string(static_cast<int>(points)) + "pt.png");
    }
}

// A badge for one fixed computer, of which the tests vary the look and the icon. The raw ID must
// be one that `fromRawValue` accepts, since its result is used unchecked.
MachineBadge buildBox(MachineBadge::Look look = MachineBadge::Look::plain, std::string icon = "server.rack") {
    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    return MachineBadge{machine, "build-box", std::move(icon), look, "build-box · not connected"};
}

TEST(SessionTab, StatusMarkAndSpokenNameFollowTheRunner) {
    using K = SessionTab::Mark::Kind;
    SessionTab::Facts base{named("claude:a", "Fix the build")};
    base.hasRunner = true;
    struct Case {
        std::string what;
        std::function<void(SessionTab::Facts&)> set;
        bool noColour;
        SessionTab::Mark mark;
    };
    // An empty mark means the tab draws none: an idle session has none, and without a runner even
    // a running one has none. A waiting session is a ring once read and a dot while unread.
    // Working without colour swaps the dot for a symbol. A request brings its own symbol, unread
    // or not, and a failure turns it red even while the state says working. Stopping replaces the
    // text but keeps the colour of the state beneath it.
    const Case cases[] = {
        {"not running", [](auto&) {}, false, {}},
        {"no runner", [](auto& f) { f.hasRunner = false; f.isRunning = true; }, false, {}},
        {"unknown here", [](auto& f) { f.stateUnknown = true; }, false,
         {K::ring, StateColor::secondary, "Whether this session is running is unknown until its computer answers."}},
        {"unknown on a machine", [](auto& f) { f.stateUnknown = true; f.machine = buildBox(); }, false,
         {K::ring, StateColor::secondary, "Whether this session is running is unknown until build-box answers."}},
        {"running, nothing reported", [](auto& f) { f.isRunning = true; }, false, {K::dot, StateColor::green, "Running"}},
        {"waiting, read", [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::waitingForInput}; },
         false, {K::ring, StateColor::orange, "Waiting for input"}},
        {"waiting, unread",
         [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::waitingForInput}; f.hasUnreadTurn = true; },
         false, {K::dot, StateColor::orange, "Waiting for input, unread"}},
        {"without colour", [](auto& f) { f.isRunning = true; }, true, {K::symbol, StateColor::green, "Running", "play.circle.fill"}},
        {"asks a question",
         [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::waitingForInput, ReportedActivity::Request::question}; },
         false, {K::symbol, StateColor::orange, "Needs an answer", "questionmark.circle.fill"}},
        {"asks a permission",
         [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::waitingForInput, ReportedActivity::Request::permission}; f.hasUnreadTurn = true; },
         false, {K::symbol, StateColor::orange, "Needs permission", "exclamationmark.circle.fill"}},
        {"failed", [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::working, ReportedActivity::Request::failure}; },
         false, {K::symbol, StateColor::red, "Exited unexpectedly", "xmark.circle.fill"}},
        {"stopping",
         [](auto& f) { f.isRunning = true; f.activity = ReportedActivity{SessionState::waitingForInput}; f.isStopping = true; },
         false, {K::ring, StateColor::orange, "Stopping\u2026"}},
    };
    for (const Case& each : cases) {
        // Each case changes its own copy of the facts, so nothing set by one carries over to the
        // next.
        SessionTab::Facts facts = base;
        each.set(facts);
        EXPECT_EQ(SessionTab::mark(facts, each.noColour), each.mark) << each.what;
    }
    SessionTab::Facts spoken = base;
    // The key still begins with "claude", so the spoken "Codex" must come from this field and not
    // from the key.
    spoken.session.provider = ProviderID::codex;
    spoken.machine = buildBox();
    spoken.shownElsewhere = true;
    EXPECT_EQ(SessionTab::accessibleName(spoken), "Open Fix the build, Codex, on build-box, in another window");
}

// A window that holds nothing but a tab strip on a restored model. The strip belongs to the frame,
// which deletes it, and `strip` is a plain pointer for the tests to use.
struct Strip {
    explicit Strip(Fixture& f) : model(f.model()) {
        Fixture::restored(model);
        strip = new TabStrip(model->tabsHost(), &frame);
        frame.setCentralWidget(strip);
        frame.resize(520, TabStrip::height);
        frame.show();
        // An expectation and not an assertion: the fatal macros of GoogleTest return from the
        // function, which a constructor doesn't allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        settle();
    }
    // Declared before the frame and therefore destroyed after it, so the strip, which is built on
    // this model's tabs host, is gone before the model is.
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    TabStrip* strip = nullptr;
};

// Reads the shared list and not the tabs on screen, so the drop tests check the order that was
// stored.
std::vector<std::string> order(const OpenSessions& open) {
    std::vector<std::string> names;
    for (const auto& each : open.sessions.get()) names.push_back(each.displayName);
    return names;
}

// `image` with `by` copies of its column before `at` put in at `at`: a tab as drawn before it
// made room there for one more mark.
QImage widened(const QImage& image, int at, int by) {
    // For example, an image 100 wide with `at` 30 and `by` 14 becomes 114 wide: columns 0 to 29
    // stay, 30 to 43 repeat column 29, and the old 30 to 99 move to 44 to 113. `at` must be at
    // least 1, as there is no column before 0 to repeat.
    QImage result(image.width() + by, image.height(), image.format());
    QPainter painter(&result);
    // The new image starts with undefined pixels. Source mode overwrites them, transparency
    // included, where the default mode would blend the tab into them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image.copy(0, 0, at, image.height()));
    for (int column = 0; column < by; ++column) painter.drawImage(QPoint(at + column, 0), image.copy(at - 1, 0, 1, image.height()));
    painter.drawImage(QPoint(at + by, 0), image.copy(at, 0, image.width() - at, image.height()));
    return result;
}

// A tab shown in another window draws the other window's mark that the rows and cards draw.
TEST(SessionTab, ShownInAnotherWindowDrawsTheSharedMark) {
    const auto tabGrab = [](bool elsewhere) {
        SessionTab::Facts facts{named("claude:a", "Fix the build")};
        facts.shownElsewhere = elsewhere;
        SessionTab tab(facts);
        tab.resize(tab.sizeHint());
        return tab.grab().toImage();
    };
    const QImage without = tabGrab(false), with = tabGrab(true);
    // Both tabs have the size they ask for, so the difference in width is the room made for the
    // mark.
    const int room = with.width() - without.width();
    ASSERT_GT(room, 0);
    bool found = false;
    // Where the mark sits among the tab's other parts isn't assumed: the plain tab is widened at
    // one column after another until the marked tab equals it plus the badge. The search starts at
    // 1 because `widened` repeats the column before.
    for (int at = 1; at < without.width() && !found; ++at) found = addsShapeOf(widened(without, at, room), with, shownElsewhereBadgeImage());
    EXPECT_TRUE(found);
}

// A tab draws its agent's mark as the rows do, and what its agent asks of the person as the
// attention's own symbol in the attention's colour.
TEST(SessionTab, DrawsTheSharedAgentMarkAndTheSymbolOfWhatTheAgentAsks) {
    // Saving an image doesn't create the folder for it, so it has to exist first.
    std::filesystem::create_directories("screenshots");
    for (const ProviderID provider : {ProviderID::claude, ProviderID::codex}) {
        SessionTab::Facts facts{named(provider == ProviderID::codex ? "codex:a" : "claude:a", "Fix the build")};
        facts.session.provider = provider;
        SessionTab tab(facts);
        tab.resize(tab.sizeHint());
        const QImage grab = tab.grab().toImage();
        // The tab says where it put the mark, and the shared painter draws the same mark there for
        // comparison. A tab with a drawing of its own would differ.
        EXPECT_TRUE(drawsAt(grab, tab.providerPlace(), [&](QPainter& p) {
            ProviderMark::paint(p, tab.providerPlace(), provider, tab.palette());
        })) << (provider == ProviderID::codex ? "codex" : "claude");
    }
    using Request = ReportedActivity::Request;
    for (const Request request : {Request::question, Request::permission, Request::failure}) {
        SessionTab::Facts facts{named("claude:a", "Fix the build")};
        facts.hasRunner = true;
        facts.isRunning = true;
        // The state is the same for all three requests, so the differing symbols come from the
        // request.
        facts.activity = ReportedActivity{SessionState::waitingForInput, request};
        SessionTab tab(facts);
        tab.resize(tab.sizeHint());
        const QImage grab = tab.grab().toImage();
        const ActivityReport report = ActivityReport::withRequest(*facts.activity);
        const auto place = tab.markPlace();
        // The place is empty when the tab draws no mark; reading it unchecked would then be
        // undefined.
        ASSERT_TRUE(place);
        EXPECT_TRUE(drawsAt(grab, *place, [&](QPainter& p) {
            MachineSymbols::paint(p, *place, attentionSymbol(report.attention), resolvedColor(attentionColor(report.attention), tab.palette()));
        })) << attentionText(report.attention);
        if (request == Request::question) {
            grab.scaled(grab.width() * 4, grab.height() * 4).save("screenshots/session-tab-asks-a-question.png");
        }
    }
}

// A tab of a session on another computer draws that computer's own icon in its badge's look, as
// the rows and cards do, and resting the pointer on it names the computer and its state.
TEST(SessionTab, OnAComputerDrawsItsSharedIconWhichNamesIt) {
    const auto tabGrab = [](const std::optional<MachineBadge>& badge) {
        SessionTab::Facts facts{named("claude:a", "Fix the build")};
        facts.machine = badge;
        SessionTab tab(facts);
        tab.resize(tab.sizeHint());
        return tab.grab().toImage();
    };
    const QImage without = tabGrab(std::nullopt);
    // Each badge has another look and another icon, so a tab that drew one fixed symbol, or left
    // out the look, would fail for some of them.
    for (const auto& badge : {buildBox(), buildBox(MachineBadge::Look::dimmed, "laptopcomputer"),
                              buildBox(MachineBadge::Look::dimmedWithBadge, "pc")}) {
        SCOPED_TRACE(badge.icon);
        // The tab without a badge is the base for the comparison: widened by the extra room, it
        // should differ from this one by the icon.
        const QImage with = tabGrab(badge);
        const int room = with.width() - without.width();
        ASSERT_GT(room, 0);
        const QImage icon = MachineSymbols::badgePixmap(badge, SessionTab::machineIconSize, Qt::black).toImage();
        bool found = false;
        for (int at = 1; at < without.width() && !found; ++at) found = addsShapeOf(widened(without, at, room), with, icon);
        EXPECT_TRUE(found);
    }

    QWidget window;
    SessionTab::Facts facts{named("claude:a", "Fix the build")};
    facts.tooltip = "Fix the build";
    facts.machine = buildBox(MachineBadge::Look::dimmedWithBadge);
    auto* tab = new SessionTab(facts, &window);
    tab->resize(tab->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Sends the tab the event that a resting pointer would cause, so there is no delay to wait
    // for. The event needs the point in the tab's coordinates and on the screen. If the tab shows
    // no tooltip, the answer is empty.
    const auto helpAt = [&](QPoint point) -> std::string {
        QToolTip::hideText();
        QHelpEvent asked(QEvent::ToolTip, point, tab->mapToGlobal(point));
        QApplication::sendEvent(tab, &asked);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    };
    const auto place = tab->machinePlace();
    ASSERT_TRUE(place);
    EXPECT_EQ(helpAt(place->center().toPoint()), "build-box · not connected");
    // Three pixels from the left edge lies outside the icon, so the tab's own tooltip must come
    // back there.
    EXPECT_EQ(helpAt(QPoint(3, tab->height() / 2)), "Fix the build") << "the rest of the tab keeps the tab's help";
    QToolTip::hideText();
    std::filesystem::create_directories("screenshots");
    tab->grab().scaled(tab->width() * 4, tab->height() * 4).save("screenshots/session-tab-on-a-computer.png");
}

TEST(TabStrip, ShowsOneTabPerOpenSessionAndClickingBringsItToTheFront) {
    Fixture f;
    f.openSessions->append({named("claude:a", "Fix the flaky save test", true), named("codex:b", "Port the parser"),
                            named("claude:c", "Write the release notes")});
    Strip s(f);
    ASSERT_EQ(s.strip->tabs().size(), 3U);
    // The strip is already on screen when the session starts to run, so its tab has to follow the
    // runner and not just read it when made.
    f.runner->record(SessionRunner::Running{key("codex:b"), execution(ExecutionHost::Tmux{"s", "b"}, ProviderID::codex), "Port the parser"});
    settle();
    EXPECT_TRUE(s.strip->tab(key("codex:b"))->facts().isRunning);

    QTest::mouseClick(s.strip->tab(key("codex:b")), Qt::LeftButton);
    settle();
    ASSERT_TRUE(s.model->windowSessions().openSession());
    EXPECT_EQ(s.model->windowSessions().openSession()->key, key("codex:b"));
    // Selection has to move as a whole: the clicked tab gains it and the others must not have it
    // as well.
    EXPECT_TRUE(s.strip->tab(key("codex:b"))->facts().isSelected);
    EXPECT_FALSE(s.strip->tab(key("claude:a"))->facts().isSelected);
    saveGrab(s.frame, "tab-strip.png");

    // The pointer over the strip holds the list's order for this window, and leaving lets go.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(s.strip, &enter);
    // The pointer adds one hold to the shared list of open sessions. Leaving must take it away
    // again, or the order would stay held with no pointer there.
    EXPECT_EQ(f.openSessions->holds.get().size(), 1U);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(s.strip, &leave);
    EXPECT_TRUE(f.openSessions->holds.get().empty());
}

// With more tabs than the strip holds, the front session's tab is in sight however it came to
// the front: opened while the strip shows, while the strip was hidden (it is while the session
// list shows), or when the strip narrows.
TEST(TabStrip, TheFrontTabStaysInSightWhenTheTabsDoNotFit) {
    Fixture f;
    std::vector<SessionSummary> many;
    // Names count from 1 and the list from 0, so `many[29]` is "Session 30".
    for (int each = 1; each <= 36; ++each) many.push_back(named("claude:t" + std::to_string(each), "Session " + std::to_string(each)));
    f.openSessions->append(many);
    Strip s(f);
    ASSERT_EQ(s.strip->tabs().size(), many.size());
    // The whole tab has to lie inside the visible part; one cut off at an edge doesn't count as in
    // sight.
    const auto inSight = [&](const SessionSummary& session) {
        const SessionTab* tab = s.strip->tab(session.key);
        const QRect drawn(tab->mapTo(s.strip->viewport(), QPoint(0, 0)), tab->size());
        return s.strip->viewport()->rect().contains(drawn);
    };
    // A check of the set-up: if all tabs fitted, the ones below would be in sight without any
    // scrolling and the test would prove nothing.
    ASSERT_FALSE(inSight(many[29])) << "the tabs fit: nothing to scroll";
    const auto fades = [&] {
        return std::pair(s.strip->edge(TabStripEdge::Side::leading)->isVisible(),
                         s.strip->edge(TabStripEdge::Side::trailing)->isVisible());
    };
    EXPECT_EQ(fades(), std::pair(false, true)) << "tabs lie only past the trailing end";

    s.model->windowSessions().open(many[29], false);
    settle();
    EXPECT_TRUE(inSight(many[29]));
    EXPECT_TRUE(s.strip->tab(many[29].key)->facts().isSelected);
    EXPECT_EQ(fades(), std::pair(true, true)) << "scrolled into the middle: tabs on both sides";

    // The front session changes while the strip can't be seen, so the scrolling has to be made
    // good when it is shown. The new tab lies far to the left of the one scrolled to before, which
    // means scrolling back.
    s.strip->hide();
    s.model->windowSessions().open(many[3], false);
    settle();
    s.strip->show();
    settle();
    EXPECT_TRUE(inSight(many[3])) << "shown again with its front tab out of sight";

    s.model->windowSessions().open(many[35], false);
    settle();
    // From 520 down to 300 with the last tab in front. The strip has to scroll again for the new
    // width, though the front session hasn't changed.
    s.frame.resize(300, TabStrip::height);
    settle();
    EXPECT_TRUE(inSight(many[35])) << "narrowed past its front tab";
    EXPECT_EQ(fades(), std::pair(true, false)) << "the last tab in front: nothing past the trailing end";
    saveGrab(s.frame, "tab-strip-many-tabs.png");
}

TEST(TabStrip, ADroppedTabTakesTheTargetsPlaceUnlessTheRulesRefuse) {
    Fixture f;
    f.openSessions->append({named("claude:a", "a"), named("claude:b", "b"), named("claude:c", "c")});
    Strip s(f);
    // Plays the end of a drag on the target's tab: the enter event first, as in a real drag, and
    // then the drop. Returns whether the tab accepted the drop. The payload is raw bytes, so that
    // malformed ones can be sent as well.
    const auto dropOn = [&](const std::string& target, const QByteArray& payload) {
        QMimeData data;
        data.setData(DraggedTab::mimeType, payload);
        // Looked up anew for each drop, by key, because earlier drops have changed the order of
        // the tabs.
        SessionTab* tab = s.strip->tab(key(target));
        QDragEnterEvent enter(QPoint(4, 4), Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tab, &enter);
        QDropEvent drop(QPointF(4, 4), Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tab, &drop);
        settle();
        return drop.isAccepted();
    };
    // The dragged tab ends up at the target's old index. From a, b, c, dropping a on c puts it at
    // index 2 and the others move up: b, c, a. Dropping it on b, now at index 0, gives a, b, c
    // again.
    EXPECT_TRUE(dropOn("claude:c", DraggedTab{"claude:a"}.encoded()));  // rightwards: lands after
    EXPECT_EQ(order(*f.openSessions), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(dropOn("claude:b", DraggedTab{"claude:a"}.encoded()));  // leftwards: lands before
    EXPECT_EQ(order(*f.openSessions), (std::vector<std::string>{"a", "b", "c"}));
    // This payload is well formed but its text names no session; the next one holds a number and
    // already fails to decode. Both must leave the order alone.
    EXPECT_FALSE(dropOn("claude:b", DraggedTab{"not a key"}.encoded()));
    EXPECT_FALSE(dropOn("claude:b", R"({"key":7})"));
    EXPECT_EQ(order(*f.openSessions), (std::vector<std::string>{"a", "b", "c"}));

    f.openSessions->ordersByActivity.set(true);  // only pinned tabs take drops now
    settle();
    EXPECT_FALSE(dropOn("claude:c", DraggedTab{"claude:a"}.encoded()));
    // The refused tab had also received the enter event, so this checks that it isn't left marked
    // as a target.
    EXPECT_FALSE(s.strip->tab(key("claude:c"))->isDropTarget());
    EXPECT_EQ(order(*f.openSessions), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TabStrip, ShowsOnlyWhileTheSidebarIsHiddenAndSessionsAreOpen) {
    Fixture f;
    auto model = f.model();
    QMainWindow frame;
    auto* view = new RootView(model->rootViewHost(), nullptr, &frame);
    frame.setCentralWidget(view);
    frame.resize(1000, 640);
    frame.show();
    // The saved record is restored first. If that finished during the cases, it could change the
    // open sessions under them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    struct Case { bool sidebar; bool sessions; bool shown; };
    // The last case repeats the second, so that the strip must also come back after the cases that
    // hid it.
    for (const Case& each : {Case{true, true, false}, Case{false, true, true}, Case{false, false, false}, Case{true, false, false}, Case{false, true, true}}) {
        // Both sessions are removed first, so each case starts from an empty list and appending
        // can't add a session that is already open.
        f.openSessions->remove({key("claude:a"), key("claude:b")});
        if (each.sessions) f.openSessions->append({named("claude:a", "Fix the flaky save test"), named("claude:b", "Port the parser")});
        model->panes().setSidebarVisible(each.sidebar);
        settle();
        EXPECT_EQ(view->tabs()->isVisible(), each.shown) << each.sidebar << each.sessions;
    }
    // The last case leaves two sessions open, which `front` relies on; a new last case without
    // sessions would make this undefined.
    const SessionSummary front = f.openSessions->sessions.get().front();
    model->windowSessions().open(front, false);
    settle();
    saveGrab(frame, "tabs-with-sidebar-hidden.png");
}

}  // namespace
}  // namespace kestrow::testing::appmodel
