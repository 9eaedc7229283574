/*
 * Checks when a window's overview stands in for a session, what its cards say, and how seldom it
 * reads conversations. Cards are put together anew on each overviewCards() call from the open
 * sessions, the runner's records and what has been read so far, so a test changes one of these and
 * asks again. Two tests build the model by hand from its services, to pass in an overview model
 * whose reading callbacks they control. There, startOverview() begins the reading and fixes the
 * order, and stopOverview() ends both. Time comes from the fixture's wall clock and timers, which
 * a test moves itself.
 */
#include "tests/KestrowUI/App/AppModelFixture.h"

#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Settings/WelcomeState.h"

#include <QElapsedTimer>

#include <cstdio>

namespace kestrow::testing::appmodel {
namespace {

using Kind = OverviewCard::State::Kind;

// Nothing in front, a session open somewhere, and asked for or no welcome due: the overview
// stands in for the session; an empty list never shows it, however it was asked for.
TEST(AppModelOverview, ShowsOnlyWithOpenSessionsAndNothingInFront) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    // The ask is set directly, so that the empty list alone decides the expectations that follow.
    m->overview().isAsked.set(true);
    EXPECT_FALSE(m->overview().isShowingOverview()) << "nothing open anywhere";
    EXPECT_FALSE(m->overview().canShowOverview());
    EXPECT_TRUE(m->overview().overviewCards().empty());

    f.openSessions->add(summaryOf("claude:a"));
    m->overview().isAsked.set(false);
    EXPECT_TRUE(m->overview().isShowingOverview()) << "no welcome due: the overview shows by itself";
    EXPECT_TRUE(m->overview().isOverviewUnasked());
    // The welcome is due when it is decided and not finished. It takes the place of an overview
    // that would show by itself, but an explicit ask goes before it.
    m->welcome().flags->hasFinished.set(false);
    m->welcome().flags->isDecided.set(true);
    EXPECT_FALSE(m->overview().isShowingOverview()) << "the welcome stands there";
    m->overview().isAsked.set(true);
    EXPECT_TRUE(m->overview().isShowingOverview());
    EXPECT_FALSE(m->overview().isOverviewUnasked());
    // The welcome is finished again, so that the open session is the one remaining reason for the
    // overview not to show.
    m->welcome().flags->hasFinished.set(true);

    m->windowSessions().open(summaryOf("claude:a"), false);
    EXPECT_FALSE(m->overview().isShowingOverview()) << "a session in front";
    // The first toggle moves the session out of the front and marks its card as the one to return
    // to; the second one opens that session again.
    m->overview().toggleOverview();
    EXPECT_TRUE(m->overview().isShowingOverview());
    ASSERT_EQ(m->overview().overviewCards().size(), 1u);
    EXPECT_TRUE(m->overview().overviewCards().front().isReturn);
    m->overview().toggleOverview();
    ASSERT_TRUE(m->windowSessions().openSession());
    EXPECT_EQ(m->windowSessions().openSession()->key, key("claude:a")) << "back to the session it was asked from";
}

// The state comes from two reports to the runner: the record, which may carry an activity, and the
// end. With neither activity nor end a session is simply "Running".
TEST(AppModelOverview, CardStatesFollowTheRunner) {
    struct Case {
        const char* name;
        std::optional<SessionState> live;  // none: recorded and ended with `ended`
        std::optional<ExitStatus> ended;
        std::string label;
        bool unexpected;
    };
    // Exit code 0 counts as a normal end, code 1 and a signal as unexpected. A lost connection is
    // not reported as unexpected, although it has no exit code of 0 either.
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
        // The end is recorded after the session itself, so the runner already knows the session
        // that it says has ended.
        f.runner->record(record);
        if (c.ended) f.runner->recordEnd(session.key, *c.ended);
        const OverviewCard::State state = m->overview().overviewState(session);
        EXPECT_EQ(state.label(), c.label) << c.name;
        EXPECT_EQ(state.isUnexpectedExit(), c.unexpected) << c.name;
        // Running and live both hang on the end alone: a session that reported no activity is
        // still running, and the source is live as long as no end was recorded.
        EXPECT_EQ(state.isRunning(), !c.ended) << c.name;
        EXPECT_EQ(m->overview().overviewSource(session).isLive, !c.ended) << c.name;
    }

