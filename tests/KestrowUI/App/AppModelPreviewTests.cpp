#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QGuiApplication>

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

// A transcript reader whose answers the test scripts per key: the first page (newest first, as
// the real reader gives it, marked whole or not) and the whole conversation that older pages are
// cut from, a pending mirror copy, or a read held until the test lets it go. A page's place is
// the position of its first turn in the whole conversation.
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

    Page page(const SessionKey& key, const std::optional<Cursor>& from, const std::optional<Cursor>& until,
              int limit) const override {
        std::unique_lock lock(mutex_);
        if (held_.contains(key.rawValue())) ++waiting;
        changed_.wait(lock, [&] { return !held_.contains(key.rawValue()); });
        const bool first = !from;
        ++reads_[{key.rawValue(), first}];
        auto found = answers_.find({key.rawValue(), first});
        if (found == answers_.end()) return {};
        const Answer answer = found->second;
        if (answer.copyPending) throw MirrorError::pending();
        const auto& all = answer.turns.turns;
        const std::size_t at = from ? from->place->end : 0;
        const std::size_t stop = std::min(until ? until->place->end : all.size(), at + static_cast<std::size_t>(limit));
        Page page;
        page.from = Cursor{"scripted", 0, TurnsPage::Place{at, false}, static_cast<int>(at)};
        for (std::size_t index = at; index < std::min(stop, all.size()); ++index) page.turns.push_back(all[index]);
        const std::size_t next = at + page.turns.size();
        if (first ? !answer.turns.isComplete : next < all.size()) {
            page.older = Cursor{"scripted", 0, TurnsPage::Place{next, false}, static_cast<int>(next)};
        }
        return page;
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

// Waits until a page asked for has landed: the window's ends have moved.
bool paged(const std::shared_ptr<AppModel>& model, bool older) {
    SessionPreviewModel& preview = model->sessionPreview();
    const auto ends = [&] { return std::pair(preview.preview.get().front().id, preview.preview.get().back().id); };
    const auto before = ends();
    older ? preview.showOlder() : preview.showNewer();
    return QTest::qWaitFor([&] { return ends() != before; }, 10000);
}

// The reader answers newest first; the preview holds the turns oldest first. The first page is
// all that is read until the person scrolls to its oldest turn: a long conversation is never read
// whole, and the preview is done loading once the first page shows.
TEST(AppModelPreview, HoldsTheTurnsOldestFirstAndReadsOlderPagesOnlyWhenAskedFor) {
    PreviewFixture f;
    auto model = f.previewing();
    SessionPreviewModel& preview = model->sessionPreview();
    f.reader->script("claude:a", 50, {{{turn(1, "answer"), turn(0, "question")}, true}});
    preview.loadPreview(summaryOf("claude:a"));
    EXPECT_TRUE(preview.isLoadingPreview.get());
    ASSERT_TRUE(settles(model));
    EXPECT_EQ(texts(preview.preview.get()), (std::vector<std::string>{"question", "answer"}));
    EXPECT_FALSE(preview.hasOlder.get());
    EXPECT_FALSE(preview.hasNewer.get());

    f.reader->script("claude:b", 50, {{{turn(0, "last"), turn(1, "before last")}, false}});
    f.reader->script("claude:b", std::nullopt, {{{turn(0, "last"), turn(1, "before last"), turn(2, "first")}, true}});
    preview.loadPreview(summaryOf("claude:b"));
    ASSERT_TRUE(settles(model));
    EXPECT_EQ(texts(preview.preview.get()), (std::vector<std::string>{"before last", "last"}));
    EXPECT_TRUE(preview.hasOlder.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.reader->reads("claude:b", false), 0);
    ASSERT_TRUE(paged(model, true));
    EXPECT_EQ(texts(preview.preview.get()), (std::vector<std::string>{"first", "before last", "last"}));
    EXPECT_FALSE(preview.hasOlder.get());
    EXPECT_FALSE(preview.isLoadingPreview.get());
}

// Paging through a conversation of 1,000 turns to its start and back: the window never holds
// more than its bound, is always one run of the conversation in order, lets go of the pages far
// from the reader and reads them again on the way back, ending where it began.
TEST(AppModelPreview, AWindowOfBoundedTurnsPagesToTheStartAndBackInOrder) {
    PreviewFixture f;
    auto model = f.previewing();
    SessionPreviewModel& preview = model->sessionPreview();
    std::vector<ConversationTurn> all;
    for (int id = 0; id < 1000; ++id) all.push_back(turn(id, "t" + std::to_string(id)));
    f.reader->script("claude:long", 50, {{std::vector(all.begin(), all.begin() + 50), false}});
    f.reader->script("claude:long", std::nullopt, {{all, true}});
    preview.loadPreview(summaryOf("claude:long"));
    ASSERT_TRUE(settles(model));
    const auto isRunOfTheConversation = [&] {
        const auto& held = preview.preview.get();
        if (held.empty() || held.size() > SessionPreviewModel::mostHeldTurns) return false;
        for (std::size_t index = 0; index < held.size(); ++index) {
            const auto& expected = all[static_cast<std::size_t>(held.front().id) - index];
            if (held[index] != expected) return false;
        }
        return true;
    };
    int pages = 0;
    while (preview.hasOlder.get()) {
        ASSERT_TRUE(paged(model, true)) << "older page " << pages;
        ASSERT_TRUE(isRunOfTheConversation()) << "older page " << pages;
        ++pages;
    }
    EXPECT_EQ(pages, 19);
    EXPECT_EQ(preview.preview.get().front().text, "t999");
    EXPECT_TRUE(preview.hasNewer.get());
    while (preview.hasNewer.get()) {
        ASSERT_TRUE(paged(model, false));
        ASSERT_TRUE(isRunOfTheConversation());
    }
    EXPECT_EQ(preview.preview.get().back().text, "t0");
    EXPECT_TRUE(preview.hasOlder.get());
}

// Choosing another session while the first one's transcript is still read never shows the first
// one's turns; a session with a live terminal here is not read at all.
TEST(AppModelPreview, ASlowReadOfAnEarlierChoiceNeverLandsAndALiveTerminalIsNotRead) {
    // The views outlive the window and the runner, as in the program.
    ManualAwaitableClock viewClock;
    auto terminals = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), viewClock);
    PreviewFixture f;
    SessionRunner::Collaborators services;
    services.terminals = terminals.get();
    services.clock = f.timers.get();
    f.runner = std::make_shared<SessionRunner>(services);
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

    // A session shown by its terminal is not read; one that runs but whose terminal is not made
    // yet (taken back after a start, its computer not yet answering) is shown by its conversation.
    const Execution live = execution(ExecutionHost::Tmux{"s", "p"});
    f.runner->record(SessionRunner::Running{key("claude:live"), live});
    f.reader->script("claude:live", 50, {{{turn(0, "running")}, true}});
    model->sessionPreview().loadPreview(summaryOf("claude:live"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->sessionPreview().preview.get().empty(); }, 10000))
        << "a running session without its terminal shows no conversation";
    EXPECT_EQ(texts(model->sessionPreview().preview.get()), std::vector<std::string>{"running"});

    auto io = std::make_shared<testing::RecordingExecutionIO>();
    ASSERT_TRUE(terminals->view(live.id, io, std::nullopt, false));
    const int reads = f.reader->reads("claude:live", true);
    model->sessionPreview().loadPreview(summaryOf("claude:live"));
    EXPECT_FALSE(model->sessionPreview().isLoadingPreview.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.reader->reads("claude:live", true), reads);
    EXPECT_TRUE(model->sessionPreview().preview.get().empty());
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
