/*
 * Checks what session rows, session menus and the filter bar show for given inputs. Row tests fill
 * SessionRow::Inputs, let SessionRow::make turn them into texts and flags for a fixed moment, and
 * in two cases paint the result into an image and look for a symbol's shape. Menu tests set up a
 * RecordingHost first, build the items from it, compare the visible titles in order, then run an
 * action and read what the host recorded. A built menu is a snapshot, so it is built again after
 * the host or session changes.
 */
#include "KestrowUI/Sessions/SessionActions.h"
#include "KestrowUI/Sessions/SessionRow.h"
#include "KestrowUI/Sessions/FilterBar.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/support/AddedShape.h"

#include <QPainter>
#include <QPalette>

#include <filesystem>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Kind = ShownState::Kind;
// A fixed moment, 20000 whole days after the clock's epoch. It is passed to SessionRow::make by
// hand, so the ages in the expected texts don't depend on when the tests run.
const Date now = Date(std::chrono::hours(24 * 20000));

// Baseline that the cases alter. The id shows up in the key, the name and the folder, so "a" gives
// "Name a" and "/work/a". The activity lies 30 seconds back, under the one-minute limit, which is
// why untouched rows read "now".
SessionSummary session(const std::string& id) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, id)};
    summary.displayName = "Name " + id;
    summary.origin = SessionOrigin::interactive;
    summary.lastActivityAt = now - std::chrono::seconds(30);
    summary.workingDirectory = "/work/" + id;
    return summary;
}

