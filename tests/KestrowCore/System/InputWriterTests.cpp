/*
 * Drives a writer that feeds a pipe from an event loop, either as fast as the pipe takes it or
 * held to a byte rate. Time moves only when a test advances the clock, so the number of bytes
 * pumped between two advances is exact. The write end is handed over to the writer, which closes
 * it, so the fixture closes only the read end. Reaching end of file there is how a test sees that
 * the writer has let go.
 */
#include "KestrowCore/System/InputWriter.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// A writer on a real pipe; the test is the child reading it, and turns the loop itself on a
// manual clock, so every pacing step can be looked at.
class InputWriterTests : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        readEnd_ = ends[0];
        writeEnd = ends[1];
        // Only the read end is made non-blocking, so that drain() returns on an empty pipe instead
        // of waiting. The flags are read first to keep those already set.
        int flags = ::fcntl(readEnd_, F_GETFL);
        ::fcntl(readEnd_, F_SETFL, flags | O_NONBLOCK);
    }

    void TearDown() override { closeReader(); }

    void closeReader() {
        if (readEnd_ >= 0) {
            ::close(readEnd_);
            // Makes a second call harmless: TearDown also runs after tests that closed the reader
            // themselves.
            readEnd_ = -1;
        }
    }

    // Turns the loop a few times (each turn waits a couple of milliseconds at most while the
    // writer is held) and reads whatever reached the pipe.
    std::size_t pump(int turns = 8) {
        std::size_t total = 0;
        for (int turn = 0; turn < turns; ++turn) {
            loop.runOnce();
            total += drain();
        }
        return total;
    }

    // Reads until nothing is left. A count of 0 means the write end is closed, while -1 usually
    // means the pipe is just empty for now; both stop the loop, but only 0 marks the end, and the
    // mark stays.
    std::size_t drain() {
        std::size_t total = 0;
        std::uint8_t buffer[65536];
        while (true) {
            ssize_t count = ::read(readEnd_, buffer, sizeof buffer);
            if (count <= 0) {
                sawEnd_ = sawEnd_ || count == 0;
                return total;
            }
            total += static_cast<std::size_t>(count);
        }
    }

    // The end shows only after the bytes before it are read, so this drains first and drops what
    // it finds. Count bytes before asking.
    bool sawEnd() {
        drain();
        return sawEnd_;
    }

    ManualContinuousClock clock;
    EventLoop loop{clock};
    int writeEnd = -1;

private:
    int readEnd_ = -1;
    bool sawEnd_ = false;
};

TEST_F(InputWriterTests, EmptyDataClosesAtOnce) {
    InputWriter writer(writeEnd, {}, loop);
    // No turn of the loop has run yet: the constructor itself closes the pipe.
    EXPECT_TRUE(writer.isStopped());
    EXPECT_FALSE(loop.hasWork());
    EXPECT_TRUE(sawEnd());
}

TEST_F(InputWriterTests, WritesEverythingAndThenEndsTheInput) {
    // 1 MiB is more than a pipe holds by default, so the writer must wait for the reader again and
    // again. The limit on rounds turns a stuck writer into a failure instead of a hang.
    InputWriter writer(writeEnd, Bytes(1 << 20, 'a'), loop);
    std::size_t received = 0;
    for (int round = 0; round < 200 && !writer.isStopped(); ++round) {
        received += pump(1);
    }
    received += drain();
    EXPECT_EQ(received, std::size_t{1} << 20);
    EXPECT_TRUE(sawEnd());
}

