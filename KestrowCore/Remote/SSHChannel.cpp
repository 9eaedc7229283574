#include "KestrowCore/Remote/SSHChannel.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/ChildSpawn.h"
#include "KestrowCore/System/EventLoopThread.h"
#include "KestrowCore/System/InputWriter.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/Tunables/SSHChannelTunables.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

void makePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError("pipe", std::nullopt, errno);
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
}

void makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Runs `work` on a task nobody waits for; the task lets go of itself when the work is done.
void runOnItsOwn(std::function<void()> work, std::string name) {
    struct Holder {
        std::mutex mutex;
        std::optional<Task> task;
    };
    auto holder = std::make_shared<Holder>();
    std::lock_guard lock(holder->mutex);
    holder->task.emplace(Task::unparented(
        [holder, work = std::move(work)] {
            work();
            std::optional<Task> self;
            std::lock_guard lock(holder->mutex);
            self = std::move(holder->task);
        },
        std::move(name)));
}

}  // namespace

class SSHChannel::Process : public std::enable_shared_from_this<Process> {
public:
    Process(const RemoteScript& script, OnUnreachable onUnreachable, OnEnd onEnd)
        : thread_("co.hollowbay.Kestrow.remote-channel", nullptr, [this] { return finished_; }),
          startMark_(bytesOf(script.startMark + "\n")),
          output_(SSHChannelTunables::outputBuffer),
          onUnreachable_(std::move(onUnreachable)),
          onEnd_(std::move(onEnd)),
          readBuffer_(SSHChannelTunables::readBuffer) {}

    ~Process() { thread_.stop(); }

    void launch(const SSHTransport& transport, const RemoteScript& script) {
        Pipe input, output, error;
        makePipe(input);
        makePipe(output);
        makePipe(error);
        Command::Environment environment = processEnvironment();
        for (const auto& [name, value] : transport.environment) environment[name] = value;
        const ChildSpawn child{transport.executable,
                               transport.channelArguments(RemoteScript::entryCommand, false),
                               environment,
                               input.read.get(),
                               output.write.get(),
                               error.write.get(),
                               std::nullopt};
        const int result = child.start(pid_);
        input.read.reset();
        output.write.reset();
        error.write.reset();
        if (result != 0) throw SystemError("spawn", std::nullopt, result, errorText(result));
        pidfd_.reset(openProcessDescriptor(pid_));

        std::weak_ptr<Process> weak = weak_from_this();
        thread_.keepAliveWhileRunning(weak);
        output_.setOnRoom([weak] {
            if (auto process = weak.lock()) process->thread_.post([process] { process->resumeOutput(); });
        });
        output_.setOnTermination([weak] {
            if (auto process = weak.lock()) process->requestClose();
        });
        thread_.post([self = shared_from_this(), in = input.write.release(), out = output.read.release(),
                      err = error.read.release(), data = script.data()] { self->begin(in, out, err, data); });
    }

    RemoteChannelOutput& output() { return output_; }

    void requestClose() {
        thread_.post([self = shared_from_this()] { self->closeOnLoop(); });
    }

    void waitForEnd() {
        std::unique_lock lock(endMutex_);
        endChanged_.wait(lock, [this] { return ended_; });
    }

private:
    struct Reader {
        UniqueFd fd;
        std::optional<EventLoop::Handle> source;
    };

    EventLoop& loop() { return thread_.loop(); }

    void begin(int in, int out, int err, const Bytes& data) {
        input_.emplace(in, data, loop());
        startReader(0, out);
        startReader(1, err);
        if (pidfd_) exitSource_ = loop().watch(pidfd_.get(), POLLIN, [this](short) { reap(); });
        schedulePoll();
        reap();
    }

    void schedulePoll() {
        poll_ = loop().scheduleAfter(SSHChannelTunables::reapPoll, [this] {
            poll_.reset();
            reap();
            if (!waitStatus_) schedulePoll();
        });
    }

    void startReader(std::size_t index, int fd) {
        makeNonBlocking(fd);
        readers_[index].fd.reset(fd);
        ++openPipes_;
        readers_[index].source = loop().watch(fd, POLLIN, [this, index](short) { readSome(index); });
    }

    void readSome(std::size_t index) {
        Reader& reader = readers_[index];
        const ssize_t count = ::read(reader.fd.get(), readBuffer_.data(), readBuffer_.size());
        if (count > 0) {
            const Bytes chunk(readBuffer_.begin(), readBuffer_.begin() + count);
            if (index == 0) {
                deliver(chunk);
            } else {
                keepError(chunk);
            }
            return;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
        endReader(index);
    }

    void endReader(std::size_t index) {
        Reader& reader = readers_[index];
        if (!reader.source) return;
        loop().remove(*reader.source);
        reader.source.reset();
        reader.fd.reset();
        --openPipes_;
        if (openPipes_ == 0) reap();
        finishIfDone();
    }

    void deliver(const Bytes& chunk) {
        if (finished_) return;
        if (hasStarted_) {
            offer(chunk);
            return;
        }
        preamble_.insert(preamble_.end(), chunk.begin(), chunk.end());
        const auto found = std::search(preamble_.begin(), preamble_.end(), startMark_.begin(), startMark_.end());
        if (found != preamble_.end()) {
            hasStarted_ = true;
            Bytes rest(found + static_cast<std::ptrdiff_t>(startMark_.size()), preamble_.end());
            preamble_.clear();
            if (!rest.empty()) offer(rest);
        } else if (preamble_.size() > SSHChannelTunables::preambleLimit) {
            preamble_.erase(preamble_.begin(), preamble_.end() - static_cast<std::ptrdiff_t>(startMark_.size()));
        }
    }

    // Hands a chunk on; a full buffer stops the reading of ssh's output until the consumer has
    // taken enough, unless nobody will read it any more.
    void offer(Bytes chunk) {
        if (output_.yield(std::move(chunk)) || closing_ || output_.isTerminated()) return;
        if (readers_[0].source && !paused_) {
            loop().suspend(*readers_[0].source);
            paused_ = true;
        }
    }

    void resumeOutput() {
        if (!paused_) return;
        paused_ = false;
        if (readers_[0].source) loop().resume(*readers_[0].source);
    }

    void keepError(const Bytes& chunk) {
        errors_.insert(errors_.end(), chunk.begin(), chunk.end());
        if (errors_.size() > SSHChannelTunables::errorTail) {
            errors_.erase(errors_.begin(), errors_.end() - static_cast<std::ptrdiff_t>(SSHChannelTunables::errorTail));
        }
    }

    void reap() {
        if (waitStatus_) return;
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == 0 || (result < 0 && errno == EINTR)) return;
        // A child that cannot be waited for any more is gone; it counts as ssh's failure.
        waitStatus_ = result == pid_ ? status : (255 << 8);
        if (exitSource_) loop().remove(*exitSource_);
        exitSource_.reset();
        if (poll_) loop().cancel(*poll_);
        poll_.reset();
        if (input_) input_->stop();
        input_.reset();
        if (openPipes_ > 0) {
            if (closing_) {
                endReaders();
            } else {
                schedulePipeGrace();
            }
        }
        finishIfDone();
    }

