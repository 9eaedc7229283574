#include "KestrowCore/Indexing/Indexer.h"

#include "KestrowCore/Indexing/BatchWriteQueue.h"
#include "KestrowCore/Indexing/IndexHold.h"

#include "KestrowModel/Log.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowModel/PathKey.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace kestrow {

namespace {

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

void Indexer::runBootstrap(const Entry& entry, IndexPass& pass) {
    try {
        const std::uint64_t epoch = cursorEpoch(entry.instance);
        const auto cursor = knownCursors(entry.instance).provider;
        std::vector<ResolvedBatch> batch;
        batch.push_back(resolved(entry.provider->bootstrap(cursor, pass), entry, epoch));
        apply(batch, entry);
        std::lock_guard lock(mutex_);
        bootstrapsWaiting_.erase(entry.instance);
    } catch (const CancellationError&) {
        // The pass notices the cancellation before its next instance.
    } catch (const MirrorError& error) {
        // A machine's mirror that has not copied what the bootstrap reads yet is a state every
        // connect passes through, not a failure: the pass after the copy bootstraps.
        if (error.kind() != MirrorError::Kind::pending) {
            Log::indexer.error("{} bootstrap failed: {}", entry.instance.description(), Private{describe(error)});
            return;
        }
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = bootstrapsWaiting_.insert(entry.instance).second;
        }
        if (first) Log::indexer.info("{} bootstrap waits: {}", entry.instance.description(), describe(error));
    } catch (const std::exception& error) {
        Log::indexer.error("{} bootstrap failed: {}", entry.instance.description(), Private{describe(error)});
    }
}

std::optional<ResolvedBatch> Indexer::readDiscovery(const Entry& entry, IndexPass& pass) {
    try {
        const std::uint64_t epoch = cursorEpoch(entry.instance);
        const auto known = knownCursors(entry.instance);
        auto read = resolved(entry.provider->discover(known.provider, *known.sources, pass), entry, epoch);
        // Made here, beside the writes of the pages before, so that the writer only writes.
        store_->prepare(read.batch);
        return read;
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        Log::indexer.error("{} discovery failed: {}", entry.instance.description(), Private{describe(error)});
    }
    return std::nullopt;
}

std::vector<ResolvedBatch> Indexer::readAhead(const Entry& entry, IndexPass& pass, const Task& writing) {
    std::vector<ResolvedBatch> batches;
    const std::size_t most = writesReadAheadTogether() ? mostBatchesWrittenTogether : 1;
    while (batches.size() < most) {
        auto batch = readDiscovery(entry, pass);
        if (!batch) break;
        batches.push_back(std::move(*batch));
        // Another page only while the write still runs: it would otherwise wait for the reads.
        if (!batches.back().batch.hasMore || batches.size() == most || writing.isFinished() || Task::isCancelled() ||
            !rememberCursors(entry.instance, batches.back().batch)) {
            break;
        }
    }
    return batches;
}

bool Indexer::writeDiscovery(std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered,
                             bool notesBacklog) {
    try {
        const bool hasMore = notesBacklog && !batches.empty() && batches.back().batch.hasMore;
        const bool stored = apply(batches, entry, remembered);
        if (hasMore) {
            std::lock_guard lock(mutex_);
            hasBacklog_ = true;
        }
        return stored;
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        Log::indexer.error("{} discovery failed: {}", entry.instance.description(), Private{describe(error)});
    }
    return false;
}

