/*
 * Holds back the sessions of a page whose folders git has not placed yet and gives them back for
 * writing later. holdUnplaced splits a freshly read batch: what can be written is returned, the
 * rest queues as a part in unplaced_ under the entry's instance. releasePlaced takes parts out of
 * that queue once the answers they await are ready, and decides which cursor may reach the store.
 * writeUnplaced starts a write with no new pages, so that waiting parts are not left until the
 * next read. The queue and its counts are touched under mutex_.
 */
#include "KestrowCore/Indexing/Indexer.h"

#include "KestrowModel/PathKey.h"

#include <algorithm>
#include <unordered_set>

namespace kestrow {

namespace {

// Keys may be a set or a map keyed by session, since only contains() is asked: holdUnplaced passes
// both kinds.
template <typename Keys>
bool namesAny(const QueryChunk& chunk, const Keys& keys) {
    const auto named = [&](const auto& entry) { return keys.contains(entry.first); };
    return std::any_of(chunk.queries.begin(), chunk.queries.end(), named) ||
           std::any_of(chunk.pages.begin(), chunk.pages.end(), named);
}

// Entries at zero are erased, so contains() on the map means "still waiting". If two parts hold
// the same session its count is 2; releasing one leaves 1 and later pages still queue behind it,
// releasing the other removes the key.
template <typename Map, typename Key>
void addCount(Map& counts, const Key& key, int by) {
    auto found = counts.try_emplace(key, 0).first;
    found->second += by;
    if (found->second <= 0) counts.erase(found);
}

}  // namespace

ResolvedBatch Indexer::holdUnplaced(DiscoveryBatch batch, ResolvedProjects placed,
                                    const std::unordered_map<std::string, ProjectResolver::Answer>& unplaced,
                                    const Entry& entry, std::uint64_t epoch) {
    // The copied entry keeps the registration's generation, which releasePlaced compares before it
    // writes the part.
    UnplacedPart part{entry, {}, {}};
    {
        std::lock_guard lock(mutex_);
        const auto found = unplaced_.find(entry.instance);
        const Unplaced* earlier = found != unplaced_.end() ? &found->second : nullptr;
        // With no unplaced folder and nothing waiting, the page passes through whole.
        if (!unplaced.empty() || earlier) {
            // Sessions of a folder not placed yet, and those that follow what waits already (a
            // later read of a session held back must not be written before it).
            std::unordered_set<std::string> awaitedKeys;
            std::unordered_set<SessionKey> heldKeys;
            std::unordered_set<std::string> heldTranscripts;
            bool follows = false;
            std::vector<DiscoveredSession> kept;
            for (auto& session : batch.sessions) {
                const auto& folder = session.folder();
                const std::string key = folder ? pathKey(*folder) : std::string();
                const auto waits = folder ? unplaced.find(key) : unplaced.end();
                const bool after = earlier && earlier->keys.contains(session.key);
                // A session without a folder awaits nothing itself, but is still held when an
                // earlier part has its key.
                if (waits == unplaced.end() && !after) {
                    kept.push_back(std::move(session));
                    continue;
                }
                // One answer per folder is enough, however many of the page's sessions lie in it.
                if (waits != unplaced.end() && awaitedKeys.insert(key).second) part.awaited.emplace_back(key, waits->second);
                follows = follows || after;
                heldKeys.insert(session.key);
                if (session.transcript) heldTranscripts.insert(session.transcript->string());
                // A session held only because it follows another may have its project already; the
                // part must carry it, as releasePlaced adds just the awaited ones.
                if (const auto project = placed.find(key); folder && project != placed.end()) {
                    part.part.projects.insert(*project);
                }
                part.part.batch.sessions.push_back(std::move(session));
            }
            // A session's own transcript goes with it; a shared history goes with the page (its
            // prompts of sessions not written yet wait in the store for them).
            std::vector<QueryChunk> keptChunks;
            for (auto& chunk : batch.chunks) {
                const bool afterSource = earlier && earlier->sources.contains(chunk.source.key);
                const bool afterSession = earlier && namesAny(chunk, earlier->keys);
                // Only a transcript is held for this page's own sessions; the two tests against
                // earlier parts apply to any kind of source.
                const bool own = chunk.source.kind == QuerySource::Kind::transcript &&
                                 (heldTranscripts.contains(chunk.source.url.string()) || namesAny(chunk, heldKeys));
                if (!afterSource && !afterSession && !own) {
                    keptChunks.push_back(std::move(chunk));
                    continue;
                }
                follows = follows || afterSource || afterSession;
                part.part.batch.chunks.push_back(std::move(chunk));
            }
            batch.sessions = std::move(kept);
            batch.chunks = std::move(keptChunks);
            // The part takes over the folders earlier parts await. If part 1 waits for A and this
            // page repeats one of its sessions beside a new one in B, this part awaits both B and
            // A. Here earlier is not null, as follows is set only through it.
            if (follows) {
                for (const auto& before : earlier->parts) {
                    for (const auto& awaited : before.awaited) {
                        if (awaitedKeys.insert(awaited.first).second) part.awaited.push_back(awaited);
                    }
                }
            }
            // A read from cursors forgotten since is not written: it is read again from the store's.
            const bool held = !part.part.batch.sessions.empty() || !part.part.batch.chunks.empty();
            if (held && cursorEpochs_[entry.instance] == epoch) {
                // The next read from memory then goes on after the held chunks, although the store
                // does not have them yet.
                if (auto known = knownCursors_.find(entry.instance); known != knownCursors_.end()) {
                    auto sources = storedSources(part.part.batch.chunks);
                    rememberSourcesLocked(known->second, sources);
                }
                Unplaced& waiting = unplaced_[entry.instance];
                // Counted before the move below, which empties the part.
                countPart(waiting, part.part, 1);
                waiting.parts.push_back(std::move(part));
            }
        }
    }
    // Held sessions are marked in releasePlaced instead, when their projects are known.
    markMissingFolders(batch.sessions, placed);
    // Copied out first, because batch is moved in the return statement.
    auto cursor = batch.cursor;
    return {std::move(batch), std::move(placed), std::move(cursor)};
}

std::vector<ResolvedBatch> Indexer::releasePlaced(std::vector<ResolvedBatch>& batches, const Entry& entry) {
    std::vector<ResolvedBatch> released;
    Unplaced emptied;  // let go of outside the lock
    // Declared before the lock, so destroyed after it is released: locals go in reverse order.
    std::deque<UnplacedPart> stale;
    std::lock_guard lock(mutex_);
    const auto found = unplaced_.find(entry.instance);
    if (found == unplaced_.end()) return released;
    Unplaced& unplaced = found->second;
    for (auto part = unplaced.parts.begin(); part != unplaced.parts.end();) {
        // Parts of an earlier registration of the instance are not this one's to write.
        const bool current = part->entry.generation == entry.generation;
        const bool placed = std::all_of(part->awaited.begin(), part->awaited.end(),
                                        [](const auto& awaited) { return awaited.second.isReady(); });
        if (current && !placed) {
            ++part;
            continue;
        }
        // Must come before the part is moved from, as its sessions and chunks are read to lower
        // the counts.
        countPart(unplaced, part->part, -1);
        if (current) {
            for (const auto& [key, answer] : part->awaited) {
                // The answer is ready, so a deadline of now gets it without waiting under the
                // lock.
                part->part.projects.insert_or_assign(key, *answer.by(std::chrono::steady_clock::now()));
            }
            markMissingFolders(part->part.batch.sessions, part->part.projects);
            released.push_back(std::move(part->part));
        } else {
            stale.push_back(std::move(*part));
        }
        part = unplaced.parts.erase(part);
    }
    if (!unplaced.parts.empty()) {
        // The store's cursor stays before what still waits.
        for (auto& batch : batches) {
            // Later batches overwrite earlier ones: with cursors c1 and c2, c2 is kept and both
            // batches go on without one.
            if (batch.cursor) unplaced.withheldCursor = std::exchange(batch.cursor, std::nullopt);
        }
        return released;
    }
    const bool carriesCursor =
        std::any_of(batches.begin(), batches.end(), [](const ResolvedBatch& batch) { return batch.cursor.has_value(); });
    // A cursor among the batches is newer than the withheld one and replaces it. Otherwise the
    // withheld one rides on the last batch written, and released parts come after the batches.
    if (unplaced.withheldCursor && !carriesCursor) {
        if (!released.empty()) {
            released.back().cursor = std::move(unplaced.withheldCursor);
        } else if (!batches.empty()) {
            batches.back().cursor = std::move(unplaced.withheldCursor);
        }
    }
    // Moved out before the erase, so that the erase under the lock has little left to destroy.
    emptied = std::move(unplaced);
    unplaced_.erase(found);
    return released;
}

void Indexer::writeUnplaced(const std::vector<Entry>& entries, bool waits) {
    for (const auto& entry : entries) {
        if (entry.instance.machine) continue;
        std::vector<ProjectResolver::Answer> awaited;
        {
            // The answers are copied out so that the wait for git happens without mutex_, which
            // other threads need meanwhile.
            std::lock_guard lock(mutex_);
            const auto found = unplaced_.find(entry.instance);
            if (found == unplaced_.end()) continue;
            for (const auto& part : found->second.parts) {
                for (const auto& each : part.awaited) awaited.push_back(each.second);
            }
        }
        if (waits) {
            try {
                // Git's time-out bounds each wait.
                for (const auto& answer : awaited) answer.get();
            } catch (const CancellationError&) {
                return;  // what waits stays for the next pass
            }
        }
        // No page was read here, so there is no cursor to remember and no backlog to note.
        std::vector<ResolvedBatch> none;
        writeDiscovery(none, entry, /*remembered=*/false, /*notesBacklog=*/false);
    }
}

// Must be called with 1 and -1 on the same contents. A source with two chunks in a part counts
// twice, both in and out.
void Indexer::countPart(Unplaced& unplaced, const ResolvedBatch& part, int by) {
    for (const auto& session : part.batch.sessions) addCount(unplaced.keys, session.key, by);
    for (const auto& chunk : part.batch.chunks) addCount(unplaced.sources, chunk.source.key, by);
}

}  // namespace kestrow
