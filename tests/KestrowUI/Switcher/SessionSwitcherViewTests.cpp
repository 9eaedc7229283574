/*
 * Tests the switcher's palette as it is drawn, from the whole application window down to single
 * row widgets. Most tests build a SwitcherWindow over a real store, show the switcher, type or
 * press keys in its field, and compare the model, the rows and the geometry. Others set a model's
 * fields by hand and check the texts derived from them, or place the palette alone in a frame over
 * the ComputerRows host. Typed text waits on a manual clock and the palette moves by animation, so
 * a test advances the one and waits for the other before it measures anything. Many tests also
 * save a picture for a person to look at.
 */
#include "KestrowUI/Switcher/SessionSwitcherView.h"

#include "KestrowCore/Files/LocalSubfolders.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Common/ToolbarIcons.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowFacts.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Switcher/SwitcherOverlay.h"
#include "KestrowUI/Switcher/SwitcherRowView.h"
#include "KestrowUI/Switcher/WindowSwitcher.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/WindowToolbar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QTest>
#include <QTimeZone>
#include <QToolTip>

namespace kestrow::testing::appmodel {
namespace {

using namespace std::chrono_literals;
using Hint = SessionSwitcherView::Hint;

// The path is kept exactly as given, with or without a closing slash. Without a machine the folder
// is one on this computer.
ProjectRef folderAt(const std::string& path, std::optional<MachineID> machine = std::nullopt) {
    ProjectRef project;
    project.path = path;
    project.machine = std::move(machine);
    return project;
}

// The real window over the real store: three sessions in two folders, one published page.
struct SwitcherWindow {
    Fixture& fixture;
    RealStore real;
    std::shared_ptr<AppModel> model;
    QMainWindow frame;
    // Owned by the frame, its Qt parent. The frame is declared after the model and so destroyed
    // before it, which takes the view down while the model behind its host still exists.
    RootView* view = nullptr;

    // `older` more sessions, in a third folder, older than the three.
    explicit SwitcherWindow(Fixture& f, int older = 0) : fixture(f) {
        const auto in = [](const std::string& id, double activity, const std::string& folder) {
            auto session = discovered(id, activity);
            session.workingDirectory = folder;
            return session;
        };
        std::vector<DiscoveredSession> sessions{in("orbit-fix-login", 30, "/work/orbit"), in("orbit-release", 10, "/work/orbit"),
                                                in("website-copy", 20, "/work/website")};
        // The extra sessions are last active at 9, 8.75, 8.5 and so on. Even the twentieth, at
        // 4.25, stays in this descending order, and all lie below 10, the oldest of the three
        // named ones, so those keep the first rows.
        for (int i = 0; i < older; ++i) sessions.push_back(in("older-" + std::to_string(i), 9 - i * 0.25, "/work/older"));
        real.addListed(sessions, {{"orbit-release", {PublishedArtifact{"https://claude.ai/public/artifacts/p1",
                                                                      "Orbit release notes", at(15), false}}}});
        // The clock for dates and the clock for timers are both the fixture's, so a test decides
        // what time the rows tell and when a waiting search may run.
        AppModel::Services services{real.store, f.runner, f.wallClock, f.timers, WindowID::primary(),
                                    f.openSessions, nullptr, f.machines};
        model = AppModel::make(std::move(services));
        view = new RootView(model->rootViewHost(), nullptr, &frame);
        frame.setCentralWidget(view);
        frame.resize(900, 600);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        // The window restores its record asynchronously. Waiting here keeps that from happening in
        // the middle of a test and changing what is open.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    }
    // Looked up by object name at each call. It is null when the window has no such child, and
    // palette() and field() use the result without a check, so a test of the overlay itself
    // asserts it first.
    SwitcherOverlay* overlay() const { return dynamic_cast<SwitcherOverlay*>(view->findChild<QWidget*>("switcherOverlay")); }
    SessionSwitcherView* palette() const { return overlay()->panel(); }
    QLineEdit* field() const { return palette()->field(); }
    // Worked out from the model and not read off the widgets: a heading is written with a leading
    // #, a session with a leading hi, and folders and pages by their bare names.
    std::vector<std::string> drawn() const { return SessionSwitcherView::drawnRows(model->switcher().switcher()); }
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !model->switcher().switcher().isSearching.get() && !model->switcher().switcher().isLoadingList.get(); }, 10000));
        // Handling the change in the model can post further events, such as those for a new
        // layout. The second round delivers them, so geometry read after settle is up to date.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void type(const char* text) {
        // The keys go through the line edit as a user's would, and not through setQuery. Moving
        // the clock by 120 ms then releases the search waiting on it.
        QTest::keyClicks(field(), text);
        fixture.timers->advance(120ms);
        settle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // For keys that act at once. The clock is not moved, so a key that changes the search text
        // belongs in type().
        QTest::keyClick(field(), key, modifiers);
        QCoreApplication::processEvents();
    }
};

// The search field's symbol is the toolbar's magnifying glass, in the secondary colour, not the
// style's page with a magnifier.
// A font of the desktop's whose own digits are not all as wide; the digits' test needs one.
std::optional<QFont> proportionalFiguresFont() {
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family, 12);
        const QFontMetricsF metrics(font);
        // Comparing 1 with 0 is enough, since the date test sets 11:11 against 00:00. With a font
        // whose digits are equally wide that test would pass even if the rows did nothing about
        // it.
        if (metrics.horizontalAdvance(QLatin1Char('1')) != metrics.horizontalAdvance(QLatin1Char('0'))) return font;
    }
    return std::nullopt;
}

// The strongest pixel `widget` leaves inside `place` drawn over nothing: the ink of what is there.
QRgb inkAt(QWidget& widget, const QRectF& place) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Asking for the children only, without the window background, leaves the image transparent
    // wherever nothing is painted. Alpha then measures the drawn strokes alone.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRgb ink = 0;
    // Rounded outwards to whole pixels and then clipped, so a place that reaches past the widget
    // does not read outside the image.
    const QRect within = place.toAlignedRect().intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            // Edges are antialiased and come out weaker, so the most opaque pixel carries the true
            // colour. When nothing was drawn the result stays 0.
            if (qAlpha(image.pixel(x, y)) > qAlpha(ink)) ink = image.pixel(x, y);
        }
    }
    return ink;
}

// A computer's icon in a switcher row, a folder's or a session's, is drawn in the one ink of the
// shared icon, not in the rows' own secondary text.
TEST(SwitcherRows, TheComputersIconTakesTheSharedIconsInk) {
    const MachineBadge badge{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "box", "server.rack", MachineBadge::Look::plain, "box"};
    MachineIcon shared(11, false);
    shared.setBadge(badge);
    shared.resize(shared.sizeHint());
    const QRgb ink = inkAt(shared, shared.rect());
    // Without this an icon that draws nothing would give 0 here, and rows that draw nothing either
    // would match it.
    ASSERT_GT(qAlpha(ink), 0);
    SwitcherRowView::Text text;
    text.title = "site";
    text.trailing = "Yesterday";
    text.machine = badge;
    SwitcherRowView folder(text, false, [](bool) {});
    // The rows are never shown, so no layout sizes them. They need a size of their own before the
    // icon has a place and can be rendered.
    folder.resize(360, folder.sizeHint().height());
    ASSERT_TRUE(folder.machinePlace());
    EXPECT_EQ(inkAt(folder, *folder.machinePlace()), ink) << "a folder row";
    SessionSummary session{*SessionKey::fromRawValue("claude:deploy")};
    session.displayName = "Deploy";
    SessionRow row;
    row.timeText = "Yesterday";
    row.machine = badge;
    SessionRowView alone(session, row, [](bool) {});
    alone.resize(360, alone.sizeHint().height());
    ASSERT_TRUE(alone.machinePlace());
    EXPECT_EQ(inkAt(alone, *alone.machinePlace()), ink) << "a session row";
}

// The trailing dates of the switcher's rows take monospaced digits: one date form takes one
// width whatever its figures, in a font whose own figures differ, so the computer's icon before
// it keeps its place from row to row.
TEST(SwitcherRows, TrailingDatesHaveMonospacedDigits) {
    const auto font = proportionalFiguresFont();
    ASSERT_TRUE(font) << "no installed font has proportional digits to show the fault with";
    const MachineBadge badge{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "box", "server.rack", MachineBadge::Look::plain, "box"};
    // Builds either kind of row around one date and returns where its icon stands. A row without
    // an icon has already failed the expectation, so the empty rectangle returned for it only
    // keeps the comparison going.
    const auto iconAt = [&](const std::string& trailing, auto makeRow) {
        auto row = makeRow(trailing);
        // The font comes before the size, because the height hint is taken from the font.
        row->setFont(*font);
        row->resize(360, row->sizeHint().height());
        const auto place = row->machinePlace();
        EXPECT_TRUE(place) << trailing;
        return place.value_or(QRectF());
    };
    const auto folderRow = [&](const std::string& trailing) {
        SwitcherRowView::Text text;
        text.title = "quarterly-report";
        text.trailing = trailing;
        text.machine = badge;
        return std::make_unique<SwitcherRowView>(text, false, [](bool) {});
    };
    // Both texts have four digits and a colon, so a difference in the digits' width is the only
    // thing that could move the icon.
    EXPECT_EQ(iconAt("11:11", folderRow), iconAt("00:00", folderRow));
    const auto sessionRow = [&](const std::string& trailing) {
        SessionSummary session{*SessionKey::fromRawValue("claude:deploy")};
        session.displayName = "Deploy";
        SessionRow row;
        row.timeText = trailing;
        row.machine = badge;
        return std::make_unique<SessionRowView>(session, row, [](bool) {});
    };
    EXPECT_EQ(iconAt("11:11", sessionRow), iconAt("00:00", sessionRow));
}

