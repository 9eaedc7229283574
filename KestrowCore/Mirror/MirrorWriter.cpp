/*
 * Writes fetched data and small file texts into the local copies and records the outcome in the
 * shared table. apply judges a fetched chunk and sends it either to the end of a copy or to an
 * incoming file, which promote moves over the copy once it is complete. The table's lock is not
 * held during file work, so the writing methods read the entry, write the file, and then look the
 * entry up anew to record the result. Changed paths and flags gather in members along the way, and
 * markDirty asks for the state to be saved.
 */
#include "KestrowCore/Mirror/MirrorWriter.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Mirror/MirrorFiles.h"
#include "KestrowCore/Mirror/MirrorNeed.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowModel/Log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace kestrow {

namespace {

std::optional<std::uint64_t> inodeOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

// A failure can be ignored because the callers have already taken the file out of the table, and
// loading sweeps away files the state does not account for.
void deleteQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

const char* reasonName(RemoteFetchVerdict::Reason reason) {
    switch (reason) {
    case RemoteFetchVerdict::Reason::shortRead: return "short";
    case RemoteFetchVerdict::Reason::gone: return "gone";
    case RemoteFetchVerdict::Reason::replaced: return "replaced";
    case RemoteFetchVerdict::Reason::shrank: return "shrank";
    case RemoteFetchVerdict::Reason::notAsked: return "notAsked";
    }
    return "unknown";
}

}  // namespace

