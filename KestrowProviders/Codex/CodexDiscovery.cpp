#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Codex/CodexIndexState.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRolloutState.h"
#include "KestrowProviders/Kit/PassedFiles.h"
#include "KestrowProviders/Kit/ReadInParallel.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace kestrow {

namespace {

using RolloutFile = CodexProvider::RolloutFile;
using RolloutListing = CodexProvider::RolloutListing;

// Modification times are only as fine as the file system's clock tick (Linux's coarse clock
// gives a few milliseconds, some file systems whole seconds): a rollout appended within the tick
// of the watermark carries a time that is not after it. Such a rollout is still read whenever
// its stored position does not cover it as it is now.
constexpr auto watermarkTick = std::chrono::seconds(2);

std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::string> names;
    names.reserve(urls.size());
    for (const auto& url : urls) names.push_back(url.filename().string());
    return names;
}

std::vector<std::pair<std::string, std::filesystem::path>> listedFiles(const RolloutListing& listing) {
    std::vector<std::pair<std::string, std::filesystem::path>> listed;
    listed.reserve(listing.files.size());
    for (const auto& file : listing.files) listed.emplace_back(file.fileName(), file.url.parent_path());
    return listed;
}

// When every folder listed, names of rollouts that are neither listed nor unsure are gone.
void keepPresent(std::set<std::string>& names, const RolloutListing& listing) {
    if (!listing.unlisted.empty()) return;
    std::set<std::string> present;
    for (const auto& file : listing.files) present.insert(file.fileName());
    for (const auto& url : listing.unsure) present.insert(url.filename().string());
    std::erase_if(names, [&](const std::string& name) { return !present.contains(name); });
}

UnreadableFiles::Identity identity(const RolloutFile& file) {
    return UnreadableFiles::Identity{.inode = file.inode, .size = file.size, .modifiedAt = file.modifiedAt};
}

bool isBelow(const RolloutFile& file, const CodexIndexState::Frontier& frontier) {
    return std::forward_as_tuple(file.modifiedAt, file.url.string()) <
           std::forward_as_tuple(frontier.modifiedAt, frontier.path);
}

// The chunk that keeps a rollout making no session (a subagent's, one without a thread id) known
// by its identity: no prompts, and a cursor that says only that this very file was read.
std::optional<QueryChunk> sessionlessChunk(const RolloutFile& file) {
    if (!file.inode || !file.size) return std::nullopt;
    return QueryChunk{.source = CodexProvider::rolloutSource(file.url),
                      .queries = {},
                      .pages = {},
                      .mode = QueryChunk::Mode::replaceAll,
                      .cursor = IngestCursor{.inode = *file.inode,
                                             .size = *file.size,
                                             .modifiedAt = file.modifiedAt,
                                             .offset = 0,
                                             .partialLine = {},
                                             .state = CodexRolloutState{.sessionless = true}.encoded()},
                      .health = {}};
}

// The listing as the discovery pages of one pass walk it, made once per pass: each rollout's name
// and source key, what the waiting files are told of the listing, the names present, and the
// thread names of the index. A page then costs the rollouts it reads, not another walk of every
// name in the listing.
struct RolloutWalk {
    std::vector<std::string> names{};    // of listing.files, index by index
    std::vector<std::string> keys{};     // their source keys
    std::vector<std::string> pathTexts{};
    std::map<std::string, std::vector<std::size_t>> filesNamed{};  // indices in listing order
    std::vector<std::string> unsureNames{};
    std::vector<std::pair<std::string, std::filesystem::path>> listed{};
    std::set<std::string> present{};  // listed and unsure names
    CodexProvider::ThreadNames threadNames{};
    // What the pass's pages have learnt of the rollouts above the frontier.
    std::shared_ptr<PassedFiles> passed = std::make_shared<PassedFiles>();

    static RolloutWalk of(const RolloutListing& listing, CodexProvider::ThreadNames threadNames) {
        RolloutWalk walk;
        walk.names.reserve(listing.files.size());
        walk.keys.reserve(listing.files.size());
        walk.pathTexts.reserve(listing.files.size());
        for (std::size_t index = 0; index < listing.files.size(); ++index) {
            const RolloutFile& file = listing.files[index];
            walk.names.push_back(file.fileName());
            walk.keys.push_back(CodexProvider::rolloutSource(file.url).key);
            walk.pathTexts.push_back(file.url.string());
            walk.filesNamed[walk.names.back()].push_back(index);
            walk.present.insert(walk.names.back());
        }
        walk.unsureNames = fileNames(listing.unsure);
        walk.present.insert(walk.unsureNames.begin(), walk.unsureNames.end());
        walk.listed = listedFiles(listing);
        walk.threadNames = std::move(threadNames);
        return walk;
    }
};