TEST(SessionRows, IndicatorLabelAndOpacityFollowWhatIsKnown) {
    const MachineBadge box{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "box", "desktopcomputer", MachineBadge::Look::plain, ""};
    struct Case {
        const char* name;
        SessionRow::Inputs in;
        std::string symbol;
        bool ring;
        double opacity;
        std::string spoken;  // the state part of the spoken label
    };
    // Gives each case a fresh baseline and applies its change at once, so a case states just what
    // differs and nothing leaks into the next one.
    auto in = [](auto&& change) {
        SessionRow::Inputs inputs{session("a")};
        change(inputs);
        return inputs;
    };
    // Several cases set competing inputs to pin down which one wins. An unknown running state
    // beats both isRunning and a pending question, and an attention in the status beats the one in
    // the activity report. A question also beats the running state it arrives with. Waiting for
    // input is a ring once seen and a filled symbol while unread. A status of unknown is not the
    // same as isRunningStateUnknown: the first stays a faint circle at 0.25, the second is a ring
    // at full opacity.
    const Case cases[] = {
        {"not running", in([](auto&) {}), "circle", false, 0.25, ""},
        {"running, nothing reported", in([](auto& i) { i.isRunning = true; }), "play.circle.fill", false, 1.0, "Running"},
        {"waiting, seen", in([](auto& i) { i.isRunning = true; i.activity = ActivityReport{ShownState::of(Kind::waitingForInput)}; }),
         "ellipsis.circle", true, 1.0, "Waiting for input"},
        {"waiting, unread", in([](auto& i) { i.isRunning = true; i.hasUnreadTurn = true; i.activity = ActivityReport{ShownState::of(Kind::waitingForInput)}; }),
         "ellipsis.circle.fill", false, 1.0, "Waiting for input, unread"},
        {"question", in([](auto& i) { i.isRunning = true; i.activity = ActivityReport{ShownState::of(Kind::running), Attention::question}; }),
         "questionmark.circle.fill", false, 1.0, "Needs an answer"},
        {"unknown here", in([](auto& i) { i.isRunningStateUnknown = true; i.isRunning = true; i.activity = ActivityReport{ShownState::of(Kind::running), Attention::question}; }),
         "circle", true, 1.0, "Whether this session is running is unknown until its computer answers."},
        {"unknown on a machine", in([&](auto& i) { i.isRunningStateUnknown = true; i.machine = box; }),
         "circle", true, 1.0, "Whether this session is running is unknown until box answers."},
        {"elsewhere here", in([](auto& i) { i.isRunningElsewhere = true; }), "arrow.up.forward.circle.fill", false, 1.0, "Running externally"},
        {"elsewhere on a machine", in([&](auto& i) { i.isRunningElsewhere = true; i.machine = box; }),
         "arrow.up.forward.circle.fill", false, 1.0, "Running on box outside Moorwick"},
        {"a status of unknown", in([](auto& i) { i.status = SessionStatus{ShownState::of(Kind::unknown)}; }), "circle", false, 0.25, "Unknown"},
        {"the status's attention wins", in([](auto& i) { i.isRunning = true; i.status = SessionStatus{ShownState::of(Kind::idle), SessionStatus::Grade::inferred, Attention::permissionRequest}; i.activity = ActivityReport{ShownState::of(Kind::running), Attention::question}; }),
         "exclamationmark.circle.fill", false, 1.0, "Needs permission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = SessionRow::make(c.in, now);
        EXPECT_EQ(row.indicatorSymbol, c.symbol);
        EXPECT_EQ(row.isRing, c.ring);
        // Exact comparison of doubles works here because 0.25 and 1.0 have exact binary forms; a
        // value such as 0.3 could differ in its last bit if it were calculated.
        EXPECT_EQ(row.indicatorOpacity, c.opacity);
        // Rebuilds the whole label from its parts in spoken order: name, provider, state, machine,
        // time. The machine part is expected even when the state already names the box, so
        // "unknown on a machine" ends in "until box answers., on box, now".
        std::string expected = "Name a, Claude Code, ";
        // No state means the part is left out together with its comma, as in "not running", where
        // the provider is followed directly by "now".
        if (!c.spoken.empty()) expected += c.spoken + ", ";
        if (c.in.machine) expected += "on box, ";
        expected += "now";
        EXPECT_EQ(row.accessibilityLabel, expected);
    }
}

// One Inputs value is changed step by step, so later expectations depend on the earlier
// assignments; moving a step changes what the ones after it see.
TEST(SessionRows, TimesDetailsAndProjects) {
    SessionRow::Inputs in{session("a")};
    // Activity five seconds in the future must still read "now" and not give a negative age.
    in.session.lastActivityAt = now + std::chrono::seconds(5);
    EXPECT_EQ(SessionRow::make(in, now).timeText, "now");
    // The two sides of the limit: 59 seconds is still "now", 60 seconds is the first "1 min. ago".
    in.session.lastActivityAt = now - std::chrono::seconds(59);
    EXPECT_EQ(SessionRow::make(in, now).timeText, "now");
    in.session.lastActivityAt = now - std::chrono::seconds(60);
    EXPECT_EQ(SessionRow::make(in, now).timeText, "1 min. ago");
    in.session.segmentCount = 2;
    // The spaces around the query are trimmed, while the two spaces after "2 segments" are the
    // separator between the parts.
    in.session.lastQuery = "  fix it ";
    EXPECT_EQ(SessionRow::make(in, now).detailText, "2 segments  fix it");
    // Set but empty differs from not set: lastQuery still holds "fix it", yet it must not come
    // back.
    in.snippet = "";
    EXPECT_EQ(SessionRow::make(in, now).detailText, "2 segments  ") << "an empty snippet still replaces the preview";
    in.projectNames = {"Alpha"};
    in.session.isPinned = true;
    const auto row = SessionRow::make(in, now);
    EXPECT_TRUE(row.titleIsBold);
    // Projects come before the pin, and the time comes last. Segment count and snippet are not
    // spoken, and there is no state part because the session isn't running.
    EXPECT_EQ(row.accessibilityLabel, "Name a, Claude Code, in Alpha, Pinned, 1 min. ago");
    EXPECT_EQ(row.help, "Name a\n/work/a") << "the full title first, then the folder";
}

// Lists what a person would see: the items pass through visibleMenuItems first, and a separator
// becomes "-", so one comparison covers titles, order and grouping.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> result;
    for (const auto* item : visibleMenuItems(items)) result.push_back(item->separator ? "-" : item->title);
    return result;
}

// Looks through the unfiltered items and returns the first with that title, or null. The pointer
// leads into the caller's vector and is good only as long as that vector lives unchanged.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
    }
    return nullptr;
}