MirrorWriter::MirrorWriter(Configuration configuration)
    : configuration_(std::move(configuration)), table_(*configuration_.table),
      latestCopyTime_(configuration_.latestCopyTime) {
    // Without a clock of its own the configuration gets the system clock, in seconds since 1970
    // like the other times here.
    if (!configuration_.now) {
        configuration_.now = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
}

std::optional<MirrorState::Entry> MirrorWriter::entryOf(const std::string& path) {
    return table_.read([&](const MirrorState& state, const MirrorLayout&) -> std::optional<MirrorState::Entry> {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return std::nullopt;
        return found->second;
    });
}

// Moves a copy's time forward while staying less than a second above the remote time. With remote
// 100, a previous 99 gives 100, 100.5 gives 100.501, and 100.9995 stays as it is because one more
// step would reach 101. A previous time of 101 or later falls back to 100.
double MirrorWriter::copyTime(double remote, std::optional<double> previous) {
    if (!previous || *previous < remote || *previous >= remote + 1) return remote;
    return *previous + 0.001 < remote + 1 ? *previous + 0.001 : *previous;
}

double MirrorWriter::raised(double time) {
    // An equal time is raised too: with 200 as the latest, 200 and 150 both become 200.001, while
    // 250 is used unchanged and becomes the latest.
    const double used = time <= latestCopyTime_ ? latestCopyTime_ + 0.001 : time;
    latestCopyTime_ = std::max(latestCopyTime_, used);
    return used;
}

// A copy the first sync waits for takes the remote time unchanged; every other copy's time rises
// past the latest one given, so that a reader sees each change as newer.
double MirrorWriter::timeOfCopy(const MirrorState::Entry& entry) {
    const double remote = entry.listed->modified;
    // Checked before the first-sync case, because readers may already have seen this copy's old
    // time. The listing read above must exist; both callers return early without one.
    if (entry.copy) return raised(copyTime(remote, entry.copy->modified));
    if (entry.awaitedByFirstSync) {
        // The latest time still takes note of it, so later copies rise past it: after a remote
        // time of 300 here, a new copy with remote time 250 gets 300.001.
        latestCopyTime_ = std::max(latestCopyTime_, remote);
        return remote;
    }
    return raised(remote);
}

// Returns the count before this failure, or -1 when nothing was counted.
int MirrorWriter::countFailure(const std::string& path, const std::optional<MirrorState::Stat>& listed,
                               const char* reason) {
    const auto counted = table_.update([&](MirrorState& state) -> std::optional<std::pair<int, int>> {
        const auto found = state.files.find(path);
        // The failure counts only against the listing it was planned from. If the file has been
        // listed differently since, the new listing keeps its own chances.
        if (found == state.files.end() || !found->second.listed || !listed || *found->second.listed != *listed) {
            return std::nullopt;
        }
        auto& entry = found->second;
        const int before = entry.failures;
        entry.failures += 1;
        // The first sync stops waiting at the third failure, so that one file that cannot be
        // fetched does not hold it up.
        if (entry.failures >= 3) entry.awaitedByFirstSync = false;
        return std::pair{before, entry.failures};
    });
    if (!counted) return -1;
    // Compared for equality, so that the notice appears once, at the step from 2 to 3, and not
    // again on later failures.
    if (counted->second == 3 && path.find(replacementCharacter) != std::string::npos) {
        // The machine's name is not UTF-8: the listing carries its replaced form, which names no
        // file there, so every fetch comes back empty.
        Log::remote.notice("mirror {}: a file there could not be fetched ({}); its name is not UTF-8, so it is asked "
                           "for by a replaced name; not asked for again until it changes",
                           configuration_.machine, reason);
    } else if (counted->second == 3) {
        Log::remote.notice("mirror {}: a file there could not be fetched ({}); not asked for again until it changes",
                           configuration_.machine, reason);
    }
    return counted->first;
}

void MirrorWriter::localWriteFailed(const std::string& path, const std::optional<MirrorState::Stat>& listed,
                                    const char* what, const std::exception& error) {
    const int before = countFailure(path, listed, "write");
    // Logs the first failure, where the count before was 0, and one that could not be counted,
    // which gives -1. Repeats stay quiet until countFailure gives its notice at the third.
    if (before <= 0) Log::remote.error("mirror {}: {}: {}", configuration_.machine, what, Private{std::string(error.what())});
}

// Returns true when the chunk was stored or led to a whole fetch being arranged, and false when it
// was discarded, no longer fitted the entry or could not be written.
bool MirrorWriter::apply(const RemoteFetchChunk& chunk, const MirrorPlanned& planned) {
    const RemoteFetchVerdict verdict = planned.request.judge(chunk);
    const std::string& path = planned.request.path;
    if (const auto* keep = std::get_if<RemoteFetchVerdict::Keep>(&verdict.value)) {
        if (const auto* copy = std::get_if<MirrorPlanned::Copy>(&planned.target)) {
            return appendToCopy(path, keep->data, keep->at, copy->bytes, copy->inode);
        }
        if (const auto* incoming = std::get_if<MirrorPlanned::Incoming>(&planned.target)) {
            return appendToIncoming(path, incoming->name, keep->data, keep->at, incoming->bytes, std::nullopt);
        }
        // The two other targets are handled above, so this one starts a new incoming file with 0
        // bytes recorded.
        const auto& fresh = std::get<MirrorPlanned::NewIncoming>(planned.target);
        return appendToIncoming(path, fresh.name, keep->data, keep->at, 0,
                                MirrorState::Incoming{fresh.name, planned.request.inode, 0, fresh.listedModified});
    }
    if (const auto* discard = std::get_if<RemoteFetchVerdict::Discard>(&verdict.value)) {
        awaitingTick[path] = planned.listed;
        countFailure(path, planned.listed, reasonName(discard->reason));
        return false;
    }
    // A copy stays in place and is only marked, so readers keep the old content until a whole
    // fetch replaces it. A half-fetched incoming file has no readers and is dropped at once.
    if (std::holds_alternative<MirrorPlanned::Copy>(planned.target)) {
        table_.update([&](MirrorState& state) {
            const auto found = state.files.find(path);
            if (found != state.files.end()) found->second.needsWhole = true;
        });
        configuration_.markDirty(MirrorSaveUrgency::soon);
    } else {
        dropIncoming(path);
    }
    Log::remote.info("mirror {}: a file was replaced under its inode; fetching it whole", configuration_.machine);
    return true;
}

bool MirrorWriter::appendToCopy(const std::string& path, const Bytes& data, std::int64_t offset,
                                std::int64_t expecting, std::uint64_t inode) {
    const auto entry = entryOf(path);
    // The entry may have changed since the fetch was planned, so the chunk must continue exactly
    // where the copy ends now. With 500 bytes in the copy, 40 bytes at offset 500 make it 540, but
    // a chunk planned at 460 is refused, as it would overwrite data already counted.
    if (!entry || !entry->copy || entry->copy->remoteInode != inode || entry->copy->bytes != expecting ||
        offset != expecting) {
        return false;
    }
    const auto file = table_.copyURL(path);
    try {
        MirrorFiles::write(data, file, expecting, false);
    } catch (const std::exception& error) {
        // The table still holds the old byte count here, so whatever part of the data reached the
        // file is not counted as copied.
        localWriteFailed(path, entry->listed, "a copy could not be appended to", error);
        return false;
    }
    const std::int64_t size = expecting + static_cast<std::int64_t>(data.size());
    MirrorState::Copy copy = *entry->copy;
    copy.bytes = size;
    // The times move only when the copy reaches the listed size. If 600 bytes are listed and the
    // copy now has 540, it keeps its recorded time until a later chunk closes the gap.
    const bool caughtUp = entry->listed && entry->listed->inode == inode && entry->listed->size == size;
    if (caughtUp) {
        const double remote = entry->listed->modified;
        copy.modified = raised(copyTime(remote, entry->copy->modified));
        copy.remoteModified = remote;
        MirrorFiles::setModified(file, copy.modified);
    }
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return;
        auto& stored = found->second;
        // Taken from the table as it stands now, not from the entry read before the write. The
        // older value serves only if the copy was forgotten in between.
        const std::uint64_t localInode = stored.copy ? stored.copy->localInode : copy.localInode;
        stored.copy = copy;
        stored.copy->localInode = localInode;
        stored.failures = 0;
        if (caughtUp) stored.awaitedByFirstSync = false;
    });
    changedPaths.insert(path);
    configuration_.markDirty(MirrorSaveUrgency::routine);
    return true;
}

