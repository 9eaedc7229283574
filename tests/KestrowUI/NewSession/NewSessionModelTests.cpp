/*
 * Checks the model behind the new session sheet together with the agent states, folder lists,
 * start conditions and form that go with it. The fixture's runner, machines and projects feed the
 * model, which turns them into statuses, notes, choices and project entries; start() then hands
 * the outcome to a callback that the tests use as a recorder. Machine, folder and agent are shared
 * by these answers, so each step in a test builds on the one before. Looks at folders and
 * repositories run on workers, and the tests either run the event loop until an answer is there or
 * move the fixture's timers to the deadline.
 */
#include "KestrowUI/NewSession/NewSessionForm.h"
#include "KestrowUI/NewSession/NewSessionModel.h"

#include "tests/KestrowUI/App/AppModelFixture.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <future>

namespace kestrow {
namespace {

using namespace testing::appmodel;
namespace fs = std::filesystem;

MachineID machineNamed(const std::string& id) { return *MachineID::fromRawValue(id); }

// Adds or replaces the badge of one machine and leaves the others, so a test can show two machines
// or change the state of one halfway through.
void badge(MachinesModel& machines, const std::string& id, const std::string& name, std::optional<MachineState> state) {
    MachineBadge made{machineNamed(id), name, "desktopcomputer", MachineBadge::Look::plain, "", std::move(state)};
    machines.badges.modify([&](auto& all) { all.insert_or_assign(made.machine, made); });
}

// An instance without a machine id is the agent on this computer.
void setReady(SessionRunner& runner, ProviderID provider, ProviderAvailability availability) {
    runner.setAvailability(ProviderInstance{std::nullopt, provider}, std::move(availability));
}

// The folders are raw keys and must parse, since the result is dereferenced unchecked.
UserProject userProject(const std::string& id, std::vector<std::string> folders) {
    UserProject made;
    made.id = UserProjectID{id};
    made.name = id;
    for (const auto& folder : folders) made.folders.push_back(ProjectFolderRule{*ProjectKey::fromRawValue(folder)});
    return made;
}

TEST(NewSessionAgentStatus, followsTheRunnerAndWordsEachState) {
    // A null runner is allowed and reads as not installed, whereas a runner that has not reported
    // yet reads as checking.
    EXPECT_EQ(NewSessionAgentStatus::of({std::nullopt, ProviderID::claude}, nullptr), NewSessionAgentStatus::notInstalled());
    SessionRunner runner;
    const ProviderInstance local{std::nullopt, ProviderID::codex};
    const ProviderInstance remote{machineNamed("m1"), ProviderID::codex};
    EXPECT_EQ(NewSessionAgentStatus::of(local, &runner), NewSessionAgentStatus::checking());
    runner.updating.set({ProviderID::codex});
    // Being updated shows before any availability is known, and only on this computer.
    EXPECT_EQ(NewSessionAgentStatus::of(local, &runner), NewSessionAgentStatus::updating());
    EXPECT_EQ(NewSessionAgentStatus::of(remote, &runner), NewSessionAgentStatus::checking());
    // Cleared so that the cases below turn on availability alone.
    runner.updating.set({});
    struct Case {
        ProviderAvailability availability;
        NewSessionAgentStatus status;
    };
    const std::vector<Case> cases = {
        {usableAgent, NewSessionAgentStatus::ready()},
        {ProviderAvailability::unusable("codex 0.1 is too old"), NewSessionAgentStatus::unusable("codex 0.1 is too old")},
        {ProviderAvailability::missing(), NewSessionAgentStatus::notInstalled()},
    };
    // The cases share one runner, so each availability has to replace the one before it.
    for (const auto& c : cases) {
        runner.setAvailability(local, c.availability);
        EXPECT_EQ(NewSessionAgentStatus::of(local, &runner), c.status);
    }

    struct Sentence {
        NewSessionAgentStatus status;
        ProviderID provider;
        std::optional<std::string> machine;
        std::optional<std::string> text;
    };
    // Ready is the state without a sentence, as there is nothing to explain. Not installed depends
    // on the machine: without a name it points to the login shell's PATH, with one to that
    // computer's settings. An unusable agent's own reason is passed on word for word.
    const std::vector<Sentence> sentences = {
        {NewSessionAgentStatus::ready(), ProviderID::claude, std::nullopt, std::nullopt},
        {NewSessionAgentStatus::checking(), ProviderID::claude, std::nullopt, "Checking Claude Code\u2026"},
        {NewSessionAgentStatus::updating(), ProviderID::codex, std::nullopt, "Codex is being updated."},
        {NewSessionAgentStatus::notInstalled(), ProviderID::codex, std::nullopt,
         "Codex was not found on your login shell\u2019s PATH. If it is installed, add its folder to PATH in ~/.profile "
         "(or your shell\u2019s own profile), then reopen Moorwick."},
        {NewSessionAgentStatus::notInstalled(), ProviderID::claude, "build box",
         "Claude Code was not found. If it is installed, set where in Settings \u203a Remote Computers \u203a build box."},
        {NewSessionAgentStatus::unusable("it crashed"), ProviderID::claude, std::nullopt, "it crashed"},
    };
    for (const auto& s : sentences) EXPECT_EQ(s.status.reason(s.provider, s.machine), s.text);
}

TEST(NewSessionForm, startsOnlyWithAFolderAReadyAgentAndNoMachineNote) {
    const std::optional<fs::path> folder = fs::path("/src/app/");
    struct Case {
        std::optional<fs::path> directory;
        NewSessionAgentStatus status;
        std::optional<std::string> note;
        bool starts;
    };
    // The first row is the one that starts. Every other row changes a single thing in it, so the
    // index printed on failure names the broken condition.
    const std::vector<Case> cases = {
        {folder, NewSessionAgentStatus::ready(), std::nullopt, true},
        {std::nullopt, NewSessionAgentStatus::ready(), std::nullopt, false},
        // An empty path names no folder: nothing may start in it.
        {fs::path(), NewSessionAgentStatus::ready(), std::nullopt, false},
        {folder, NewSessionAgentStatus::checking(), std::nullopt, false},
        {folder, NewSessionAgentStatus::updating(), std::nullopt, false},
        {folder, NewSessionAgentStatus::notInstalled(), std::nullopt, false},
        {folder, NewSessionAgentStatus::unusable("x"), std::nullopt, false},
        {folder, NewSessionAgentStatus::ready(), std::string("box is not connected"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(NewSessionForm::canStart(cases[i].directory, cases[i].status, cases[i].note), cases[i].starts) << i;
    }
}

TEST(NewSessionProjects, offersEachFolderOnceInPickerOrderWithTitlesAndHelp) {
    testing::TempDir temp;
    fs::create_directories(temp / "a" / "web");
    fs::create_directories(temp / "b" / "web");
    fs::create_directories(temp / "api");
    // The lists ask this function whether a folder exists. For a machine a different one is passed
    // further down, since its folders cannot be looked up on this disk.
    const auto exists = [](const fs::path& folder) { return fs::exists(folder); };
    std::vector<ProjectRef> recents{ProjectRef{temp / "api"}, ProjectRef{temp / "recent"}};
    // The same folder spelled twice, and a folder that does not exist, among the project folders.
    const NewSessionProjects local(temp / "chosen/", {temp / "a/web/", temp / "a/x/../web", temp / "gone/", temp / "b/web/", temp / "api/"},
                                   recents, exists, std::nullopt, std::nullopt, std::nullopt);
    // Five folders come down to three: "a/x/../web" is "a/web" again, and "gone" does not exist.
    // The first spelling is the one that stays.
    EXPECT_EQ(local.projectFolders, (std::vector<fs::path>{temp / "a/web/", temp / "b/web/", temp / "api/"}));
    // "api" is recent too but already among the project folders; the missing trailing slash does
    // not make it another folder. "recent" was never created and is still listed, so the existence
    // check is not applied to recents here.
    EXPECT_EQ(local.recents, std::vector<fs::path>{temp / "recent"});
    EXPECT_EQ(local.other, temp / "chosen/");
    EXPECT_EQ(local.all().front(), temp / "chosen/");
    EXPECT_EQ(local.title(temp / "api/"), "api");
    // Two folders are called "web", so the title adds the parent to tell them apart. "api" is the
    // only one of its name and needs none.
    EXPECT_EQ(local.title(temp / "a/web/"), "web \u2014 " + (temp / "a").string());
    EXPECT_EQ(local.help(temp / "a/web/"), (temp / "a/web").string());
    EXPECT_EQ(local.chooseHelp(), "Choose any folder on disk");
    EXPECT_EQ(local.pickerHelp(), "Your projects' folders and recent folders");
    // A chosen folder that is offered already is not "other".
    const NewSessionProjects chosenListed(temp / "recent", {}, recents, exists, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(chosenListed.other, std::nullopt);

    const auto m1 = machineNamed("m1");
    // fs::path counts a trailing slash in comparisons, so this matches just the spelling used in
    // the list below.
    const auto notMissing = [](const fs::path& folder) { return folder != "/srv/gone/"; };
    const NewSessionProjects remote(std::nullopt, {"/home/ann/web/", "/srv/gone/", "/srv/web/"}, {}, notMissing, m1,
                                    "box", "/home/ann");
    EXPECT_EQ(remote.projectFolders, (std::vector<fs::path>{"/home/ann/web/", "/srv/web/"}));
    // The parent is the home folder passed in as the last argument, hence "~".
    EXPECT_EQ(remote.title("/home/ann/web/"), "web \u2014 ~");
    EXPECT_EQ(remote.title("/srv/web/"), "web \u2014 /srv");
    EXPECT_EQ(remote.help("/srv/web/"), "box: /srv/web");
    EXPECT_EQ(remote.chooseHelp(), "Type the path of a folder on box");
    // The key puts the machine id before the path and drops the trailing slash: "/srv/web/" on m1
    // becomes "m1:/srv/web".
    EXPECT_EQ(remote.key("/srv/web/"), "m1:/srv/web");
}

// The app is made by a member initialiser, which works because the Fixture base is built before
// it. Sheets record into this object through a captured this, so the fixture has to outlive them;
// the tests declare it first, and the sheet is then destroyed before it.
struct ModelFixture : Fixture {
    std::shared_ptr<AppModel> app = model();
    // The arguments of one call to startSession, kept for comparison.
    struct Started {
        fs::path folder;
        ProviderInstance instance;
        std::vector<UserProjectID> projects;
        std::vector<UserProjectID> keptOut;
        std::optional<UserProjectID> lastFolderOf;
    };
    std::vector<Started> started;

    // Makes a sheet on the app's host whose starts are recorded and run no session. The default
    // place has no folder, so such a sheet cannot start until one is set.
    std::unique_ptr<NewSessionModel> sheet(NewSessionPlace place = {}) {
        auto made = std::make_unique<NewSessionModel>(app->newSessionHost(), std::move(place), std::nullopt);
        made->startSession = [this](fs::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                                    std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) {
            started.push_back(Started{std::move(folder), std::move(instance), std::move(projects), std::move(keptOut),
                                      std::move(lastFolderOf)});
        };
        return made;
    }
};

TEST(NewSessionModel, choosesTheFirstReadyAgentOnceAtTheStart) {
    struct Case {
        std::optional<ProviderAvailability> claude;
        std::optional<ProviderAvailability> codex;
        ProviderID chosen;
    };
    // An empty availability means that nothing was reported yet, which does not count as ready: in
    // the third row Codex is chosen for that reason. With no ready agent at all, as in the last
    // row, the choice stays on Claude.
    const std::vector<Case> cases = {
        {usableAgent, usableAgent, ProviderID::claude},
        {ProviderAvailability::missing(), usableAgent, ProviderID::codex},
        {std::nullopt, usableAgent, ProviderID::codex},
        {ProviderAvailability::missing(), ProviderAvailability::unusable("old"), ProviderID::claude},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        // Must come before the sheet is made, because the agent is chosen when the model is built.
        if (c.claude) setReady(*f.runner, ProviderID::claude, *c.claude);
        if (c.codex) setReady(*f.runner, ProviderID::codex, *c.codex);
        auto model = f.sheet();
        EXPECT_EQ(model->provider.get(), c.chosen);
        // A later change of readiness leaves the choice alone.
        setReady(*f.runner, ProviderID::claude, usableAgent);
        EXPECT_EQ(model->provider.get(), c.chosen);
    }
}

TEST(NewSessionModel, offersMachinesOnlyWhenThereAreBadgesAndRemembersAFolderPerComputer) {
    ModelFixture f;
    setReady(*f.runner, ProviderID::claude, usableAgent);
    auto model = f.sheet(NewSessionPlace{std::nullopt, fs::path("/y/")});
    // With no badges there is nothing to choose between, so the list is empty and does not hold
    // this computer as its single entry.
    EXPECT_TRUE(model->machineChoices().empty());

    badge(*f.machines, "m1", "box", MachineState::connected());
    badge(*f.machines, "m2", "attic", std::nullopt);
    const auto choices = model->machineChoices();
    // This computer comes first, then "attic" before "box": the order of the names, not of the
    // ids, which are m2 and m1.
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0], (NewSessionModel::MachineChoice{std::nullopt, "This computer", "laptopcomputer", true}));
    EXPECT_EQ(choices[1].title, "attic \u00b7 not connected");
    // A badge without a state reads as not connected. The machine stays in the list but cannot be
    // picked.
    EXPECT_FALSE(choices[1].isEnabled);
    EXPECT_EQ(choices[2].title, "box");
    EXPECT_TRUE(choices[2].isEnabled);

    // On the first visit to m1 no folder is taken over from this computer, where "/y/" is a
    // different place.
    model->select(machineNamed("m1"));
    EXPECT_EQ(model->directory.get(), std::nullopt);
    model->directory.set(fs::path("/x/"));
    model->select(std::nullopt);
    EXPECT_EQ(model->directory.get(), fs::path("/y/"));
    // Selecting the computer that is already chosen must not lose its folder.
    model->select(std::nullopt);
    EXPECT_EQ(model->directory.get(), fs::path("/y/"));
    model->select(machineNamed("m1"));
    EXPECT_EQ(model->directory.get(), fs::path("/x/"));
    // Until the machine reports its tools both agents are being checked, so nothing starts there.
    EXPECT_EQ(model->statuses().at(ProviderID::claude), NewSessionAgentStatus::checking());
    EXPECT_EQ(model->machineNote(), std::nullopt);
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->start());
    // Once its connect found Claude Code there (and no Codex), a session of Claude Code starts there.
    MachineStatus reported{Machine{machineNamed("m1"), "linux:m1", "box"}, MachineState::connected()};
    reported.facts = MachineFacts{};
    // A RemoteTool without a path was looked for and not found. That moves Codex from checking to
    // not installed, while Claude Code has a path and becomes ready.
    reported.facts->tools = {{ProviderID::claude, RemoteTool{"/home/ana/.local/bin/claude", "2.1.0"}},
                             {ProviderID::codex, RemoteTool{}}};
    f.machines->statusList.set({reported});
    EXPECT_TRUE(model->statuses().at(ProviderID::claude).isReady());
    EXPECT_EQ(model->statuses().at(ProviderID::codex), NewSessionAgentStatus::notInstalled());
    std::optional<ProviderInstance> started;
    // Takes the place of the fixture's recorder. The trailing pack swallows the project arguments,
    // which do not matter here.
    model->startSession = [&](const fs::path&, ProviderInstance instance, const auto&...) { started = instance; };
    EXPECT_TRUE(model->start());
    EXPECT_EQ(started, (ProviderInstance{machineNamed("m1"), ProviderID::claude}));

    // The chosen machine removed: back to this computer and its folder.
    f.machines->removed.set({machineNamed("m1")});
    // The removed machine leaves the choices at once, which takes them from 3 to 2. The chosen
    // machine is then put right by refreshMachine().
    EXPECT_EQ(model->machineChoices().size(), 2u);
    model->refreshMachine();
    EXPECT_EQ(model->machine.get(), std::nullopt);
    EXPECT_EQ(model->directory.get(), fs::path("/y/"));
    // Claude was made ready for this computer at the top of the test, and the folder is back, so
    // nothing is left to stop a start.
    EXPECT_TRUE(model->canStart());
}

TEST(NewSessionModel, aMachineThatIsNotConnectedGetsANoteAndNoFolderSheet) {
    ModelFixture f;
    badge(*f.machines, "m1", "box", MachineState::needsYou({MachineAttention::Kind::signIn, ""}));
    auto model = f.sheet(NewSessionPlace{machineNamed("m1"), fs::path("/srv/app/")});
    EXPECT_EQ(model->machineNote(),
              "box needs you to sign in, so a session can't start there now. Settings \u203a Remote Computers has Sign In\u2026");
    // Without a connection the machine cannot check a folder, so no folder sheet is opened.
    model->chooseOnMachine();
    EXPECT_EQ(model->folderSheet.get(), nullptr);
    // start() tests the conditions itself and leaves startSession uncalled, whatever a button may
    // allow.
    EXPECT_FALSE(model->start());
    EXPECT_TRUE(f.started.empty());

    // Connected, the folder sheet opens at the current folder, home written "~", and checks it at once.
    badge(*f.machines, "m1", "box", MachineState::connected());
    f.machines->homes.set({{machineNamed("m1"), "/srv"}});
    model->chooseOnMachine();
    ASSERT_NE(model->folderSheet.get(), nullptr);
    // The home of m1 is "/srv", so "/srv/app/" is shown as "~/app", without its trailing slash.
    EXPECT_EQ(model->folderSheet.get()->path(), "~/app");
    // No machine link answers here yet, so the check says it could not be made.
    EXPECT_EQ(model->folderSheet.get()->message(), "box didn't answer, so the folder could not be checked: not connected");
    // The path arrives without a trailing slash and is stored with one. Choosing also closes the
    // folder sheet.
    model->chose("/srv/other");
    EXPECT_EQ(model->directory.get(), fs::path("/srv/other/"));
    EXPECT_EQ(model->folderSheet.get(), nullptr);
}

// What the computer's connect found decides the notes under the agent: a tmux that cannot hold
// sessions says they end with the connection (with the computer's icon, in the form too), and a
// runtime folder whose path a terminal cannot take lists sessions there but starts none.
TEST(NewSessionModel, aComputersTmuxAndRuntimeFolderGiveTheHoldAndListsOnlyNotes) {
    ModelFixture f;
    badge(*f.machines, "m1", "box", MachineState::connected());
    auto model = f.sheet(NewSessionPlace{machineNamed("m1"), fs::path("/srv/app/")});
    // Nothing known of the computer yet: no note.
    EXPECT_EQ(model->holdNote(), std::nullopt);

    // Publishes a new status for m1 and has the model look at it. The whole status list is
    // replaced, so nothing is left over from an earlier report. Claude Code is found every time;
    // whether a session can start therefore turns on the tmux and the folder check.
    const auto report = [&](RemoteTmuxSupport tmux, bool folderSafe) {
        MachineStatus status{Machine{machineNamed("m1"), "linux:m1", "box"}, MachineState::connected()};
        status.facts = MachineFacts{};
        status.facts->tmux = std::move(tmux);
        status.facts->tools = {{ProviderID::claude, RemoteTool{"/usr/bin/claude", "2.1.0"}}};
        status.checklist = {MachineCheck::runtimeFolder("/home/ana/.cache/kestrow", true)};
        // Added behind the good entry, so one failed folder check has to count even when another
        // has passed.
        if (!folderSafe) status.checklist.push_back(MachineCheck::runtimeFolder("/home/o'neil/.cache/kestrow", false));
        f.machines->statusList.set({status});
        model->refreshMachine();
    };
    const std::string ends = "Not kept running: this session ends when the connection to box does.";
    struct Case {
        const char* name;
        RemoteTmuxSupport tmux;
        std::optional<std::string> hold;
    };
    for (const auto& each : std::vector<Case>{
             {"holds", RemoteTmuxSupport::holds("3.4", "/usr/bin/tmux", {}), std::nullopt},
             {"too old", RemoteTmuxSupport::tooOld("3.0a"),
              ends + " Its tmux, 3.0a, is too old to keep sessions running (3.2a or later)."},
             {"unusable", RemoteTmuxSupport::unusable("3.3a", "its socket folder is not private"),
              ends + " Its tmux can't keep sessions running: its socket folder is not private."},
             {"missing", RemoteTmuxSupport::missing(), ends + " Install tmux there to keep sessions running."}}) {
        SCOPED_TRACE(each.name);
        report(each.tmux, true);
        EXPECT_FALSE(model->listsOnly.get());
        EXPECT_EQ(model->machineNote(), std::nullopt);
        const auto hold = model->holdNote();
        // Turned into an optional text, so that having no note and expecting none compare as
        // equal.
        EXPECT_EQ(hold ? std::optional(hold->text) : std::nullopt, each.hold);
        if (hold) {
            EXPECT_EQ(hold->icon, "desktopcomputer");
        }
        // A tmux that cannot hold sessions gives a warning only; starting stays allowed.
        EXPECT_TRUE(model->canStart());
    }

    // Made after the loop, so the form shows the last case, the missing tmux. Its callbacks do
    // nothing.
    NewSessionForm form(*model, [] {}, [] {}, [] {});
    form.renderNow();
    // The form is never shown, and isVisible() would be false for every child of a hidden window.
    // isVisibleTo() asks whether the label would show together with the form.
    EXPECT_TRUE(form.holdNote()->isVisibleTo(&form));
    EXPECT_EQ(form.holdNote()->text().toStdString(), ends + " Install tmux there to keep sessions running.");
    EXPECT_FALSE(form.holdIcon()->pixmap().isNull());

    // A runtime folder that a terminal cannot take: listed but not started, and the note wins.
    report(RemoteTmuxSupport::missing(), false);
    EXPECT_TRUE(model->listsOnly.get());
    EXPECT_EQ(model->machineNote(),
              "Moorwick's folder on box has a ' or \\ in its path, so sessions there can be listed but not started.");
    // The tmux is still missing, but where no session can start there is none to warn about.
    EXPECT_EQ(model->holdNote(), std::nullopt);
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->start());
    EXPECT_TRUE(f.started.empty());
    // Rendered again so that the widgets take in the new report before they are read.
    form.renderNow();
    EXPECT_FALSE(form.holdNote()->isVisibleTo(&form));
    EXPECT_FALSE(form.startButton()->isEnabled());
}

TEST(NewSessionModel, projectRowsFollowTheRulesAndTheStartPassesJoinedAndKeptOut) {
    ModelFixture f;
    setReady(*f.runner, ProviderID::claude, usableAgent);
    // Set before the sheets are made: the model takes it over as the project it was opened from.
    f.app->newSession().newSessionProject.set(UserProjectID{"opened"});
    {
        auto none = f.sheet(NewSessionPlace{std::nullopt, fs::path("/src/app/")});
        // No projects exist yet, so there is no field at all.
        EXPECT_EQ(none->projectsField(), std::nullopt);
    }
    f.app->userProjects->projects.set({userProject("elsewhere", {"/other"}), userProject("opened", {"/var/opened"}),
                                      userProject("src", {"/src"})});
    auto model = f.sheet(NewSessionPlace{std::nullopt, fs::path("/src/app/")});
    // Answers that there is no repository, which leaves the folder rules to decide alone. It is
    // set before the first call of projectsField().
    model->readGit = [](const fs::path&) { return std::nullopt; };
    EXPECT_EQ(model->fromProject, UserProjectID{"opened"});
    using Entry = NewSessionProjectsField::Entry;
    // "opened" does not contain "/src/app" and is listed because the sheet came from it; "src" is
    // listed by its rule. "elsewhere" has neither reason and is left out.
    EXPECT_EQ(model->projectsField()->entries,
              (std::vector<Entry>{{UserProjectID{"opened"}, "opened", true, "Opened from opened."},
                                  {UserProjectID{"src"}, "src", true, "Sessions started in this folder join src."}}));
    model->toggleProject(UserProjectID{"src"});
    model->toggleProject(UserProjectID{"opened"});
    EXPECT_FALSE(model->projectsField()->entries[1].isOn);
    ASSERT_TRUE(model->start());
    ASSERT_EQ(f.started.size(), 1u);
    // Switched off: the rule's project is kept out; the one only opened from is in neither list.
    EXPECT_EQ(f.started[0].projects, std::vector<UserProjectID>{});
    EXPECT_EQ(f.started[0].keptOut, std::vector<UserProjectID>{UserProjectID{"src"}});
    // The last folder is still noted for the project the sheet was opened from, although that
    // project is switched off.
    EXPECT_EQ(f.started[0].lastFolderOf, UserProjectID{"opened"});
    // Switched on again, "src" moves from the kept-out list to the joined one. "opened" stays off
    // and so stays out of both.
    model->toggleProject(UserProjectID{"src"});
    ASSERT_TRUE(model->start());
    EXPECT_EQ(f.started[1].projects, std::vector<UserProjectID>{UserProjectID{"src"}});
    EXPECT_EQ(f.started[1].keptOut, std::vector<UserProjectID>{});

    // A folder no project takes in: an empty field.
    model->directory.set(fs::path("/opt/x/"));
    // "src" goes away with the folder. "opened" remains, because it comes from how the sheet was
    // opened and not from a rule.
    EXPECT_EQ(model->projectsField()->entries.size(), 1u);
    EXPECT_EQ(model->projectsField()->entries[0].id, UserProjectID{"opened"});
}

TEST(NewSessionModel, aLinkedWorktreeJoinsItsRepositorysProjectAndEachFolderIsReadOnce) {
    testing::TempDir temp;
    ModelFixture f;
    // The project's folder is nowhere near the worktree, so the git directory is the only thing
    // that can bring the two together.
    UserProject repo = userProject("repo", {"/nowhere/repo"});
    repo.folders[0].commonGitDirectory = (temp / "repo/.git").string();
    f.app->userProjects->projects.set({repo});
    fs::create_directories(temp / "repo/.git/worktrees/wt");
    // "../.." from repo/.git/worktrees/wt leads to repo/.git, the directory named in the project's
    // rule.
    temp.write("repo/.git/worktrees/wt/commondir", "../..\n");
    temp.write("wt/.git", "gitdir: " + (temp / "repo/.git/worktrees/wt").string() + "\n");
    auto model = f.sheet(NewSessionPlace{std::nullopt, temp / "wt/"});
    // Read on a worker: the field takes the project in once the answer is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->projectsField()->entries.size() == 1; }, 10000));
    EXPECT_EQ(model->projectsField()->entries[0].id, UserProjectID{"repo"});
    // The wait above has asked for the field as well, perhaps many times. All of these calls
    // together may read the repository just once.
    for (int i = 0; i < 3; ++i) model->projectsField();
    EXPECT_EQ(model->gitReads(), 1);
}

TEST(NewSessionModel, aFolderWhoseLookHangsLeavesTheWindowFreeAndCountsAsAbsentAfterTheDeadline) {
    testing::TempDir temp;
    ModelFixture f;
    fs::create_directories(temp / "here");
    const fs::path hung = temp / "hung/";
    f.app->userProjects->projects.set(
        {userProject("hung", {(temp / "hung").string()}), userProject("here", {(temp / "here").string()})});
    auto model = f.sheet(NewSessionPlace{std::nullopt, temp / "here/"});
    // Holds the workers back until the end of the test. Each lambda has its own copy of the shared
    // future, so it stays valid for as long as a worker waits on it.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    model->folderIsThere = [released, hung](const fs::path& folder) {
        // Only the hung folder blocks; the other one is really looked up and found.
        if (folder == hung) released.wait();
        return NewSessionModel::isFolderThere(folder);
    };
    // It would name a repository if it were let through, so an empty answer can come from the
    // deadline alone.
    model->readGit = [released](const fs::path&) {
        released.wait();
        return std::optional<std::string>("/somewhere/.git");
    };

