/*
 * Checks how sessions and user projects become compact rows, project menus and project sections.
 * Each test fills a ProjectHost with facts or builds summaries directly, makes the row, menu or
 * section from them, and compares labels, flags and listed keys. Menu actions and clicks run back
 * into the host, which records them instead of changing anything, so a test reads the effect from
 * the recorded calls. Two tests put a real ProjectsSection widget on show, one to press its rows
 * and one to compare pictures of them.
 */
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Projects/ProjectSection.h"
#include "KestrowUI/Projects/ProjectsMenu.h"
#include "KestrowUI/Sessions/CompactSessionRow.h"
#include "KestrowUI/Sessions/ProjectsSection.h"
#include "KestrowUI/Sessions/SessionActions.h"
#include "tests/KestrowUI/Sessions/QuickClicks.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/KestrowUI/Sessions/ShownElsewhereImage.h"
#include "tests/support/AddedShape.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

using Kind = ShownState::Kind;

const UserProjectID web{"p-web"};
const UserProjectID docs{"p-docs"};
// The parsed result is dereferenced at once, so this string has to remain one that fromRawValue
// accepts.
const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");

// The id shapes everything a test compares: the key, the name in the labels and a folder of its
// own. Two sessions with different ids are thus in different folders unless a test overrides them,
// which matters for spansFolders.
SessionSummary session(const std::string& id, std::vector<UserProjectID> projects = {}) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, id)};
    summary.displayName = "Name " + id;
    summary.origin = SessionOrigin::interactive;
    summary.workingDirectory = "/work/" + id + "/";
    summary.userProjects = std::move(projects);
    return summary;
}

UserProject project(const UserProjectID& id, const std::string& name, bool archived = false) {
    UserProject made{id, name};
    // Having a date at all is what makes the project archived; which date it is plays no part
    // here.
    if (archived) made.archivedAt = Date{};
    return made;
}

// A window whose live facts and project operations the test sets and reads.
class ProjectHost : public testing::RecordingHost {
public:
    std::map<SessionKey, ActivityReport> activities;
    std::set<SessionKey> unread;
    std::map<MachineID, MachineBadge> badges;
    std::vector<UserProject> projects;
    // One entry for each setMembership call: true for joining or false for leaving, the session
    // identifiers in the order passed, and the project.
    std::vector<std::tuple<bool, std::vector<std::string>, UserProjectID>> memberships;
    bool newProjectSheet = false;
    std::vector<std::vector<SessionSummary>> newProjects;

    // A session without an entry has no report, which is a different case from a report of some
    // state: a running session then reads just "Running".
    std::optional<ActivityReport> activity(const SessionSummary& s) const override {
        auto found = activities.find(s.key);
        return found == activities.end() ? std::nullopt : std::optional(found->second);
    }
    bool hasUnreadTurn(const SessionSummary& s) const override { return unread.contains(s.key); }
    // A session of no machine and one of a machine without a listed badge both get none, so a test
    // can leave out the badge to get a bare row.
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override {
        if (!machine) return std::nullopt;
        auto found = badges.find(*machine);
        return found == badges.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<UserProject> userProjects() const override { return projects; }
    // Only the call is written down. The sessions keep their userProjects, so a menu made before
    // an action still describes the same membership afterwards.
    void setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& id) override {
        std::vector<std::string> ids;
        for (const auto& s : sessions) ids.push_back(s.key.identifier());
        memberships.emplace_back(member, ids, id);
    }
    bool canShowNewProject() const override { return newProjectSheet; }
    void showNewProject(const std::vector<SessionSummary>& sessions) override { newProjects.push_back(sessions); }
};

// Goes through visibleMenuItems, so items hidden from the menu are missing from the result too,
// and a separator shows as "-".
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> result;
    for (const auto* item : visibleMenuItems(items)) result.push_back(item->separator ? "-" : item->title);
    return result;
}

// Looks at one level only, not into submenus. The pointer leads into the given vector, so a caller
// that runs the action has to keep that vector alive; a temporary will do just for asking whether
// the title is there.
const MenuItem* find(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
    }
    return nullptr;
}

