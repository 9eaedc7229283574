#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TerminalSlot.h"
#include "fuzz/TerminalAnswersFuzzDriver.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using testing::eventually;

Bytes bytes(std::size_t count, std::uint8_t value = 'x') {
    return Bytes(count, value);
}

// A buffer with marks of 10 and 4 bytes and counters on its hooks.
struct SmallBuffer {
    SmallBuffer() {
        buffer.setResumeReading([this] { ++resumes; });
        buffer.setPausing([this](std::int64_t generation) { pauses.push_back(generation); });
    }
    OutputBuffer buffer{10, 4};
    std::atomic<int> resumes{0};
    std::vector<std::int64_t> pauses;
};

TEST(OutputBuffer, PausesAtTheHighMarkOncePerPauseAndResumesAtTheLowMark) {
    SmallBuffer small;
    EXPECT_FALSE(small.buffer.append(bytes(6)));
    // Exactly the high-water mark already pauses.
    EXPECT_TRUE(small.buffer.append(bytes(4)));
    EXPECT_THAT(small.pauses, ElementsAre(1));
    EXPECT_TRUE(small.buffer.isPaused(1));
    // Appends while paused queue and answer false.
    EXPECT_FALSE(small.buffer.append(bytes(3)));
    EXPECT_THAT(small.pauses, ElementsAre(1));

    // 13 queued: taking 6 leaves 7 (above 4), taking 4 leaves 3 (at or below 4): one resume.
    EXPECT_EQ(small.buffer.next()->size(), 6U);
    EXPECT_EQ(small.resumes, 0);
    EXPECT_EQ(small.buffer.next()->size(), 4U);
    EXPECT_EQ(small.resumes, 1);
    EXPECT_FALSE(small.buffer.isPaused(1));
    EXPECT_EQ(small.buffer.next()->size(), 3U);
    EXPECT_EQ(small.resumes, 1);

    // The next pause has a generation of its own.
    EXPECT_TRUE(small.buffer.append(bytes(12)));
    EXPECT_THAT(small.pauses, ElementsAre(1, 2));
    EXPECT_FALSE(small.buffer.isPaused(1));
    EXPECT_TRUE(small.buffer.isPaused(2));
}

TEST(OutputBuffer, AWaitingConsumerGetsTheChunkDirectlyAndItNeverCounts) {
    SmallBuffer small;
    std::optional<Bytes> received;
    std::thread consumer([&] { received = small.buffer.next(); });
    // Once the consumer waits, hand it more than the high-water mark.
    ASSERT_TRUE(eventually([&] { return small.buffer.hasWaitingConsumer(); }));
    EXPECT_FALSE(small.buffer.append(bytes(20)));
    consumer.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), 20U);
    EXPECT_TRUE(small.pauses.empty());
    // Nothing was counted: another 9 bytes stay below the mark.
    EXPECT_FALSE(small.buffer.append(bytes(9)));
}

TEST(OutputBuffer, FinishDeliversWhatIsQueuedThenEnds) {
    OutputBuffer buffer(100, 10);
    buffer.append(bytesOf("one"));
    buffer.insert(bytesOf("two"));
    buffer.finish();
    EXPECT_EQ(stringOf(*buffer.next()), "one");
    EXPECT_EQ(stringOf(*buffer.next()), "two");
    EXPECT_FALSE(buffer.next());
    EXPECT_FALSE(buffer.next());
}

