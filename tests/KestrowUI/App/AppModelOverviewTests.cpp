#include "tests/KestrowUI/App/AppModelFixture.h"

#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Settings/WelcomeState.h"

namespace kestrow::testing::appmodel {
namespace {

using Kind = OverviewCard::State::Kind;

// Nothing in front, a session open somewhere, and asked for or no welcome due: the overview
// stands in for the session; an empty list never shows it, however it was asked for.
TEST(AppModelOverview, ShowsOnlyWithOpenSessionsAndNothingInFront) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    m->overviewAsked.set(true);
    EXPECT_FALSE(m->isShowingOverview()) << "nothing open anywhere";
    EXPECT_FALSE(m->canShowOverview());
    EXPECT_TRUE(m->overviewCards().empty());

    f.openSessions->add(summaryOf("claude:a"));
    m->overviewAsked.set(false);
    EXPECT_TRUE(m->isShowingOverview()) << "no welcome due: the overview shows by itself";
    EXPECT_TRUE(m->isOverviewUnasked());
    m->welcome->hasFinished.set(false);
    m->welcome->isDecided.set(true);
    EXPECT_FALSE(m->isShowingOverview()) << "the welcome stands there";
    m->overviewAsked.set(true);
    EXPECT_TRUE(m->isShowingOverview());
    EXPECT_FALSE(m->isOverviewUnasked());
    m->welcome->hasFinished.set(true);

    m->open(summaryOf("claude:a"), false);
    EXPECT_FALSE(m->isShowingOverview()) << "a session in front";
    m->toggleOverview();
    EXPECT_TRUE(m->isShowingOverview());
    ASSERT_EQ(m->overviewCards().size(), 1u);
    EXPECT_TRUE(m->overviewCards().front().isReturn);
    m->toggleOverview();
    ASSERT_TRUE(m->openSession());
    EXPECT_EQ(m->openSession()->key, key("claude:a")) << "back to the session it was asked from";
}

TEST(AppModelOverview, CardStatesFollowTheRunner) {
    struct Case {
        const char* name;
        std::optional<SessionState> live;  // none: recorded and ended with `ended`
        std::optional<ExitStatus> ended;
        std::string label;
        bool unexpected;
    };
    const std::vector<Case> cases = {
        {"live, nothing reported", std::nullopt, std::nullopt, "Running", false},
        {"waiting", SessionState::waitingForInput, std::nullopt, "Waiting for input", false},
        {"working", SessionState::working, std::nullopt, "Working", false},
        {"ended well", std::nullopt, ExitStatus::exited(0), "Exited", false},
        {"ended badly", std::nullopt, ExitStatus::exited(1), "Exited unexpectedly", true},
        {"killed", std::nullopt, ExitStatus::signalled(9), "Exited unexpectedly", true},
        {"connection lost", std::nullopt, ExitStatus::connectionLost(), "Exited", false},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto m = f.model();
        const SessionSummary session = summaryOf("claude:s");
        f.openSessions->add(session);
        SessionRunner::Running record{session.key, execution(ExecutionHost::Tmux{"s", "e"})};
        if (c.live) record.activity = ReportedActivity{*c.live};
        f.runner->record(record);
        if (c.ended) f.runner->recordEnd(session.key, *c.ended);
        const OverviewCard::State state = m->overviewState(session);
        EXPECT_EQ(state.label(), c.label) << c.name;
        EXPECT_EQ(state.isUnexpectedExit(), c.unexpected) << c.name;
        EXPECT_EQ(state.isRunning(), !c.ended) << c.name;
        EXPECT_EQ(m->overviewSource(session).isLive, !c.ended) << c.name;
    }

    Fixture f;
    auto bare = f.model(WindowID::primary(), false);
    f.openSessions->add(summaryOf("claude:s"));
    const auto cards = bare->overviewCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.front().state.kind, Kind::notRunning) << "without a runner";
    EXPECT_EQ(cards.front().theme, TerminalTheme::kestrowLight());
    EXPECT_TRUE(cards.front().appearance.background.isValid());
}

