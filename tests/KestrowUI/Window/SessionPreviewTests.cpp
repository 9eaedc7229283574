#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Window/QueuedPromptsView.h"
#include "KestrowUI/Window/ResumeBar.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/TurnView.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace kestrow::testing {
namespace {

using Role = ConversationTurn::Role;

ConversationTurn turn(int id, Role role, std::string text, int segment = 0) {
    return ConversationTurn{id, role, std::move(text), std::nullopt, segment};
}

TEST(SessionPreview, StatusWordsAndRowSpacing) {
    using Copy = SessionPreviewView::CopyWords;
    EXPECT_EQ(SessionPreviewView::status(std::nullopt, false, true), std::nullopt);  // loading: nothing at all
    EXPECT_EQ(SessionPreviewView::status(std::nullopt, false, false), "No conversation to show yet.");
    EXPECT_EQ(SessionPreviewView::status(std::nullopt, true, false), std::nullopt);
    // The copy wait wins even over turns already shown.
    EXPECT_EQ(SessionPreviewView::status(Copy{"Copying from build-box…", true}, true, false), "⟳ Copying from build-box…");
    EXPECT_EQ(SessionPreviewView::status(Copy{"build-box is not connected, so this transcript has not been copied yet.", false}, true, false),
              "build-box is not connected, so this transcript has not been copied yet.");

    const std::vector<ConversationTurn> oldestFirst{turn(3, Role::user, "a"), turn(2, Role::assistant, "b"),
                                                    turn(1, Role::user, "c", 1), turn(0, Role::assistant, "d", 1)};
    const int padding[] = {0, 8, 0, 8};
    const bool starts[] = {false, false, true, false};
    for (std::size_t at = 0; at < oldestFirst.size(); ++at) {
        EXPECT_EQ(SessionPreviewView::topPadding(oldestFirst, at), padding[at]) << at;
        EXPECT_EQ(SessionPreviewView::startsSegment(oldestFirst, at), starts[at]) << at;
    }
    EXPECT_EQ(SessionPreviewView::topPadding({turn(1, Role::assistant, "x"), turn(0, Role::user, "y")}, 1), 20);
}

TEST(SessionPreview, TurnsTakeTheTerminalsLook) {
    const QPalette palette;
    const TerminalAppearance dark{QColor(0x1c, 0x1f, 0x26), QColor(0xc0, 0xc0, 0xc0), QFont()};
    const TerminalAppearance light{QColor(0xfa, 0xfa, 0xfa), QColor(0x40, 0x40, 0x40), QFont()};
    EXPECT_GT(TurnView::textColour(Role::user, dark, palette).lightness(), dark.foreground.lightness());
    EXPECT_LT(TurnView::textColour(Role::user, light, palette).lightness(), light.foreground.lightness());
    EXPECT_EQ(TurnView::textColour(Role::assistant, dark, palette), dark.foreground);
    EXPECT_EQ(TurnView::spoken(turn(0, Role::user, "Run the suite")), "You: Run the suite");
    EXPECT_EQ(TurnView::spoken(turn(0, Role::assistant, "Done")), "Agent: Done");
    // The agent's interruption mark is drawn as the agent's, never as a prompt the person typed.
    for (const char* mark : {"[Request interrupted by user]", " [Request interrupted by user for tool use]\n"}) {
        const ConversationTurn note = turn(0, Role::user, mark);
        EXPECT_EQ(TurnView::spoken(note), "Agent's note: " + note.text);
        TurnView drawn(note, dark);
        EXPECT_EQ(drawn.objectName(), "previewAgentNote") << mark;
        const auto* text = drawn.findChild<QLabel*>("previewTurnText");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->font().italic());
    }
    EXPECT_LT(TurnView::markColour(dark, palette).alphaF(), 1.0F);
    // Words the person typed around such a text stay theirs.
    EXPECT_EQ(TurnView(turn(0, Role::user, "[Request interrupted by user] then do this"), dark).objectName(), "previewPrompt");
    EXPECT_EQ(SegmentDivider::label(std::nullopt), "Continued in a new session");
    EXPECT_TRUE(SegmentDivider::label(Date{} + std::chrono::hours(24 * 365 * 56)).starts_with("Continued in a new session · "));
    EXPECT_EQ(QueuedPromptsView::header(1), "1 prompt waiting");
    EXPECT_EQ(QueuedPromptsView::header(3), "3 prompts waiting");
}

