/*
 * Checks the launcher's path from a request to a hosted process: which settings and cached
 * availability it uses, when it refuses, which session key and options it chooses, and how it
 * updates an installed agent. The scripted providers keep the options they were given and the
 * hosting keeps what was launched, so a test reads both ends of a launch. Refusals are checked
 * through the exact error and, for most, through the absence of any launch. Availability answers
 * are cached between calls, so tests count the questions a provider receives and the order of
 * calls within a test matters.
 */
#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Launching/LauncherWorld.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>

namespace kestrow::testing {
namespace {

using Policy = SessionLauncher::RemoteControlPolicy;
using Caps = ProviderCapabilities;

using testing::localClaude;
using testing::localCodex;

// Runs the body and hands back a copy of the KestrowError it throws, so a test can compare the
// whole error value and not just its type. An exception of another type passes through and fails
// the test.
template <class Body>
KestrowError kestrowErrorOf(Body&& body) {
    try {
        body();
    } catch (const KestrowError& error) {
        return error;
    }
    // Reached when the body returned normally. Throwing here makes a missing refusal fail the test
    // instead of comparing against an invented error.
    throw std::runtime_error("no KestrowError was thrown");
}

// -- Settings and availability.

TEST(SessionLauncherSettings, OnlyANewerRevisionReplacesTheSettings) {
    LauncherWorld world;
    const LaunchSettings first{{{ProviderID::claude, {"--verbose"}}}};
    const LaunchSettings second{{{ProviderID::codex, {"--full-auto"}}}};
    // The comparison is strict from the very first update, so the lowest possible revision leaves
    // the default settings in place.
    world.launcher->update(first, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(world.launcher->settings(), LaunchSettings{}) << "the smallest revision is never newer";
    world.launcher->update(first, 3);
    // An equal revision is refused just like the lower one after it: with 3 in force, both 3 and 2
    // are ignored and 4 is accepted. Late or repeated updates therefore cannot undo newer
    // settings.
    world.launcher->update(second, 3);
    world.launcher->update(second, 2);
    EXPECT_EQ(world.launcher->settings(), first);
    world.launcher->update(second, 4);
    EXPECT_EQ(world.launcher->settings(), second);
}

TEST(SessionLauncherAvailability, CachesCurrentAnswersAndForgetsRemovedInstances) {
    LauncherWorld world;
    world.claude->setUsable(Caps::resume);
    world.codex->setUsable(Caps::resume);
    EXPECT_TRUE(world.launcher->availability(localClaude).isUsable());
    EXPECT_TRUE(world.launcher->availability(localClaude).isUsable());
    EXPECT_TRUE(world.launcher->availability(localCodex).isUsable());
    // Two calls for the same instance cost one question; the second was answered from the cache.
    EXPECT_EQ(world.claude->availabilityQuestions, 1);

    EXPECT_TRUE(world.launcher->availability({machine("m1"), ProviderID::claude}).isMissing());
    world.registry->add({machine("m2"), ProviderID::claude}, world.claude, {});
    EXPECT_EQ(world.claude->availabilityQuestions, 1) << "an added instance leaves the cache alone";

    // Taking the instance out and putting the same provider back must drop its cached answer, even
    // though the provider object has not changed.
    world.registry->remove(localClaude);
    world.registry->add(localClaude, world.claude, {});
    // Polls because the cache may be cleared some time after the removal. While the old answer is
    // still cached the count stays at 1; the first call after the clearing raises it to 2, and the
    // new answer is then cached in turn.
    ASSERT_TRUE(testing::eventually([&] {
        world.launcher->availability(localClaude);
        return world.claude->availabilityQuestions == 2;
    }));
    world.launcher->availability(localCodex);
    EXPECT_EQ(world.codex->availabilityQuestions, 1) << "only the removed instance was forgotten";
}

TEST(SessionLauncherAvailability, AnAnswerForARegistrationThatWentMeanwhileIsNotKept) {
    LauncherWorld world;
    // Limits the replacement to the first question, so that the second question is answered under
    // a registration that stays in place.
    bool first = true;
    world.claude->onAvailability = [&] {
        if (first) {
            first = false;
            // Replaces the registration while its availability is being asked. The answer then
            // belongs to a registration that is gone, and caching it would let the new one inherit
            // it; the second call must therefore ask again.
            world.registry->add(localClaude, world.claude, {});
        }
        return ProviderAvailability::usable("/usr/bin/claude", "2.0.0", Caps::resume);
    };
    EXPECT_TRUE(world.launcher->availability(localClaude).isUsable()) << "the caller still gets the answer";
    world.launcher->availability(localClaude);
    EXPECT_EQ(world.claude->availabilityQuestions, 2);
}

// -- Starting a new session.

TEST(SessionLauncherStart, AnAgentThatChoosesItsOwnIDGetsALaunchKey) {
    LauncherWorld world;
    // Without presetSessionID the launcher cannot name the session in advance, so the key is built
    // from the execution id and the launch counts as not identified. The options follow the same
    // set of capabilities: embeddedSession is on, remoteControl and hooks are off.
    world.codex->setUsable(Caps::resume | Caps::embeddedSession);
    world.launcher->update({{{ProviderID::claude, {"--verbose"}}}}, 1);
    const auto launch = world.launcher->startSession(world.folder.path(), localCodex);
    EXPECT_FALSE(launch.isIdentified());
    EXPECT_EQ(launch.session, SessionKey::launch(launch.execution.id, std::nullopt));
    const auto options = world.codex->lastOptions();
    EXPECT_EQ(options.execution, launch.execution.id);
    EXPECT_EQ(options.sessionID, std::nullopt);
    EXPECT_TRUE(options.embeddedSession);
    EXPECT_FALSE(options.remoteControl);
    EXPECT_EQ(options.hookDelivery, std::nullopt) << "the program takes no per-launch hooks";
    EXPECT_TRUE(options.extraArguments.empty()) << "another agent's arguments";
    ASSERT_EQ(world.hosting->launched().size(), 1u);
    EXPECT_EQ(world.hosting->launched()[0].session, launch.session);
    EXPECT_EQ(world.hosting->launched()[0].machine, std::nullopt);
}

TEST(SessionLauncherStart, APresetSessionIDIsAFreshLowerCaseUUIDNoStoredSessionUses) {
    LauncherWorld world;
    LogCapture log;
    world.claude->setUsable(Caps::presetSessionID | Caps::perLaunchHooks | Caps::remoteControl);
    world.launcher->update({{{ProviderID::claude, {"--verbose"}}}}, 1);
    const std::string taken = "0b7c2c1e-4f1a-4c38-9d57-2a1e5b3c4d5e";
    world.add(ProviderID::claude, taken);
    // Values are drawn from the front. The first one does not become a session id candidate; the
    // second matches the stored session although it is written in upper case here, which costs one
    // log message; the third is free and is used in lower case.
    world.uuids = {uuid("11111111-1111-4111-8111-111111111111"), uuid("0B7C2C1E-4F1A-4C38-9D57-2A1E5B3C4D5E"),
                   uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")};
    const auto launch = world.launcher->startSession(world.folder.path(), localClaude);
    EXPECT_TRUE(launch.isIdentified());
    EXPECT_EQ(launch.session, SessionKey::session(ProviderID::claude, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"the generated session id was already in use; choosing another"});

    const auto options = world.claude->lastOptions();
    EXPECT_EQ(options.sessionID, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    EXPECT_EQ(options.hookDelivery, world.hosting->hooks);
    EXPECT_EQ(options.statusLineRelay, world.hosting->statusLineRelay(launch.execution.id));
    EXPECT_TRUE(options.remoteControl);
    EXPECT_EQ(options.extraArguments, std::vector<std::string>{"--verbose"});
}

TEST(SessionLauncherStart, FourTakenCandidatesInARowEndTheStart) {
    LauncherWorld world;
    LogCapture log;
    world.claude->setUsable(Caps::presetSessionID);
    const std::string taken = "0b7c2c1e-4f1a-4c38-9d57-2a1e5b3c4d5e";
    world.add(ProviderID::claude, taken);
    world.uuids = {Uuid::random()};
    // Six values are queued: one that is drawn before the candidates, then five copies of the
    // taken id. Four failed candidates use up five values in all, so exactly one is left and four
    // messages are logged.
    for (int i = 0; i < 5; ++i) world.uuids.push_back(uuid(taken));
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->startSession(world.folder.path(), localClaude); }),
              KestrowError::launchFailed(ProviderID::claude, "could not find an unused session id"));
    EXPECT_EQ(log.messages().size(), 4u);
    EXPECT_EQ(world.uuids.size(), 1u) << "four candidates, not five";
    EXPECT_TRUE(world.hosting->launched().empty());
}

TEST(SessionLauncherStart, RefusesWhatCannotTakeALaunchBeforeAnythingStarts) {
    LauncherWorld world;
    std::ofstream(world.folder / "file") << "not a folder";
    world.registry->remove(localCodex);
    world.claude->setUsable(Caps::presetSessionID);
    // One refusal: prepare changes the world, then a start with this instance and folder must give
    // the expected error. Changes are not undone, so a later case sees what earlier ones set.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        ProviderInstance instance;
        std::filesystem::path folder;
        KestrowError expected;
    };
    const std::vector<Case> cases{
        {"a regular file", [] {}, localClaude, world.folder / "file", KestrowError::missingFolder(world.folder / "file")},
        {"a missing folder", [] {}, localClaude, world.folder / "gone", KestrowError::missingFolder(world.folder / "gone")},
        {"no provider", [] {}, localCodex, world.folder.path(), KestrowError::notInstalled(ProviderID::codex)},
        {"an unusable agent",
         [&] { world.claude->onAvailability = [] { return ProviderAvailability::unusable("claude --help did not answer"); }; },
         localClaude, world.folder.path(), KestrowError::unavailable(ProviderID::claude, "claude --help did not answer")},
        {"a missing agent",
         [&] { world.claude->onAvailability = [] { return ProviderAvailability::missing(); }; }, localClaude,
         world.folder.path(), KestrowError::notInstalled(ProviderID::claude)},
        {"a machine whose hosting is not known", [] {}, {machine("m1"), ProviderID::codex}, "/remote",
         KestrowError::launchFailed(ProviderID::codex, "its computer is not connected")},
    };
    for (const auto& c : cases) {
        c.prepare();
        // Without this, an answer cached in one case could be served in the next, for example the
        // unusable agent's answer where the missing one is expected.
        world.launcher->forgetAvailability();
        world.uuids.clear();
        // Queues a single free id. Finding it still there afterwards proves that the refusal came
        // before any id was drawn.
        world.uuids.push_back(uuid("0b7c2c1e-4f1a-4c38-9d57-2a1e5b3c4d5e"));
        EXPECT_EQ(kestrowErrorOf([&] { world.launcher->startSession(c.folder, c.instance); }), c.expected) << c.name;
        EXPECT_EQ(world.uuids.size(), 1u) << c.name << ": no id was drawn";
    }
    EXPECT_TRUE(world.hosting->launched().empty());
    // The provider was not even asked to build a launch, so the refusals come before the options
    // are made.
    EXPECT_EQ(world.claude->launchOptions.withLock([](const auto& all) { return all.size(); }), 0u);
}

TEST(SessionLauncherStart, AMachineLaunchGoesToItsHostingWithoutHooksOrAFolderCheck) {
    LauncherWorld world;
    const MachineID on = machine("m1");
    auto remote = std::make_shared<ScriptedProvider>(ProviderID::claude);
    remote->setUsable(Caps::presetSessionID | Caps::perLaunchHooks);
    world.registry->add({on, ProviderID::claude}, remote, {});
    // The entry itself makes the machine's hosting known, even with the value false. Without an
    // entry the launch is refused because the computer is not connected.
    world.hosting->holds[on] = false;
    // The path does not have to exist on this computer: a machine's folder cannot be checked from
    // here, so the launch must go ahead. Hooks and the status line relay are left out although the
    // provider supports per-launch hooks.
    const auto launch = world.launcher->startSession("/home/me/not-here", {on, ProviderID::claude});
    EXPECT_EQ(launch.session.machine(), on);
    const auto options = remote->lastOptions();
    EXPECT_EQ(options.hookDelivery, std::nullopt);
    EXPECT_EQ(options.statusLineRelay, std::nullopt);
    ASSERT_EQ(world.hosting->launched().size(), 1u);
    EXPECT_EQ(world.hosting->launched()[0].machine, on);
}

// -- Resuming.

struct ResumeWorld : LauncherWorld {
    std::filesystem::path workingDirectory = folder / "work";
    std::filesystem::path projectDirectory = folder / "project";

