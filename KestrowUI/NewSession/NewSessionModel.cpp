/*
 * Holds the sheet's choices (computer, folder, agent and unticked projects) in observables and
 * derives the rest from them and the host on each call. select() changes the computer and swaps in
 * the folder remembered for it, while refreshMachine() falls back to this computer once the chosen
 * machine is no longer shown. Folder lists and git directories arrive through coroutines, so a
 * getter may answer without them first and differently later; readRepository() and loadProjects()
 * test alive_ before writing back. start() ends the path: it checks canStart() again, sorts the
 * projects into joined and kept out, and hands everything over.
 */
#include "KestrowUI/NewSession/NewSessionModel.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Machines/MachineWordingChecks.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/NewSession/NewSessionForm.h"
#include "KestrowUI/NewSession/NewSessionHost.h"

#include <algorithm>
#include <system_error>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

const std::string anotherComputer = "another computer";

// Appending an empty name gives the path a trailing slash, so "/a/b" becomes "/a/b/" and "/a/b/"
// stays as it is.
fs::path asFolder(const std::string& path) { return fs::path(path) / ""; }

// Moorwick's folder there has a quote or backslash in its path: sessions can be listed, not started.
bool runtimeFolderUnsafe(const std::optional<MachineStatus>& status) {
    // With no status yet nothing is known against the folder, so it is not reported as unsafe.
    if (!status) return false;
    return std::ranges::any_of(status->checklist, [](const MachineCheck& check) {
        return check.kind == MachineCheck::Kind::runtimeFolder && !check.terminalSafe;
    });
}

}  // namespace

// A project passed in wins over the one the host reports. fromProject reads appModel, which app
// then takes by move, so fromProject has to be initialised first; the order of declaration in the
// class decides that, not the order written here.
NewSessionModel::NewSessionModel(std::shared_ptr<NewSessionHost> appModel, NewSessionPlace place,
                                 std::optional<UserProjectID> project)
    : fromProject(project ? std::move(project) : appModel->newSessionOpenedFromProject()), app(std::move(appModel)) {
    machine.set(place.machine);
    directory.set(place.directory);
    // Runs before statuses(), so that a machine no longer shown is replaced first and the agents
    // are judged on the computer that remains.
    refreshMachine();
    const auto known = statuses();
    // The first ready agent in the order of allProviderIDs is preselected; if none is ready,
    // provider keeps its initial value.
    for (const auto candidate : allProviderIDs) {
        auto found = known.find(candidate);
        if (found != known.end() && found->second.isReady()) {
            provider.set(candidate);
            break;
        }
    }
}

std::optional<MachineBadge> NewSessionModel::badge() const { return app->machineBadge(machine.get()); }

std::string NewSessionModel::nameForTexts() const { return machineName().value_or(anotherComputer); }

void NewSessionModel::refreshMachine() {
    const auto current = machine.get();
    if (!current) {
        listsOnly.set(false);
        return;
    }
    // A machine that is no longer shown loses its remembered folder, and the selection returns to
    // this computer with the folder last remembered there, if any. The nested call then sees no
    // machine and only clears listsOnly, so the recursion is one level deep.
    if (!app->newSessionMachines() || !app->newSessionMachines()->shows(current)) {
        chosen_.erase(current);
        machine.set(std::nullopt);
        auto local = chosen_.find(std::nullopt);
        directory.set(local == chosen_.end() ? std::nullopt : std::optional<fs::path>(local->second));
        refreshMachine();
        return;
    }
    listsOnly.set(runtimeFolderUnsafe(app->newSessionMachines()->status(*current)));
}

// Each computer keeps its own folder. With /a chosen here, switching to machine M stores /a under
// "none" and shows M's earlier folder or nothing; switching back brings /a up again.
void NewSessionModel::select(const std::optional<MachineID>& next) {
    if (next == machine.get()) return;
    if (const auto& current = directory.get()) {
        chosen_[machine.get()] = *current;
    } else {
        // Without this, a folder remembered from an earlier visit would come back although none
        // was chosen when the computer was left.
        chosen_.erase(machine.get());
    }
    machine.set(next);
    auto remembered = chosen_.find(next);
    directory.set(remembered == chosen_.end() ? std::nullopt : std::optional<fs::path>(remembered->second));
    refreshMachine();
}