// A session on another computer is told in its title line by that computer's own icon alone,
// before the date, where the name is never cut for it; its help names the computer.
TEST(SessionRows, ASessionOnAComputerAddsOnlyItsIconToTheTitleLine) {
    const MachineBadge box{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "build box", "server.rack", MachineBadge::Look::dimmedWithBadge,
                           "build box · not connected"};
    // Both pictures are painted from this one summary, so the machine is the sole difference
    // between them.
    const SessionSummary shown = session("a");
    const auto grab = [&](const std::optional<MachineBadge>& machine) {
        SessionRow::Inputs inputs{shown};
        inputs.machine = machine;
        const SessionRow row = SessionRow::make(inputs, now);
        QImage image(360, 60, QImage::Format_ARGB32_Premultiplied);
        QPalette palette;
        // A new QImage has undefined pixels. Without the fill the two pictures could differ where
        // nothing was painted.
        image.fill(palette.color(QPalette::Base));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        SessionRowView::paint(painter, QRectF(0, 4, 360, 52), shown, row, QFont(), palette);
        return image;
    };
    const QImage with = grab(box);
    // Goes through a QPixmap, which Qt allows only once a QGuiApplication exists.
    const QImage icon = MachineSymbols::badgePixmap(box, 11, Qt::black).toImage();
    EXPECT_TRUE(testing::addsShapeOf(grab(std::nullopt), with, icon)) << "the icon and nothing more";
    // QImage::save doesn't create folders. The picture is for people to look at; its saving is not
    // checked.
    std::filesystem::create_directories("screenshots");
    with.scaled(with.width() * 3, with.height() * 3).save("screenshots/session-row-on-a-computer.png");
}

// What a session waits on the person for is drawn as that attention's own symbol, in the title
// line of a list row and before the caption of a row standing alone.
TEST(SessionRows, AnAttentionIsDrawnAsItsOwnSymbol) {
    const SessionSummary shown = session("a");
    for (const bool caption : {false, true}) {
        for (const Attention attention : {Attention::question, Attention::permissionRequest, Attention::unexpectedEnd}) {
            SCOPED_TRACE(attentionText(attention) + (caption ? ", caption" : ", title line"));
            SessionRow::Inputs inputs{shown};
            inputs.showsStateCaption = caption;
            // The state is idle and the session isn't marked as running, so the symbol looked for
            // can come only from the attention.
            inputs.status = SessionStatus{ShownState::of(Kind::idle), SessionStatus::Grade::confirmed, attention};
            const SessionRow row = SessionRow::make(inputs, now);
            QImage image(360, 60, QImage::Format_ARGB32_Premultiplied);
            QPalette palette;
            image.fill(palette.color(QPalette::Base));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            SessionRowView::paint(painter, QRectF(0, 4, 360, 52), shown, row, QFont(), palette);
            // Finishes painting before the pixels are read below.
            painter.end();
            // Found wherever it stands: a box of the symbol's size that shows it over the row's ground.
            const std::string symbol = attentionSymbol(attention);
            // Resolved with the palette the row was painted with; the exact pixel comparison below
            // relies on that.
            const QColor colour = resolvedColor(attentionColor(attention), palette);
            bool found = false;
            // Tries each top-left corner whose 10 by 10 box fits the 360 by 60 image: y runs from
            // 0 to 50 and x from 0 to 350. The condition on found ends both loops at the first
            // match.
            for (int y = 0; y + 10 <= image.height() && !found; ++y) {
                for (int x = 0; x + 10 <= image.width() && !found; ++x) {
                    // A cheap test that spares most of the nearly 18000 positions the costly
                    // drawing comparison. It requires the pixel 2 across and 5 down to have the
                    // symbol's exact colour, so a symbol without solid colour there would never be
                    // found.
                    if (image.pixel(x + 2, y + 5) != colour.rgba()) continue;  // inside the symbol's disc
                    found = testing::drawsAt(image, QRectF(x, y, 10, 10), [&](QPainter& p) { MachineSymbols::paint(p, QRectF(x, y, 10, 10), symbol, colour); });
                }
            }
            EXPECT_TRUE(found);
            // Keeps one of the six combinations as a picture, enlarged to 1080 by 180.
            if (caption && attention == Attention::question) image.scaled(image.width() * 3, image.height() * 3).save("screenshots/session-row-asks-a-question.png");
        }
    }
}