    ResumeWorld() {
        std::filesystem::create_directories(workingDirectory);
        std::filesystem::create_directories(projectDirectory);
        claude->setUsable(Caps::resume | Caps::remoteControl | Caps::perLaunchHooks, "2.1.0");
        codex->setUsable(Caps::resume | Caps::remoteControl, "0.40.0");
    }
    // Describes a stored session s1 that has both folders and a conversation id. With a machine
    // given, the key is qualified by it, but the folders still point into this computer's test
    // folder; a machine test must replace or clear them itself.
    SessionSummary session(ProviderID provider = ProviderID::claude, std::optional<MachineID> on = std::nullopt) {
        SessionSummary summary{SessionKey::session(provider, "s1").qualified(on)};
        summary.provider = provider;
        summary.workingDirectory = asFolderPath(workingDirectory);
        summary.projectDirectory = asFolderPath(projectDirectory);
        summary.conversationID = "bridge-1";
        return summary;
    }
    // Resumes and reports the folder of the launch just made. A refusal leaves through the
    // exception before back() is reached, so kestrowErrorOf can wrap this call.
    std::filesystem::path resumedIn(const SessionSummary& summary,
                                    const std::optional<std::filesystem::path>& given = std::nullopt) {
        launcher->resume(summary, given, Policy::claim);
        return hosting->launched().back().spec.workingDirectory;
    }
};

TEST(SessionLauncherResume, ResumesTheConversationUnderItsOwnKey) {
    ResumeWorld world;
    const auto summary = world.session();
    const auto launch = world.launcher->resume(summary, std::nullopt, Policy::claim);
    EXPECT_EQ(launch.session, summary.key);
    const auto started = world.hosting->launched().back();
    EXPECT_EQ(started.spec.arguments, (std::vector<std::string>{"--resume", "s1"}));
    EXPECT_EQ(started.spec.conversationID, "bridge-1") << "Claude Code rejoins the conversation's entry";
    const auto options = world.claude->lastOptions();
    EXPECT_TRUE(options.remoteControl);
    // The id goes into the resume arguments; a preset id is for new sessions.
    EXPECT_EQ(options.sessionID, std::nullopt);
    EXPECT_EQ(options.hookDelivery, world.hosting->hooks);
}

TEST(SessionLauncherResume, ChoosesTheFolderThatStillExists) {
    ResumeWorld world;
    auto summary = world.session();
    EXPECT_EQ(world.resumedIn(summary), summary.workingDirectory);
    EXPECT_EQ(world.resumedIn(summary, world.projectDirectory), world.projectDirectory) << "the caller's folder wins";

    // Removes the preferred folder first: the choice moves from the working directory to the
    // project directory, and with both gone the error names the working directory, not the last
    // one tried.
    std::filesystem::remove(world.workingDirectory);
    EXPECT_EQ(world.resumedIn(summary), summary.projectDirectory);
    std::filesystem::remove(world.projectDirectory);
    EXPECT_EQ(kestrowErrorOf([&] { world.resumedIn(summary); }), KestrowError::missingFolder(*summary.workingDirectory));
    // A folder given by the caller is also the one named in the error, even though the summary has
    // folders of its own.
    EXPECT_EQ(kestrowErrorOf([&] { world.resumedIn(summary, world.folder / "nowhere"); }),
              KestrowError::missingFolder(world.folder / "nowhere"));

    // With no folder recorded at all, the error still needs a path: the project's path if the
    // summary has a project, otherwise the root.
    summary.workingDirectory.reset();
    summary.projectDirectory.reset();
    EXPECT_EQ(kestrowErrorOf([&] { world.resumedIn(summary); }), KestrowError::missingFolder("/"));
    ProjectRef project;
    project.path = "/work/project";
    summary.project = project;
    EXPECT_EQ(kestrowErrorOf([&] { world.resumedIn(summary); }), KestrowError::missingFolder("/work/project"));
}

TEST(SessionLauncherResume, AMachineSessionResumesInItsWorkingDirectoryOnly) {
    ResumeWorld world;
    const MachineID on = machine("m1");
    auto remote = std::make_shared<ScriptedProvider>(ProviderID::claude);
    remote->setUsable(Caps::resume | Caps::perLaunchHooks);
    world.registry->add({on, ProviderID::claude}, remote, {});
    world.hosting->holds[on] = true;
    auto summary = world.session(ProviderID::claude, on);
    // Does not exist here and ends in a slash; it must reach the hosting exactly as written,
    // neither checked nor normalized.
    summary.workingDirectory = "/home/me/gone/";
    EXPECT_EQ(world.resumedIn(summary), "/home/me/gone/");
    EXPECT_EQ(world.hosting->launched().back().machine, on);
    EXPECT_EQ(remote->lastOptions().hookDelivery, std::nullopt);

    // The project directory is still set and exists on this computer, which is what makes the
    // refusal meaningful: using it would start the session in a path that belongs to another
    // computer.
    summary.workingDirectory.reset();
    EXPECT_EQ(kestrowErrorOf([&] { world.resumedIn(summary); }), KestrowError::missingFolder("/"))
        << "a machine never falls back to its project directory";
}

TEST(SessionLauncherResume, RefusesWhatCannotBeResumed) {
    ResumeWorld world;
    auto deleted = world.session();
    deleted.availability = SessionAvailability::transcriptDeleted;
    // Takes resume away from codex. The deleted codex session now has two reasons to be refused,
    // and the expected error shows that the deleted transcript is looked at first.
    world.codex->setUsable(Caps::embeddedSession, "0.40.0");
    auto deletedCodex = world.session(ProviderID::codex);
    deletedCodex.availability = SessionAvailability::transcriptDeleted;
    // A launch key stands for a session whose agent has not yet given an id, so there is nothing
    // to pass to a resume, even though the agent itself can resume.
    SessionSummary provisional{SessionKey::launch(ExecutionID::random(), std::nullopt)};
    provisional.provider = ProviderID::claude;
    provisional.workingDirectory = world.workingDirectory;

    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(deleted, std::nullopt, Policy::claim); }),
              KestrowError::transcriptDeleted(deleted.key));
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(deletedCodex, std::nullopt, Policy::claim); }),
              KestrowError::transcriptDeleted(deletedCodex.key))
        << "before the agent's capabilities are looked at";
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(world.session(ProviderID::codex), std::nullopt, Policy::claim); }),
              KestrowError::cannotResume(ProviderID::codex, "0.40.0"));
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(provisional, std::nullopt, Policy::claim); }),
              KestrowError::cannotResume(ProviderID::claude, "2.1.0"));
    // Switched off only now, so that the refusals above cannot come from it. The agent claims to
    // resume but gives no launch for this session, which must end in the same error.
    world.claude->answersResume = false;
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(world.session(), std::nullopt, Policy::claim); }),
              KestrowError::cannotResume(ProviderID::claude, "2.1.0"));
    // No hosting is entered for this machine, so the resume stops there, and the error speaks of
    // the connection and not of the agent.
    auto onMachine = world.session(ProviderID::claude, machine("m1"));
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->resume(onMachine, std::nullopt, Policy::claim); }),
              KestrowError::launchFailed(ProviderID::claude, "its computer is not connected"));
    EXPECT_TRUE(world.hosting->launched().empty());
}

