/*
 * Checks the overview of session cards in two ways. The first tests call static functions for
 * pinch steps, arrow moves, column widths, size stops and reply texts with plain values and need
 * no window. The later ones show a real SessionOverviewView over FakeHost, which hands out the
 * cards and records what the view asks for. Screen builds that pair in the order it needs: the
 * host is filled first, then the view is made, shown and waited for. Places come from
 * OverviewGrid::cardRect in content coordinates, so pointer tests take off the scroll offset
 * before sending events. The glide tests pause the animation and set its time, so they don't race
 * the clock.
 */
#include "KestrowUI/Overview/SessionOverviewView.h"

#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Overview/OverviewGrid.h"
#include "KestrowUI/Overview/OverviewHost.h"
#include "KestrowUI/Overview/OverviewSizeBar.h"
#include "KestrowUI/Sessions/ShownElsewhereBadge.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/SessionKeys.h"

#include <QApplication>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace kestrow {
namespace {

using testing::key;

// The names depend on the index alone, so a test can call keys(10) again later and compare its
// entries with what the view reports. A count of 0 gives an empty list.
std::vector<SessionKey> keys(int count) {
    std::vector<SessionKey> made;
    for (int i = 0; i < count; ++i) made.push_back(key("claude:c" + std::to_string(i)));
    return made;
}

// Steps are cut off towards zero, not rounded: 1.65 is 0.65 above one, a little over two
// tenths-of-three, and gives 2, while 0.8 is 0.2 below and gives 0. Results stop at five either
// way, so 9.0 gives 5. NaN and infinity give 0 instead of the limit, so a broken gesture changes
// nothing.
TEST(SessionOverviewView, PinchStepsCountEveryThreeTenthsFromOne) {
    const std::vector<std::pair<double, int>> cases = {
        {1.0, 0}, {1.31, 1}, {1.35, 1}, {1.65, 2}, {0.8, 0}, {0.65, -1}, {2.6, 5}, {9.0, 5}, {-9.0, -5},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& [magnification, steps] : cases) {
        EXPECT_EQ(SessionOverviewView::pinchSteps(magnification), steps) << magnification;
    }
    // Links the step count to the sizes: one step from medium is large, and five steps run past
    // the end of the scale, where stepped holds at largest.
    EXPECT_EQ(stepped(OverviewCardSize::medium, SessionOverviewView::pinchSteps(1.31)), OverviewCardSize::large);
    EXPECT_EQ(stepped(OverviewCardSize::medium, SessionOverviewView::pinchSteps(2.6)), OverviewCardSize::largest);
}

// Four columns over ten cards: rows 0-3, 4-7, 8-9.
TEST(SessionOverviewView, ArrowsMoveOverTheRowsAndDownEndsAtTheLastCard) {
    using D = SessionOverviewView::Direction;
    const auto cards = keys(10);
    struct Case {
        D direction;
        std::optional<int> from;
        std::optional<int> to;
    };
    // With ten cards, down from 5 reaches 9 directly, down from 6 would reach 10 and falls back to
    // 9, and down from 8 stays because it is already in the last row. Left and right run on over
    // row ends, as 3 to 4 shows. With nothing selected, a move picks the first card.
    const std::vector<Case> cases = {
        {D::down, 5, 9}, {D::down, 6, 9}, {D::down, 8, 8}, {D::down, 1, 5}, {D::up, 2, 2}, {D::up, 6, 2},
        {D::right, 9, 9}, {D::right, 3, 4}, {D::left, 0, 0}, {D::left, 4, 3}, {D::up, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto from = c.from ? std::optional(cards[static_cast<std::size_t>(*c.from)]) : std::nullopt;
        const auto to = c.to ? std::optional(cards[static_cast<std::size_t>(*c.to)]) : std::nullopt;
        EXPECT_EQ(SessionOverviewView::moved(c.direction, cards, from, 4), to)
            << static_cast<int>(c.direction) << " from " << c.from.value_or(-1);
    }
    // A selection that is no longer among the cards counts as none, so the move starts again at
    // the first card; with no cards at all there is nothing to select.
    EXPECT_EQ(SessionOverviewView::moved(D::down, cards, key("claude:gone"), 4), cards.front()) << "a selection gone";
    EXPECT_EQ(SessionOverviewView::moved(D::down, {}, cards.front(), 4), std::nullopt);
}

TEST(SessionOverviewView, ColumnsKeepTheirSizesRangeUnlessTheGridIsNarrower) {
    using P = std::pair<double, double>;
    // Three columns of at least 290 with two gaps of 14 need 898 and fit in 1000; a fourth would
    // need 1202.
    EXPECT_EQ(OverviewGrid::cardWidths(OverviewCardSize::medium, 1000), (P{290, 420}));
    EXPECT_EQ(OverviewGrid::columns(OverviewCardSize::medium, 1000), 3);
    // A grid too narrow for one column lowers the minimum to the room between the margins, 300 - 2
    // * 18 = 264, and leaves the maximum alone. One column remains.
    EXPECT_EQ(OverviewGrid::cardWidths(OverviewCardSize::medium, 300), (P{264, 420}));
    EXPECT_EQ(OverviewGrid::columns(OverviewCardSize::medium, 300), 1);
    // A width of zero or NaN must leave the size's own range as it is; shrinking to it would give
    // cards without a usable width before the first layout.
    EXPECT_EQ(OverviewGrid::cardWidths(OverviewCardSize::small, 0), (P{240, 340})) << "not measured yet";
    EXPECT_EQ(OverviewGrid::cardWidths(OverviewCardSize::small, std::nan("")), (P{240, 340}));
    // Index 4 in three columns is row 1, column 1. Its top is the margin of 18, one card height of
    // 198 and one gap of 14, which makes 230.
    const QRectF second = OverviewGrid::cardRect(OverviewCardSize::medium, 1000, 4);
    EXPECT_DOUBLE_EQ(second.top(), 18 + 198 + 14) << "second row";
    EXPECT_LE(second.width(), 420);
    EXPECT_GE(second.width(), 290);
}

TEST(SessionOverviewView, TheSizeBarsStopsRoundAndKeepTheSizePastEitherEnd) {
    using S = OverviewCardSize;
    const std::vector<std::pair<double, S>> cases = {{2.5, S::larger}, {1.49, S::medium}, {7, S::small}, {-1, S::small},
                                                     {0, S::small},    {4, S::largest}};
    for (const auto& [step, size] : cases) EXPECT_EQ(OverviewSizeBar::sizeForStep(step, S::small), size) << step;
}

// Makes a card that is not running and whose content is unset, which the reply tests treat as
// never read. Colours and font are given here so that the card doesn't depend on a terminal's
// appearance.
OverviewCard cardOf(const SessionKey& id, std::string name) {
    SessionSummary session{id};
    session.displayName = std::move(name);
    OverviewCard card{session, OverviewCard::State::of(OverviewCard::State::Kind::notRunning)};
    card.appearance = {QColor(0x1e, 0x1e, 0x1e), QColor(0xdd, 0xdd, 0xdd), QFont()};
    return card;
}

// Works on one card and changes it step by step, so the order of the checks matters: the index
// prompt set early on is still there when the later prompt and label checks run.
TEST(SessionOverviewView, TheReplyAreaSaysWhatIsMissingOnlyWhenNothingIsThere) {
    // Puts the machine's raw id into the text, so the expected reply shows that the card's own
    // machine was handed to the callback.
    const auto words = [](const MachineID& machine) { return "waiting for " + machine.rawValue(); };
    OverviewCard card = cardOf(key("claude:a"), "a");
    EXPECT_EQ(OverviewCardView::replyMessage(card, words), std::nullopt) << "never read";
    card.content = OverviewExcerpt{};
    EXPECT_EQ(OverviewCardView::replyMessage(card, words), "No conversation yet.");
    card.indexPrompt = "from the index";
    EXPECT_EQ(OverviewCardView::replyMessage(card, words), std::nullopt);
    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    // Content still waiting to be copied speaks up even though an index prompt is present, and it
    // has no time to show.
    card.content = SessionOverviewModel::NotCopiedYet{machine};
    EXPECT_EQ(OverviewCardView::replyMessage(card, words), "waiting for a1b2c3d4e5f60718");
    EXPECT_EQ(OverviewCardView::saidAt(card, Date{}), std::nullopt);

    // The excerpt holds the prompt, its date, the reply and its date. Leaving the prompt out while
    // giving a reply shows that the index prompt fills that gap on its own.
    OverviewExcerpt read{std::nullopt, std::nullopt, std::string(900, 'x'), Date{}};
    card.content = read;
    EXPECT_EQ(card.prompt(), std::optional<std::string>("from the index")) << "no prompt read: the index's";
    // 699 of the reply's characters after "…".
    EXPECT_EQ(OverviewCardView::shownReply(card, OverviewCardSize::medium), "\u2026" + std::string(699, 'x'));
    // Both flags are set at once to fix the order of the label: name, folder, state, the two
    // window notes, then prompt and reply. The reply in the label is the text passed in, "xyz",
    // and not the card's 900 characters.
    card.isReturn = card.isElsewhere = true;
    EXPECT_EQ(OverviewCardView::accessibleLabel(card, "xyz"),
              "a. No folder. Not running. this window's session. in another window. You: from the index. Agent: xyz");
}

// Records calls in counters and lists and passes nothing on. A new card size is merely stored
// here, so tests read the host's size for what was asked and the grid's size for what was taken
// over.
class FakeHost : public OverviewHost {
public:
    std::vector<OverviewCard> shown;
    OverviewCardSize size = OverviewCardSize::medium;
    bool asked = true;
    // A request for the keyboard that is used once: overviewTookFocus clears it, so the view can't
    // take the focus twice for the same request.
    std::optional<KeyboardAsk<>> keyboardAsk;
    int starts = 0;
    int stops = 0;
    int leaves = 0;
    std::vector<SessionKey> opened;

    std::vector<OverviewCard> cards() const override { return shown; }
    OverviewCardSize cardSize() const override { return size; }
    bool overviewAsked() const override { return asked; }
    std::optional<KeyboardAsk<>> overviewToFocus() const override { return keyboardAsk; }
    void overviewTookFocus() override { keyboardAsk.reset(); }
    void startOverview() override { ++starts; }
    void stopOverview() override { ++stops; }
    void open(const SessionSummary& session) override { opened.push_back(session.key); }
    void setCardSize(OverviewCardSize next) override { size = next; }
    void leaveOverview() override { ++leaves; }
    std::optional<std::string> copyWords(const MachineID&) const override { return std::nullopt; }
    // A fixed time keeps relative times on the cards the same from one painting to the next.
    Date now() const override { return Date{}; }
};

// Holds a shown overview of 1000 by 700. The view is a child of the window and is deleted with it,
// so the raw pointer must not outlive the window; the window is declared after the host and
// therefore goes first.
struct Screen {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SessionOverviewView* view = nullptr;

    // Needs at least two cards, because the second one is marked as the card to return to. The
    // host is filled before the view is made, so the view finds its cards and the keyboard request
    // from the start.
    explicit Screen(int cards, bool asked = true) {
        host->asked = asked;
        if (asked) host->keyboardAsk = KeyboardAsk<>::now();
        for (const auto& each : keys(cards)) host->shown.push_back(cardOf(each, each.identifier()));
        host->shown[1].isReturn = true;
        window->resize(1000, 700);
        view = new SessionOverviewView(host, window.get());
        view->resize(window->size());
        window->show();
        // Focus and viewport width are dependable once the window is on screen. EXPECT is used
        // because ASSERT returns from the function and can't be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
    }
    // Gives the card's centre in viewport coordinates, ready for a mouse event. It goes by the
    // host's size, so after a size change it points at the place in the new layout, even while
    // cards are still drawn on their way.
    QPoint centreOf(int index) const {
        const QRectF rect = OverviewGrid::cardRect(host->size, view->grid()->viewport()->width(), index);
        return rect.center().toPoint() - QPoint(0, view->grid()->verticalScrollBar()->value());
    }
    void key(Qt::Key key) { QTest::keyClick(view->grid(), key); }
};

// Resting the pointer on the time at a card's foot says what the time is, and on a computer's
// icon which computer it is and how it stands; elsewhere on a card shown in another window, the
// pointer hears that.
TEST(SessionOverviewView, TheTimeOfTheLatestTurnSaysWhatItIs) {
    // Builds its own host instead of using Screen, because the excerpts and the machine badge have
    // to be in the cards before the view is made.
    auto host = std::make_shared<FakeHost>();
    for (const auto& each : keys(2)) host->shown.push_back(cardOf(each, each.identifier()));
    host->shown[0].content = OverviewExcerpt{"asked", Date{}, "answered", Date{}};
    host->shown[1].content = OverviewExcerpt{};
    host->shown[1].isElsewhere = true;
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    host->shown[1].machine = MachineBadge{box, "box", "server.rack", MachineBadge::Look::dimmed, "box · not connected"};
    QWidget window;
    window.resize(1000, 700);
    auto* view = new SessionOverviewView(host, &window);
    view->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OverviewGrid& grid = *view->grid();
    // Takes a point in content coordinates, sends a tooltip event there and reads the tooltip that
    // results. sendEvent runs the handler before it returns, so there is nothing to wait for; an
    // empty string means that no tooltip is up.
    const auto helpAt = [&](QPointF content) -> std::string {
        const QPoint point = content.toPoint() - QPoint(0, grid.verticalScrollBar()->value());
        QHelpEvent asked(QEvent::ToolTip, point, grid.viewport()->mapToGlobal(point));
        QApplication::sendEvent(grid.viewport(), &asked);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    };
    const QRectF first = OverviewGrid::cardRect(host->size, grid.viewport()->width(), 0);
    // The place of the time depends on font and current time, so both are passed just as the grid
    // has them. With other values the pointer could rest beside the text.
    const auto time = OverviewCardView::saidAtPlace(first, host->shown[0], grid.font(), host->now());
    ASSERT_TRUE(time);
    EXPECT_TRUE(first.contains(*time));
    EXPECT_EQ(helpAt(time->center()), OverviewCardView::saidAtHelp);
    EXPECT_EQ(OverviewCardView::helpAt(first.center(), first, host->shown[0], grid.font(), host->now()), std::nullopt)
        << "the rest of a card in this window has no help";
    const QRectF second = OverviewGrid::cardRect(host->size, grid.viewport()->width(), 1);
    EXPECT_EQ(OverviewCardView::saidAtPlace(second, host->shown[1], grid.font(), host->now()), std::nullopt) << "nothing said yet";
    // The centre is away from the icon, so the help for a session shown in another window answers
    // here; over the icon, further down, the machine's text comes first.
    EXPECT_EQ(helpAt(second.center()), ShownElsewhereBadge::help);
    EXPECT_EQ(OverviewCardView::machinePlace(first, host->shown[0], grid.font()), std::nullopt) << "a card of this computer";
    const auto icon = OverviewCardView::machinePlace(second, host->shown[1], grid.font());
    ASSERT_TRUE(icon);
    EXPECT_TRUE(second.contains(*icon));
    EXPECT_EQ(helpAt(icon->center()), "box · not connected");
    // The tooltip belongs to the whole application and would otherwise still be up for the next
    // test.
    QToolTip::hideText();
}

// The selection goes from card 1 right to 2 and down one row of three to 5, and Return opens that
// one. A single click opens a card without Return. Showing and hiding the view account for one
// start and one stop.
TEST(SessionOverviewView, TheKeyboardSelectsOpensAndLeaves) {
    Screen s(10);
    EXPECT_EQ(s.host->starts, 1);
    EXPECT_TRUE(s.view->grid()->hasFocus()) << "asked for: the grid takes the keyboard";
    EXPECT_EQ(s.view->selected(), keys(10)[1]) << "the card the window returns to";
    s.key(Qt::Key_Right);
    s.key(Qt::Key_Down);
    EXPECT_EQ(s.view->selected(), keys(10)[5]) << "three columns at 1000 wide";
    s.key(Qt::Key_Return);
    EXPECT_EQ(s.host->opened, std::vector<SessionKey>{keys(10)[5]});
    QTest::mouseClick(s.view->grid()->viewport(), Qt::LeftButton, {}, s.centreOf(2));
    EXPECT_EQ(s.host->opened.back(), keys(10)[2]);
    s.key(Qt::Key_Escape);
    EXPECT_EQ(s.host->leaves, 1);
    testing::saveGrab(*s.window, "overview-selected.png");
    s.view->hide();
    EXPECT_EQ(s.host->stops, 1);
}

// The second card is still marked as the one to return to, but without a keyboard request it is
// not selected, so Return has nothing to open.
TEST(SessionOverviewView, UnaskedItTakesNoKeyboardAndShowsNoSelection) {
    Screen s(3, false);
    EXPECT_FALSE(s.view->grid()->hasFocus());
    // repaint paints before it returns, so an unchanged counter means the kept paintings were used
    // again.
    const int made = s.view->grid()->paintingsMade();
    s.view->grid()->viewport()->repaint();
    EXPECT_EQ(s.view->grid()->paintingsMade(), made) << "cards whose inputs stayed equal keep their painting";
    QTest::keyClick(s.view->grid(), Qt::Key_Return);
    EXPECT_TRUE(s.host->opened.empty());
}

// Forty cards make the content taller than the window, so card 12 can be scrolled to the top. It
// begins a row in three columns (12 / 3 = 4) and in two (12 / 2 = 6), so it can be the top card in
// both layouts.
TEST(SessionOverviewView, ResizingKeepsTheTopCardAtTheTop) {
    Screen s(40);
    s.view->grid()->scrollToCard(keys(40)[12], true);
    const auto top = s.view->grid()->topCard();
    ASSERT_EQ(top, keys(40)[12]);
    s.view->sizeBar()->slider()->setValue(3);
    QApplication::processEvents();
    EXPECT_EQ(s.host->size, OverviewCardSize::larger);
    QApplication::processEvents();
    EXPECT_EQ(s.view->grid()->size(), OverviewCardSize::larger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.view->grid()->topCard() == top; }, 2000)) << "it glides back to the top";
    // The slider must not take the focus, or the arrow keys would move it and no longer the
    // selection.
    EXPECT_EQ(s.view->sizeBar()->slider()->focusPolicy(), Qt::NoFocus);
}


