#include "KestrowCore/Hosting/ExitWatch.h"

#include "KestrowCore/System/ProcessDescriptor.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <poll.h>
#include <unistd.h>

namespace kestrow {

namespace {


bool isReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::shared_ptr<ProcessHandle> ProcessHandle::open(std::int32_t pid) {
    if (pid <= 0) {
        return nullptr;
    }
    int fd = openProcessDescriptor(pid);
    if (fd < 0) {
        return nullptr;
    }
    return std::shared_ptr<ProcessHandle>(new ProcessHandle(pid, fd));
}

bool ProcessHandle::hasExited() const {
    // A pidfd becomes readable once its process has exited, zombie or reaped.
    return isReadable(fd_.get());
}

std::optional<int> ProcessHandle::zombieWaitStatus() const {
    if (!hasExited()) {
        return std::nullopt;
    }
    // /proc/<pid>/stat: "pid (name) state ...", the name possibly holding spaces and ")"; the
    // exit code in wait-status form is the 52nd field. While the process is a zombie its id
    // cannot have been reused, so the entry is still this process's.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::vector<std::string> rest{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // rest[0] is field 3 (the state); field 52 is rest[49].
    if (rest.size() < 50 || rest[0] != "Z") {
        return std::nullopt;
    }
    int status = 0;
    auto [end, error] = std::from_chars(rest[49].data(), rest[49].data() + rest[49].size(), status);
    if (error != std::errc() || end != rest[49].data() + rest[49].size()) {
        return std::nullopt;
    }
    return status;
}

bool ProcessHandle::signal(int signal) const {
    return !hasExited() && signalThroughProcessDescriptor(fd_.get(), signal) == 0;
}

bool ProcessHandle::signalGroup(int signal) const {
    if (hasExited()) {
        return false;
    }
    // While the process lives, no other process can hold its id, so the group of that id is the
    // one it leads (or led).
    if (::kill(-pid_, signal) == 0) {
        return true;
    }
    return signalThroughProcessDescriptor(fd_.get(), signal) == 0;
}

void ProcessExitWatch::Source::cancel() {
    std::lock_guard lock(mutex);
    cancelled.store(true);
    onExit = nullptr;
}

std::function<void()> ProcessExitWatch::Source::take() {
    std::lock_guard lock(mutex);
    cancelled.store(true);
    std::function<void()> handler = std::move(onExit);
    onExit = nullptr;
    return handler;
}

ProcessExitWatch::ProcessExitWatch(std::string label) : thread_(std::move(label)) {}

std::shared_ptr<ProcessExitWatch::Source> ProcessExitWatch::watch(std::shared_ptr<ProcessHandle> process,
                                                                  std::function<void()> onExit) {
    auto source = std::make_shared<Source>();
    source->process = std::move(process);
    source->onExit = std::move(onExit);
    thread_.post([this, source] { arm(source); });
    return source;
}

void ProcessExitWatch::arm(std::shared_ptr<Source> source) {
    // A cancelled watch goes when the next one comes or its process exits.
    dropCancelled();
    if (source->cancelled.load()) {
        return;
    }
    Source* watchedSource = source.get();
    EventLoop::Handle handle = thread_.loop().watch(source->process->fd(), POLLIN, [this, watchedSource](short) {
        if (auto handler = watchedSource->take()) {
            handler();
        }
        dropCancelled();
    });
    watched_.push_back(Watched{std::move(source), handle});
}

void ProcessExitWatch::dropCancelled() {
    std::erase_if(watched_, [this](const Watched& watched) {
        if (!watched.source->cancelled.load()) {
            return false;
        }
        thread_.loop().remove(watched.handle);
        return true;
    });
}

}  // namespace kestrow
