/*
 * Checks the texts, tooltips, accessible names and sizes of the status bar and its items, from
 * functions that turn plain values into words up to live widgets fed by models. The wording tests
 * pass in a fixed locale, time zone or home folder, so that their expected strings hold on another
 * machine. The widget tests change a model or a notice, let the event loop run so that the widget
 * takes the change up, and then read the widget back. Notices end when a test moves a manual clock
 * forward, not by real time. HOME and the application font belong to the whole process, so the
 * tests that change them put the earlier value back at their end.
 */
#include "KestrowUI/Usage/PlanUsagePresentation.h"
#include "KestrowUI/Window/ArtifactItem.h"
#include "KestrowUI/Window/FrontArtifactsModel.h"
#include "KestrowUI/Window/GitSegment.h"
#include "KestrowUI/Terminal/ProgramCopies.h"
#include "KestrowUI/Window/ProgramCopyItem.h"
#include "KestrowUI/Machines/RemoteNotes.h"
#include "KestrowUI/Window/RemoteNoteItem.h"
#include "KestrowUI/Window/WindowStatusBar.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/AddedShape.h"
#include "tests/support/ManualAwaitableClock.h"
#include "KestrowUI/Machines/MachineSymbols.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <filesystem>

namespace kestrow::testing::appmodel {
namespace {

TEST(PlanUsagePresentation, TokensAndCostsAsTheStatusBarWordsThem) {
    // The pairs sit on the edges where the unit changes. 999 is written out, and thousands are
    // rounded to a whole k, so 1,500 gives 2k. 999,499 still rounds to 999k, but 999,500 would
    // become 1000k and so moves on to 1.0M. In the same way 9,950,000 would round to 10.0M, and
    // from there the decimal is dropped.
    struct Count { std::int64_t tokens; std::string text; };
    for (const Count& each : {Count{999, "999"}, Count{1500, "2k"}, Count{999'499, "999k"}, Count{999'500, "1.0M"},
                              Count{9'949'999, "9.9M"}, Count{9'950'000, "10M"}}) {
        EXPECT_EQ(PlanUsagePresentation::tokens(each.tokens), each.text) << each.tokens;
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Zero is a real amount and is written out, while 0.004 would round to the same $0.00 and so
    // reads as less than a cent. 250.4 loses its cents; 12.345 keeps two decimals.
    EXPECT_EQ(PlanUsagePresentation::cost(0, english), "$0.00");
    EXPECT_EQ(PlanUsagePresentation::cost(0.004, english), "<$0.01");
    EXPECT_EQ(PlanUsagePresentation::cost(250.4, english), "$250");
    EXPECT_EQ(PlanUsagePresentation::cost(12.345, english), "$12.35");

    SessionReport priced;
    priced.costUSD = 1.5;
    priced.contextUsedPercent = 41.5;
    // For a priced report, an unknown third argument is treated like true and gives no cost. An
    // explicit false is needed before the bar shows a sum.
    EXPECT_EQ(PlanUsagePresentation::sessionCost(priced, ProviderID::claude, std::nullopt, english), std::nullopt);
    EXPECT_EQ(PlanUsagePresentation::sessionCost(priced, ProviderID::claude, true, english), std::nullopt);
    const auto bill = PlanUsagePresentation::sessionCost(priced, ProviderID::claude, false, english);
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->text, "$1.50");
    // The share of the context window is rounded to a whole percent for the help: 41.5 becomes 42.
    EXPECT_TRUE(bill->help.ends_with(" 42% of the context window is in use."));

    SessionReport counted;
    // The text adds input and output alone: 12,000 + 1,500 = 13,500, shown as 14k. The 9,000 from
    // cache are already part of the input and the 300 reasoning tokens part of the output;
    // counting them again would make 22,800 and show 23k. The help breaks the numbers down in
    // full.
    counted.tokens = SessionReport::Tokens{12'000, 9'000, 1'500, 300};
    const auto tokens = PlanUsagePresentation::sessionCost(counted, ProviderID::codex, std::nullopt, english);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->text, "14k tokens");
    EXPECT_EQ(tokens->help, "This session's tokens, as Codex counts them: 12,000 in (9,000 from cache), 1,500 out (300 reasoning). "
                            "Codex puts no price on them.");
    // An empty report has neither a price nor tokens, so there is nothing to show even where a
    // cost would be allowed.
    EXPECT_EQ(PlanUsagePresentation::sessionCost(SessionReport{}, ProviderID::codex, false, english), std::nullopt);
}

TEST(GitSegment, EachFormOfTheObservation) {
    GitStatus status;
    status.repositoryName = "moorwick";
    status.head = GitHead::branch("main");
    // Both directories start out equal, which stands for the main checkout. The last status below
    // makes them differ, and that difference is what adds the word "worktree" to the text.
    status.gitDirectory = status.commonGitDirectory = "/work/moorwick/.git";
    // One and two changes of different kinds collapse into a single asterisk after the branch; the
    // numbers themselves don't appear in the text.
    status.changes = ChangeState::counted(GitChangeCounts{1, 0, 2, 0, true});
    EXPECT_EQ(GitSegment::face(GitObservation::of(status), false)->text, "moorwick · main*");
    status.changes = ChangeState::checking();
    const auto checking = GitSegment::face(GitObservation::of(status), false);
    EXPECT_EQ(checking->text, "moorwick · main");  // no mark while the changes are being checked
    // The text alone can't tell a check in progress from a clean tree, as neither carries a mark.
    // The flag is what keeps the two apart.
    EXPECT_TRUE(checking->checking);
    status.head = GitHead::detached("a1b2c3d");
    status.commonGitDirectory = "/work/moorwick/.git/worktrees/x";
    status.changes = ChangeState::clean();
    EXPECT_EQ(GitSegment::face(GitObservation::of(status), false)->text, "moorwick · detached at a1b2c3d · worktree");

    EXPECT_EQ(GitSegment::face(GitObservation::refused(""), false), (GitSegment::Face{"Git refused this repository", ""}));
    // The reason handed to the observation goes into the tooltip unchanged, so what Git reported
    // can still be read there.
    EXPECT_EQ(GitSegment::face(GitObservation::unavailable("git exited 128"), false)->tooltip, "git exited 128");
    EXPECT_EQ(GitSegment::face(GitObservation::noRepository(), false)->text, "No Git repository");
    EXPECT_EQ(GitSegment::face(GitObservation::noRepository(), true), std::nullopt);  // "Folder missing" says it
    EXPECT_EQ(GitSegment::face(GitObservation::gitNotFound(), false)->text, "Git not found");
}

TEST(WindowStatusBar, TheHomeFolderIsAbbreviatedOnlyWhole) {
    // Kept so that it can be put back below: the environment is shared by the process, and a later
    // test would otherwise read /home/ann as its home.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/ann");
    struct Case { std::string folder; std::string shown; };
    // The home must match up to the end of a path component. "/home/anna" begins with the same
    // characters as "/home/ann" but is another folder, so it stays whole.
    for (const Case& each : {Case{"/home/ann/src/moorwick", "~/src/moorwick"}, Case{"/home/anna/src", "/home/anna/src"}}) {
        SessionSummary session = summaryOf("claude:a");
        session.workingDirectory = each.folder;
        EXPECT_EQ(WindowStatusBar::items(session, WindowStatusBar::RunState::none).folder, each.shown) << each.folder;
    }
    qputenv("HOME", home);
}

// A folder on another computer is shortened against that computer's home, as the switcher shows
// it; with its home not known yet it reads whole.
TEST(WindowStatusBar, AComputersFolderIsAbbreviatedAgainstItsOwnHome) {
    const QByteArray home = qgetenv("HOME");
    // This computer's home is set to a folder that one of the cases uses on the other computer.
    // That case must stay whole, which shows that the local home plays no part for a session
    // elsewhere.
    qputenv("HOME", "/home/ann");
    struct Case {
        std::string folder;
        std::optional<std::string> machineHome;
        std::string shown;
    };
    // Trailing slashes are dropped from the folder and from the home before the two are compared,
    // so "/home/bo/" against "/home/bo/" is just "~". "/home/bob" is not inside "/home/bo".
    // Without a known home the path loses its slash and nothing else.
    for (const Case& each : {Case{"/home/bo/src/app/", std::string("/home/bo"), "~/src/app"},
                             Case{"/home/bo/", std::string("/home/bo/"), "~"},
                             Case{"/home/ann/src/", std::string("/home/bo"), "/home/ann/src"},
                             Case{"/home/bob/src/", std::string("/home/bo"), "/home/bob/src"},
                             Case{"/home/bo/src/", std::nullopt, "/home/bo/src"}}) {
        SessionSummary session = summaryOf("claude:a@a1b2c3d4e5f60718");
        // The part of the key after the @ is what puts the session on another computer. If it
        // stopped being read as one, the cases below would test a local folder instead, so the
        // test ends here.
        ASSERT_TRUE(session.machine());
        session.workingDirectory = each.folder;
        EXPECT_EQ(WindowStatusBar::items(session, WindowStatusBar::RunState::none, "walkbox", each.machineHome).folder, each.shown)
            << each.folder;
    }
    qputenv("HOME", home);
}

TEST(ProgramCopyItem, NamesTheSource) {
    Fixture f;
    // Without a runner there is no title to look up, and the source falls back to the general
    // word. An execution the runner doesn't know, further down, gives the same answer.
    EXPECT_EQ(ProgramCopyItem::source(nullptr, ExecutionID::random()), "A session");
    const Execution agent = execution(ExecutionHost::Tmux{"s", "a"});
    const Execution shell = execution(ExecutionHost::Tmux{"s", "shell"});
    f.runner->record(SessionRunner::Running{key("claude:a"), agent, "Fix the build"});
    // The shell is recorded under the session's key, so its source is looked up through that
    // session: it borrows the title "Fix the build" and says that it is a terminal beside it.
    ASSERT_TRUE(f.runner->shells.record(shell, nullptr, key("claude:a")));
    EXPECT_EQ(ProgramCopyItem::source(f.runner.get(), agent.id), "“Fix the build”");
    EXPECT_EQ(ProgramCopyItem::source(f.runner.get(), shell.id), "A terminal beside “Fix the build”");
    EXPECT_EQ(ProgramCopyItem::source(f.runner.get(), ExecutionID::random()), "A session");
    // Once the session's end is recorded its title is no longer used, but the shell is still known
    // to be a terminal. Its source becomes "A terminal" and not the "A session" given for an
    // unknown execution.
    f.runner->recordEnd(key("claude:a"), ExitStatus::exited(0));
    EXPECT_EQ(ProgramCopyItem::source(f.runner.get(), shell.id), "A terminal");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // One takes the singular; larger counts are grouped the way the given locale groups them.
    EXPECT_EQ(ProgramCopyItem::count(1, english), "1 character");
    EXPECT_EQ(ProgramCopyItem::count(1234, english), "1,234 characters");
}

TEST(ProgramCopyItem, AnnouncesEveryCopyAndShortensToTheWidthItIsGiven) {
    Fixture f;
    const Execution running = execution(ExecutionHost::Tmux{"s", "a"});
    f.runner->record(SessionRunner::Running{key("claude:a"), running, "Fix the build"});
    // With this clock the notice stays for as long as the checks need, and goes when the test
    // advances the time.
    ManualAwaitableClock clock;
    const auto copies = std::make_shared<ProgramCopies>(clock);
    std::vector<std::string> spoken;
    // The announcer writes into `spoken` by reference, so the list is declared before the item and
    // outlives it.
    ProgramCopyItem item(f.runner, copies.get(), Announcer{[&](const std::string& text) { spoken.push_back(text); }});
    copies->note(running.id, 12);
    // Each note gets its own turn of the event loop, so that the item meets the two equal notices
    // one after the other and speaks both.
    QCoreApplication::processEvents();
    copies->note(running.id, 12);  // the same words again: a new notice, spoken again
    QCoreApplication::processEvents();
    EXPECT_EQ(spoken, (std::vector<std::string>(2, "“Fix the build” copied 12 characters to the clipboard.")));
    EXPECT_TRUE(item.isVisible());

    // Widths are measured in the item's own font, so the steps below hold whatever font the test
    // machine uses.
    const QFontMetrics metrics = item.fontMetrics();
    // Each width fits one form exactly beside the symbol: the longer forms go first, the symbol stays.
    const int symbol = item.indent();
    for (const QString& form : {QString("“Fix the build” copied 12 characters"), QString("Copied 12 characters"), QString("Copied"),
                                QString()}) {
        item.resize(symbol + metrics.horizontalAdvance(form), item.height());
        EXPECT_EQ(item.text(), form);
    }
    // The last width left no visible text at all, yet the accessible name and the tooltip still
    // give the whole sentence. Shortening touches the drawn text and not what is spoken or shown
    // as help.
    EXPECT_EQ(item.accessibleName(), "“Fix the build” copied 12 characters to the clipboard");
    EXPECT_TRUE(item.toolTip().startsWith("A program in “Fix the build” put text on the clipboard."));

    // Moving the clock by the notice's full duration ends it. The code that waits on the clock may
    // need some turns of the event loop to go on, so the test polls with a limit before it looks
    // at the item.
    clock.advance(ProgramCopies::duration);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !copies->latest().has_value(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(item.isHidden());
}

}  // namespace
}  // namespace kestrow::testing::appmodel

namespace kestrow::testing::appmodel {
namespace {

// Builds a page from its address and title. Left alone, the defaults make a page without a date
// that counts as published; passing true marks one that the session opened.
SessionArtifact page(const std::string& url, const std::string& title, std::optional<Date> at = std::nullopt,
                     bool opened = false) {
    return SessionArtifact{url, title, at, opened};
}

TEST(ArtifactItem, WordsOneOrSeveralPages) {
    const QTimeZone utc = QTimeZone::utc();
    // A fixed present of 262,800 hours, exactly 10,950 days, read in UTC below. 24 hours earlier
    // is then the day before wherever and whenever the test runs, so "Yesterday" is stable.
    const Date now = Date{std::chrono::hours(24 * 365 * 30)};
    const ArtifactItem::Wording wording{now, utc, QLocale(QLocale::English, QLocale::UnitedStates)};
    const SessionArtifact dated = page("https://claude.ai/public/artifacts/a", "Release notes", now - std::chrono::hours(24));
    const SessionArtifact bare = page("https://claude.ai/public/artifacts/b", "Parser sketch");
    const SessionArtifact opened = page("https://claude.ai/public/artifacts/c", "Timeline", std::nullopt, true);

    EXPECT_EQ(ArtifactItem::menuTitle(dated, wording), "Release notes \u2014 Yesterday");
    EXPECT_EQ(ArtifactItem::menuTitle(bare, wording), "Parser sketch");
    // A single page gets its title, date, address and what a click does, one to a line. The page
    // without a date simply has no date line.
    EXPECT_EQ(ArtifactItem::help({dated}, wording),
              "Release notes\nPublished Yesterday\nhttps://claude.ai/public/artifacts/a\nClick to open it in your browser.");
    EXPECT_EQ(ArtifactItem::help({bare}, wording),
              "Parser sketch\nhttps://claude.ai/public/artifacts/b\nClick to open it in your browser.");
    EXPECT_EQ(ArtifactItem::help({dated, bare}, wording),
              "2 artifacts this session published. Click to choose one to open in your browser.");
    // With several pages the help gives their number and no titles. One page that was opened is
    // enough to change "published" into "published or opened".
    EXPECT_EQ(ArtifactItem::help({dated, opened}, wording),
              "2 artifacts this session published or opened. Click to choose one to open in your browser.");
    EXPECT_EQ(ArtifactItem::accessibleLabel({dated}), "Artifact Release notes");
    EXPECT_EQ(ArtifactItem::accessibleLabel({dated, bare, opened}), "3 artifacts, the newest Release notes");
    // Takes the number of all pages and takes off the one already named: 3 gives "+2", and 1
    // leaves nobody to mention.
    EXPECT_EQ(ArtifactItem::othersMark(1), "");
    EXPECT_EQ(ArtifactItem::othersMark(3), "+2");
}

// A page's title is the agent's text: its bidirectional controls are dropped and a NUL shows as a
// space wherever the item shows it (drawn, in its menu beside the program's own dates, in its
// tooltip and spoken), so nothing in it can turn the item's own words around or cut them.
TEST(ArtifactItem, APageTitleIsShownAsTheRowsShowOutsideText) {
    Fixture f;
    auto model = std::make_shared<FrontArtifactsModel>(f.store, f.wallClock);
    QWidget bar;
    // The item is a child of `bar`, which deletes it; the test keeps a plain pointer and must not
    // delete it.
    auto* item = new ArtifactItem(model, &bar);
    const std::string address = "https://claude.ai/public/artifacts/";
    const SessionArtifact turned = page(address + "a", "notes-\u202Etail", model->now() - std::chrono::hours(24));
    // The length is given because the text holds a NUL, at which a plain literal would end after
    // "left". It counts bytes: 4 + 1 + 5 + 1 for "left", the NUL, "right" and the space, 3 for
    // U+2067 in UTF-8 and 4 for "side" make 18.
    const SessionArtifact cut = page(address + "b", std::string("left\0right \u2067side", 18));

    model->artifacts.set({turned, cut});
    QCoreApplication::processEvents();
    EXPECT_EQ(item->accessibleName().toStdString(), "2 artifacts, the newest notes-tail");
    const auto items = item->menuItems({model->now()});
    // Two pages, a separator and the "Copy Link" submenu. The submenu lists the pages again, by
    // title without the date.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].title, "notes-tail \u2014 Yesterday");
    EXPECT_EQ(items[1].title, "left right side");
    ASSERT_EQ(items[3].submenu.size(), 2u);
    EXPECT_EQ(items[3].submenu[0].title, "notes-tail");
    item->resize(item->sizeHint());
    saveGrab(*item, "artifact-item-with-controls-in-its-title.png");

    // With two pages the tooltip holds a count and no title, so the list is cut to one page to see
    // the cleaned title there.
    model->artifacts.set({turned});
    QCoreApplication::processEvents();
    EXPECT_TRUE(item->toolTip().startsWith("notes-tail\nPublished Yesterday\n")) << item->toolTip().toStdString();
    EXPECT_EQ(item->accessibleName().toStdString(), "Artifact notes-tail");
}

// A page the agent publishes comes into the status bar under the session without changing the
// bar's height, so the terminal above is not resized for it.
TEST(ArtifactItem, APageShownLeavesTheStatusBarsHeightAsItWas) {
    Fixture f;
    auto model = std::make_shared<FrontArtifactsModel>(f.store, f.wallClock);
    ManualAwaitableClock timers;
    WindowStatusBar bar(timers, [] { return Date{}; });
    auto* item = new ArtifactItem(model, &bar);
    bar.addLeading(item);
    bar.show({.folder = "~/p", .runState = "Running", .agent = "Claude Code"});
    bar.resize(680, bar.sizeHint().height());
    // The status bar has its own `show` that takes items, which hides the one inherited from
    // QWidget. The base class has to be named to put the bar on screen.
    bar.QWidget::show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.isVisible(); }, 10000));
    // Lays the bar out now instead of when Qt next gets to it, so that the height below is the
    // settled one. The item is already in the bar, still without pages.
    bar.layout()->activate();
    const int barHeight = bar.sizeHint().height();