TEST(SessionSwitcherView, TheSearchRowShowsTheSharedMagnifyingGlass) {
    Fixture f;
    SwitcherWindow w(f);
    const auto* symbol = w.palette()->findChild<QLabel*>("switcherSearchSymbol");
    ASSERT_TRUE(symbol);
    // Both images are made at 16 by 16, so the comparison covers every pixel and catches a
    // different symbol as well as a different colour.
    const QImage expected = toolbarIcon("search", SessionRowView::secondaryText(w.palette()->palette())).pixmap(16, 16).toImage();
    EXPECT_EQ(symbol->pixmap().toImage(), expected);
}

// The palette draws what the switcher model holds and the keys drive it: typing searches, Up
// and Down move the row, Return enters a folder, Backspace leaves it, Escape closes.
TEST(SessionSwitcherView, ThePaletteShowsTheModelsRowsAndAnswersTheKeys) {
    Fixture f;
    SwitcherWindow w(f);
    ASSERT_TRUE(w.overlay());
    EXPECT_FALSE(w.overlay()->isVisible());
    w.view->toolbar()->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::switcher)]();
    w.settle();
    ASSERT_TRUE(w.overlay()->isVisible()) << "the toolbar shows the switcher through the model";
    // The palette's top edge moves until the animation stops; measured earlier, it would not be at
    // 80 yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay()->motion()->state() == QAbstractAnimation::Stopped; }, 5000));
    EXPECT_EQ(w.overlay()->geometry(), w.view->rect());
    EXPECT_EQ(w.palette()->geometry().top(), 80);
    EXPECT_EQ(w.palette()->width(), SessionSwitcherView::widest);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.field(); }, 5000));
    EXPECT_EQ(w.field()->placeholderText().toStdString(), "Search folders, sessions, projects and prompts");
    const auto spokenName = [&] { return QAccessible::queryAccessibleInterface(w.field())->text(QAccessible::Name).toStdString(); };
    EXPECT_EQ(spokenName(), "Search folders, sessions, projects and prompts");
    EXPECT_EQ(w.drawn(), (std::vector<std::string>{"hi orbit-fix-login", "hi website-copy", "hi orbit-release"}));
    // The rows' dates are told by the window's clock, not the computer's.
    std::vector<std::string> dates, expected;
    for (QFrame* frame : w.palette()->findChildren<QFrame*>()) {
        if (auto* row = dynamic_cast<SessionRowView*>(frame)) dates.push_back(row->row().timeText);
    }
    for (const auto& hit : w.model->switcher().switcher().results.get()) {
        // Dates are worked out in the order of the results and with the fixture's clock, so the
        // two lists have to agree position by position.
        expected.push_back(SessionDate::string(hit.summary.lastActivityAt, f.wallClock->now(), QTimeZone::systemTimeZone(), QLocale()));
    }
    EXPECT_EQ(dates, expected);

    w.type("orbit");
    EXPECT_EQ(w.model->switcher().switcher().query(), "orbit");
    const std::vector<std::string> found = w.drawn();
    // Guards the slice below, which takes the first five entries. The sessions found under the
    // last heading follow after them.
    ASSERT_GE(found.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 5),
              (std::vector<std::string>{"# Folders", "orbit", "# Artifacts", "Orbit release notes", "# Sessions"}));
    saveGrab(w.frame, "switcher-search.png");

    // Headings take no selection: position 0 is the folder orbit, and 1 is the page, although a
    // heading stands between them.
    w.press(Qt::Key_Down);
    EXPECT_EQ(w.model->switcher().switcher().selection.get(), 1);
    EXPECT_EQ(SessionSwitcherView::hints(*w.model->switcherHost()).front(), (Hint{"⏎", "Open in Browser"}));
    // From position 1 the first Up reaches 0 and the second goes over the top to the last row. The
    // Down after that has to wrap back to 0.
    w.press(Qt::Key_Up);
    w.press(Qt::Key_Up);
    EXPECT_EQ(w.model->switcher().switcher().selection.get(), w.model->switcher().switcher().count() - 1) << "up from the top wraps";
    w.press(Qt::Key_Down);
    EXPECT_EQ(w.model->switcher().switcher().selection.get(), 0);

    w.press(Qt::Key_Return);
    w.settle();
    ASSERT_TRUE(w.model->switcher().switcher().folder.get()) << "Return on a folder with sessions enters it";
    EXPECT_EQ(w.model->switcher().switcher().folder.get()->path, "/work/orbit");
    EXPECT_TRUE(w.field()->text().isEmpty());
    EXPECT_EQ(w.field()->placeholderText().toStdString(), "Search this folder’s sessions");
    EXPECT_EQ(spokenName(), "Search this folder’s sessions") << "the field inside a folder is named too";
    EXPECT_EQ(w.drawn(), (std::vector<std::string>{"hi orbit-fix-login", "hi orbit-release"}));
    saveGrab(w.frame, "switcher-folder.png");

    // Backspace leaves the folder here because the field is empty, as entering made it.
    w.press(Qt::Key_Backspace);
    w.settle();
    EXPECT_FALSE(w.model->switcher().switcher().folder.get());
    EXPECT_EQ(w.field()->text().toStdString(), "orbit") << "the text outside the folder comes back";
    EXPECT_EQ(w.model->switcher().switcher().selection.get(), 0) << "on the folder just left";

    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.model->switcher().switcherVisible.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.overlay()->isVisible(); }, 5000)) << "gone once out";

    // Return on a session reveals it; with Alt it is not resumed.
    w.model->switcher().showSwitcher();
    w.settle();
    // Showing the switcher again starts without the earlier text. The second row is then
    // website-copy, active at 20 between 30 and 10; with orbit still typed it would be the page.
    w.press(Qt::Key_Down);
    w.press(Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(w.model->switcher().switcherVisible.get());
    ASSERT_TRUE(w.model->windowSessions().openSession());
    EXPECT_EQ(w.model->windowSessions().openSession()->key.identifier(), "website-copy");
}

// The palette comes down from the top edge fading in, and goes back the same way; neither holds
// input up: the field has the keyboard as the palette starts in, and clicks reach the window as
// it starts out. The list glides to centre each new selection, not the one it opens with.
// A page's title comes from outside: its row shows it whole (a NUL does not end it) and in its
// order (a bidirectional override does not turn it around).
TEST(SessionSwitcherView, ARowShowsOutsideTextWholeAndInItsOrder) {
    Fixture f;
    SwitcherWindow w(f);
    auto session = discovered("pages", 25);
    session.workingDirectory = "/work/pages";
    // The explicit length of 16 is needed: 10 characters before the NUL, the NUL itself and 5
    // after it. Built from the literal alone, the string would end at the NUL. The other title
    // holds a right-to-left override, which would make liat read as tail.
    w.real.addListed({session}, {{"pages", {PublishedArtifact{"https://claude.ai/public/artifacts/p2", std::string("zebra nul \0 char", 16), at(16), false},
                                            PublishedArtifact{"https://claude.ai/public/artifacts/p3", "zebra \u202Eliat", at(17), false}}}});
    w.view->toolbar()->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::switcher)]();
    w.settle();
    w.type("zebra");
    std::vector<std::string> titles;
    for (auto* row : w.palette()->findChildren<SwitcherRowView*>()) titles.push_back(row->shownTitle().toStdString());
    // The NUL is shown as a space between the two spaces around it, hence three in a row. In the
    // other title the override is dropped and the letters keep their stored order.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "zebra nul   char"), titles.end()) << ::testing::PrintToString(titles);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "zebra liat"), titles.end()) << ::testing::PrintToString(titles);
    saveGrab(w.frame, "switcher-outside-text.png");
}

// A prompt's snippet keeps its match in sight: a long prompt matched at its start is cut at its
// end, not at its start.
TEST(SessionSwitcherView, ALongSnippetShowsItsMatch) {
    Fixture f;
    SwitcherWindow w(f);
    auto session = discovered("long-prompt", 25);
    session.workingDirectory = "/work/long";
    session.title = "A long prompt";
    // The matched word opens a prompt of 311 characters, far more than a row can hold. A cut
    // centred elsewhere, or made at the start, would push the word out of sight.
    w.real.addListed({session}, {}, {{"long-prompt", "straddling " + std::string(300, 'x')}});
    w.view->toolbar()->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::switcher)]();
    w.settle();
    w.type("straddling");
    std::vector<std::string> seconds;
    for (QFrame* frame : w.palette()->findChildren<QFrame*>()) {
        if (auto* row = dynamic_cast<SessionRowView*>(frame)) {
            // Asks for the text as cut for this row's own font and the width it has in the
            // palette, not for the full snippet.
            seconds.push_back(SessionRowView::shownDetail(row->row(), row->font(), row->detailWidth()).toStdString());
        }
    }
    // The length check keeps a snippet cut down to a few letters from passing, and the closing
    // ellipsis shows that the text was cut at its end.
    EXPECT_TRUE(std::any_of(seconds.begin(), seconds.end(), [](const std::string& line) {
        // After the folder's name, the snippet from its start.
        return line.rfind("long  straddling x", 0) == 0 && line.size() > 40 && line.ends_with("\u2026");
    })) << ::testing::PrintToString(seconds);
    saveGrab(w.frame, "switcher-long-snippet.png");
}