void Indexer::readAndWriteInOrder(const std::vector<Entry>& entries,
                                  const std::function<IndexPass&(const ProviderInstance&)>& passOf,
                                  std::unordered_map<ProviderInstance, ReadAhead>& aheads) {
    // The writer writes an instance's pages as they come, several writes to a turn or one: it
    // asks for no further cycle itself; what is left unread when the turns end does.
    BatchWriteQueue queue(
        [this](std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered) {
            return writeDiscovery(batches, entry, remembered, /*notesBacklog=*/false);
        },
        mostBatchesWrittenTogether, mostBatchesWrittenTogether, taskLabel);
    std::vector<const Entry*> reading;
    for (const auto& entry : entries) reading.push_back(&entry);
    std::unordered_set<ProviderInstance> withMore;
    // Turns until every instance is read to its end, unless a request asks for a cycle of its own.
    while (!reading.empty() && !Task::isCancelled() && !wantsAnotherCycle()) {
        std::vector<const Entry*> readsOn;
        for (const Entry* entry : reading) {
            if (Task::isCancelled()) break;
            std::vector<ResolvedBatch> ahead;
            if (auto found = aheads.find(entry->instance); found != aheads.end()) {
                if (registry_->isCurrent(found->second.entry)) {
                    ahead = std::move(found->second.batches);
                } else {
                    forgetCursors(entry->instance);
                }
                aheads.erase(found);
            }
            const TurnEnd end = handTurn(*entry, passOf(entry->instance), std::move(ahead), queue);
            if (end.hasMore) {
                withMore.insert(entry->instance);
            } else {
                withMore.erase(entry->instance);
            }
            if (end.readsOn) readsOn.push_back(entry);
        }
        reading = std::move(readsOn);
    }
    const auto dropped = queue.finish();
    for (const auto& instance : dropped) {
        // Pages read after what was not written were read from cursors the store does not hold.
        aheads.erase(instance);
        forgetCursors(instance);
    }
    std::lock_guard lock(mutex_);
    for (const auto& instance : withMore) {
        if (!dropped.contains(instance)) hasBacklog_ = true;
    }
}

Indexer::TurnEnd Indexer::handTurn(const Entry& entry, IndexPass& pass, std::vector<ResolvedBatch> ahead,
                                   BatchWriteQueue& queue) {
    TurnEnd end;
    for (std::size_t handed = 0; handed < mostBatchesWrittenTogether; ++handed) {
        std::optional<ResolvedBatch> batch;
        if (handed < ahead.size()) {
            batch = std::move(ahead[handed]);
        } else {
            batch = readDiscovery(entry, pass);
        }
        if (!batch) return {};
        end.hasMore = batch->batch.hasMore;
        // The next page is read from the cursors this one leaves, taken as the store will hold
        // them once it is written.
        end.readsOn = end.hasMore && !Task::isCancelled() && rememberCursors(entry.instance, batch->batch);
        if (!queue.hand(entry, std::move(*batch), end.readsOn)) return {};
        if (!end.readsOn) break;
    }
    return end;
}

bool Indexer::wantsAnotherCycle() {
    std::lock_guard lock(mutex_);
    return wantsAnotherPass_;
}

void Indexer::sweepDeletedTranscripts(const std::vector<Entry>& entries) {
    for (const auto& entry : entries) {
        if (Task::isCancelled()) return;
        try {
            const auto transcripts = store_->resumableTranscripts(entry.instance);
            std::vector<SessionKey> gone;
            for (const auto& [key, url] : transcripts) {
                try {
                    if (!entry.ports.fileSystem->metadata(url)) gone.push_back(key);
                } catch (const std::exception&) {
                    // Only a definite answer that the file is not there marks a session.
                }
            }
            if (gone.empty()) continue;
            // A missing storage root (an unmounted volume, a moved folder) says nothing about the
            // transcripts under it; marking them would lose every session of the instance.
            if (!storageRootsArePresent(entry)) continue;
            if (!registry_->isCurrent(entry)) continue;
            store_->markTranscriptsDeleted(gone);
            Log::indexer.info("{} transcripts of {} have been deleted since indexing", gone.size(),
                              entry.instance.description());
        } catch (const CancellationError&) {
            return;
        } catch (const std::exception& error) {
            Log::indexer.error("transcript sweep failed: {}", Private{describe(error)});
        }
    }
}