TEST(SessionLauncherResume, RemoteControlFollowsThePolicyAndTheAgent) {
    ResumeWorld world;
    // Leaves Remote Control with whoever already has it: the option is off and no conversation id
    // goes along, although the summary carries bridge-1.
    world.launcher->resume(world.session(), std::nullopt, Policy::deferToExisting);
    EXPECT_FALSE(world.claude->lastOptions().remoteControl);
    EXPECT_EQ(world.hosting->launched().back().spec.conversationID, std::nullopt)
        << "what the provider put there is replaced, also by nothing";

    // Claiming turns Remote Control on for this agent too, but the conversation id in the summary
    // is still dropped, because rejoining depends on the agent and not on the policy alone.
    world.launcher->resume(world.session(ProviderID::codex), std::nullopt, Policy::claim);
    EXPECT_TRUE(world.codex->lastOptions().remoteControl);
    EXPECT_EQ(world.hosting->launched().back().spec.conversationID, std::nullopt) << "Codex never rejoins";

    auto withoutConversation = world.session();
    withoutConversation.conversationID.reset();
    world.launcher->resume(withoutConversation, std::nullopt, Policy::claim);
    EXPECT_EQ(world.hosting->launched().back().spec.conversationID, std::nullopt);
}

// -- Installation updates.

