/*
 * Runs an SSHChannel against a shell script standing in for ssh and checks the bytes its stream
 * yields, the error that ends it and what the two callbacks hear. The fixture's open passes a mode
 * to the script through the transport's environment, and a test then reads the channel, mostly
 * through drain. Callbacks may run on other threads and write to one shared record, so tests hold
 * its mutex while they look and poll with eventually where a report can come late.
 */
#include "KestrowCore/Remote/SSHChannel.h"

#include "KestrowBase/Task.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Stands in for ssh in front of a master: ignores its arguments and behaves as FAKE_SSH says,
// running the script it is fed with /bin/sh -s unless told otherwise. The real ssh over a real
// master is tested with the test machine.
constexpr const char* fakeSSH = R"(#!/bin/sh
case "$FAKE_SSH" in
refused) echo 'mux_client_request_session: session request failed: Session open refused by peer' >&2; exit 255 ;;
broken) echo 'Connection to host closed by remote host.' >&2; exit 255 ;;
silent) exit 255 ;;
early) echo 'sh: 1: cannot start' >&2; exit 2 ;;
killed) kill -9 $$ ;;
stubborn) trap '' TERM; exec /bin/sh -s ;;
*) echo 'Welcome to the machine'; exec /bin/sh -s ;;
esac
)";

struct ChannelFixture : ::testing::Test {
    testing::TempDir temp;
    std::filesystem::path ssh;
    // What the callbacks were told; shared with them, since a report may come after a test ended.
    struct Record {
        std::mutex mutex;
        std::vector<bool> ends;
        std::vector<std::string> unreachable;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // These references are bound while the fixture is constructed, in declaration order, so record
    // has to stay above them.
    std::mutex& mutex = record->mutex;
    std::vector<bool>& ends = record->ends;
    std::vector<std::string>& unreachable = record->unreachable;

    ChannelFixture() {
        ssh = temp.write("ssh", fakeSSH);
        // The file is started as a program in place of ssh, so it needs the execute bit.
        std::filesystem::permissions(ssh, std::filesystem::perms(0755));
    }

    std::shared_ptr<SSHChannel> open(const std::string& mode, const std::string& body) {
        // An empty mode matches none of the script's named cases and falls to the last one, which
        // prints a welcome line and then runs the script.
        const SSHTransport transport{ssh, "host", temp.path(), {{"FAKE_SSH", mode}}};
        return SSHChannel::start(
            transport, RemoteScript::make(body, RemoteToken::make("KESTROW_")),
            [record = record](const std::string& reason) {
                std::lock_guard lock(record->mutex);
                record->unreachable.push_back(reason);
            },
            [record = record](bool refused) {
                std::lock_guard lock(record->mutex);
                record->ends.push_back(refused);
            });
    }

    // Everything the stream yields, and the error it ends with.
    static std::pair<std::string, std::optional<RemoteError>> drain(RemoteChannel& channel) {
        // Text read before the error is kept and returned beside it. No error means next() came
        // back empty, a clean end; an exception of another type escapes and fails the test.
        std::string all;
        try {
            while (auto chunk = channel.output().next()) all += stringOf(*chunk);
        } catch (const RemoteError& error) {
            return {all, error};
        }
        return {all, std::nullopt};
    }
};

TEST_F(ChannelFixture, OutputStartsAfterTheMarkAndABreakIsUnreachable) {
    // The welcome line comes before the mark and must not show up in the output, which is just the
    // two printed pieces joined. The script then exits by itself, and a channel that ends without
    // being closed counts as unreachable, even with exit status 0.
    auto channel = open("", "printf 'a'; printf 'b\\n'");
    const auto [output, error] = drain(*channel);
    EXPECT_EQ(output, "ab\n");
    EXPECT_EQ(error, RemoteError::unreachable("the channel ended"));
    channel->close();
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return unreachable == std::vector<std::string>{"the channel ended"};
    }));
    std::lock_guard lock(mutex);
    // There is a single entry although the stream ended first and close() came after: the end is
    // told once, and false says it was no refusal.
    EXPECT_EQ(ends, std::vector<bool>{false});
}