    model->artifacts.set({page("https://claude.ai/public/artifacts/a", "Release notes", model->now())});
    // The accessible name is filled once the item has taken the page from the model. Measuring
    // earlier could compare the bar with itself unchanged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item->accessibleName().isEmpty(); }, 10000));
    bar.layout()->activate();
    EXPECT_EQ(bar.sizeHint().height(), barHeight) << "the bar grew for the page";
    saveGrab(bar, "status-bar-with-a-published-page.png");
    EXPECT_LE(item->sizeHint().height(), bar.contentsRect().height());
}

TEST(ArtifactItem, OpensAndCopiesOnlyTheAgentsOwnPages) {
    Fixture f;
    auto model = std::make_shared<FrontArtifactsModel>(f.store, f.wallClock);
    std::vector<std::string> opened;
    // Links go into a list instead of to a browser, so the test can tell which addresses were let
    // through.
    model->window.openLink = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    QWidget bar;
    auto* item = new ArtifactItem(model, &bar);
    EXPECT_TRUE(item->isHidden()) << "no pages, no item";

    const std::string ours = "https://claude.ai/public/artifacts/a";
    // The title is over 200 wide letters long, so the item's width limit decides its size hint and
    // not the text.
    model->artifacts.set({page(ours, std::string(200, 'w') + " long title")});
    QCoreApplication::processEvents();
    EXPECT_FALSE(item->isHidden());
    EXPECT_LE(item->sizeHint().width(), ArtifactItem::widest);
    item->click();
    EXPECT_EQ(opened, std::vector<std::string>{ours});

    // A marker text: if it is still there after the copy actions below, none of them wrote to the
    // clipboard.
    QGuiApplication::clipboard()->setText("kept");
    // The page of another site comes first, so the two entries of the context menu act on it as
    // well. Had they acted on the second page, the number of opened links would rise to 2.
    model->artifacts.set({page("https://example.com/a", "Elsewhere"), page(ours, "Ours")});
    QCoreApplication::processEvents();
    item->resize(item->sizeHint());
    saveGrab(*item, "artifact-item.png");
    const auto items = item->menuItems({model->now()});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].title, "Elsewhere");
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].title, "Copy Link");
    ASSERT_EQ(items[3].submenu.size(), 2u);
    // The foreign page is still listed and its entries can be chosen; the refusal happens when the
    // action runs.
    items[0].action();
    items[3].submenu[0].action();
    const auto context = item->contextItems();
    ASSERT_EQ(context.size(), 2u);
    context[0].action();
    context[1].action();
    EXPECT_EQ(opened.size(), 1u) << "a page of another site is never opened";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept") << "nor copied";
    // The same kind of entry works for the second page, so the marker survived above because the
    // address was refused and not because copying does nothing. This has to come after that check,
    // as it replaces the marker.
    items[3].submenu[1].action();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), ours);
}