Command npmUpdate() {
    Command command;
    command.executable = "/usr/local/bin/npm";
    command.arguments = {"install", "-g", "@openai/codex@latest"};
    return command;
}

CommandResult finished(int status, const std::string& output, const std::string& errors) {
    CommandResult result;
    result.exitStatus = status;
    result.output = bytesOf(output);
    result.errorOutput = bytesOf(errors);
    return result;
}

// Covers three ways to have no update: the provider's default, a provider that gives its own
// reason, and no registered provider at all. The provider's reason is passed on as it is; the
// other two get a general sentence.
TEST(SessionLauncherUpdate, AnAgentWithoutAnUpdateIsToldSoAndKeepsItsAvailability) {
    LauncherWorld world;
    world.claude->setUsable(Caps::resume);
    world.launcher->availability(localClaude);
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->updateInstallation(ProviderID::claude); }),
              KestrowError::updateNotOffered(ProviderID::claude, "Moorwick does not update Claude Code."));
    world.codex->update = InstallationUpdate::notOffered("Codex was not installed with npm.");
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->updateInstallation(ProviderID::codex); }),
              KestrowError::updateNotOffered(ProviderID::codex, "Codex was not installed with npm."));
    world.registry->remove(localCodex);
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->updateInstallation(ProviderID::codex); }),
              KestrowError::updateNotOffered(ProviderID::codex, "Moorwick does not update Codex."));
    // The refused update must leave the cache alone, so this call is answered without a second
    // question.
    world.launcher->availability(localClaude);
    EXPECT_EQ(world.claude->availabilityQuestions, 1);
}

