#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Base/Announcer.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class WorkspaceFiles;

// What the views of a window's files area take from the window: its files model, the badges and
// home folders of machines, the editor's theme and the way to speak to screen-reader users.
struct FilesEnvironment {
    WorkspaceFiles* files = nullptr;
    // The window's badge of a machine; none when the window does not know it.
    std::function<std::optional<MachineBadge>(const MachineID&)> knownBadge;
    // A machine's home folder once it reported one.
    std::function<std::optional<std::string>(const MachineID&)> machineHome;
    std::function<TerminalTheme()> theme;
    Announcer announcer;
    // This computer's home folder.
    std::filesystem::path home;

    static constexpr const char* unknownMachineName = "another computer";
    // None for this computer; a machine always has a badge, a placeholder when it is not known.
    std::optional<MachineBadge> badge(const std::optional<MachineID>& machine) const;
    std::string machineName(const MachineID& machine) const { return badge(machine)->name; }
    void announce(const std::string& text) const {
        if (announcer.announce) announcer.announce(text);
    }
};

}  // namespace kestrow