TEST(WindowStatusBar, AMissingFolderIsSaidOnceAndTheFolderCarriesItsWholePath) {
    SessionSummary session = summaryOf("claude:a");
    session.workingDirectory = "/srv/builds/parser/";
    session.project = ProjectRef{"/srv/builds/parser/"};
    auto items = WindowStatusBar::items(session, WindowStatusBar::RunState::none);
    EXPECT_EQ(items.folderHelp, "/srv/builds/parser");
    EXPECT_FALSE(items.folderMissing);
    // The project is the same apart from this flag, so the change from false to true in the items
    // comes from the flag alone.
    auto gone = *session.project;
    gone.isMissing = true;
    session.project = gone;
    items = WindowStatusBar::items(session, WindowStatusBar::RunState::none);
    EXPECT_TRUE(items.folderMissing);

    ManualAwaitableClock timers;
    WindowStatusBar bar(timers, [] { return Date{}; });
    bar.show(items);
    // With no repository and the folder missing, the Git segment has nothing to say, and the
    // folder's own label is left as the one place that tells of it. The labels are found by object
    // name, so renaming one there breaks the lookups here.
    bar.showGit(GitObservation::noRepository(), true);
    EXPECT_FALSE(bar.findChild<QLabel*>("statusFolderMissing")->isHidden());
    EXPECT_EQ(bar.findChild<QLabel*>("statusFolder")->toolTip(), "/srv/builds/parser");
}