TEST(SessionMenus, TheSingleFormFollowsRunningMachineAndName) {
    testing::RecordingHost host;
    auto a = session("a");
    auto items = SessionActions::menu(host, a, true);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Open in New Window", "-", "Rename\u2026", "Pin", "Archive", "Projects", "-", "Resume",
                                                       "-", "Show Folder in Files", "Copy Session ID"}))
        << "without a runner nothing runs: Resume and Archive are enabled, no new session";
    find(items, "Copy Session ID")->action();
    EXPECT_EQ(host.copied, "a");

    // Changes host and session together to get the long form. Against the first list, Restart and
    // Stop take the place of Resume, and entries appear for a new session, the automatic name,
    // locating the folder and the attach command.
    host.runner = true;
    host.running.insert(a.key);
    host.attach = "tmux attach -t x";
    ProjectRef project;
    project.path = "/work/a";
    a.project = project;
    a.displayNameSource = SessionSummary::DisplayNameSource::userName;
    a.availability = SessionAvailability::folderMissing;
    items = SessionActions::menu(host, a, true);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Open in New Window", "New Session in This Folder\u2026", "-", "Rename\u2026",
                                                       "Use the Automatic Name", "Pin", "Archive", "Projects", "-", "Restart Process",
                                                       "Stop Process\u2026", "-", "Show Folder in Files", "Locate Folder\u2026",
                                                       "Copy Session ID", "Copy Attach Command"}));
    EXPECT_FALSE(find(items, "Archive")->enabled) << "a running session cannot be archived";
    EXPECT_TRUE(find(items, "Restart Process")->help.empty());
    EXPECT_EQ(find(items, "Open in New Window")->help, "Opens this session in a window of its own. It never stops the process.");
    EXPECT_EQ(find(items, "Copy Attach Command")->help,
              "Copies a command that shows this session in any terminal. Moorwick keeps showing it too.");
    // The menu is a temporary that lives until the comparison is done, so reading help through the
    // pointer works here; keeping the pointer for a later line would not.
    EXPECT_EQ(find(SessionActions::menu(host, a, false, true), "Open in Grid")->help,
              "Opens this session in a window of its own, filling the display.");

    // A refusal says why, as the menu bar's items do.
    host.restarts.refused = "Claude Code never reached its first turn, so there is nothing to resume";
    items = SessionActions::menu(host, a, true);
    EXPECT_FALSE(find(items, "Restart Process")->enabled);
    // The host gives the reason without a full stop and the menu adds it. When nothing is refused,
    // this same help is empty, as checked above.
    EXPECT_EQ(find(items, "Restart Process")->help, *host.restarts.refused + ".");
    // Resume is offered only for a session that isn't running, so the running set is emptied
    // before its blocked form is checked.
    host.running.clear();
    host.blockedResume = "Claude Code isn't installed";
    items = SessionActions::menu(host, a, true);
    EXPECT_FALSE(find(items, "Resume")->enabled);
    EXPECT_EQ(find(items, "Resume")->help, "Claude Code isn't installed.");
    host.running.insert(a.key);
    host.restarts.refused.reset();
    host.blockedResume.reset();

    auto remote = session("r");
    // Qualifying the key with a machine makes this a session on another computer, whose menu
    // offers the folder's path to copy.
    remote.key = remote.key.qualified(MachineID::fromRawValue("a1b2c3d4e5f60718"));
    items = SessionActions::menu(host, remote, false);
    // Stops the test if the entry is absent, since the next line dereferences the pointer.
    ASSERT_TRUE(find(items, "Copy Folder Path"));
    find(items, "Copy Folder Path")->action();
    EXPECT_EQ(host.copied, "/work/r");
}

TEST(SessionMenus, TheBulkFormCountsAndLeavesRunningSessionsOut) {
    testing::RecordingHost host;
    host.runner = true;
    auto pinned = session("p");
    pinned.isPinned = true;
    auto runs = session("r");
    host.running.insert(runs.key);
    auto idle = session("i");
    auto gone = session("g");
    gone.isArchived = true;
    host.selected = {pinned, runs, idle, gone};
    host.selection = {pinned.key, runs.key, idle.key, gone.key};
    // Opened on a selected row, so all four sessions count. Pin covers 3, leaving out the one
    // already pinned but including the archived one. Archive covers 2, without the running and the
    // archived one, and Unarchive covers 1.
    auto items = SessionActions::menu(host, idle, true);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Pin 3 Sessions", "Projects", "-", "Archive 2 Sessions",
                                                       "1 running session stays on the list", "Unarchive 1 Session"}));
    find(items, "Archive 2 Sessions")->action();
    // Must stop on a wrong size, because the next lines index the list. They expect the order of
    // the selection.
    ASSERT_EQ(host.archived.size(), 2u);
    EXPECT_EQ(host.archived[0].key, pinned.key);
    EXPECT_EQ(host.archived[1].key, idle.key);

    // A right-click outside the selection acts on that row alone.
    EXPECT_EQ(SessionActions::targets(host, session("other"), true).size(), 1u);
    // With false the selection is not consulted, although this row belongs to it.
    EXPECT_EQ(SessionActions::targets(host, idle, false).size(), 1u);
}