// Cut to a width, a snippet keeps its first match whole; the ranges count the snippet's bytes.
TEST(SessionSwitcherView, AFittedSnippetKeepsItsFirstMatchWhole) {
    const QFontMetrics metrics{QFont()};
    // Forty letters wide, so the long snippets below, of well over a hundred characters, must be
    // cut, while the short one fits as it is.
    const int width = metrics.horizontalAdvance(QString(40, u'x'));
    // Positions come from searching a std::string and are therefore bytes. The term has to occur
    // in the snippet, because a failed search would give a meaningless range.
    const auto matched = [](const std::string& snippet, const std::string& term) {
        const std::size_t at = snippet.find(term);
        return std::vector<SearchHit::TextRange>{{at, at + term.size()}};
    };
    const std::string early = "straddling " + std::string(150, 'x') + "\u2026";
    // Puts characters of several bytes in front of the match. In UTF-8 the ellipsis takes 3 bytes,
    // each accented letter 2 and the override 3, so the match starts at byte 91 but at character
    // 85. Reading the byte position as a character position would miss the word by six.
    const std::string late = "\u2026" + std::string(40, ' ') + "\u00e9\u202e\u00e9" + std::string(40, 'y') + " straddling " +
                             std::string(60, 'z') + "\u2026";
    const struct {
        const char* what;
        std::string snippet;
        std::vector<SearchHit::TextRange> highlights;
        QString startsWith;
    } cases[] = {
        {"short, whole", "a straddling b", matched("a straddling b", "straddling"), QStringLiteral("a straddling b")},
        {"cut at its end", early, matched(early, "straddling"), QStringLiteral("straddling xxx")},
        {"cut at both ends", late, matched(late, "straddling"), QStringLiteral("\u2026yyy")},
        {"no match", early, {}, QStringLiteral("straddling xxx")},
    };
    for (const auto& fitted : cases) {
        SCOPED_TRACE(fitted.what);
        const QString shown = SessionRowView::fittedSnippet(fitted.snippet, fitted.highlights, metrics, width);
        EXPECT_TRUE(shown.startsWith(fitted.startsWith)) << shown.toStdString();
        // The ellipses count towards the width too; adding them after the fit would overrun it.
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        // Without a highlight there is no match to keep in sight, so only the start and the width
        // are checked.
        if (!fitted.highlights.empty()) {
            EXPECT_TRUE(shown.contains(QStringLiteral("straddling"))) << shown.toStdString();
        }
    }
}

TEST(SessionSwitcherView, ThePaletteComesAndGoesAndItsListFollowsTheSelection) {
    Fixture f;
    // Twenty older sessions bring the list to 23 rows, more than the palette can show at once, so
    // that there is something to scroll.
    SwitcherWindow w(f, 20);
    QVariantAnimation& motion = *w.overlay()->motion();
    const auto still = [](QAbstractAnimation& animation) {
        return QTest::qWaitFor([&] { return animation.state() == QAbstractAnimation::Stopped; }, 5000);
    };
    // Pausing and then setting the time freezes the animation at a known point. Otherwise the
    // values read would depend on how fast the test runs.
    const auto holdAt = [](QAbstractAnimation& animation, int at) {
        animation.pause();
        animation.setCurrentTime(at);
    };

    w.model->switcher().showSwitcher();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.overlay()->isVisible());
    ASSERT_EQ(motion.state(), QAbstractAnimation::Running);
    EXPECT_EQ(QApplication::focusWidget(), w.field()) << "the field has the keyboard as the palette starts in";
    holdAt(motion, static_cast<int>(SwitcherOverlay::glide.count() / 2));
    const int height = w.palette()->height();
    // Halfway through, the palette lies between fully above the window, at minus its own height,
    // and its resting place at 80.
    EXPECT_GT(w.palette()->geometry().top(), -height);
    EXPECT_LT(w.palette()->geometry().top(), 80);
    EXPECT_TRUE(w.palette()->graphicsEffect()) << "fading";
    saveGrab(w.frame, "switcher-coming-in.png");
    motion.resume();
    ASSERT_TRUE(still(motion));
    EXPECT_EQ(w.palette()->geometry().top(), 80);
    // A fade needs a graphics effect, which has Qt draw the widget through an offscreen picture.
    // It must be gone once the palette rests.
    EXPECT_EQ(w.palette()->graphicsEffect(), nullptr) << "drawn straight once in";

    w.settle();
    QScrollBar& bar = *w.palette()->rows()->verticalScrollBar();
    QPropertyAnimation& following = *w.palette()->following();
    ASSERT_GT(bar.maximum(), 0) << "the rows scroll";
    EXPECT_EQ(bar.value(), 0);
    // Opening selects the first row, which is also a new selection, but gliding to it would move
    // the list under a user who has pressed nothing.
    EXPECT_NE(following.state(), QAbstractAnimation::Running) << "not on showing";
    // Found anew by name at each call, since every step puts the selection on a different row.
    const auto selectedRow = [&] { return w.palette()->findChild<QWidget*>("switcherRowSelected"); };
    const auto centred = [&] {
        const QRect row = selectedRow()->geometry();
        // Takes the row's present place, the height in view and the furthest the bar can go, so
        // the expected value holds for whatever font and style the test runs under.
        return SessionSwitcherView::centredScroll(row, w.palette()->rows()->viewport()->height(), bar.maximum());
    };
    // Ten steps bring the selection far enough down for centring to need a scroll; near the top
    // the bar would stay at 0.
    for (int step = 0; step < 10; ++step) w.press(Qt::Key_Down);
    ASSERT_TRUE(still(following));
    ASSERT_GT(bar.value(), 0);
    EXPECT_EQ(bar.value(), centred());
    const int from = bar.value();
    w.press(Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_EQ(following.state(), QAbstractAnimation::Running);
    // Stopped halfway, the bar must stand strictly between where it was and where it is going. A
    // jump straight to the end would fail here.
    holdAt(following, static_cast<int>(SessionSwitcherView::followGlide.count() / 2));
    EXPECT_GT(bar.value(), from);
    EXPECT_LT(bar.value(), following.endValue().toInt());
    saveGrab(w.frame, "switcher-following.png");
    following.resume();
    ASSERT_TRUE(still(following));
    EXPECT_EQ(bar.value(), centred());
    // Setting the value already held stands for an update that does not move the selection.
    w.model->switcher().switcher().selection.set(w.model->switcher().switcher().selection.get());
    QCoreApplication::processEvents();
    EXPECT_NE(following.state(), QAbstractAnimation::Running) << "the same selection again";

    w.press(Qt::Key_Escape);
    // The overlay stays visible until the animation is over, so for that time it must let the
    // mouse through or it would swallow clicks meant for the window.
    ASSERT_EQ(motion.state(), QAbstractAnimation::Running) << "going";
    EXPECT_TRUE(w.overlay()->isVisible());
    EXPECT_TRUE(w.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the window already";
    ASSERT_TRUE(still(motion));
    EXPECT_FALSE(w.overlay()->isVisible());

    // The list was left scrolled down to the eleventh session, so a bar at 0 shows that a new
    // showing resets it.
    w.model->switcher().showSwitcher();
    w.settle();
    EXPECT_EQ(bar.value(), 0) << "each showing starts at the top";
}

// Every width a widget was resized to.
class ResizeWatch final : public QObject {
public:
    explicit ResizeWatch(QWidget& widget) { widget.installEventFilter(this); }
    // A set is enough: the question is whether another width ever occurred, not how often or when.
    std::set<int> widths;

protected:
    // Returning false lets the event go on to the widget, so watching does not change how the
    // palette lays itself out.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) widths.insert(static_cast<QResizeEvent*>(event)->size().width());
        return false;
    }
};

