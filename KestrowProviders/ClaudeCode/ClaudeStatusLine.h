#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/SessionReport.h"

#include <optional>

namespace kestrow {

// The object Claude Code hands its status-line command while a session runs, as a launch's relay
// passes it on: the session's cost, how full its context window is and how much of the plan's
// rate limits is used.
struct ClaudeStatusLine {
    // The report the object gives, observed at `observedAt`; none when the bytes are not a JSON
    // object. Every member is read leniently: one of the wrong type counts as absent and the rest
    // is still read. No value is checked against a range.
    static std::optional<SessionReport> report(const Bytes& data, Date observedAt);
};

}  // namespace kestrow
