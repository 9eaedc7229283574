#include "KestrowCore/System/SystemProcessInspector.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/System/ProcFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FileSystemReading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// Argument areas beyond this are not read; a process showing one answers as unreadable.
constexpr std::size_t argumentAreaLimit = 4 * 1024 * 1024;


std::string processFolder(std::int32_t pid) {
    return "/proc/" + std::to_string(pid);
}

// Absent when the link cannot be read; `error` then holds the reason.
std::optional<std::string> readLink(const std::string& path, int& error) {
    std::string target(256, '\0');
    while (true) {
        ssize_t count = ::readlink(path.c_str(), target.data(), target.size());
        if (count < 0) {
            error = errno;
            return std::nullopt;
        }
        if (static_cast<std::size_t>(count) < target.size()) {
            target.resize(static_cast<std::size_t>(count));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The path a /proc link (exe, cwd) points at. The kernel appends " (deleted)" to the path of a
// file or folder that has since been removed; that mark is no part of the path and is dropped.
std::optional<std::string> linkTarget(const std::string& link, int& error) {
    std::optional<std::string> target = readLink(link, error);
    static constexpr std::string_view deletedMark = " (deleted)";
    if (target && target->ends_with(deletedMark)) {
        struct stat status {};
        if (::stat(link.c_str(), &status) == 0 && status.st_nlink == 0) {
            target->resize(target->size() - deletedMark.size());
        }
    }
    return target;
}

// The fields of /proc/PID/stat that the inspector uses.
struct ProcessStat {
    char state = '?';
    std::int32_t parent = 0;
    std::uint64_t startTicks = 0;

    bool isZombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "PID (COMM) STATE PPID ... STARTTIME ...": the program's name may hold blanks and parentheses
// of its own, so the fields are counted from the last ")".
std::optional<ProcessStat> parseStat(std::string_view contents) {
    std::size_t close = contents.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    std::string_view rest = contents.substr(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // fields[0] is field 3 of the file (the state), fields[1] field 4 (the parent's id) and
    // fields[19] field 22 (the start time in clock ticks since boot).
    if (fields.size() < 20 || fields[0].size() != 1) {
        return std::nullopt;
    }
    auto parentID = parseNumber<std::int32_t>(fields[1]);
    auto ticks = parseNumber<std::uint64_t>(fields[19]);
    if (!parentID || !ticks) {
        return std::nullopt;
    }
    return ProcessStat{fields[0][0], *parentID, *ticks};
}

std::optional<ProcessStat> readStat(std::int32_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::optional<std::string> contents = ProcFiles::read(processFolder(pid) + "/stat", 4096);
    return contents ? parseStat(*contents) : std::nullopt;
}

// True when the process read before is still there, the same process (its id was not reused)
// and no zombie: what was read in between belongs to it.
bool isStillLive(std::int32_t pid, const ProcessStat& before) {
    std::optional<ProcessStat> after = readStat(pid);
    return after && !after->isZombie() && after->startTicks == before.startTicks;
}

// The boot time of /proc/stat: the moment tick 0 of the start times stands for.
std::optional<Date> bootTime() {
    std::optional<std::string> contents = ProcFiles::read("/proc/stat", 1024 * 1024);
    if (!contents) {
        return std::nullopt;
    }
    std::string_view text = *contents;
    std::size_t line = text.find("\nbtime ");
    if (line == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = text.substr(line + 7);
    value = value.substr(0, value.find('\n'));
    auto seconds = parseNumber<std::int64_t>(value);
    if (!seconds) {
        return std::nullopt;
    }
    return Date(std::chrono::seconds(*seconds));
}

Date dateOfTicks(Date boot, std::uint64_t ticks) {
    static const auto ticksPerSecond = static_cast<std::uint64_t>(std::max(1L, ::sysconf(_SC_CLK_TCK)));
    auto whole = std::chrono::seconds(ticks / ticksPerSecond);
    auto part = std::chrono::nanoseconds((ticks % ticksPerSecond) * 1'000'000'000ULL / ticksPerSecond);
    return boot + std::chrono::duration_cast<Date::duration>(whole + part);
}

// The ids of /proc's numbered entries: one for each process (threads other than a process's
// first are not listed there).
std::vector<std::int32_t> liveProcessIDs() {
    static const fs::path procFolder = "/proc";
    OpenDirectory directory(::opendir(procFolder.c_str()));
    if (!directory) {
        throw SystemError("opendir", procFolder, errno);
    }
    std::vector<std::int32_t> pids;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            break;
        }
        if (auto pid = parseNumber<std::int32_t>(entry->d_name); pid && *pid > 0) {
            pids.push_back(*pid);
        }
    }
    if (errno != 0) {
        throw SystemError("readdir", procFolder, errno);
    }
    return pids;
}

std::optional<std::filesystem::path> workingDirectory(std::int32_t pid) {
    int error = 0;
    std::optional<std::string> target = linkTarget(processFolder(pid) + "/cwd", error);
    if (!target || target->empty()) {
        return std::nullopt;
    }
    return asFolderPath(*target);
}

std::optional<std::string> executablePath(std::int32_t pid) {
    std::string folder = processFolder(pid);
    int error = 0;
    if (std::optional<std::string> target = linkTarget(folder + "/exe", error)) {
        return target;
    }
    if (error != ENOENT) {
        return std::nullopt;
    }
    // No program file to show (the process is ending): the path it was started by, when that
    // was a full path.
    std::optional<std::string> commandLine = ProcFiles::read(folder + "/cmdline", argumentAreaLimit);
    if (!commandLine) {
        return std::nullopt;
    }
    std::string first = commandLine->substr(0, commandLine->find('\0'));
    if (!first.starts_with('/')) {
        return std::nullopt;
    }
    return first;
}

// The regular files that still have a name, behind the descriptors of one process. A process
// that is gone, or that ends while its descriptors are listed, has none.
std::vector<std::string> openFilePaths(std::int32_t pid, bool reportingFailure) {
    std::optional<ProcessStat> before = readStat(pid);
    if (!before) {
        return {};
    }
    fs::path folder = processFolder(pid) + "/fd";
    OpenDirectory directory(::opendir(folder.c_str()));
    if (!directory) {
        if (errno == ENOENT || errno == ESRCH || !reportingFailure) {
            return {};
        }
        throw SystemError("opendir", folder, errno);
    }
    std::vector<std::string> paths;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            break;
        }
        if (!parseNumber<int>(entry->d_name)) {
            continue;
        }
        std::string link = folder.string() + "/" + entry->d_name;
        struct stat status {};
        if (::stat(link.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink == 0) {
            continue;
        }
        int error = 0;
        if (std::optional<std::string> target = readLink(link, error); target && target->starts_with('/')) {
            paths.push_back(std::move(*target));
        }
    }
    int readError = errno;
    if (!isStillLive(pid, *before) || readError == ENOENT || readError == ESRCH) {
        return {};
    }
    if (readError != 0) {
        if (!reportingFailure) {
            return {};
        }
        throw SystemError("readdir", folder, readError);
    }
    return paths;
}

}  // namespace

bool SystemProcessInspector::nameMatches(std::string_view path, const std::set<std::string>& names) {
    if (names.empty()) {
        return false;
    }
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (!component.empty() && names.find(std::string(component)) != names.end()) {
            return true;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return false;
}

std::vector<std::string> SystemProcessInspector::argumentsInCommandLine(std::string_view contents) {
    std::vector<std::string> words;
    while (!contents.empty()) {
        std::size_t end = contents.find('\0');
        words.push_back(text::validUtf8(contents.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        contents.remove_prefix(end + 1);
    }
    return words;
}

std::vector<RunningProcess> SystemProcessInspector::processes(const std::set<std::string>& names) const {
    if (names.empty()) {
        return {};
    }
    std::vector<std::int32_t> pids = liveProcessIDs();
    std::optional<Date> boot = bootTime();
    std::vector<RunningProcess> found;
    for (std::int32_t pid : pids) {
        std::optional<std::string> path = executablePath(pid);
        if (!path || !nameMatches(*path, names)) {
            continue;
        }
        RunningProcess process;
        process.pid = pid;
        process.executable = fs::path(*path);
        process.workingDirectory = workingDirectory(pid);
        std::optional<ProcessStat> stat = readStat(pid);
        if (stat) {
            process.parent = stat->parent;
            if (boot) {
                process.startedAt = dateOfTicks(*boot, stat->startTicks);
            }
            // A process that ended while it was read is no longer live; one whose id was taken
            // by another process meanwhile would mix two processes' fields.
            std::optional<ProcessStat> after = readStat(pid);
            if (!after || after->startTicks != stat->startTicks) {
                continue;
            }
        }
        found.push_back(std::move(process));
    }
    return found;
}

std::vector<fs::path> SystemProcessInspector::openFiles(std::int32_t pid, bool includingDescendants) const {
    std::vector<fs::path> answer;
    std::unordered_set<std::string> seen;
    auto take = [&](std::vector<std::string> paths) {
        for (std::string& path : paths) {
            if (seen.insert(path).second) {
                answer.emplace_back(std::move(path));
            }
        }
    };
    take(openFilePaths(pid, true));
    if (includingDescendants) {
        for (std::int32_t descendant : descendants(pid)) {
            take(openFilePaths(descendant, false));
        }
    }
    return answer;
}

std::vector<std::int32_t> SystemProcessInspector::descendants(std::int32_t pid) const {
    return descendantsOfAny({pid});
}

std::vector<std::int32_t> SystemProcessInspector::descendantsOfAny(const std::set<std::int32_t>& pids) const {
    if (pids.empty()) {
        return {};
    }
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    for (std::int32_t pid : liveProcessIDs()) {
        std::optional<ProcessStat> stat = readStat(pid);
        if (stat && stat->parent != pid) {
            children[stat->parent].push_back(pid);
        }
    }
    std::set<std::int32_t> seen = pids;
    std::deque<std::int32_t> queue;
    for (std::int32_t root : pids) {
        const auto& rootChildren = children[root];
        queue.insert(queue.end(), rootChildren.begin(), rootChildren.end());
    }
    std::vector<std::int32_t> answer;
    while (!queue.empty()) {
        std::int32_t pid = queue.front();
        queue.pop_front();
        if (!seen.insert(pid).second) {
            continue;
        }
        answer.push_back(pid);
        const auto& grandchildren = children[pid];
        queue.insert(queue.end(), grandchildren.begin(), grandchildren.end());
    }
    return answer;
}

std::optional<Date> SystemProcessInspector::startTime(std::int32_t pid) const {
    std::optional<ProcessStat> stat = readStat(pid);
    if (!stat || stat->isZombie()) {
        return std::nullopt;
    }
    std::optional<Date> boot = bootTime();
    if (!boot) {
        return std::nullopt;
    }
    return dateOfTicks(*boot, stat->startTicks);
}

std::optional<std::int32_t> SystemProcessInspector::parent(std::int32_t pid) const {
    std::optional<ProcessStat> stat = readStat(pid);
    if (!stat || stat->parent == 0) {
        return std::nullopt;
    }
    return stat->parent;
}

std::optional<std::uint64_t> SystemProcessInspector::startTicks(std::int32_t pid) const {
    std::optional<ProcessStat> stat = readStat(pid);
    // A zombie has ended: its ticks would vouch for a process that no longer runs (an agent
    // whose tmux has not reaped it yet would pass for a copy of its conversation running on).
    if (!stat || stat->isZombie()) {
        return std::nullopt;
    }
    return stat->startTicks;
}

std::optional<std::vector<std::string>> SystemProcessInspector::arguments(std::int32_t pid) const {
    std::optional<ProcessStat> before = readStat(pid);
    if (!before || before->isZombie()) {
        return std::nullopt;
    }
    std::optional<std::string> contents = ProcFiles::read(processFolder(pid) + "/cmdline", argumentAreaLimit);
    // A process that is ending or between two programs shows an empty argument area, as kernel
    // threads do; only a process still there afterwards vouches for what was read.
    if (!contents || contents->empty() || !isStillLive(pid, *before)) {
        return std::nullopt;
    }
    return argumentsInCommandLine(*contents);
}

}  // namespace kestrow