// The palette keeps the width the window offers it whatever it shows, rows or the one line
// saying nothing matches, and never takes another for a moment between two placings.
TEST(SessionSwitcherView, ThePaletteKeepsItsWidthWhenNothingMatches) {
    Fixture f;
    SwitcherWindow w(f);
    w.model->switcher().showSwitcher();
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay()->motion()->state() == QAbstractAnimation::Stopped; }, 5000));
    // Asks the overlay's own placing rule what width this window gives, so the expectation follows
    // the window's size.
    const int offered = SwitcherOverlay::paletteGeometry(w.overlay()->size(), 0, 1).width();
    ASSERT_EQ(w.palette()->width(), offered);
    // Starts only after the palette has come to rest, so what it records is due to the typing
    // alone.
    ResizeWatch resizes(*w.palette());
    const std::set<int>& widths = resizes.widths;
    w.type("orb");
    ASSERT_FALSE(w.drawn().empty());
    // Each letter is searched for on its own, giving orbz, orbzq and orbzqx. The palette is thus
    // placed again several times with no rows, which is when a passing wrong width would show.
    for (const char* letter : {"z", "q", "x"}) {
        w.type(letter);
        ASSERT_TRUE(w.drawn().empty());
    }
    EXPECT_EQ(w.palette()->width(), offered);
    // No resize at all is as good as a resize to the same width. The message reads the first width
    // only when the check fails, and then the set cannot be empty.
    EXPECT_TRUE(widths.empty() || widths == std::set<int>{offered}) << "took " << *widths.begin() << " wide";
    const auto* message = w.palette()->findChild<QLabel*>("switcherMessage");
    ASSERT_TRUE(message && message->isVisible());
    // The words stand inside the label's contents rectangle less its own margin.
    EXPECT_GE(message->contentsRect().left() + message->margin(), 16) << "the line stands at the panel's edge";
    EXPECT_EQ(message->width(), w.palette()->contentsRect().width());
    // A message that wraps needs more height at a smaller width, so its height is held against
    // what it asks for at the width it really has.
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the message is cut";
    saveGrab(w.frame, "switcher-nothing-matches.png");
}

// With a finished session's preview (and its Resume bar) behind the palette, Return opens the
// row highlighted in the palette and closes it; the preview's own Return stays out of the way.
TEST(SessionSwitcherView, ReturnOverAPreviewOpensTheHighlightedRow) {
    Fixture f;
    // Claude must be reported as usable and able to resume, or the preview would offer no Resume
    // button and there would be no second taker for the Return key.
    f.runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                                 ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    SwitcherWindow w(f);
    w.model->switcher().showSwitcher();
    w.settle();
    w.press(Qt::Key_Down);
    // Alt opens the session without resuming it, which leaves its preview, and not a running
    // terminal, behind the palette.
    w.press(Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(w.model->windowSessions().openSession());
    ASSERT_EQ(w.model->windowSessions().openSession()->key.identifier(), "website-copy");
    auto* resume = w.view->findChild<QWidget*>("resumeButton");
    ASSERT_TRUE(resume);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resume->isVisible(); }, 5000)) << "the preview offers Resume";

    w.model->switcher().showSwitcher();
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.field(); }, 5000));
    w.type("release");
    // Folders and pages are listed ahead of sessions, so the first row need not be a session. The
    // loop walks down to one and gives up after four steps instead of going round for ever.
    for (int step = 0; step < 4 && !w.model->switcher().switcher().selectedSession(); ++step) w.press(Qt::Key_Down);
    ASSERT_TRUE(w.model->switcher().switcher().selectedSession());
    // The session to be opened has to differ from website-copy in the preview, otherwise the last
    // check could not tell which of the two answered Return.
    ASSERT_EQ(w.model->switcher().switcher().selectedSession()->key.identifier(), "orbit-release");
    w.press(Qt::Key_Return);
    EXPECT_FALSE(w.model->switcher().switcherVisible.get());
    ASSERT_TRUE(w.model->windowSessions().openSession());
    EXPECT_EQ(w.model->windowSessions().openSession()->key.identifier(), "orbit-release");
}

// A click beside the palette closes the switcher; a click on a row acts on it.
TEST(SessionSwitcherView, AClickOnTheBackdropClosesAndAClickOnARowChoosesIt) {
    Fixture f;
    SwitcherWindow w(f);
    w.model->switcher().showSwitcher();
    w.settle();
    // Near the bottom left corner of the overlay, away from the palette, so the click lands on the
    // backdrop.
    QTest::mouseClick(w.overlay(), Qt::LeftButton, {}, QPoint(5, w.overlay()->height() - 5));
    EXPECT_FALSE(w.model->switcher().switcherVisible.get());

    w.model->switcher().showSwitcher();
    w.settle();
    QWidget* rows = w.palette()->findChild<QWidget*>("switcherRows");
    ASSERT_TRUE(rows);
    std::vector<QFrame*> clickable;
    for (QFrame* row : rows->findChildren<QFrame*>()) {
        const QString name = row->objectName();
        // The selected row goes by another object name than the rest, so both names are taken;
        // other frames in the list are left out.
        if ((name == "switcherRow" || name == "switcherRowSelected") && row->isVisible()) clickable.push_back(row);
    }
    ASSERT_EQ(clickable.size(), 3u);
    // The middle row is website-copy, and the first row is the selected one. The session opened
    // therefore shows that the clicked row counts, not the highlighted one.
    QTest::mouseClick(clickable[1], Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(w.model->switcher().switcherVisible.get());
    ASSERT_TRUE(w.model->windowSessions().openSession());
    EXPECT_EQ(w.model->windowSessions().openSession()->key.identifier(), "website-copy");
}

TEST(SessionSwitcherView, TheMessageInPlaceOfTheRows) {
    auto store = std::make_shared<FakeSessionStore>();
    auto timers = std::make_shared<ManualAwaitableClock>();
    // The model is never started; each case sets its fields directly, so the message is worked out
    // from those alone.
    auto switcher = std::make_shared<SessionSwitcherModel>(store, 25, 120ms, std::make_shared<LocalSubfolders>(1s),
                                                           "/home/ann", timers);
    struct Case {
        bool loading;
        bool resolving;
        bool failed;
        std::string query;
        bool inFolder;
        std::optional<std::string> message;
    };
    // Loading and resolving come first and give a blank, even over a failure, so no verdict
    // flashes up before the answer is in. A failure comes next. After that an empty query means
    // there is nothing to list and any other means nothing matched, where a single space already
    // counts as text.
    const std::vector<Case> cases = {
        {true, false, true, "", false, " "},
        {false, true, false, "~/x", false, " "},
        {false, false, true, "", false, KestrowError::store("disk I/O error").message()},
        {false, false, false, "", true, "No sessions in this folder."},
        {false, false, false, "", false, "No sessions yet."},
        {false, false, false, "x", true, "Nothing in this folder matches."},
        {false, false, false, " ", false, "Nothing matches."},
    };
    for (const auto& c : cases) {
        switcher->setQuery(c.query);
        switcher->isLoadingList.set(c.loading);
        switcher->isResolvingPath.set(c.resolving);
        switcher->failure.set(c.failed ? std::optional<KestrowError>(KestrowError::store("disk I/O error")) : std::nullopt);
        switcher->folder.set(c.inFolder ? std::optional<ProjectRef>(folderAt("/w")) : std::nullopt);
        EXPECT_EQ(SessionSwitcherView::emptyMessage(*switcher), c.message) << "'" << c.query << "'";
    }
    // One folder row is enough to drop the message, although there is still no session among the
    // rows.
    switcher->folders.set({FolderChoice::noSessions("/w")});
    EXPECT_FALSE(SessionSwitcherView::emptyMessage(*switcher)) << "rows listed: no message, failure or not";
    // Setting the queries has left a pass asleep on the clock. Stopping cancels it, and the wait
    // lets it finish before the test's objects go.
    switcher->stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return timers->sleepers() == 0; }, 10000));
}

// Rows of same-named folders say which one they are, as the list's group headers do.
TEST(SessionSwitcherView, SecondLinesTellSameNamedFoldersApart) {
    auto store = std::make_shared<FakeSessionStore>();
    auto timers = std::make_shared<ManualAwaitableClock>();
    auto switcher = std::make_shared<SessionSwitcherModel>(store, 25, 120ms, std::make_shared<LocalSubfolders>(1s),
                                                           "/home/ann", timers);
    const auto hitIn = [](const std::string& id, const std::string& folder) {
        SearchHit hit{summaryOf("claude:" + id)};
        hit.summary.project = folderAt(folder);
        return hit;
    };
    // Two different folders are called proj, so their rows add the parent folder's name, client or
    // own. The two hits in the client folder get the same words, and site needs nothing added.
    switcher->results.set({hitIn("a", "/work/client/proj/"), hitIn("b", "/work/own/proj/"), hitIn("c", "/work/client/proj/"),
                           hitIn("d", "/work/site/")});
    EXPECT_EQ(SessionSwitcherView::secondLines(*switcher),
              (std::vector<std::string>{"proj · client", "proj · own", "proj · client", "site"}));
    // A filtered list that shows one of them names it as the window's list does.
    switcher->results.set({hitIn("a", "/work/client/proj/"), hitIn("d", "/work/site/")});
    // With only one proj left among the rows there is nothing to tell apart, so the plain name is
    // enough.
    EXPECT_EQ(SessionSwitcherView::secondLines(*switcher), (std::vector<std::string>{"proj", "site"}));
    // Stands for the window's own naming, which may know of a second proj that the filtered rows
    // do not show. When it is set, its answer is taken over one worked out from the rows.
    switcher->folderName = [](const ProjectRef& project) {
        return project.path == "/work/client/proj/" ? std::string("proj \u00b7 client") : project.displayName();
    };
    EXPECT_EQ(SessionSwitcherView::secondLines(*switcher), (std::vector<std::string>{"proj \u00b7 client", "site"}));
    switcher->folder.set(folderAt("/work/client/proj/"));
    // There is still one entry for each hit, only empty, so the entries keep matching the rows by
    // position.
    EXPECT_EQ(SessionSwitcherView::secondLines(*switcher), (std::vector<std::string>{"", ""}))
        << "inside a folder the rows name no project";
    switcher->stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return timers->sleepers() == 0; }, 10000));
}

