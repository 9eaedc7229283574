/*
 * Pins down the wording shown for git state, from plain text functions up to a widget. Statuses
 * and sessions go into GitPresentation, MachineWording and MachineGitSegment::face, and the
 * results are compared with whole strings, so a changed separator, word or line order fails here.
 * website() is the shared starting point: tests copy it and change a few fields, which leaves the
 * difference in the text to those fields. The last test runs a live MachineGitSegment on two
 * hand-driven clocks, so its age text moves without real waiting.
 */
#include "KestrowUI/Common/GitPresentation.h"
#include "KestrowUI/Machines/MachineWording.h"

#include "KestrowUI/Window/MachineGitSegment.h"
#include "KestrowUI/Window/WindowStatusBar.h"
#include "tests/support/ManualWallClock.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// A clean main checkout with no upstream, so its detail is two lines long: the head and the
// changes. The tests below build on these defaults, and a change here shifts many expected
// strings.
GitStatus website() {
    GitStatus status;
    status.repositoryName = "website";
    status.root = "/src/website/";
    status.head = GitHead::branch("main");
    // Equal directories mark the main checkout. Tests turn the status into a linked worktree by
    // changing gitDirectory alone.
    status.gitDirectory = status.commonGitDirectory = "/src/website/.git";
    status.changes = ChangeState::clean();
    return status;
}

TEST(GitPresentation, ChangesAndUpstreamWords) {
    struct Changes {
        ChangeState state;
        const char* text;
    };
    // The numbers passed to counted() are staged, not staged, untracked and conflicted, then
    // whether the listing was complete. Zero counts are left out: {2, 0, 1, 0, true} reads "2
    // staged, 1 untracked". When all four are zero the text still says there are uncommitted
    // changes, so a counted state never reads as clean. An incomplete listing puts "At least" in
    // front.
    const Changes changes[] = {
        {ChangeState::clean(), "No uncommitted changes"},
        {ChangeState::checking(), "Checking for changes…"},
        {ChangeState::notChecked(ChangeState::Reason::timedOut()), "Changes not checked: git status took too long and was stopped."},
        {ChangeState::notChecked(ChangeState::Reason::tooSlow()),
         "Changes not checked: git status is too slow here, so it runs when you come back to this window."},
        {ChangeState::notChecked(ChangeState::Reason::text("index.lock exists")), "Changes not checked: index.lock exists"},
        {ChangeState::counted({2, 0, 1, 0, true}), "2 staged, 1 untracked"},
        {ChangeState::counted({0, 3, 0, 1, true}), "3 not staged, 1 conflicted"},
        {ChangeState::counted({1, 1, 1, 1, true}), "1 staged, 1 not staged, 1 untracked, 1 conflicted"},
        {ChangeState::counted({0, 0, 0, 0, true}), "Uncommitted changes"},
        {ChangeState::counted({0, 0, 0, 0, false}), "At least Uncommitted changes \u2014 git listed more than Moorwick reads"},
        {ChangeState::counted({0, 0, 40, 0, false}), "At least 40 untracked \u2014 git listed more than Moorwick reads"},
    };
    for (const auto& c : changes) EXPECT_EQ(GitPresentation::changes(c.state), c.text);

    struct Upstream {
        std::optional<std::int64_t> ahead, behind;
        const char* text;
    };
    // A missing count differs from zero. {0, 0} is known to be level and says "Up to date", while
    // {0, nullopt} leaves one side unknown and falls back to "Tracking", as if neither were known.
    const Upstream upstreams[] = {
        {std::nullopt, std::nullopt, "Tracking origin/main"},
        {0, std::nullopt, "Tracking origin/main"},
        {0, 0, "Up to date with origin/main"},
        {2, 0, "2 ahead of origin/main"},
        {0, 3, "3 behind origin/main"},
        {2, 3, "2 ahead of and 3 behind origin/main"},
    };
    for (const auto& u : upstreams) {
        EXPECT_EQ(GitPresentation::upstream(GitUpstream{"origin/main", u.ahead, u.behind}), u.text);
    }
}

