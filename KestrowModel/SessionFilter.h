#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProviderID.h"

#include <optional>
#include <set>

namespace kestrow {

// One computer to list sessions of: this computer, or a machine.
struct MachineScope {
    std::optional<MachineID> machine{};  // none: this computer

    static MachineScope thisComputer() { return MachineScope{}; }
    static MachineScope of(MachineID id) { return MachineScope{std::move(id)}; }

    friend bool operator==(const MachineScope&, const MachineScope&) = default;
};

// Which sessions a listing shows and in what order.
struct SessionFilter {
    enum class Sort { lastActivity, lastOpened, created, name };

    std::set<ProviderID> providers{};  // empty or every agent: all agents
    std::optional<ProjectKey> project{};
    std::optional<MachineScope> machine{};  // none: every computer
    bool includeUnlisted = false;         // drop the listing visibility rule
    bool userProjectMembers = false;      // only sessions of a user project
    bool showArchived = false;
    bool archivedOnly = false;
    bool pinnedOnly = false;
    Sort sort = Sort::lastActivity;
    bool pinnedFirst = false;
    std::optional<int> limit{};

    friend bool operator==(const SessionFilter&, const SessionFilter&) = default;
};

}  // namespace kestrow