// A short folder reads whole wherever the bar has room for it, at every size of the desktop's
// font: the bar cuts only a folder that does not fit. Its padding is 10 at the sides and 4 above
// and below.
TEST(WindowStatusBar, AFolderThatFitsIsNeverCut) {
    ManualAwaitableClock timers;
    const QFont desktop = QApplication::font();
    for (const double points : {8.0, 9.0, 10.0, 11.0, 12.5, 14.0}) {
        QFont font = desktop;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // A fresh bar for each size, made after the application font is set, so that it is built
        // and measured in that font.
        WindowStatusBar bar(timers, [] { return Date{}; });
        EXPECT_EQ(bar.layout()->contentsMargins(), QMargins(10, 4, 10, 4));
        bar.resize(1600, 28);
        bar.QWidget::show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        // One bar shows all these folders in turn, so a long folder also follows a short one, as
        // the Cyrillic path follows "~/a". Room measured for the previous text would show up as a
        // cut.
        for (const std::string folder : {"~/rproj", "~/src/moorwick", "~/work/api", "/srv/builds/parser", "~/notes", "~/a",
                                         "~/Документы/отчёт", "~/projects/web-app", "/tmp/x1", "~/proj_2027"}) {
            SCOPED_TRACE(folder + " at " + std::to_string(points) + " points");
            bar.show({.folder = folder, .runState = "Running", .agent = "Claude Code"});
            // Gives the label the width for its new text before the text is read back. Without it
            // the label could still have the size of the previous folder.
            bar.layout()->activate();
            const auto* shown = bar.findChild<QLabel*>("statusFolder");
            EXPECT_EQ(shown->text().toStdString(), folder);
        }
    }
    QApplication::setFont(desktop);
}

