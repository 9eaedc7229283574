#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/LogCapture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace kestrow {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using namespace testing;

bool paneIsDead(const PrivateTmuxServer& tmux, const std::string& session) {
    try {
        return tmux.format("=" + session + ":", "#{pane_dead}") == "1";
    } catch (const std::exception&) {
        return false;
    }
}

bool sessionExists(const PrivateTmuxServer& tmux, const std::string& session) {
    try {
        tmux.tmux({"has-session", "-t", "=" + session});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<ExecutionID> idsOf(const std::vector<HostedSurvey::Adoption>& adoptions) {
    std::vector<ExecutionID> ids;
    for (auto& adoption : adoptions) {
        ids.push_back(adoption.execution.id);
    }
    return ids;
}

TEST(ProcessManagerAdoption, AfterARestartWhatStillRunsIsHeldAgainAndWhatEndedWhileAwayIsReported) {
    LogCapture log;
    ManagerFixture fixture({.shellCommand = std::vector<std::string>{"/bin/sh", "-c", "exec cat"}});
    auto agentScript = fixture.script("agent.sh", "exec cat");
    auto leavingScript = fixture.script("leaving.sh", "read -r _; exit 4");
    auto key = SessionKey::session(ProviderID::codex, "5f2e0000-0000-4000-8000-000000000001");
    auto movedTo = SessionKey::session(ProviderID::claude, "0b7c0000-0000-4000-8000-000000000002");
    ExecutionID agent = ExecutionID::random();
    ExecutionID shell = ExecutionID::random();
    ExecutionID console = ExecutionID::random();
    ExecutionID leaving = ExecutionID::random();
    Execution launched = [&] {
        auto before = fixture.makeManager();
        LaunchSpec spec = fixture.launchOf(agentScript);
        spec.remoteControlName = "phone";
        spec.conversationID = "entry-7";
        Execution execution = before->launch(spec, ProviderID::codex, agent, key);
        before->launchShell(asFolderPath(fixture.folder().path()), key, ProviderID::codex, shell);
        before->moveShell(shell, movedTo);
        before->launchConsole(fixture.launchOf(agentScript), ProviderID::claude, console, "token");
        before->launch(fixture.launchOf(leavingScript), ProviderID::claude, leaving, {});
        fixture.release(before);
        return execution;
    }();
    // The application is gone; one program ends while it is away.
    fixture.wallClock().advance(std::chrono::minutes(5));
    fixture.tmux().tmux({"send-keys", "-t", "=ks-" + leaving.text() + ":", "Enter"});
    ASSERT_TRUE(eventually([&] { return paneIsDead(fixture.tmux(), "ks-" + leaving.text()); }));

    // What the launches folder holds besides: a stray of a gone launch, a folder that is no
    // launch's, and the folder of a launch under way in the new manager.
    ExecutionID stray = ExecutionID::random();
    ExecutionID underWay = ExecutionID::random();
    fixture.folder().makeFolder(fixture.launches().lexically_relative(fixture.folder().path()) / stray.text());
    fixture.folder().makeFolder(fixture.launches().lexically_relative(fixture.folder().path()) / "not-a-launch");
    fixture.folder().makeFolder(fixture.launches().lexically_relative(fixture.folder().path()) / underWay.text());
    // A session named like the application's that carries no metadata.
    ExecutionID unreadable = ExecutionID::random();
    fixture.tmux().tmux({"new-session", "-d", "-s", "ks-" + unreadable.text(), "cat"});

    auto manager = fixture.makeManager();
    ProcessManagerProbe::reserveLaunch(*manager, underWay);
    EventRecorder events(*manager);
    HostedSurvey survey = manager->adoptHostedSessions(false);

    EXPECT_EQ(survey.shortfall, std::nullopt);
    ASSERT_THAT(idsOf(survey.adopted), ElementsAre(agent));
    Execution adopted = survey.adopted[0].execution;
    EXPECT_EQ(survey.adopted[0].session, key);
    EXPECT_EQ(adopted.startedAt, launched.startedAt);
    EXPECT_EQ(adopted.process, launched.process);
    EXPECT_EQ(adopted.host, launched.host);
    EXPECT_EQ(adopted.remoteControlName, "phone");
    EXPECT_EQ(adopted.rejoinedEntry, "entry-7");
    EXPECT_EQ(adopted.workingDirectory, asFolderPath(fixture.folder().path()));
    // The shell comes back beside the session it was moved to; the console waits for its owner.
    ASSERT_THAT(idsOf(survey.shells), ElementsAre(shell));
    EXPECT_EQ(survey.shells[0].session, movedTo);
    EXPECT_TRUE(survey.consoles.empty());
    ASSERT_EQ(survey.endedWhileAway.size(), 1U);
    EXPECT_EQ(survey.endedWhileAway[0].id, leaving);
    EXPECT_EQ(survey.endedWhileAway[0].exitStatus, ExitStatus::exited(4));
    EXPECT_THAT(survey.unread, ElementsAre(unreadable));
    EXPECT_THAT(log.messages(), Contains("tmux: adopted 1 and 1 shells, cleared 1 that ended while away"));

    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, agent); }));
    EXPECT_FALSE(sessionExists(fixture.tmux(), "ks-" + leaving.text()));
    EXPECT_FALSE(std::filesystem::exists(fixture.launches() / leaving.text()));
    EXPECT_FALSE(std::filesystem::exists(fixture.launches() / stray.text()));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / "not-a-launch"));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / underWay.text()));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / console.text()));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / agent.text()));

    // The adopted agent is shown and typed into as before.
    OutputReader output(manager->io(agent));
    manager->io(agent)->send(bytesOf("still here\r"));
    EXPECT_TRUE(output.waitFor("still here")) << output.text();

    // A second pass finds nothing new and reports only what it still cannot read; the console
    // is taken back by its owner.
    HostedSurvey again = manager->adoptHostedSessions(false);
    EXPECT_TRUE(again.adopted.empty() && again.shells.empty() && again.endedWhileAway.empty());
    EXPECT_THAT(again.unread, ElementsAre(unreadable));
    auto consoles = manager->adoptConsoles();
    ASSERT_TRUE(consoles);
    ASSERT_THAT(idsOf(*consoles), ElementsAre(console));
    EXPECT_EQ(manager->execution(console)->role, ExecutionRole::console);
    EXPECT_TRUE(manager->adoptConsoles()->empty());
}