// Gives each agent an entry. On this computer the runner is asked; on a machine the agents count
// as being checked until facts about it exist.
std::map<ProviderID, NewSessionAgentStatus> NewSessionModel::statuses() const {
    std::map<ProviderID, NewSessionAgentStatus> result;
    const auto current = machine.get();
    const auto machines = app->newSessionMachines();
    const auto status = current && machines ? machines->status(*current) : std::nullopt;
    for (const auto each : allProviderIDs) {
        if (!current) {
            result.emplace(each, NewSessionAgentStatus::of(ProviderInstance{std::nullopt, each}, app->newSessionRunner()));
            continue;
        }
        // A machine's agents are what its last connect found there.
        if (!status || !status->facts) {
            result.emplace(each, NewSessionAgentStatus::checking());
            continue;
        }
        const auto& tools = status->facts->tools;
        auto found = tools.find(each);
        // A tool entry without a path counts as not installed, the same as no entry.
        result.emplace(each, found != tools.end() && found->second.path ? NewSessionAgentStatus::ready()
                                                                         : NewSessionAgentStatus::notInstalled());
    }
    return result;
}

// The list stays empty without machines or badges; otherwise it starts with this computer, which
// always counts as connected. Machines that aren't shown are left out, and disconnected ones are
// kept with connected set to false.
std::vector<NewSessionModel::MachineChoice> NewSessionModel::machineChoices() const {
    if (!app->newSessionMachines()) return {};
    const auto ordered = app->newSessionMachines()->orderedBadges();
    if (ordered.empty()) return {};
    std::vector<MachineChoice> choices{MachineChoice{std::nullopt, "This computer", "laptopcomputer", true}};
    for (const auto& each : ordered) {
        if (!app->newSessionMachines()->shows(each.machine)) continue;
        const bool connected = each.state && each.state->kind == MachineState::Kind::connected;
        choices.push_back(MachineChoice{each.machine, MachineWording::machineChoice(each.name, each.state), each.icon, connected});
    }
    return choices;
}

std::optional<std::string> NewSessionModel::machineName() const {
    const auto current = machine.get();
    if (!current) return std::nullopt;
    if (auto found = app->machineBadge(current)) return found->name;
    return anotherComputer;
}

// Any text returned here blocks starting, through canStart(). A connected machine gets one only
// when its sessions can be listed but not started.
std::optional<std::string> NewSessionModel::machineNote() const {
    const auto current = machine.get();
    if (!current) return std::nullopt;
    const std::string name = nameForTexts();
    const auto found = app->machineBadge(current);
    if (!app->newSessionMachines() || !found) return MachineWording::cantStartThere(name, std::nullopt);
    if (found->state && found->state->kind == MachineState::Kind::connected) {
        if (listsOnly.get()) return MachineWording::listedButNotStarted(name);
        return std::nullopt;
    }
    return MachineWording::cantStartThere(name, found->state);
}

// Shown only when nothing stands against starting there, so the sheet doesn't carry both notes at
// once. It also waits for the machine's facts, since the wording depends on what they say about
// tmux.
std::optional<NewSessionHoldNote> NewSessionModel::holdNote() const {
    const auto current = machine.get();
    if (!current || machineNote()) return std::nullopt;
    const auto found = app->machineBadge(current);
    const auto machines = app->newSessionMachines();
    const auto status = machines ? machines->status(*current) : std::nullopt;
    if (!found || !status || !status->facts) return std::nullopt;
    auto text = MachineWording::notKeptRunning(found->name, status->facts->tmux);
    if (!text) return std::nullopt;
    return NewSessionHoldNote{found->icon, std::move(*text)};
}

std::vector<fs::path> NewSessionModel::projectFolders(const std::optional<MachineID>& on) const {
    auto active = app->userProjectList().active();
    if (fromProject) {
        // Moves the project opened from to the front and leaves the others in their order: A, B, C
        // opened from C becomes C, A, B.
        std::stable_partition(active.begin(), active.end(),
                              [&](const UserProject& project) { return project.id == *fromProject; });
    }
    std::vector<fs::path> folders;
    for (const auto& project : active) {
        for (const auto& rule : project.folders) {
            if (rule.folder.machine() == on) folders.push_back(asFolder(rule.folder.path()));
        }
    }
    return folders;
}

