/*
 * Pins the exact sentences shown before a conversation is started while it may already run, and
 * the process checks behind them. The helpers build a prompt from a record, and each test then
 * changes single fields and reads the text again, so the order of statements within a test
 * matters. The wording depends on the record's status, on where the session runs, on its name and
 * on how it matched. The last test covers the separate prompt for a machine that gave no full
 * answer.
 */
#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Status = LiveSessionRecord::Status;
using Action = ExternalSessionPrompt::Action;

// A fixed instant, so that ages such as now - 90s give the same words on every run.
const Date now = Date{std::chrono::hours(1000)};

// Giving a machine name also moves the session there: the instance gets the machine ID "studio",
// whatever the name says. Without a name it belongs to this computer.
ExternalSessionPrompt prompt(LiveSessionRecord record, ProviderID provider = ProviderID::claude,
                             std::optional<std::string> machineName = std::nullopt) {
    ExternalSession principal;
    principal.instance = ProviderInstance{machineName ? MachineID::fromRawValue("studio") : std::nullopt, provider};
    principal.record = std::move(record);
    // The name is moved only here, after the instance above has tested whether it is set.
    return ExternalSessionPrompt{.session = SessionSummary{*SessionKey::fromRawValue("claude:s")},
                                 .principal = principal,
                                 .actions = {Action{Action::Cancel{}}},
                                 .now = now,
                                 .machineName = std::move(machineName)};
}

// The process ID is fixed because the proof test matches it against ProcessRef::local(4242). No
// start time is set, so a record straight from here proves nothing.
LiveSessionRecord withStatus(std::optional<Status> status) {
    LiveSessionRecord record;
    record.pid = 4242;
    record.status = status;
    return record;
}

struct WhereCase {
    const char* name;
    ExternalSessionPrompt prompt;
    std::string where;
};

