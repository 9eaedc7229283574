/*
 * Drives the overview's card content model through its polling loop and through direct refreshes,
 * with a scripted reader in place of real transcripts. The loop tests hand the model callbacks
 * that look at local variables, then change those variables and advance the clocks, so an edit
 * reaches the model without another start. The reader logs the second at which a read begins, and
 * the tests compare that log with the model's contents. The reader has to outlive the model, whose
 * read and look callbacks point back into it.
 */
#include "KestrowUI/Overview/SessionOverviewModel.h"

#include "KestrowModel/MirrorError.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ManualWallClock.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::ManualWallClock;
using Model = SessionOverviewModel;

SessionKey keyOf(const std::string& id) { return SessionKey::session(ProviderID::claude, id); }

// The newest turn comes first, so the reply precedes the question it answers and counts as the
// latest word. The turns carry no dates, which is why the expected excerpt has none either.
ConversationTurns answered(const std::string& reply) {
    ConversationTurns turns;
    turns.turns.push_back({0, ConversationTurn::Role::assistant, reply, std::nullopt, 0});
    turns.turns.push_back({1, ConversationTurn::Role::user, "question", std::nullopt, 0});
    return turns;
}

// A transcript reader scripted by the test, counting what it is asked, at times of the wall clock.
struct ScriptedReader {
    std::shared_ptr<ManualWallClock> wall = std::make_shared<ManualWallClock>();
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    // Reads that wait here until the test advances it.
    std::shared_ptr<ManualAwaitableClock> slowReads;
    std::function<ConversationTurns(const SessionKey&)> answer = [](const SessionKey&) { return answered("done"); };
    std::optional<FileMetadata> file{};
    std::vector<int> readsAt{};  // seconds since the start
    int looks = 0;

    // The model goes first (it is made after the reader): its cancelled loop and reads end here.
    ~ScriptedReader() {
        // The wait runs the event loop and gives up after 10 seconds, so a sleeper that never ends
        // fails the test rather than hanging it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && (!slowReads || slowReads->sleepers() == 0); }, 10000));
        QCoreApplication::processEvents();
    }

    int secondsNow() const {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(wall->now() - ManualWallClock::standardStart()).count());
    }

    std::shared_ptr<Model> model() {
        // The read is logged before any sleep and the answer is taken after it, so a slow read
        // counts as soon as it starts but returns, or throws, whatever the script says when it
        // finishes.
        auto read = [this](SessionKey key, int, std::stop_token stop) -> QCoro::Task<ConversationTurns> {
            readsAt.push_back(secondsNow());
            if (slowReads) co_await slowReads->sleep(1s, stop);
            co_return answer(key);
        };
        auto look = [this](SessionKey, std::stop_token) -> QCoro::Task<std::optional<FileMetadata>> {
            ++looks;
            co_return file;
        };
        return Model::make(read, look, 2s, wall, timers);
    }
    // Moves both clocks, so the loop's next pass sees the new date.
    void pass(std::chrono::seconds by) {
        // Wall time has to move first: advancing the timers wakes the loop, which would otherwise
        // judge what is due by the old time.
        wall->advance(by);
        timers->advance(by);
    }
};

Model::Source finished(const std::string& id) { return {keyOf(id), ManualWallClock::standardStart(), std::nullopt, false}; }

TEST(SessionOverviewModel, AFailingReadBacksOffUpToAMinuteAndAFinishedSessionIsReadOnce) {
    ScriptedReader reader;
    bool failing = true;
    reader.answer = [&](const SessionKey&) -> ConversationTurns {
        if (failing) throw std::runtime_error("unreadable");
        return answered("done");
    };
    auto model = reader.model();
    Model::Sources sources{{keyOf("a"), finished("a")}};
    int viewer = 0;
    model->start(&viewer, [&] { return sources; }, [&](const SessionKey& key) { return sources.contains(key); },
                 [] { return true; });
    // Sixty-one passes of 2 s reach second 122. The waits after the failures are 2, 4, 8, 16 and
    // 32 s, and the next, which would double to 64, is held to 60: 62 + 60 = 122.
    for (int i = 0; i < 61; ++i) reader.pass(2s);
    EXPECT_EQ(reader.readsAt, (std::vector<int>{0, 2, 6, 14, 30, 62, 122}));
    EXPECT_TRUE(model->contents.get().empty()) << "a failed read shows nothing";

    failing = false;
    // The failure at 122 still imposes its 60 s wait, so the reader is not asked again before 182,
    // although it would answer sooner; the passes run on to 184.
    for (int i = 0; i < 31; ++i) reader.pass(2s);
    ASSERT_EQ(reader.readsAt.size(), 8u);
    EXPECT_EQ(reader.readsAt.back(), 182);
    for (int i = 0; i < 30; ++i) reader.pass(2s);
    EXPECT_EQ(reader.readsAt.size(), 8u) << "a finished session with an unchanged source is not read again";
    EXPECT_EQ(model->contents.get().at(keyOf("a")), Model::Content(OverviewExcerpt{"question", std::nullopt, "done", std::nullopt}));

    // A new source (new activity) is due at once, and counts failures from one again.
    sources.at(keyOf("a")).lastActivity += 1s;
    reader.pass(2s);
    EXPECT_EQ(reader.readsAt.size(), 9u);
}