TEST(SessionLauncherUpdate, ReportsTheCommandAndItsOutputAndAsksForTheAvailabilityAgain) {
    LauncherWorld world;
    world.codex->setUsable(Caps::resume);
    auto remote = std::make_shared<ScriptedProvider>(ProviderID::codex);
    remote->setUsable(Caps::resume);
    world.registry->add({machine("m1"), ProviderID::codex}, remote, {});
    world.launcher->availability(localCodex);
    // Fills the cache for both instances of the same agent, so the counts below can tell a
    // targeted clearing from a general one.
    world.launcher->availability({machine("m1"), ProviderID::codex});
    world.codex->update = InstallationUpdate::run(npmUpdate());
    // Different text on each stream shows how the report is joined: standard output first, then
    // errors, with nothing between, giving ab.
    world.onCommand = [](const Command&) { return finished(0, "a", "b"); };
    EXPECT_EQ(world.launcher->updateInstallation(ProviderID::codex),
              (SessionLauncher::InstallationUpdateReport{"npm install -g @openai/codex@latest", "ab"}));
    world.launcher->availability(localCodex);
    world.launcher->availability({machine("m1"), ProviderID::codex});
    // One question before the update and one after it, because the installed version may have
    // changed.
    EXPECT_EQ(world.codex->availabilityQuestions, 2);
    EXPECT_EQ(remote->availabilityQuestions, 1) << "the machine's installation was not updated";
}