// A conversation resumed in a folder whose name holds a line feed and another conversation's key
// after it comes back after a restart as itself, in that folder, and the other keeps its own.
TEST(ProcessManagerAdoption, AFolderNamedWithALineFeedAndAnotherKeyComesBackAsItself) {
    ManagerFixture fixture;
    const auto agentScript = fixture.script("agent.sh", "exec cat");
    const SessionKey alpha = SessionKey::session(ProviderID::claude, "0a000000-0000-4000-8000-00000000000a");
    const SessionKey bravo = SessionKey::session(ProviderID::claude, "0b000000-0000-4000-8000-00000000000b");
    const std::filesystem::path odd = fixture.folder().makeFolder("odd\nKESTROW_SESSION_KEY=" + bravo.rawValue());
    const ExecutionID first = ExecutionID::random();
    const ExecutionID second = ExecutionID::random();
    {
        auto before = fixture.makeManager();
        LaunchSpec inOdd = fixture.launchOf(agentScript);
        inOdd.workingDirectory = odd;
        before->launch(inOdd, ProviderID::claude, first, alpha);
        before->launch(fixture.launchOf(agentScript), ProviderID::claude, second, bravo);
        fixture.release(before);
    }

    auto manager = fixture.makeManager();
    const HostedSurvey survey = manager->adoptHostedSessions(false);
    std::map<ExecutionID, HostedSurvey::Adoption> adopted;
    for (const HostedSurvey::Adoption& adoption : survey.adopted) adopted.emplace(adoption.execution.id, adoption);
    ASSERT_EQ(adopted.size(), 2U);
    EXPECT_EQ(adopted.at(first).session, alpha);
    EXPECT_EQ(adopted.at(first).execution.workingDirectory, asFolderPath(odd));
    EXPECT_EQ(adopted.at(second).session, bravo);
    EXPECT_EQ(adopted.at(second).execution.workingDirectory, asFolderPath(fixture.launchOf(agentScript).workingDirectory));
}

