/*
 * Answers questions about a machine's processes from the last tables handed to record, without
 * asking the machine. record replaces the whole reading, noteIncompleteTick ages it and clear
 * drops it; a query copies the tables under lock_ and then works on its copy unlocked. processes,
 * openFiles and descendants throw when the reading is missing or too old, while the single-process
 * queries return nothing or false, which looks the same as an unknown pid. The start clock is set
 * apart from the readings and outlives both record and clear.
 */
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"

#include "KestrowCore/Tmux/CodexService.h"
#include "KestrowModel/RemoteError.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

// Linux adds this mark to the executable link of a running program whose file has been removed.
// The leading space belongs to it.
constexpr std::string_view deletedMark = " (deleted)";

// Cuts at spaces only; quotes and tabs stay inside the words. A failed find is capped to the
// text's size, so the last word is taken and start then passes the end: "a  b" gives "a" and "b",
// and an empty text gives no words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) result.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The pointers reach into the given tables, which must outlive the list. Sorting by pid gives the
// queries a fixed order that does not hang on how the map iterates.
std::vector<const RemoteAgent*> byPid(const RemoteWatchTables& tables) {
    std::vector<const RemoteAgent*> agents;
    for (const auto& [pid, agent] : tables.agents) agents.push_back(&agent);
    std::stable_sort(agents.begin(), agents.end(), [](const RemoteAgent* a, const RemoteAgent* b) { return a->pid < b->pid; });
    return agents;
}

const RemoteAgent* agentOf(const RemoteWatchTables& tables, std::int32_t pid) {
    const auto found = tables.agents.find(pid);
    return found == tables.agents.end() ? nullptr : &found->second;
}

RemoteError notCurrent() {
    return RemoteError::unreachable("the computer has not answered completely for more than three ticks");
}

}  // namespace

RemoteProcessSnapshot::RemoteProcessSnapshot(std::shared_ptr<const ContinuousClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemContinuousClock>()) {}

void RemoteProcessSnapshot::setStartClock(const RemoteConnectReport& report) {
    // Starts as unknown, so a report from another kind of system, or a Linux one lacking the boot
    // time or the tick rate, also wipes a clock set earlier.
    StartClock clock;
    if (report.system.kind == RemoteConnectReport::System::Kind::darwin) {
        clock.kind = StartClock::Kind::wallClock;
    } else if (report.system.kind == RemoteConnectReport::System::Kind::linux && report.bootTime && report.clockTicks) {
        clock = StartClock{StartClock::Kind::ticks, *report.bootTime, *report.clockTicks};
    }
    std::lock_guard guard(lock_);
    startClock_ = clock;
}

// The instant must come from the same clock as clock_, since current subtracts the two. A new
// reading also starts the count of incomplete ticks at zero.
void RemoteProcessSnapshot::record(RemoteWatchTables tables, ContinuousClock::Instant at, Duration interval) {
    std::lock_guard guard(lock_);
    reading_ = Reading{std::move(tables), at, interval, 0};
}

void RemoteProcessSnapshot::noteIncompleteTick() {
    std::lock_guard guard(lock_);
    if (reading_) ++reading_->incompleteSince;
}

void RemoteProcessSnapshot::clear() {
    std::lock_guard guard(lock_);
    reading_.reset();
}

std::optional<RemoteWatchTables> RemoteProcessSnapshot::current() const {
    // Read before the lock is taken, so a record slipping in between can lie ahead of it. The
    // ratio is then negative, and the maximum below lifts the age back to the count of incomplete
    // ticks.
    const ContinuousClock::Instant now = clock_->now();
    std::lock_guard guard(lock_);
    if (!reading_) return std::nullopt;
    const double ratio = std::chrono::duration<double>(now - reading_->at).count() /
                         std::chrono::duration<double>(reading_->interval).count();
    // The cast drops the fraction, so a reading serves until a fourth full interval has passed.
    // With an interval of 2 s, 7 s gives 3.5, cut to 3, which still answers; 8 s gives 4, which
    // does not. Four incomplete ticks end it just as well, however little time has passed.
    const std::int64_t age = std::max(reading_->incompleteSince, static_cast<std::int64_t>(ratio));
    if (age > ageLimit) return std::nullopt;
    return reading_->tables;
}

RemoteWatchTables RemoteProcessSnapshot::currentOrThrow() const {
    auto tables = current();
    if (!tables) throw notCurrent();
    return std::move(*tables);
}

RemoteProcessSnapshot::StartClock RemoteProcessSnapshot::startClock() const {
    std::lock_guard guard(lock_);
    return startClock_;
}

