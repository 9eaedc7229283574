/*
 * Listens on a Unix socket for requests from the running console and hands them to a single
 * reader. One task accepts connections, and each admitted connection is served by a task of its
 * own. ConsoleListener::serve checks the peer, reads and decodes the request, yields it with an
 * AnswerSlot and blocks until the slot is filled or the budget ends. The reader answers by filling
 * that slot. mutex_ guards the state these tasks share, so tasks that take it are not joined while
 * it is held.
 */
#include "KestrowCore/Console/ConsoleListener.h"

#include "KestrowBase/Wait.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowCore/System/PrivateFolder.h"
#include "KestrowModel/ConsoleFallback.h"
#include "KestrowModel/ConsoleReply.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleWireError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProcessInspecting.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrow {

namespace {

// A parent chain longer than this is no chain the console's pane makes.
constexpr int deepestDescent = 64;

const SystemContinuousClock& systemClock() {
    static const SystemContinuousClock clock;
    return clock;
}

}  // namespace

// Walks up from pid to its ancestors: for 300, its parent 200 and root 100, the third step
// matches. A pid equal to root counts as its own descendant. The step limit ends the walk even if
// the reported parents form a loop.
bool ConsoleListener::descendsFrom(const ProcessInspecting& inspector, std::int32_t pid, std::int32_t root) {
    std::optional<std::int32_t> current = pid;
    for (int step = 0; current && *current > 1 && step < deepestDescent; ++step) {
        if (*current == root) {
            return true;
        }
        current = inspector.parent(*current);
    }
    // The loop may stop on an ancestor it has not compared yet, such as the one reached by the
    // 64th step.
    return current && *current == root;
}

namespace {

struct PeerCredentials {
    std::uint32_t uid;
    std::int32_t pid;
};

// The kernel supplies these values for the connecting process, so they do not depend on anything
// the peer writes.
std::optional<PeerCredentials> peerOf(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.uid, credentials.pid};
}

}  // namespace

// Gives the size of the prompt and not its text, so a description can be logged without the
// prompt.
std::string ConsoleListener::Request::description() const {
    return fmt::format("console request from {}, {} bytes", execution.text(), prompt.size());
}

// The base class is initialized before the members, so the message is built before call is moved
// from.
ConsoleListener::StartFailure::StartFailure(std::string call, int code)
    : std::runtime_error(call + ": " + std::strerror(code)), call_(std::move(call)), code_(code) {}

ConsoleListener::ConsoleListener(Options options, const ProcessInspecting& inspector)
    : options_(std::move(options)), inspector_(inspector) {
    if (!options_.clock) {
        options_.clock = &systemClock();
    }
    if (!options_.peerIsAllowed) {
        // By default just processes of the user running this program may connect.
        options_.peerIsAllowed = [own = ::getuid()](std::uint32_t uid) { return uid == own; };
    }
    if (!options_.descendsFrom) {
        // The function captures this, so the listener must stay at its address. The call inside
        // goes to the static method, not to the option of the same name.
        options_.descendsFrom = [this](std::int32_t pid, std::int32_t root) {
            return descendsFrom(inspector_, pid, root);
        };
    }
    auto [stream, continuation] = Stream<Request>::make(StreamBuffering::unbounded());
    requests_.emplace(std::move(stream));
    continuation_ = std::move(continuation);
}

ConsoleListener::~ConsoleListener() {
    // Accepting ends first, so no connection can be added once the list is taken below.
    stop();
    std::list<Task> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // Done without the lock: each serving task takes mutex_ to lower inFlight_ before it ends, and
    // joining it under the lock would deadlock.
    connections.clear();
}

Stream<ConsoleListener::Request> ConsoleListener::takeRequests() {
    std::lock_guard lock(mutex_);
    if (!requests_) {
        throw std::logic_error("the console's requests have one reader");
    }
    Stream<Request> stream = std::move(*requests_);
    requests_.reset();
    return stream;
}

