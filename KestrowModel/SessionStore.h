#pragma once

#include "KestrowCore/Base/Stream.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/SessionTranscript.h"
#include "KestrowModel/UserQuery.h"

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

namespace kestrow {

// One delivery of an observed session list: the list, or the error that ended the observation.
using SessionListResult = std::variant<std::vector<SessionSummary>, KestrowError>;

// Listing and reading sessions. Every operation blocks for one read or one write of the
// database and throws its errors; call it from a worker, never from the interface's thread.
class SessionStore {
public:
    virtual ~SessionStore() = default;

    virtual std::vector<SessionSummary> sessions(const SessionFilter& filter) const = 0;
    // One session by key, listed or not; none without a row.
    virtual std::optional<SessionSummary> session(const SessionKey& key) const = 0;
    // The project folders that have sessions, by name.
    virtual std::vector<ProjectRef> projects() const = 0;
    // The session's stored prompts, oldest first, at most `limit` (a negative limit: all).
    virtual std::vector<UserQuery> queries(const SessionKey& key, int limit) const = 0;
    virtual std::optional<std::filesystem::path> transcriptPath(const SessionKey& key) const = 0;
    // The live transcripts of the key's thread from the oldest segment up to the key's own;
    // empty when the key has no live transcript.
    virtual std::vector<SessionTranscript> threadTranscripts(const SessionKey& key) const = 0;
    // The thread's most recently active segment with a live transcript, else the key's own.
    virtual std::optional<SessionSummary> newestSegment(const SessionKey& key) const = 0;
    virtual ListActivity listActivity() const = 0;
    // The listing now and again after every committed change to what it reads; returns at once.
    // Dropping the stream ends the observation.
    virtual Stream<SessionListResult> observeSessions(const SessionFilter& filter) const = 0;
};

}  // namespace kestrow