void Indexer::followFolders(const std::vector<Entry>& entries) {
    if (!projects_ || Task::isCancelled()) return;
    const auto own = std::find_if(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.instance.machine; });
    if (own == entries.end()) return;
    try {
        ResolvedProjects changed;
        std::size_t foundAgain = 0;
        for (const auto& folder : store_->missingFolders()) {
            if (Task::isCancelled()) return;
            ProjectRef project = projects_->project(asFolderPath(folder));
            if (project.isMissing) continue;
            changed.emplace(pathKey(folder), std::move(project));
            ++foundAgain;
        }
        std::size_t gone = 0;
        for (const auto& folder : store_->listedFolders()) {
            if (Task::isCancelled()) return;
            bool isGone = false;
            try {
                isGone = !own->ports.fileSystem->metadata(folder).has_value();
            } catch (const std::exception&) {
                // Only a definite answer that the folder is not there marks its sessions.
            }
            if (!isGone) continue;
            // The answer from when it was there would stand: asked again, the resolver looks.
            projects_->invalidate(folder);
            ProjectRef project = projects_->project(asFolderPath(folder));
            if (!project.isMissing) continue;
            changed.emplace(pathKey(folder), std::move(project));
            ++gone;
        }
        if (changed.empty() || !registry_->isCurrent(*own)) return;
        store_->applyProjects(changed, std::nullopt);
        if (foundAgain > 0) Log::indexer.info("{} folders of listed sessions are there again", foundAgain);
        if (gone > 0) Log::indexer.info("{} folders of listed sessions have gone since indexing", gone);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        Log::indexer.error("folders found again or gone could not be written: {}", Private{describe(error)});
    }
}

bool Indexer::storageRootsArePresent(const Entry& entry) const {
    for (const auto& root : entry.provider->storageRoots()) {
        bool present = false;
        try {
            present = entry.ports.fileSystem->metadata(root).has_value();
        } catch (const std::exception&) {
        }
        if (!present) {
            Log::indexer.debug("a storage root of {} is not there; its transcripts are left as they are",
                               entry.instance.description());
            return false;
        }
    }
    return true;
}

ResolvedBatch Indexer::resolved(DiscoveryBatch batch, const Entry& entry, std::uint64_t epoch) {
    std::vector<std::filesystem::path> folders;
    std::unordered_set<std::string> seen;
    for (const auto& session : batch.sessions) {
        const auto& folder = session.folder();
        if (folder && seen.insert(pathKey(*folder)).second) folders.push_back(*folder);
    }
    if (!entry.instance.machine && projects_) {
        // Git has a short while to place each folder, counted from when it was first asked
        // about: the sessions of those it has not placed by then wait, not the page, and a folder
        // a page waited for in vain holds up no later page.
        const auto answers = projects_->ask(folders);
        ResolvedProjects placed;
        std::unordered_map<std::string, ProjectResolver::Answer> unplaced;
        for (std::size_t index = 0; index < folders.size(); ++index) {
            if (auto project = answers[index].by(answers[index].askedAt() + projectsWait)) {
                placed.emplace(pathKey(folders[index]), std::move(*project));
            } else {
                unplaced.emplace(pathKey(folders[index]), answers[index]);
            }
        }
        return holdUnplaced(std::move(batch), std::move(placed), unplaced, entry, epoch);
    }
    ResolvedProjects answer = projects(folders, entry.instance.machine);
    markMissingFolders(batch.sessions, answer);
    auto cursor = batch.cursor;
    return {std::move(batch), std::move(answer), std::move(cursor)};
}

void Indexer::markMissingFolders(std::vector<DiscoveredSession>& sessions, const ResolvedProjects& projects) {
    for (auto& session : sessions) {
        const auto& folder = session.folder();
        const auto project = folder ? projects.find(pathKey(*folder)) : projects.end();
        if (project != projects.end() && project->second.isMissing) session = session.withFolderMissing();
    }
}

bool Indexer::apply(std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered) {
    if (!registry_->isCurrent(entry)) {
        Log::indexer.notice("dropped a pass for {}, which has gone", entry.instance.description());
        return false;
    }
    // Sessions held back before whose folders are placed now go in the same transaction, after
    // the pages (which hold none of their sessions or sources); they leave with it.
    const std::size_t own = batches.size();
    for (auto& part : releasePlaced(batches, entry)) batches.push_back(std::move(part));
    struct Released {
        std::vector<ResolvedBatch>& batches;
        std::size_t own;
        ~Released() { batches.resize(own); }
    } released{batches, own};
    if (batches.empty()) return true;
    try {
        store_->apply(batches, entry.instance);
    } catch (const std::exception& error) {
        forgetCursors(entry.instance);
        if (auto hold = indexHoldReason(error)) {
            std::lock_guard lock(mutex_);
            cycleHold_ = std::move(hold);
            holdFile_ = indexHoldFile(error);
        }
        throw;
    } catch (...) {
        forgetCursors(entry.instance);
        throw;
    }
    if (!remembered) {
        // A part held back remembered its sources' cursors when it was held.
        for (std::size_t which = 0; which < own; ++which) rememberCursors(entry.instance, batches[which].batch);
    }

    if (registry_->isCurrent(entry)) {
        std::lock_guard lock(mutex_);
        ParseHealth& health = health_[entry.instance];
        for (const auto& each : batches) {
            health += each.batch.health;
            for (const auto& chunk : each.batch.chunks) health += chunk.health;
        }
    }
    return true;
}