// Replaces whatever was authorized before. Without a consoleProcess every request is refused, as
// no descent can be shown.
void ConsoleListener::authorize(const ExecutionID& execution, std::string token,
                                std::optional<std::int32_t> consoleProcess) {
    std::lock_guard lock(mutex_);
    authorized_ = Authorized{execution, std::move(token), consoleProcess};
}

// Affects checks made from now on; a request that has passed isRunningConsole still gets its
// answer.
void ConsoleListener::revoke() {
    std::lock_guard lock(mutex_);
    authorized_.reset();
}

bool ConsoleListener::isStarted() const {
    std::lock_guard lock(mutex_);
    return acceptor_.has_value();
}

int ConsoleListener::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

void ConsoleListener::start() {
    std::lock_guard lock(mutex_);
    if (acceptor_) {
        return;
    }
    std::string path = options_.socketPath.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed address already holds
    // after the copied bytes.
    if (path.size() >= sizeof address.sun_path) {
        throw StartFailure("bind", ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    try {
        PrivateFolder::prepare(options_.socketPath.parent_path());
    } catch (const std::exception& error) {
        Log::process.error("console socket: its folder is not private: {}", Private{error.what()});
        throw StartFailure("bind", EACCES);
    }
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening) {
        throw StartFailure("socket", errno);
    }
    ::unlink(path.c_str());
    // The old socket file had to go first: bind fails with EADDRINUSE on an existing path, even
    // one that nobody listens on.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        throw StartFailure("bind", errno);
    }
    // The mode is set before listen, and until listen connections are refused, so no peer gets in
    // under the looser mode.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listening.get(), 8) != 0) {
        // Saved because unlink may overwrite errno.
        int code = errno;
        ::unlink(path.c_str());
        throw StartFailure("listen", code);
    }
    if (!reserve_) {
        reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    // Ownership of the descriptor passes to acceptLoop, which closes it when it ends.
    acceptor_.emplace(Task::unparented([this, fd = listening.release()] { acceptLoop(fd); }, "console.accept"));
    Log::process.info("console socket listening");
}

// Ends accepting but leaves connections already being served to finish; the destructor ends those.
void ConsoleListener::stop() {
    std::optional<Task> acceptor;
    {
        std::lock_guard lock(mutex_);
        if (!acceptor_) {
            return;
        }
        // The file is removed under the same lock, so a start() running at the same time cannot
        // lose its new socket file.
        acceptor.swap(acceptor_);
        ::unlink(options_.socketPath.c_str());
    }
    // Joined after the lock is released, since the accepting task may be waiting for mutex_ in
    // admit.
    acceptor.reset();
    Log::process.info("console socket closed");
}

void ConsoleListener::acceptLoop(int fd) {
    UniqueFd listening(fd);
    try {
        while (true) {
            // Waits without a time limit; cancelling the task throws CancellationError here, which
            // is the normal way out.
            waitReadable(listening.get());
            acceptPending(listening.get());
        }
    } catch (const CancellationError&) {
    }
}

// Takes connections until none is pending; the listening socket does not block, so accept4 then
// fails with EAGAIN and the loop returns to polling.
void ConsoleListener::acceptPending(int listening) {
    while (true) {
        int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(UniqueFd(fd));
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            dropOneConnectionWithoutDescriptors(listening);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        return;
    }
}

