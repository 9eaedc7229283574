/*
 * Pins the words, symbols and colours by which a session's state is shown, and the sentences,
 * badges, previews and help texts around it. The first tests go from the bare state to the state
 * with its attention and then to its grade of certainty, where wording is added or replaced. The
 * later tests on summaries start from the plain one that session() builds and change its fields
 * step by step, so the order of the steps within a test matters.
 */
#include "KestrowUI/Common/SessionStatusWording.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kestrow {
namespace {

using Kind = ShownState::Kind;

TEST(SessionStatusWording, EveryStateHasItsWordsSymbolAndColour) {
    struct Case {
        ShownState state;
        std::optional<std::string> label;
        std::string symbol;
        StateColor color;
        bool live;
    };
    // An exit counts as unexpected here only with a non-zero status or a signal, even signal 0. An
    // unknown ending or a lost connection proves no failure, so both look like a clean exit. The
    // unlabeled state has no label at all, which differs from an empty one.
    const Case cases[] = {
        {ShownState::of(Kind::running), "Running", "play.circle.fill", StateColor::green, true},
        {ShownState::of(Kind::waitingForInput), "Waiting for input", "ellipsis.circle.fill", StateColor::orange, true},
        {ShownState::of(Kind::needsPermission), "Needs permission", "exclamationmark.circle.fill", StateColor::orange, true},
        {ShownState::of(Kind::idle), "Idle", "pause.circle.fill", StateColor::greenHalf, true},
        {ShownState::of(Kind::runningExternally), "Running externally", "arrow.up.forward.circle.fill", StateColor::teal, true},
        {ShownState::of(Kind::unlabeled), std::nullopt, "circle", StateColor::secondary, false},
        {ShownState::of(Kind::unknown), "Unknown", "circle", StateColor::secondary, false},
        {ShownState::exited(std::nullopt), "Exited", "circle", StateColor::secondary, false},
        {ShownState::exited(ExitStatus::exited(0)), "Exited", "circle", StateColor::secondary, false},
        {ShownState::exited(ExitStatus::unknown()), "Exited", "circle", StateColor::secondary, false},
        {ShownState::exited(ExitStatus::connectionLost()), "Exited", "circle", StateColor::secondary, false},
        {ShownState::exited(ExitStatus::exited(1)), "Exited unexpectedly", "xmark.circle.fill", StateColor::red, false},
        {ShownState::exited(ExitStatus::signalled(0)), "Exited unexpectedly", "xmark.circle.fill", StateColor::red, false},
        {ShownState::exited(ExitStatus::signalled(9)), "Exited unexpectedly", "xmark.circle.fill", StateColor::red, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol + " " + c.label.value_or("(none)"));
        EXPECT_EQ(c.state.label(), c.label);
        EXPECT_EQ(c.state.indicatorSymbol(), c.symbol);
        EXPECT_EQ(c.state.indicatorColor(), c.color);
        EXPECT_EQ(c.state.isLive(), c.live);
    }
    EXPECT_EQ(ShownState::from(SessionState::working), ShownState::of(Kind::running));
    EXPECT_EQ(ShownState::from(SessionState::waitingForInput), ShownState::of(Kind::waitingForInput));
}

TEST(SessionStatusWording, ActivitiesWordTheirAttentionFirst) {
    struct Case {
        ActivityReport activity;
        std::string label;
        std::string symbol;
        StateColor color;
    };
    // With nothing pending the state supplies symbol and colour, but not always the words: running
    // reads "Working", and unlabeled, which has no label of its own, reads "Running". The three
    // other attentions replace label, symbol and colour alike, so a state waiting for input with
    // an unexpected end shows as red.
    const Case cases[] = {
        {{ShownState::of(Kind::running), Attention::nothingPending}, "Working", "play.circle.fill", StateColor::green},
        {{ShownState::of(Kind::unlabeled), Attention::nothingPending}, "Running", "circle", StateColor::secondary},
        {{ShownState::of(Kind::idle), Attention::nothingPending}, "Idle", "pause.circle.fill", StateColor::greenHalf},
        {{ShownState::of(Kind::running), Attention::permissionRequest}, "Needs permission", "exclamationmark.circle.fill", StateColor::orange},
        {{ShownState::of(Kind::running), Attention::question}, "Needs an answer", "questionmark.circle.fill", StateColor::orange},
        {{ShownState::of(Kind::waitingForInput), Attention::unexpectedEnd}, "Exited unexpectedly", "xmark.circle.fill", StateColor::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.activity.label(), c.label);
        EXPECT_EQ(c.activity.indicatorSymbol(false), c.symbol);
        EXPECT_EQ(c.activity.indicatorColor(), c.color);
        EXPECT_EQ(c.activity.indicatorSymbol(true), "ellipsis.circle") << "read waits are hollow whatever the report";
    }
    EXPECT_EQ(ShownState::of(Kind::running).label(), "Running") << "the bare state is not the activity";
}

TEST(SessionStatusWording, StatusesQualifyInferredStates) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((SessionStatus{ShownState::of(Kind::idle), SessionStatus::Grade::inferred}.qualifiedLabel()), "Idle (likely)");
    EXPECT_EQ((SessionStatus{ShownState::of(Kind::idle), SessionStatus::Grade::confirmed}.qualifiedLabel()), "Idle");
    // With no label there is nothing to qualify: the result stays empty instead of a lone
    // "(likely)".
    EXPECT_EQ((SessionStatus{ShownState::of(Kind::unlabeled), SessionStatus::Grade::inferred}.qualifiedLabel()), std::nullopt);
}

