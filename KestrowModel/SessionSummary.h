#pragma once

#include "KestrowBase/SharedOptional.h"
#include "KestrowBase/SharedText.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ListActivity.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionOrigin.h"
#include "KestrowModel/UserProject.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One row of the session list, and what a tab shows. Only the store builds them.
struct SessionSummary {
    // Where the display name came from, best first: a name the user gave outranks the agent's
    // title, which outranks a guess from the first prompt.
    enum class DisplayNameSource { userName, providerTitle, inferredTitle, firstQuery, fallback };

    SessionKey key;
    ProviderID provider{};
    std::string displayName{};
    DisplayNameSource displayNameSource = DisplayNameSource::fallback;
    // The project and folders are shared with the other rows of a list that name the same ones.
    SharedOptional<ProjectRef> project{};
    SharedOptional<std::filesystem::path> workingDirectory{};
    SharedOptional<std::filesystem::path> projectDirectory{};
    // A listing's branches and prompts lie in blocks shared with its other rows (see SharedText).
    std::optional<SharedText> gitBranch{};
    std::optional<SharedText> firstQuery{};
    std::optional<SharedText> lastQuery{};
    std::optional<Date> createdAt{};
    Date lastActivityAt{};
    std::optional<Date> lastOpenedAt{};
    SessionOrigin origin = SessionOrigin::unknown;
    SessionAvailability availability = SessionAvailability::ok;
    bool isPinned = false;
    bool isArchived = false;
    std::vector<std::string> tags{};
    std::optional<std::string> conversationID{};
    int segmentCount = 1;                    // visible segments of its thread in a listing
    std::vector<std::string> earlierTitles{};  // titles of the thread's other listed segments
    std::vector<UserProjectID> userProjects{}; // oldest membership first

    // None for this computer.
    std::optional<MachineID> machine() const { return key.machine(); }
    ActivityThread activityThread() const {
        if (conversationID) return ActivityThread::conversation(machine(), *conversationID);
        return ActivityThread::session(key);
    }
    SessionSummary renamed(std::string name) const {
        SessionSummary copy = *this;
        copy.displayName = std::move(name);
        return copy;
    }

    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

}  // namespace kestrow