NewSessionProjects NewSessionModel::projects() const {
    const auto current = machine.get();
    const auto& loaded = lists.get();
    auto found = loaded.find(current);
    // Until the lists for this computer or machine have loaded there are no recents and nothing is
    // known to be missing, so every folder counts as present.
    const std::vector<ProjectRef> recents = found == loaded.end() ? std::vector<ProjectRef>{} : found->second.recents;
    const std::set<ProjectKey> missing = found == loaded.end() ? std::set<ProjectKey>{} : found->second.missing;
    // The set and the machine are captured by value, so the check stays valid after this call
    // returns.
    const auto exists = [missing, current](const fs::path& folder) {
        return !missing.contains(ProjectKey(current, ProjectKey::canonicalOnAnotherMachine(folder.native())));
    };
    if (!current) {
        return NewSessionProjects(directory.get(), projectFolders(std::nullopt), recents, exists, std::nullopt,
                                  std::nullopt, std::nullopt);
    }
    std::optional<std::string> home;
    if (app->newSessionMachines()) {
        const auto& homes = app->newSessionMachines()->homes.get();
        if (auto entry = homes.find(*current); entry != homes.end()) home = entry->second;
    }
    return NewSessionProjects(directory.get(), projectFolders(current), recents, exists, current, machineName(), home);
}

// The key joins the path with its machine, so the same path on two computers makes two different
// keys. Each side uses its own canonical form.
std::optional<ProjectKey> NewSessionModel::folderKey() const {
    const auto& folder = directory.get();
    if (!folder) return std::nullopt;
    const auto current = machine.get();
    const std::string path = current ? ProjectKey::canonicalOnAnotherMachine(folder->native()) : ProjectKey::canonical(*folder);
    return ProjectKey(current, path);
}

std::optional<std::string> NewSessionModel::commonGitDirectory(const fs::path& folder) const {
    const std::string path = folder.native();
    const auto& known = repositories.get();
    // A cached none is an answer too: it means the read found nothing, and the folder isn't read
    // again.
    if (auto cached = known.find(path); cached != known.end()) return cached->second;
    // The insert succeeds only once per path, so repeated renders start a single read. The first
    // caller gets none, and the answer shows up later through repositories.
    if (repositoryReads_.insert(path).second) readRepository(path);
    return std::nullopt;
}

QCoro::Task<> NewSessionModel::readRepository(std::string path) const {
    ++gitReads_;
    std::weak_ptr<int> alive = alive_;
    // Copies the reader and the folder instead of capturing the model, because the background work
    // may still be running when the model is gone.
    auto read = [readGit = readGit, folder = fs::path(path)] { return readGit(folder); };
    std::optional<std::string> answer;
    try {
        // The outer optional is empty when the deadline passes, the inner one when no git
        // directory was found. Both cases, and an exception, end up cached as none.
        auto found = co_await inBackgroundWithin(*app->newSessionTimers(), folderCheckDeadline, read);
        if (found) answer = *found;
    } catch (const std::exception&) {
    }
    // The model may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (alive.expired()) co_return;
    // Through the observable: what rendered without the answer renders again.
    repositories.modify([&](auto& all) { all.insert_or_assign(path, answer); });
}

bool NewSessionModel::isFolderThere(const fs::path& folder) {
    std::error_code error;
    // A lookup that fails with an error gives false, so a folder that can't be examined counts as
    // not there.
    return fs::exists(folder, error);
}

// Looks at the folders one after another, each with its own deadline, so several unresponsive ones
// add up their waits.
QCoro::Task<std::set<ProjectKey>> NewSessionModel::missingLocalFolders(std::vector<fs::path> folders) const {
    std::set<ProjectKey> missing;
    for (const auto& folder : folders) {
        auto look = [isThere = folderIsThere, folder] { return isThere(folder); };
        std::optional<bool> there;
        try {
            there = co_await inBackgroundWithin(*app->newSessionTimers(), folderCheckDeadline, look);
        } catch (const std::exception&) {
        }
        // A folder is kept only on a clear yes; no answer in time and an exception both count as
        // missing.
        if (!there || !*there) missing.insert(ProjectKey(std::nullopt, ProjectKey::canonical(folder)));
    }
    co_return missing;
}

std::vector<NewSessionJoining::Choice> NewSessionModel::projectChoices() const {
    const NewSessionJoining joining(app->userProjectList());
    const auto key = folderKey();
    if (!key) return joining.choices(fromProject, std::nullopt, std::nullopt);
    std::optional<std::string> common;
    const auto known = app->knownProject(asFolder(key->path()), key->machine());
    // The recorded git directory is preferred. Otherwise only a folder on this computer is read,
    // and since that read answers later, projects matched through the repository can join the list
    // on a later call.
    if (known && known->commonGitDirectory) {
        common = FilePaths::key(*known->commonGitDirectory);
    } else if (!key->machine()) {
        common = commonGitDirectory(asFolder(key->path()));
    }
    return joining.choices(fromProject, key, common);
}