// Prefers the reported executable. Failing that, the first word of the command line counts only if
// it is absolute, as a bare name does not tell where the program lies.
std::optional<std::string> RemoteProcessSnapshot::executablePath(const RemoteAgent& agent) {
    if (agent.executable && !agent.executable->empty()) {
        std::string path = *agent.executable;
        if (path.ends_with(deletedMark)) path.resize(path.size() - deletedMark.size());
        return path;
    }
    if (agent.arguments) {
        const auto split = words(*agent.arguments);
        if (!split.empty() && split.front().starts_with("/")) return split.front();
    }
    return std::nullopt;
}

std::optional<std::string> RemoteProcessSnapshot::firstArgument(const RemoteAgent& agent) {
    if (!agent.arguments) return std::nullopt;
    const auto split = words(*agent.arguments);
    if (split.empty()) return std::nullopt;
    return split.front();
}

std::vector<std::string> RemoteProcessSnapshot::paths(const RemoteAgent& agent) {
    std::vector<std::string> result;
    if (auto path = executablePath(agent)) result.push_back(std::move(*path));
    if (auto first = firstArgument(agent)) result.push_back(std::move(*first));
    return result;
}

std::optional<std::vector<std::string>> RemoteProcessSnapshot::argumentWords(const RemoteAgent& agent) {
    if (!agent.arguments || agent.arguments->empty()) return std::nullopt;
    const std::string& arguments = *agent.arguments;
    const auto executable = executablePath(agent);
    // A plain split would break a program path that holds spaces: "/opt/My App/run -v" must give
    // "/opt/My App/run" and "-v". The path has to be the whole line or be followed by a space, so
    // "/opt/My App/runner" is not mistaken for it.
    if (executable && executable->find(' ') != std::string::npos &&
        (arguments == *executable || arguments.starts_with(*executable + " "))) {
        std::vector<std::string> result{*executable};
        for (auto& word : words(std::string_view(arguments).substr(executable->size()))) result.push_back(std::move(word));
        return result;
    }
    return words(arguments);
}

bool RemoteProcessSnapshot::isCodexAppServer(const RemoteAgent& agent) {
    const auto argumentList = argumentWords(agent);
    return argumentList && CodexService::isService(*argumentList);
}

// Ancestors run from the parent outwards. An agent counts if a root is among them, and the
// processes between the two are taken along.
std::vector<std::int32_t> RemoteProcessSnapshot::descendants(const std::vector<std::int32_t>& roots,
                                                             const RemoteWatchTables& tables) {
    const std::set<std::int32_t> rootSet(roots.begin(), roots.end());
    // Starting with the roots keeps them out of the result, even a root that lies below another
    // one. It also drops processes that several agents' chains share.
    std::set<std::int32_t> seen = rootSet;
    std::vector<std::int32_t> result;
    for (const RemoteAgent* agent : byPid(tables)) {
        const auto& ancestors = agent->ancestors;
        // The farthest ancestor first, so the chain reaches up to the highest root it holds.
        std::optional<std::size_t> rootAt;
        for (std::size_t index = ancestors.size(); index-- > 0;) {
            if (rootSet.contains(ancestors[index])) {
                rootAt = index;
                break;
            }
        }
        if (!rootAt) continue;
        std::vector<std::int32_t> chain{agent->pid};
        // Walks from just below the root back towards the agent. For root 10 and agent 40 with
        // ancestors 30, 20, 10, 1, rootAt is 2 and the chain is 40, 20, 30.
        for (std::size_t index = *rootAt; index-- > 0;) chain.push_back(ancestors[index]);
        for (std::int32_t pid : chain) {
            if (seen.insert(pid).second) result.push_back(pid);
        }
    }
    return result;
}

std::optional<Date> RemoteProcessSnapshot::startOf(const RemoteAgent& agent, const StartClock& clock) {
    if (!agent.startTicks) return agent.startedAt;
    // Ticks mean nothing without a boot time and a rate, and the check on perSecond keeps the
    // division below from zero. With boot time 1000 and 100 ticks per second, 250 ticks give
    // second 1002.5.
    if (clock.kind != StartClock::Kind::ticks || clock.perSecond < 1) return std::nullopt;
    const double seconds = static_cast<double>(clock.bootTime) +
                           static_cast<double>(*agent.startTicks) / static_cast<double>(clock.perSecond);
    // Ticks far apart, or a boot time far off, may give a start no date holds.
    return checkedDateFromSecondsSince1970(seconds);
}

