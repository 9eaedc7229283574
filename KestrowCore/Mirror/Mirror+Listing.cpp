/*
 * Merges what the machine lists into the mirror's table of files. receive takes a tick through a
 * fixed order: folders, file changes, small files, removals, the mark of a complete listing, and
 * at the end a sync if there is work. Absence is handled with care: a file under a folder that
 * cannot be entered is kept, and a file merely missing from a list is dropped only if that list
 * was read whole. Changes to the table are followed by markDirty with the urgency of the save.
 * Methods that hold changes_ call others that take it again, so it has to be a recursive lock.
 */
#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowBase/RecordFields.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowModel/Log.h"

#include <algorithm>

namespace kestrow {

namespace {

// A file record's value: inode, size and modification time in whole seconds, space-separated.
std::optional<MirrorState::Stat> listedStat(const std::string& value) {
    // The value "12 340 99" gives inode 12, size 340 and time 99. With fewer than two blanks, a
    // number that does not read or a negative size there is no result, and receive then leaves the
    // file's entry as it was.
    const std::size_t first = value.find(' ');
    const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const auto inode = records::decimal<std::uint64_t>(std::string_view(value).substr(0, first));
    const auto size = records::decimal<std::int64_t>(std::string_view(value).substr(first + 1, second - first - 1));
    const auto modified = records::decimal<std::int64_t>(std::string_view(value).substr(second + 1));
    if (!inode || !size || !modified || *size < 0) return std::nullopt;
    return MirrorState::Stat{*inode, *size, static_cast<double>(*modified)};
}

// Paths that become equal are merged, and the order of the set is what set_difference in
// noteFolders relies on.
std::set<std::string> normalised(const std::vector<std::string>& paths) {
    std::set<std::string> result;
    for (const std::string& path : paths) result.insert(MirrorPath::normal(path));
    return result;
}

// A path missing from a partial listing, or from one whose file section failed, may still exist,
// so removals ask this first.
bool isIntactFull(const RemoteWatchTick& tick) {
    return tick.isFull && !tick.failed.contains(RemoteWatchSection::file);
}

}  // namespace

void Mirror::receive(const RemoteWatchTick& tick, const ListedTables& tables, bool isAuthoritative) {
    std::lock_guard changing(changes_);
    writer_->awaitingTick.clear();
    noteResolved(tick.resolved);
    // Folders come before the file changes: the deletions below ask whether a path is denied, and
    // the answer must include this tick's folders.
    const std::set<std::string> reopened = noteFolders(tick);
    for (const RemoteWatchChange& change : tick.changes) {
        if (change.section != RemoteWatchSection::file) continue;
        if (change.value) {
            // A change with a value is a listing and one without is a deletion. A value that does
            // not read is skipped and must not fall through to the deletion.
            if (const auto stat = listedStat(*change.value)) noteListed(change.key, *stat);
            continue;
        }
        const bool denied = table_->read([&](const MirrorState& state, const MirrorLayout&) {
            return state.isDenied(MirrorPath::normal(change.key));
        });
        // A file that vanished from a folder the machine no longer lets it enter is kept.
        if (!denied) writer_->remove(change.key);
    }
    // Only a small-file section that was read whole can show by absence that a file is gone. After
    // a failed one the contents that did come are written and nothing is dropped.
    if (!tick.failed.contains(RemoteWatchSection::small)) {
        reconcileSmallFiles(tables.smallFiles);
    } else {
        const double skew = session_ ? session_->clockSkew : 0;
        for (const RemoteWatchChange& change : tick.changes) {
            if (change.section == RemoteWatchSection::small && change.value) writer_->writeSmall(change.key, *change.value, skew);
        }
    }
    // Without an authoritative listing, removal is limited to the reopened folders, whose files
    // were kept while nobody could look inside.
    if ((isAuthoritative || !reopened.empty()) && isIntactFull(tick)) removeGone(tables, isAuthoritative, reopened);
    if (isIntactFull(tick)) {
        // Placed after the removals, because it marks the files the first sync has to wait for.
        noteCompleteListing();
    }
    finishChange();
    bool again = false;
    {
        std::lock_guard guard(lock_);
        again = writer_->listingsChanged || syncLeftWork_;
    }
    if (again) scheduleSync();
    // Cleared while changes_ is still held, so a listing noted by another thread comes either
    // before the check above or after this line and is not lost.
    writer_->listingsChanged = false;
}

// Files and small files together count as listed. Denied and retired paths are kept even when they
// are missing.
void Mirror::removeGone(const ListedTables& tables, bool isAuthoritative, const std::set<std::string>& reopened) {
    std::set<std::string> listed;
    for (const std::string& path : tables.files) listed.insert(MirrorPath::normal(path));
    for (const auto& [path, content] : tables.smallFiles) listed.insert(MirrorPath::normal(path));
    const auto gone = table_->read([&](const MirrorState& state, const MirrorLayout&) {
        std::vector<std::string> paths;
        for (const auto& file : state.files) {
            const std::string& path = file.first;
            if (listed.contains(path) || state.isDenied(path) || state.isRetired(path)) continue;
            const bool underReopened = std::any_of(reopened.begin(), reopened.end(), [&](const std::string& folder) {
                // The added slash stops at whole names: with "/a/b" reopened, "/a/b/c" qualifies
                // but "/a/bc" does not.
                return path.starts_with(folder + "/");
            });
            if (isAuthoritative || underReopened) paths.push_back(path);
        }
        return paths;
    });
    // Removed after the read has ended, since the loop above walks the very table the removals
    // work on.
    for (const std::string& path : gone) writer_->remove(path);
}

// Returns the folders that were denied before and no longer are. If a and b were denied and an
// intact full tick denies only b, the result is a. For any other tick the old folders are added
// first, so the result is empty.
std::set<std::string> Mirror::noteFolders(const RemoteWatchTick& tick) {
    std::set<std::string> denied = normalised(tick.denied);
    std::set<std::string> existing = normalised(tick.folders);
    const auto [oldDenied, oldExisting] = table_->read([](const MirrorState& state, const MirrorLayout&) {
        return std::pair{state.deniedFolders, state.existingFolders};
    });
    // Only a full listing that read every file says what is no longer there; any other tick adds.
    if (!isIntactFull(tick)) {
        denied.insert(oldDenied.begin(), oldDenied.end());
        existing.insert(oldExisting.begin(), oldExisting.end());
    }
    std::set<std::string> reopened;
    std::set_difference(oldDenied.begin(), oldDenied.end(), denied.begin(), denied.end(),
                        std::inserter(reopened, reopened.end()));
    if (denied == oldDenied && existing == oldExisting) return reopened;
    table_->update([&](MirrorState& state) {
        state.deniedFolders = denied;
        state.existingFolders = existing;
    });
    // The denied folders decide which missing files are kept, so a change to them is saved at
    // once; a change to the existing folders alone can wait for a routine save.
    if (denied != oldDenied) {
        Log::remote.notice("mirror {}: {} folders there cannot be entered; nothing under them is taken for gone",
                         machine_.rawValue(), denied.size());
        markDirty(MirrorSaveUrgency::immediate);
    } else {
        markDirty(MirrorSaveUrgency::routine);
    }
    return reopened;
}

void Mirror::noteResolved(const std::map<std::string, std::string>& resolved) {
    // Ticks repeat the same roots, so they are logged only when they differ from the last ones.
    if (resolved == resolvedRoots_) return;
    resolvedRoots_ = resolved;
    for (const auto& [declared, physical] : resolved) {
        Log::remote.notice("mirror {}: {} is {} there", machine_.rawValue(), Private{declared}, Private{physical});
    }
}

// `smallFiles` must be the complete set: a small file of the state that is not in it is dropped,
// unless it is retired or denied. If two paths become the same, the later content wins.
void Mirror::reconcileSmallFiles(const std::map<std::string, std::string>& smallFiles) {
    std::lock_guard changing(changes_);
    std::map<std::string, std::string> table;
    for (const auto& [path, content] : smallFiles) table.insert_or_assign(MirrorPath::normal(path), content);
    const double skew = session_ ? session_->clockSkew : 0;
    for (const auto& [path, content] : table) writer_->writeSmall(path, content, skew);
    const auto dropped = table_->read([&](const MirrorState& state, const MirrorLayout&) {
        std::vector<std::string> paths;
        for (const auto& [path, entry] : state.files) {
            if (entry.small && !table.contains(path) && !state.isRetired(path) && !state.isDenied(path)) paths.push_back(path);
        }
        return paths;
    });
    for (const std::string& path : dropped) writer_->dropSmall(path);
}

// Schedules the sync itself for a listing that comes outside a tick; receive calls noteListed
// instead and schedules once for all its changes.
void Mirror::noteListing(const std::string& path, const MirrorState::Stat& stat) {
    std::lock_guard changing(changes_);
    if (noteListed(path, stat)) scheduleSync();
}

// Returns whether the state changed. A path with a tab or line break is left out because
// FetchScript::make refuses it, and the whole batch with it.
bool Mirror::noteListed(const std::string& path, const MirrorState::Stat& stat) {
    if (path.find_first_of("\t\n\r") != std::string::npos) return false;
    const std::string key = MirrorPath::normal(path);
    const bool changed = table_->update([&](MirrorState& state) {
        const MirrorLayout layout{state.roots};
        const auto match = layout.match(key);
        // Paths outside the known layout are not tracked, and small files arrive with their
        // content through writeSmall instead.
        if (!match || match->pattern.kind == "small") return false;
        auto [found, added] = state.files.try_emplace(key, MirrorState::Entry{.kind = match->pattern.kind});
        MirrorState::Entry& entry = found->second;
        // A repeated listing with the same stat ends here, so an idle tick causes neither a save
        // nor a sync.
        if (!added && entry.listed == stat) return false;
        entry.listed = stat;
        // Earlier failures belonged to the old stat; the changed file starts again from zero.
        entry.failures = 0;
        return true;
    });
    if (!changed) return false;
    writer_->listingsChanged = true;
    markDirty(MirrorSaveUrgency::routine);
    return true;
}

// Called for every intact full tick, but the larger part runs once, guarded by hasCompleteListing
// in the state.
void Mirror::noteCompleteListing() {
    std::lock_guard changing(changes_);
    const bool first = table_->update([](MirrorState& state) {
        if (state.hasCompleteListing) return false;
        state.hasCompleteListing = true;
        bool awaited = false;
        for (auto& [path, entry] : state.files) {
            // Awaited are listed files, not small, whose copy is behind and which are neither
            // retired nor denied. Of one file caught up, one behind and one denied, only the
            // second is awaited. If none is, the first sync is done at once.
            entry.awaitedByFirstSync = entry.kind != "small" && entry.listed && !entry.isCaughtUp() &&
                                       !state.isRetired(path) && !state.isDenied(path);
            awaited = awaited || entry.awaitedByFirstSync;
        }
        if (!awaited) state.isFirstSyncDone = true;
        return true;
    });
    const bool listedBefore = table_->read([](const MirrorState& state, const MirrorLayout&) { return state.listedSinceLoad; });
    // From now on a folder or file the state does not know is not there.
    if (!listedBefore) table_->update([](MirrorState& state) { state.listedSinceLoad = true; });
    if (!first) return;
    for (const auto& [path, entry] : state().files) writer_->changedPaths.insert(path);
    markDirty(MirrorSaveUrgency::immediate);
    Log::remote.info("mirror {}: a complete listing has arrived", machine_.rawValue());
}

// The first sync is done when a complete listing has come and no file is awaited any more, which
// also holds for an empty table.
void Mirror::settleFirstSync() {
    const auto unsettled = [](const MirrorState& state) {
        return state.hasCompleteListing && !state.isFirstSyncDone &&
               std::none_of(state.files.begin(), state.files.end(),
                            [](const auto& item) { return item.second.awaitedByFirstSync; });
    };
    if (!table_->read([&](const MirrorState& state, const MirrorLayout&) { return unsettled(state); })) return;
    const bool done = table_->update([&](MirrorState& state) {
        // Asked again inside the update, since another thread may have settled it after the read;
        // this way the save and the log line come once.
        if (!unsettled(state)) return false;
        state.isFirstSyncDone = true;
        return true;
    });
    if (!done) return;
    markDirty(MirrorSaveUrgency::immediate);
    Log::remote.info("mirror {}: first sync done", machine_.rawValue());
}

}  // namespace kestrow