    // The master took ssh's ends of the pipes and keeps them until the machine's side of the
    // channel has ended, which a script that waits quietly does only at its next write: once
    // the owner has closed, nothing that could still come is wanted, so they are not waited for.
    void endReaders() {
        endReader(0);
        endReader(1);
    }

    // A process on the machine's side, or a child of ssh, may hold the pipes open after ssh
    // ended; they are given up after a short grace, though not while the consumer is still
    // taking output that waits in them.
    void schedulePipeGrace() {
        loop().scheduleAfter(SSHChannelTunables::pipeGrace, [this] {
            if (paused_ && !closing_ && !output_.isTerminated()) {
                schedulePipeGrace();
                return;
            }
            endReaders();
        });
    }

    int exitCode() const {
        if (WIFSIGNALED(*waitStatus_)) return 128 + WTERMSIG(*waitStatus_);
        return WEXITSTATUS(*waitStatus_);
    }

    void finishIfDone() {
        if (!waitStatus_ || openPipes_ > 0 || finished_) return;
        finished_ = true;
        const std::string errorText = text::validUtf8(std::string_view(reinterpret_cast<const char*>(errors_.data()), errors_.size()));
        const std::optional<std::string> last = SSHCommandRunner::lastLine(errorText);
        const int code = exitCode();
        const bool refused = !hasStarted_ && code == 255 && SSHTransport::isRefusedSession(errorText);
        if (onEnd_) onEnd_(refused);
        if (closing_) {
            output_.finish();
        } else if (refused) {
            output_.finish(RemoteError::refused("the computer refused another channel: every one it allows is in use"));
        } else if (hasStarted_ || code == 255) {
            const std::string reason = last.value_or("the channel ended");
            output_.finish(RemoteError::unreachable(reason));
            if (onUnreachable_) {
                runOnItsOwn([report = onUnreachable_, reason] { report(reason); }, "channel report");
            }
        } else {
            std::string words = "the start mark never came (exit " + std::to_string(code) + ")";
            if (last) words += ": " + *last;
            output_.finish(RemoteError::unreadable(words));
        }
        {
            std::lock_guard lock(endMutex_);
            ended_ = true;
        }
        endChanged_.notify_all();
    }

    void closeOnLoop() {
        if (closing_) return;
        closing_ = true;
        resumeOutput();
        if (waitStatus_) {
            endReaders();
            return;
        }
        signalChild(SIGTERM);
        loop().scheduleAfter(SSHChannelTunables::killGrace, [this] {
            if (!waitStatus_) signalChild(SIGKILL);
        });
    }

    // The child is ours and not yet reaped, so its id cannot have been reused.
    void signalChild(int signal) {
        ::kill(-pid_, signal);
        ::kill(pid_, signal);
    }

    EventLoopThread thread_;
    const Bytes startMark_;
    RemoteChannelOutput output_;
    const OnUnreachable onUnreachable_;
    const OnEnd onEnd_;
    pid_t pid_ = 0;
    UniqueFd pidfd_;
    std::optional<InputWriter> input_;
    std::array<Reader, 2> readers_;
    int openPipes_ = 0;
    std::optional<EventLoop::Handle> exitSource_;
    std::optional<EventLoop::Handle> poll_;
    std::optional<int> waitStatus_;
    bool hasStarted_ = false;
    bool paused_ = false;
    Bytes preamble_;
    Bytes errors_;
    bool closing_ = false;
    bool finished_ = false;
    Bytes readBuffer_;

    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool ended_ = false;
};

std::shared_ptr<SSHChannel> SSHChannel::start(const SSHTransport& transport, const RemoteScript& script,
                                              OnUnreachable onUnreachable, OnEnd onEnd) {
    auto process = std::make_shared<Process>(script, std::move(onUnreachable), std::move(onEnd));
    process->launch(transport, script);
    return std::shared_ptr<SSHChannel>(new SSHChannel(std::move(process)));
}

SSHChannel::SSHChannel(std::shared_ptr<Process> process) : process_(std::move(process)) {}

SSHChannel::~SSHChannel() {
    process_->requestClose();
}

RemoteChannelOutput& SSHChannel::output() {
    return process_->output();
}

void SSHChannel::close() {
    process_->requestClose();
    process_->waitForEnd();
}

}  // namespace kestrow