// The folder of a session on another computer is led by that computer's own icon, in its badge's
// look, as the rows and tabs draw it; its help is the folder's, which names the computer.
TEST(WindowStatusBar, TheFolderOnAComputerIsLedByItsIcon) {
    SessionSummary session = summaryOf("claude:a");
    session.workingDirectory = "/srv/builds/parser/";
    auto items = WindowStatusBar::items(session, WindowStatusBar::RunState::none);
    // Stands for the help of a session elsewhere, which names the computer before the path. The
    // icon must repeat this text and not the badge's own "not connected" line.
    items.folderHelp = "build-box: /srv/builds/parser";
    ManualAwaitableClock timers;
    WindowStatusBar bar(timers, [] { return Date{}; });
    bar.resize(600, 24);
    bar.show(items);
    bar.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const auto* icon = bar.findChild<QLabel*>("statusFolderMachine");
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isHidden()) << "a folder on this computer has no icon";

    const MachineID machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    for (const auto look : {MachineBadge::Look::plain, MachineBadge::Look::dimmedWithBadge}) {
        items.machine = MachineBadge{machine, "build-box", "server.rack", look, "build-box · not connected"};
        // The same bar is shown new items, and its icon label is kept and turned visible; the
        // pointer found earlier stays in use.
        bar.show(items);
        const auto* shownFolder = bar.findChild<QLabel*>("statusFolder");
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownFolder->width() >= shownFolder->sizeHint().width(); }, 2000))
            << "the folder is cut though the bar has room";
        ASSERT_FALSE(icon->isHidden());
        EXPECT_EQ(icon->toolTip(), "build-box: /srv/builds/parser");
        const auto* folder = bar.findChild<QLabel*>("statusFolder");
        // The icon's rectangle is mapped into the bar's coordinates, because the grab below is an
        // image of the whole bar.
        const QRect place(icon->mapTo(&bar, QPoint(0, 0)), icon->size());
        EXPECT_LT(place.right(), folder->mapTo(&bar, QPoint(0, 0)).x()) << "the icon leads the folder";
        const QPixmap expected = MachineSymbols::badgePixmap(*items.machine, WindowStatusBar::folderMachineIconSize,
                                                             bar.palette().color(QPalette::PlaceholderText));
        const QImage grab = bar.grab().toImage();
        EXPECT_TRUE(drawsAt(grab, place, [&](QPainter& p) {
            // The label may be taller than the picture, which is centred in it from top to bottom;
            // the expected drawing uses the same offset.
            p.drawPixmap(place.left(), place.top() + (place.height() - expected.height()) / 2, expected);
        }));
        std::filesystem::create_directories("screenshots");
        if (look == MachineBadge::Look::dimmedWithBadge) grab.scaled(grab.width() * 3, grab.height() * 3).save("screenshots/status-bar-folder-on-a-computer.png");
    }
}

