#pragma once

#include "KestrowModel/DiscoveryBatch.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/QueryChunk.h"
#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

// Project folders resolved for a pass, by folder key text (pathKey of the folder).
using ResolvedProjects = std::map<std::string, ProjectRef>;

// One batch as the indexer writes it: its folders resolved, with the cursor it leaves.
struct ResolvedBatch {
    DiscoveryBatch batch;
    ResolvedProjects projects;
    std::optional<IndexCursor> cursor;
};

// What the indexer writes and reads back. Each operation is one read or one write transaction;
// a failed write leaves nothing of itself behind.
class IngestionStore {
public:
    virtual ~IngestionStore() = default;

    // Writes batches of one instance in order, each as it would be written alone (projects,
    // sessions, parked prompts now placeable, chunks and the cursor), all in one transaction:
    // each transaction costs a commit and a segment of the search index, which the first
    // indexing of a large history would pay hundreds of times.
    virtual void apply(const std::vector<ResolvedBatch>& batches, const ProviderInstance& instance) = 0;
    // Makes ahead what a write of `batch` needs besides the database, on the caller's thread;
    // the write takes it, and leaves what it was done with in the batch, let go of with it.
    // Touches no database.
    virtual void prepare(DiscoveryBatch& batch) const { (void)batch; }
    // Project folders of a machine, or of this computer (none), resolved after its sessions were
    // written; a folder found again brings its sessions back.
    virtual void applyProjects(const ResolvedProjects& projects, const std::optional<MachineID>& machine) = 0;
    // The folders (project folder, else working folder) of this computer's sessions that were
    // marked as in a missing folder, each once.
    virtual std::vector<std::filesystem::path> missingFolders() const = 0;
    // The folders (as above) of this computer's listed sessions not marked so, each once: those
    // whose folder has gone since are marked by the folders' check, as a new index would mark them.
    virtual std::vector<std::filesystem::path> listedFolders() const = 0;
    virtual std::optional<IndexCursor> providerCursor(const ProviderInstance& instance) const = 0;
    virtual void apply(const QueryChunk& chunk, const ProviderInstance& instance) = 0;
    virtual std::optional<IngestCursor> cursor(const QuerySource& source) const = 0;
    virtual std::unordered_map<std::string, IngestCursor> sourceCursors(const ProviderInstance& instance) const = 0;
    virtual std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts() const = 0;
    virtual std::unordered_map<SessionKey, std::filesystem::path> resumableTranscripts(
        const ProviderInstance& instance) const = 0;
    virtual void markTranscriptsDeleted(const std::vector<SessionKey>& keys) = 0;
    // Empties every derived table so that the next pass reads every transcript again.
    virtual void rebuildDerivedData() = 0;
};

}  // namespace kestrow
