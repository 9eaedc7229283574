/*
 * Folds ticks into one machine's current picture and reports for each tick what differed. Ordinary
 * sections land in items_, the two watched ones in maps of their own, and a one-shot run is kept
 * apart as an overlay that is merged only when the items are read. Call startChannel before the
 * first tick of a replacement channel, because tick numbers, ages and the full-listing flag all
 * belong to one channel. A tick with complete processes restarts the age and ends the overlay.
 */
#include "KestrowCore/Remote/RemoteWatchState.h"

#include <algorithm>
#include <set>

namespace kestrow {

namespace {

// The first age, in intervals, that no longer counts as answerable: 3 still does, 4 does not.
constexpr std::int64_t answerableAge = 4;

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::int64_t RemoteWatchState::intervalsBetween(Instant from, Instant to, Duration interval) {
    // Seven seconds over two-second intervals give 3.5, returned as 3. A zero interval would give
    // infinity or NaN, and converting either to an integer is undefined.
    const double ratio = std::chrono::duration<double>(to - from).count() / std::chrono::duration<double>(interval).count();
    return static_cast<std::int64_t>(ratio);
}

void RemoteWatchState::startChannel() {
    items_.clear();
    watchedFolders_.clear();
    watchedFiles_.clear();
    // With no last tick, the next apply counts as the channel's first; clearing hasListedInFull_
    // below lets its first complete full listing be authoritative again.
    lastTick_.reset();
    lastCompleteTick_.reset();
    lastCompleteAt_.reset();
    hasListedInFull_ = false;
}

RemoteWatchUpdate RemoteWatchState::apply(const RemoteWatchTick& tick, Instant at) {
    RemoteWatchUpdate update{tick.number, tick.isComplete, tick.isFull};
    // Must be read before lastTick_ is set further down, or no tick would count as the first.
    const bool firstOfChannel = !lastTick_;
    for (const RemoteWatchChange& change : tick.changes) {
        if (RemoteWatchSections::isWatched(change.section)) continue;
        if (change.value) {
            auto& section = items_[change.section];
            const auto found = section.find(change.key);
            // A channel may repeat a value it already gave; only a new or different one is
            // reported as changed.
            if (found != section.end() && found->second == *change.value) continue;
            section[change.key] = *change.value;
            update.changed[change.section].insert(change.key);
            continue;
        }
        const auto section = items_.find(change.section);
        if (section == items_.end() || section->second.erase(change.key) == 0) continue;
        update.removed[change.section].insert(change.key);
    }
    if (tick.watched) update.watched = applyWatched(tick, *tick.watched, firstOfChannel);
    lastTick_ = tick.number;
    // An incomplete tick has still updated the items above, but it leaves the age running and the
    // overlay in place.
    if (tick.processesAreComplete()) {
        lastCompleteTick_ = tick.number;
        lastCompleteAt_ = at;
        if (overlay_) {
            overlay_.reset();
            update.droppedOverlay = true;
        }
    }
    // Only the first complete full listing of a channel is marked authoritative; later ones are
    // applied like any other tick.
    if (tick.isFull && tick.listingIsComplete() && !hasListedInFull_) {
        hasListedInFull_ = true;
        update.isAuthoritative = true;
    }
    return update;
}

RemoteWatchedUpdate RemoteWatchState::applyWatched(const RemoteWatchTick& tick, const RemoteWatchedTick& watched,
                                                   bool firstOfChannel) {
    RemoteWatchedUpdate update{firstOfChannel, watched.dirsGeneration, watched.filesGeneration};
    // A removal under one of these folders is not reported as a deleted entry, since the folder
    // itself was denied, missing or no longer watched. For the key "/a/b/c" the folder looked up
    // is "/a/b".
    std::set<std::string> skipped(watched.deniedFolders.begin(), watched.deniedFolders.end());
    skipped.insert(watched.missing.begin(), watched.missing.end());
    skipped.insert(watched.unwatchedFolders.begin(), watched.unwatchedFolders.end());
    const bool dirFailed = tick.failed.contains(RemoteWatchSection::dir);
    for (const RemoteWatchChange& change : tick.changes) {
        if (change.section == RemoteWatchSection::dir) {
            if (change.value) {
                if (RemoteWatchedStat::read(*change.value)) update.changedEntries.push_back(change.key);
            } else if (!dirFailed && !skipped.contains(RemoteFolderPath::parent(change.key))) {
                update.removedEntries.push_back(change.key);
            }
        } else if (change.section == RemoteWatchSection::files) {
            if (change.value) {
                if (const auto stat = RemoteWatchedStat::read(*change.value)) {
                    watchedFiles_[change.key] = *stat;
                    update.changedFiles.push_back(change.key);
                }
            } else {
                // Unlike a folder's entry, a file's removal is taken without the checks on failed
                // sections and skipped folders, and it is reported even when no stat was held.
                watchedFiles_.erase(change.key);
                update.removedFiles.push_back(change.key);
            }
        }
    }
    // The order of these loops settles what happens to a folder named in several lists: a baseline
    // replaces its record, a count then updates only a folder already known, and missing
    // overwrites both.
    for (const auto& [folder, count] : watched.baselines) {
        watchedFolders_[folder] = RemoteWatchedFolder{count, tick.number, false};
    }
    for (const auto& [folder, count] : watched.counts) {
        if (const auto found = watchedFolders_.find(folder); found != watchedFolders_.end()) found->second.entryCount = count;
    }
    for (const std::string& folder : watched.missing) watchedFolders_[folder] = RemoteWatchedFolder{std::nullopt, std::nullopt, true};
    for (const std::string& folder : watched.unwatchedFolders) {
        // A folder both unwatched and given a baseline in one tick keeps its new record. For files
        // below, a changed value in the same tick plays the baseline's part.
        if (!watched.baselines.contains(folder)) watchedFolders_.erase(folder);
    }
    for (const std::string& file : watched.unwatchedFiles) {
        if (!contains(update.changedFiles, file)) watchedFiles_.erase(file);
    }
    update.baselines = watched.baselines;
    update.counts = watched.counts;
    update.missing = watched.missing;
    update.unframed = watched.unframed;
    update.denied = watched.deniedFolders;
    update.denied.insert(update.denied.end(), watched.deniedFiles.begin(), watched.deniedFiles.end());
    update.unwatched = watched.unwatchedFolders;
    update.unwatched.insert(update.unwatched.end(), watched.unwatchedFiles.begin(), watched.unwatchedFiles.end());
    return update;
}

bool RemoteWatchState::applyOnce(const RemoteWatchTick& tick, Instant at) {
    if (!tick.processesAreComplete() || !tick.registerIsComplete()) return false;
    Items map;
    for (const RemoteWatchChange& change : tick.changes) {
        // The map starts empty, so a line without a value has nothing to remove. The result
        // replaces any earlier overlay whole.
        if (change.value) map[change.section][change.key] = *change.value;
    }
    overlay_ = Overlay{std::move(map), at};
    return true;
}

RemoteWatchState::Items RemoteWatchState::currentItems() const {
    Items merged = items_;
    if (!overlay_) return merged;
    // In these five sections the one-shot run replaces the channel's items outright, even with
    // nothing, so a process or pane it did not see does not linger.
    for (RemoteWatchSection section : {RemoteWatchSection::small, RemoteWatchSection::pane, RemoteWatchSection::agent,
                                       RemoteWatchSection::fd, RemoteWatchSection::pid}) {
        const auto found = overlay_->items.find(section);
        merged[section] = found == overlay_->items.end() ? std::map<std::string, std::string>{} : found->second;
    }
    // Files are merged key by key instead: channel items a=1, b=2 under an overlay with b=3 give
    // a=1, b=3.
    if (const auto files = overlay_->items.find(RemoteWatchSection::file); files != overlay_->items.end()) {
        for (const auto& [key, value] : files->second) merged[RemoteWatchSection::file][key] = value;
    }
    return merged;
}

RemoteWatchTables RemoteWatchState::tables() const {
    RemoteWatchTables tables = RemoteWatchTables::of(currentItems());
    tables.dirs = watchedFolders_;
    tables.watchedFiles = watchedFiles_;
    return tables;
}

std::optional<std::int64_t> RemoteWatchState::ageInTicks(Instant at, Duration interval) const {
    if (!lastTick_ || !lastCompleteTick_ || !lastCompleteAt_) return std::nullopt;
    // If tick 12 is the last and 9 the last complete one, the numbers give 3; if five intervals
    // have passed since tick 9, the age is 5. The clock thus ages a channel that has gone silent.
    return std::max(*lastTick_ - *lastCompleteTick_, intervalsBetween(*lastCompleteAt_, at, interval));
}

bool RemoteWatchState::isAnswerable(Instant at, Duration interval) const {
    // A recent overlay is enough even before the channel's first tick. Once it is too old, the
    // channel's own age decides.
    if (overlay_ && intervalsBetween(overlay_->at, at, interval) < answerableAge) return true;
    const auto age = ageInTicks(at, interval);
    return age && *age < answerableAge;
}

}  // namespace kestrow
