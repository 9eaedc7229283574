/*
 * Builds the folder picker's offer in one pass: project folders first, then recents that are not
 * among them, then the chosen folder if neither list has it. Both lists and the chosen folder are
 * compared by key(), which depends on the computer. The titles in turn depend on the whole offer,
 * since a name is only lengthened when another offered folder shares it.
 */
#include "KestrowUI/NewSession/NewSessionProjects.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <algorithm>
#include <set>

namespace kestrow {

// The machine is set in the initializer list because key() reads it in the loops below. Only
// project folders are put to exists; recents and the chosen folder are taken as given.
NewSessionProjects::NewSessionProjects(const std::optional<Folder>& chosen, const std::vector<Folder>& folders,
                                       const std::vector<ProjectRef>& recentProjects,
                                       const std::function<bool(const Folder&)>& exists, std::optional<MachineID> onMachine,
                                       std::optional<std::string> name, std::optional<std::string> homeFolder)
    : machine(std::move(onMachine)), machineName(std::move(name)), home(std::move(homeFolder)) {
    std::set<std::string> kept;
    for (const auto& folder : folders) {
        if (!exists(folder)) continue;
        if (kept.insert(key(folder)).second) projectFolders.push_back(folder);
    }
    std::set<std::string> recentKeys;
    for (const auto& recent : recentProjects) {
        const auto folderKey = key(recent.path);
        if (kept.contains(folderKey)) continue;
        recents.push_back(recent.path);
        recentKeys.insert(folderKey);
    }
    // A chosen project folder that exists turned down is not in kept, so unless it is a recent it
    // still shows up here.
    if (chosen) {
        const auto chosenKey = key(*chosen);
        if (!kept.contains(chosenKey) && !recentKeys.contains(chosenKey)) other = chosen;
    }
}

// The machine is part of the key, so equal paths on two computers give different keys.
std::string NewSessionProjects::key(const Folder& folder) const {
    const std::string path = machine ? ProjectKey::canonicalOnAnotherMachine(folder.native()) : ProjectKey::canonical(folder);
    return ProjectKey(machine, path).rawValue();
}

std::vector<NewSessionProjects::Folder> NewSessionProjects::all() const {
    std::vector<Folder> result;
    if (other) result.push_back(*other);
    result.insert(result.end(), projectFolders.begin(), projectFolders.end());
    result.insert(result.end(), recents.begin(), recents.end());
    return result;
}

std::string NewSessionProjects::title(const Folder& folder) const {
    const std::string name = FilePaths::lastComponent(folder);
    const auto offered = all();
    const auto sameName = std::count_if(offered.begin(), offered.end(),
                                        [&](const Folder& each) { return FilePaths::lastComponent(each) == name; });
    // The count includes the folder itself when it is offered, so 1 means the name is unique. With
    // /a/app and /b/app offered the count is 2, and the first is titled "app", a dash and "/a".
    if (sameName < 2) return name;
    const auto parent = FilePaths::deletingLastComponent(folder);
    const std::string shownParent = machine ? MachineWording::abbreviated(FilePaths::key(parent), home)
                                            : NewSessionSheet::abbreviated(FilePaths::key(parent));
    return name + " \u2014 " + shownParent;
}

std::string NewSessionProjects::help(const Folder& folder) const {
    const std::string path = FilePaths::key(folder);
    if (machine && machineName) return *machineName + ": " + path;
    return path;
}

std::string NewSessionProjects::chooseHelp() const {
    return machineName ? "Type the path of a folder on " + *machineName : "Choose any folder on disk";
}

std::string NewSessionProjects::pickerHelp() const {
    return machineName ? "Your projects' folders and recent folders on " + *machineName
                       : "Your projects' folders and recent folders";
}

}  // namespace kestrow
