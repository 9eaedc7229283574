#include "tests/KestrowUI/App/AppModelFixture.h"

namespace kestrow::testing::appmodel {
namespace {

// A quick pin and unpin of one session reach the store one after the other, in the order asked,
// so the store ends where the window shows it.
TEST(AppModelPins, WritesOfOneSessionReachTheStoreInTheOrderAsked) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a");
    f.store->hold();
    model->sessionList().setPinned(true, a);
    model->sessionList().setPinned(false, a);
    model->sessionList().setPinned(true, a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.store->waitingReads(), 1);
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->pinWrites().size() == 3; }, 10000));
    std::vector<bool> order;
    for (const auto& [pinned, keys] : f.store->pinWrites()) order.push_back(pinned);
    EXPECT_EQ(order, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->sessionList().pendingPins.at(a.key).settlesAt.has_value(); }, 10000));
    EXPECT_TRUE(model->sessionList().overlayPendingPin(a).isPinned);
}

// What the open-session list shows at once, before the store has written anything.
TEST(AppModelPins, ThePinShowsInTheListAtOnce) {
    struct Case {
        const char* name;
        bool pinned;
        bool archived;
        bool listed;
        std::vector<std::string> tabs;
    };
    const std::vector<Case> cases{
        {"pinning an unlisted session lists it", true, false, false, {"claude:a"}},
        {"pinning an archived unlisted session lists nothing", true, true, false, {}},
        {"unpinning a listed session nothing else keeps removes it", false, false, true, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Fixture f;
        auto model = f.model();
        Fixture::restored(model);
        auto a = summaryOf("claude:a");
        a.isArchived = each.archived;
        a.isPinned = !each.pinned;
        if (each.listed) f.openSessions->add(a);
        model->sessionList().setPinned(each.pinned, a);
        EXPECT_EQ(f.tabs(), each.tabs);
        if (!each.tabs.empty()) {
            EXPECT_EQ(f.openSessions->sessions.get().front().isPinned, each.pinned);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->pinWrites().size() == 1; }, 10000));  // written all the same
    }
}

// A conversation whose live session is listed under its launch key: the entry becomes the
// conversation, pinned, and the window's use order and front follow it.
TEST(AppModelPins, PinningAConversationListedUnderItsLaunchKeyReplacesTheEntry) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const ExecutionID launch = ExecutionID::random();
    const SessionKey launchKey = SessionKey::launch(launch, std::nullopt);
    SessionSummary provisional{launchKey};
    provisional.displayName = "Claude Code · starting";
    Execution running = execution(ExecutionHost::Tmux{"s", "p"});
    running.id = launch;
    SessionRunner::Running record{launchKey, running, provisional.displayName};
    record.conversationID = "c1";
    f.runner->record(record);
    model->windowSessions().open(provisional, false);
    ASSERT_EQ(f.tabs(), std::vector<std::string>{launchKey.rawValue()});

    SessionSummary conversation = summaryOf("claude:c1");
    conversation.conversationID = "c1";
    model->sessionList().setPinned(true, conversation);
    EXPECT_EQ(f.tabs(), std::vector<std::string>{"claude:c1"});
    EXPECT_TRUE(f.openSessions->sessions.get().front().isPinned);
    EXPECT_EQ(model->windowSessions().useOrder.get(), std::vector<SessionKey>{conversation.key});
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, conversation.key);
    EXPECT_TRUE(model->windowSessions().openSession()->isPinned);
}

// The quit question names a running session by its pinned tab, as it names any other tab: one
// whose tab was pinned as it stood, and one whose tab the pinned conversation took over from its
// launch key.
TEST(AppModelPins, TheQuitQuestionNamesARunningSessionWhoseTabIsPinned) {
    for (const bool underLaunchKey : {false, true}) {
        SCOPED_TRACE(underLaunchKey ? "listed under its launch key" : "listed under its own key");
        Fixture f;
        auto model = f.model();
        Fixture::restored(model);
        Execution running = execution(ExecutionHost::Tmux{"s", "p"});
        SessionSummary conversation = summaryOf("claude:c1");
        conversation.conversationID = "c1";
        conversation.displayName = "tidy the build scripts";
        const SessionKey recorded = underLaunchKey ? SessionKey::launch(running.id, std::nullopt) : conversation.key;
        SessionRunner::Running record{recorded, running, "Claude Code · starting"};
        record.conversationID = "c1";
        f.runner->record(record);
        SessionSummary tab = conversation;
        if (underLaunchKey) {
            tab = SessionSummary{recorded};
            tab.displayName = record.displayName;
        }
        model->windowSessions().open(tab, false);
        model->sessionList().setPinned(true, conversation);
        ASSERT_TRUE(f.openSessions->sessions.get().front().isPinned);
        const auto prompt = f.runner->quitPrompt(f.openSessions->sessions.get());
        ASSERT_TRUE(prompt);
        EXPECT_TRUE(prompt->body.starts_with("\u2022 tidy the build scripts\n\n")) << prompt->body;
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