TEST(OutputBuffer, JoinsWholeQueuedChunksWithinTheLimitInOrder) {
    SmallBuffer small;
    small.buffer.append(bytesOf("ab"));
    small.buffer.append(bytesOf("cde"));
    EXPECT_TRUE(small.buffer.append(bytesOf("fghij")));  // 10 queued: paused
    // "fghij" would pass 6: it stays queued; the 5 left are above the low mark.
    EXPECT_EQ(stringOf(*small.buffer.next(6)), "abcde");
    EXPECT_EQ(small.resumes, 0);
    small.buffer.append(bytesOf("klmnopqrstuv"));
    small.buffer.insert(bytesOf("w"));
    small.buffer.finish();
    EXPECT_EQ(stringOf(*small.buffer.next(6)), "fghij");
    // A first chunk past the limit comes alone and whole.
    EXPECT_EQ(stringOf(*small.buffer.next(6)), "klmnopqrstuv");
    EXPECT_EQ(small.resumes, 1);
    EXPECT_EQ(stringOf(*small.buffer.next(6)), "w");
    EXPECT_FALSE(small.buffer.next(6));
    EXPECT_EQ(small.resumes, 1);

    // A join that empties the queue counts every chunk it took: the paused reader goes on.
    SmallBuffer joined;
    joined.buffer.append(bytesOf("ab"));
    joined.buffer.append(bytesOf("cde"));
    EXPECT_TRUE(joined.buffer.append(bytesOf("fghij")));
    EXPECT_EQ(stringOf(*joined.buffer.next(10)), "abcdefghij");
    EXPECT_EQ(joined.resumes, 1);
    EXPECT_FALSE(joined.buffer.isPaused(1));
}

// A consumer that must not block polls: it takes what is queued (joined, counted toward the
// marks), or leaves a wake that the next chunk, the end or the abandonment calls once.
TEST(OutputBuffer, APollingConsumerIsWokenOnceByWhatComesNextAndNeverAfterItStopped) {
    SmallBuffer small;
    int woken = 0;
    const auto wake = [&] { ++woken; };
    std::optional<Bytes> chunk;
    EXPECT_EQ(small.buffer.poll(chunk, 6, wake), OutputBuffer::Polled::empty);
    EXPECT_FALSE(chunk);
    small.buffer.append(bytesOf("ab"));
    small.buffer.append(bytesOf("cde"));
    EXPECT_EQ(woken, 1) << "once, by the first chunk";
    EXPECT_TRUE(small.buffer.append(bytesOf("fghij"))) << "queued for a polling consumer, so counted";
    EXPECT_EQ(small.buffer.poll(chunk, 6, wake), OutputBuffer::Polled::chunk);
    EXPECT_EQ(stringOf(*chunk), "abcde");
    EXPECT_EQ(small.buffer.poll(chunk, 6, wake), OutputBuffer::Polled::chunk);
    EXPECT_EQ(stringOf(*chunk), "fghij");
    EXPECT_EQ(small.resumes, 1);
    EXPECT_EQ(woken, 1) << "a poll that took something leaves no wake";

    // Gone: what comes queues for the next consumer without waking anyone.
    chunk.reset();
    EXPECT_EQ(small.buffer.poll(chunk, 6, wake), OutputBuffer::Polled::empty);
    small.buffer.stopWaking();
    small.buffer.append(bytesOf("k"));
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(small.buffer.poll(chunk, 6, wake), OutputBuffer::Polled::chunk);
    EXPECT_EQ(stringOf(*chunk), "k");

    // The end and the abandonment wake too, and then poll answers the end.
    for (const bool abandon : {false, true}) {
        OutputBuffer buffer(100, 10);
        int ends = 0;
        EXPECT_EQ(buffer.poll(chunk, 6, [&] { ++ends; }), OutputBuffer::Polled::empty);
        abandon ? buffer.abandon() : buffer.finish();
        EXPECT_EQ(ends, 1) << abandon;
        EXPECT_EQ(buffer.poll(chunk, 6, [&] { ++ends; }), OutputBuffer::Polled::ended) << abandon;
    }
}

TEST(OutputBuffer, AbandonDropsEverythingLetsAPausedReaderGoAndLogsOnce) {
    testing::LogCapture log;
    SmallBuffer small;
    EXPECT_TRUE(small.buffer.append(bytes(10)));
    small.buffer.abandon();
    small.buffer.abandon();
    EXPECT_EQ(small.resumes, 1);
    EXPECT_FALSE(small.buffer.next());
    EXPECT_FALSE(small.buffer.append(bytes(20)));
    EXPECT_FALSE(small.buffer.next());
    auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "terminal output abandoned: its consumer is gone"), 1);
}

