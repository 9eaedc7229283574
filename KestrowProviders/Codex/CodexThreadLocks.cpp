/*
 * Finds which Codex threads are being written by looking at the files that running processes hold
 * open. survey lists the program's processes, gathers the open files of each and of its
 * descendants, and reads every lock file in the lock folder as a thread id. A rollout open in the
 * same process then tells the thread's activity. Failures are graded: without the folder, the
 * process list or an answering computer the survey is unavailable, while a process whose files
 * could not be listed only makes the coverage partial.
 */
#include "KestrowProviders/Codex/CodexThreadLocks.h"

#include "KestrowBase/Uuid.h"
#include "KestrowModel/FilePathText.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace kestrow {

namespace {

// Bounds the climb through parents, so that even a chain of process ids that loops comes to an
// end.
constexpr int ancestorLimit = 64;

}  // namespace

LiveSessionSurvey CodexThreadLocks::survey(const std::set<std::string>& processesNamed) const {
    try {
        (void)fileSystem->contentsOfDirectory(directory);
    } catch (const std::exception&) {
        return LiveSessionSurvey::unavailable("Codex keeps no register of which threads are being written");
    }
    std::vector<RunningProcess> processes;
    try {
        processes = programProcesses(processesNamed);
    } catch (const std::exception&) {
        return LiveSessionSurvey::unavailable("Running Codex processes could not be listed");
    }
    const int processCount = static_cast<int>(processes.size());

    // The processes found are the roots: what a descendant holds open is credited to the nearest
    // of them.
    std::set<std::int32_t> roots;
    for (const auto& process : processes) roots.insert(process.pid);

    std::vector<std::int32_t> descendants;
    if (!roots.empty()) {
        try {
            descendants = inspector->descendantsOfAny(roots);
        } catch (const std::exception&) {
            // Without the descendants no process counts as read: for three processes the coverage
            // is partial with 3 of 3 unread.
            return LiveSessionSurvey{{}, LiveSessionSurvey::Coverage::partial(processCount, processCount)};
        }
    }

    // Each root's own open files first, then those of the descendants it is the nearest root of.
    std::map<std::int32_t, std::vector<std::filesystem::path>> openFiles;
    for (std::int32_t root : roots) {
        try {
            // A root whose files cannot be listed gets no entry, and the missing entry is what
            // later counts it as unread. An empty list is different: that process was read and
            // holds no lock.
            openFiles.emplace(root, inspector->openFiles(root, false));
        } catch (const std::exception&) {
        }
    }
    for (std::int32_t descendant : descendants) {
        // A root started by another root has its own entry already; adding its files to the other
        // would report its threads twice.
        if (roots.contains(descendant)) continue;
        const auto root = nearestRoot(descendant, roots);
        if (!root) continue;
        auto entry = openFiles.find(*root);
        if (entry == openFiles.end()) continue;
        try {
            const auto files = inspector->openFiles(descendant, false);
            entry->second.insert(entry->second.end(), files.begin(), files.end());
        } catch (const std::exception&) {
        }
    }

    const std::string lockFolder = comparable(directory);
    std::map<std::string, bool> inLockFolder;  // by parent path: resolving is a system call per piece
    auto isLockFolder = [&](const std::filesystem::path& parent) {
        auto [known, inserted] = inLockFolder.try_emplace(parent.string(), false);
        if (inserted) known->second = comparable(parent) == lockFolder;
        return known->second;
    };

    std::vector<LiveSessionRecord> records;
    std::set<std::filesystem::path> inUse;
    int unread = 0;
    for (const auto& process : processes) {
        auto entry = openFiles.find(process.pid);
        if (entry == openFiles.end()) {
            ++unread;
            continue;
        }
        const auto& files = entry->second;
        std::vector<ProviderSessionID> threads;
        for (const auto& file : files) {
            if (!isLockFolder(file.parent_path())) continue;
            auto thread = threadID(file);
            // Root and descendant may hold the same lock open, and their files are merged, so a
            // thread is taken once per process.
            if (thread && std::find(threads.begin(), threads.end(), *thread) == threads.end()) {
                threads.push_back(std::move(*thread));
            }
        }
        for (const auto& thread : threads) {
            LiveSessionRecord record;
            record.pid = process.pid;
            record.processStartedAt = process.startedAt;
            record.processStartTicks = inspector->startTicks(process.pid);
            record.sessionID = thread;
            record.workingDirectory = process.workingDirectory;
            // The rollout is sought only among this process's own gathered files. A thread whose
            // lock is open but whose rollout is not still gets a record, without an activity.
            if (auto rolloutURL = rollout(thread, files)) {
                inUse.insert(*rolloutURL);
                record.reportedActivity = activity(*rolloutURL, process.startedAt);
            }
            records.push_back(std::move(record));
        }
    }

    // Has to follow the loop, which fills inUse with the rollouts this survey met.
    turns->retain(inUse);
    std::stable_sort(records.begin(), records.end(), [](const LiveSessionRecord& a, const LiveSessionRecord& b) {
        if (a.pid != b.pid) return a.pid < b.pid;
        return a.sessionID.value_or("") < b.sessionID.value_or("");
    });

    // Asked after the last question to the inspector, so that lists gathered while the computer
    // was not answering are thrown away instead of passing for an empty survey.
    if (!inspector->isAnswering()) {
        return LiveSessionSurvey::unavailable("The computer has not answered recently, so what runs there is not known");
    }
    const auto coverage = unread == 0 ? LiveSessionSurvey::Coverage::complete()
                                      : LiveSessionSurvey::Coverage::partial(unread, processCount);
    return LiveSessionSurvey{std::move(records), coverage};
}