// One status is changed step by step, so later expectations rest on earlier assignments: the
// timed-out reason set before the head is detached still appears in the long detail text.
TEST(GitPresentation, LineAndDetailOfAStatus) {
    auto status = website();
    EXPECT_EQ(GitPresentation::line(status, true), "website · main");
    EXPECT_EQ(GitPresentation::detail(status), "On branch main\nNo uncommitted changes");

    status.changes = ChangeState::counted({0, 0, 0, 0, false});
    EXPECT_EQ(GitPresentation::line(status, true), "website · main*") << "counted, whatever the counts";
    // The second argument decides whether the star may show. With false, the same counted state
    // leaves no mark.
    EXPECT_EQ(GitPresentation::line(status, false), "website · main");
    // Changes that were not checked are not known to exist, so the line has no star even when
    // stars are asked for; the reason is left to the detail.
    status.changes = ChangeState::notChecked(ChangeState::Reason::timedOut());
    EXPECT_EQ(GitPresentation::line(status, true), "website · main");

    status.head = GitHead::detached("1a2b3c4");
    status.gitDirectory = "/src/website/.git/worktrees/feature/";
    status.upstream = GitUpstream{"origin/feature", 2, 3};
    // Adds the closing sentence about coming back to the window. The status from website() leaves
    // this field at its default and gets no such sentence.
    status.watchesWorkingTree = false;
    EXPECT_EQ(GitPresentation::line(status, true), "website · detached at 1a2b3c4 · worktree");
    // Fixes the order of the detail: head, changes, upstream, linked worktree, then the note on
    // when the folder is checked.
    EXPECT_EQ(GitPresentation::detail(status),
              "HEAD detached at 1a2b3c4\nChanges not checked: git status took too long and was stopped.\n"
              "2 ahead of and 3 behind origin/feature\nA linked worktree of website\n"
              "Changes to this folder are checked when you come back to this window.");

    // Starting again from the baseline drops the detached head, the upstream and the worktree
    // directory set above.
    status = website();
    // The extra "./" and the closing slash still name the directory in gitDirectory. Comparing the
    // raw strings would make this main checkout a linked worktree and add "· worktree" to the
    // line.
    status.commonGitDirectory = "/src/website/./.git/";
    EXPECT_EQ(GitPresentation::line(status, false), "website · main") << "the same folder written differently";
    status.head = GitHead::unborn("trunk");
    // The expected sentence is 36 characters long, so the cut compares the head's line and leaves
    // the rest of the detail out.
    EXPECT_EQ(GitPresentation::detail(status).substr(0, 36), "On branch trunk, with no commits yet");
}

// A transcript line needs a usable branch: an absent one, an empty one and "HEAD" each give
// nothing. The name before the branch then improves as more is known: none, the working
// directory's last part, the project folder, and at last the repository.
TEST(GitPresentation, TranscriptLineAndLabels) {
    SessionSummary session{SessionKey::fromRawValue("claude:a").value()};
    EXPECT_EQ(GitPresentation::transcriptLine(session), std::nullopt);
    session.gitBranch = "";
    EXPECT_EQ(GitPresentation::transcriptLine(session), std::nullopt);
    session.gitBranch = "fix/login";
    EXPECT_EQ(GitPresentation::transcriptLine(session), "fix/login");
    session.gitBranch = "HEAD";
    EXPECT_EQ(GitPresentation::transcriptLine(session), std::nullopt);
    session.gitBranch = "fix/login";
    session.workingDirectory = "/src/website/app/";
    EXPECT_EQ(GitPresentation::transcriptLine(session), "app · fix/login");
    ProjectRef project;
    project.path = "/src/website-feature/";
    // The project's folder takes precedence over the working directory, so "app" gives way to
    // "website-feature".
    session.project = project;
    EXPECT_EQ(GitPresentation::transcriptLine(session), "website-feature · fix/login");
    project.repositoryRoot = "/src/website-feature/";
    project.gitDirectory = "/src/website/.git/worktrees/website-feature";
    // The path and the root both end in website-feature, so the name "website" can come only from
    // the git directories. The own directory differs from the common one, which adds "worktree".
    project.commonGitDirectory = "/src/website/.git";
    session.project = project;
    EXPECT_EQ(GitPresentation::transcriptLine(session), "website · fix/login · worktree");

    using L = GitPresentation::Label;
    EXPECT_EQ(GitPresentation::label(GitObservation::of(website()), false), std::nullopt);
    EXPECT_EQ(GitPresentation::label(GitObservation::refused("dubious ownership"), false),
              (L{"Git refused this repository", "dubious ownership"}));
    EXPECT_EQ(GitPresentation::label(GitObservation::unavailable("git crashed"), false), (L{"Git unavailable", "git crashed"}));
    EXPECT_EQ(GitPresentation::label(GitObservation::noRepository(), false), (L{"No Git repository"}));
    // The flag silences this label. MachineGitSegment::face shows the same effect below for a
    // project marked as missing.
    EXPECT_EQ(GitPresentation::label(GitObservation::noRepository(), true), std::nullopt);
    // This label exists, yet the segment test below expects the transcript form for the same
    // observation.
    EXPECT_EQ(GitPresentation::label(GitObservation::gitNotFound(), false)->text, "Git not found");
}