TEST(SessionStatusWording, EndingsNameSignalsInThisComputersNumbering) {
    struct Case {
        ExitStatus status;
        std::string sentence;
    };
    // Signal 0 names no signal, so its sentence leaves the name out, while 200 lies beyond Linux's
    // signals and is given as a number. The lost connection is worded without claiming that the
    // process ended.
    const Case cases[] = {
        {ExitStatus::exited(0), "The process exited."},
        {ExitStatus::exited(-1), "The process exited unexpectedly, with status -1."},
        {ExitStatus::exited(3), "The process exited unexpectedly, with status 3."},
        {ExitStatus::signalled(0), "The process was ended unexpectedly by a signal."},
        {ExitStatus::signalled(SIGKILL), "The process was ended unexpectedly by SIGKILL."},
        // Linux numbers: 7 is SIGBUS and 10 SIGUSR1 here, not what another system's table says.
        {ExitStatus::signalled(7), "The process was ended unexpectedly by SIGBUS."},
        {ExitStatus::signalled(10), "The process was ended unexpectedly by SIGUSR1."},
        {ExitStatus::signalled(SIGTERM), "The process was ended unexpectedly by SIGTERM."},
        {ExitStatus::signalled(200), "The process was ended unexpectedly by signal 200."},
        {ExitStatus::unknown(), "The process has ended."},
        {ExitStatus::connectionLost(), "The connection dropped. The agent may still be running there."},
        {ExitStatus::serverEnded(), "The sessions' server ended unexpectedly, and every session in it ended with it."},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitWording::endedSentence(c.status), c.sentence);
    // A server that went takes every session with it: never a quiet, clean end.
    EXPECT_TRUE(ShownState::exited(ExitStatus::serverEnded()).endedBadly());
    // A negative number also gets the numeric wording rather than a name.
    EXPECT_EQ(ExitWording::nameOfSignal(-3), "signal -3");
}

// A summary that earns no badge: interactive, with the pinned and archived flags and the
// availability left at their defaults. The tests rely on this, so another field set here may
// change the texts they expect.
SessionSummary session() {
    SessionSummary summary{SessionKey::session(ProviderID::claude, "s1")};
    summary.displayName = "Fix the build";
    summary.origin = SessionOrigin::interactive;
    summary.workingDirectory = "/work/api";
    return summary;
}