    Fixture f;
    // Made without a runner, the window still has a card for the open session. Its state says not
    // running, and theme and colours still get usable defaults.
    auto bare = f.model(WindowID::primary(), false);
    f.openSessions->add(summaryOf("claude:s"));
    const auto cards = bare->overview().overviewCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards.front().state.kind, Kind::notRunning) << "without a runner";
    EXPECT_EQ(cards.front().theme, TerminalTheme::kestrowLight());
    EXPECT_TRUE(cards.front().appearance.background.isValid());
}

// An agent that ended before it saved a conversation: its card shows nothing of what its file held
// ("/exit" alone) nor of its index and, as every card with no conversation read, says "No
// conversation yet." (its tab's banner says that nothing was saved); a stop the person asked for,
// or a conversation the store holds, keeps what the card read.
TEST(AppModelOverview, ACardOfASessionThatSavedNothingShowsNoConversationYet) {
    Fixture f;
    auto m = f.model();
    Fixture::restored(m);
    const SessionSummary unsaved = summaryOf("claude:unsaved");
    const SessionSummary stored = summaryOf("claude:stored");
    // The one difference between the two sessions: both are recorded, both end with code 0 and
    // both get the same excerpt, but only this one is in the store.
    f.store->putSession(stored);
    const OverviewExcerpt exited{std::string("/exit"), std::nullopt, std::nullopt, std::nullopt};
    for (const auto& session : {unsaved, stored}) {
        f.openSessions->add(session);
        f.runner->record({session.key, execution(ExecutionHost::Tmux{"s", session.key.rawValue()})});
        f.runner->recordEnd(session.key, ExitStatus::exited(0));
    }
    // The card as the window makes it, with what the reader found in the file.
    const auto cardOf = [&](const SessionKey& key) {
        // The loop variable is a copy, so setting its content changes the returned card and leaves
        // the model's own untouched.
        for (auto card : m->overview().overviewCards()) {
            if (card.id() == key) {
                card.content = exited;
                return card;
            }
        }
        ADD_FAILURE() << "no card of " << key.rawValue();
        return OverviewCard{summaryOf("claude:none"), OverviewCard::State::of(Kind::notRunning)};
    };
    // Whether anything was saved is known only after the store has been asked, so the card is
    // built again on each poll until the answer is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cardOf(unsaved.key).savedNothing; }, 5000)) << "the store's answer never came";
    const OverviewCard card = cardOf(unsaved.key);
    EXPECT_EQ(card.prompt(), std::nullopt) << "› /exit on a card of nothing saved";
    EXPECT_EQ(OverviewCardView::replyMessage(card, {}), "No conversation yet.");
    // The index is a second source of a prompt. With savedNothing set it must be held back too, or
    // "/exit" would come back through it.
    OverviewCard indexed = card;
    indexed.indexPrompt = "/exit";
    EXPECT_EQ(indexed.prompt(), std::nullopt);
    EXPECT_EQ(OverviewCardView::replyMessage(indexed, {}), "No conversation yet.");
    // Content that is absent differs from content without a conversation: the first gives no
    // message yet, the second says "No conversation yet."
    OverviewCard unread = card;
    unread.content.reset();
    EXPECT_EQ(OverviewCardView::replyMessage(unread, {}), std::nullopt) << "a card not read yet shows an empty panel";
    EXPECT_FALSE(cardOf(stored.key).savedNothing);
    // The same excerpt shows its prompt here, so it is savedNothing that hides it on the other
    // card and not the text "/exit".
    EXPECT_EQ(cardOf(stored.key).prompt(), std::optional<std::string>("/exit"));
}

