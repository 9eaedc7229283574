#pragma once

// The queue of one pseudo-terminal and everything it touches: its thread's event loop over the
// master, the output pipes, the exit watch and the reap polling. Apart from the spawning
// (PseudoTerminal+Spawn.cpp) and the public operations (PseudoTerminal.cpp), which only queue work
// here. Private to those files.

#include "KestrowCore/Hosting/PseudoTerminal.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/SharedEventLoop.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {

namespace pseudoterminal {

inline unsigned short clampedSize(int value) {
    return static_cast<unsigned short>(std::clamp(value, 0, 65535));
}

inline winsize windowSize(int columns, int rows) {
    winsize size{};
    size.ws_row = clampedSize(rows);
    size.ws_col = clampedSize(columns);
    return size;
}

inline void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace pseudoterminal

// The terminal's queue and everything touched on it. The queue is the shared loop of every
// terminal (SharedEventLoop), which keeps the state past the handle while anything is still
// watched.
struct PseudoTerminal::Core final : SharedEventLoop::Owner, std::enable_shared_from_this<PseudoTerminal::Core> {
    struct Reader {
        int fd;
        EventLoop::Handle source;
        bool endsOutput;
        bool isLive;
        bool isSuspended;
    };

    Core(pid_t childPID, int masterFD, std::vector<int> pipeFDs, int processFD,
         std::shared_ptr<const ContinuousClock> timeSource)
        : pid(childPID),
          master(masterFD),
          pipes(owned(pipeFDs)),
          processFD(processFD),
          clock(std::move(timeSource)),
          queue(SharedEventLoop::forClock(clock)),
          loop(queue.loop()),
          buffer(readBufferSize) {}

    ~Core() override {
        closeTerminalDescriptors();
    }

    static std::vector<UniqueFd> owned(const std::vector<int>& descriptors) {
        std::vector<UniqueFd> owners;
        for (int fd : descriptors) {
            owners.emplace_back(fd);
        }
        return owners;
    }

    // -- The queue.

    // The queue keeps the core alive from the first work on, past its owner's handle, until
    // nothing is left to watch.
    void async(std::function<void()> work) { queue.post(shared_from_this(), std::move(work)); }

    void ownerLeft() {
        async([this] { ownerGone = true; });
    }

    bool isCurrent() const { return queue.isCurrent(); }

    // The queue lets the core go once the owner has gone and nothing is left to watch.
    bool isDoneWatching() override {
        releaseCallbacksWhenDone();
        return ownerGone && !isWatching();
    }

    // Whatever is still on the shared loop goes with the core (an input flush waiting for room,
    // or everything as the loop ends with the process), and so do the callbacks, which nothing
    // can call any more and which may hold this terminal's handle.
    void leaveLoop() override {
        onOutput = nullptr;
        onEnd = nullptr;
        onEnding = nullptr;
        if (writeSource) {
            loop.remove(*writeSource);
            writeSource.reset();
            writeSourceRunning = false;
        }
        for (Reader& reader : readers) {
            if (reader.isLive) {
                loop.remove(reader.source);
                reader.isLive = false;
            }
        }
        if (exitSource) {
            loop.remove(*exitSource);
            exitSource.reset();
        }
        if (reapTimer) {
            loop.cancel(*reapTimer);
            reapTimer.reset();
        }
    }

    // Whether anything still needs the queue: a live reader, an exit watch, the reap polling.
    bool isWatching() const {
        bool reading = std::any_of(readers.begin(), readers.end(), [](const Reader& reader) { return reader.isLive; });
        return reading || exitSource.has_value() || reapTimer.has_value();
    }

    // Once nothing can call them any more, the callbacks go, and with them whatever they hold
    // (an owner that holds the terminal in its callbacks would otherwise never let go of it).
    void releaseCallbacksWhenDone() {
        if (closed && !isWatching()) {
            onOutput = nullptr;
            onEnd = nullptr;
            onEnding = nullptr;
        }
    }

    // -- Operations, all on the queue.