// The rows run through the order of preference: a kept reading, a live status, a label, then the
// transcript. A refusal or a folder without a repository stops at the label; an unavailable git, a
// git not found or no observation falls through to the transcript.
TEST(MachineGitSegment, TheFirstFormThatHoldsIsShown) {
    const Date now = std::chrono::system_clock::now();
    SessionSummary session{SessionKey::fromRawValue("claude:a").value()};
    session.gitBranch = "main";
    session.workingDirectory = "/home/anna/website/";
    auto changed = website();
    changed.changes = ChangeState::counted({1, 0, 0, 0, true});
    auto checking = website();
    checking.changes = ChangeState::checking();
    // The age is measured against the same now that is handed to face(), so "5 min ago" is exact
    // however long the test takes.
    const GitKeptReading kept{changed, now - 5min, "ssh: connection closed"};
    using Form = MachineGitSegment::Form;
    using Inputs = MachineGitSegment::Inputs;
    struct Case {
        Inputs inputs;
        std::optional<Form> form;
        const char* text;
        const char* help;
    };
    // The first two rows carry the same changed status. Kept, it loses the star but its help still
    // tells of one staged file; live, it shows "main*". The first row also has a live observation,
    // which the kept reading outranks.
    const Case cases[] = {
        {{kept, GitObservation::of(checking), session, "build-box"}, Form::kept, "website · main",
         "On build-box · main · changes in the working tree\n1 staged\nlast read 5 min ago · ssh: connection closed"},
        {{std::nullopt, GitObservation::of(changed), session, "build-box"}, Form::live, "website · main*",
         "On build-box · main · changes in the working tree\n1 staged"},
        {{std::nullopt, GitObservation::refused("not owner"), session, "build-box"}, Form::label,
         "Git refused this repository", "not owner"},
        {{std::nullopt, GitObservation::noRepository(), session, "build-box"}, Form::label, "No Git repository", ""},
        {{std::nullopt, GitObservation::unavailable("git exited 128"), session, "build-box"}, Form::transcript,
         "website · main", "From the transcript; git exited 128."},
        // Before the remote layer answers, a machine is "not connected": no observation at all.
        {{std::nullopt, std::nullopt, session, "build-box"}, Form::transcript, "website · main",
         "From the transcript; not read live on build-box."},
        {{std::nullopt, GitObservation::gitNotFound(), session, "another computer"}, Form::transcript, "website · main",
         "From the transcript; not read live on another computer."},
    };
    for (const auto& c : cases) {
        const auto face = MachineGitSegment::face(c.inputs, now);
        // Stops the test before the lines below dereference an empty result.
        ASSERT_TRUE(face) << c.text;
        // The text alone can't tell the forms apart: the kept and transcript rows both read
        // "website · main".
        EXPECT_EQ(face->form, c.form);
        EXPECT_EQ(face->text, c.text);
        EXPECT_EQ(face->help, c.help);
        // The kept, live and transcript forms name a branch; a label has none to name.
        EXPECT_EQ(face->branch, c.form != Form::label);
    }
    const auto live = MachineGitSegment::face({std::nullopt, GitObservation::of(checking), session, "b"}, now);
    // A check in progress is reported through this flag, while the text stays without a star.
    EXPECT_TRUE(live->checking);
    EXPECT_EQ(live->text, "website · main");

    // No repository in a folder marked missing gives no label; no branch then leaves nothing.
    ProjectRef missing;
    missing.path = "/home/anna/website/";
    missing.isMissing = true;
    session.project = missing;
    EXPECT_EQ(MachineGitSegment::face({std::nullopt, GitObservation::noRepository(), session, "b"}, now)->help,
              "From the transcript; not read live on b.");
    // The branch was the last source left, so the result is now empty instead of a segment without
    // words.
    session.gitBranch.reset();
    EXPECT_EQ(MachineGitSegment::face({std::nullopt, GitObservation::noRepository(), session, "b"}, now), std::nullopt);

    // An agent run outside a repository writes "HEAD" for its branch: while the computer is out of
    // reach, its folder shows no branch from the transcript.
    ProjectRef outside;
    outside.path = "/home/anna/rproj/";
    session.project = outside;
    session.gitBranch = "HEAD";
    EXPECT_EQ(MachineGitSegment::face({std::nullopt, std::nullopt, session, "b"}, now), std::nullopt);
    // The status bar follows the same rule for "HEAD", but says it with an empty string where
    // face() gives nullopt.
    EXPECT_EQ(WindowStatusBar::items(session, WindowStatusBar::RunState::none).git, "");
}

