#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrow {

// What the window's new-session model needs of the window it belongs to: the sessions the sheet's
// place is suggested from, the switcher it opens over, and the start of a session, which opens a
// tab. The window's model implements it. Main thread only.
class NewSessionWindow {
public:
    virtual ~NewSessionWindow() = default;

    // The session a new one's place is suggested from: the one selected row, else the front
    // session; none when there is neither.
    virtual std::optional<SessionSummary> newSessionSuggestedFrom() const = 0;
    // Hides the switcher and answers the folder it was narrowed to, if it showed.
    virtual std::optional<ProjectRef> closeSwitcher() = 0;

    virtual std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const = 0;
    virtual std::optional<ProjectRef> knownProject(const std::filesystem::path& folder,
                                                   const std::optional<MachineID>& machine) const = 0;
    virtual void startSession(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                              std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) = 0;

    // The end of locating a moved session's folder, and the folder found (none clears it).
    virtual void endLocatingFolder() = 0;
    virtual void relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) = 0;
};

}  // namespace kestrow