TEST(ResumeBar, GroupsAndTheirKeys) {
    using G = ResumeBar::Group;
    using S = ResumeBar::State;
    EXPECT_EQ(ResumeBar::group(S{"Claude Code was not found", true, true}), G::blocked);
    EXPECT_EQ(ResumeBar::group(S{std::nullopt, true, false}), G::missingFolder);
    EXPECT_EQ(ResumeBar::group(S{}), G::resume);

    QWidget window;
    auto* preview = new QWidget(&window);
    preview->resize(800, 60);
    auto* bar = new ResumeBar(preview);
    window.resize(800, 90);
    bar->resize(800, 60);
    std::vector<std::optional<std::filesystem::path>> resumed;
    bar->onResume = [&](std::optional<std::filesystem::path> folder) { resumed.push_back(folder); };
    std::optional<std::filesystem::path> chosen;
    std::vector<std::string> prompts;
    bar->folderChooser = [&](std::string prompt, bool makes, std::string) -> QCoro::Task<std::optional<std::filesystem::path>> {
        prompts.push_back(prompt + (makes ? "+" : ""));
        co_return chosen;
    };
    bar->show(S{}, Qt::black, Qt::white);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(resumed.size(), 1U);
    EXPECT_EQ(resumed[0], std::nullopt);
    EXPECT_TRUE(bar->findChild<QLabel*>("resumeHint")->isVisible());
    EXPECT_FALSE(bar->findChild<QLabel*>("resumeLost")->isVisible());

    // A field beside the preview that holds the keyboard gets its Return; the bar takes it back after.
    auto* besideField = new QLineEdit(&window);
    besideField->move(0, 62);
    besideField->show();
    besideField->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == besideField; }, 5000));
    bool fieldGotReturn = false;
    QObject::connect(besideField, &QLineEdit::returnPressed, [&] { fieldGotReturn = true; });
    QTest::keyClick(besideField, Qt::Key_Return);
    EXPECT_TRUE(fieldGotReturn);
    EXPECT_EQ(resumed.size(), 1U);
    besideField->clearFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(resumed.size(), 2U);
    resumed.pop_back();

    bar->show(S{"Transcript deleted · can't resume", false, true}, Qt::black, Qt::white);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(resumed.size(), 1U);  // no key bound outside the Resume group
    EXPECT_TRUE(bar->findChild<QLabel*>("resumeLost")->isVisible());
    EXPECT_TRUE(bar->findChild<QLabel*>("resumeBlockedReason")->isVisible());
    auto* newSession = bar->findChild<QAbstractButton*>("resumeNewSessionButton");
    EXPECT_FALSE(newSession->isVisible()) << "a deleted transcript offers no new session";

    // Nothing of the session was saved: beside the reason, a new session is what works.
    int newSessions = 0;
    bar->onNewSession = [&] { ++newSessions; };
    bar->show(S{"Claude Code saved no transcript of this session, so there is nothing to resume", false, false, true}, Qt::black,
              Qt::white);
    ASSERT_TRUE(newSession->isVisible());
    EXPECT_FALSE(bar->findChild<QAbstractButton*>("resumeButton")->isVisible());
    newSession->click();
    EXPECT_EQ(newSessions, 1);
    EXPECT_EQ(resumed.size(), 1U);

    bar->show(S{std::nullopt, true, false}, Qt::black, Qt::white);
    EXPECT_FALSE(newSession->isVisible());
    auto* elsewhere = bar->findChild<QAbstractButton*>("resumeElsewhereButton");
    ASSERT_TRUE(elsewhere->isVisible());
    elsewhere->click();  // cancelled panel: nothing
    EXPECT_EQ(resumed.size(), 1U);
    chosen = "/srv/moved";
    elsewhere->click();
    ASSERT_EQ(resumed.size(), 2U);
    EXPECT_EQ(resumed[1], std::filesystem::path("/srv/moved"));
    EXPECT_EQ(prompts, (std::vector<std::string>{"Resume Here", "Resume Here"}));
}

