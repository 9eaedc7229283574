#include "KestrowProviders/ClaudeCode/ClaudeDiscovery.h"

#include "KestrowBase/Task.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowProviders/ClaudeCode/ClaudeHistoryReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeIndexState.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptListing.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/Kit/PassedFiles.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "KestrowProviders/Kit/ReadInParallel.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>

namespace kestrow {

namespace {

// Modification times are only as fine as the file system's clock tick (FAT's is two seconds,
// Linux's coarse clock a few milliseconds). A transcript appended within the tick of the
// watermark carries a time that is not after it; it is still read when its size or time differ
// from what was read of it.
constexpr auto watermarkTick = std::chrono::seconds(2);
// Cursor times travel as floating-point seconds, which keep about a tenth of a microsecond.
constexpr auto stampTolerance = std::chrono::microseconds(1);

bool matchesCursor(const ClaudeTranscriptFile& file, const IngestCursor& cursor) {
    const auto drift = file.modifiedAt > cursor.modifiedAt ? file.modifiedAt - cursor.modifiedAt
                                                           : cursor.modifiedAt - file.modifiedAt;
    return file.size && *file.size == cursor.size && drift <= stampTolerance;
}

// Whether what was read of the transcript was read of this very file, whatever its time says: a
// restored backup, an `rsync -a` or a moved folder brings files with old times that were never read.
bool isKnown(const ClaudeTranscriptFile& file, const IngestCursor* cursor) {
    return cursor && file.inode && *file.inode == cursor->inode && file.size && *file.size == cursor->size;
}

UnreadableFiles::Identity identity(const ClaudeTranscriptFile& file) {
    return UnreadableFiles::Identity{.inode = file.inode, .size = file.size, .modifiedAt = file.modifiedAt};
}

const IngestCursor* sourceCursor(const std::unordered_map<std::string, IngestCursor>& cursors, const std::string& id) {
    const auto found = cursors.find(ClaudeSources::transcriptKey(id));
    return found == cursors.end() ? nullptr : &found->second;
}


ClaudeIndexState::WaitingSession waitingSession(const ClaudeSessionFacts& facts) {
    return ClaudeIndexState::WaitingSession{
        .workingDirectory = facts.workingDirectory ? std::optional(FilePathText::trimmed(facts.workingDirectory->native())) : std::nullopt,
        .firstSeen = facts.firstSeen,
        .lastSeen = facts.lastSeen,
        .folders = facts.folders,
    };
}

ClaudeSessionFacts facts(const ClaudeIndexState::WaitingSession& waiting) {
    return ClaudeSessionFacts{
        .workingDirectory = waiting.workingDirectory ? std::optional(asFolderPath(*waiting.workingDirectory)) : std::nullopt,
        .firstSeen = waiting.firstSeen,
        .lastSeen = waiting.lastSeen,
        .folders = waiting.folders,
    };
}

// The history's facts of a session joined with what an earlier pass kept of it while it waited.
void merge(ClaudeSessionFacts& current, const ClaudeIndexState::WaitingSession& waiting) {
    if (!current.workingDirectory && waiting.workingDirectory) current.workingDirectory = asFolderPath(*waiting.workingDirectory);
    if (waiting.firstSeen) current.firstSeen = current.firstSeen ? std::min(*current.firstSeen, *waiting.firstSeen) : *waiting.firstSeen;
    current.lastSeen = std::max(current.lastSeen, waiting.lastSeen);
    current.folders.insert(waiting.folders.begin(), waiting.folders.end());
}

// The listing as the discovery pages of one pass walk it, made once per pass: its files in
// transcript order with their session ids and source keys, and what the waiting files are told of
// it. A page then costs the files it reads, not another copy of the whole listing.
struct TranscriptWalk {
    std::vector<ClaudeTranscriptFile> files{};
    std::vector<std::string> ids{};
    std::vector<std::string> keys{};
    std::vector<std::pair<std::string, std::filesystem::path>> listed{};
    std::vector<std::string> unsureNames{};
    std::unordered_map<std::string, std::size_t> indexOf{};  // of each id in `files`
    // What the pass's pages have learnt of the files above the frontier.
    std::shared_ptr<PassedFiles> passed = std::make_shared<PassedFiles>();