TEST(SessionLauncherUpdate, AFailedCommandGivesItsTranscript) {
    LauncherWorld world;
    world.codex->update = InstallationUpdate::run(npmUpdate());
    // The transcript is built from the command line, the captured text and a closing line with the
    // exit code. Empty standard output adds no blank line.
    world.onCommand = [](const Command&) { return finished(1, "", "npm ERR! code EACCES"); };
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->updateInstallation(ProviderID::codex); }),
              KestrowError::updateFailed(ProviderID::codex,
                                         "$ npm install -g @openai/codex@latest\nnpm ERR! code EACCES\n"
                                         "npm install -g @openai/codex@latest exited with code 1."));
    // The runner itself fails here, so there is no result to quote. The transcript goes straight
    // from the command line to the exception's message, and the caller still gets a KestrowError.
    world.onCommand = [](const Command&) -> CommandResult { throw std::runtime_error("timed out"); };
    EXPECT_EQ(kestrowErrorOf([&] { world.launcher->updateInstallation(ProviderID::codex); }),
              KestrowError::updateFailed(ProviderID::codex, "$ npm install -g @openai/codex@latest\n"
                                                            "npm install -g @openai/codex@latest did not finish: timed out"));
}

// Keeps the first update inside its command while a second is requested, and checks that the two
// commands never overlap.
TEST(SessionLauncherUpdate, TwoUpdatesOfOneAgentRunOneAfterTheOther) {
    LauncherWorld world;
    world.codex->update = InstallationUpdate::run(npmUpdate());
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int mostAtOnce = 0;
    int finishedRuns = 0;
    bool release = false;
    world.onCommand = [&](const Command&) {
        std::unique_lock lock(mutex);
        // Counts on entry and keeps the highest value. The wait below gives up the mutex, so an
        // overlapping command could enter and raise this to 2; the mutex does not hide an overlap.
        mostAtOnce = std::max(mostAtOnce, ++running);
        changed.notify_all();
        // The time limit lets the test end with failed expectations instead of hanging if the
        // release never comes.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        --running;
        ++finishedRuns;
        return finished(0, "", "");
    };
    auto first = std::async(std::launch::async, [&] { return world.launcher->updateInstallation(ProviderID::codex); });
    {
        std::unique_lock lock(mutex);
        // Makes sure the first command is running before the second update is requested, so the
        // order of the two is certain.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 1; }));
    }
    auto second = std::async(std::launch::async, [&] { return world.launcher->updateInstallation(ProviderID::codex); });
    // Gives the second update time to reach the command if nothing holds it back. Its start cannot
    // be waited for, because the expected result is that it does not happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(finishedRuns, 0);
        // Stays true, so the second command passes its wait at once when its turn comes.
        release = true;
    }
    changed.notify_all();
    first.get();
    second.get();
    EXPECT_EQ(finishedRuns, 2);
    EXPECT_EQ(mostAtOnce, 1);
}

}  // namespace
}  // namespace kestrow::testing