// Inside a folder with a session selected the footer has five hints, and the keys' names here are
// longer than their symbols: every hint stays inside the palette, each key whole, what Return does
// and Close whole, the other hints' words shortened at their end, and Close at the trailing edge.
TEST(SessionSwitcherView, AFooterShortOfRoomShortensItsWordsInsideThePalette) {
    Fixture f;
    SwitcherWindow w(f);
    w.view->toolbar()->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::switcher)]();
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay()->motion()->state() == QAbstractAnimation::Stopped; }, 5000));
    SessionSwitcherModel& switcher = w.model->switcher().switcher();
    struct Case {
        bool entered;
        int width;  // of a palette narrower than the window gives, else 0
    };
    // The narrow case has to come last, because the fixed width it sets on the palette is not
    // taken back.
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 500}}) {
        const bool entered = c.entered;
        SCOPED_TRACE(std::string(entered ? "inside a folder" : "all folders") + ", width " + std::to_string(c.width));
        switcher.folder.set(entered ? std::optional(folderAt("/work/orbit")) : std::nullopt);
        w.settle();
        if (c.width > 0) w.palette()->setFixedWidth(c.width);
        ASSERT_TRUE(switcher.selectedSession());
        const auto hints = SessionSwitcherView::hints(*w.model->switcherHost());
        auto* footer = w.palette()->findChild<QWidget*>("switcherFooter");
        // A changed folder changes the hints, and the footer is rebuilt and laid out through
        // events. Measuring before the number of hints agrees and the new width has arrived would
        // look at the old footer.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QCoreApplication::processEvents();
            return footer->isVisible() && footer->findChildren<QWidget*>("switcherHint").size() == static_cast<qsizetype>(hints.size()) &&
                   (c.width == 0 || footer->width() <= c.width);
        }, 5000));
        QCoreApplication::processEvents();
        // The footer's area less its margins, so a hint that reaches into the margin counts as
        // running past the edge.
        const QRect inside = footer->layout()->contentsRect();
        const auto shown = footer->findChildren<QWidget*>("switcherHint");
        std::vector<std::string> shortened;
        for (std::size_t index = 0; index < hints.size(); ++index) {
            QWidget* hint = shown[static_cast<qsizetype>(index)];
            EXPECT_TRUE(inside.contains(hint->geometry())) << hints[index].label << " runs past the palette";
            auto* label = hint->findChild<ElidedLabel*>("switcherHintLabel");
            ASSERT_TRUE(label);
            // An elided label keeps its full text beside the one it draws, so equal texts mean
            // that nothing was cut.
            if (label->text() == label->fullText()) continue;
            shortened.push_back(hints[index].label);
            EXPECT_TRUE(label->text().endsWith(QStringLiteral("\u2026"))) << label->text().toStdString();
        }
        EXPECT_EQ(shown.back()->geometry().right(), inside.right()) << "Close is not at the trailing edge";
        // These are what Return does, inside a folder or out, its Alt form, and the way out. They
        // keep their words, and the room is taken from the others.
        for (const std::string_view whole : {"Resume", "Show Only", "Close"}) {
            EXPECT_EQ(std::ranges::count(shortened, whole), 0) << whole << " was shortened";
        }
        // Holds in both directions: at the window's own width no hint may be cut, and at 500 at
        // least one must be, or the narrow case would test nothing.
        EXPECT_EQ(shortened.empty(), c.width == 0);
        saveGrab(w.frame, "switcher-footer-" + std::to_string(entered) + "-" + std::to_string(c.width) + ".png");
    }
}

