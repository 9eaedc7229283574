#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The folders the New Session form's folder picker offers on one computer, in its order, with
// their titles and tooltips. Folders are the same when their project keys are.
class NewSessionProjects {
public:
    using Folder = std::filesystem::path;

    NewSessionProjects(const std::optional<Folder>& chosen, const std::vector<Folder>& projectFolders,
                       const std::vector<ProjectRef>& recents, const std::function<bool(const Folder&)>& exists,
                       std::optional<MachineID> machine, std::optional<std::string> machineName,
                       std::optional<std::string> home);

    // The chosen folder when it is none of the others.
    std::optional<Folder> other;
    std::vector<Folder> projectFolders;
    std::vector<Folder> recents;
    std::optional<MachineID> machine;
    std::optional<std::string> machineName;
    std::optional<std::string> home;

    // The folder's key text on this value's computer: what picker entries are told apart by.
    std::string key(const Folder& folder) const;
    // other, then the project folders, then the recents.
    std::vector<Folder> all() const;
    std::string title(const Folder& folder) const;
    std::string help(const Folder& folder) const;
    std::string chooseHelp() const;
    std::string pickerHelp() const;

    bool operator==(const NewSessionProjects&) const = default;
};

}  // namespace kestrow
