/*
 * Moves bytes over Unix stream sockets, with each time limit held as one fixed instant. The
 * reading functions wait for data before each read, while writeAll waits only once the socket has
 * no room, so retries and partial transfers all draw on the same allowance. Socket failures come
 * back as an empty optional, false or -1. A descriptor passed in stays open whatever the result;
 * closing it is left to the caller.
 */
#include "KestrowCore/Console/ConsoleSocketIO.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/Wait.h"
#include "KestrowModel/ConsoleRequest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrow::ConsoleSocketIO {

namespace {

constexpr std::size_t scratchSize = 8192;

const SystemContinuousClock& systemClock() {
    static const SystemContinuousClock clock;
    return clock;
}

// Text that is not a JSON object gives none, which readMessage refuses just as it does a length
// out of range.
std::optional<std::int64_t> headerLength(std::string_view header) {
    std::optional<Json> value = json::parse(header);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return json::optionalInt(*value, "bytes");
}

// Appends what one read gives; false at the end of the stream, a read error or the deadline.
bool readMore(int fd, Bytes& buffer, std::array<std::uint8_t, scratchSize>& scratch, Deadline deadline) {
    // An interrupted or empty read goes back to waiting; the deadline is an instant, so going
    // round again does not lengthen the time allowed.
    while (true) {
        if (!wait(POLLIN, fd, deadline)) {
            return false;
        }
        ssize_t count = ::read(fd, scratch.data(), scratch.size());
        if (count > 0) {
            buffer.insert(buffer.end(), scratch.begin(), scratch.begin() + count);
            return true;
        }
        if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
    }
}

}  // namespace

Deadline deadlineAfter(Duration duration) { return systemClock().now() + duration; }

int connect(const std::filesystem::path& path) {
    std::string text = path.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the zeroed address already holds.
    // With the 108 bytes Linux gives sun_path, a path of 107 bytes fits and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<Bytes> readMessage(int fd, std::size_t headerLimit, Deadline deadline) {
    Bytes buffer;
    std::array<std::uint8_t, scratchSize> scratch{};
    std::optional<std::size_t> frameEnd;
    while (!frameEnd) {
        auto newline = std::find(buffer.begin(), buffer.end(), std::uint8_t{'\n'});
        if (newline == buffer.end()) {
            // While no newline has come the header may still be arriving, but once more than
            // headerLimit bytes are held it cannot fit.
            if (buffer.size() > headerLimit || !readMore(fd, buffer, scratch, deadline)) {
                return std::nullopt;
            }
            continue;
        }
        auto position = static_cast<std::size_t>(newline - buffer.begin());
        // One read can bring far more than the header, so the newline may first be seen already
        // beyond the limit.
        if (position > headerLimit) {
            return std::nullopt;
        }
        std::optional<std::int64_t> length = headerLength(viewOf(buffer).substr(0, position));
        // The range is checked before the cast below, where a negative length would become a huge
        // unsigned one.
        if (!length || *length < 0 || *length > ConsoleRequest::bodyLimit) {
            return std::nullopt;
        }
        // The header {"bytes":5} puts the newline at position 11, so the frame ends at 11 + 1 + 5
        // = 17.
        frameEnd = position + 1 + static_cast<std::size_t>(*length);
    }
    while (buffer.size() < *frameEnd) {
        if (!readMore(fd, buffer, scratch, deadline)) {
            return std::nullopt;
        }
    }
    // The last read may have run past the frame; those extra bytes are dropped here and cannot be
    // read from the socket again.
    buffer.resize(*frameEnd);
    return buffer;
}

std::optional<Bytes> readToEnd(int fd, std::size_t limit, Deadline deadline) {
    Bytes buffer;
    std::array<std::uint8_t, scratchSize> scratch{};
    // A buffer of exactly `limit` bytes still gets another read, because only a read of zero bytes
    // shows that the peer has closed.
    while (buffer.size() <= limit) {
        if (!wait(POLLIN, fd, deadline)) {
            return std::nullopt;
        }
        ssize_t count = ::read(fd, scratch.data(), scratch.size());
        if (count > 0) {
            buffer.insert(buffer.end(), scratch.begin(), scratch.begin() + count);
        } else if (count == 0) {
            return buffer;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool writeAll(const Bytes& bytes, int fd, Deadline deadline) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Sending comes first and waiting only when the socket is full, so a write that fits at
        // once never looks at the deadline. MSG_NOSIGNAL turns a vanished peer into an ordinary
        // error.
        ssize_t count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait(POLLOUT, fd, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool wait(short events, int fd, Deadline deadline) {
    // The time left is worked out afresh on each call. Once it is used up the answer is false,
    // even if the descriptor is ready.
    Duration remaining = deadline - systemClock().now();
    if (remaining <= Duration::zero()) {
        return false;
    }
    try {
        return (events & POLLOUT) != 0 ? waitWritable(fd, remaining) : waitReadable(fd, remaining);
    } catch (const std::system_error&) {
        // A failed wait looks like a passed deadline to the callers; exceptions of other types go
        // through to them.
        return false;
    }
}

bool same(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t index = 0; index < left.size(); ++index) {
        // Differing bits gather here and are never cleared: 'a' against 'b' gives 0x61 ^ 0x62 =
        // 0x03, and later equal bytes leave that in place.
        difference |= static_cast<unsigned char>(left[index] ^ right[index]);
    }
    // Read through a volatile so that the loop above is not turned into an early exit.
    volatile unsigned char result = difference;
    return result == 0;
}

}  // namespace kestrow::ConsoleSocketIO