// Finds the processes that run under one of the names, then those of a script runner whose
// arguments show that it runs a script of such a name. `listed` keeps a process found both ways
// from appearing twice.
std::vector<RunningProcess> CodexThreadLocks::programProcesses(const std::set<std::string>& names) const {
    std::vector<RunningProcess> processes = inspector->processes(names);
    std::set<std::int32_t> listed;
    for (const auto& process : processes) listed.insert(process.pid);

    const std::set<std::string> runners(std::begin(scriptRunnerNames), std::end(scriptRunnerNames));
    for (auto& runner : inspector->processes(runners)) {
        if (listed.contains(runner.pid)) continue;
        const auto arguments = inspector->arguments(runner.pid);
        if (arguments && runsScript(*arguments, names)) {
            listed.insert(runner.pid);
            processes.push_back(std::move(runner));
        }
    }
    return processes;
}

// Only the first argument after the runner that does not begin with a dash decides. For "node",
// "--flag", "codex.js" the first is passed over as the runner, the second as an option, and
// "codex.js" is cut to "codex" and looked up.
bool CodexThreadLocks::runsScript(const std::vector<std::string>& arguments, const std::set<std::string>& programs) {
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.starts_with('-')) continue;
        std::string script = FilePathText::name(argument);
        if (script.ends_with(".js")) script.resize(script.size() - 3);
        return programs.contains(script);
    }
    return false;
}

std::optional<ReportedActivity> CodexThreadLocks::activity(const std::filesystem::path& rolloutURL,
                                                           std::optional<Date> processStartedAt) const {
    const auto reading = turns->turn(rolloutURL, *fileSystem);
    // Without a primary reading no activity is reported, which leaves the thread's record in the
    // survey.
    if (!reading || !reading->isPrimary) return std::nullopt;
    std::optional<Date> start;
    if (processStartedAt) {
        // The start is shifted by startMayReadEarlyBy before it is compared; an unknown start is
        // passed on as none.
        start = *processStartedAt + std::chrono::duration_cast<Date::duration>(seconds(startMayReadEarlyBy));
    }
    return reading->turn.activity(start);
}

// Climbs from the parent, never testing the process itself. If 900 is a child of 850, 850 of 700,
// and 700 is a root, then 850 is tested first and 700 returned. The climb stops at ids below 2, at
// a process without a known parent, or at the limit.
std::optional<std::int32_t> CodexThreadLocks::nearestRoot(std::int32_t pid, const std::set<std::int32_t>& roots) const {
    std::optional<std::int32_t> current = inspector->parent(pid);
    for (int tested = 0; current && *current >= 2 && tested < ancestorLimit; ++tested) {
        if (roots.contains(*current)) return current;
        current = inspector->parent(*current);
    }
    return std::nullopt;
}

// One folder can be spelled in several ways, so both sides of a comparison must come through here.
// When links are not to be resolved, or resolving fails, the path is tidied as text alone.
std::string CodexThreadLocks::comparable(const std::filesystem::path& folder) const {
    if (!resolvesPaths) return textualPath(folder.string());
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) return textualPath(folder.string());
    return FilePathText::trimmed(resolved.native());
}

std::optional<std::filesystem::path> CodexThreadLocks::rollout(const ProviderSessionID& thread,
                                                               const std::vector<std::filesystem::path>& among) {
    // The dash makes the id a whole piece of the name, after whatever stands between "rollout-"
    // and it.
    const std::string ending = "-" + thread + ".jsonl";
    for (const auto& url : among) {
        const std::string name = url.filename().string();
        if (name.starts_with("rollout-") && name.ends_with(ending)) return url;
    }
    return std::nullopt;
}

// Works on the text without asking the file system: "/a/./b//../c/" becomes "/a/c". A ".." at the
// top is dropped, and the result always begins with a slash, so "a/b" becomes "/a/b" and an empty
// path "/".
std::string CodexThreadLocks::textualPath(std::string_view path) {
    std::vector<std::string_view> kept;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view piece = path.substr(0, slash);
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    std::string joined;
    for (std::string_view piece : kept) {
        joined += '/';
        joined += piece;
    }
    return joined.empty() ? "/" : joined;
}

// A lock's name without ".lock" must be a UUID; it is returned as spelled, since rollout looks for
// that very text in file names.
std::optional<ProviderSessionID> CodexThreadLocks::threadID(const std::filesystem::path& lock) {
    if (lock.extension() != ".lock") return std::nullopt;
    std::string stem = lock.stem().string();
    if (!Uuid::parse(stem)) return std::nullopt;
    return stem;
}

}  // namespace kestrow
