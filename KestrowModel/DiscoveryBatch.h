#pragma once

#include "KestrowModel/DiscoveredSession.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/ParseHealth.h"
#include "KestrowModel/PreparedWrite.h"
#include "KestrowModel/QueryChunk.h"

#include <vector>

namespace kestrow {

// What one bootstrap or discovery pass over a provider instance found.
struct DiscoveryBatch {
    std::vector<DiscoveredSession> sessions{};
    bool hasMore = false;  // more transcripts wait in the backfill
    std::vector<QueryChunk> chunks{};
    IndexCursor cursor{};
    ParseHealth health{};
    PreparedWrite prepared{};
};

}  // namespace kestrow
