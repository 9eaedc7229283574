#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/MirrorError.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <condition_variable>
#include <mutex>

namespace kestrow::testing::appmodel {
namespace {

ConversationTurn turn(int id, const std::string& text) {
    return ConversationTurn{id, id % 2 == 0 ? ConversationTurn::Role::assistant : ConversationTurn::Role::user, text, {}, 0};
}

std::vector<std::string> texts(const std::vector<ConversationTurn>& turns) {
    std::vector<std::string> all;
    for (const auto& each : turns) all.push_back(each.text);
    return all;
}

// A transcript reader whose answers the test scripts per key and limit: turns newest first, as
// the real reader gives them, a pending mirror copy, or a read held until the test lets it go.
class ScriptedReader final : public TranscriptReader {
public:
    struct Answer {
        ConversationTurns turns;
        bool copyPending = false;
    };
    ScriptedReader() : TranscriptReader(nullptr, nullptr) {}

    void script(const std::string& key, std::optional<int> limit, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[{key, limit.has_value()}] = std::move(answer);
    }
    void hold(const std::string& key) {
        std::lock_guard lock(mutex_);
        held_.insert(key);
    }
    void release(const std::string& key) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(key);
        }
        changed_.notify_all();
    }
    int reads(const std::string& key, bool limited) const {
        std::lock_guard lock(mutex_);
        auto found = reads_.find({key, limited});
        return found == reads_.end() ? 0 : found->second;
    }
    std::vector<QueuedPrompt> queued;
    mutable std::atomic<int> waiting{0};