TEST(SessionSwitcherView, TheFooterNamesWhatEachKeyWouldDo) {
    Fixture f;
    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    ProjectRef missing = folderAt("/work/gone");
    missing.isMissing = true;
    SessionArtifact page;
    page.url = "https://claude.ai/public/artifacts/p1";
    // The host of this page only begins like that of the other one and its scheme is plain http,
    // so it does not count as a page the window opens. Return then offers to show the session
    // instead.
    SessionArtifact elsewhere;
    elsewhere.url = "http://claude.ai.example.net/p1";
    const std::vector<Hint> close = {{"esc", "Close"}};
    // Close ends every expected list, so the cases spell out only the hints before it.
    const auto with = [&](std::vector<Hint> leading) {
        leading.insert(leading.end(), close.begin(), close.end());
        return leading;
    };
    struct Case {
        const char* name;
        bool runner;
        std::vector<FolderChoice> folders;
        std::vector<ArtifactHit> pages;
        std::vector<std::string> sessions;
        std::optional<ProjectRef> entered;
        std::vector<Hint> hints;
    };
    // The cases pin down when a hint drops out. A missing folder offers no new session, a folder
    // on a machine not shown offers neither that nor completion, and a folder still to be made
    // cannot be completed. Without a runner the new session goes, while Resume stays.
    const std::vector<Case> cases = {
        {"session", true, {}, {}, {"claude:s"}, std::nullopt, with({{"⏎", "Resume"}, {"Alt+⏎", "Show Only"}})},
        {"folder", true, {FolderChoice::sessions(FolderHit{folderAt("/work/orbit")}, std::nullopt)}, {}, {}, std::nullopt,
         with({{"⏎", "Show Sessions"}, {"⇥", "Complete"}, {"Ctrl+Shift+N", "New Session Here"}})},
        {"missing folder", true, {FolderChoice::sessions(FolderHit{missing}, std::nullopt)}, {}, {}, std::nullopt,
         with({{"⏎", "Show Sessions"}, {"⇥", "Complete"}})},
        {"folder on a machine not shown", true,
         {FolderChoice::sessions(FolderHit{folderAt("/srv/api", machine)}, std::nullopt)}, {}, {}, std::nullopt,
         with({{"⏎", "Show Sessions"}})},
        {"no sessions", true, {FolderChoice::noSessions("/work/new")}, {}, {}, std::nullopt,
         with({{"⏎", "New Session Here"}, {"⇥", "Complete"}})},
        {"to make", true, {FolderChoice::create("/work/new")}, {}, {}, std::nullopt,
         with({{"⏎", "Make Folder and New Session"}})},
        {"page", true, {}, {ArtifactHit{page, summaryOf("claude:s")}}, {}, std::nullopt,
         with({{"⏎", "Open in Browser"}, {"Alt+⏎", "Show Session"}})},
        {"page the window does not open", true, {}, {ArtifactHit{elsewhere, summaryOf("claude:s")}}, {}, std::nullopt,
         with({{"⏎", "Show Session"}})},
        {"entered, nothing listed", true, {}, {}, {}, folderAt("/work/orbit"),
         with({{"Ctrl+Shift+N", "New Session Here"}, {"⌫", "All Folders"}})},
        {"entered without a runner", false, {}, {}, {"claude:s"}, folderAt("/work/orbit"),
         with({{"⏎", "Resume"}, {"Alt+⏎", "Show Only"}, {"⌫", "All Folders"}})},
    };
    for (const auto& c : cases) {
        // A new switcher for each case, so no rows, folder or selection carry over from the one
        // before.
        WindowSwitcher window(f.store, std::make_shared<LocalSubfolders>(1s), "/home/ann", f.timers,
                              c.runner ? f.runner : nullptr, f.machines, f.wallClock, std::make_shared<SessionRowFacts>());
        SessionSwitcherModel& switcher = window.switcher();
        std::vector<SearchHit> hits;
        for (const auto& key : c.sessions) hits.push_back(SearchHit{summaryOf(key)});
        switcher.folders.set(c.folders);
        switcher.artifacts.set(c.pages);
        switcher.results.set(hits);
        switcher.folder.set(c.entered);
        // Positions count folders, then pages, then sessions. Each case fills at most one of these
        // lists, so position 0 is its single row, or no row at all in the case with nothing
        // listed.
        switcher.selection.set(0);
        EXPECT_EQ(SessionSwitcherView::hints(window), c.hints) << c.name;
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel

namespace kestrow::testing::appmodel {
namespace {

// The pointers are borrowed from the palette and stay good only until it replaces its rows, so
// call this again after a change instead of keeping the result.
std::vector<SessionRowView*> sessionRows(const SessionSwitcherView& palette) {
    std::vector<SessionRowView*> rows;
    for (QFrame* frame : palette.findChildren<QFrame*>()) {
        if (auto* row = dynamic_cast<SessionRowView*>(frame); row && row->isVisible()) rows.push_back(row);
    }
    return rows;
}

// Every session row of the switcher is the session list's own row, standing alone: the list's
// dot for the session, and its state in words under it, for a session working here, one waiting
// whose last turn was read, one with an unread turn, one running outside the program, one whose
// state cannot be told, and a stopped one.
TEST(SessionSwitcherView, SessionRowsAreTheListsRowsWithTheirStateInWords) {
    Fixture f;
    SwitcherWindow w(f, 3);
    // Records a running session for the given id with the activity it reports, and returns the
    // execution's id, by which unread turns are marked.
    const auto running = [&](const std::string& id, SessionState state) {
        SessionRunner::Running record{key("claude:" + id), execution(ExecutionHost::Tmux{"ks-" + id, id})};
        record.activity = ReportedActivity{state};
        f.runner->record(record);
        return record.execution.id;
    };
    running("orbit-fix-login", SessionState::working);
    running("website-copy", SessionState::waitingForInput);
    // Same state as website-copy, with the unread mark as the only difference. What the two rows
    // show differently, a filled dot against a ring and the word unread when spoken, must come
    // from that mark.
    f.runner->unreadTurns.set({running("orbit-release", SessionState::waitingForInput)});
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    // The first group is known to run outside the program and the second cannot be told. Hence
    // older-0 gets the teal dot and older-1 the ring, while older-2, in neither group, counts as
    // stopped.
    f.runner->runningElsewhere.set(RunningElsewhere{{LiveConversation{here, ProviderSessionID("older-0"), std::nullopt}},
                                                    {LiveConversation{here, ProviderSessionID("older-1"), std::nullopt}}});
    w.model->switcher().showSwitcher();
    w.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay()->motion()->state() == QAbstractAnimation::Stopped; }, 5000));

    const struct {
        std::string id;
        StateColor colour;
        bool ring;
        double opacity;
        std::optional<std::string> caption;
        std::string spoken;
    } cases[] = {
        {"orbit-fix-login", StateColor::green, false, 1.0, "Working", "Working"},
        {"website-copy", StateColor::orange, true, 1.0, "Waiting for input", "Waiting for input"},
        {"orbit-release", StateColor::orange, false, 1.0, "Waiting for input", "Waiting for input, unread"},
        {"older-0", StateColor::teal, false, 1.0, "Running externally", "Running externally"},
        {"older-1", StateColor::secondary, true, 1.0, "Whether this session is running is unknown until its computer answers.",
         "Whether this session is running is unknown until its computer answers."},
        {"older-2", StateColor::secondary, false, 0.25, std::nullopt, ""},
    };
    const auto rows = sessionRows(*w.palette());
    ASSERT_GE(rows.size(), std::size(cases));
    auto* sidebar = new SessionSidebar(w.model, w.view);
    w.view->setSidebarContent(sidebar);
    w.frame.resize(1100, 640);
    SessionListView* list = &sidebar->list();
    // The sidebar's list fills in later. older-2 is the oldest of the six sessions, and looking up
    // a row before it is there would fail for reasons that have nothing to do with its dot.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model().rowOf(key("claude:older-2")).has_value(); }, 5000));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.id);
        const auto shown = std::find_if(rows.begin(), rows.end(), [&](SessionRowView* row) { return row->session().key.identifier() == each.id; });
        ASSERT_NE(shown, rows.end());
        const SessionRow& row = (*shown)->row();
        EXPECT_EQ(row.indicatorColor, each.colour);
        EXPECT_EQ(row.isRing, each.ring);
        EXPECT_DOUBLE_EQ(row.indicatorOpacity, each.opacity);
        EXPECT_EQ(row.caption ? std::optional(row.caption->text) : std::nullopt, each.caption);
        const std::string spoken = (*shown)->accessibleName().toStdString();
        EXPECT_NE(spoken.find(each.spoken), std::string::npos) << spoken;
        EXPECT_EQ((*shown)->toolTip().toStdString(), row.help);
        // The list draws the same session with the same dot.
        const auto listed = list->model().rowOf((*shown)->session().key);
        ASSERT_TRUE(listed);
        // The list makes its own row value for the same session, so comparing the two shows that
        // both follow one rule for colour, symbol, ring and opacity.
        const SessionRow inList = list->model().sessionRow(*listed);
        EXPECT_EQ(inList.indicatorColor, row.indicatorColor);
        EXPECT_EQ(inList.indicatorSymbol, row.indicatorSymbol);
        EXPECT_EQ(inList.isRing, row.isRing);
        EXPECT_DOUBLE_EQ(inList.indicatorOpacity, row.indicatorOpacity);
        EXPECT_FALSE(inList.caption) << "the list words no state under its rows";
        // Outside a folder the detail line names the session's folder.
        EXPECT_EQ(row.detailLead, (*shown)->session().project->displayName());
        // Both speak as one element with the same words: the switcher's row is a button a press
        // acts on, the list's an item of the list.
        QAccessibleInterface* alone = QAccessible::queryAccessibleInterface(*shown);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->role(), QAccessible::Button);
        EXPECT_EQ(alone->text(QAccessible::Name).toStdString(), row.accessibilityLabel);
        EXPECT_EQ(alone->text(QAccessible::Value).toStdString(), row.accessibilityValue);
        ASSERT_TRUE(alone->actionInterface());
        EXPECT_TRUE(alone->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_EQ(alone->childCount(), 0);
        QAccessibleInterface* listIface = QAccessible::queryAccessibleInterface(&list->list());
        ASSERT_TRUE(listIface && listIface->tableInterface());
        // The list view offers its items to assistive tools as a table, one row for each item in
        // column 0.
        QAccessibleInterface* item = listIface->tableInterface()->cellAt(*listed, 0);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name).toStdString(), inList.accessibilityLabel);
        EXPECT_EQ(item->text(QAccessible::Description).toStdString(), inList.accessibilityValue);
        EXPECT_EQ(inList.accessibilityValue, row.accessibilityValue);
    }
    saveGrab(w.frame, "switcher-session-states.png");
    saveGrab(*w.palette(), "switcher-five-states.png");
    // The list with its folders open beside the switcher's rows, for a person to compare.
    list->setExpanded(true);
    // Opening a group adds rows below its header. The count is read again at each pass, so the
    // added rows are visited too.
    for (int at = 0; at < list->model().rowCount(); ++at) {
        if (list->model().item(at)->kind == SessionListModel::Kind::header) list->model().setExpanded(list->model().groupAt(at)->id, true);
    }
    // A second pass, begun when every header is open, so the earlier rows inside the groups are
    // there to be found.
    for (int at = 0; at < list->model().rowCount(); ++at) {
        if (list->model().item(at)->kind == SessionListModel::Kind::earlier && !list->model().isEarlierOpen(at)) list->model().toggleEarlier(at, false);
    }
    QCoreApplication::processEvents();
    saveGrab(*list, "list-five-states.png");
    // A press of the row's button opens its session, as a click does.
    const auto first = std::find_if(rows.begin(), rows.end(), [](SessionRowView* row) { return row->session().key.identifier() == "older-0"; });
    QAccessible::queryAccessibleInterface(*first)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->windowSessions().openSession().has_value(); }, 5000));
    EXPECT_EQ(w.model->windowSessions().openSession()->key.identifier(), "older-0");

    // Inside a folder the rows name no folder, and still word their state.
    w.model->switcher().showSwitcher();
    w.settle();
    // The first row is orbit-fix-login, the latest session, so this enters /work/orbit. The
    // working session is among the folder's rows, and its caption can be checked below.
    w.model->switcher().switcher().enter(*sessionRows(*w.palette()).front()->session().project);
    w.settle();
    for (SessionRowView* row : sessionRows(*w.palette())) {
        EXPECT_EQ(row->row().detailLead, "") << row->session().key.rawValue();
        if (row->session().key.identifier() == "orbit-fix-login") {
            ASSERT_TRUE(row->row().caption);
            EXPECT_EQ(row->row().caption->text, "Working");
        }
    }
    saveGrab(w.frame, "switcher-session-states-in-folder.png");
}

}  // namespace
}  // namespace kestrow::testing::appmodel

namespace kestrow::testing::appmodel {
namespace {

// A window that knows one computer, "build box", and lists what a test puts in its switcher.
struct ComputerRows final : SwitcherHost, SessionRowFacts {
    MachineID box = *MachineID::fromRawValue("box");
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    // The store behind it is a fake one, so the rows are those a test puts into the model's lists
    // by hand.
    std::shared_ptr<SessionSwitcherModel> model = std::make_shared<SessionSwitcherModel>(
        std::make_shared<FakeSessionStore>(), 25, 120ms, std::make_shared<LocalSubfolders>(1s), "/home/ann", timers);

