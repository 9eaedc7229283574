#include "KestrowCore/Hosting/ExitWatch.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/SystemError.h"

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
#include <sys/eventfd.h>
#include <sys/syscall.h>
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

ProcessExitWatch::ProcessExitWatch(std::string label) : label_(std::move(label)) {
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_) {
        throw SystemError("eventfd for the exit watch", std::nullopt, errno);
    }
    thread_ = std::thread([this] { serve(); });
}

ProcessExitWatch::~ProcessExitWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
}

void ProcessExitWatch::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

std::shared_ptr<ProcessExitWatch::Source> ProcessExitWatch::watch(std::shared_ptr<ProcessHandle> process,
                                                                  std::function<void()> onExit) {
    auto source = std::make_shared<Source>();
    source->process = std::move(process);
    source->onExit = std::move(onExit);
    {
        std::lock_guard lock(mutex_);
        sources_.push_back(source);
    }
    wake();
    return source;
}

void ProcessExitWatch::serve() {
    nameCurrentThread(label_);
    std::vector<pollfd> descriptors;
    std::vector<std::shared_ptr<Source>> watched;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            std::erase_if(sources_, [](const auto& source) { return source->cancelled.load(); });
            watched = sources_;
        }
        descriptors.assign(1, pollfd{wakeFd_.get(), POLLIN, 0});
        for (auto& source : watched) {
            descriptors.push_back(pollfd{source->process->fd(), POLLIN, 0});
        }
        if (::poll(descriptors.data(), descriptors.size(), -1) < 0) {
            continue;
        }
        if (descriptors[0].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] auto taken = ::read(wakeFd_.get(), &count, sizeof count);
        }
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (descriptors[index + 1].revents == 0) {
                continue;
            }
            if (auto handler = watched[index]->take()) {
                handler();
            }
        }
    }
}

}  // namespace kestrow