TEST(SessionMenus, GroupMenusOfferArchiveWithTheGroupName) {
    testing::RecordingHost host;
    ProjectGroup none{ProjectGroup::noProjectID()};
    EXPECT_TRUE(SessionActions::groupMenu(host, none).empty());
    host.runner = true;
    ProjectRef project;
    project.path = "/work/api";
    // The group's key is derived from a summary with the same project, so key and project agree.
    // The empty braces fill the positions before the project.
    ProjectGroup api{ProjectGroup::keyOf(SessionSummary{SessionKey::session(ProviderID::claude, "x"), {}, {}, {}, project}), project};
    api.sessions = {session("a"), session("b"), session("c")};
    host.running.insert(api.sessions[0].key);
    // Here the reason becomes a line of its own under the disabled entry, worded as given, unlike
    // Resume, which puts it in the help with a full stop.
    host.blockedNewSession = "box is not connected";
    const auto items = SessionActions::groupMenu(host, api);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"New Session in api\u2026", "box is not connected", "-",
                                                       "Archive 2 Sessions", "1 running session stays on the list"}));
    EXPECT_FALSE(items[0].enabled);
    find(items, "Archive 2 Sessions")->action();
    EXPECT_EQ(host.archivedGroup, "api");
}

TEST(FilterBars, ScopesWordsAndARemovedMachineResets) {
    const MachineBadge box{*MachineID::fromRawValue("a1b2c3d4e5f60718"), "box", "server.rack", MachineBadge::Look::plain, ""};
    const std::vector<MachineBadge> machines{box};
    // A well-formed id that is not in machines, as after a machine was removed. Title, symbol and
    // help then fall back to those of Everywhere.
    const auto gone = MachineScope::of(*MachineID::fromRawValue("0000000000000001"));
    EXPECT_EQ(FilterBar::scopeTitle(std::nullopt, machines), "Everywhere");
    EXPECT_EQ(FilterBar::scopeTitle(MachineScope::thisComputer(), machines), "This computer");
    EXPECT_EQ(FilterBar::scopeSymbol(MachineScope::of(box.machine), machines), "server.rack");
    EXPECT_EQ(FilterBar::scopeSymbol(gone, machines), "network");
    EXPECT_EQ(FilterBar::scopeHelp(gone, machines), "Showing sessions on Everywhere");
    EXPECT_EQ(FilterBar::settledScope(gone, machines), std::nullopt);
    // This computer is never in the list of machines, so it must survive even an empty one.
    EXPECT_EQ(FilterBar::settledScope(MachineScope::thisComputer(), {}), MachineScope::thisComputer());
    // Starts with a value so that the reset to no scope can be seen; starting empty, the check
    // would pass even if the action did nothing.
    std::optional<MachineScope> chosen = MachineScope::thisComputer();
    const auto items = FilterBar::machineItems(MachineScope::of(box.machine), machines, [&](auto scope) { chosen = scope; });
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Everywhere", "This computer", "-", "box"}));
    // The separator takes index 2, so the box is at 3.
    EXPECT_TRUE(items[3].checked);
    items[0].action();
    EXPECT_EQ(chosen, std::nullopt) << "Everywhere is no scope, not this computer";
    EXPECT_EQ(FilterBar::archivedHelp(true), "Showing sessions archived here in Moorwick. Click to hide them.");

    // The chip turned on says when it found nothing archived, once the rows follow it.
    SessionSummary archived{*SessionKey::fromRawValue("claude:a")};
    archived.isArchived = true;
    const SessionList plain{SessionSummary{*SessionKey::fromRawValue("claude:p")}};
    const SessionList withArchived{archived};
    // The arguments are whether the chip is on, whether the rows already follow it, and the rows.
    // The answer is true only if both flags are set and no row is archived, which includes an
    // empty list.
    EXPECT_TRUE(FilterBar::findsNothingArchived(true, true, plain));
    EXPECT_TRUE(FilterBar::findsNothingArchived(true, true, {}));
    EXPECT_FALSE(FilterBar::findsNothingArchived(true, true, withArchived));
    EXPECT_FALSE(FilterBar::findsNothingArchived(true, false, plain)) << "the rows of the filter before";
    EXPECT_FALSE(FilterBar::findsNothingArchived(false, true, plain)) << "the chip is off";
    EXPECT_EQ(FilterBar::archivedTitle(true), "Archived: None");
    EXPECT_EQ(FilterBar::archivedTitle(false), "Archived");
    EXPECT_EQ(FilterBar::archivedHelp(true, true),
              "No session is archived here in Moorwick. Archive one from its menu to keep it out of the list.");
}

}  // namespace
}  // namespace kestrow