    void start(OutputHandler output, EndHandler end, EndingHandler ending) {
        onEnding = std::move(ending);
        if (closed) {
            if (!exitReported) {
                watchExit(true);
            }
            return;
        }
        started = true;
        onOutput = std::move(output);
        onEnd = std::move(end);
        std::vector<int> descriptors{master.get()};
        for (const UniqueFd& pipe : pipes) {
            descriptors.push_back(pipe.get());
        }
        for (int fd : descriptors) {
            bool endsOutput = pipes.empty() || fd != master.get();
            if (endsOutput) {
                ++outputsOpen;
            }
            EventLoop::Handle source = loop.watch(fd, POLLIN, [this, fd](short) { read(fd); });
            readers.push_back(Reader{fd, source, endsOutput, true, false});
        }
        writeSource = loop.watch(master.get(), POLLOUT, [this](short) { flush(); });
        loop.suspend(*writeSource);
        writeSourceRunning = false;
        if (!pendingInput.empty()) {
            flush();
        }
        watchExit(false);
    }

    void read(int fd) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            Bytes bytes(buffer.begin(), buffer.begin() + count);
            if (onOutput && onOutput(std::move(bytes))) {
                pause();
            }
            return;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        // The end of file, or the error a master answers once the child's side has closed.
        auto reader = std::find_if(readers.begin(), readers.end(), [fd](const Reader& r) { return r.fd == fd; });
        if (reader == readers.end() || !reader->isLive) {
            return;
        }
        loop.remove(reader->source);
        reader->isLive = false;
        if (reader->endsOutput && --outputsOpen == 0) {
            outputEnded = true;
            if (onEnd) {
                onEnd();
            }
            reap();
            startReapPolling(false);
            if (exitReported && !closed) {
                close();
            }
        }
    }

    void pause() {
        if (closed || readingPaused) {
            return;
        }
        readingPaused = true;
        for (Reader& reader : readers) {
            if (reader.isLive && !reader.isSuspended) {
                loop.suspend(reader.source);
                reader.isSuspended = true;
            }
        }
    }

    void resumeReading() {
        if (closed || !readingPaused) {
            return;
        }
        readingPaused = false;
        for (Reader& reader : readers) {
            if (reader.isSuspended) {
                loop.resume(reader.source);
                reader.isSuspended = false;
            }
        }
    }

    void write(Bytes bytes) {
        if (closed) {
            return;
        }
        pendingInput.insert(pendingInput.end(), bytes.begin(), bytes.end());
        flush();
    }

    void flush() {
        std::size_t offset = 0;
        while (offset < pendingInput.size()) {
            ssize_t written = ::write(master.get(), pendingInput.data() + offset, pendingInput.size() - offset);
            if (written > 0) {
                offset += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && errno == EAGAIN) {
                pendingInput.erase(pendingInput.begin(), pendingInput.begin() + static_cast<std::ptrdiff_t>(offset));
                if (writeSource && !writeSourceRunning) {
                    writeSourceRunning = true;
                    loop.resume(*writeSource);
                }
                return;
            }
            // Nothing accepted, or the terminal is gone: what waits can never arrive.
            offset = pendingInput.size();
        }
        pendingInput.clear();
        if (writeSource && writeSourceRunning) {
            writeSourceRunning = false;
            loop.suspend(*writeSource);
        }
    }

    void resize(int columns, int rows) {
        if (closed) {
            return;
        }
        winsize size = pseudoterminal::windowSize(columns, rows);
        ::ioctl(master.get(), TIOCSWINSZ, &size);
    }

    void signal(int number) {
        if (!exitReported) {
            ::kill(pid, number);
        }
    }

    void watchExit(bool evenIfClosed) {
        if (exitSource) {
            loop.remove(*exitSource);
            exitSource.reset();
        }
        if (processFD) {
            exitSource = loop.watch(processFD.get(), POLLIN, [this](short) { reap(); });
        }
        reap();
        // Without a process descriptor, only polling can tell the exit.
        if (evenIfClosed || !processFD) {
            startReapPolling(true, !processFD);
        }
    }

