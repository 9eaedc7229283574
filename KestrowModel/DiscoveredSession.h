#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionOrigin.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// One conversation as a provider saw it. An absent member is no evidence: the store keeps
// what it knew, except for the transcript, whose absence is news.
struct DiscoveredSession {
    SessionKey key;
    ProviderID provider{};
    ProviderSessionID id{};
    std::optional<std::filesystem::path> workingDirectory{};
    std::optional<std::filesystem::path> projectDirectory{};  // where the provider's evidence says it belongs
    std::optional<std::filesystem::path> transcript{};
    std::optional<std::string> title{};
    std::optional<std::string> gitBranch{};
    std::optional<Date> createdAt{};
    Date lastActivityAt{};
    SessionOrigin origin = SessionOrigin::unknown;
    SessionAvailability availability = SessionAvailability::ok;
    std::optional<std::string> conversationID{};

    // The session's folder: its project folder, else its working folder (none without either).
    // The store links sessions to projects by the same rule.
    const std::optional<std::filesystem::path>& folder() const {
        return projectDirectory ? projectDirectory : workingDirectory;
    }
    DiscoveredSession withFolderMissing() const {
        DiscoveredSession copy = *this;
        copy.availability = SessionAvailability::folderMissing;
        return copy;
    }

    friend bool operator==(const DiscoveredSession&, const DiscoveredSession&) = default;
};

}  // namespace kestrow