// Without a free descriptor the pending connection stays readable and poll would wake at once,
// again and again: the reserve is given up to take the connection, which is closed unread, and
// then taken back. Without a reserve the loop rests a moment instead of spinning.
void ConsoleListener::dropOneConnectionWithoutDescriptors(int listening) {
    Log::process.error("console socket: no descriptor left for a connection; it is closed unanswered");
    std::unique_lock lock(mutex_);
    if (!reserve_) {
        lock.unlock();
        systemClock().sleep(std::chrono::milliseconds(100));
        lock.lock();
        reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        return;
    }
    reserve_.reset();
    int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    // Closing the connection has freed a descriptor. If another thread took it meanwhile, the
    // reserve stays empty and the next call rests instead.
    reserve_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void ConsoleListener::admit(UniqueFd connection) {
    std::lock_guard lock(mutex_);
    // Finished tasks are dropped here, at the next connection, as a task cannot remove itself from
    // the list.
    connections_.remove_if([](const Task& task) { return task.isFinished(); });
    if (inFlight_ >= readerLimit) {
        // Over the limit, the connection closes as its UniqueFd goes out of scope.
        return;
    }
    // Counted before the task exists, so its own decrement cannot come first.
    ++inFlight_;
    connections_.push_back(Task::unparented(
        [this, fd = connection.release()] {
            try {
                serve(UniqueFd(fd));
            } catch (const CancellationError&) {
            }
            std::lock_guard done(mutex_);
            --inFlight_;
        },
        "console.serve"));
}

bool ConsoleListener::isRunningConsole(const ConsoleRequest& request, std::int32_t peerPID) const {
    std::optional<Authorized> authorized;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy, so the lock is not held while the process chain is looked up.
        authorized = authorized_;
    }
    if (!authorized || authorized->execution != request.execution ||
        !ConsoleSocketIO::same(authorized->token, request.token)) {
        Log::process.notice("console socket: refused a request from a console that is not the running one");
        return false;
    }
    if (!authorized->consoleProcess || !options_.descendsFrom(peerPID, *authorized->consoleProcess)) {
        Log::process.notice("console socket: refused a request from outside the console's pane (process {})", peerPID);
        return false;
    }
    return true;
}

void ConsoleListener::serve(UniqueFd connection) {
    // One deadline covers reading and writing, so the wait for an answer uses it up too; the
    // budget has to leave time for the reply.
    ConsoleSocketIO::Deadline deadline = ConsoleSocketIO::deadlineAfter(options_.connectionDeadline);
    std::optional<PeerCredentials> peer = peerOf(connection.get());
    if (!peer || !options_.peerIsAllowed(peer->uid)) {
        Log::process.notice("console socket: refused a peer that is not this user");
        return;
    }
    std::optional<Bytes> frame = ConsoleSocketIO::readMessage(connection.get(), ConsoleRequest::headerLimit, deadline);
    if (!frame) {
        return;
    }
    std::optional<ConsoleRequest> request;
    try {
        request = ConsoleRequest::decoded(*frame);
    } catch (const ConsoleWireError& error) {
        Log::process.notice("console socket: unreadable request: {}", error.description());
        return;
    }
    if (!isRunningConsole(*request, peer->pid)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A separate, later limit than readerLimit: it counts just requests that passed the
        // checks, so connections still sending cannot take up these places.
        if (answering_ >= connectionLimit) return;
        ++answering_;
    }
    struct Answered {
        ConsoleListener& listener;
        // A destructor lowers the count on every way out, including the CancellationError that
        // wait throws.
        ~Answered() {
            std::lock_guard lock(listener.mutex_);
            --listener.answering_;
        }
    } answered{*this};
    // Shared because the reader may still hold the slot after this method returns; a fill that
    // comes too late is ignored.
    auto slot = std::make_shared<AnswerSlot>();
    if (!continuation_.yield(Request{request->execution, request->prompt, slot})) {
        // Nobody will read the request, so the slot is filled at once and the fallback goes out
        // without waiting for the budget.
        slot->fill(std::nullopt);
    }
    std::optional<std::string> answer = slot->wait(options_.budget, *options_.clock);
    ConsoleReply reply{answer.value_or(std::string(ConsoleFallback::tooSlow))};
    ConsoleSocketIO::writeAll(reply.encoded(), connection.get(), deadline);
}

}  // namespace kestrow