bool MirrorWriter::appendToIncoming(const std::string& path, const std::string& name, const Bytes& data,
                                    std::int64_t offset, std::int64_t expecting,
                                    const std::optional<MirrorState::Incoming>& fresh) {
    const auto entry = entryOf(path);
    if (!entry) return false;
    MirrorState::Incoming kept;
    // A given record starts a new file and must begin at offset 0; without one, the chunk has to
    // continue the recorded file by name and byte count.
    if (fresh) {
        if (offset != 0) return false;
        // Has to come before the write: dropping clears whatever incoming record the entry has and
        // deletes that file by name.
        if (entry->incoming) dropIncoming(path);
        kept = *fresh;
    } else {
        if (!entry->incoming || entry->incoming->name != name || entry->incoming->bytes != expecting ||
            offset != expecting) {
            return false;
        }
        kept = *entry->incoming;
    }
    try {
        MirrorFiles::write(data, table_.incomingURL(name), offset, fresh.has_value());
    } catch (const std::exception& error) {
        localWriteFailed(path, entry->listed, "a fetch could not be written", error);
        return false;
    }
    kept.bytes += static_cast<std::int64_t>(data.size());
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return;
        found->second.incoming = kept;
        found->second.failures = 0;
    });
    configuration_.markDirty(MirrorSaveUrgency::routine);
    // Read again because the record has just grown, and the listing may have changed during the
    // write. Promotion follows only if the entry's need is to promote exactly this record, so a
    // fetch still short of its end simply waits for the next chunk.
    const auto now = entryOf(path);
    if (now && MirrorNeed::of(*now) == MirrorNeed{MirrorNeed::Promote{kept}}) promote(path);
    return true;
}

void MirrorWriter::promote(const std::string& path) {
    const auto entry = entryOf(path);
    if (!entry || !entry->incoming || !entry->listed) return;
    // Checked before the move, which on a disk that ignores case could replace the other file's
    // copy.
    if (collides(path)) {
        refuseCollision(path);
        return;
    }
    const auto file = table_.copyURL(path);
    try {
        MirrorFiles::move(table_.incomingURL(entry->incoming->name), file);
    } catch (const std::exception& error) {
        localWriteFailed(path, entry->listed, "a copy could not be moved into place", error);
        // The fetch is given up whole, so a later attempt starts from the beginning.
        dropIncoming(path);
        return;
    }
    const double remote = entry->listed->modified;
    // Called once and kept, because each call may raise the latest time; the file and the record
    // must carry the same value.
    const double time = timeOfCopy(*entry);
    MirrorFiles::setModified(file, time);
    const auto inode = inodeOf(file);
    const MirrorState::Incoming incoming = *entry->incoming;
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return;
        auto& stored = found->second;
        stored.incoming.reset();
        stored.copy.reset();
        // Without an inode the entry is left with no copy at all, since loading could not check
        // the file against the record. The old copy's record is gone either way, as the move has
        // replaced its file.
        if (inode) stored.copy = MirrorState::Copy{incoming.bytes, incoming.remoteInode, time, *inode, remote};
        stored.needsWhole = false;
        stored.awaitedByFirstSync = false;
        stored.failures = 0;
    });
    changedPaths.insert(path);
    copiesChanged = true;
    configuration_.markDirty(MirrorSaveUrgency::soon);
}