TEST_F(InputWriterTests, AWriterHeldOpenEndsTheInputOnlyAfterTheRest) {
    // The last argument keeps the pipe open after the 4 bytes of "head"; finish() hands over the
    // rest and allows the end.
    InputWriter writer(writeEnd, bytesOf("head"), loop, nullptr, true);
    EXPECT_EQ(pump(), 4u);
    EXPECT_FALSE(writer.isStopped());
    EXPECT_FALSE(sawEnd());
    writer.finish(Bytes(100'000, 'r'));
    std::size_t received = 0;
    for (int round = 0; round < 50 && !writer.isStopped(); ++round) {
        received += pump(1);
    }
    EXPECT_EQ(received + drain(), 100'000u);
    EXPECT_TRUE(sawEnd());
}

TEST_F(InputWriterTests, AnEmptyWriterHeldOpenEndsTheInputAtTheEmptyRest) {
    InputWriter writer(writeEnd, {}, loop, nullptr, true);
    pump();
    EXPECT_FALSE(writer.isStopped());
    EXPECT_FALSE(sawEnd());
    // With nothing left to send, finish() closes at once, without a turn of the loop.
    writer.finish({});
    EXPECT_TRUE(writer.isStopped());
    EXPECT_TRUE(sawEnd());
}

TEST_F(InputWriterTests, AReaderThatLeftStopsTheWriterQuietly) {
    closeReader();
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process, so
    // reaching the checks below is part of the test.
    InputWriter writer(writeEnd, Bytes(1 << 20, 'a'), loop);
    loop.runOnce();
    EXPECT_TRUE(writer.isStopped());
    EXPECT_EQ(writer.bytesWritten(), 0u);
}

TEST_F(InputWriterTests, NonPositiveRatesAreUnpaced) {
    bool first = true;
    for (std::optional<double> rate : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0)}) {
        if (!first) {
            closeReader();
            // The last round's writer took its write end with it, so each further rate needs a new
            // pipe.
            SetUp();
        }
        first = false;
        auto pace = std::make_shared<OutputPace>(rate, 0);
        InputWriter writer(writeEnd, Bytes(200000, 'a'), loop, pace);
        std::size_t received = 0;
        for (int round = 0; round < 50 && !writer.isStopped(); ++round) {
            received += pump(1);
        }
        EXPECT_EQ(received + drain(), 200000u) << "rate " << rate.value_or(-99);
    }
}

TEST_F(InputWriterTests, TheAllowanceGoesUnpacedThenOneChunk) {
    auto pace = std::make_shared<OutputPace>(1000.0, 10000);
    InputWriter writer(writeEnd, Bytes(40000, 'a'), loop, pace);
    // The clock stands still, so after the 10,000 free bytes and one chunk the other 25,904 stay
    // held.
    EXPECT_EQ(pump(), 10000u + 4096u);
}

TEST_F(InputWriterTests, ASlowRateSendsChunksOf4096AboutFourSecondsApart) {
    auto pace = std::make_shared<OutputPace>(1000.0, 0);
    InputWriter writer(writeEnd, Bytes(3 * 4096, 'a'), loop, pace);
    EXPECT_EQ(pump(), 4096u);

    // 4096 bytes at 1000 a second last 4.096 seconds: at 4 seconds the next chunk is still held,
    // and 96 ms later it goes.
    clock.advance(4s);
    EXPECT_EQ(pump(), 0u);
    clock.advance(96ms);
    EXPECT_EQ(pump(), 4096u);
    clock.advance(4096ms);
    EXPECT_EQ(pump(), 4096u);
    EXPECT_TRUE(writer.isStopped());
    EXPECT_TRUE(sawEnd());
}

TEST_F(InputWriterTests, AReaderBackFromAStallGetsOneChunkNotTheBacklog) {
    auto pace = std::make_shared<OutputPace>(1000.0, 0);
    InputWriter writer(writeEnd, Bytes(100 * 1024, 'a'), loop, pace);
    EXPECT_EQ(pump(), 4096u);

    // A minute without a turn of the loop: at this rate 60,000 bytes would be "due".
    clock.advance(60s);
    EXPECT_EQ(pump(), 4096u);
    // Pacing starts afresh from the chunk sent after the stall, so the next one is a full 4.096
    // seconds away.
    clock.advance(4096ms);
    EXPECT_EQ(pump(), 4096u);
}

TEST_F(InputWriterTests, ARateChangeOpensANewWindowAtTheCurrentOffset) {
    auto pace = std::make_shared<OutputPace>(1000.0, 0);
    InputWriter writer(writeEnd, Bytes(100 * 1024, 'a'), loop, pace);
    EXPECT_EQ(pump(), 4096u);

    pace->setRate(2000.0);
    clock.advance(4096ms);
    EXPECT_EQ(pump(), 4096u) << "the new window starts with a chunk";
    // At 2000 bytes a second a chunk lasts 2.048 seconds, so 2000 ms is just too early and 48 ms
    // more is enough.
    clock.advance(2000ms);
    EXPECT_EQ(pump(), 0u);
    clock.advance(48ms);
    EXPECT_EQ(pump(), 4096u) << "chunks now come at the new rate";
}

TEST_F(InputWriterTests, StopWhileHeldClosesTheDescriptorExactlyOnce) {
    auto pace = std::make_shared<OutputPace>(1000.0, 0);
    InputWriter writer(writeEnd, Bytes(100 * 1024, 'a'), loop, pace);
    EXPECT_EQ(pump(), 4096u);

    // The 98,304 bytes not yet sent are dropped, not written out first.
    writer.stop();
    EXPECT_FALSE(loop.hasWork()) << "the held source or its release was left on the loop";
    EXPECT_TRUE(sawEnd());

    // The freed number is handed out again; a second stop must not close what now holds it.
    int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reused, 0);
    writer.stop();
    // F_GETFD fails on a closed descriptor, so success shows that the second stop left this one
    // open.
    EXPECT_NE(::fcntl(reused, F_GETFD), -1);
    ::close(reused);
}

}  // namespace
}  // namespace kestrow