TEST(OutputBuffer, AReaderThatGoesAwayLeavesTheOutputToTheNextOne) {
    auto buffer = std::make_shared<OutputBuffer>(100, 10);
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    PseudoTerminalIO io(slot, buffer, std::nullopt);

    // The first view reads one chunk, then closes while it waits for more.
    Locked<std::string> firstView;
    std::atomic<bool> firstEnded{false};
    Task first([&] {
        while (auto chunk = io.output().next()) {
            firstView.withLock([&](std::string& text) { text.append(chunk->begin(), chunk->end()); });
        }
        firstEnded = true;
    });
    buffer->append(bytesOf("before "));
    ASSERT_TRUE(eventually([&] { return firstView.withLock([](const std::string& text) { return text; }) == "before "; }));
    first.cancel();
    first.wait();
    EXPECT_TRUE(firstEnded);

    // Output made while no view is open waits; the next view sees it and what follows.
    buffer->append(bytesOf("between "));
    std::optional<Bytes> queued = io.output().next();
    ASSERT_TRUE(queued);
    EXPECT_EQ(std::string(queued->begin(), queued->end()), "between ");
    buffer->append(bytesOf("after"));
    buffer->finish();
    std::optional<Bytes> last = io.output().next();
    ASSERT_TRUE(last);
    EXPECT_EQ(std::string(last->begin(), last->end()), "after");
    EXPECT_FALSE(io.output().next());
    EXPECT_FALSE(io.output().next());
}

TEST(PseudoTerminalIO, WithoutHostedHistoryScrollingDoesNothing) {
    PseudoTerminalIO io(std::make_shared<TerminalSlot>(nullptr, 80, 24), std::make_shared<OutputBuffer>(100, 10),
                        std::nullopt);
    EXPECT_FALSE(io.historyIsHosted());
    io.scrollHistory(3);
    io.leaveHistory();
    EXPECT_EQ(io.programTracksMouse(), std::nullopt);
}

// A terminal (raw, so nothing is echoed by it) whose program waits for a first line, reports
// the terminal's size, then copies its input.
std::shared_ptr<PseudoTerminal> sizeReporter(std::shared_ptr<OutputBuffer> buffer) {
    auto terminal = PseudoTerminal::spawn("/bin/sh", {"sh", "-c", "read -r _; stty size; cat"}, {"PATH=/usr/bin:/bin"},
                                          "/", 80, 24, false, true);
    terminal->start([buffer](Bytes chunk) { return buffer->append(std::move(chunk)); }, [buffer] { buffer->finish(); },
                    [](PseudoTerminal::Ending) {});
    return terminal;
}

std::string readUntil(OutputBuffer& buffer, const std::string& piece) {
    std::string text;
    while (text.find(piece) == std::string::npos) {
        auto chunk = buffer.next();
        if (!chunk) {
            break;
        }
        text += stringOf(*chunk);
    }
    return text;
}

TEST(TerminalSlot, KeepsSizeAndInputForTheNextTerminalAndRefusesPastTheLimit) {
    testing::LogCapture log;
    auto buffer = std::make_shared<OutputBuffer>(1 << 20, 1 << 18);
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    PseudoTerminalIO io(slot, buffer, std::nullopt);

    io.resize(100, 30);
    // The first line lets the reporter print the size it has by then; the rest is echoed back.
    EXPECT_TRUE(io.send(bytesOf("go\n")));
    EXPECT_TRUE(io.send(bytesOf("kept-input\n")));
    Bytes tooMuch(TerminalSlot::pendingLimit, 'y');
    EXPECT_FALSE(io.send(tooMuch));
    EXPECT_EQ(slot->pendingCount(), 14U);
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::HasSubstr("bytes of input were not kept")));

    auto terminal = sizeReporter(buffer);
    slot->fill(terminal);
    std::string shown = readUntil(*buffer, "kept-input");
    EXPECT_THAT(shown, ::testing::HasSubstr("30 100"));
    EXPECT_LT(shown.find("30 100"), shown.find("kept-input"));
    EXPECT_EQ(slot->pendingCount(), 0U);

    // Another terminal does not empty the slot; its own does.
    auto other = PseudoTerminal::spawn("/bin/true", {"true"}, {}, "/", 80, 24, false, false);
    slot->vacate(other.get());
    EXPECT_EQ(slot->currentTerminal(), terminal);
    slot->vacate(terminal.get());
    EXPECT_EQ(slot->currentTerminal(), nullptr);
    terminal->close();
    other->close();
}