    ConversationTurns turns(const SessionKey& key, std::optional<int> limit) const override {
        std::unique_lock lock(mutex_);
        if (held_.contains(key.rawValue())) ++waiting;
        changed_.wait(lock, [&] { return !held_.contains(key.rawValue()); });
        ++reads_[{key.rawValue(), limit.has_value()}];
        auto found = answers_.find({key.rawValue(), limit.has_value()});
        if (found == answers_.end()) return ConversationTurns::none();
        const Answer answer = found->second;
        if (answer.copyPending) throw MirrorError::pending();
        return answer.turns;
    }
    std::vector<QueuedPrompt> queuedPrompts(const SessionKey&) const override { return queued; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, bool>, Answer> answers_;
    mutable std::map<std::pair<std::string, bool>, int> reads_;
    std::set<std::string> held_;
};

struct PreviewFixture : Fixture {
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::shared_ptr<AppModel> previewing() {
        return AppModel::make(AppModel::Services{store, runner, wallClock, timers, WindowID::primary(), openSessions,
                                                 nullptr, machines, reader});
    }
};

bool settles(const std::shared_ptr<AppModel>& model) {
    return QTest::qWaitFor([&] { return !model->sessionPreview().isLoadingPreview.get(); }, 10000);
}

// The reader answers newest first; the preview holds the turns oldest first. A first screen that
// is the whole conversation is read once; one that is not is read again whole, and the preview
// stays loading until that second read ends.
TEST(AppModelPreview, HoldsTheTurnsOldestFirstAndReadsTheWholeTranscriptOnlyWhenTheFirstScreenIsNotAll) {
    PreviewFixture f;
    auto model = f.previewing();
    f.reader->script("claude:a", 50, {{{turn(1, "answer"), turn(0, "question")}, true}});
    model->sessionPreview().loadPreview(summaryOf("claude:a"));
    EXPECT_TRUE(model->sessionPreview().isLoadingPreview.get());
    ASSERT_TRUE(settles(model));
    EXPECT_EQ(texts(model->sessionPreview().preview.get()), (std::vector<std::string>{"question", "answer"}));
    EXPECT_EQ(f.reader->reads("claude:a", false), 0);

    f.reader->script("claude:b", 50, {{{turn(1, "last"), turn(0, "before last")}, false}});
    f.reader->script("claude:b", std::nullopt, {{{turn(2, "last"), turn(1, "before last"), turn(0, "first")}, true}});
    f.reader->hold("claude:b");
    model->sessionPreview().loadPreview(summaryOf("claude:b"));
    f.reader->release("claude:b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionPreview().preview.get().size() == 3; }, 10000));
    EXPECT_EQ(texts(model->sessionPreview().preview.get()), (std::vector<std::string>{"first", "before last", "last"}));
    EXPECT_FALSE(model->sessionPreview().isLoadingPreview.get());
}

// Choosing another session while the first one's transcript is still read never shows the first
// one's turns; a session with a live terminal here is not read at all.
TEST(AppModelPreview, ASlowReadOfAnEarlierChoiceNeverLandsAndALiveTerminalIsNotRead) {
    PreviewFixture f;
    auto model = f.previewing();
    f.reader->script("claude:slow", 50, {{{turn(0, "slow")}, true}});
    f.reader->script("claude:quick", 50, {{{turn(0, "quick")}, true}});
    f.reader->hold("claude:slow");
    model->sessionPreview().loadPreview(summaryOf("claude:slow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.reader->waiting == 1; }, 10000));
    model->sessionPreview().loadPreview(summaryOf("claude:quick"));
    ASSERT_TRUE(settles(model));
    f.reader->release("claude:slow");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.reader->reads("claude:slow", true) == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(model->sessionPreview().preview.get()), std::vector<std::string>{"quick"});
    EXPECT_EQ(model->sessionPreview().previewedSession.get(), key("claude:quick"));

    f.runner->record(SessionRunner::Running{key("claude:live"), execution(ExecutionHost::Tmux{"s", "p"})});
    model->sessionPreview().loadPreview(summaryOf("claude:live"));
    EXPECT_FALSE(model->sessionPreview().isLoadingPreview.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.reader->reads("claude:live", true), 0);
}

TEST(AppModelPreview, HidesQueuedPromptsOlderThanFourHours) {
    PreviewFixture f;
    auto model = f.previewing();
    const Date now = f.wallClock->now();
    f.reader->queued = {QueuedPrompt{0, "undated", std::nullopt},
                        QueuedPrompt{1, "four hours and a second ago", now - std::chrono::seconds(14'401)},
                        QueuedPrompt{2, "just under four hours ago", now - std::chrono::seconds(14'399)},
                        QueuedPrompt{3, "in the future", now + std::chrono::seconds(60)}};
    model->sessionPreview().loadPreview(summaryOf("claude:a"));
    ASSERT_TRUE(settles(model));
    std::vector<std::string> shown;
    for (const auto& prompt : model->sessionPreview().queuedPrompts.get()) shown.push_back(prompt.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"undated", "just under four hours ago", "in the future"}));
}

// A machine's transcript not yet copied: the copy words show at once instead of the loading
// state; while the machine is connected the read is tried again every 2 seconds, while it is
// not the preview waits for the connection; the first good read clears the words.
TEST(AppModelPreview, WaitsForAMachinesCopyPollingWhileConnectedAndWaitingForTheConnectionOtherwise) {
    PreviewFixture f;
    const MachineID build = *MachineID::fromRawValue("build");
    f.machines->badged.set({build});
    f.machines->names.set({{build, "build"}});
    f.machines->connected.set({build});
    auto model = f.previewing();
    SessionSummary summary = summaryOf("claude:a");
    summary.key = summary.key.qualified(build);
    ScriptedReader::Answer pending;
    pending.copyPending = true;
    f.reader->script(summary.key.rawValue(), 50, pending);

    model->sessionPreview().loadPreview(summary);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionPreview().previewAwaitingCopy.get() == build; }, 10000));
    EXPECT_FALSE(model->sessionPreview().isLoadingPreview.get());
    EXPECT_EQ(model->sessionPreview().previewCopy(), (SessionPreviewModel::PreviewCopy{"Copying from build…", true}));
    ASSERT_TRUE(f.timers->waitForSleepers(1));
    f.timers->advance(std::chrono::milliseconds(1999));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.reader->reads(summary.key.rawValue(), true), 1);
    f.timers->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.reader->reads(summary.key.rawValue(), true) == 2; }, 10000));

    ASSERT_TRUE(f.timers->waitForSleepers(1));
    f.machines->connected.set({});
    f.timers->advance(SessionPreviewModel::copyPollInterval);  // the third read still finds no copy and waits
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.reader->reads(summary.key.rawValue(), true) == 3; }, 10000));
    EXPECT_EQ(model->sessionPreview().previewCopy(),
              (SessionPreviewModel::PreviewCopy{"build is not connected, so this transcript has not been copied yet.", false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.machines->connectionWaiters() == 1; }, 10000));
    f.reader->script(summary.key.rawValue(), 50, {{{turn(0, "copied")}, true}});
    EXPECT_EQ(f.timers->sleepers(), 0u);

    f.machines->connected.set({build});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->sessionPreview().preview.get().empty(); }, 10000));
    EXPECT_EQ(texts(model->sessionPreview().preview.get()), std::vector<std::string>{"copied"});
    EXPECT_FALSE(model->sessionPreview().previewAwaitingCopy.get());
    EXPECT_FALSE(model->sessionPreview().previewCopy());
}

}  // namespace
}  // namespace kestrow::testing::appmodel