    void reap() {
        if (exitReported) {
            return;
        }
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        std::optional<Ending> ending;
        if (reaped == pid) {
            ending = Ending::fromWaitStatus(status);
        } else if (reaped < 0 && errno == ECHILD) {
            // Someone else reaped it and its status is lost. Reported as killed, so that the end
            // is still recorded rather than waited for for ever.
            ending = Ending::signalled(SIGKILL);
        }
        if (!ending) {
            return;
        }
        exitReported = true;
        if (exitSource) {
            loop.remove(*exitSource);
            exitSource.reset();
        }
        if (reapTimer) {
            loop.cancel(*reapTimer);
            reapTimer.reset();
        }
        if (onEnding) {
            onEnding(*ending);
        }
        if (outputEnded && !closed) {
            close();
        }
    }

    void startReapPolling(bool evenIfClosed, bool withoutLimit = false) {
        if (exitReported || reapTimer || (closed && !evenIfClosed)) {
            return;
        }
        ContinuousClock::Instant giveUp = clock->now() + reapPollLimit;
        scheduleReapPoll(giveUp, withoutLimit);
    }

    void scheduleReapPoll(ContinuousClock::Instant giveUp, bool withoutLimit) {
        reapTimer = loop.scheduleAfter(reapPollInterval, [this, giveUp, withoutLimit] {
            reapTimer.reset();
            reap();
            if (exitReported) {
                return;
            }
            if (withoutLimit || clock->now() < giveUp) {
                scheduleReapPoll(giveUp, withoutLimit);
                return;
            }
            Log::process.notice("{} closed its terminal and is still running; its exit is the process source's to report now",
                                pid);
        });
    }

    void close() {
        if (closed) {
            return;
        }
        closed = true;
        releaseDescriptors();
        if (exitReported) {
            return;
        }
        ::kill(pid, SIGHUP);
        // Nobody hears of the end any more, but the child is still reaped when it goes: a
        // hung-up child never stays behind as a zombie of a process that goes on.
        onEnding = nullptr;
        if (started) {
            reapSilently();
        }
    }

    void reapSilently() {
        if (processFD) {
            if (!exitSource) {
                exitSource = loop.watch(processFD.get(), POLLIN, [this](short) { reap(); });
            }
            reap();
            return;
        }
        if (reapTimer) {
            loop.cancel(*reapTimer);
            reapTimer.reset();
        }
        scheduleReapPoll(clock->now(), true);
    }

    void drop() {
        if (closed) {
            return;
        }
        if (!exitReported) {
            ::kill(pid, SIGKILL);
            if (onEnding) {
                startReapPolling(false);
            }
        }
        closed = true;
        releaseDescriptors();
    }

    void releaseDescriptors() {
        pendingInput.clear();
        if (writeSource) {
            loop.remove(*writeSource);
            writeSource.reset();
            writeSourceRunning = false;
        }
        for (Reader& reader : readers) {
            if (reader.isLive) {
                loop.remove(reader.source);
                reader.isLive = false;
                reader.isSuspended = false;
            }
        }
        // The loop watches a descriptor only while its source exists, and removing a source is
        // immediate on this thread: nothing can use the descriptors past this point.
        closeTerminalDescriptors();
    }

    void closeTerminalDescriptors() {
        master.reset();
        for (UniqueFd& fd : pipes) {
            fd.reset();
        }
    }

    const pid_t pid;
    UniqueFd master;
    std::vector<UniqueFd> pipes;
    UniqueFd processFD;
    std::shared_ptr<const ContinuousClock> clock;

    SharedEventLoop& queue;
    EventLoop& loop;
    bool ownerGone = false;
    std::vector<std::uint8_t> buffer;
    std::vector<Reader> readers;
    std::optional<EventLoop::Handle> writeSource;
    std::optional<EventLoop::Handle> exitSource;
    std::optional<EventLoop::Handle> reapTimer;
    bool writeSourceRunning = false;
    bool readingPaused = false;
    Bytes pendingInput;
    bool started = false;
    bool closed = false;
    bool exitReported = false;
    OutputHandler onOutput;
    EndHandler onEnd;
    EndingHandler onEnding;
    int outputsOpen = 0;
    bool outputEnded = false;
};

}  // namespace kestrow
