/*
 * Keeps the turn state of each rollout current while reading as little of the file as it can. A
 * look copies the stored entry under the lock, reads the file without it, and stores the result
 * only if the entry has not changed meanwhile. A new, replaced or shortened file is read at its
 * head and tail; otherwise the appended bytes are consumed from the stored offset. Either way the
 * unfinished last line is kept, dropped as too long, or remembered only by where it starts, and
 * the next look goes on from there.
 */
#include "KestrowProviders/Codex/CodexTurnCache.h"

#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "KestrowProviders/Kit/FileLookups.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kestrow {

namespace {

// The marker test comes first because parsing is the costly part. A line that cannot be parsed or
// has the wrong shape gives none, so one damaged line does not stop the reading of those after it.
std::optional<CodexTurnRecord> turnRecord(std::string_view line) {
    if (!CodexTurn::mentionsMarker(line)) return std::nullopt;
    auto json = json::parseMending(line);
    if (!json) return std::nullopt;
    try {
        return CodexTurnRecord::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Applies the turn records among the lines of `bytes`; a line longer than `mostLineBytes` is
// passed over unread.
void applyLines(CodexTurn& turn, std::string_view bytes, std::size_t mostLineBytes) {
    while (!bytes.empty()) {
        const std::size_t feed = bytes.find('\n');
        const std::string_view line = bytes.substr(0, feed);
        if (!line.empty() && line.size() <= mostLineBytes) {
            if (auto record = turnRecord(line)) turn.apply(*record);
        }
        // Bytes after the last feed were treated as a line too, so callers must pass finished
        // lines only.
        if (feed == std::string_view::npos) break;
        bytes.remove_prefix(feed + 1);
    }
}

// Judges by the first line alone. A head without a line feed, or a first line that cannot be
// decoded, counts as a primary thread.
bool isPrimaryThread(const Bytes& head) {
    const auto feed = std::find(head.begin(), head.end(), std::uint8_t{'\n'});
    if (feed == head.end()) return true;
    auto json = json::parse(std::string_view(reinterpret_cast<const char*>(head.data()),
                                             static_cast<std::size_t>(feed - head.begin())));
    if (!json) return true;
    try {
        return !CodexSessionMeta::fromJson(*json).isSubagentThread();
    } catch (const std::exception&) {
        return true;
    }
}

// The pieces of `bytes` between line feeds, empty ones kept.
std::vector<std::string_view> pieces(const Bytes& bytes) {
    std::vector<std::string_view> result;
    std::string_view rest = viewOf(bytes);
    while (true) {
        const std::size_t feed = rest.find('\n');
        // "a\nb" gives "a" and "b", "a\n" gives "a" and an empty piece, and no bytes give one
        // empty piece, so the result is never empty. The views point into `bytes`.
        result.push_back(rest.substr(0, feed));
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return result;
}

// Looks through the tail in widening windows for the latest turn event and replays it and every
// record after it. True when the entry is complete (an event was found, or there is nowhere left
// to look).
bool replayTail(CodexTurnCache::Entry& entry, const std::filesystem::path& url, std::uint64_t size,
                std::uint64_t window, const FileSystemReading& fileSystem, std::size_t mostLineBytes) {
    const std::uint64_t start = size > window ? size - window : 0;
    const Bytes bytes = fileSystem.read(url, start, static_cast<std::int64_t>(size - start));
    std::vector<std::string_view> lines = pieces(bytes);
    const std::string_view last = lines.back();
    // Copied, because the views end with `bytes`. It is empty when the window ends in a line feed.
    entry.partial = Bytes(last.begin(), last.end());
    lines.pop_back();
    if (start != 0 && !lines.empty()) lines.erase(lines.begin());  // it may be the cut end of a line

    std::vector<CodexTurnRecord> records;
    for (std::string_view line : lines) {
        if (line.size() > mostLineBytes) continue;
        if (auto record = turnRecord(line)) records.push_back(std::move(*record));
    }
    const auto latestEvent =
        std::find_if(records.rbegin(), records.rend(), [](const CodexTurnRecord& record) { return record.isTurnEvent(); });
    if (latestEvent != records.rend()) {
        // The base of a reverse iterator lies one past its element, so the step back lands on the
        // event itself. Of the records call, task_started, call, the last two are replayed.
        for (auto record = std::prev(latestEvent.base()); record != records.end(); ++record) {
            entry.turn.apply(*record);
        }
        return true;
    }
    // When the search ends without an event, the phase stays unknown and the records found are not
    // applied.
    return start == 0 || window >= CodexTurnCache::widestTailWindow;
}

}  // namespace

std::optional<CodexTurnCache::Reading> CodexTurnCache::turn(const std::filesystem::path& url,
                                                           const FileSystemReading& fileSystem) {
    const FileLookup found = lookup(fileSystem, url);
    if (found.isGone()) {
        state_.withLock([&](State& state) { state.entries.erase(url); });
        return std::nullopt;
    }
    const FileMetadata* metadata = found.found();
    // A lookup that failed without showing the file to be gone leaves the stored entry for the
    // next call.
    if (!metadata) return std::nullopt;

    // A copy, so that a read that throws midway cannot leave the stored entry half advanced.
    const std::optional<Entry> stored = state_.withLock([&](const State& state) -> std::optional<Entry> {
        auto entry = state.entries.find(url);
        if (entry == state.entries.end()) return std::nullopt;
        return entry->second;
    });

    Entry updated;
    try {
        // With an offset of 500, a size of 800 means 300 appended bytes to follow; a size of 400
        // means the file was cut, so the offset no longer fits and reading starts afresh.
        if (stored && stored->inode == metadata->inode && metadata->size >= stored->offset) {
            updated = *stored;
            follow(updated, url, metadata->size, fileSystem);
        } else {
            updated = firstRead(url, *metadata, fileSystem);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }

    return state_.withLock([&](State& state) {
        auto current = state.entries.find(url);
        // Generations are not reused, so an entry dropped and stored again is also seen as
        // changed. If this caller copied generation 7 and finds 8, its own result is not stored.
        const bool untouched = stored ? current != state.entries.end() && current->second.generation == stored->generation
                                      : current == state.entries.end();
        if (untouched) {
            updated.generation = ++state.generations;
            Reading reading{updated.turn, updated.isPrimary};
            state.entries.insert_or_assign(url, std::move(updated));  // the stored buffer goes with it
            return reading;
        }
        // Another caller stored (or dropped) the entry while this one read: its work stands.
        if (current != state.entries.end()) return Reading{current->second.turn, current->second.isPrimary};
        // The entry was dropped meanwhile: the reading is still good for this caller, but storing
        // it would undo the drop.
        return Reading{updated.turn, updated.isPrimary};
    });
}

void CodexTurnCache::retain(const std::set<std::filesystem::path>& urls) {
    state_.withLock([&](State& state) {
        std::erase_if(state.entries, [&](const auto& entry) { return !urls.contains(entry.first); });
    });
}

std::size_t CodexTurnCache::unfinishedLineBytes() const {
    return state_.withLock([](const State& state) {
        std::size_t bytes = 0;
        for (const auto& [url, entry] : state.entries) bytes += entry.partial.size();
        return bytes;
    });
}

std::set<std::filesystem::path> CodexTurnCache::followed() const {
    return state_.withLock([](const State& state) {
        std::set<std::filesystem::path> urls;
        for (const auto& entry : state.entries) urls.insert(entry.first);
        return urls;
    });
}

void CodexTurnCache::follow(Entry& entry, const std::filesystem::path& url, std::uint64_t size,
                            const FileSystemReading& fileSystem) const {
    // Held while an unfinished line longer than a step is gathered.
    LongLineBudget::Lease lease;
    while (entry.offset < size) {
        const std::uint64_t wanted = std::min(size - entry.offset, followStep);
        const Bytes bytes = fileSystem.read(url, entry.offset, static_cast<std::int64_t>(wanted));
        // The file ended before the expected size; without this the loop would not advance.
        if (bytes.empty()) break;
        const std::uint64_t readFrom = entry.offset;
        // Advanced by what was really read, before the bytes are sorted: the start of an
        // unfinished line is later worked out as the offset less the size of `partial`.
        entry.offset += bytes.size();
        auto from = bytes.begin();
        if (entry.unkeptLineStart) {
            from = finishUnkeptLine(entry, bytes, readFrom, url, fileSystem);
            if (from == bytes.end()) continue;
        }
        if (entry.passingOverLine) {
            const auto feed = std::find(from, bytes.end(), std::uint8_t{'\n'});
            if (feed == bytes.end()) continue;
            entry.passingOverLine = false;
            from = feed + 1;
        }
        entry.partial.insert(entry.partial.end(), from, bytes.end());
        const auto lastFeed = std::find(entry.partial.rbegin(), entry.partial.rend(), std::uint8_t{'\n'});
        if (lastFeed != entry.partial.rend()) {
            // For "ab\ncd" this is 3: the 2 bytes before the feed are applied, 3 are erased, and
            // "cd" stays.
            const auto complete = static_cast<std::size_t>(entry.partial.rend() - lastFeed);  // through the feed
            applyLines(entry.turn, std::string_view(reinterpret_cast<const char*>(entry.partial.data()), complete - 1),
                       mostLineBytes_);
            entry.partial.erase(entry.partial.begin(), entry.partial.begin() + static_cast<std::ptrdiff_t>(complete));
            // A long line just read leaves no buffer of its size behind in the entry.
            if (entry.partial.capacity() > followStep) entry.partial.shrink_to_fit();
            lease.release();
        }
        // Checked at each step, so `partial` outgrows the bound by no more than one step.
        passOverIfTooLong(entry);
        if (entry.passingOverLine) {
            lease.release();
        } else if (!lease.isHeld() && entry.partial.size() > followStep) {
            // As much as the line may still reach: the bound, or the rest of what this look reads.
            const std::uint64_t lineStart = entry.offset - entry.partial.size();
            lease = budget_->lease(static_cast<std::size_t>(std::min<std::uint64_t>(mostLineBytes_, size - lineStart)));
        }
    }
    // Done only after the loop, so that a long line finished within this look needs no second
    // read.
    keepNoLongLine(entry);
}

Bytes::const_iterator CodexTurnCache::finishUnkeptLine(Entry& entry, const Bytes& bytes, std::uint64_t readFrom,
                                                       const std::filesystem::path& url,
                                                       const FileSystemReading& fileSystem) const {
    const auto feed = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'});
    const std::uint64_t lineStart = *entry.unkeptLineStart;
    // With no feed in `bytes` this is the end of what was read, so the length below is then the
    // line's length so far.
    const std::uint64_t lineEnd = readFrom + static_cast<std::uint64_t>(feed - bytes.begin());
    if (lineEnd - lineStart > mostLineBytes_) {
        // Past the bound: passed over as its bytes come, as any such line.
        entry.unkeptLineStart.reset();
        entry.passingOverLine = true;
        // The feed may already be in these bytes, so the caller must search them from the start.
        return bytes.begin();
    }
    if (feed == bytes.end()) return feed;
    {
        // follow() holds no lease while an unkept line is pending, so the two do not add up; this
        // one ends with the block.
        const LongLineBudget::Lease lease = budget_->lease(static_cast<std::size_t>(lineEnd - lineStart));
        const Bytes line = fileSystem.read(url, lineStart, static_cast<std::int64_t>(lineEnd - lineStart));
        applyLines(entry.turn, viewOf(line), mostLineBytes_);
    }
    entry.unkeptLineStart.reset();
    return feed + 1;
}

void CodexTurnCache::keepNoLongLine(Entry& entry) {
    // An entry whose line start is already recorded has an empty `partial` and returns here, so
    // that start is not overwritten.
    if (entry.partial.size() <= PromptStoreTunables::mostPartialLineBytes) return;
    entry.unkeptLineStart = entry.offset - entry.partial.size();
    // Swapping with an empty buffer gives the memory back, which clearing need not do.
    Bytes().swap(entry.partial);
}

void CodexTurnCache::passOverIfTooLong(Entry& entry) const {
    if (entry.partial.size() <= mostLineBytes_) return;
    Bytes().swap(entry.partial);
    entry.passingOverLine = true;
}

CodexTurnCache::Entry CodexTurnCache::firstRead(const std::filesystem::path& url, const FileMetadata& metadata,
                                                const FileSystemReading& fileSystem) const {
    Entry entry;
    entry.isPrimary = isPrimaryThread(fileSystem.read(url, 0, static_cast<std::int64_t>(headWindow)));
    entry.inode = metadata.inode;
    // Bytes appended after the lookup are left for the next look.
    entry.offset = metadata.size;
    std::uint64_t window = firstTailWindow;
    while (true) {
        // Each window starts from a fresh copy, so nothing of a narrower attempt remains.
        Entry attempt = entry;
        if (replayTail(attempt, url, metadata.size, window, fileSystem, mostLineBytes_)) {
            // Must come before keepNoLongLine(), which empties `partial` and would hide that the
            // line is past the bound.
            passOverIfTooLong(attempt);
            keepNoLongLine(attempt);
            return attempt;
        }
        // Goes 1, 4, 16 MiB; replayTail() accepts the widest window even without an event, which
        // ends the loop.
        window *= 4;
    }
}

}  // namespace kestrow