// Sessions a release before values were encoded left, 40 of 200 with their folder written raw
// with a line feed: half of those with the next session's key after it, as a folder copied with
// a trailing line and a key of ours would be, half with a line of no name of ours. Each comes
// back bound to its own conversation or, where a line feed split tmux's answer (a line out of its
// order of names), to none, and says so; no session takes another's.
TEST(ProcessManagerAdoption, SessionsWithRawLineFeedsInTheirValuesBindToTheirOwnOrToNothing) {
    LogCapture log;
    ManagerFixture fixture;
    const std::vector<ExecutionID> ids = randomExecutions(200);
    std::vector<SessionKey> keys;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        keys.push_back(SessionKey::session(ProviderID::claude, fmt::format("0c000000-0000-4000-8000-{:012}", index)));
    }
    const auto injectsKey = [](std::size_t index) { return index % 10 == 3; };
    const auto splitsFolder = [](std::size_t index) { return index % 10 == 3 || index % 10 == 7; };
    const std::string folder = fixture.folder().path().string();
    std::vector<std::string> words;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        std::string recorded = folder;
        if (injectsKey(index)) recorded += "/odd\nKESTROW_SESSION_KEY=" + keys[(index + 1) % keys.size()].rawValue();
        if (index % 10 == 7) recorded += "/two\nlines=of a name";
        if (!words.empty()) words.emplace_back(";");
        const std::vector<std::string> session{"new-session", "-d", "-s", TmuxServer::sessionName(ids[index]), "-c", folder,
                                               "-e", "KESTROW_PROVIDER=claude", "-e", "KESTROW_ROLE=agent",
                                               "-e", "KESTROW_SESSION_KEY=" + keys[index].rawValue(),
                                               "-e", "KESTROW_WORKING_DIRECTORY=" + recorded, "--", "/bin/sh", "-c", "exec cat"};
        words.insert(words.end(), session.begin(), session.end());
        if (index % 50 == 49) fixture.tmux().tmux(std::exchange(words, {}));
    }

    auto manager = fixture.makeManager();
    const HostedSurvey survey = manager->adoptHostedSessions(false);
    ASSERT_EQ(survey.adopted.size(), ids.size());
    std::map<ExecutionID, std::optional<SessionKey>> bound;
    for (const HostedSurvey::Adoption& adoption : survey.adopted) bound.emplace(adoption.execution.id, adoption.session);
    std::size_t unbound = 0;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(bound.at(ids[index]), splitsFolder(index) ? std::nullopt : std::optional(keys[index]));
        if (!bound.at(ids[index])) ++unbound;
    }
    EXPECT_EQ(unbound, 40U);
    EXPECT_THAT(log.messages(), Contains("ks-" + ids[3].text() +
                                         "'s environment lists KESTROW_SESSION_KEY out of tmux's order, as a raw value "
                                         "with a line feed would make it; the session is bound to nothing"));
}

// The shape of a session a release before values were encoded started has no key of its own
// (provider, role and folder alone): a folder written raw with a line feed and a key after it
// spells a key, out of tmux's order of names. Forty such sessions, each spelling the key of a
// session that runs beside them, and each in another layout, bind to no conversation; the
// sessions whose keys they spell keep theirs.
TEST(ProcessManagerAdoption, AFormerReleasesSessionSpellingAKeyInItsFolderBindsToNothing) {
    LogCapture log;
    ManagerFixture fixture;
    const std::vector<ExecutionID> owners = randomExecutions(4);
    const std::vector<ExecutionID> spelling = randomExecutions(40);
    std::vector<SessionKey> keys;
    for (std::size_t index = 0; index < owners.size(); ++index) {
        keys.push_back(SessionKey::session(ProviderID::claude, fmt::format("0e000000-0000-4000-8000-{:012}", index)));
    }
    const std::string folder = fixture.folder().path().string();
    const auto layout = [&](std::size_t index) {
        const std::string key = "KESTROW_SESSION_KEY=" + keys[index % keys.size()].rawValue();
        switch (index % 5) {
        case 0: return folder + "/evil\n" + key;
        case 1: return folder + "/evil\n" + key + "\n";
        case 2: return folder + "/evil\nKESTROW_PROVIDER=claude\n" + key;
        case 3: return folder + "/evil\n" + key + "\nKESTROW_WORKING_DIRECTORY=" + folder;
        default: return folder + "/evil\nKESTROW_ROLE=agent\n" + key + "\nlater=1";
        }
    };
    std::vector<std::string> words;
    for (std::size_t index = 0; index < owners.size(); ++index) {
        if (!words.empty()) words.emplace_back(";");
        const std::vector<std::string> session{"new-session", "-d", "-s", TmuxServer::sessionName(owners[index]), "-c", folder,
                                               "-e", "KESTROW_PROVIDER=claude", "-e", "KESTROW_ROLE=agent",
                                               "-e", "KESTROW_SESSION_KEY=" + keys[index].rawValue(),
                                               "-e", "KESTROW_WORKING_DIRECTORY=" + folder, "--", "/bin/sh", "-c", "exec cat"};
        words.insert(words.end(), session.begin(), session.end());
    }
    for (std::size_t index = 0; index < spelling.size(); ++index) {
        words.emplace_back(";");
        const std::vector<std::string> session{"new-session", "-d", "-s", TmuxServer::sessionName(spelling[index]), "-c", folder,
                                               "-e", "KESTROW_PROVIDER=claude", "-e", "KESTROW_ROLE=agent",
                                               "-e", "KESTROW_WORKING_DIRECTORY=" + layout(index),
                                               "--", "sh", "-c", "exec sleep 100000"};
        words.insert(words.end(), session.begin(), session.end());
        if (index % 20 == 19) fixture.tmux().tmux(std::exchange(words, {}));
    }

    auto manager = fixture.makeManager();
    const HostedSurvey survey = manager->adoptHostedSessions(false);
    std::map<ExecutionID, std::optional<SessionKey>> bound;
    for (const HostedSurvey::Adoption& adoption : survey.adopted) bound.emplace(adoption.execution.id, adoption.session);
    for (std::size_t index = 0; index < owners.size(); ++index) {
        ASSERT_TRUE(bound.contains(owners[index]));
        EXPECT_EQ(bound.at(owners[index]), keys[index]);
    }
    std::size_t spelled = 0;
    for (std::size_t index = 0; index < spelling.size(); ++index) {
        SCOPED_TRACE(layout(index));
        if (const auto found = bound.find(spelling[index]); found != bound.end() && found->second) ++spelled;
    }
    EXPECT_EQ(spelled, 0U) << "of " << spelling.size();
}