    // Both looks wait on workers; the window's thread answers at once with what it knows.
    EXPECT_EQ(model->projectsField()->entries.size(), 1u);
    bool loaded = false;
    auto load = [&]() -> QCoro::Task<> {
        co_await model->loadProjects();
        loaded = true;
    };
    auto task = load();
    // The two sleepers are the deadlines of the folder look and the repository look. Time may move
    // only when both are waiting, as a deadline that started later would not be reached by the
    // step below.
    ASSERT_TRUE(f.timers->waitForSleepers(2));
    EXPECT_FALSE(loaded);
    // Moves the fixture's timers to the deadline, so the test does not wait in real time.
    f.timers->advance(folderCheckDeadline);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 10000));
    // "hung" gave no answer in time and is left out like a folder that does not exist.
    EXPECT_EQ(model->projects().projectFolders, std::vector<fs::path>{temp / "here/"});
    // The repository look that overran counts as no repository.
    ASSERT_EQ(model->repositories.get().size(), 1u);
    EXPECT_EQ(model->repositories.get().begin()->second, std::nullopt);
    // Released only after the checks, so the answers above cannot have come from the blocked
    // workers.
    release.set_value();
}

TEST(NewSessionModel, startRefusesWithoutAFolder) {
    ModelFixture f;
    setReady(*f.runner, ProviderID::claude, usableAgent);
    // The agent is ready and no machine is chosen, so the missing folder is all that stands in the
    // way.
    auto model = f.sheet();
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->start());
    EXPECT_TRUE(f.started.empty());
}

TEST(NewSessionModel, loadsTheFolderListsOfAComputerOnce) {
    ModelFixture f;
    SessionSummary recent{key("claude:one")};
    recent.project = ProjectRef{"/src/app"};
    recent.lastActivityAt = Date{std::chrono::seconds(5)};
    f.store->putSession(recent);
    auto model = f.sheet();
    bool done = false;
    auto load = [&]() -> QCoro::Task<> {
        co_await model->loadProjects();
        // Asks a second time for the same computer. There must still be one recent folder
        // afterwards, not two.
        co_await model->loadProjects();
        done = true;
    };
    auto task = load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    // The lists are kept by machine, with an empty id for this computer. The assertion comes first
    // because at() throws on a missing key.
    ASSERT_TRUE(model->lists.get().contains(std::nullopt));
    EXPECT_EQ(model->lists.get().at(std::nullopt).recents.size(), 1u);
    // The recent folder comes from the project of the stored session. Nothing creates "/src/app"
    // on disk, and it is listed all the same.
    EXPECT_EQ(model->projects().recents, std::vector<fs::path>{"/src/app"});
}

}  // namespace
}  // namespace kestrow