bool Indexer::writesReadAheadTogether() {
    std::lock_guard lock(mutex_);
    return backlogPending_ || firstIndexingHeld_;
}

Indexer::CursorsRead Indexer::knownCursors(const ProviderInstance& instance) {
    const auto taken = [](const KnownCursors& known) { return CursorsRead{known.provider, known.sources}; };
    {
        std::lock_guard lock(mutex_);
        if (const auto found = knownCursors_.find(instance); found != knownCursors_.end()) return taken(found->second);
    }
    KnownCursors read{store_->providerCursor(instance),
                      std::make_shared<KnownCursors::Sources>(store_->sourceCursors(instance))};
    std::lock_guard lock(mutex_);
    return taken(knownCursors_.try_emplace(instance, std::move(read)).first->second);
}

// The store's own rules for a written batch: its cursor replaces the instance's; a chunk's
// cursor replaces its source's, except an append the stored cursor of the same file already
// covers, which the store skips. Each is kept as the store gives it back (through its stored
// form, whose times have the stored precision).
bool Indexer::rememberCursors(const ProviderInstance& instance, const DiscoveryBatch& batch) {
    auto provider = decodedIndexCursor(encodedCursor(batch.cursor));
    auto sources = storedSources(batch.chunks);

    std::lock_guard lock(mutex_);
    const auto found = knownCursors_.find(instance);
    if (found == knownCursors_.end()) return false;
    auto& known = found->second;
    if (!provider) {
        knownCursors_.erase(found);  // unreadable once stored: the store's answer decides
        return false;
    }
    known.provider = std::move(provider);
    rememberSourcesLocked(known, sources);
    return true;
}

std::vector<std::pair<const QueryChunk*, std::optional<IngestCursor>>> Indexer::storedSources(
    const std::vector<QueryChunk>& chunks) {
    std::vector<std::pair<const QueryChunk*, std::optional<IngestCursor>>> sources;
    for (const auto& chunk : chunks) sources.emplace_back(&chunk, decodedIngestCursor(encodedCursor(chunk.cursor)));
    return sources;
}

void Indexer::rememberSourcesLocked(KnownCursors& known,
                                    std::vector<std::pair<const QueryChunk*, std::optional<IngestCursor>>>& sources) {
    // A read holding the sources sees them as they were when it began.
    if (known.sources.use_count() > 1) known.sources = std::make_shared<KnownCursors::Sources>(*known.sources);
    auto& knownSources = *known.sources;
    for (auto& [chunk, cursor] : sources) {
        const auto stored = knownSources.find(chunk->source.key);
        const bool covered = chunk->mode == QueryChunk::Mode::append && stored != knownSources.end() &&
                             stored->second.inode == chunk->cursor.inode &&
                             stored->second.offset >= chunk->cursor.offset;
        if (covered) continue;
        if (cursor) {
            knownSources.insert_or_assign(chunk->source.key, std::move(*cursor));
        } else {
            knownSources.erase(chunk->source.key);
        }
    }
}

void Indexer::dropReadAheads(std::unordered_map<ProviderInstance, ReadAhead>& aheads) {
    for (const auto& [instance, ahead] : aheads) forgetCursors(instance);
    aheads.clear();
}

void Indexer::forgetCursors(const ProviderInstance& instance) {
    Unplaced dropped;  // let go of outside the lock
    std::lock_guard lock(mutex_);
    knownCursors_.erase(instance);
    ++cursorEpochs_[instance];
    // Held back from pages read from cursors the store does not hold: the store's cursor stayed
    // before them, so the reads from where it stands find them again.
    if (auto found = unplaced_.find(instance); found != unplaced_.end()) {
        dropped = std::move(found->second);
        unplaced_.erase(found);
    }
}

std::uint64_t Indexer::cursorEpoch(const ProviderInstance& instance) {
    std::lock_guard lock(mutex_);
    return cursorEpochs_[instance];
}

}  // namespace kestrow