// Makes an empty copy without a fetch: an empty file is put in place and recorded with 0 bytes and
// the listed inode. Otherwise it follows the steps of promote, including the collision check
// before the write.
void MirrorWriter::createEmpty(const std::string& path) {
    const auto entry = entryOf(path);
    if (!entry || !entry->listed) return;
    if (collides(path)) {
        refuseCollision(path);
        return;
    }
    const auto file = table_.copyURL(path);
    try {
        MirrorFiles::replace(file, {});
    } catch (const std::exception& error) {
        localWriteFailed(path, entry->listed, "a copy could not be written", error);
        return;
    }
    const double remote = entry->listed->modified;
    const double time = timeOfCopy(*entry);
    MirrorFiles::setModified(file, time);
    const auto inode = inodeOf(file);
    // Nothing is recorded in this case, so the entry keeps the state it had.
    if (!inode) return;
    const std::uint64_t remoteInode = entry->listed->inode;
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return;
        auto& stored = found->second;
        stored.copy = MirrorState::Copy{0, remoteInode, time, *inode, remote};
        stored.needsWhole = false;
        stored.awaitedByFirstSync = false;
        stored.failures = 0;
    });
    changedPaths.insert(path);
    copiesChanged = true;
    configuration_.markDirty(MirrorSaveUrgency::soon);
}

void MirrorWriter::touch(const std::string& path, double remoteTime) {
    const auto entry = entryOf(path);
    if (!entry || !entry->copy) return;
    const double previous = entry->copy->modified;
    // The copy's time does not go back: with a previous time of 200, a remote 150 leaves 200 and a
    // remote 250 gives 250. The remote time is recorded in both cases, so the copy still notes
    // which one it reflects.
    const double time = previous <= remoteTime ? remoteTime : previous;
    if (time != previous) MirrorFiles::setModified(table_.copyURL(path), time);
    latestCopyTime_ = std::max(latestCopyTime_, time);
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end() || !found->second.copy) return;
        found->second.copy->modified = time;
        found->second.copy->remoteModified = remoteTime;
    });
    changedPaths.insert(path);
    configuration_.markDirty(MirrorSaveUrgency::routine);
}

void MirrorWriter::dropIncoming(const std::string& path) {
    // The record goes first and the file after it, outside the lock. Once the table no longer
    // names the file, a failed deletion leaves only a stray file.
    const auto name = table_.update([&](MirrorState& state) -> std::optional<std::string> {
        const auto found = state.files.find(path);
        if (found == state.files.end() || !found->second.incoming) return std::nullopt;
        std::string name = found->second.incoming->name;
        found->second.incoming.reset();
        return name;
    });
    if (name) deleteQuietly(table_.incomingURL(*name));
}

// Clears only the record: the file stays on disk, and neither a change nor a save is noted here.
void MirrorWriter::forgetCopy(const std::string& path) {
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found != state.files.end()) found->second.copy.reset();
    });
}

void MirrorWriter::remove(const std::string& path) {
    const std::string key = MirrorPath::normal(path);
    const auto removed = table_.update([&](MirrorState& state) -> std::optional<MirrorState::Entry> {
        const auto found = state.files.find(key);
        if (found == state.files.end()) return std::nullopt;
        // Moved out before the erase, because the copy and the incoming name are needed for the
        // deletions after the lock is released.
        MirrorState::Entry entry = std::move(found->second);
        state.files.erase(found);
        return entry;
    });
    if (!removed) return;
    listingsChanged = true;
    if (removed->copy) deleteQuietly(table_.copyURL(key));
    if (removed->incoming) deleteQuietly(table_.incomingURL(removed->incoming->name));
    changedPaths.insert(key);
    copiesChanged = true;
    configuration_.markDirty(MirrorSaveUrgency::soon);
}

