/*
 * Checks the wording of the banner about agent data that cannot be read, then follows a parse
 * problem all the way to the workspace and back. Two unread transcripts go into a FormatWatch, an
 * app model is built over it, and the notices widget draws its banners from that model. The phone
 * console's state feeds the phone bar beside them, and a click on a banner returns to the watch as
 * a dismissal.
 */
#include "KestrowUI/Usage/FormatNoticeBanner.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "KestrowUI/Window/WorkspaceNotices.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QPushButton>

namespace kestrow::testing::appmodel {
namespace {

// The source decides how the detail goes on after the problem: "Some of" for transcripts,
// "Moorwick may not tell" for a survey of running sessions.
FormatNotice noticeOf(ProviderID provider, std::string problem, FormatNotice::Source source = FormatNotice::Source::transcriptParsing) {
    return FormatNotice{provider, std::nullopt, source, "2.1.0", "2.1.0", std::move(problem), Date{} + 1000h, std::nullopt};
}

TEST(FormatNoticeBanner, SaysWhatCannotBeReadAndWhere) {
    struct Case {
        FormatNotice notice;
        std::optional<std::string> machine;
        std::string title;
        std::string detailStart;
        std::string help;
    };
    // The detail opens with the problem, its first letter raised and a full stop added, so "a
    // record type is new" becomes "A record type is new." A leading digit stays as it is, and an
    // empty problem leaves just the full stop. A machine's name goes into both title and help.
    for (const Case& c : {Case{noticeOf(ProviderID::claude, "a record type is new"), std::nullopt,
                               "Moorwick can\u2019t make sense of part of Claude Code", "A record type is new. Some of",
                               "Hide this until Claude Code is updated"},
                          Case{noticeOf(ProviderID::codex, "2 of 5 entries could not be read", FormatNotice::Source::liveSessionSurvey),
                               "build-box", "Moorwick can\u2019t make sense of part of Codex on build-box",
                               "2 of 5 entries could not be read. Moorwick may not tell",
                               "Hide this until Codex on build-box is updated"},
                          Case{noticeOf(ProviderID::claude, ""), std::nullopt, "Moorwick can\u2019t make sense of part of Claude Code",
                               ". Some of", "Hide this until Claude Code is updated"}}) {
        EXPECT_EQ(FormatNoticeBanner::title(c.notice, c.machine), c.title);
        EXPECT_TRUE(FormatNoticeBanner::detail(c.notice).starts_with(c.detailStart)) << FormatNoticeBanner::detail(c.notice);
        EXPECT_EQ(FormatNoticeBanner::dismissHelp(c.notice, c.machine), c.help);
    }
}

// The workspace shows one banner per notice and leaves it in every window once dismissed; the
// phone bar asks for the console's question first and otherwise carries the one-time notice.
TEST(WorkspaceNotices, FollowTheFormatWatchAndThePhoneConsole) {
    TempDir folder("workspace-notices");
    Fixture f;
    auto defaults = std::make_shared<FileUserDefaults>(folder / "defaults.json");
    // Starts before both transcripts, dated 1000h and 1001h. One written before the watch's start
    // would raise no notice.
    auto watch = std::make_shared<FormatWatch>(defaults, Date{} + 999h, std::nullopt);
    f.runner->setFormatWatch(watch);
    ParseHealth unread;
    unread.unread.push_back({"/home/a/.claude/projects/x/s.jsonl", Date{} + 1000h, "2.1.0", "a record type is new"});
    watch->observe({{ProviderInstance{std::nullopt, ProviderID::claude}, unread}}, Date{} + 1000h);
    ParseHealth codex;
    codex.unread.push_back({"/home/a/.codex/sessions/r.jsonl", Date{} + 1001h, "0.5", "an event has no payload"});
    watch->observe({{ProviderInstance{std::nullopt, ProviderID::codex}, codex}}, Date{} + 1001h);
    defaults->set(WelcomeState::finishedKey, true);
    auto welcome = std::make_shared<WelcomeState>(defaults);
    auto phone = std::make_shared<PhoneConsole>();
    // The services name no watch; the model gets to it through the runner, which was given it
    // above.
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr, f.machines};
    services.welcome = welcome;
    services.phone = phone;
    auto m = AppModel::make(std::move(services));

    WorkspaceNotices notices(m->noticesHost());
    notices.resize(760, 200);
    notices.show();
    // Searches anew on each call because banners come and go. Visibility is asked relative to the
    // notices widget, so a banner that is hidden but not yet deleted is not counted.
    const auto banners = [&] {
        std::vector<FormatNoticeBanner*> shown;
        for (auto* banner : notices.findChildren<FormatNoticeBanner*>()) {
            if (banner->isVisibleTo(&notices)) shown.push_back(banner);
        }
        return shown;
    };
    ASSERT_EQ(banners().size(), 2u);
    EXPECT_FALSE(WorkspaceNotices::phoneBar(*m->noticesHost())) << "the console is not up";

    phone->status.set(PhoneConsole::Running{"Moorwick on desk"});
    ASSERT_TRUE(WorkspaceNotices::phoneBar(*m->noticesHost()));
    EXPECT_FALSE(WorkspaceNotices::phoneBar(*m->noticesHost())->opensSettings);
    // phoneBar works from the model and answers at once, but the button belongs to the widget and
    // may need the event loop to run before it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.findChild<QPushButton*>("noticeGotIt") != nullptr; }, 5000));
    saveGrab(notices, "workspace-notices.png");

    StartupMenu question;
    question.words = "Trust this folder?";
    phone->ownQuestion.set(question);
    EXPECT_EQ(WorkspaceNotices::phoneBar(*m->noticesHost()), (WorkspaceNotices::PhoneBar{WorkspaceNotices::questionWaits, true}));

    QPushButton& dismiss = banners().front()->dismissButton();
    dismiss.click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banners().size() == 1; }, 5000));
    // Fewer visible banners could also mean that the widget merely hid one, so the model and the
    // watch are asked as well: one notice is left and one dismissal is on record.
    EXPECT_EQ(m->notices().formatNotices().size(), 1u);
    EXPECT_EQ(watch->dismissed().size(), 1u);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