    // A session or folder on this computer has no machine and gets no badge, which is how its row
    // comes to have no icon. Any machine at all is given the build box's badge.
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override {
        if (!machine) return std::nullopt;
        return MachineBadge{*machine, "build box", "server.rack", MachineBadge::Look::plain, "build box · connected", std::nullopt};
    }
    SessionSwitcherModel& switcher() const override { return *model; }
    bool isSwitcherShown() const override { return true; }
    int focusToken() const override { return 0; }
    bool hasRunner() const override { return false; }
    bool isLive(const SessionSummary&) const override { return false; }
    bool showsMachine(const std::optional<MachineID>&) const override { return true; }
    // One object is both the host and the source of the rows' facts, so the chip and the rows get
    // their badge from the same function.
    const SessionRowFacts& sessionRowFacts() const override { return *this; }
    // Time stands still at the zero Date, which the tests also use for their folders and pages, so
    // the words for a date do not depend on the day the test runs.
    Date now() const override { return Date{}; }
    void hideSwitcher() override {}
    void openSelection(bool) override {}
    void choose(const SessionSummary&, bool) override {}
    void chooseArtifact(const ArtifactHit&, bool) override {}
    // The one action that leaves a trace: the folder's id and the flag passed with it. The other
    // actions do nothing, so the palette stays as it is after a press.
    void chooseFolder(const FolderChoice& choice, bool first) override { chosen.emplace_back(choice.id(), first); }
    std::vector<std::pair<std::string, bool>> chosen;
};

// The palette alone at its widest in `frame`, shown; none when it could not be shown.
SessionSwitcherView* shownPalette(const std::shared_ptr<ComputerRows>& host, QMainWindow& frame, int height) {
    // The frame becomes the owner, so the palette lasts as long as the caller's frame and must not
    // be deleted by the caller.
    auto* palette = new SessionSwitcherView(host, &frame);
    palette->setFixedWidth(SessionSwitcherView::widest);
    frame.setCentralWidget(palette);
    frame.resize(SessionSwitcherView::widest, height);
    frame.show();
    // Places and visibility mean little before the window is exposed, so callers assert the result
    // before they measure.
    if (!QTest::qWaitForWindowExposed(&frame)) return nullptr;
    QCoreApplication::processEvents();
    return palette;
}

struct DrawnRow {
    std::string tooltip;
    std::string spoken;
    std::string second;
    bool hasMachine = false;
};

// Takes the folder and page rows only, as session rows are of another class. Rows that are hidden
// are passed over, so positions match what is on the screen.
std::vector<DrawnRow> drawnRowsOf(const SessionSwitcherView& palette) {
    std::vector<DrawnRow> drawn;
    for (SwitcherRowView* row : palette.rows()->findChildren<SwitcherRowView*>()) {
        if (!row->isVisible()) continue;
        drawn.push_back({row->toolTip().toStdString(), row->accessibleName().toStdString(), row->shownSecond().toStdString(),
                         row->machinePlace().has_value()});
    }
    return drawn;
}

// Folder and page rows show the computer they are on: its icon beside the title, its name in the
// tooltip and the spoken label; a page's subtitle keeps its start; the chip of an entered folder
// on a computer shows the folder symbol, the path from that computer's home and its icon.
TEST(SessionSwitcherView, FolderAndPageRowsAndTheChipShowTheirComputer) {
    auto host = std::make_shared<ComputerRows>();
    SessionSwitcherModel& switcher = *host->model;
    // Paths are shortened from the home of the computer they are on. With this entry
    // /home/builder/api on the box reads ~/api, just as a folder below /home/ann does on this one.
    switcher.machineHomes.set({{host->box, "/home/builder"}});
    ProjectRef there = folderAt("/home/builder/api/", host->box);
    ProjectRef local = folderAt("/home/ann/site/");
    SessionSummary remote = summaryOf("claude:r");
    // The 120 letters make the page's subtitle too long for the widest palette, so that there is a
    // cut to look at.
    remote.displayName = "Deploy the " + std::string(120, 'x') + " service";
    remote.project = there;
    remote.key = SessionKey::session(ProviderID::claude, "r").qualified(host->box);
    // Gives four rows with the page below: 0 is the folder on the box, 1 the local folder, 2 the
    // one without sessions, and 3 the page.
    switcher.folders.set({FolderChoice::sessions(FolderHit{there, Date{}}, std::nullopt), FolderChoice::sessions(FolderHit{local, Date{}}, std::nullopt),
                          FolderChoice::noSessions("/home/ann/new")});
    switcher.artifacts.set({ArtifactHit{SessionArtifact{"https://claude.ai/public/artifacts/p9", "Release plan", Date{}, false}, remote}});
    QMainWindow frame;
    SessionSwitcherView* palette = shownPalette(host, frame, 500);
    ASSERT_TRUE(palette);

    const auto rows = drawnRowsOf(*palette);
    ASSERT_EQ(rows.size(), 4u);
    // Worked out with the same moment as both date and present, as the host gives them, and in the
    // system's zone and locale, so the words agree wherever the test runs.
    const std::string when = SessionDate::string(Date{}, Date{}, QTimeZone::systemTimeZone(), QLocale());
    EXPECT_EQ(rows[0].tooltip, "build box: /home/builder/api");
    EXPECT_TRUE(rows[0].hasMachine);
    EXPECT_EQ(rows[0].second, "~/api");
    EXPECT_EQ(rows[0].spoken, "Folder api, ~/api, on build box, last used " + when);
    EXPECT_EQ(rows[1].tooltip, "/home/ann/site");
    EXPECT_FALSE(rows[1].hasMachine);
    EXPECT_EQ(rows[2].spoken, "Folder new, ~/new, no sessions");
    EXPECT_TRUE(rows[3].hasMachine) << "a page from a session on a computer";
    EXPECT_EQ(rows[3].second.rfind("api · Deploy the xxx", 0), 0u) << rows[3].second;
    EXPECT_TRUE(rows[3].second.ends_with("\u2026")) << "cut at its end";
    EXPECT_EQ(rows[3].spoken.rfind("Artifact Release plan, from api · Deploy the ", 0), 0u) << rows[3].spoken;
    EXPECT_TRUE(rows[3].spoken.ends_with(", on build box, published " + when)) << rows[3].spoken;
    saveGrab(frame, "switcher-computer-rows.png");

    // A session row standing alone lets its computer's icon name the computer and its state; the
    // rest of the row keeps the row's help.
    SessionSummary deploy = remote;
    deploy.displayName = "Deploy";
    switcher.results.set({SearchHit{deploy}});
    QCoreApplication::processEvents();
    const auto sessions = sessionRows(*palette);
    ASSERT_EQ(sessions.size(), 1u);
    SessionRowView& alone = *sessions.front();
    // Sends the event that a resting pointer would cause. An earlier tooltip is hidden first, or
    // its text could be taken for the answer; an empty string means that none came up.
    const auto helpAt = [&](QPointF point) -> std::string {
        QToolTip::hideText();
        QHelpEvent asked(QEvent::ToolTip, point.toPoint(), alone.mapToGlobal(point.toPoint()));
        QApplication::sendEvent(&alone, &asked);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    };
    const auto icon = alone.machinePlace();
    ASSERT_TRUE(icon);
    EXPECT_EQ(helpAt(icon->center()), "build box · connected");
    // A point three pixels above the row's lower edge and halfway across, clear of the icon, so
    // the row itself has to answer.
    EXPECT_EQ(helpAt(QPointF(alone.width() / 2.0, alone.height() - 3)), alone.row().help);
    QToolTip::hideText();

    switcher.enter(there);
    auto* chipPath = palette->findChild<QLabel*>("folderChipPath");
    auto* chipMachine = palette->findChild<QLabel*>("folderChipMachine");
    auto* chip = palette->findChild<QWidget*>("folderChip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip->isVisible() && chipMachine->isVisible(); }, 2000));
    // The icon becomes visible before the layout has its final places, so the order from left to
    // right is awaited as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chipMachine->geometry().left() > chipPath->geometry().right(); }, 2000))
        << "the computer's icon stands after the whole path";
    EXPECT_EQ(chip->toolTip().toStdString(), "build box: /home/builder/api");
    EXPECT_EQ(chipPath->text().toStdString(), "~/api");
    EXPECT_TRUE(palette->findChild<QLabel*>("folderChipSymbol")->isVisible());
    EXPECT_TRUE(chipMachine->isVisible());
    // The computer's shared icon, as the rows draw it: the secondary ink, named by its own help,
    // with no tooltip of its own beside the chip's.
    auto* shared = qobject_cast<MachineIcon*>(chipMachine);
    ASSERT_NE(shared, nullptr) << "the chip draws an icon of its own";
    EXPECT_EQ(shared->badge(), host->sessionRowFacts().machineBadge(host->box));
    EXPECT_EQ(shared->iconSize(), 11);
    EXPECT_EQ(chipMachine->accessibleName().toStdString(), "build box · connected");
    EXPECT_TRUE(chipMachine->toolTip().isEmpty());
    const QImage drawn = chipMachine->pixmap().toImage();
    // Drawn anew from the same badge at the same size and device pixel ratio; with another ratio
    // the images would differ even when the ink is right.
    EXPECT_EQ(drawn, MachineSymbols::badgePixmap(*shared->badge(), 11, chipMachine->palette().color(QPalette::PlaceholderText),
                                                 chipMachine->devicePixelRatioF())
                         .toImage())
        << "not in the secondary ink";
    saveGrab(frame, "switcher-computer-chip.png");
    switcher.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->timers->sleepers() == 0; }, 10000));
}


// The whole widget is grabbed at each call, and the point counts pixels of that picture, from its
// top left corner.
QColor pixelOf(QWidget& widget, QPoint point) { return widget.grab().toImage().pixelColor(point); }

