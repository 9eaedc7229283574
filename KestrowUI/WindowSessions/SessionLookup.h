#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class SessionBrowserModel;
class WindowSessions;

// The summaries the window knows without reading the store: the front's, a tab's or a listed
// row's, and the sessions selected in the list. Made by the window's model, which owns the list
// it reads and drops the lookup first. Main thread only.
class SessionLookup {
public:
    SessionLookup(std::shared_ptr<const WindowSessions> sessions, const SessionBrowserModel& browser);
    SessionLookup(const SessionLookup&) = delete;
    SessionLookup& operator=(const SessionLookup&) = delete;

    // The front session when it holds the key, else the tab of the key, else the listed row.
    std::optional<SessionSummary> session(const SessionKey& key) const;
    // The list's selection as the list draws it, each session once; selected sessions it does not
    // draw now follow in the order of their keys' text, those the window does not know left out.
    std::vector<SessionSummary> selectedSessions() const;
    // The listed project of a folder on a computer, compared as the store keys projects.
    std::optional<ProjectRef> knownProject(const std::filesystem::path& folder, const std::optional<MachineID>& machine) const;

private:
    const std::shared_ptr<const WindowSessions> sessions_;
    const SessionBrowserModel& browser_;
};

}  // namespace kestrow