TEST(SessionStatusWording, BadgesComeInTheirFixedOrder) {
    auto summary = session();
    EXPECT_TRUE(SessionWording::badges(summary).empty());
    // The badges run from pinned and archived through origin to availability, whichever field was
    // set first.
    summary.isPinned = summary.isArchived = true;
    summary.origin = SessionOrigin::automated;
    summary.availability = SessionAvailability::folderMissing;
    EXPECT_EQ(SessionWording::badges(summary), (std::vector<std::string>{"Pinned", "Archived", "Automated", "Folder Missing"}));
    // Starts afresh, as the pinned and archived flags would otherwise stay on and add their
    // badges.
    summary = session();
    summary.origin = SessionOrigin::unknown;
    summary.availability = SessionAvailability::transcriptDeleted;
    EXPECT_EQ(SessionWording::badges(summary), (std::vector<std::string>{"Unknown Origin", "No Transcript"}));
    // Shares its badge with a deleted transcript; the row's help is what tells the two apart.
    summary.availability = SessionAvailability::nothingSaved;
    EXPECT_EQ(SessionWording::badges(summary), (std::vector<std::string>{"Unknown Origin", "No Transcript"}));
}

TEST(SessionStatusWording, PreviewTakesTheLastPromptEvenWhenItIsBlank) {
    auto summary = session();
    EXPECT_EQ(SessionWording::previewText(summary), std::nullopt);
    summary.firstQuery = "  first words \n";
    EXPECT_EQ(SessionWording::previewText(summary), "first words");
    // Once lastQuery is set it alone decides. It trims to nothing here, and the result is empty
    // rather than falling back to "first words"; the same holds for the command below.
    summary.lastQuery = " \n";
    EXPECT_EQ(SessionWording::previewText(summary), std::nullopt);
    summary.lastQuery = "\tlatest";
    EXPECT_EQ(SessionWording::previewText(summary), "latest");
    summary.lastQuery = "/exit";
    EXPECT_EQ(SessionWording::previewText(summary), std::nullopt) << "an agent's command is no prompt to show";
}

TEST(SessionStatusWording, RowHelpSaysWhereOrWhyAndListsEarlierTitles) {
    auto summary = session();
    EXPECT_EQ(SessionWording::rowHelp(summary), "Fix the build\n/work/api") << "the full title, which the row may cut";
    // Without a folder the title stands alone, with no trailing line break. An availability
    // problem, set next, replaces the title with its reason.
    summary.workingDirectory.reset();
    EXPECT_EQ(SessionWording::rowHelp(summary), "Fix the build");
    summary.availability = SessionAvailability::transcriptDeleted;
    EXPECT_EQ(SessionWording::rowHelp(summary), "The provider deleted this transcript, so it cannot be resumed.");
    summary.availability = SessionAvailability::nothingSaved;
    EXPECT_EQ(SessionWording::rowHelp(summary), "Claude Code saved no transcript of this session, so there is nothing to resume.");
    summary.availability = SessionAvailability::folderMissing;
    EXPECT_EQ(SessionWording::rowHelp(summary), "This session's folder has moved. Locate it, or resume in another folder.");

    // Seven titles are still listed in full. With eight, the first two and the last five stay and
    // one ellipsis line takes the place of what lies between, here only "3".
    summary.earlierTitles = {"1", "2", "3", "4", "5", "6", "7"};
    EXPECT_EQ(SessionWording::withEarlierTitles(summary, "T"),
              "T\n\nEarlier in this conversation:\n\u2022 1\n\u2022 2\n\u2022 3\n\u2022 4\n\u2022 5\n\u2022 6\n\u2022 7");
    summary.earlierTitles = {"1", "2", "3", "4", "5", "6", "7", "8"};
    EXPECT_EQ(SessionWording::withEarlierTitles(summary, "T"),
              "T\n\nEarlier in this conversation:\n\u2022 1\n\u2022 2\n\u2026\n\u2022 4\n\u2022 5\n\u2022 6\n\u2022 7\n\u2022 8");
    // A title that is itself an ellipsis is written without a bullet, like the mark for a gap.
    summary.earlierTitles = {"\u2026"};
    EXPECT_EQ(SessionWording::withEarlierTitles(summary, "T"), "T\n\nEarlier in this conversation:\n\u2026");
}

}  // namespace
}  // namespace kestrow