std::vector<RunningProcess> RemoteProcessSnapshot::processes(const std::set<std::string>& names) const {
    const RemoteWatchTables tables = currentOrThrow();
    const StartClock clock = startClock();
    std::vector<RunningProcess> result;
    // Comes after currentOrThrow, so a view that is too old throws even when no names are asked
    // for.
    if (names.empty()) return result;
    for (const RemoteAgent* agent : byPid(tables)) {
        const auto agentPaths = paths(*agent);
        // A name must equal a whole path component, case included, but may be a folder: "codex"
        // matches "/opt/codex/bin/node" and not "/opt/codex-old/node".
        const bool matches = std::any_of(agentPaths.begin(), agentPaths.end(), [&](const std::string& path) {
            const auto parts = components(path);
            return std::any_of(parts.begin(), parts.end(), [&](const std::string& part) { return names.contains(part); });
        });
        if (!matches) continue;
        RunningProcess process{agent->pid, agent->parent};
        if (auto path = executablePath(*agent)) process.executable = std::filesystem::path(*path);
        // Joining an empty path adds a trailing separator, so "/home/a" becomes "/home/a/".
        if (agent->workingDirectory) process.workingDirectory = std::filesystem::path(*agent->workingDirectory) / "";
        process.startedAt = startOf(*agent, clock);
        result.push_back(std::move(process));
    }
    return result;
}

std::vector<std::filesystem::path> RemoteProcessSnapshot::openFiles(std::int32_t pid, bool includingDescendants) const {
    const RemoteWatchTables tables = currentOrThrow();
    // Only the asked process's own unreadable files raise an error. With descendants included, one
    // of them that could not be read adds just what the tables hold for it, so the list may be
    // partial.
    if (const RemoteAgent* agent = agentOf(tables, pid); agent && agent->openFilesUnreadable) {
        throw RemoteError::unreadable("the computer does not let this account read process " + std::to_string(pid) +
                                      "'s open files");
    }
    std::vector<std::int32_t> walk{pid};
    if (includingDescendants) {
        const auto below = descendants(std::vector<std::int32_t>{pid}, tables);
        walk.insert(walk.end(), below.begin(), below.end());
    }
    std::set<std::string> given;
    std::vector<std::filesystem::path> result;
    for (std::int32_t process : walk) {
        const auto found = tables.openFiles.find(process);
        if (found == tables.openFiles.end()) continue;
        // A set iterates in ascending text order.
        for (const std::string& path : found->second) {
            if (given.insert(path).second) result.emplace_back(path);
        }
    }
    return result;
}

std::vector<std::int32_t> RemoteProcessSnapshot::descendants(std::int32_t pid) const {
    return descendants(std::vector<std::int32_t>{pid}, currentOrThrow());
}

std::vector<std::int32_t> RemoteProcessSnapshot::descendantsOfAny(const std::set<std::int32_t>& pids) const {
    // Returns before the tables are asked for, so an empty set does not throw even when the view
    // is too old.
    if (pids.empty()) return {};
    return descendants(std::vector<std::int32_t>(pids.begin(), pids.end()), currentOrThrow());
}

std::optional<Date> RemoteProcessSnapshot::startTime(std::int32_t pid) const {
    const auto tables = current();
    if (!tables) return std::nullopt;
    const RemoteAgent* agent = agentOf(*tables, pid);
    if (!agent) return std::nullopt;
    return startOf(*agent, startClock());
}

std::optional<std::int32_t> RemoteProcessSnapshot::parent(std::int32_t pid) const {
    const auto tables = current();
    if (!tables) return std::nullopt;
    if (const RemoteAgent* agent = agentOf(*tables, pid)) return agent->parent;
    // An ancestor that is no agent has no entry of its own, but its parent is the next pid in a
    // chain that holds it: with ancestors 30, 20, 1 the parent of 30 is 20. The first such chain,
    // by lowest agent pid, decides; if the pid is its last element, the parent is unknown.
    for (const RemoteAgent* agent : byPid(*tables)) {
        const auto& ancestors = agent->ancestors;
        const auto found = std::find(ancestors.begin(), ancestors.end(), pid);
        if (found == ancestors.end()) continue;
        if (found + 1 == ancestors.end()) return std::nullopt;
        return *(found + 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> RemoteProcessSnapshot::startTicks(std::int32_t pid) const {
    const auto tables = current();
    if (!tables) return std::nullopt;
    const RemoteAgent* agent = agentOf(*tables, pid);
    return agent ? agent->startTicks : std::nullopt;
}

std::optional<std::vector<std::string>> RemoteProcessSnapshot::arguments(std::int32_t pid) const {
    const auto tables = current();
    if (!tables) return std::nullopt;
    const RemoteAgent* agent = agentOf(*tables, pid);
    return agent ? argumentWords(*agent) : std::nullopt;
}

bool RemoteProcessSnapshot::isCodexAppServer(std::int32_t pid) const {
    const auto tables = current();
    if (!tables) return false;
    const RemoteAgent* agent = agentOf(*tables, pid);
    return agent && isCodexAppServer(*agent);
}

}  // namespace kestrow