// A session that saved nothing: its reason reads as a sentence, with its full stop, in all the
// room the New Session button leaves, on one line where the bar is wide enough and wrapped over
// that whole room where it is not, never at half the bar.
TEST(ResumeBar, AReasonIsASentenceInTheWholeRoomBesideItsButton) {
    EXPECT_EQ(ResumeBar::reasonText("Codex is not connected"), "⚠ Codex is not connected.");
    EXPECT_EQ(ResumeBar::reasonText("Already a sentence."), "⚠ Already a sentence.");
    const std::string reason = "Claude Code saved no transcript of this session, so there is nothing to resume";
    const QString shown = QString::fromStdString("⚠ " + reason + ".");
    const struct {
        bool lost;
        int width;
        bool oneLine;
        const char* grab;
    } cases[] = {
        {false, 1000, true, "resume-bar-nothing-saved-wide.png"},
        {false, 560, false, "resume-bar-nothing-saved-narrow.png"},
        {true, 1200, true, "resume-bar-nothing-saved-lost-wide.png"},
        {true, 780, false, "resume-bar-nothing-saved-lost-narrow.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grab);
        // Under the preview, as the window lays it out.
        QWidget preview;
        auto* column = new QVBoxLayout(&preview);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        auto* bar = new ResumeBar(&preview);
        column->addWidget(bar);
        bar->show(ResumeBar::State{reason, false, c.lost, true}, Qt::black, Qt::white);
        preview.resize(c.width, 200);
        preview.show();
        auto* label = bar->findChild<QLabel*>("resumeBlockedReason");
        auto* button = bar->findChild<QAbstractButton*>("resumeNewSessionButton");
        auto* lost = bar->findChild<QLabel*>("resumeLost");
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() == c.width && label->width() > 0 && button->isVisible(); }, 5000));
        QApplication::processEvents();
        EXPECT_EQ(label->text(), shown);
        const int room = c.width - 18 - 18 - 10 - button->width() - (c.lost ? 10 + lost->width() : 0);
        const int line = label->fontMetrics().horizontalAdvance(shown);
        EXPECT_EQ(line < room, c.oneLine);
        if (c.oneLine) {
            EXPECT_GE(label->width(), line) << "one line where it fits";
            EXPECT_EQ(button->x(), label->geometry().right() + 1 + 10) << "the button follows the sentence";
        } else {
            EXPECT_EQ(label->width(), room) << "the reason has every pixel the other items leave";
        }
        const QRect drawn = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, shown);
        EXPECT_LE(drawn.height(), label->height()) << "all of it shows";
        saveGrab(preview, c.grab);
    }
}