// A note takes the room the bar has beside its other items, and is cut in the middle only when
// there is too little; its help is always the whole note.
TEST(RemoteNoteItem, ANoteIsCutInTheMiddleOnlyWhenTheBarHasNoRoomForIt) {
    auto clock = std::make_shared<ManualAwaitableClock>();
    auto notes = RemoteNotes::make(clock);
    QWidget bar;
    auto* row = new QHBoxLayout(&bar);
    // An empty widget with stretch takes the spare room, so the note gets its width from what it
    // asks for itself and not because it is the one widget that can grow.
    row->addWidget(new QWidget(&bar), 1);
    auto* item = new RemoteNoteItem(notes, &bar);
    row->addWidget(item);
    row->addWidget(new QLabel("Running", &bar));
    const QString text = "A file on this computer can't be handed to a session on build-box yet.";
    notes->note(text.toStdString());
    // The same note is shown wide first and narrow second, so the narrow pass also checks that a
    // text already shown whole is cut again when the bar shrinks.
    for (const int width : {1200, 280}) {
        SCOPED_TRACE(width);
        bar.resize(width, 24);
        bar.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->isVisible() && item->toolTip() == text; }, 10000));
        bar.layout()->activate();
        if (width == 1200) {
            EXPECT_EQ(item->text(), text);
            continue;
        }
        EXPECT_GE(item->width(), RemoteNoteItem::narrowest);
        // U+2026 is the ellipsis. The start and the end both survive around it, which shows that
        // the cut is in the middle.
        EXPECT_TRUE(item->text().startsWith("A file") && item->text().endsWith("yet.") && item->text().contains(QChar(0x2026)))
            << item->text().toStdString();
        EXPECT_LE(item->fontMetrics().horizontalAdvance(item->text()), item->contentsRect().width());
    }
    clock->advance(notes->duration);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !item->isVisible(); }, 10000)) << "the note leaves by itself";
}

}  // namespace
}  // namespace kestrow::testing::appmodel