// Cards glide to their new places when the layout changes, and the glide holds nothing up: keys
// and clicks act on the new layout meanwhile, and the last frame is the layout itself.
TEST(SessionOverviewView, CardsGlideToTheirNewPlacesWithoutHoldingInput) {
    Screen s(10);
    OverviewGrid& grid = *s.view->grid();
    // Gives the rectangle a card is drawn in at this moment and its opacity, while place below
    // gives where the current layout puts it. They agree at rest and differ during a glide.
    const auto drawn = [&](int index) { return grid.drawnCard(keys(10)[static_cast<std::size_t>(index)]); };
    const auto place = [&](int index) { return OverviewGrid::cardRect(grid.size(), grid.viewport()->width(), index); };
    const QRectF before = drawn(4)->first;
    ASSERT_EQ(before, place(4));
    ASSERT_NE(grid.relayout()->state(), QAbstractAnimation::Running);

    s.view->sizeBar()->slider()->setValue(3);  // larger: two columns instead of three
    QApplication::processEvents();
    ASSERT_EQ(grid.size(), OverviewCardSize::larger);
    ASSERT_EQ(grid.relayout()->state(), QAbstractAnimation::Running) << "a size step glides";
    // Pausing and setting the time by hand holds the glide exactly halfway, however slow the
    // machine is.
    grid.relayout()->pause();
    grid.relayout()->setCurrentTime(static_cast<int>(OverviewGrid::relayoutGlide.count() / 2));
    const QRectF midway = drawn(4)->first;
    const QRectF after = place(4);
    // Guards the loop below, which passes over values that don't change and would check nothing if
    // the card stayed put. Card 4 goes from the second row of three to the third row of two.
    ASSERT_NE(before.topLeft(), after.topLeft());
    for (const auto& [from, at, to] : {std::tuple{before.left(), midway.left(), after.left()},
                                       std::tuple{before.top(), midway.top(), after.top()},
                                       std::tuple{before.width(), midway.width(), after.width()}}) {
        if (from == to) continue;
        EXPECT_GT(at, std::min(from, to));
        EXPECT_LT(at, std::max(from, to));
    }
    testing::saveGrab(*s.window, "overview-relayout-midway.png");
    // The layout the glide goes to answers at once.
    s.key(Qt::Key_Right);
    // Selection started at card 1, so one step right gives 2, with the glide still paused.
    EXPECT_EQ(s.view->selected(), keys(10)[2]);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, s.centreOf(3));
    EXPECT_EQ(s.host->opened, std::vector<SessionKey>{keys(10)[3]});
    grid.relayout()->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.relayout()->state() == QAbstractAnimation::Stopped; }, 5000));
    // The end must match exactly in place and opacity; a rest left over from the interpolation
    // would leave cards slightly off.
    for (int index = 0; index < 10; ++index) EXPECT_EQ(drawn(index), std::pair(place(index), 1.0)) << index;
    testing::saveGrab(*s.window, "overview-relayout-done.png");

    // Fresh contents of the same cards move nothing; a card gone and one added glide, the new one
    // fading in where it belongs.
    auto cards = grid.cards();
    cards[5].indexPrompt = "a new prompt";
    // Calls the grid directly, past the view and the host, so that just this list of cards decides
    // whether a glide starts.
    grid.show(cards, grid.size(), std::nullopt);
    EXPECT_NE(grid.relayout()->state(), QAbstractAnimation::Running);
    // One card goes and one comes, so there are still ten: card 1 moves up to the first place and
    // the new card takes the last, index 9.
    cards.erase(cards.begin());
    cards.push_back(cardOf(key("claude:new"), "new"));
    grid.show(cards, grid.size(), std::nullopt);
    ASSERT_EQ(grid.relayout()->state(), QAbstractAnimation::Running);
    grid.relayout()->pause();
    grid.relayout()->setCurrentTime(static_cast<int>(OverviewGrid::relayoutGlide.count() / 2));
    EXPECT_EQ(grid.drawnCard(keys(10)[0]), std::nullopt) << "the card gone is drawn no more";
    const auto fading = grid.drawnCard(key("claude:new"));
    ASSERT_TRUE(fading);
    // The new card has no earlier place to come from, so it stands where it belongs from the start
    // and only its opacity changes.
    EXPECT_EQ(fading->first, place(9));
    EXPECT_GT(fading->second, 0);
    EXPECT_LT(fading->second, 1);
    EXPECT_NE(drawn(1)->first, place(0)) << "on its way from the second place to the first";
    grid.relayout()->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.relayout()->state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_EQ(drawn(1), std::pair(place(0), 1.0));
    EXPECT_EQ(grid.drawnCard(key("claude:new")), std::pair(place(9), 1.0));
}

}  // namespace
}  // namespace kestrow