// A prompt's bidirectional controls (an override, an embedding, an isolate) are dropped wherever
// the preview shows it, as in the rows: in its block, where its lines stay lines, and while it
// waits in the agent's queue. They cannot turn its words, or the words after them, around.
TEST(SessionPreview, PromptsDropBidirectionalControlsInTheirBlocksAndInTheQueue) {
    const struct {
        std::string text;
        std::string block;
        std::string queued;
    } cases[] = {
        {"head-\u202Etail", "head-tail", "head-tail"},
        {"left \u202Bright side\u202C end", "left right side end", "left right side end"},
        {"one \u2067two three\u2069\nfour", "one two three\nfour", "one two three four"},
    };
    SessionPreviewView view;
    view.resize(900, 560);
    SessionPreviewView::Shown shown;
    shown.key = SessionKey::fromRawValue("claude:bidi");
    shown.appearance = TerminalAppearance{QColor(0x1c, 0x1f, 0x26), QColor(0xd0, 0xd0, 0xd0), QFont("DejaVu Sans Mono", 10)};
    std::set<std::string> blocks, queued;
    int id = 0;
    for (const auto& each : cases) {
        shown.oldestFirst.push_back(turn(id++, Role::user, each.text));
        shown.queued.push_back(QueuedPrompt{static_cast<int>(shown.queued.size()), each.text, {}});
        blocks.insert(each.block);
        queued.insert(each.queued);
    }
    view.show(shown);
    view.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    std::set<std::string> shownBlocks, spokenBlocks, shownQueued;
    for (const auto* block : view.findChildren<TurnView*>()) {
        const auto* label = block->findChild<QLabel*>("previewTurnText");
        ASSERT_NE(label, nullptr);
        shownBlocks.insert(label->text().toStdString());
        spokenBlocks.insert(block->accessibleName().mid(QStringLiteral("You: ").size()).toStdString());
    }
    for (const auto* label : view.findChildren<QLabel*>("queuedPrompt")) shownQueued.insert(label->text().toStdString());
    EXPECT_EQ(shownBlocks, blocks);
    EXPECT_EQ(spokenBlocks, blocks);
    EXPECT_EQ(shownQueued, queued);
    const auto* queue = view.findChild<QueuedPromptsView*>();
    ASSERT_NE(queue, nullptr);
    for (const QChar control : {QChar(0x202E), QChar(0x202B), QChar(0x202C), QChar(0x2067), QChar(0x2069)}) {
        EXPECT_FALSE(queue->accessibleName().contains(control)) << queue->accessibleName().toStdString();
    }
    saveGrab(view, "preview-prompts-with-bidirectional-controls.png");
}

TEST(SessionPreview, DrawsTurnsSegmentsQueueAndBar) {
    SessionPreviewView view;
    view.resize(900, 560);
    SessionPreviewView::Shown shown;
    shown.key = SessionKey::fromRawValue("claude:a");
    shown.oldestFirst = {
        turn(3, Role::user, "Why does the save test fail on a loaded machine?", 0),
        turn(2, Role::assistant, "The debounce raced the flush: the test read the file before the timer fired.", 0),
        turn(1, Role::user, "Run the save tests again, fifty times.", 1),
        turn(0, Role::assistant, "Both pass now. The save waited on a timer that the loaded machine fired late; it waits on the write itself.", 1),
    };
    shown.queued = {QueuedPrompt{0, "Then run the whole suite and tell me what else fails.", {}}};
    shown.appearance = TerminalAppearance{QColor(0x1c, 0x1f, 0x26), QColor(0xd0, 0xd0, 0xd0), QFont("DejaVu Sans Mono", 10)};
    shown.bar = ResumeBar::State{};
    view.show(shown);
    view.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.findChildren<TurnView*>().size(), 4U);
    EXPECT_EQ(view.findChildren<SegmentDivider*>().size(), 1U);
    EXPECT_FALSE(view.statusLabel()->isVisible());
    saveGrab(view, "preview-with-segments.png");

    shown.oldestFirst.clear();
    shown.queued.clear();
    view.show(shown);
    EXPECT_TRUE(view.statusLabel()->isVisible());
    EXPECT_EQ(view.statusLabel()->text(), "No conversation to show yet.");
}