// All three states are made with the unread flag set, yet only the plain wait has ", unread" added
// when spoken. A wait with a permission request has its own label and attention, and keeps the
// label as it is.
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
    // The index prompt is shown on one line: the ends are trimmed and each run of spaces or line
    // breaks becomes one space, which gives "fix the build".
    session.lastQuery = "  fix\n the   build ";
    f.openSessions->add(session);
    f.runner->record({session.key, execution(ExecutionHost::Tmux{"s", "e"})});
    // A live conversation names its provider and a bare id, so "s2" under this instance is the
    // session key "claude:s2".
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    struct Case {
        const char* name;
        std::vector<LiveConversation> writing;
        std::string transcript;
        std::optional<std::string> indexPrompt;
    };
    // The source moves only when exactly one conversation is being written and it is not the
    // listed one. If its own is among them, or two others are, it is not clear which to follow and
    // the listed one stays, along with its prompt.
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
        EXPECT_EQ(m->overview().overviewSource(session).transcript, key(c.transcript)) << c.name;
        // The single lookup and the map over all open sessions have to agree, as both describe the
        // same card's source.
        EXPECT_EQ(m->overview().overviewSources().at(session.key).transcript, key(c.transcript)) << c.name;
        ASSERT_EQ(m->overview().overviewCards().size(), 1u);
        EXPECT_EQ(m->overview().overviewCards().front().indexPrompt, c.indexPrompt) << c.name;
    }
    SessionSummary blank = summaryOf("claude:blank");
    // Nothing is left of this prompt once the whitespace is trimmed, and it then counts as absent
    // rather than as an empty string.
    blank.lastQuery = " \n\t ";
    f.openSessions->add(blank);
    for (const auto& card : m->overview().overviewCards()) {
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
    // The reading callback refers to `asked`, which is declared first and so outlives this handle
    // to the model. It returns one prompt and no reply, and the callback for looking at file
    // metadata is left empty.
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
    // Set before make(), because the services are moved into the model there.
    services.overview = overview;
    auto m = AppModel::make(std::move(services));
    for (const char* each : {"claude:a", "claude:b"}) f.openSessions->add(summaryOf(each));
    // Ordering by activity is what lets the list change under the cards later in the test.
    f.openSessions->setOrdersByActivity(true, false);
    m->overview().startOverview();
    EXPECT_TRUE(overview->isLooping());
    // Contents fill in one session at a time, so the wait is for both to have been read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overview->contents.get().size() == 2; }, 10000));
    const auto cards = m->overview().overviewCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards.front().prompt(), std::optional<std::string>("hello there"));
    // There is a prompt but no reply, and this gives no message: "No conversation yet." would be
    // wrong for a conversation that has begun.
    EXPECT_EQ(OverviewCardView::replyMessage(cards.front(), {}), std::nullopt);

    f.openSessions->moveToTop(key("claude:b"));
    // Makes sure the list itself has really changed; otherwise the next expectation would hold
    // without any order being kept.
    ASSERT_EQ(f.openSessions->sessions.get().front().key, key("claude:b"));
    EXPECT_EQ(m->overview().overviewCards().front().id(), key("claude:a")) << "the card keeps its place";
    m->overview().stopOverview();
    EXPECT_FALSE(overview->isLooping());
    // The kept order is dropped, not updated, so the next call has only the list to go by and puts
    // "claude:b" first.
    EXPECT_EQ(m->overview().overviewOrder.get(), std::nullopt);
    EXPECT_EQ(m->overview().overviewCards().front().id(), key("claude:b")) << "off screen the cards follow the list";
}

