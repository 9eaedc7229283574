/*
 * Runs the framed reads, the writes with a deadline and the string comparison, the first two over
 * real Unix socket pairs. A frame is a JSON header line whose "bytes" gives the body's length, a
 * newline, then that many bytes. One end of a SocketPair is driven by the test or a second thread
 * while the function under test works on the other. Threads are joined before the values they
 * share are checked and before their pair is destroyed.
 */
#include "KestrowCore/Console/ConsoleSocketIO.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Owns both descriptors and closes them at the end of the scope. A writing of -1 means that end is
// closed already, so the destructor can't close a number the process has since reused.
struct SocketPair {
    int reading = -1;
    int writing = -1;
    SocketPair() {
        int fds[2];
        // Non-blocking ends make a call on an empty or full socket return at once, which leaves
        // the waiting to the deadline.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        reading = fds[0];
        writing = fds[1];
    }
    ~SocketPair() {
        ::close(reading);
        if (writing >= 0) ::close(writing);
    }
    // Lets the reader meet the end of the stream while its own end stays open.
    void closeWriting() {
        ::close(writing);
        writing = -1;
    }
};

// The length is passed as raw text so that a case can send something that is no number. Padding
// goes just after the opening brace, where JSON allows spaces: header("2") is 11 bytes, so padTo
// 1024 adds 1013 spaces.
std::string header(const std::string& bytes, std::size_t padTo = 0) {
    std::string text = "{\"bytes\":" + bytes + "}";
    if (text.size() < padTo) text.insert(1, std::string(padTo - text.size(), ' '));
    return text;
}

TEST(ConsoleSocketIO, FramesAreReadWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string sent;
        bool byteByByte;
        bool closesAfter;
        std::optional<std::string> frame;
    };
    std::string body(16384, 'b');
    // The limit of 1024 counts the header without its newline: 1024 bytes pass, 1025 fail even
    // before a newline arrives. Every kind of failure gives nullopt, and bytes beyond the declared
    // body are not part of the frame.
    std::vector<Case> cases = {
        {"a header of 1024 bytes", header("2", 1024) + "\nhi", false, false, header("2", 1024) + "\nhi"},
        {"a header of 1025 bytes", header("2", 1025) + "\nhi", false, false, std::nullopt},
        {"1025 bytes and no newline", header("2", 1025), false, false, std::nullopt},
        {"no newline, then the peer closes", header("2"), false, true, std::nullopt},
        {"no body", header("0") + "\n", false, false, header("0") + "\n"},
        {"the largest body", header("16384") + "\n" + body, false, false, header("16384") + "\n" + body},
        {"a body too large", header("16385") + "\n" + body + "b", false, false, std::nullopt},
        {"a negative length", header("-1") + "\n", false, false, std::nullopt},
        {"a length that is no number", header("\"x\"") + "\nx", false, false, std::nullopt},
        {"a header that is no object", "[2]\nhi", false, false, std::nullopt},
        {"a frame byte by byte", header("5") + "\nhello", true, false, header("5") + "\nhello"},
        {"trailing bytes", header("2") + "\nhiTRAILING", false, false, header("2") + "\nhi"},
        {"an early close", header("5") + "\nhel", false, true, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SocketPair pair;
        // Writing from a second thread lets the reader meet a frame that is still incomplete.
        std::thread writer([&] {
            if (testCase.byteByByte) {
                for (char byte : testCase.sent) {
                    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of
                    // raising SIGPIPE, which by default ends the process.
                    ASSERT_EQ(::send(pair.writing, &byte, 1, MSG_NOSIGNAL), 1);
                    std::this_thread::yield();
                }
            } else {
                ASSERT_EQ(::send(pair.writing, testCase.sent.data(), testCase.sent.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(testCase.sent.size()));
            }
            // Bytes already sent are still delivered after the close, so "an early close" reads
            // "hel" first and then the end.
            if (testCase.closesAfter) pair.closeWriting();
        });
        // The cases that give nothing either see the close or find their fault without waiting for
        // more; none waits out this deadline.
        std::optional<Bytes> frame = ConsoleSocketIO::readMessage(pair.reading, 1024, ConsoleSocketIO::deadlineAfter(20s));
        writer.join();
        EXPECT_EQ(frame ? std::optional(stringOf(*frame)) : std::nullopt, testCase.frame) << testCase.name;
    }
}

TEST(ConsoleSocketIO, ASlowWriterIsGivenUpAtTheDeadline) {
    SocketPair pair;
    // The writing end stays open with half a header sent, so nothing but the deadline can end the
    // read.
    ASSERT_EQ(::send(pair.writing, "{\"byt", 5, MSG_NOSIGNAL), 5);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConsoleSocketIO::readMessage(pair.reading, 1024, ConsoleSocketIO::deadlineAfter(200ms)));
    // There is no upper bound here, so a busy machine doesn't fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST(ConsoleSocketIO, AReplyLargerThanTheSocketBufferGoesOutInRoundsUntilTheDeadline) {
    // Far more than a socket usually buffers, so writeAll has to send a part, wait for room and go
    // on.
    Bytes reply(4 * 1024 * 1024, 'r');
    {
        SocketPair pair;
        std::size_t received = 0;
        // An empty non-blocking socket gives -1, so the reader sleeps a moment and tries again; 0
        // means the writing end was closed.
        std::thread reader([&] {
            std::vector<char> chunk(65536);
            while (received < reply.size()) {
                ssize_t count = ::read(pair.reading, chunk.data(), chunk.size());
                if (count > 0) received += static_cast<std::size_t>(count);
                else if (count == 0) break;
                else std::this_thread::sleep_for(1ms);
            }
        });
        EXPECT_TRUE(ConsoleSocketIO::writeAll(reply, pair.writing, ConsoleSocketIO::deadlineAfter(30s)));
        reader.join();
        EXPECT_EQ(received, reply.size());
    }
    // Nobody reads this pair, so its buffer fills and the write must give up at the deadline.
    SocketPair unread;
    EXPECT_FALSE(ConsoleSocketIO::writeAll(reply, unread.writing, ConsoleSocketIO::deadlineAfter(100ms)));
    unread.closeWriting();
    SocketPair gone;
    ::close(gone.reading);
    // The closed number is replaced by an open descriptor so that the destructor has something
    // valid to close.
    gone.reading = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(ConsoleSocketIO::writeAll(reply, gone.writing, ConsoleSocketIO::deadlineAfter(1s)));
}

TEST(ConsoleSocketIO, SameLooksAtEveryByte) {
    std::string token(64, 'a');
    // The two changed tokens differ in the last and in the first byte, so a comparison that skips
    // either end is caught.
    std::string last = token;
    last.back() = 'b';
    std::string first = token;
    first.front() = 'b';
    EXPECT_TRUE(ConsoleSocketIO::same(token, std::string(64, 'a')));
    EXPECT_TRUE(ConsoleSocketIO::same("", ""));
    EXPECT_FALSE(ConsoleSocketIO::same(token, last));
    EXPECT_FALSE(ConsoleSocketIO::same(token, first));
    EXPECT_FALSE(ConsoleSocketIO::same(token, token.substr(0, 63)));
    EXPECT_FALSE(ConsoleSocketIO::same("", "a"));
}

}  // namespace
}  // namespace kestrow