// The rows a render made, those it replaced gone.
void renderRows() {
    QCoreApplication::processEvents();
    // Qt holds back deletions asked for with deleteLater until control returns to an event loop,
    // and processEvents alone does not run them here. Sending them by hand removes the replaced
    // rows, which findChildren would otherwise still return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Folder and page rows with long texts stay inside the palette, each text cut as its kind is cut
// and the row's date or "No sessions" and its computer's icon in sight; the selected one lies on
// the session rows' rounded selection; each speaks as one button that a press acts on; the chip of
// an entered folder lies on a capsule and names its folder and its computer.
TEST(SessionSwitcherView, LongFolderAndPageRowsStayInsideAsOneButtonOnTheRoundedSelection) {
    auto host = std::make_shared<ComputerRows>();
    SessionSwitcherModel& switcher = *host->model;
    switcher.machineHomes.set({{host->box, "/home/builder"}});
    // The name has a recognisable start and end around 150 equal letters, so the checks can tell a
    // cut in the middle from one at either end.
    const std::string longName = "quarterly-" + std::string(150, 'q') + "-report";
    ProjectRef there = folderAt("/home/builder/" + longName + "/", host->box);
    SessionSummary remote = summaryOf("claude:r");
    remote.displayName = "Deploy";
    remote.project = there;
    remote.key = SessionKey::session(ProviderID::claude, "r").qualified(host->box);
    // The rows are numbered from here: 0 and 1 for the folders, 2 for the page and 3 for the
    // session. The selections below use these numbers.
    switcher.folders.set({FolderChoice::sessions(FolderHit{there, Date{}}, std::nullopt), FolderChoice::noSessions("/home/ann/" + longName)});
    const std::string longTitle = "Release plan " + std::string(150, 'p') + " end";
    switcher.artifacts.set({ArtifactHit{SessionArtifact{"https://claude.ai/public/artifacts/p9", longTitle, Date{}, false}, remote}});
    switcher.results.set({SearchHit{remote}});
    QMainWindow frame;
    SessionSwitcherView* palette = shownPalette(host, frame, 400);
    ASSERT_TRUE(palette);

    // Collected anew after each change, because a new selection replaces the rows and pointers
    // taken earlier would point at deleted widgets.
    const auto rowsNow = [&] {
        std::vector<SwitcherRowView*> rows;
        for (auto* row : palette->rows()->findChildren<SwitcherRowView*>()) {
            if (row->isVisible()) rows.push_back(row);
        }
        return rows;
    };
    auto rows = rowsNow();
    ASSERT_EQ(rows.size(), 3u);
    // One text that is not cut would widen the shared container and push the trailing parts of
    // every row out of view, so the container is checked before the single rows.
    EXPECT_LE(palette->rows()->widget()->width(), palette->rows()->viewport()->width()) << "the rows grew past the palette";
    const QString ellipsis = QStringLiteral("\u2026");
    for (SwitcherRowView* row : rows) {
        SCOPED_TRACE(row->text().title.substr(0, 20));
        EXPECT_LE(row->geometry().right(), palette->rows()->viewport()->width());
        EXPECT_TRUE(row->shownTitle().contains(ellipsis)) << "a long title is cut";
        if (const auto icon = row->machinePlace()) {
            EXPECT_LE(icon->right(), row->width()) << "the computer's icon is out of sight";
        }
    }
    // A folder's name is cut in its middle, a page's title at its end.
    for (SwitcherRowView* folder : {rows[0], rows[1]}) {
        EXPECT_TRUE(folder->shownTitle().startsWith("quarterly-") && folder->shownTitle().endsWith("-report")) << folder->shownTitle().toStdString();
    }
    // A title is read from its start, so here the end is given up, and with it the word end that
    // closes the full title.
    EXPECT_TRUE(rows[2]->shownTitle().startsWith("Release plan ") && rows[2]->shownTitle().endsWith(ellipsis));
    EXPECT_EQ(rows[1]->text().trailing, "No sessions");
    EXPECT_TRUE(rows[1]->shownSecond().startsWith(ellipsis) && rows[1]->shownSecond().endsWith("-report")) << "a path keeps its end";

    // Selected: the session rows' selection, rounded and see-through, not a solid fill.
    const auto selectedRow = [&](int number) {
        // Moves the selection, renders, and then looks for the row that calls itself selected. It
        // gives null when the selection is on a session row, which is of the other class.
        switcher.selection.set(number);
        renderRows();
        for (auto* row : rowsNow()) {
            if (row->isSelected()) return row;
        }
        return static_cast<SwitcherRowView*>(nullptr);
    };
    for (int number : {0, 2}) {
        SCOPED_TRACE(number == 0 ? "a folder row" : "a page row");
        SwitcherRowView* selected = selectedRow(number);
        ASSERT_TRUE(selected);
        // A row of the same kind of widget that is not selected, to compare with: row 1 beside row
        // 0, and row 0 beside row 2.
        SwitcherRowView* other = rowsNow()[number == 0 ? 1 : 0];
        // Two pixels in at half height is inside the rounded shape but left of the symbol and the
        // texts, so the colour there is that of the background alone. The corner at 0, 0 lies
        // outside the curve and must look the same in both rows.
        const QPoint inside(2, selected->height() / 2);
        EXPECT_EQ(pixelOf(*selected, {0, 0}), pixelOf(*other, {0, 0})) << "the selection has square corners";
        EXPECT_NE(pixelOf(*selected, inside), pixelOf(*other, inside)) << "the row is not drawn selected";
        saveGrab(frame, number == 0 ? "switcher-long-folder-selected.png" : "switcher-long-page-selected.png");
    }
    switcher.selection.set(3);
    renderRows();
    SessionRowView* sessionRow = palette->rows()->findChild<SessionRowView*>();
    ASSERT_TRUE(sessionRow && sessionRow->row().isSelected);
    const QPoint inside(2, sessionRow->height() / 2);
    // The colour is taken now because selecting row 0 in the next step renders again and may
    // delete this session row.
    const QColor sessionFill = sessionRow->grab().toImage().pixelColor(inside);
    EXPECT_EQ(pixelOf(*selectedRow(0), inside), sessionFill) << "another selection than the session rows'";

    // One button each: its label, no children, and a press that acts as a plain click.
    rows = rowsNow();
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(rows[1]);
    ASSERT_TRUE(spoken);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    EXPECT_EQ(spoken->childCount(), 0);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), "Folder " + longName + ", ~/" + longName + ", no sessions");
    ASSERT_TRUE(spoken->actionInterface());
    EXPECT_TRUE(spoken->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing through accessibility passes the same flag as a plain click, and it reaches the
    // host exactly once.
    EXPECT_EQ(host->chosen, (std::vector<std::pair<std::string, bool>>{{switcher.folders.get()[1].id(), true}}));

    // The chip: a capsule, named for its folder and its computer.
    switcher.enter(there);
    auto* chip = palette->findChild<QWidget*>("folderChip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    // Three pixels in at half height lies on the capsule, while the corner lies outside its round
    // end. Equal colours would mean that nothing is drawn behind the chip.
    EXPECT_NE(pixelOf(*chip, {3, chip->height() / 2}), pixelOf(*chip, {0, 0})) << "the chip has no capsule";
    // The path is held to 240 pixels so that a long one leaves room for the search field, which is
    // why the spoken name has to carry the whole path.
    EXPECT_LE(palette->findChild<QLabel*>("folderChipPath")->width(), 240);
    EXPECT_EQ(chip->accessibleName().toStdString(), "Folder ~/" + longName + ", on build box") << "the whole path, not the cut one";
    EXPECT_EQ(palette->findChild<QLabel*>("folderChipMachine")->accessibleName().toStdString(), "build box · connected");
    EXPECT_TRUE(QTest::qWaitFor([&] { return chip->width() >= chip->sizeHint().width(); }, 2000)) << "the chip is squeezed";
    saveGrab(frame, "switcher-long-folder-chip.png");
    switcher.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->timers->sleepers() == 0; }, 10000));
}

// A folder, new-folder or page row draws the toolbar's symbol of its kind in the secondary ink,
// where the row's symbol stands, and nothing else there.
TEST(SwitcherRowView, DrawsTheToolbarsSymbolOfItsKind) {
    for (const std::string name : {"folder", "folder.badge.plus", "globe"}) {
        SCOPED_TRACE(name);
        SwitcherRowView::Text text;
        text.icon = name;
        text.title = "app";
        SwitcherRowView row(text, false, [](bool) {});
        row.resize(300, row.sizeHint().height());
        const QImage drawn = row.grab().toImage();
        // No symbol is drawn for this name, so the row comes out complete except for its icon and
        // serves as the ground for the expected picture.
        text.icon = "none";
        SwitcherRowView blank(text, false, [](bool) {});
        // Takes the first row's size and not a hint of its own, since images of different sizes
        // never compare equal.
        blank.resize(row.size());
        QImage expected = blank.grab().toImage();
        {
            // The painter lives in a block of its own, so it has finished with the image before
            // the comparison reads it.
            QPainter painter(&expected);
            const QIcon symbol = toolbarIcon(name, SessionRowView::secondaryText(row.palette()));
            // The symbol is 10 by 10, placed 8 from the left and 7 from the top, and fetched at
            // the row's device pixel ratio so that it is not scaled. As the whole pictures are
            // compared, a stray pixel elsewhere in the row fails the test too.
            painter.drawPixmap(QPoint(8, 4 + 3), symbol.pixmap(QSize(10, 10), row.devicePixelRatioF()));
        }
        EXPECT_EQ(drawn, expected);
        // Saved at three times the size for a person to look at; the check above has used the
        // unscaled picture.
        drawn.scaled(drawn.size() * 3).save(QString::fromStdString(::testing::TempDir() + "switcher-row-" + name + ".png"));
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