TEST_F(ChannelFixture, EndsBeforeTheMark) {
    struct Case {
        const char* mode;
        RemoteError error;
        bool refused;
    };
    const Case cases[] = {
        {"refused", RemoteError::refused("the computer refused another channel: every one it allows is in use"), true},
        {"broken", RemoteError::unreachable("Connection to host closed by remote host."), false},
        {"silent", RemoteError::unreachable("the channel ended"), false},
        {"early", RemoteError::unreadable("the start mark never came (exit 2): sh: 1: cannot start"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        {
            // The lock lives in its own block because the callbacks take the same mutex; holding
            // it across open and close would block them. Only ends is cleared here, while
            // unreachable keeps growing over the cases for the count at the end.
            std::lock_guard lock(mutex);
            ends.clear();
        }
        auto channel = open(c.mode, "echo never");
        EXPECT_EQ(drain(*channel), (std::pair<std::string, std::optional<RemoteError>>{"", c.error}));
        channel->close();
        std::lock_guard lock(mutex);
        EXPECT_EQ(ends, std::vector<bool>{c.refused});
    }
    auto killed = open("killed", "echo never");
    // The script kills itself with signal 9, which gives 128 + 9 = 137. It printed no error, so no
    // text follows the status.
    EXPECT_EQ(drain(*killed).second, RemoteError::unreadable("the start mark never came (exit 137)"));
    // Only the two broken ends are reported, on tasks of their own.
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return unreachable.size() == 2;
    }));
}

TEST_F(ChannelFixture, ClosingEndsCleanlyEvenWhenSshIgnoresTerm) {
    // An ignored signal stays ignored across exec, so neither the shell nor the sleep reacts to
    // TERM, and closing must not depend on it.
    auto channel = open("stubborn", "echo up; exec sleep 60");
    // Reading this line first proves that the script is past its mark, so close() meets a running
    // channel.
    EXPECT_EQ(channel->output().next(), bytesOf("up\n"));
    channel->close();
    // An end the caller asked for carries no error, unlike a script that stops by itself. The
    // second close() must add no further entry to ends.
    EXPECT_EQ(drain(*channel), (std::pair<std::string, std::optional<RemoteError>>{"", std::nullopt}));
    channel->close();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ends, std::vector<bool>{false});
    EXPECT_TRUE(unreachable.empty());
}

TEST_F(ChannelFixture, ALaggingConsumerHoldsSshBackWithoutLosingBytes) {
    // 8 MiB, eight times the buffer.
    auto channel = open("", "head -c 8388608 /dev/zero");
    std::size_t total = 0;
    std::size_t mostBuffered = 0;
    try {
        while (auto chunk = channel->output().next()) {
            total += chunk->size();
            mostBuffered = std::max(mostBuffered, channel->output().bufferedBytes());
            // Sleeping over the first 2 MiB lets the script get ahead so that the buffer fills;
            // the rest is read at full speed to keep the test short. The script's own exit ends
            // the stream with an error, which is swallowed here since the byte count is what
            // matters.
            if (total < 2 * 1024 * 1024) std::this_thread::sleep_for(1ms);
        }
    } catch (const RemoteError&) {
    }
    EXPECT_EQ(total, 8388608u);
    // The buffer may pass its 1 MiB by at most 64 KiB.
    EXPECT_LE(mostBuffered, 1024u * 1024u + 65536u);
}

TEST_F(ChannelFixture, AConsumerThatGoesAwayClosesTheChannel) {
    auto channel = open("", "echo up; exec sleep 60");
    Task consumer([&] {
        while (channel->output().next()) {
        }
    });
    ASSERT_TRUE(testing::eventually([&] { return channel->output().bufferedBytes() == 0; }));
    // Nobody calls close() in this test: cancelling the reading task must be enough to end the
    // channel, long before the sleep of 60 s runs out.
    consumer.cancel();
    consumer.wait();
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return ends.size() == 1;
    }));
}

}  // namespace
}  // namespace kestrow