TEST(AppModelOverview, SpokenLabelsMarkAnUnreadWaitOnly) {
    const auto waiting = OverviewCard::State::reported(ReportedActivity{SessionState::waitingForInput}, true);
    EXPECT_EQ(waiting.label(), "Waiting for input");
    EXPECT_EQ(waiting.spokenLabel(), "Waiting for input, unread");
    const auto working = OverviewCard::State::reported(ReportedActivity{SessionState::working}, true);
    EXPECT_EQ(working.spokenLabel(), "Working");
    const auto asking =
        OverviewCard::State::reported(ReportedActivity{SessionState::waitingForInput, ReportedActivity::Request::permission}, true);
    EXPECT_EQ(asking.label(), "Needs permission");
    EXPECT_EQ(asking.spokenLabel(), "Needs permission");
    EXPECT_EQ(asking.attention(), Attention::permissionRequest);
}

// A terminal whose agent went on in one other conversation is followed there; the index's last
// prompt, which belongs to the listed conversation, is then left out.
TEST(AppModelOverview, ASourceFollowsTheOneOtherConversationItsTerminalWrites) {
    Fixture f;
    auto m = f.model();
    SessionSummary session = summaryOf("claude:s1");
    session.lastQuery = "  fix\n the   build ";
    f.openSessions->add(session);
    f.runner->record({session.key, execution(ExecutionHost::Tmux{"s", "e"})});
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    struct Case {
        const char* name;
        std::vector<LiveConversation> writing;
        std::string transcript;
        std::optional<std::string> indexPrompt;
    };
    const std::vector<Case> cases = {
        {"nothing seen", {}, "claude:s1", "fix the build"},
        {"one other", {LiveConversation{here, "s2", std::nullopt}}, "claude:s2", std::nullopt},
        {"its own and another",
         {LiveConversation{here, "s1", std::nullopt}, LiveConversation{here, "s2", std::nullopt}},
         "claude:s1",
         "fix the build"},
        {"two others",
         {LiveConversation{here, "s2", std::nullopt}, LiveConversation{here, "s3", std::nullopt}},
         "claude:s1",
         "fix the build"},
    };
    for (const Case& c : cases) {
        f.runner->noteWriting(session.key, c.writing);
        EXPECT_EQ(m->overviewSource(session).transcript, key(c.transcript)) << c.name;
        EXPECT_EQ(m->overviewSources().at(session.key).transcript, key(c.transcript)) << c.name;
        ASSERT_EQ(m->overviewCards().size(), 1u);
        EXPECT_EQ(m->overviewCards().front().indexPrompt, c.indexPrompt) << c.name;
    }
    SessionSummary blank = summaryOf("claude:blank");
    blank.lastQuery = " \n\t ";
    f.openSessions->add(blank);
    for (const auto& card : m->overviewCards()) {
        if (card.id() == blank.key) {
            EXPECT_EQ(card.indexPrompt, std::nullopt) << "a blank prompt";
        }
    }
}

// Starting registers the window with the overview model, which reads what its cards show; the
// kept order holds while the list follows activity, and stopping forgets it.
TEST(AppModelOverview, StartingReadsTheCardsAndKeepsTheirOrderUntilStopped) {
    Fixture f;
    std::vector<SessionKey> asked;
    auto overview = SessionOverviewModel::make(
        [&](SessionKey key, int, std::stop_token) -> QCoro::Task<ConversationTurns> {
            asked.push_back(key);
            ConversationTurn prompt;
            prompt.text = "hello there";
            co_return ConversationTurns{{prompt}, true};
        },
        {}, std::chrono::seconds(2), f.wallClock, f.timers);
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr,
                                f.machines};
    services.overview = overview;
    auto m = AppModel::make(std::move(services));
    for (const char* each : {"claude:a", "claude:b"}) f.openSessions->add(summaryOf(each));
    f.openSessions->setOrdersByActivity(true, false);
    m->startOverview();
    EXPECT_TRUE(overview->isLooping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overview->contents.get().size() == 2; }, 10000));
    const auto cards = m->overviewCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards.front().prompt(), std::optional<std::string>("hello there"));
    EXPECT_EQ(OverviewCardView::replyMessage(cards.front(), {}), std::nullopt);

    f.openSessions->moveToTop(key("claude:b"));
    ASSERT_EQ(f.openSessions->sessions.get().front().key, key("claude:b"));
    EXPECT_EQ(m->overviewCards().front().id(), key("claude:a")) << "the card keeps its place";
    m->stopOverview();
    EXPECT_FALSE(overview->isLooping());
    EXPECT_EQ(m->overviewOrder.get(), std::nullopt);
    EXPECT_EQ(m->overviewCards().front().id(), key("claude:b")) << "off screen the cards follow the list";
}

}  // namespace
}  // namespace kestrow::testing::appmodel