// A release before values were encoded wrote a folder's name raw, and a folder named in Latin-1
// is not UTF-8: each such session comes back after a restart in its own folder, byte for byte,
// and with its own conversation, the front tab's read alone as the others read together.
TEST(ProcessManagerAdoption, FoldersNamedInBytesThatAreNotUtf8ComeBackAsThemselves) {
    ManagerFixture fixture;
    const std::vector<ExecutionID> ids = randomExecutions(3);
    std::vector<SessionKey> keys;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> words;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        keys.push_back(SessionKey::session(ProviderID::claude, fmt::format("0d000000-0000-4000-8000-{:012}", index)));
        folders.push_back(fixture.folder().makeFolder("caf\xe9 " + std::to_string(index) + " \xff\xc3"));
        if (!words.empty()) words.emplace_back(";");
        const std::vector<std::string> session{"new-session", "-d", "-s", TmuxServer::sessionName(ids[index]),
                                               "-c", folders.back().string(),
                                               "-e", "KESTROW_PROVIDER=claude", "-e", "KESTROW_ROLE=agent",
                                               "-e", "KESTROW_SESSION_KEY=" + keys.back().rawValue(),
                                               "-e", "KESTROW_WORKING_DIRECTORY=" + folders.back().string(),
                                               "--", "/bin/sh", "-c", "exec cat"};
        words.insert(words.end(), session.begin(), session.end());
    }
    fixture.tmux().tmux(words);

    auto manager = fixture.makeManager();
    const HostedSurvey survey = manager->adoptHostedSessions(false, {ids[0]});
    std::map<ExecutionID, HostedSurvey::Adoption> adopted;
    for (const HostedSurvey::Adoption& adoption : survey.adopted) adopted.emplace(adoption.execution.id, adoption);
    ASSERT_EQ(adopted.size(), ids.size());
    for (std::size_t index = 0; index < ids.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(adopted.at(ids[index]).session, keys[index]);
        EXPECT_EQ(adopted.at(ids[index]).execution.workingDirectory, asFolderPath(folders[index]));
        EXPECT_EQ(manager->execution(ids[index])->workingDirectory, asFolderPath(folders[index]));
    }
}

