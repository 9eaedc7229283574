#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/ProviderInstance.h"

#include <optional>
#include <string>

namespace kestrow {

// A notice that an installed agent writes something the application can no longer read: which
// agent, where, which check found it, the versions involved, and what could not be read.
//
// JSON form: {"provider": "claude", "machine": "build-box" (absent for this computer),
// "source": "survey" | "transcripts" | "usageCheck", "reportedVersion", "installedVersion"
// (both absent when unknown), "problem", "raisedAt" (seconds since 2001), "build" (absent when
// unknown)}.
struct FormatNotice {
    // The checks that raise notices, in this order.
    enum class Source { liveSessionSurvey, transcriptParsing, usageCheck };

    ProviderID provider{};
    // The machine's raw id; none for this computer.
    std::optional<std::string> machine{};
    Source source = Source::liveSessionSurvey;
    std::optional<std::string> reportedVersion{};
    std::optional<std::string> installedVersion{};
    // One lower-case clause without a final period.
    std::string problem{};
    Date raisedAt{};
    std::optional<std::string> build{};

    // The same for two notices of one agent instance and source, whatever else they say:
    // "<provider>@<machine or empty>/<source>".
    std::string id() const;
    // The agent's name.
    std::string cli() const;
    // What the person loses while the problem lasts, one sentence.
    std::string consequence() const;
    ProviderInstance instance() const;

    Json json() const;
    // None for a value that is not a notice.
    static std::optional<FormatNotice> fromJson(const Json& value);

    bool operator==(const FormatNotice&) const = default;
};

}  // namespace kestrow