DiscoveryBatch batch(std::vector<DiscoveredSession> sessions, bool hasMore, std::vector<QueryChunk> chunks,
                     Date watermark, const CodexIndexState& state, ParseHealth health) {
    return DiscoveryBatch{.sessions = std::move(sessions),
                          .hasMore = hasMore,
                          .chunks = std::move(chunks),
                          .cursor = IndexCursor{.watermark = watermark, .state = state.encoded()},
                          .health = std::move(health)};
}

}  // namespace

DiscoveryBatch CodexProvider::bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const {
    CodexIndexState state = CodexIndexState::from(cursor);
    const ThreadIndex& index = threadIndex(pass);
    const std::optional<ThreadNames> names = CodexProvider::names(index);
    const RolloutListing& listing = rolloutListing(pass);
    const Date scanDate = state.headersScannedThrough ? atReferencePrecision(*state.headersScannedThrough) : Date::min();

    state.waitingHeaders.note(fileNames(listing.unsure), listing.unlisted, listedFiles(listing));

    std::set<std::string> reread;
    if (names) {
        reread = std::move(state.untitled);
        state.untitled.clear();
        if (auto added = namesAdded(state.namesRead, index)) {
            state.namesRead = added->cursor;
            for (const auto& file : listing.files) {
                const auto id = file.idFromFileName();
                if (id && added->threads.contains(*id)) reread.insert(file.fileName());
            }
        }
    }

    // The headers are independent reads: those the loop below will want, by the state it starts
    // from, are read on several threads first. One it comes to want on the way (a name marked
    // waiting by an earlier file of the same name) it reads itself.
    const ThreadNames noNames;
    const ThreadNames& titles = names ? *names : noNames;
    struct HeaderRead {
        bool done = false;
        bool failed = false;
        std::optional<DiscoveredSession> session{};
    };
    const auto readHeaderOf = [&](const RolloutFile& file) {
        try {
            return HeaderRead{.done = true, .session = readHeader(file, titles)};
        } catch (const std::exception&) {  // a cancellation is no std::exception: it ends the bootstrap
            return HeaderRead{.done = true, .failed = true};
        }
    };
    std::vector<std::size_t> wanted;
    for (std::size_t index = 0; index < listing.files.size(); ++index) {
        const RolloutFile& file = listing.files[index];
        const std::string name = file.fileName();
        if (file.modifiedAt > scanDate || state.waitingHeaders.names.contains(name) || reread.contains(name)) {
            wanted.push_back(index);
        }
    }
    std::vector<HeaderRead> read = readInParallel<HeaderRead>(
        wanted.size(), "codex rollout heads", [&](std::size_t which) { return readHeaderOf(listing.files[wanted[which]]); });
    std::vector<HeaderRead> headers(listing.files.size());
    for (std::size_t which = 0; which < wanted.size(); ++which) headers[wanted[which]] = std::move(read[which]);

    std::vector<DiscoveredSession> sessions;
    Date newest = scanDate;
    for (std::size_t index = 0; index < listing.files.size(); ++index) {
        const RolloutFile& file = listing.files[index];
        const std::string name = file.fileName();
        if (file.modifiedAt > scanDate) {
            newest = std::max(newest, file.modifiedAt);
        } else if (!state.waitingHeaders.names.contains(name) && !reread.contains(name)) {
            continue;
        }
        HeaderRead header = std::move(headers[index]);
        if (!header.done) header = readHeaderOf(file);
        if (header.failed) {
            state.waitingHeaders.names.insert(name);
            continue;
        }
        std::optional<DiscoveredSession> session = std::move(header.session);
        state.waitingHeaders.names.erase(name);
        if (!session) continue;
        sessions.push_back(std::move(*session));
        if (!names) state.untitled.insert(name);
    }

    keepPresent(state.waitingHeaders.names, listing);
    keepPresent(state.untitled, listing);
    state.headersScannedThrough = newest == Date::min() ? std::nullopt : std::optional(newest);

    const Date watermark = cursor ? cursor->watermark : context_.clock->now();
    return batch(std::move(sessions), false, {}, watermark, state, ParseHealth{});
}