// The sessions named first are taken back first (the window's front tab leads), each is heard
// as soon as it is held, and each costs the pass the same tmux commands however many there are.
TEST(ProcessManagerAdoption, ChosenSessionsComeFirstEachIsHeardWhenHeldAndNoneCostsMoreWithMore) {
    std::map<std::size_t, std::size_t> commands;
    for (const std::size_t count : {std::size_t{4}, std::size_t{16}}) {
        ManagerFixture fixture;
        const std::vector<ExecutionID> ids = randomExecutions(count);
        for (const auto& words : hostedSessionCommands(ids, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
        auto manager = fixture.makeManager();
        fixture.tmux().runner().clear();
        std::vector<ExecutionID> heard;
        std::size_t heardWithoutIO = 0;
        const HostedSurvey survey = manager->adoptHostedSessions(false, {ids[2], ids[0]}, [&](const HostedSurvey::Adoption& adoption) {
            heard.push_back(adoption.execution.id);
            if (!manager->io(adoption.execution.id)) ++heardWithoutIO;
        });
        commands[count] = fixture.tmux().runner().invocations().size();
        ASSERT_EQ(heard.size(), count);
        EXPECT_EQ(idsOf(survey.adopted), heard);
        EXPECT_EQ(heard[0], ids[2]);
        EXPECT_EQ(heard[1], ids[0]);
        EXPECT_EQ(heardWithoutIO, 0U) << "heard before it was held";
    }
    // Two commands a session (its metadata, its history's setting) and a few for the pass: twelve
    // more sessions cost two dozen more, not more each.
    for (const auto& [count, given] : commands) EXPECT_LE(given, count * 2 + 3) << given << " commands for " << count;
    EXPECT_LE(commands[16] - commands[4], 12U * 2 + 2) << commands[4] << " commands for 4 sessions, " << commands[16] << " for 16";
}

// A start with many sessions reads their environments in a few tmux runs, not one a session, and
// takes back what it did before: a session that went between the listing and the reading is
// unread, every other one adopted.
TEST(ProcessManagerAdoption, ManySessionsAreReadInAFewRunsAndOneThatWentMeanwhileIsUnread) {
    ManagerFixture fixture;
    const std::vector<ExecutionID> ids = randomExecutions(100);
    for (const auto& words : hostedSessionCommands(ids, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
    auto manager = fixture.makeManager();
    fixture.tmux().runner().clear();
    const ExecutionID going = ids[57];
    bool ended = false;
    fixture.tmux().runner().failWhen([&](const std::vector<std::string>& words) {
        if (!ended && std::ranges::count(words, "show-environment") > 0) {
            ended = true;
            fixture.tmux().tmux({"kill-session", "-t", "=ks-" + going.text()});
        }
        return false;
    });

    const HostedSurvey survey = manager->adoptHostedSessions(false);
    const std::vector<ExecutionID> adopted = idsOf(survey.adopted);
    std::set<ExecutionID> expected(ids.begin(), ids.end());
    expected.erase(going);
    EXPECT_EQ(std::set<ExecutionID>(adopted.begin(), adopted.end()), expected);
    EXPECT_EQ(adopted.size(), ids.size() - 1);
    EXPECT_THAT(survey.unread, ElementsAre(going));
    const std::size_t reads = fixture.tmux().runner().invocationsOf("show-environment").size();
    EXPECT_LE(reads, 5U) << reads << " runs read " << ids.size() << " sessions";
}

// Sessions that only look like ours are left alone, and each is said once, however often the
// server is read.
TEST(ProcessManagerAdoption, SessionsNamedLikeOursButNotAsOursAreLeftAloneAndSaidOnce) {
    ManagerFixture fixture;
    const ExecutionID ours = ExecutionID::random();
    for (const auto& words : hostedSessionCommands({ours}, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
    const std::vector<std::string> strays{"ks-notauuid", "ks-" + ExecutionID::random().text() + ";"};
    for (std::string name : strays) {
        // A word ending in ";" ends a tmux command unless escaped.
        if (name.ends_with(";")) name.insert(name.size() - 1, "\\");
        fixture.tmux().tmux({"new-session", "-d", "-s", name, "--", "/bin/sh", "-c", "exec cat"});
    }
    fixture.tmux().tmux({"new-session", "-d", "-s", "notes", "--", "/bin/sh", "-c", "exec cat"});
    auto manager = fixture.makeManager();
    LogCapture log;
    EXPECT_THAT(idsOf(manager->adoptHostedSessions(false).adopted), ElementsAre(ours));
    EXPECT_TRUE(manager->adoptHostedSessions(false).adopted.empty()) << "held since the first pass";
    for (const std::string& name : strays) {
        EXPECT_EQ(std::ranges::count(log.messages(), name + " is not named as Moorwick names its sessions; it is left alone"), 1)
            << name;
    }
    EXPECT_EQ(std::ranges::count_if(log.messages(), [](const std::string& line) { return line.find("notes") != std::string::npos; }), 0);
    const std::string listed = fixture.tmux().tmux({"list-sessions", "-F", "#{session_name}"});
    for (const std::string& name : strays) EXPECT_NE(listed.find(name), std::string::npos) << name << " was removed";
}

// The saved tabs of a window with many come back first, in the tabs' order, and only the front
// tab's session is read on its own: the others are read a batch at a time as well.
TEST(ProcessManagerAdoption, ManySavedTabsComeFirstInTheirOrderAndAreReadInAFewRuns) {
    ManagerFixture fixture;
    const std::vector<ExecutionID> ids = randomExecutions(100);
    for (const auto& words : hostedSessionCommands(ids, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
    auto manager = fixture.makeManager();
    fixture.tmux().runner().clear();
    const std::vector<ExecutionID> tabs(ids.rbegin(), ids.rbegin() + 80);
    const HostedSurvey survey = manager->adoptHostedSessions(false, tabs);
    const std::vector<ExecutionID> adopted = idsOf(survey.adopted);
    ASSERT_EQ(adopted.size(), ids.size());
    EXPECT_EQ(std::vector<ExecutionID>(adopted.begin(), adopted.begin() + 80), tabs);
    const std::size_t reads = fixture.tmux().runner().invocationsOf("show-environment").size();
    EXPECT_LE(reads, 5U) << reads << " runs read " << ids.size() << " sessions";
}

// Each held session's pane is checked once its exit is watched, with a listing of the server for
// a batch of them rather than a tmux client for each.
TEST(ProcessManagerAdoption, ManySessionsHaveTheirPanesCheckedInAFewRuns) {
    ManagerFixture fixture;
    const std::vector<ExecutionID> ids = randomExecutions(100);
    for (const auto& words : hostedSessionCommands(ids, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
    auto manager = fixture.makeManager();
    fixture.tmux().runner().clear();
    ASSERT_EQ(manager->adoptHostedSessions(false).adopted.size(), ids.size());
    const auto listings = [&] { return fixture.tmux().runner().invocationsOf("list-panes"); };
    const auto checksOfAll = [&] {
        return std::ranges::count_if(listings(), [](const auto& words) { return std::ranges::count(words, "-a") > 0; });
    };
    // The pass's own listing, then one for each batch of 64 held sessions.
    EXPECT_TRUE(eventually([&] { return checksOfAll() >= 3; })) << listings().size() << " listings";
    EXPECT_LE(listings().size(), 4U);
}

TEST(ProcessManagerAdoption, AnUnreadableServerAdoptsAndSweepsNothing) {
    LogCapture log;
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    ExecutionID stray = ExecutionID::random();
    fixture.folder().makeFolder(fixture.launches().lexically_relative(fixture.folder().path()) / stray.text());
    fixture.tmux().tmux({"new-session", "-d", "-s", "keeps-the-server-up", "cat"});
    fixture.tmux().runner().failWhen(
        [](const std::vector<std::string>& arguments) { return std::ranges::count(arguments, "list-panes") > 0; });

    HostedSurvey survey = manager->adoptHostedSessions(true);
    EXPECT_EQ(survey.shortfall, "refused by the test");
    EXPECT_TRUE(survey.adopted.empty() && survey.unread.empty());
    EXPECT_THAT(log.messages(), Contains("could not read the tmux server: refused by the test"));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / stray.text()));
    EXPECT_EQ(manager->adoptConsoles(), std::nullopt);

    // A pass given up (the application ends while it runs) adopts nothing more and sweeps
    // nothing: what it did not reach stays in tmux with its launch folder.
    fixture.tmux().runner().failWhen(nullptr);
    const std::vector<ExecutionID> left = randomExecutions(2);
    for (const auto& words : hostedSessionCommands(left, fixture.folder().path(), "exec cat")) fixture.tmux().tmux(words);
    std::stop_source givenUp;
    givenUp.request_stop();
    HostedSurvey cancelled;
    Task::runWithStopToken(givenUp.get_token(), [&] { cancelled = manager->adoptHostedSessions(true); });
    EXPECT_TRUE(cancelled.shortfall.has_value());
    EXPECT_TRUE(cancelled.adopted.empty());
    EXPECT_FALSE(manager->execution(left[0]));
    EXPECT_TRUE(std::filesystem::exists(fixture.launches() / stray.text()));

    // Without tmux there is nothing to adopt and nothing is swept.
    ManagerFixture direct({.withTmux = false});
    auto inProcess = direct.makeManager();
    EXPECT_EQ(inProcess->adoptHostedSessions(true), HostedSurvey::notHosting());
    EXPECT_EQ(inProcess->adoptConsoles(), std::vector<HostedSurvey::Adoption>{});
}

}  // namespace
}  // namespace kestrow