std::optional<NewSessionProjectsField> NewSessionModel::projectsField() const {
    // None means there are no user projects at all. When projects exist but none is offered, the
    // field is returned with no entries.
    if (app->userProjectList().all().empty()) return std::nullopt;
    NewSessionProjectsField field;
    const auto& off = unticked.get();
    for (const auto& choice : projectChoices()) {
        // Only the unticked projects are stored, so a newly offered project starts ticked and an
        // untick survives a change of folder.
        const std::string& name = choice.project.name;
        field.entries.push_back(NewSessionProjectsField::Entry{
            choice.project.id, name, !off.contains(choice.project.id),
            choice.byRule ? "Sessions started in this folder join " + name + "." : "Opened from " + name + "."});
    }
    return field;
}

void NewSessionModel::toggleProject(const UserProjectID& id) {
    unticked.modify([&](std::set<UserProjectID>& off) {
        // Erasing reports whether the project was there: the first toggle unticks it, the second
        // ticks it again.
        if (!off.erase(id)) off.insert(id);
    });
}

QCoro::Task<> NewSessionModel::loadProjects() {
    // Taken before waiting, so the lists are filed under the computer they were loaded for even if
    // another is selected meanwhile.
    const auto on = machine.get();
    if (lists.get().contains(on)) co_return;
    // This copy keeps the host alive while its task runs, even if the model is destroyed.
    auto owner = app;
    std::weak_ptr<int> alive = alive_;
    auto loaded = co_await owner->newSessionProjects(on);
    if (alive.expired()) co_return;
    // Only folders on this computer can be looked up here; for a machine, the missing set stays as
    // the host delivered it.
    if (!on) {
        auto missing = co_await missingLocalFolders(projectFolders(std::nullopt));
        if (alive.expired()) co_return;
        loaded.missing = std::move(missing);
    }
    lists.modify([&](auto& all) { all.insert_or_assign(on, std::move(loaded)); });
}

// Does nothing for this computer or while a note stands against the machine. Otherwise the sheet
// opens with the current folder, shortened with the machine's home when that is known.
void NewSessionModel::chooseOnMachine() {
    const auto current = machine.get();
    if (!current || machineNote() || !app->newSessionMachines()) return;
    std::optional<std::string> home;
    const auto& homes = app->newSessionMachines()->homes.get();
    if (auto entry = homes.find(*current); entry != homes.end()) home = entry->second;
    const std::string path =
        directory.get() ? MachineWording::abbreviated(FilePaths::key(*directory.get()), home) : std::string();
    auto sheet = RemoteFolderModel::make(*current, nameForTexts(), path, home, app->newSessionMachines()->makeFolder,
                                         app->newSessionMachines()->lookUpFolder, app->newSessionTimers());
    folderSheet.set(sheet);
    // A folder already chosen is submitted at once; with an empty path the sheet waits for input.
    if (!path.empty()) sheet->submit();
}

void NewSessionModel::chose(const std::string& path) {
    directory.set(asFolder(path));
    folderSheet.set(nullptr);
}

// Uses the form's own rule, so start() can't disagree with it. An agent without an entry is
// treated as still being checked.
bool NewSessionModel::canStart() const {
    const auto known = statuses();
    auto found = known.find(provider.get());
    const auto status = found == known.end() ? NewSessionAgentStatus::checking() : found->second;
    return NewSessionForm::canStart(directory.get(), status, machineNote());
}

// Returns true once the request is handed over, which doesn't mean that the session has launched.
// False means nothing was passed on.
bool NewSessionModel::start() {
    const auto folder = directory.get();
    if (!canStart() || !folder) return false;
    const auto choices = projectChoices();
    const auto& off = unticked.get();
    std::vector<UserProjectID> joined;
    std::vector<UserProjectID> keptOut;
    // An unticked project is kept out only when a rule offers it. Opened from P, which no rule
    // matches, with A and B by rule and both P and B unticked, A is joined, B is kept out and P is
    // in neither list.
    for (const auto& choice : choices) {
        if (!off.contains(choice.project.id)) {
            joined.push_back(choice.project.id);
        } else if (choice.byRule) {
            keptOut.push_back(choice.project.id);
        }
    }
    // The project opened from notes this folder as its last one only once the launch succeeded.
    const ProviderInstance instance{machine.get(), provider.get()};
    // A startSession function, when set, takes the place of the host and gets the same arguments.
    if (startSession) {
        startSession(*folder, instance, joined, keptOut, fromProject);
    } else {
        app->startSession(*folder, instance, joined, keptOut, fromProject);
    }
    return true;
}

}  // namespace kestrow