// Each case starts from a session that is not running and has no report, and changes only what it
// names. The label is built from parts in a fixed order, and a part with nothing to say is left
// out altogether.
TEST(CompactSessionRows, LabelMarksAndLookFollowTheSession) {
    struct Case {
        const char* name;
        std::function<void(ProjectHost&, SessionSummary&)> setUp;
        std::optional<std::string> folder;
        std::string label;
        std::optional<Attention> attention;
        bool dimmedTitle;
        double dotOpacity;
    };
    // The dot tells running from not running by its opacity, 1.0 against 0.25, independent of the
    // words. In the question case the attention takes the place of the state, so the label says
    // "Needs an answer" and not "Running".
    const Case cases[] = {
        {"not running: no state part, a faint dot", [](auto&, auto&) {}, std::nullopt, "Name a, Claude Code", std::nullopt, false, 0.25},
        {"running without a report", [](auto& h, auto& s) { h.running.insert(s.key); }, std::nullopt,
         "Name a, Claude Code, Running", std::nullopt, false, 1.0},
        {"a question", [](auto& h, auto& s) {
             h.running.insert(s.key);
             h.activities[s.key] = ActivityReport{ShownState::of(Kind::running), Attention::question};
         }, std::nullopt, "Name a, Claude Code, Needs an answer", Attention::question, false, 1.0},
        {"waiting with an unread turn", [](auto& h, auto& s) {
             h.running.insert(s.key);
             h.unread.insert(s.key);
             h.activities[s.key] = ActivityReport{ShownState::of(Kind::waitingForInput)};
         }, std::nullopt, "Name a, Claude Code, Waiting for input, unread", std::nullopt, false, 1.0},
        {"an attention of a session not running here is not drawn", [](auto& h, auto& s) {
             // The key is left out of host.running on purpose: the report alone must bring neither
             // a state nor an attention into the row.
             h.activities[s.key] = ActivityReport{ShownState::of(Kind::running), Attention::permissionRequest};
         }, std::nullopt, "Name a, Claude Code", std::nullopt, false, 0.25},
        {"folder missing", [](auto&, auto& s) { s.availability = SessionAvailability::folderMissing; }, std::nullopt,
         "Name a, Claude Code, Folder missing", std::nullopt, true, 0.25},
        {"pinned, in a named folder, on a machine, in another window", [](auto& h, auto& s) {
             // The key has to be qualified first, because the elsewhere set below takes the key as
             // it is at that moment. An entry under the unqualified key would not be this
             // session's.
             s.key = s.key.qualified(box);
             s.isPinned = true;
             h.badges.insert_or_assign(box, MachineBadge{box, "box", "desktopcomputer", MachineBadge::Look::plain, ""});
             h.windowTabs.elsewhere.insert(s.key);
         }, std::string("api"), "Name a, Claude Code, in api, on box, Pinned, In another window", std::nullopt, false, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectHost host;
        host.runner = true;
        auto shown = session("a");
        c.setUp(host, shown);
        const auto row = CompactSessionRow::make(host, shown, std::nullopt, c.folder);
        EXPECT_EQ(row.accessibilityLabel, c.label);
        EXPECT_EQ(row.attention, c.attention);
        EXPECT_EQ(row.isFolderMissing, c.dimmedTitle);
        EXPECT_DOUBLE_EQ(row.dot.opacity, c.dotOpacity);
    }
    // An attention mark is worded as its help says.
    EXPECT_EQ(attentionText(Attention::question), "Needs an answer");
}

TEST(CompactSessionRows, TheMenuOffersToLeaveOnlyTheProjectTheSessionIsIn) {
    ProjectHost host;
    host.projects = {project(web, "Web")};
    auto member = session("m", {web});
    // Kept in a variable because find returns a pointer into it and the action is run through that
    // pointer.
    auto items = CompactSessionRow::make(host, member, host.projects[0], std::nullopt).menuItems(host);
    ASSERT_TRUE(find(items, "Remove from Web"));
    find(items, "Remove from Web")->action();
    ASSERT_EQ(host.memberships.size(), 1u);
    EXPECT_EQ(host.memberships[0], std::make_tuple(false, std::vector<std::string>{"m"}, web));

    // A session listed under a project it is not a member of (a rule, not a membership) is not
    // offered the removal; nor is a row outside any project.
    EXPECT_FALSE(find(CompactSessionRow::make(host, session("o"), host.projects[0], std::nullopt).menuItems(host),
                      "Remove from Web"));
    EXPECT_FALSE(find(CompactSessionRow::make(host, member, std::nullopt, std::nullopt).menuItems(host), "Remove from Web"));
    // The compact row acts on itself alone, whatever the list has selected.
    host.selection = {member.key, session("x").key};
    EXPECT_TRUE(find(CompactSessionRow::make(host, member, host.projects[0], std::nullopt).menuItems(host), "Rename\u2026"));
}

// The desktop makes a double click of a second quick press only: the row counts the presses
// itself, so that a third one neither reveals the session it just opened again nor opens it again.
TEST(CompactSessionRows, AClickRevealsADoubleClickOpensAndFurtherPressesDoNothing) {
    // One expanded project with two sessions makes three entries: the project itself at index 0,
    // then the rows of a and b.
    struct SectionHost : ProjectHost {
        std::vector<ProjectSection> projectSections() const override {
            return {ProjectSection{projects[0], {session("a"), session("b")}}};
        }
        bool isProjectExpanded(const UserProjectID&) const override { return true; }
    } host;
    // projectSections reads projects[0], so the project must be there before the section asks for
    // its content.
    host.projects = {project(web, "Web")};
    ProjectsSection section(host);
    section.resize(300, 200);
    section.show();
    ASSERT_EQ(section.entries().size(), 3u);
    QWidget* row = section.entryWidget(1);
    struct Case {
        const char* what;
        int presses;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> reveals, opens;
    };
    // The first press reveals, the second opens, and from the third on nothing more is recorded.
    // Three and four presses therefore expect the same lists as two. Ctrl and Shift suppress even
    // the reveal, while Alt changes nothing.
    const std::vector<Case> cases{
        {"a click", 1, {}, {"a"}, {}},
        {"a double click reveals on its first press, then opens", 2, {}, {"a"}, {"a"}},
        {"a triple click", 3, {}, {"a"}, {"a"}},
        {"four presses", 4, {}, {"a"}, {"a"}},
        {"Alt counts as no modifier", 3, Qt::AltModifier, {"a"}, {"a"}},
        {"Ctrl leaves the presses to selection and menus", 2, Qt::ControlModifier, {}, {}},
        {"so does Shift", 3, Qt::ShiftModifier, {}, {}},
    };
    for (const auto& each : cases) {
        // The cases share one host and one row, so the records of the previous case have to go.
        // The presses count from one again in each case: the double click right after the single
        // click still reveals first.
        host.reveals.clear();
        host.opens.clear();
        testing::QuickClicks(row, row->rect().center(), each.modifiers).press(each.presses);
        EXPECT_EQ(host.reveals, each.reveals) << each.what;
        EXPECT_EQ(host.opens, each.opens) << each.what;
    }
}

// A project's session held on another computer draws that computer's own icon in its badge's look,
// and one shown in another window the mark the open rows, tabs and cards draw.
TEST(CompactSessionRows, ASessionElsewhereDrawsItsComputersIconAndTheOtherWindowsMark) {
    struct SectionHost : ProjectHost {
        std::vector<ProjectSection> projectSections() const override {
            // The row has to belong to the machine, or the host would find no badge for it and the
            // two pictures would be alike.
            auto onBox = session("a");
            onBox.key = onBox.key.qualified(box);
            return {ProjectSection{projects[0], {onBox}}};
        }
        bool isProjectExpanded(const UserProjectID&) const override { return true; }
    };
    // Every picture comes from a new host and section of the same size, so two pictures differ
    // only by the badge or the mark that was asked for.
    const auto rowGrab = [](const std::optional<MachineBadge>& badge, bool elsewhere = false) {
        SectionHost host;
        host.projects = {project(web, "Web")};
        if (badge) host.badges.insert_or_assign(box, *badge);
        if (elsewhere) host.windowTabs.elsewhere.insert(session("a").key.qualified(box));
        ProjectsSection section(host);
        section.resize(300, 200);
        section.show();
        return section.entryWidget(1)->grab().toImage();
    };
    for (const auto& badge : {MachineBadge{box, "box", "server.rack", MachineBadge::Look::plain, "box"},
                              MachineBadge{box, "box", "laptopcomputer", MachineBadge::Look::dimmed, "box"}}) {
        SCOPED_TRACE(badge.icon);
        // Compares the bare row, the row with the badge and the badge drawn by itself. The
        // expected shape comes from the same badge value, so a row that ignored the icon or its
        // look would not match.
        EXPECT_TRUE(testing::addsShapeOf(rowGrab(std::nullopt), rowGrab(badge), MachineSymbols::badgePixmap(badge, 10, Qt::black).toImage()));
    }
    // Shown in another window: the mark the open rows, tabs and cards draw.
    EXPECT_TRUE(testing::addsShapeOf(rowGrab(std::nullopt), rowGrab(std::nullopt, true), testing::shownElsewhereBadgeImage()));
    // QImage::save does not create folders, so the directory has to exist first. The picture shows
    // both marks in one row and is for looking at; no expectation depends on it.
    std::filesystem::create_directories("screenshots");
    rowGrab(MachineBadge{box, "box", "server.rack", MachineBadge::Look::dimmedWithBadge, "box"}, true)
        .scaled(600, 56, Qt::KeepAspectRatio).save("screenshots/project-row-on-a-computer-elsewhere.png");
}

// A project's mark sums up the chosen sessions: none, some or all of them are members. Choosing
// the item makes everyone join unless all are members already, and only then makes everyone leave.
TEST(ProjectsMenus, MarksFollowMembershipAndChoosingJoinsOrLeavesEveryone) {
    ProjectHost host;
    host.newProjectSheet = true;
    // Old stands between the two active projects to show that archived ones are moved to the end.
    // It is listed because session a is in it; Gone holds none of the chosen sessions and is left
    // out.
    host.projects = {project(docs, "Docs"), project(UserProjectID{"p-old"}, "Old", true), project(web, "Web"),
                     project(UserProjectID{"p-gone"}, "Gone", true)};
    const std::vector<SessionSummary> three{session("a", {web, UserProjectID{"p-old"}}), session("b"), session("c")};
    const auto menu = SessionActions::projectsMenu(host, three);
    EXPECT_EQ(menu.title, "Projects");
    EXPECT_EQ(titles(menu.submenu), (std::vector<std::string>{"Docs", "Web", "Old (Archived)", "-", "New Project\u2026"}))
        << "active projects in order, then archived ones holding a chosen session";
    const auto& docsItem = menu.submenu[0];
    const auto& webItem = menu.submenu[1];
    EXPECT_TRUE(docsItem.checkable);
    EXPECT_FALSE(docsItem.checked);
    EXPECT_FALSE(webItem.checkable);
    EXPECT_TRUE(webItem.mixed) << "one of three is a member";

    // All three sessions are passed on, including a, which is a member already; the host gets the
    // whole choice and not just the missing ones.
    webItem.action();
    ASSERT_EQ(host.memberships.size(), 1u);
    EXPECT_EQ(host.memberships[0], std::make_tuple(true, std::vector<std::string>{"a", "b", "c"}, web)) << "some: all join";

    const std::vector<SessionSummary> members{session("a", {web}), session("b", {web})};
    const auto all = SessionActions::projectsMenu(host, members);
    EXPECT_TRUE(all.submenu[1].checked);
    all.submenu[1].action();
    EXPECT_EQ(host.memberships.back(), std::make_tuple(false, std::vector<std::string>{"a", "b"}, web)) << "all: all leave";

    find(all.submenu, "New Project\u2026")->action();
    ASSERT_EQ(host.newProjects.size(), 1u);
    EXPECT_EQ(host.newProjects[0].size(), 2u);
}

TEST(ProjectsMenus, WithoutProjectsOnlyANewProjectIsOffered) {
    ProjectHost host;
    const auto menu = SessionActions::projectsMenu(host, {session("a")});
    EXPECT_EQ(titles(menu.submenu), (std::vector<std::string>{"New Project\u2026"}));
    EXPECT_FALSE(menu.submenu[0].enabled) << "a window without a new-project sheet cannot make one";
    // With no sessions chosen, "all are members" would hold trivially, so the empty choice has to
    // be settled as none.
    EXPECT_EQ(ProjectsMenu::membership({}, web), ProjectsMenu::Mark::none);
}

// Membership is narrowed in two ways that count differently. A session the filter drops sets
// hidesSome, while one on a machine that is not shown is treated as if it were no member.
TEST(ProjectSections, ListedSessionsFollowTheFilterAndTheMachines) {
    const auto shows = [](const std::optional<MachineID>& machine) { return !machine; };
    auto archived = session("old", {web});
    archived.isArchived = true;
    auto remote = session("far", {web});
    remote.key = remote.key.qualified(box);
    auto here = session("here", {web});
    ProjectRef resolved;
    // This path has no slash at its end, while here has only a start folder "/work/here/" with
    // one. The two must compare as equal, or the section would claim to span two folders.
    resolved.path = "/work/here";
    auto sameFolder = session("same", {web});
    sameFolder.workingDirectory = std::nullopt;
    sameFolder.project = resolved;
    sameFolder.workingDirectory = "/work/here/";
    here.project = std::nullopt;
    here.workingDirectory = "/work/here/";
    const std::vector<SessionSummary> members{here, archived, remote, sameFolder, session("other")};

    auto section = ProjectSection::make(project(web, "Web"), members, SessionFilter{}, shows);
    ASSERT_EQ(section.sessions.size(), 2u) << "the archived one is hidden, the machine not shown is no member";
    EXPECT_EQ(section.sessions[0].key, here.key);
    EXPECT_TRUE(section.hidesSome);
    EXPECT_FALSE(section.spansFolders) << "a resolved folder and a start folder of the same path are one folder";

    SessionFilter archivedToo;
    archivedToo.showArchived = true;
    // With archived ones let in, here, old and same are listed. hidesSome turns false although far
    // is still missing, because its machine is not shown, and old brings a second folder, so
    // spansFolders turns true.
    section = ProjectSection::make(project(web, "Web"), members, archivedToo, shows);
    EXPECT_EQ(section.sessions.size(), 3u);
    EXPECT_FALSE(section.hidesSome);
    EXPECT_TRUE(section.spansFolders);

    SessionFilter onBox;
    onBox.machine = MachineScope::of(box);
    // The machines are all shown this time, so it is the filter's own scope that leaves far as the
    // only session.
    section = ProjectSection::make(project(web, "Web"), members, onBox, [](const auto&) { return true; });
    ASSERT_EQ(section.sessions.size(), 1u);
    EXPECT_EQ(section.sessions[0].key, remote.key);

    section = ProjectSection::make(project(docs, "Docs"), members, SessionFilter{}, shows);
    EXPECT_TRUE(section.sessions.empty());
    EXPECT_FALSE(section.hidesSome);
    EXPECT_FALSE(section.spansFolders);
}

// Every project's block from one pass: a row of two projects shows in both, a row naming its
// project twice once, a row of an unknown project in none, and each block keeps the members' order.
TEST(ProjectSections, EveryBlockFromOnePassOverTheMembers) {
    // No session names this project, yet it gets a block: makeAll returns one for each project
    // passed in, in their order, empty or not.
    const UserProjectID ops{"p-ops"};
    auto hidden = session("hidden", {docs});
    hidden.isArchived = true;
    auto twice = session("twice", {docs, docs});
    auto shared = session("shared", {web, docs});
    auto sameAsShared = session("alsoShared", {web});
    sameAsShared.workingDirectory = shared.workingDirectory;  // the very same folder object
    const std::vector<SessionSummary> members{session("w1", {web}), shared, twice, session("lost", {UserProjectID{"p-gone"}}),
                                              hidden, sameAsShared};
    const auto sections = ProjectSection::makeAll({project(web, "Web"), project(docs, "Docs"), project(ops, "Ops")},
                                                  members, SessionFilter{}, [](const auto&) { return true; });
    const auto ids = [](const ProjectSection& section) {
        std::vector<std::string> listed;
        for (const auto& each : section.sessions) listed.push_back(each.key.identifier());
        return listed;
    };
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(ids(sections[0]), (std::vector<std::string>{"w1", "shared", "alsoShared"}));
    EXPECT_EQ(ids(sections[1]), (std::vector<std::string>{"shared", "twice"}));
    EXPECT_TRUE(ids(sections[2]).empty());
    // Only Docs hides something, namely the archived session. The one that names an unknown
    // project counts as hidden in no block.
    EXPECT_EQ(std::tuple(sections[0].hidesSome, sections[1].hidesSome, sections[2].hidesSome), std::tuple(false, true, false));
    // w1 has a folder of its own next to the one that shared and alsoShared have in common, so Web
    // spans two folders. Docs does so with shared and twice.
    EXPECT_TRUE(sections[0].spansFolders);
    EXPECT_TRUE(sections[1].spansFolders);
    for (const auto& each : sections) {
        // The single pass must give the same block as make does for one project, field for field
        // as far as their equality goes; a rule changed in one of them has to be changed in the
        // other.
        EXPECT_EQ(each, ProjectSection::make(each.project, members, SessionFilter{}, [](const auto&) { return true; }));
    }
    // Two sessions but one folder: without w1 nothing is left that spans, which shows that folders
    // are counted and not sessions.
    const auto alike = ProjectSection::makeAll({project(web, "Web")}, {sameAsShared, shared}, SessionFilter{},
                                               [](const auto&) { return true; });
    EXPECT_FALSE(alike.front().spansFolders);
}

}  // namespace
}  // namespace kestrow