DiscoveryBatch CodexProvider::discover(const std::optional<IndexCursor>& cursor,
                                       const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                                       IndexPass& pass) const {
    CodexIndexState state = CodexIndexState::from(cursor);
    const Date givenWatermark = cursor ? cursor->watermark : context_.clock->now();
    const Date watermark = atReferencePrecision(givenWatermark);
    const RolloutListing& listing = rolloutListing(pass);
    const RolloutWalk& walk = pass.value<RolloutWalk>("codex:rollouts:walk", [&] {
        return RolloutWalk::of(listing, CodexProvider::names(threadIndex(pass)).value_or(ThreadNames{}));
    });
    const ThreadNames& names = walk.threadNames;
    const auto storedOf = [&](std::size_t index) {
        const auto stored = sourceCursors.find(walk.keys[index]);
        return stored == sourceCursors.end() ? nullptr : &stored->second;
    };

    state.waitingBodies.note(walk.unsureNames, listing.unlisted, walk.listed);

    // Whether the stored position of a rollout was taken of the file as it is now.
    const auto isCovered = [&](std::size_t index) {
        const RolloutFile& file = listing.files[index];
        const IngestCursor* stored = storedOf(index);
        return stored && file.size && stored->size == *file.size && atReferencePrecision(stored->modifiedAt) == file.modifiedAt;
    };

    // A waiting rollout whose stored position already covers it needs no read.
    std::set<std::string> stillWaiting;
    const std::vector<std::string> waitingNames(state.waitingBodies.names.begin(), state.waitingBodies.names.end());
    for (const std::string& name : waitingNames) {
        const auto named = walk.filesNamed.find(name);
        if (named == walk.filesNamed.end()) continue;
        for (const std::size_t index : named->second) {
            if (listing.files[index].modifiedAt > watermark || !state.waitingBodies.names.contains(name)) continue;
            if (isCovered(index)) {
                state.waitingBodies.names.erase(name);
            } else {
                stillWaiting.insert(name);
            }
        }
    }

    // Whether what was read of the rollout was read of this very file, whatever its time says: a
    // restored backup, an `rsync -a` or a moved folder brings files with old times never read.
    const auto isKnown = [&](std::size_t index) {
        const RolloutFile& file = listing.files[index];
        const IngestCursor* stored = storedOf(index);
        return stored && file.inode && stored->inode == *file.inode && file.size && stored->size == *file.size;
    };
    const auto isBelowFrontier = [&](std::size_t index) {
        const auto& frontier = *state.enrichedThrough;
        return std::forward_as_tuple(listing.files[index].modifiedAt, walk.pathTexts[index]) <
               std::forward_as_tuple(frontier.modifiedAt, frontier.path);
    };

    std::vector<const RolloutFile*> recent;
    std::vector<const RolloutFile*> backfill;
    // Those of the rollouts the backfill has passed that may need a read again, to be looked at anew.
    std::vector<std::size_t> unsettled;
    // Whether the walk stops at the rollout at `index`.
    const auto visit = [&](std::size_t index) {
        const RolloutFile& file = listing.files[index];
        const std::string& name = walk.names[index];
        const bool belowFrontier = !state.enrichedThrough || isBelowFrontier(index);
        // The rollouts are newest first: past a full page of the backfill, every one below the
        // frontier and older than the watermark's tick would only lengthen the backfill.
        if (belowFrontier && backfill.size() >= backfillPage && file.modifiedAt <= watermark - watermarkTick) return true;
        const bool failed = state.unreadable.failedAsItIs(name, identity(file));
        if (!belowFrontier && !failed && !isKnown(index)) unsettled.push_back(index);
        // A rollout that failed to read waits until it changes, or until it waits again.
        if (!stillWaiting.contains(name) && failed) return false;
        if (file.modifiedAt > watermark || (file.modifiedAt > watermark - watermarkTick && !isCovered(index))) {
            recent.push_back(&file);
        } else if (!belowFrontier && !isKnown(index)) {
            // Passed by the backfill, yet never read as it is now.
            recent.push_back(&file);
        } else if (belowFrontier || stillWaiting.contains(name)) {
            backfill.push_back(&file);
        }
        return false;
    };
    // The rollouts newer than the frontier, which every page of the backfill has passed; of them
    // a page looks only at those whose answer may have changed since the page before.
    const auto& files = listing.files;
    const std::size_t passed = state.enrichedThrough ? PassedFiles::newerThan(files, state.enrichedThrough->modifiedAt) : 0;
    const std::size_t recentCount = PassedFiles::newerThan(files, watermark - watermarkTick);
    static const std::optional<Bytes> noState;
    std::vector<std::size_t> waitingIndices;
    for (const std::string& name : stillWaiting) {
        if (const auto named = walk.filesNamed.find(name); named != walk.filesNamed.end()) {
            waitingIndices.insert(waitingIndices.end(), named->second.begin(), named->second.end());
        }
    }
    for (const std::size_t index :
         walk.passed->toLookAt(cursor ? cursor->state : noState, passed, recentCount, waitingIndices)) {
        visit(index);
    }
    for (std::size_t index = passed; index < files.size(); ++index) {
        if (visit(index)) break;
    }
    const std::size_t backfillTaken = std::min(backfill.size(), backfillPage);
    std::vector<const RolloutFile*> toRead = recent;
    toRead.insert(toRead.end(), backfill.begin(), backfill.begin() + static_cast<std::ptrdiff_t>(backfillTaken));

    struct Attempt {
        std::optional<RolloutRead> read{};
        std::optional<std::string> failure{};
    };
    std::vector<Attempt> attempts = readInParallel<Attempt>(toRead.size(), "codex rollout reads", [&](std::size_t index) {
        const RolloutFile& file = *toRead[index];
        const auto stored = sourceCursors.find(rolloutSource(file.url).key);
        const std::optional<IngestCursor> after =
            stored == sourceCursors.end() ? std::nullopt : std::optional(stored->second);
        try {
            return Attempt{.read = readRollout(file, names, after)};
        } catch (const std::exception& error) {  // a cancellation is no std::exception: it ends the batch
            return Attempt{.failure = std::string(error.what())};
        }
    });

    std::vector<DiscoveredSession> sessions;
    std::vector<QueryChunk> chunks;
    int unreadable = 0;
    // A read that ended early for want of room reads on in the next page.
    bool readsOn = false;
    for (std::size_t index = 0; index < toRead.size(); ++index) {
        const std::string name = toRead[index]->fileName();
        state.waitingBodies.names.erase(name);
        Attempt& attempt = attempts[index];
        state.unreadable.noteRead(name, identity(*toRead[index]), attempt.failure.has_value());
        if (attempt.failure) {
            ++unreadable;
            Log::providers.error("{}: rollout could not be read, skipping it: {} {}", "codex", Private{name},
                                 Private{*attempt.failure});
        } else if (attempt.read) {
            readsOn = readsOn || attempt.read->isUnfinished;
            sessions.push_back(std::move(attempt.read->session));
            chunks.push_back(std::move(attempt.read->chunk));
        } else if (auto known = sessionlessChunk(*toRead[index])) {
            chunks.push_back(std::move(*known));
        }
    }

    if (backfillTaken > 0) {
        const RolloutFile& last = *backfill[backfillTaken - 1];
        if (!state.enrichedThrough || isBelow(last, *state.enrichedThrough)) {
            state.enrichedThrough = CodexIndexState::Frontier{last.modifiedAt, last.url.string()};
        }
    }
    state.backfillComplete = backfill.size() < backfillPage;
    if (listing.unlisted.empty()) {
        std::erase_if(state.waitingBodies.names, [&](const std::string& name) { return !walk.present.contains(name); });
        std::erase_if(state.unreadable.files, [&](const auto& entry) { return !walk.filesNamed.contains(entry.first); });
    }

    Date newWatermark = givenWatermark;
    for (const RolloutFile* file : recent) {
        if (file->modifiedAt > watermark) newWatermark = std::max(newWatermark, file->modifiedAt);
    }
    DiscoveryBatch found = batch(std::move(sessions), backfill.size() >= backfillPage || readsOn, std::move(chunks),
                                 newWatermark, state, ParseHealth{.failedReads = unreadable});
    // A rollout read now is known by the cursor this read leaves: the next page looks at it again.
    for (const RolloutFile* file : toRead) unsettled.push_back(static_cast<std::size_t>(file - files.data()));
    walk.passed->noteLeft(found.cursor.state, passed, std::move(unsettled));
    return found;
}

QueryChunk CodexProvider::readQueries(const QuerySource& source, const std::optional<IngestCursor>& cursor) const {
    const auto metadata = context_.fileSystem->metadata(source.url);
    if (!metadata) throw KestrowError::unreadableSource(ProviderID::codex, source.url, "the rollout is not there");
    const RolloutFile file{.url = source.url, .modifiedAt = atReferencePrecision(metadata->modified), .size = std::nullopt};
    const ThreadNames names = CodexProvider::names(threadIndex()).value_or(ThreadNames{});
    auto read = readRollout(file, names, cursor);
    if (!read) throw KestrowError::unreadableSource(ProviderID::codex, source.url, "the rollout could not be read");
    return std::move(read->chunk);
}

std::optional<QuerySource> CodexProvider::querySource(const DiscoveredSession& session) const {
    if (!session.transcript) return std::nullopt;
    return rolloutSource(*session.transcript);
}

}  // namespace kestrow