// The window's overview over 200 open sessions, a third live and working, a third live and
// waiting, a third ended: the first pass reads each once; then, while nothing changes, no pass
// reads, the working ones' files are looked at every 6 s, and the cards' contents stay untouched.
TEST(AppModelOverview, PassesOverUnchangedSessionsReadNothing) {
    Fixture f;
    int reads = 0;
    int looks = 0;
    // The two callbacks count reads and looks apart. The metadata is the same on each look, so a
    // look finds nothing changed and leads to no further read.
    auto overview = SessionOverviewModel::make(
        [&](SessionKey, int, std::stop_token) -> QCoro::Task<ConversationTurns> {
            ++reads;
            ConversationTurn answer;
            answer.role = ConversationTurn::Role::assistant;
            answer.text = std::string(5000, 'x');
            co_return ConversationTurns{{answer}, true};
        },
        [&](SessionKey, std::stop_token) -> QCoro::Task<std::optional<FileMetadata>> {
            ++looks;
            co_return FileMetadata{7, 5000, Date{}};
        },
        std::chrono::seconds(2), f.wallClock, f.timers);
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions, nullptr,
                                f.machines};
    services.overview = overview;
    auto m = AppModel::make(std::move(services));
    constexpr int count = 200;
    int working = 0;
    for (int i = 0; i < count; ++i) {
        const SessionSummary session = summaryOf("claude:s" + std::to_string(i));
        f.openSessions->add(session);
        SessionRunner::Running record{session.key, execution(ExecutionHost::Tmux{"s" + std::to_string(i), "e"})};
        // The remainder of i by 3 sets the state: 0 is working, 1 waiting, 2 ended. For 200
        // sessions that makes 67 working, 67 waiting and 66 ended.
        if (i % 3 == 0) ++working;
        if (i % 3 == 0) record.activity = ReportedActivity{SessionState::working};
        if (i % 3 == 1) record.activity = ReportedActivity{SessionState::waitingForInput};
        f.runner->record(record);
        if (i % 3 == 2) f.runner->recordEnd(session.key, ExitStatus::exited(0));
    }
    m->overview().startOverview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overview->contents.get().size() == count; }, 10000));
    EXPECT_EQ(reads, count);
    EXPECT_EQ(looks, count) << "a first read looks at the file it reads";

    bool contentsChanged = false;
    // The first function's reads are what is observed, the second runs when that value changes. It
    // is set up after the first pass, whose own filling of the contents would otherwise trigger
    // it.
    withObservationTracking([&] { (void)overview->contents.get(); }, [&] { contentsChanged = true; });
    QElapsedTimer slowest;
    double longestPass = 0;
    for (int pass = 1; pass <= 6; ++pass) {
        // The wall clock moves before the timers, since the pass runs inside the timers' advance
        // and would otherwise judge what is due by the time of the step before.
        f.wallClock->advance(2s);
        slowest.start();
        f.timers->advance(2s);
        longestPass = std::max(longestPass, static_cast<double>(slowest.nsecsElapsed()) / 1e6);
    }
    EXPECT_EQ(reads, count) << "12 s of unchanged sessions: nothing read";
    // Six passes of 2 s cover 12 s. Only the working sessions are looked at, twice each: 200 + 2 ×
    // 67 = 334 looks in all, and still 200 reads.
    EXPECT_EQ(looks, count + 2 * working) << "the working ones' files, at 6 and at 12 s";
    EXPECT_FALSE(contentsChanged);
    // The duration is printed for information and no expectation depends on it, so a slow computer
    // does not fail the test.
    std::printf("[ figures  ] an overview pass over %d unchanged sessions held the main thread at most %.1f ms\n", count,
                longestPass);

    // One session's new activity makes it, and it alone, due.
    SessionRunner::Running changed{key("claude:s1"), execution(ExecutionHost::Tmux{"s1", "e"})};
    // Session 1 was waiting, as 1 leaves the remainder 1. Reporting it as working is the one
    // change before the next pass, which brings the reads from 200 to 201.
    changed.activity = ReportedActivity{SessionState::working};
    f.runner->record(changed);
    f.wallClock->advance(2s);
    f.timers->advance(2s);
    EXPECT_EQ(reads, count + 1);
    // Ends the loop while `reads` and `looks`, which the callbacks hold by reference, are still in
    // scope.
    m->overview().stopOverview();
}

}  // namespace
}  // namespace kestrow::testing::appmodel