    static constexpr std::string_view passKey = "claude:transcripts:walk";

    static TranscriptWalk of(const ClaudeTranscriptListing& listing) {
        TranscriptWalk walk;
        walk.files = listing.sortedFiles();
        walk.ids.reserve(walk.files.size());
        walk.keys.reserve(walk.files.size());
        walk.listed.reserve(walk.files.size());
        for (std::size_t index = 0; index < walk.files.size(); ++index) {
            const auto& file = walk.files[index];
            walk.ids.push_back(file.sessionID());
            walk.keys.push_back(ClaudeSources::transcriptKey(walk.ids.back()));
            walk.listed.emplace_back(walk.ids.back(), file.folder());
            walk.indexOf.emplace(walk.ids.back(), index);
        }
        for (const auto& [id, url] : listing.unsure) walk.unsureNames.push_back(id);
        return walk;
    }

    static const TranscriptWalk& inPass(IndexPass& pass, const ClaudeTranscriptListing& listing) {
        return pass.value<TranscriptWalk>(std::string(passKey), [&] { return of(listing); });
    }
};

IndexCursor indexCursor(Date watermark, const ClaudeIndexState& state) {
    return IndexCursor{.watermark = watermark, .state = state.encoded()};
}

}  // namespace

ClaudeDiscovery::ClaudeDiscovery(const ProviderContext& context, std::filesystem::path root)
    : context_(context), root_(std::move(root)) {}

DiscoveryBatch ClaudeDiscovery::bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const {
    ClaudeIndexState state = ClaudeIndexState::from(cursor);
    const FileSystemReading& fileSystem = *context_.fileSystem;
    const ClaudeTranscriptListing& listing = ClaudeTranscriptListing::inPass(pass, fileSystem, root_);
    const ClaudeHistoryReader historyReader(fileSystem, root_);
    auto history = historyReader.readHistory(state.history);
    const Date watermark = cursor ? cursor->watermark : context_.clock->now();
    if (!history) return DiscoveryBatch{.cursor = indexCursor(watermark, state)};

    std::map<ProviderSessionID, ClaudeSessionFacts> sessions = std::move(history->sessions);
    for (const auto& [id, waiting] : state.waitingHistory) {
        if (auto known = sessions.find(id); known != sessions.end()) {
            merge(known->second, waiting);
        } else {
            sessions.emplace(id, facts(waiting));
        }
    }

    DiscoveryBatch batch;
    std::map<std::string, ClaudeIndexState::WaitingSession> stillWaiting;
    for (const auto& [id, session] : sessions) {
        std::optional<std::filesystem::path> transcript;
        if (auto file = listing.files.find(id); file != listing.files.end()) {
            transcript = file->second.url;
        } else if (auto unsure = listing.unsure.find(id); unsure != listing.unsure.end()) {
            transcript = unsure->second;
        }
        if (!transcript && !listing.unlisted.empty() && historyReader.couldBeUnlisted(session, listing.unlisted)) {
            stillWaiting.emplace(id, waitingSession(session));
            continue;
        }
        const auto projectDirectory =
            session.workingDirectory && transcript
                ? ClaudeProjectFolder::home(*session.workingDirectory, transcript->parent_path().filename().string())
                : std::nullopt;
        batch.sessions.push_back(DiscoveredSession{
            .key = SessionKey::session(ProviderID::claude, id),
            .provider = ProviderID::claude,
            .id = id,
            .workingDirectory = session.workingDirectory,
            .projectDirectory = projectDirectory,
            .transcript = transcript,
            .createdAt = session.firstSeen,
            .lastActivityAt = session.lastSeen,
            .origin = context_.isOwnFolder(session.workingDirectory) ? SessionOrigin::automated : SessionOrigin::interactive,
            // The history names every session that got a prompt, also one whose agent never wrote
            // its transcript (it ended, or failed, before the first answer): nothing was saved.
            // A transcript that was there and went is noticed where the stored ones are checked.
            .availability = transcript ? SessionAvailability::ok : SessionAvailability::nothingSaved,
        });
    }
    if (!stillWaiting.empty() && stillWaiting.size() != state.waitingHistory.size()) {
        Log::providers.notice("{} of Claude Code's sessions wait for a project folder that would not list", stillWaiting.size());
    }
    state.waitingHistory = std::move(stillWaiting);
    state.history = history->cursor;

    QueryChunk chunk;
    chunk.source = ClaudeSources::history(root_);
    chunk.queries = std::move(history->queries);
    chunk.mode = history->mode;
    chunk.cursor = std::move(history->cursor);
    chunk.health = std::move(history->health);
    batch.chunks.push_back(std::move(chunk));
    batch.cursor = indexCursor(watermark, state);
    return batch;
}

DiscoveryBatch ClaudeDiscovery::discover(const std::optional<IndexCursor>& cursor,
                                         const std::unordered_map<std::string, IngestCursor>& sourceCursors,
                                         IndexPass& pass) const {
    ClaudeIndexState state = ClaudeIndexState::from(cursor);
    const Date cutoff = cursor ? cursor->watermark : context_.clock->now();
    const ClaudeTranscriptListing& listing = ClaudeTranscriptListing::inPass(pass, *context_.fileSystem, root_);
    const TranscriptWalk& walk = TranscriptWalk::inPass(pass, listing);
    const std::vector<ClaudeTranscriptFile>& files = walk.files;
    const auto readOf = [&](std::size_t index) -> const IngestCursor* {
        const auto found = sourceCursors.find(walk.keys[index]);
        return found == sourceCursors.end() ? nullptr : &found->second;
    };

    state.waiting.note(walk.unsureNames, listing.unlisted, walk.listed);

    // Waiting transcripts unchanged since they were read stop waiting; the others are read again.
    std::set<std::string> reread;
    const std::vector<std::string> waitingNames(state.waiting.names.begin(), state.waiting.names.end());
    for (const std::string& id : waitingNames) {
        const auto listed = listing.files.find(id);
        if (listed == listing.files.end() || listed->second.modifiedAt > cutoff) continue;
        const IngestCursor* read = sourceCursor(sourceCursors, id);
        if (read && matchesCursor(listed->second, *read)) {
            state.waiting.names.erase(id);
        } else {
            reread.insert(id);
        }
    }

    const std::optional<ClaudeTranscriptFile> frontier =
        state.enrichedThrough ? std::optional(ClaudeTranscriptFile{.url = state.enrichedThrough->path,
                                                                   .modifiedAt = state.enrichedThrough->modifiedAt})
                              : std::nullopt;
    std::vector<const ClaudeTranscriptFile*> changed;
    std::vector<const ClaudeTranscriptFile*> backlog;
    // Those of the files the backfill has passed that may need a read again, to be looked at anew.
    std::vector<std::size_t> unsettled;
    // Whether the walk stops at the file at `index`.
    const auto visit = [&](std::size_t index) {
        const ClaudeTranscriptFile& file = files[index];
        const std::string& id = walk.ids[index];
        const bool olderThanFrontier = !frontier || ClaudeTranscriptFile::comesBefore(*frontier, file);
        // The files are newest first: past a full page of the backlog, every file older than the
        // frontier and the watermark's tick would only lengthen the backlog.
        if (olderThanFrontier && backlog.size() >= backfillPage && file.modifiedAt <= cutoff - watermarkTick) return true;
        const IngestCursor* read = readOf(index);
        const bool failed = state.unreadable.failedAsItIs(id, identity(file));
        if (!olderThanFrontier && !failed && !isKnown(file, read)) unsettled.push_back(index);
        // A transcript that failed to read waits until it changes, or until it waits again.
        if (!reread.contains(id) && failed) return false;
        if (file.modifiedAt > cutoff) {
            changed.push_back(&file);
        } else if (file.modifiedAt > cutoff - watermarkTick && !(read && matchesCursor(file, *read))) {
            changed.push_back(&file);
        } else if (!olderThanFrontier && !isKnown(file, read)) {
            // Among the files the backfill has passed, one never read is read now.
            changed.push_back(&file);
        } else if (olderThanFrontier || reread.contains(id)) {
            backlog.push_back(&file);
        }
        return false;
    };
    // The files newer than the frontier, which every page of the backfill has passed; of them a
    // page looks only at those whose answer may have changed since the page before.
    const std::size_t passed = frontier ? PassedFiles::newerThan(files, frontier->modifiedAt) : 0;
    const std::size_t recent = PassedFiles::newerThan(files, cutoff - watermarkTick);
    static const std::optional<Bytes> noState;
    std::vector<std::size_t> rereadIndices;
    for (const std::string& id : reread) {
        if (const auto found = walk.indexOf.find(id); found != walk.indexOf.end()) rereadIndices.push_back(found->second);
    }
    for (const std::size_t index : walk.passed->toLookAt(cursor ? cursor->state : noState, passed, recent, rereadIndices)) {
        visit(index);
    }
    for (std::size_t index = passed; index < files.size(); ++index) {
        if (visit(index)) break;
    }
    const std::size_t taken = std::min(backlog.size(), backfillPage);
    std::vector<const ClaudeTranscriptFile*> readList = changed;
    readList.insert(readList.end(), backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(taken));

    struct Attempt {
        std::optional<ClaudeTranscriptRead> read{};
        std::optional<std::string> failure{};
    };
    const ClaudeTranscriptReader reader(context_);
    std::vector<Attempt> attempts = readInParallel<Attempt>(readList.size(), "claude transcript reads", [&](std::size_t index) {
        const ClaudeTranscriptFile& file = *readList[index];
        const IngestCursor* previous = sourceCursor(sourceCursors, file.sessionID());
        try {
            return Attempt{.read = reader.readTranscript(file, previous ? std::optional(*previous) : std::nullopt)};
        } catch (const std::exception& error) {  // a cancellation is no std::exception: it ends the batch
            return Attempt{.failure = std::string(error.what())};
        }
    });

    DiscoveryBatch batch;
    // A read that ended early for want of room reads on in the next page.
    bool readsOn = false;
    for (std::size_t index = 0; index < readList.size(); ++index) {
        const ClaudeTranscriptFile* file = readList[index];
        state.waiting.names.erase(file->sessionID());
        Attempt& attempt = attempts[index];
        state.unreadable.noteRead(file->sessionID(), identity(*file), attempt.failure.has_value());
        if (attempt.failure) {
            ++batch.health.failedReads;
            Log::providers.error("{}: transcript could not be read, skipping it: {} {}", "claude",
                                 Private{file->url.filename()}, Private{std::string_view(*attempt.failure)});
            continue;
        }
        if (!attempt.read) continue;
        readsOn = readsOn || attempt.read->isUnfinished;
        batch.sessions.push_back(std::move(attempt.read->session));
        batch.chunks.push_back(std::move(attempt.read->chunk));
    }

    if (taken > 0) {
        const ClaudeTranscriptFile& last = *backlog[taken - 1];
        if (!frontier || ClaudeTranscriptFile::comesBefore(*frontier, last)) {
            state.enrichedThrough = ClaudeIndexState::Frontier{.modifiedAt = last.modifiedAt, .path = last.url.string()};
        }
    }
    state.backfillComplete = backlog.size() < backfillPage;
    state.waiting.names.insert(walk.unsureNames.begin(), walk.unsureNames.end());
    if (listing.unlisted.empty()) {
        std::erase_if(state.waiting.names, [&](const std::string& id) {
            return !listing.files.contains(id) && !listing.unsure.contains(id);
        });
        std::erase_if(state.unreadable.files, [&](const auto& entry) { return !listing.files.contains(entry.first); });
    }

    Date watermark = cutoff;
    for (const ClaudeTranscriptFile* file : changed) watermark = std::max(watermark, file->modifiedAt);
    batch.hasMore = backlog.size() >= backfillPage || readsOn;
    batch.cursor = indexCursor(watermark, state);
    // A file read now is known by the cursor this read leaves: the next page looks at it again.
    for (const ClaudeTranscriptFile* file : readList) unsettled.push_back(static_cast<std::size_t>(file - files.data()));
    walk.passed->noteLeft(batch.cursor.state, passed, std::move(unsettled));
    return batch;
}

}  // namespace kestrow