// A computer's git help names the computer, the head and the state of the changes on its first
// line; the changes, the upstream and a linked worktree follow where they apply.
TEST(MachineWording, AComputersGitHelpSaysWhereWhatHeadAndWhatChanges) {
    auto unborn = website();
    unborn.head = GitHead::unborn("main");
    unborn.changes = ChangeState::checking();
    auto detached = website();
    detached.head = GitHead::detached("1a2b3c4");
    detached.changes = ChangeState::notChecked(ChangeState::Reason::timedOut());
    detached.upstream = GitUpstream{"origin/main", 2, 0};
    auto linked = website();
    linked.gitDirectory = "/src/website/.git/worktrees/fix";
    const std::pair<GitStatus, std::string> cases[] = {
        {website(), "On mini · main · no uncommitted changes"},
        {unborn, "On mini · main, with no commits yet · checking for changes"},
        {detached,
         "On mini · detached at 1a2b3c4 · changes not checked\nChanges not checked: git status took too long and was "
         "stopped.\n2 ahead of origin/main"},
        {linked, "On mini · main · no uncommitted changes\nA linked worktree of website"},
    };
    // A second line about the changes appears when it adds something, such as why they were not
    // checked. Clean and checking states are already told in full on the first line.
    for (const auto& [status, help] : cases) EXPECT_EQ(MachineWording::gitDetail(status, "mini"), help);
}

// Two clocks are moved separately: wall supplies the time from which the age is told, timers wakes
// the segment to redraw. This shows that a new age appears at a redraw, not as soon as time has
// passed.
TEST(MachineGitSegment, AKeptReadingTellsItsAgeAnewAsTimePasses) {
    ManualAwaitableClock timers;
    ManualWallClock wall;
    const Date readAt = wall.now();
    SessionSummary session{SessionKey::fromRawValue("claude:a").value()};
    auto status = website();
    {
        // The inner scope destroys the segment before the sleepers are counted at the end.
        MachineGitSegment segment(timers, [&] { return wall.now(); });
        segment.show(MachineGitSegment::Inputs{GitKeptReading{status, readAt, ""}, std::nullopt, session, "build-box"});
        EXPECT_TRUE(segment.toolTip().endsWith("\nlast read just now")) << segment.toolTip().toStdString();
        segment.resize(segment.sizeHint());
        saveGrab(segment, "machine-git-kept.png");
        // Two hours pass on the wall clock, but the tooltip keeps "just now" until the redraw is
        // due. One second short of keptRedraw nothing changes; the last second brings "2 h ago".
        wall.advance(2h);
        timers.advance(MachineGitSegment::keptRedraw - 1s);
        EXPECT_TRUE(segment.toolTip().endsWith("last read just now")) << "redrawn before its time";
        timers.advance(1s);
        EXPECT_TRUE(segment.toolTip().endsWith("\nlast read 2 h ago")) << segment.toolTip().toStdString();

        segment.show(MachineGitSegment::Inputs{std::nullopt, GitObservation::of(status), session, "build-box"});
        EXPECT_FALSE(segment.isRedrawing()) << "only the kept form is redrawn";
        // Going back to a kept reading starts the redraw again. It is still running when the scope
        // ends, so the count of sleepers below tests a segment destroyed in mid-wait.
        segment.show(MachineGitSegment::Inputs{GitKeptReading{status, readAt, ""}, std::nullopt, session, "build-box"});
        EXPECT_TRUE(segment.isRedrawing());
    }
    // A segment that goes leaves nothing asleep on the window's clock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return timers.sleepers() == 0; }, 10000));
}

}  // namespace
}  // namespace kestrow::testing