TEST(SessionOverviewModel, ALiveSessionIsLookedAtEverySixSecondsAndReadOnlyWhenItsFileChanged) {
    ScriptedReader reader;
    reader.file = FileMetadata{7, 100, ManualWallClock::standardStart()};
    auto model = reader.model();
    Model::Sources sources{{keyOf("w"), {keyOf("w"), ManualWallClock::standardStart(), std::nullopt, true}},
                           {keyOf("i"), {keyOf("i"), ManualWallClock::standardStart(),
                                         ReportedActivity{SessionState::waitingForInput, std::nullopt}, true}}};
    int viewer = 0;
    model->start(&viewer, [&] { return sources; }, [&](const SessionKey& key) { return sources.contains(key); },
                 [] { return true; });
    EXPECT_EQ(reader.readsAt.size(), 2u) << "both are read in the first pass";
    // The count so far is only a baseline. The difference of 2 stands for the looks at 6 and 12 s,
    // which leaves none for the idle session.
    const int looksAfterFirst = reader.looks;
    for (int i = 0; i < 6; ++i) reader.pass(2s);  // 12 s: two rechecks of the working one
    EXPECT_EQ(reader.looks - looksAfterFirst, 2);
    EXPECT_EQ(reader.readsAt.size(), 2u) << "unchanged file, idle session: nothing read";

    reader.file->size = 200;
    for (int i = 0; i < 3; ++i) reader.pass(2s);
    EXPECT_EQ(reader.readsAt.size(), 3u) << "the working session's grown file is read";
}

TEST(SessionOverviewModel, TheLoopRunsWhileAViewerIsRegisteredAndReadsOnlyForAnActiveOne) {
    ScriptedReader reader;
    auto model = reader.model();
    Model::Sources sources{{keyOf("a"), finished("a")}};
    bool visible = false;
    int window = 0;
    auto start = [&] {
        model->start(&window, [&] { return sources; }, [&](const SessionKey& key) { return sources.contains(key); },
                     [&] { return visible; });
    };
    // Both calls register the same address and registrations are counted, so one stop leaves the
    // loop running and the second ends it.
    start();
    start();
    reader.pass(2s);
    EXPECT_TRUE(reader.readsAt.empty()) << "a hidden window asks for nothing";
    model->stop(&window);
    EXPECT_TRUE(model->isLooping()) << "registered twice, stopped once";
    visible = true;
    reader.pass(2s);
    EXPECT_EQ(reader.readsAt.size(), 1u);
    model->stop(&window);
    EXPECT_FALSE(model->isLooping());
    EXPECT_EQ(model->contents.get().size(), 1u) << "stopping keeps the cards for the next start";
}

TEST(SessionOverviewModel, ASessionRemovedDuringItsReadGetsNoCardAndLosesItAtTheNextPass) {
    ScriptedReader reader;
    reader.slowReads = std::make_shared<ManualAwaitableClock>();
    auto model = reader.model();
    Model::Sources sources{{keyOf("a"), finished("a")}};
    int viewer = 0;
    model->start(&viewer, [&] { return sources; }, [&](const SessionKey& key) { return sources.contains(key); },
                 [] { return true; });
    // The read is logged but still asleep on its own clock, which leaves time to drop the session
    // before the answer arrives.
    ASSERT_EQ(reader.readsAt.size(), 1u);
    sources.clear();
    // The model has to check that the key is still listed once the read ends, or the late answer
    // would make a card.
    reader.slowReads->advance(1s);
    EXPECT_TRUE(model->contents.get().empty());

    sources = {{keyOf("b"), finished("b")}};
    reader.pass(2s);
    reader.slowReads->advance(1s);
    EXPECT_EQ(model->contents.get().count(keyOf("b")), 1u);
    sources.clear();
    reader.pass(2s);
    EXPECT_TRUE(model->contents.get().empty()) << "a session no longer listed loses its card";
}

TEST(SessionOverviewModel, AMachinesTranscriptNotCopiedYetShowsSoUnlessAnExcerptIsShown) {
    ScriptedReader reader;
    bool pending = true;
    reader.answer = [&](const SessionKey&) -> ConversationTurns {
        if (pending) throw MirrorError::pending();
        return answered("there");
    };
    auto model = reader.model();
    const MachineID machine = MachineID::fromIdentity("a1b2c3d4e5f60718");
    const SessionKey remote = keyOf("r").qualified(machine);
    Model::Sources sources{{remote, {remote, ManualWallClock::standardStart(), std::nullopt, false}},
                           {keyOf("l"), finished("l")}};
    // No slow clock is set, so the reads do not suspend and the contents can be checked right
    // after the call.
    QCoro::Task<> first = model->refresh(sources);
    EXPECT_EQ(model->contents.get().at(remote), Model::Content(Model::NotCopiedYet{machine}));
    EXPECT_FALSE(model->contents.get().contains(keyOf("l"))) << "pending on this computer is a failed read";

    pending = false;
    // The wall clock has not moved since the first refresh, so this also shows that a transcript
    // not copied yet is asked for again without the wait that follows a failed read.
    QCoro::Task<> second = model->refresh(sources);
    ASSERT_TRUE(std::holds_alternative<OverviewExcerpt>(model->contents.get().at(remote)));
    pending = true;
    // Without newer activity the finished session would not be read again, and the check below
    // would pass without testing anything.
    sources.at(remote).lastActivity += 1s;
    QCoro::Task<> third = model->refresh(sources);
    EXPECT_TRUE(std::holds_alternative<OverviewExcerpt>(model->contents.get().at(remote))) << "the excerpt stays";
}

TEST(SessionOverviewModel, WithoutAReaderNothingIsShown) {
    auto wall = std::make_shared<ManualWallClock>();
    auto timers = std::make_shared<ManualAwaitableClock>();
    // A null reader is accepted, and a refresh then leaves the contents empty.
    auto model = Model::make(std::shared_ptr<const TranscriptReader>(), wall, timers);
    QCoro::Task<> pass = model->refresh({{keyOf("a"), finished("a")}});
    EXPECT_TRUE(model->contents.get().empty());
}

}  // namespace
}  // namespace kestrow
