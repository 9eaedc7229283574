#pragma once

// Looks at this test process and its children through /proc, for the runner's tests.

#include "KestrowBase/Time.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/wait.h>

namespace kestrow::testing {

inline std::size_t entryCount(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

inline std::size_t openDescriptorCount() {
    return entryCount("/proc/self/fd");
}

inline std::size_t threadCount() {
    return entryCount("/proc/self/task");
}

// An exited child of this process that nobody has reaped.
inline bool hasZombieChild() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// The process's state letter from /proc ('R', 'S', 'Z', ...), none once it is gone.
// A process that goes while its entry is read answers ESRCH: that is gone too, never an error.
inline std::optional<char> processState(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[4096];
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (count <= 0) {
        return std::nullopt;
    }
    std::string text(buffer, static_cast<std::size_t>(count));
    auto end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) {
        return std::nullopt;
    }
    return text[end + 2];
}

inline bool isRunning(pid_t pid) {
    auto state = processState(pid);
    return state && *state != 'Z' && *state != 'X';
}

inline bool waitUntil(const std::function<bool()>& condition, Duration patience = std::chrono::seconds(10)) {
    return eventually(condition, std::chrono::duration_cast<std::chrono::milliseconds>(patience));
}

// The process id a test script wrote ("echo $$ > file"), once the whole line is there.
inline pid_t waitForPidFile(const std::filesystem::path& file) {
    pid_t pid = 0;
    bool written = waitUntil([&] {
        std::ifstream in(file);
        std::string line;
        if (!std::getline(in, line) || in.eof()) {
            return false;
        }
        pid = static_cast<pid_t>(std::stoi(line));
        return true;
    });
    if (!written) {
        ADD_FAILURE() << "no process id appeared in " << file;
    }
    return pid;
}

}  // namespace kestrow::testing
