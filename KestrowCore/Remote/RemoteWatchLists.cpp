#include "KestrowCore/Remote/RemoteWatchLists.h"

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace kestrow {

namespace {

constexpr Duration listWriteTimeout = std::chrono::seconds(20);
constexpr std::int64_t listWriteOutputLimit = 4096;
constexpr int rewriteAfterBehind = 3;

bool isCarried(const std::string& path) {
    return path.starts_with("/") && path.find_first_of("\t\n\r") == std::string::npos;
}

// The next generation an earlier run of this program left in the file; none when unreadable.
std::optional<std::uint64_t> storedGeneration(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string text;
    if (!stream || !std::getline(stream, text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<RemoteWatchLists> RemoteWatchLists::make(Tuning tuning, std::shared_ptr<const ContinuousClock> clock,
                                                         std::optional<std::filesystem::path> generationFile,
                                                         std::optional<std::uint64_t> firstGeneration) {
    std::uint64_t first = firstGeneration ? *firstGeneration : Tuning::firstGeneration(std::chrono::system_clock::now());
    if (generationFile) {
        if (const auto stored = storedGeneration(*generationFile)) first = std::max(first, *stored);
    }
    first = std::max<std::uint64_t>(first, 1);
    if (!clock) clock = std::make_shared<SystemContinuousClock>();
    return std::shared_ptr<RemoteWatchLists>(
        new RemoteWatchLists(std::move(tuning), std::move(clock), std::move(generationFile), first));
}

RemoteWatchLists::RemoteWatchLists(Tuning tuning, std::shared_ptr<const ContinuousClock> clock,
                                   std::optional<std::filesystem::path> generationFile, std::uint64_t firstGeneration)
    : tuning_(std::move(tuning)), clock_(std::move(clock)), generationFile_(std::move(generationFile)),
      firstGeneration_(firstGeneration), nextGeneration_(firstGeneration) {}

RemoteWatchLists::~RemoteWatchLists() {
    std::vector<Task> loops;
    {
        std::lock_guard guard(lock_);
        loops = std::move(loops_);
    }
    // Cancelled and waited for, so no write loop sleeps on the clock after the lists are gone.
    for (Task& loop : loops) loop.cancel();
}

std::vector<std::string> RemoteWatchLists::ordered(const std::set<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const std::string& path : paths) keyed.emplace_back(text::canonicalComposed(path), path);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> result;
    for (auto& [key, path] : keyed) result.push_back(std::move(path));
    return result;
}

std::vector<std::string> RemoteWatchLists::change(List list, const std::vector<std::string>& paths, bool adding) {
    std::vector<std::string> carried;
    for (const std::string& path : paths) {
        std::string trimmed = FilePathText::trimmed(path);
        if (isCarried(trimmed)) carried.push_back(std::move(trimmed));
    }
    if (adding && carried.size() < paths.size()) {
        Log::remote.notice("{} paths a watch list cannot carry were left out", paths.size() - carried.size());
    }
    std::lock_guard guard(lock_);
    auto& map = counts(list);
    bool listChanged = false;
    for (const std::string& path : carried) {
        if (adding) {
            listChanged = ++map[path] == 1 || listChanged;
            continue;
        }
        const auto found = map.find(path);
        if (found == map.end()) continue;
        if (--found->second == 0) {
            map.erase(found);
            listChanged = true;
        }
    }
    if (listChanged) {
        dirty_.insert(list);
        scheduleWrite(false);
    }
    return carried;
}

std::vector<std::string> RemoteWatchLists::retainFolders(const std::vector<std::string>& folders) {
    return change(List::dirs, folders, true);
}
std::vector<std::string> RemoteWatchLists::retainFiles(const std::vector<std::string>& files) {
    return change(List::files, files, true);
}
void RemoteWatchLists::releaseFolders(const std::vector<std::string>& folders) { change(List::dirs, folders, false); }
void RemoteWatchLists::releaseFiles(const std::vector<std::string>& files) { change(List::files, files, false); }

void RemoteWatchLists::setSlow(const std::string& folder, bool slow) {
    std::lock_guard guard(lock_);
    const bool changed = slow ? slow_.insert(folder).second : slow_.erase(folder) > 0;
    if (!changed || !folderCounts_.contains(folder)) return;
    dirty_.insert(List::dirs);
    scheduleWrite(false);
}

bool RemoteWatchLists::isSlow(const std::string& folder) const {
    std::lock_guard guard(lock_);
    return slow_.contains(folder);
}

bool RemoteWatchLists::isAuthoritative(const std::string& folder, std::uint64_t echoed) const {
    std::lock_guard guard(lock_);
    const auto found = addedIn_.find(FilePathText::trimmed(folder));
    return found != addedIn_.end() && echoed >= found->second;
}

std::set<std::string> RemoteWatchLists::folders() const {
    std::lock_guard guard(lock_);
    std::set<std::string> result;
    for (const auto& [path, count] : folderCounts_) result.insert(path);
    return result;
}

std::set<std::string> RemoteWatchLists::files() const {
    std::lock_guard guard(lock_);
    std::set<std::string> result;
    for (const auto& [path, count] : fileCounts_) result.insert(path);
    return result;
}

RemoteWatchLists::Generations RemoteWatchLists::generations(List list) const {
    std::lock_guard guard(lock_);
    Generations result;
    if (const auto found = lastEchoed_.find(list); found != lastEchoed_.end()) result.echoed = found->second;
    if (const auto found = written_.find(list); found != written_.end()) result.written = found->second.first;
    return result;
}

void RemoteWatchLists::connected(std::shared_ptr<RemoteRunning> remote, const std::optional<std::string>& runtimeFolder) {
    std::lock_guard guard(lock_);
    ++session_;
    behind_.clear();
    lastEchoed_.clear();
    if (!runtimeFolder || !runtimeFolder->starts_with("/")) {
        target_.reset();
        Log::remote.error("a machine's watch lists have no runtime folder there; its files are not watched");
        return;
    }
    target_ = Target{std::move(remote), FilePathText::trimmed(*runtimeFolder), session_};
    dirty_.clear();
    for (List list : {List::dirs, List::files}) {
        if (written_.contains(list) || !counts(list).empty()) dirty_.insert(list);
    }
    scheduleWrite(true);
}

void RemoteWatchLists::disconnected() {
    std::lock_guard guard(lock_);
    ++session_;
    target_.reset();
    writer_ = 0;
    lastEchoed_.clear();
}

void RemoteWatchLists::noteEchoed(std::uint64_t dirs, std::uint64_t files) {
    std::lock_guard guard(lock_);
    for (const auto& [list, echoed] : {std::pair{List::dirs, dirs}, std::pair{List::files, files}}) {
        lastEchoed_[list] = echoed;
        const auto written = written_.find(list);
        if (written == written_.end() || echoed >= written->second.first) {
            behind_[list] = 0;
            continue;
        }
        if (++behind_[list] < rewriteAfterBehind || dirty_.contains(list)) continue;
        Log::remote.notice("a machine's {} list was read as older than the one written; writing it again", name(list));
        behind_[list] = 0;
        dirty_.insert(list);
        scheduleWrite(false);
    }
}

void RemoteWatchLists::scheduleWrite(bool restart) {
    if (!target_ || dirty_.empty() || (writer_ != 0 && !restart)) return;
    const std::uint64_t id = ++writers_;
    writer_ = id;
    std::erase_if(loops_, [](const Task& loop) { return loop.isFinished(); });
    std::weak_ptr<RemoteWatchLists> weak = weak_from_this();
    // The loop holds the lists only for its steps, never while it sleeps, so their owner's
    // release ends it (the destructor cancels and waits for it).
    loops_.push_back(Task::unparented([weak, id] { writeLoop(weak, id); }, "watch lists"));
}

void RemoteWatchLists::writeLoop(const std::weak_ptr<RemoteWatchLists>& weak, std::uint64_t id) {
    std::size_t failures = 0;
    std::shared_ptr<const ContinuousClock> clock;
    Tuning tuning;
    {
        const auto lists = weak.lock();
        if (!lists) return;
        clock = lists->clock_;
        tuning = lists->tuning_;
    }
    const auto sleepQuietly = [&](Duration duration) {
        try {
            clock->sleep(duration);
        } catch (...) {
        }
    };
    while (!Task::isCancelled()) {
        sleepQuietly(tuning.coalesce);
        if (Task::isCancelled()) return;
        const auto lists = weak.lock();
        if (!lists) return;
        std::optional<Job> job;
        {
            std::lock_guard guard(lists->lock_);
            job = lists->takeJob(id);
        }
        if (!job) return;
        lists->keepNextGeneration();
        bool succeeded = false;
        try {
            succeeded = lists->write(*job);
        } catch (const CancellationError&) {
            return;
        }
        Settled settled;
        {
            std::lock_guard guard(lists->lock_);
            settled = lists->settle(id, *job, succeeded);
        }
        if (settled == Settled::stop) return;
        if (settled == Settled::goOn) {
            failures = 0;
            continue;
        }
        const Duration delay = tuning.retryDelays.empty()
                                   ? Duration(std::chrono::seconds(5))
                                   : tuning.retryDelays[std::min(failures, tuning.retryDelays.size() - 1)];
        ++failures;
        sleepQuietly(delay);
    }
}

std::optional<RemoteWatchLists::Job> RemoteWatchLists::takeJob(std::uint64_t id) {
    if (writer_ != id) return std::nullopt;
    if (!target_ || dirty_.empty()) {
        writer_ = 0;
        return std::nullopt;
    }
    Job job{target_->session, target_->remote, target_->runtimeFolder, {}};
    for (List list : {List::dirs, List::files}) {
        if (!dirty_.contains(list)) continue;
        std::set<std::string> keys;
        for (const auto& [path, count] : counts(list)) keys.insert(path);
        std::vector<std::string> entries = ordered(keys);
        std::vector<std::string> lines;
        for (const std::string& entry : entries) {
            if (list == List::files) {
                lines.push_back(entry);
            } else {
                lines.push_back(std::to_string(slow_.contains(entry) ? slowEvery : 1) + " " + entry);
            }
        }
        job.lists.emplace_back(list, nextGeneration_++, std::move(entries), std::move(lines));
    }
    dirty_.clear();
    return job;
}

RemoteWatchLists::Settled RemoteWatchLists::settle(std::uint64_t id, const Job& job, bool succeeded) {
    if (writer_ != id) return Settled::stop;
    if (job.session != session_) return Settled::goOn;
    if (!succeeded) {
        for (const auto& item : job.lists) dirty_.insert(std::get<0>(item));
        return Settled::retry;
    }
    for (const auto& [list, generation, entries, lines] : job.lists) {
        std::set<std::string> entrySet(entries.begin(), entries.end());
        if (list == List::dirs) {
            const auto previous = written_.find(List::dirs);
            const std::set<std::string> before = previous == written_.end() ? std::set<std::string>{} : previous->second.second;
            for (const std::string& entry : entrySet) {
                if (!before.contains(entry)) addedIn_[entry] = generation;
            }
            for (const std::string& entry : before) {
                if (!entrySet.contains(entry)) addedIn_.erase(entry);
            }
        }
        written_[list] = {generation, std::move(entrySet)};
        behind_[list] = 0;
    }
    return Settled::goOn;
}

void RemoteWatchLists::keepNextGeneration() {
    if (!generationFile_) return;
    std::uint64_t next = 0;
    {
        std::lock_guard guard(lock_);
        next = nextGeneration_;
    }
    try {
        AtomicFile::write(*generationFile_, std::to_string(next) + "\n");
    } catch (const std::exception& error) {
        Log::remote.error("the watch lists' generation could not be kept: {}", Private{std::string(error.what())});
    }
}

bool RemoteWatchLists::write(const Job& job) {
    std::vector<std::tuple<List, std::uint64_t, std::vector<std::string>>> lists;
    for (const auto& [list, generation, entries, lines] : job.lists) lists.emplace_back(list, generation, lines);
    RemoteRunResult result;
    try {
        result = job.remote->run(script(job.runtimeFolder, lists), listWriteTimeout, listWriteOutputLimit);
    } catch (const RemoteError& error) {
        Log::remote.notice("a machine's watch lists were not written: {}", Private{std::string(error.what())});
        return false;
    }
    const std::string output = text::validUtf8(stringOf(result.output));
    bool acknowledged = result.exitStatus == 0;
    for (const auto& [list, generation, lines] : lists) {
        const std::string line = "wrote " + std::string(name(list)) + " " + std::to_string(generation) + "\n";
        acknowledged = acknowledged && output.find(line) != std::string::npos;
    }
    if (!acknowledged) Log::remote.error("a machine's watch lists could not be written (exit {})", result.exitStatus);
    return acknowledged;
}

RemoteScript RemoteWatchLists::script(const std::string& runtimeFolder,
                                      const std::vector<std::tuple<List, std::uint64_t, std::vector<std::string>>>& lists) {
    const std::string token = RemoteToken::make("");
    const auto partPath = [&](List list) { return "\"$ks_d\"/." + std::string(name(list)) + "." + token + ".part"; };
    std::vector<std::string> parts;
    for (const auto& item : lists) parts.push_back(partPath(std::get<0>(item)));
    const std::string partList = text::joined(parts, " ");
    std::vector<std::string> body{
        "ks_d=" + RemoteQuoting::singleQuoted(runtimeFolder),
        "[ -d \"$ks_d\" ] || { printf 'no runtime folder\\n'; exit 3; }",
        "trap 'rm -f " + partList + "' EXIT",
        "trap 'rm -f " + partList + "; exit 1' HUP INT TERM PIPE",
    };
    for (const auto& [list, generation, lines] : lists) {
        std::string words = RemoteQuoting::singleQuoted(std::to_string(generation));
        for (const std::string& line : lines) words += " " + RemoteQuoting::singleQuoted(line);
        body.push_back("printf '%s\\n' " + words + " > " + partPath(list) + " || exit 1");
        body.push_back("mv -f " + partPath(list) + " \"$ks_d\"/" + std::string(name(list)) + " || exit 1");
        body.push_back("printf 'wrote %s %s\\n' " + std::string(name(list)) + " " + std::to_string(generation));
    }
    return RemoteScript::make(text::joined(body, "\n"), RemoteToken::make("KESTROW_"));
}

}  // namespace kestrow