// The turns and their scroll bars take the colour scheme of the terminal, whatever the window's:
// a dark terminal on a light window, a light one on a dark window; without an appearance the
// window's own. The marker's tint, the rows' system inks and the scroll bar's groove follow it.
TEST(SessionPreview, TheTurnsAndScrollBarsFollowTheTerminalsDarknessNotTheWindows) {
    const TerminalAppearance dark{QColor(0x1b, 0x1e, 0x24), QColor(0xd7, 0xda, 0xe0), QFont("DejaVu Sans Mono", 10)};
    const TerminalAppearance light{QColor(0xfa, 0xfa, 0xf7), QColor(0x2b, 0x2d, 0x33), QFont("DejaVu Sans Mono", 10)};
    struct Case {
        const char* name;
        bool darkWindow;
        std::optional<TerminalAppearance> appearance;
        bool darkScheme;
    };
    const Case cases[] = {
        {"dark-terminal-light-window", false, dark, true},
        {"light-terminal-dark-window", true, light, false},
        {"no-appearance-dark-window", true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPreviewView view;
        view.setPalette(schemePalette(QApplication::palette(), c.darkWindow));
        view.resize(700, 420);
        SessionPreviewView::Shown shown;
        shown.key = SessionKey::fromRawValue("claude:scheme");
        for (int id = 0; id < 40; ++id) {
            shown.oldestFirst.push_back(turn(39 - id, id % 2 == 0 ? Role::user : Role::assistant,
                                             id % 2 == 0 ? "Run the save tests again." : "Both pass now; the save waits on the write."));
        }
        shown.appearance = c.appearance;
        shown.bar = ResumeBar::State{};
        view.show(shown);
        view.showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
        QScrollBar* bar = view.scrollArea()->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(isDarkPalette(bar->palette()), c.darkScheme);
        const auto rows = view.findChildren<TurnView*>();
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(isDarkPalette(rows.front()->palette()), c.darkScheme);
        // The groove above the handle (the view stands at its bottom), as drawn: dark in the dark
        // scheme, light in the light.
        const QImage groove = bar->grab().toImage();
        const QColor drawn = groove.pixelColor(groove.width() / 2, groove.height() / 5);
        EXPECT_EQ(drawn.lightnessF() < 0.5, c.darkScheme) << drawn.name().toStdString();
        saveGrab(view, std::string("preview-scheme-") + c.name + ".png");
    }
}

std::string repeated(const std::string& words, int times) {
    std::string text;
    for (int time = 0; time < times; ++time) text += words;
    return text;
}

// The turns shown in the view's sight, oldest first.
std::vector<int> idsInSight(SessionPreviewView& view) {
    std::vector<std::pair<int, int>> placed;
    QWidget* viewport = view.scrollArea()->viewport();
    for (TurnView* row : view.findChildren<TurnView*>()) {
        const QRect place(row->mapTo(viewport, QPoint(0, 0)), row->size());
        if (place.intersects(viewport->rect())) placed.emplace_back(place.y(), row->parentWidget()->property("turnID").toInt());
    }
    std::sort(placed.begin(), placed.end());
    std::vector<int> ids;
    for (const auto& [y, id] : placed) ids.push_back(id);
    return ids;
}

// A conversation of 5,000 turns given whole: the view makes rows only for what is in sight and
// about a view's height on either side, never more than its bound, newest in sight first; as the
// person scrolls up the rows follow, the turns in sight stay where they are while rows are added
// above them, and reaching the oldest turn asks for the page before it.
TEST(SessionPreview, MakesABoundedNumberOfRowsForALongConversationAsItIsScrolled) {
    SessionPreviewView view;
    view.resize(900, 560);
    SessionPreviewView::Shown shown;
    shown.key = SessionKey::fromRawValue("claude:long");
    for (int position = 0; position < 5000; ++position) {
        const bool prompt = position % 2 == 0;
        const std::string text = prompt ? "Prompt " + std::to_string(position) + ": run the tests again."
                                        : "Reply " + std::to_string(position) + ": " + repeated("the rows follow the sight ", position % 7 * 3);
        shown.oldestFirst.push_back(turn(4999 - position, prompt ? Role::user : Role::assistant, text, position < 2500 ? 1 : 0));
    }
    shown.appearance = TerminalAppearance{QColor(0x1c, 0x1f, 0x26), QColor(0xd0, 0xd0, 0xd0), QFont("DejaVu Sans Mono", 10)};
    shown.hasOlder = true;
    // The view asks whenever it fills near the oldest turn it holds, which a busy machine makes it
    // do again for one scroll (rows made later in the event loop): the preview's model reads a
    // page once for such asks. What counts is that none comes before the oldest turn has its row.
    int askedForOlder = 0;
    bool askedBeforeTheOldest = false;
    view.onReachOlder = [&] {
        ++askedForOlder;
        const auto made = view.findChildren<TurnView*>();
        askedBeforeTheOldest = askedBeforeTheOldest || std::none_of(made.begin(), made.end(), [](const TurnView* row) {
            return row->parentWidget()->property("turnID").toInt() == 4999;
        });
    };
    view.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.show(shown);
    QApplication::processEvents();
    const auto rows = [&] { return static_cast<std::size_t>(view.findChildren<TurnView*>().size()); };
    EXPECT_GT(rows(), 5U);
    EXPECT_LE(rows(), SessionPreviewView::mostRows);
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_FALSE(idsInSight(view).empty());
    EXPECT_EQ(idsInSight(view).back(), 0);  // the newest turn

    std::size_t most = 0;
    bool sawDivider = false;
    for (int step = 0; step < 20000 && askedForOlder == 0; ++step) {
        const auto before = idsInSight(view);
        bar->setValue(bar->value() - 200);
        QApplication::processEvents();
        most = std::max(most, rows());
        sawDivider = sawDivider || !view.findChildren<SegmentDivider*>().empty();
        const auto after = idsInSight(view);
        ASSERT_FALSE(after.empty()) << "step " << step;
        // Scrolling up brings older turns (larger ids) into sight a few at a time: what was at
        // the top of the sight is still in it or just below it.
        EXPECT_GE(after.front(), before.front()) << "step " << step;
        EXPECT_LE(after.front() - before.front(), 10) << "step " << step;
        if (step == 40) saveGrab(view, "preview-long-conversation.png");
    }
    EXPECT_GE(askedForOlder, 1);
    EXPECT_FALSE(askedBeforeTheOldest);
    EXPECT_LE(most, SessionPreviewView::mostRows);
    EXPECT_TRUE(sawDivider);
    bar->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(idsInSight(view).front(), 4999);
    EXPECT_LE(rows(), SessionPreviewView::mostRows);
}

// The rows in sight are made as the turns are given; the ones above them, of about a view's
// height, may follow in later turns of the event loop, and their coming moves nothing in sight.
TEST(SessionPreview, MakesTheRowsInSightAtOnceAndTheRestWithoutMovingThem) {
    SessionPreviewView view;
    view.resize(900, 560);
    SessionPreviewView::Shown shown;
    shown.key = SessionKey::fromRawValue("claude:sight");
    for (int position = 0; position < 400; ++position) {
        const bool prompt = position % 2 == 0;
        shown.oldestFirst.push_back(turn(399 - position, prompt ? Role::user : Role::assistant,
                                         prompt ? "Prompt " + std::to_string(position)
                                                : repeated("The reply wraps over several lines of the row. ", 12)));
    }
    shown.appearance = TerminalAppearance{QColor(0x1c, 0x1f, 0x26), QColor(0xd0, 0xd0, 0xd0), QFont("DejaVu Sans Mono", 10)};
    view.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.show(shown);

    QWidget* viewport = view.scrollArea()->viewport();
    const auto placesInSight = [&] {
        std::map<int, int> places;
        int top = viewport->height();
        for (TurnView* row : view.findChildren<TurnView*>()) {
            const QRect place(row->mapTo(viewport, QPoint(0, 0)), row->size());
            if (!place.intersects(viewport->rect())) continue;
            // From the sight's bottom, where the newest turn stays as the view settles its height.
            places[row->parentWidget()->property("turnID").toInt()] = place.y() - viewport->height();
            top = std::min(top, place.y());
        }
        return std::pair{places, top};
    };
    const auto [first, firstTop] = placesInSight();
    ASSERT_TRUE(first.contains(0));  // the newest turn
    EXPECT_LE(firstTop, 0) << "the rows made at once leave the top of the sight empty";

    const auto rowsAbove = [&] {
        int above = 0;
        for (TurnView* row : view.findChildren<TurnView*>()) above = std::max(above, -row->mapTo(viewport, QPoint(0, 0)).y());
        return above;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsAbove() >= viewport->height(); }));
    QApplication::processEvents();
    const auto [later, laterTop] = placesInSight();
    for (const auto& [id, place] : first) {
        ASSERT_TRUE(later.contains(id)) << id;
        EXPECT_EQ(later.at(id), place) << id;
    }
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace kestrow::testing
