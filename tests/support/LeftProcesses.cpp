/*
 * Walks /proc for processes that name a folder, and kills or describes those found. Each process
 * is tried by command line, then environment, then working folder, and the first match is the one
 * reported. Processes may end at any moment during the walk, so a file that cannot be read counts
 * as no match and the walk goes on.
 */
#include "tests/support/LeftProcesses.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <optional>
#include <system_error>

namespace kestrow::testing {

namespace fs = std::filesystem;

namespace {

// A file of /proc whole, or none when the process has gone or hides it. Read with read(2): a
// process that ends during the read fails it with ESRCH, which a stream would throw.
std::optional<std::string> procFile(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    // A failed read discards what came before it, so callers see a whole file or none.
    if (count < 0) return std::nullopt;
    return text;
}

// A slash, a NUL, a colon or a quote ends the name, so "/tmp/kt-abc/x" still names "/tmp/kt-abc".
// The cast is needed because isalnum is undefined for negative values.
bool continuesName(char next) {
    return std::isalnum(static_cast<unsigned char>(next)) || next == '-' || next == '_' || next == '.';
}

// `folder` in `text` as a whole name: "/tmp/kt-abc" is not named by "/tmp/kt-abcd".
bool names(const std::string& text, const std::string& folder) {
    // A longer name may come first in the text, so the search resumes one character on after a
    // rejected match.
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
        const std::size_t after = at + folder.size();
        if (after == text.size() || !continuesName(text[after])) return true;
    }
    return false;
}

// /proc separates and ends the arguments with NULs, which become spaces, with the trailing ones
// removed.
std::string readable(std::string commandLine) {
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    while (!commandLine.empty() && commandLine.back() == ' ') commandLine.pop_back();
    return commandLine;
}

}  // namespace

std::vector<LeftProcess> processesNaming(const fs::path& folder) {
    std::vector<LeftProcess> found;
    const std::string named = folder.string();
    // An empty name would match any text and "/" nearly any path, and the result may be handed to
    // endProcesses.
    if (named.empty() || named == "/") return found;
    const pid_t self = ::getpid();
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        // Only the all-digit entries of /proc are processes; this also keeps stol from throwing on
        // the others.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self) continue;
        const std::optional<std::string> commandLine = procFile(it->path() / "cmdline");
        // A zombie has no command line left, and nothing to end.
        if (!commandLine || commandLine->empty()) continue;
        std::string namedIn;
        if (names(*commandLine, named)) {
            namedIn = "command line";
        } else if (const auto environment = procFile(it->path() / "environ"); environment && names(*environment, named)) {
            namedIn = "environment";
        } else {
            // A separate error code, since the outer one ends the whole walk when set.
            std::error_code unreadable;
            const fs::path cwd = fs::read_symlink(it->path() / "cwd", unreadable);
            if (!unreadable && names(cwd.string(), named)) namedIn = "working folder";
        }
        if (!namedIn.empty()) found.push_back({pid, readable(*commandLine), namedIn});
    }
    return found;
}

void endProcesses(const std::vector<LeftProcess>& processes) {
    const pid_t ownGroup = ::getpgrp();
    for (const LeftProcess& process : processes) {
        // A process leads its group when the group's id equals its pid. For one already gone
        // getpgid gives -1, so no group is signalled.
        if (::getpgid(process.pid) == process.pid && process.pid != ownGroup) ::killpg(process.pid, SIGKILL);
        ::kill(process.pid, SIGKILL);
    }
}

std::string describe(const std::vector<LeftProcess>& processes) {
    std::string text;
    for (const LeftProcess& process : processes) {
        text += "  pid " + std::to_string(process.pid) + ": " + process.commandLine + " (named in its " +
                process.namedIn + ")\n";
    }
    return text;
}

}  // namespace kestrow::testing
