#pragma once

#include "KestrowModel/DiscoveryBatch.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowModel/IngestCursor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrow {

class ProviderContext;

// The Claude Code provider's two indexing passes. The bootstrap pass reads only the new lines of
// the shared history and reports every session it names; the discovery pass reads the transcripts
// that changed since the watermark and, newest first, a page of older ones never read. Everything
// between passes travels in the index cursor (ClaudeIndexState) and the source cursors.
//
// Modification times are coarse: a transcript written again within the clock tick of the
// watermark keeps a time that is not after it. So a transcript modified within two seconds before
// the watermark is read as changed too whenever its size or time differ from its source cursor
// (or it has none); stamps compare within a microsecond, as cursor times travel as floating-point
// seconds.
class ClaudeDiscovery {
public:
    // Older transcripts read per discovery pass.
    static constexpr std::size_t backfillPage = 12;

    ClaudeDiscovery(const ProviderContext& context, std::filesystem::path root);

    // Throws only what reading the history throws.
    DiscoveryBatch bootstrap(const std::optional<IndexCursor>& cursor, IndexPass& pass) const;
    // A transcript that fails to read is logged and counted in the batch's health, not thrown.
    DiscoveryBatch discover(const std::optional<IndexCursor>& cursor,
                            const std::unordered_map<std::string, IngestCursor>& sourceCursors, IndexPass& pass) const;

private:
    const ProviderContext& context_;
    std::filesystem::path root_;
};

}  // namespace kestrow
