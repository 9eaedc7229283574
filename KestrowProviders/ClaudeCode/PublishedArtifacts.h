#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/PublishedArtifact.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The result object a user record carries for a tool call. Decoding never fails: a missing key
// or one of another type takes its default, and a result that is no object (other tools answer
// plain text) gives all defaults.
struct ClaudeToolUseResult {
    std::optional<std::string> url{};
    std::optional<std::string> title{};
    std::optional<bool> updated{};
    bool isCreatedFromType = false;  // "created_from_type"
    bool isOpened = false;           // "opened"

    static ClaudeToolUseResult fromJson(const Json& value);
    bool operator==(const ClaudeToolUseResult&) const = default;

    // The page this result reports, dated `at`; none when it reports no page.
    std::optional<PublishedArtifact> page(std::optional<Date> at) const;

    static constexpr std::string_view untitledPage = "Untitled page";
};

// The publishing calls of the agent's "Artifact" tool in one assistant line.
struct ClaudeArtifactCalls {
    std::vector<std::string> publishes{};  // tool-use ids, in block order

    // Whether the raw line may name a publishing call: it holds "name":"Artifact" exactly. Lines
    // without it are never decoded for calls.
    static bool mayName(std::string_view line);
    static bool mayName(const Bytes& line) { return mayName(viewOf(line)); }

    // Throws when the line is no object, or when "message", "content", a block or a block's
    // "type", "id" or "name" has the wrong JSON type.
    static ClaudeArtifactCalls fromJson(const Json& line);
};

// Bridge (Remote Control) session ids, as transcripts and the session register write them.
struct ClaudeBridgeSession {
    static constexpr std::array<std::string_view, 2> knownPrefixes{"cse_", "session_"};

    // The bare id: trimmed, without one known prefix; none when nothing is left.
    static std::optional<std::string> normalize(const std::optional<std::string>& id);
};

}  // namespace kestrow
