/*
 * Gathers the paths a folder watch reports and hands them out in batches. The first take() starts
 * a task that runs follow(), which adds paths and failures to state_ under its lock; each take()
 * empties the batch. changed() judges a file only by the batch it is given, while quiet() looks at
 * the state and leaves it as it is.
 */
#include "KestrowCore/Launching/StatusLineChanges.h"

#include <utility>
#include <variant>

namespace kestrow {

// Appending an empty name ends the prefix in a separator, so that with /a/runs as the folder,
// /a/runs2/x does not pass as a file inside it.
StatusLineChanges::StatusLineChanges(std::shared_ptr<FileSystemWatching> watcher, std::filesystem::path launches)
    : watcher_(std::move(watcher)),
      launches_(launches.lexically_normal()),
      launchesPrefix_((launches_ / "").string()) {}

StatusLineChanges::~StatusLineChanges() {
    if (task_) task_->cancel();
}

std::optional<std::unordered_set<std::string>> StatusLineChanges::take() {
    if (!watcher_ || launches_.empty()) return std::nullopt;
    const bool starting = state_.withLock([](State& state) { return !std::exchange(state.started, true); });
    if (starting) {
        // Made here, not in the constructor: a launcher nobody surveys watches nothing.
        Stream<FileWatchEvent> events = watcher_->events({launches_}, {});
        task_.emplace(Task::unparented([this, events = std::make_shared<Stream<FileWatchEvent>>(std::move(events))] {
            follow(std::move(*events));
        }, "status watch"));
    }
    return state_.withLock([](State& state) -> std::optional<std::unordered_set<std::string>> {
        ++state.takes;
        // The count was raised just above, so takes one to three answer none and the fourth is the
        // first that can name paths. A failure is never cleared, so every take after it answers
        // none.
        const bool trusted = !state.failed && !state.everything && state.takes > untrustedTakes;
        state.everything = false;
        // Emptied even when the answer is none: the caller then reads every file, these included.
        std::unordered_set<std::string> paths = std::exchange(state.paths, {});
        if (!trusted) return std::nullopt;
        return paths;
    });
}

bool StatusLineChanges::quiet() const {
    if (!watcher_ || launches_.empty()) return false;
    return state_.withLock([](const State& state) {
        return state.started && !state.failed && !state.everything && state.takes > untrustedTakes && state.paths.empty();
    });
}

bool StatusLineChanges::changed(const std::optional<std::unordered_set<std::string>>& taken,
                                const std::filesystem::path& file) const {
    if (!taken) return true;
    // The launcher's own paths, already in normal form: no need to normalise them again.
    const std::string& name = file.native();
    if (!name.starts_with(launchesPrefix_)) return true;
    if (taken->empty()) return false;
    if (taken->contains(name)) return true;
    // A change reported for the folder /l/a also covers /l/a/f but not /l/a/b/f, as only the
    // direct parent is looked up.
    const std::size_t slash = name.rfind('/');
    return slash != std::string::npos && taken->contains(name.substr(0, slash));
}

void StatusLineChanges::follow(Stream<FileWatchEvent> events) {
    while (auto event = events.next()) {
        if (std::holds_alternative<FileWatchFailed>(*event)) {
            state_.withLock([](State& state) { state.failed = true; });
            return;
        }
        const auto& delivery = std::get<FileWatchChanges>(*event);
        state_.withLock([&](State& state) {
            for (const FileChange& change : delivery.changes) {
                if (change.flags.contains(FileChangeFlags::mustRescan) || change.flags.contains(FileChangeFlags::rootChanged)) {
                    state.everything = true;
                }
                // changed() compares plain strings, so paths are stored in normal form.
                state.paths.insert(change.url.lexically_normal().string());
            }
        });
    }
    // A stream that ends without a failure (a watcher with nothing to watch) vouches for nothing.
    state_.withLock([](State& state) { state.failed = true; });
}

}  // namespace kestrow