void MirrorWriter::writeSmall(const std::string& path, const std::string& content, double clockSkew) {
    const std::string key = MirrorPath::normal(path);
    // Two levels of optional keep two answers apart: the outer none means the path matches no
    // small pattern and must not be written, the inner none means it may be written but has no
    // entry yet.
    const auto looked = table_.read([&](const MirrorState& state, const MirrorLayout& layout)
                                        -> std::optional<std::optional<MirrorState::Entry>> {
        const auto match = layout.match(key);
        if (!match || match->pattern.kind != "small") return std::nullopt;
        const auto found = state.files.find(key);
        return found == state.files.end() ? std::nullopt : std::optional(found->second);
    });
    if (!looked) return;
    const std::optional<MirrorState::Entry>& entry = *looked;
    // Equal text alone is not enough. If the copy is gone, the file is written again even though
    // the content has not changed.
    if (entry && entry->small == content && entry->copy) return;
    if (collides(key)) return;
    const auto file = table_.copyURL(key);
    try {
        MirrorFiles::replace(file, bytesOf(content));
    } catch (const std::exception& error) {
        Log::remote.error("mirror {}: a register copy could not be written: {}", configuration_.machine,
                          Private{std::string(error.what())});
        return;
    }
    const bool listed = entry && entry->listed;
    // An unlisted file has no remote time yet, so the remote clock is estimated and cut to whole
    // seconds: a local 1000.7 with a skew of 2.5 gives 1003.
    const double remote = listed ? entry->listed->modified : std::floor(configuration_.now() + clockSkew);
    // Not passed through raised, so small files neither follow nor move the latest copy time. A
    // second write within the same remote second still advances, from 1003 to 1003.001.
    const double time = copyTime(remote, entry && entry->copy ? std::optional(entry->copy->modified) : std::nullopt);
    MirrorFiles::setModified(file, time);
    const std::uint64_t inode = inodeOf(file).value_or(0);
    table_.update([&](MirrorState& state) {
        // Keeps an existing entry with its listing and creates one only where there is none. An
        // entry made here has no listing, so its copy gets 0 as the remote inode until something
        // sets it.
        auto& stored = state.files.try_emplace(key, MirrorState::Entry{.kind = "small"}).first->second;
        stored.small = content;
        const std::uint64_t remoteInode = stored.listed ? stored.listed->inode : 0;
        stored.copy = MirrorState::Copy{static_cast<std::int64_t>(content.size()), remoteInode, time, inode, remote};
    });
    changedPaths.insert(key);
    configuration_.markDirty(MirrorSaveUrgency::routine);
}

void MirrorWriter::dropSmall(const std::string& key) {
    const bool hadCopy = table_.update([&](MirrorState& state) {
        const auto found = state.files.find(key);
        if (found == state.files.end()) return false;
        // Read before the reset below, which would otherwise make the answer false and leave the
        // file on disk.
        const bool copied = found->second.copy.has_value();
        found->second.small.reset();
        found->second.copy.reset();
        // A listed file still exists on the machine and keeps its entry; an unlisted one was known
        // only through its text, so nothing is left to hold.
        if (!found->second.listed) state.files.erase(found);
        return copied;
    });
    if (hadCopy) deleteQuietly(table_.copyURL(key));
    changedPaths.insert(key);
    configuration_.markDirty(MirrorSaveUrgency::routine);
}

// Tells whether the copy would meet another one whose name differs only in case. With a copy of
// "/a/notes.md", "/a/Notes.md" collides and "/b/Notes.md" does not, since the folders must be
// equal to the letter. Only files that have a copy count, so the first of two to be copied keeps
// its place.
bool MirrorWriter::collides(const std::string& path) {
    if (configuration_.caseSensitive) return false;
    auto folderAndName = [](const std::string& p) {
        auto parts = MirrorPath::components(p);
        std::string name = parts.empty() ? std::string() : parts.back();
        if (!parts.empty()) parts.pop_back();
        return std::pair{parts, name};
    };
    const auto split = folderAndName(path);
    const auto& folder = split.first;
    const auto& name = split.second;
    const std::string lowered = text::lowercased(name);
    return table_.read([&](const MirrorState& state, const MirrorLayout&) {
        for (const auto& [other, entry] : state.files) {
            if (other == path || !entry.copy) continue;
            const auto [otherFolder, otherName] = folderAndName(other);
            if (otherFolder == folder && otherName != name && text::lowercased(otherName) == lowered) return true;
        }
        return false;
    });
}

void MirrorWriter::refuseCollision(const std::string& path) {
    dropIncoming(path);
    table_.update([&](MirrorState& state) {
        const auto found = state.files.find(path);
        if (found == state.files.end()) return;
        // Set straight to the limit instead of counted up, because trying again would meet the
        // same collision. The file is left alone until its listing changes, and the first sync no
        // longer waits for it.
        found->second.failures = 3;
        found->second.awaitedByFirstSync = false;
    });
    Log::remote.error("mirror {}: two files there differ only in case; one of them is not copied", configuration_.machine);
}

}  // namespace kestrow
