#pragma once

#include "KestrowBase/Time.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A transcript that was read but whose records the reader cannot understand.
struct UnreadTranscript {
    std::filesystem::path url{};
    Date modifiedAt{};
    std::optional<std::string> version{};
    std::string problem{};

    friend bool operator==(const UnreadTranscript&, const UnreadTranscript&) = default;
};

// How well the agents' files parsed in a read; values of several reads add up.
struct ParseHealth {
    int sourcesRead = 0;
    int undecodableLines = 0;
    std::map<std::string, int> skippedRecords{};  // per record type or reason
    int promptlessReads = 0;
    int failedReads = 0;
    std::vector<UnreadTranscript> unread{};

    friend bool operator==(const ParseHealth&, const ParseHealth&) = default;
    friend ParseHealth operator+(ParseHealth left, const ParseHealth& right);
    ParseHealth& operator+=(const ParseHealth& other);
};

}  // namespace kestrow