TEST(LaunchGuardWording, TheWhereSentenceFollowsUrgencyPlaceAndName) {
    // 90 seconds without an update read as "idle for 1 min", and of "work:@1.%2" only the part
    // before the colon is shown, as "in tmux (work)".
    auto idle = withStatus(Status::idle);
    idle.updatedAt = now - 90s;
    idle.tmux = "work:@1.%2";
    auto waiting = withStatus(Status::waiting);
    // What is waited for goes in brackets, and the quoted name replaces the general "A Codex
    // session".
    waiting.waitingFor = "permission to edit";
    waiting.name = "Tidy";
    auto shell = withStatus(Status::shell);
    // An address that does not parse is left out of the sentence; the status is still told.
    auto badTmux = withStatus(Status::busy);
    badTmux.tmux = "no target";
    // A Codex rollout says the session waits on a permission; its record states no status.
    auto asking = withStatus(std::nullopt);
    // The request outweighs the reported state: even with "working", a pending permission reads as
    // waiting for someone. It also keeps the missing status from giving the "cannot tell"
    // sentence.
    asking.reportedActivity = ReportedActivity{SessionState::working, ReportedActivity::Request::permission};
    const std::vector<WhereCase> cases{
        {"unreadable", prompt(withStatus(std::nullopt)),
         "A Claude Code session is running. Moorwick cannot tell whether it is mid-turn."},
        {"idleOnAMachineInTmux", prompt(idle, ProviderID::claude, "studio"),
         "A Claude Code session is open on studio in tmux (work), idle for 1 min."},
        {"waitingNamed", prompt(waiting, ProviderID::codex), "\u201CTidy\u201D is waiting for someone (permission to edit)."},
        {"shell", prompt(shell, ProviderID::codex), "A Codex session has a shell open."},
        {"askingWithoutAStatus", prompt(asking, ProviderID::codex), "A Codex session is waiting for someone."},
        {"addressThatDoesNotParse", prompt(badTmux), "A Claude Code session is working right now."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.prompt.where(), c.where) << c.name;
}

// The question names the conversation as its row does, not by the agent's own name for it, and
// never by the identifier of a tmux session Moorwick holds (here or from another home).
TEST(LaunchGuardWording, TheSessionIsNamedAsItsRowNamesItAndNoHeldTmuxSessionIsShown) {
    // Carries both things that must give way: the agent's own name, and a tmux session whose "ks-"
    // name is an identifier.
    auto record = withStatus(Status::idle);
    record.updatedAt = now - 90s;
    record.name = "rproj-81";
    record.tmux = "ks-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:@3.%7";
    auto titled = prompt(record, ProviderID::claude, "studio");
    // The session's display name wins over the record's "rproj-81", which appears below only where
    // no display name is set.
    titled.session.displayName = "Fix the login redirect";
    EXPECT_EQ(titled.where(), "\u201CFix the login redirect\u201D is open on studio, idle for 1 min.");
    // On the same prompt, the service flag replaces the idle sentence; the name and the machine
    // stay.
    titled.principal.isCodexService = true;
    EXPECT_EQ(titled.where(), "\u201CFix the login redirect\u201D is open in Codex's background service on studio: in a "
                              "Codex window, in a turn still running, or for about a minute after those end.");

    auto untitled = prompt(record, ProviderID::claude, "studio");
    // Inserted at the front so that the target can be swapped below through actions.front().
    untitled.actions.insert(untitled.actions.begin(),
                            Action{Action::OpenHere{"ks-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:@3.%7", ProcessRef::local(4242)}});
    EXPECT_EQ(untitled.tmuxPlace(), std::nullopt);
    EXPECT_EQ(untitled.where(), "\u201Crproj-81\u201D is open on studio, idle for 1 min.");
    // Only the action's target changes, to tmux's "$4" form of session ID; the record still holds
    // the "ks-" name, and still no place is given.
    untitled.actions.front() = Action{Action::OpenHere{"$4:@3.%7", ProcessRef::local(4242)}};
    EXPECT_EQ(untitled.tmuxPlace(), std::nullopt);
}

TEST(LaunchGuardWording, DurationsStepFromMinutesToHoursToDays) {
    // Durations round down and never fall below one minute, even for a negative age from clocks
    // that disagree. So 119 s is 1 min, 47 h 59 min is still 47 h, and days begin at 48 h, not at
    // 24.
    const std::vector<std::pair<double, std::string>> cases{
        {-30, "1 min"}, {119, "1 min"}, {3599, "59 min"}, {3600, "1 h"}, {47 * 3600 + 59 * 60, "47 h"}, {48 * 3600, "2 days"},
    };
    for (const auto& [seconds, words] : cases) EXPECT_EQ(ExternalSessionPrompt::duration(seconds), words) << seconds;
}

TEST(LaunchGuardWording, TitleMessageAndWithheldReasonOfEachKindOfPrincipal) {
    // Busy on purpose: a busy session normally gives the mid-turn reason, but for the service the
    // reason about its other sessions must win.
    auto service = withStatus(Status::busy);
    service.name = "Plan";
    auto codex = prompt(service, ProviderID::codex);
    codex.principal.isCodexService = true;
    // The message checked below explains "Resume Here", so that action is among those offered.
    codex.actions.insert(codex.actions.begin(), Action{Action::ResumeAfterCodex{}});
    EXPECT_EQ(codex.title(), "This conversation is open in Codex");
    EXPECT_EQ(codex.where(), "\u201CPlan\u201D is open in Codex's background service: in a Codex window, in a turn "
                             "still running, or for about a minute after those end.");
    EXPECT_EQ(codex.stopWithheldReason(), "Stopping it isn't offered: the service runs your other Codex sessions too.");
    EXPECT_NE(codex.message().find("\n\nResume Here opens it here"), std::string::npos);

    // Matching by conversation ID means a different part of the conversation is being written. The
    // title says so, and no reason for withholding the stop is given, although the session is
    // busy.
    auto other = prompt(withStatus(Status::busy), ProviderID::claude, "studio");
    other.principal.match = ExternalSession::Match::conversationID;
    // The count and the shortfall each add a paragraph of their own, in this order, at the end of
    // the message.
    other.others = 3;
    other.shortfall = "one agent's records";
    EXPECT_EQ(other.title(), "Another part of this conversation is running on studio");
    EXPECT_EQ(other.stopWithheldReason(), std::nullopt);
    EXPECT_EQ(other.message(),
              "A Claude Code session is working right now on studio.\n\n"
              "It is writing a different part of the conversation, so nothing would be overwritten \u2014 but you "
              "would have two agents on the same thread.\n\n3 other processes also matched.\n\n"
              "There may be more: one agent's records.");

    EXPECT_EQ(prompt(withStatus(Status::shell)).stopWithheldReason(), "It has a shell open, so stopping it isn't offered.");
    EXPECT_EQ(prompt(withStatus(Status::busy)).stopWithheldReason(), "It's mid-turn, so stopping it isn't offered.");
    auto plain = prompt(withStatus(Status::idle));
    // A single further process is spelled out as "One other process", while three are given as a
    // figure.
    plain.others = 1;
    EXPECT_EQ(plain.title(), "This conversation is already running");
    EXPECT_EQ(plain.stopWithheldReason(), std::nullopt);
    EXPECT_NE(plain.message().find("won't start a second agent on it"), std::string::npos);
    EXPECT_NE(plain.message().find("\n\nOne other process also matched."), std::string::npos);
}

TEST(LaunchGuardWording, ActionIdsTitlesAndProofsOfTheRightProcess) {
    const ProcessRef local = ProcessRef::local(4242);
    // One entry in the list gives "It" and two give "Them"; the count alone decides, even for the
    // same process twice.
    Action::Stoppable one{local, now, 7};
    EXPECT_EQ((Action{Action::StopAndResume{{one}}}).title(), "Stop It and Resume Here…");
    EXPECT_EQ((Action{Action::StopAndResume{{one, one}}}).title(), "Stop Them and Resume Here…");
    // The ID holds both the process and the target, so two actions that open different places stay
    // distinct.
    EXPECT_EQ((Action{Action::OpenHere{"work:@1.%2", local}}).id(), "here:" + local.description() + ":work:@1.%2");
    EXPECT_NE((Action{Action::StartSecondAgent{}}).id(), (Action{Action::ResumeAfterCodex{}}).id());

    auto record = withStatus(Status::idle);
    // A proof needs a start time besides the process ID, because a system reuses IDs. The ticks
    // are handed on unchanged: 99 in, 99 out.
    record.processStartedAt = now - 1h;
    record.processStartTicks = 99;
    const auto here = prompt(record);
    ASSERT_TRUE(here.proof(local));
    EXPECT_EQ(here.proof(local)->startTicks, 99u);
    EXPECT_FALSE(here.proof(ProcessRef::local(1)));
    const auto remote = prompt(record, ProviderID::claude, "studio");
    EXPECT_FALSE(remote.proof(local)) << "a process of this computer is not the machine's, whatever its id";
    // A remote process has to match in both machine and process ID, here "studio" and 4242.
    EXPECT_TRUE(remote.proof(ProcessRef::remote(*MachineID::fromRawValue("studio"), 4242)));
    EXPECT_FALSE(prompt(withStatus(Status::idle)).proof(local)) << "no start time, no proof";
}

TEST(LaunchGuardWording, AnUnansweredMachineSaysWhyOnlyWhenThereIsAReason) {
    // A reason of blanks and line breaks counts as none, so the message ends without a paragraph
    // for it.
    UnansweredMachinePrompt asked{.session = SessionSummary{*SessionKey::fromRawValue("claude:s")},
                                  .machineName = "studio", .reason = " \n "};
    EXPECT_EQ(asked.title(), "Moorwick can't tell whether this is running on studio");
    EXPECT_EQ(asked.message(), "studio didn't answer just now, so Moorwick can't check whether this conversation is "
                               "already running there.\n\nStarting it again while it runs would put two agents in one "
                               "conversation.");
    // A partial answer changes the opening from "didn't answer" to "answered", and the reason
    // appears in brackets with its outer blanks trimmed.
    asked.answeredInPart = true;
    asked.reason = " the agents' folder \n";
    // Compares the text before the first comma, which names who answered, and leaves the rest of
    // the sentence free.
    EXPECT_EQ(asked.message().substr(0, asked.message().find(',')),
              "studio answered");
    EXPECT_NE(asked.message().find("could be read (the agents' folder), so"), std::string::npos);

    // Without a machine name the prompt speaks of this computer, with a capital where the name
    // opens the sentence.
    UnansweredMachinePrompt here{.session = SessionSummary{*SessionKey::fromRawValue("claude:s")},
                                 .reason = "the register could not be read", .answeredInPart = true};
    EXPECT_EQ(here.title(), "Moorwick can't tell whether this is running on this computer")
        << "a shortfall of this computer's own register never speaks of another computer";
    EXPECT_EQ(here.message().substr(0, here.message().find(',')), "This computer answered");
    EXPECT_EQ(UnansweredMachinePrompt::title(UnansweredMachinePrompt::actions().front()), "Try Again");
}

}  // namespace
}  // namespace kestrow