TEST(TerminalSlot, ATerminalThatCannotTakeInputYetGetsAllOfItInOrderOnceItCan) {
    auto buffer = std::make_shared<OutputBuffer>(1 << 20, 1 << 18);
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    EXPECT_EQ(slot->write(bytesOf("go\n")), TerminalSlot::Delivery::kept);
    EXPECT_EQ(slot->write(bytesOf("first ")), TerminalSlot::Delivery::kept);

    auto terminal = sizeReporter(buffer);
    slot->fill(terminal, false);
    EXPECT_EQ(slot->write(bytesOf("second\n")), TerminalSlot::Delivery::kept);
    auto other = PseudoTerminal::spawn("/bin/true", {"true"}, {}, "/", 80, 24, false, false);
    slot->inputReady(other.get());
    EXPECT_EQ(slot->pendingCount(), 16U);

    slot->inputReady(terminal.get());
    EXPECT_EQ(slot->pendingCount(), 0U);
    EXPECT_EQ(slot->write(bytesOf("third\n")), TerminalSlot::Delivery::written);
    std::string shown = readUntil(*buffer, "third");
    EXPECT_THAT(shown, ::testing::HasSubstr("first second\r\nthird"));
    terminal->close();
    other->close();
}

// The terminal's answers to viewers that come and go between a query in their output and the
// answer (the fuzz target's driver, over real pseudo-terminals): viewers that draw late, end
// before the answer, give output after they ended, or are followed by the next before the view
// answers; the manager's notes between them, and typed input. Every saved input of the target too.
TEST(TerminalSlot, AnAnswerReachesTheViewerThatAskedWhileItIsThereAndNoOtherViewer) {
    // Operations as the driver reads them (see TerminalAnswersFuzzDriver.h).
    enum : std::uint8_t { viewer, drawn, ends, query, note, read, answer, typed, seal };
    const std::vector<std::vector<std::uint8_t>> shaped = {
        // Asked, ended, answered: the answer goes nowhere, not to the next viewer.
        {viewer, query, read, ends, viewer, answer, typed, answer},
        // Asked of a viewer that has not drawn: dropped, not kept for when it has.
        {viewer + 9, query, read, answer, drawn, query, read, answer},
        // The earlier viewer's last output, read after the next one came, and two viewers'
        // output queued together with a note between them.
        {viewer, query, ends, viewer, query + 9, read, read, answer, answer, query, note, query + 27, read + 9, read + 9, read + 9,
         answer, answer},
        // A sealed slot answers nothing; unsealed, the same viewer takes answers again.
        {viewer, query, read, seal, answer, seal + 9, query, read, answer, ends, typed, viewer, typed},
    };
    std::vector<std::vector<std::uint8_t>> inputs = shaped;
    for (const auto& name : testing::fuzzFindingNames("fuzz_terminal_answers")) {
        const std::string finding = testing::fuzzFinding("fuzz_terminal_answers", name);
        inputs.emplace_back(finding.begin(), finding.end());
    }
    for (const auto& input : inputs) {
        EXPECT_EQ(fuzzing::runTerminalAnswersFuzzInput(input), "") << ::testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace kestrow
