/*
 * Follows a click on terminal text to a file or folder, on this computer or on the machine the
 * terminal belongs to. Web addresses are taken first; a path is then resolved off the main thread,
 * and one that leads nowhere falls back to a search of the project. Look-ups and searches share
 * the files workspace's one task slot, so a newer one replaces the older. After a wait the code
 * locks its weak pointer again and checks for a stop before it touches the window. Mentions and
 * refused drops are built here too, as closures that hold their target weakly.
 */
#include "KestrowUI/WindowSessions/TerminalLinks.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Files/WorkspacePreviewLinks.h"
#include "KestrowUI/Machines/RemoteNotes.h"
#include "KestrowUI/Switcher/WindowSwitcher.h"
#include "KestrowUI/WindowSessions/SessionMachines.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <QDir>
#include <QUrl>

namespace kestrow {

namespace {

std::filesystem::path linksHomeFolder() { return QDir::homePath().toStdString(); }

std::string machinePathOf(const std::filesystem::path& folder) { return FilePaths::key(folder); }

// The hook may be unset, and then the alert is silent.
void soundAlert(WorkspaceFiles& files) {
    if (files.beep) files.beep();
}

}  // namespace

// All that one look-up on a machine needs, copied when the click comes, so that the waits in
// between rely on nothing the window may change.
struct TerminalLinks::LookUp {
    std::shared_ptr<FileServices> services;
    MachineID machine;
    FileLink link;
    // The text to resolve: the clicked text itself, or the decoded path when a file URL was
    // clicked.
    std::string candidate;
    // The best folder known at the click; the running process's own folder replaces it if the
    // machine tells it.
    std::optional<std::string> folder;
    // Set only for a process on the same machine.
    std::optional<std::int32_t> pid;
    // The click that asked: what the lookup opens takes the keyboard under it.
    KeyboardAsk<> clicked;
};

TerminalLinks::TerminalLinks(WorkspaceFiles& files, std::shared_ptr<FileServices> fileServices,
                             std::shared_ptr<SessionRunner> runner, std::shared_ptr<WindowSessions> sessions,
                             std::shared_ptr<SessionMachines> machines, std::shared_ptr<WindowSwitcher> switcher)
    : files_(files),
      fileServices_(std::move(fileServices)),
      runner_(std::move(runner)),
      sessions_(std::move(sessions)),
      machines_(std::move(machines)),
      switcher_(std::move(switcher)) {}

// The links must already be owned by a shared pointer when this is called; otherwise the weak
// pointer is empty and the opener always answers false.
std::function<bool(const std::string&)> TerminalLinks::linkOpener(const SessionKey& key) {
    return [weak = weak_from_this(), key](const std::string& text) {
        auto links = weak.lock();
        return links && links->openTerminalLink(text, key);
    };
}

std::function<bool(const std::string&)> TerminalLinks::linkOpenerForShell(const ExecutionID& shell) {
    return [weak = weak_from_this(), shell](const std::string& text) {
        auto links = weak.lock();
        return links && links->openTerminalLinkFromShell(text, shell);
    };
}

void TerminalLinks::hideSwitcher() const {
    if (switcher_ && switcher_->switcherVisible.get()) switcher_->hideSwitcher();
}

// The front session's folder goes before the files panel's root. Both may be missing, and the link
// is then followed without a folder.
std::optional<std::filesystem::path> TerminalLinks::linkFolderFallback() const {
    if (const auto& front = sessions_->openSession(); front && front->workingDirectory) return front->workingDirectory;
    return files_.root();
}

bool TerminalLinks::openTerminalLink(const std::string& text, const SessionKey& key) {
    // A web address opens here whatever computer printed it, as the preview's do.
    if (WorkspacePreviewLinks::openWebLink(files_, text)) return true;
    // A path printed by a program on a machine is looked up there, never on this computer.
    if (const auto machine = machines_->terminalMachine(key)) return openRemoteLink(text, *machine, key);
    // The folder the program was started with, as the runner records it, goes before the window's
    // own folders.
    std::optional<std::filesystem::path> folder;
    if (runner_) {
        if (auto record = runner_->runningRecord(key)) folder = record->execution.workingDirectory;
    }
    return openLocalLink(text, folder ? folder : linkFolderFallback());
}

bool TerminalLinks::openTerminalLinkFromShell(const std::string& text, const ExecutionID& shell) {
    if (WorkspacePreviewLinks::openWebLink(files_, text)) return true;
    std::optional<std::filesystem::path> folder;
    if (runner_) {
        // Walks the lists by owner rather than asking for the shell alone, because the owner's
        // machine counts as well.
        for (const auto& [owner, list] : runner_->shells.shells.get()) {
            for (const auto& entry : list) {
                if (entry.execution.id != shell) continue;
                if (const auto machine = entry.execution.host.machine()) return openRemoteLinkFromShell(text, *machine, shell);
                // The shell names no machine but its owner is on one, so the path is not looked up
                // on this computer.
                if (owner.machine()) return false;
                folder = entry.execution.workingDirectory;
            }
        }
    }
    return openLocalLink(text, folder ? folder : linkFolderFallback());
}

bool TerminalLinks::openLocalLink(const std::string& text, const std::optional<std::filesystem::path>& folder) {
    // This comes before the text is parsed, so even a click on text that is no path ends the older
    // search.
    files_.projectLookup.cancel();  // a newer click always supersedes an older search
    files_.projectLookup = UITask();
    const std::optional<FileLink> link = FileLink::parse(text);
    if (!link) return false;
    // The click is the person's act: what it opens takes the keyboard under it once the lookup
    // is done, unless the person acted elsewhere meanwhile.
    const auto clicked = KeyboardAsk<>::now();
    // Where a link leads is read from the disk (kinds, folders, a file's first bytes), which may
    // hang on a network mount: never on the window's thread.
    auto following = [weak = weak_from_this(), text, folder, link, clicked, project = files_.root(),
                      home = linksHomeFolder(), handler = files_.fileHandler](std::stop_token stop) -> QCoro::Task<> {
        // Works on copies alone, since it runs on a worker while the window goes on changing.
        auto decide = [text, folder, project, home, handler] {
            return FileLink::destination(text, folder, project, home, handler);
        };
        FileLink::Destination destination;
        try {
            destination = co_await inBackground(stop, decide);
        } catch (const CancellationError&) {
            co_return;
        }
        auto links = weak.lock();
        // An answer for a panel that has since moved to another folder is dropped, as a search's is.
        if (!links || stop.stop_requested() || links->files_.root() != project) co_return;
        if (links->files_.go(destination, std::nullopt, clicked)) co_return;
        // Only a path that isn't there is searched for; other destinations that were not acted on
        // end here. This has to stay the last step, because the search puts its task into the slot
        // that holds this one.
        if (destination.kind == FileLink::Destination::Case::nothingThere) links->findInProject(link, clicked);
    };
    files_.projectLookup = UITask(std::move(following), "follow a terminal link");
    // True says only that the text names a path. What is there is not known yet, and a miss is
    // heard later as a beep.
    return true;
}

void TerminalLinks::findInProject(const std::optional<FileLink>& link, KeyboardAsk<> clicked) {
    const auto suffix = link ? link->projectSuffix() : std::nullopt;
    const auto root = files_.root();
    // Without a suffix to match or an open folder there is nothing to search, which counts as
    // nothing found.
    if (!suffix || !root) {
        soundAlert(files_);
        return;
    }
    // The root is copied, so the listing and the check after it both use the folder the search
    // began in.
    auto searching = [weak = weak_from_this(), suffix = *suffix, root = *root, location = link->location, clicked,
                      list = files_.listProjectFiles](std::stop_token stop) -> QCoro::Task<> {
        auto listing = [list, root, suffix] { return FileLink::paths(list(root), suffix); };
        std::vector<std::string> found;
        try {
            found = co_await inBackground(stop, listing);
        } catch (const CancellationError&) {
            co_return;
        }
        auto links = weak.lock();
        if (!links || stop.stop_requested() || links->files_.root() != root) co_return;
        // Found paths are relative to the root: a single app/main.cpp under /work opens
        // /work/app/main.cpp.
        if (found.size() == 1) {
            links->files_.open(root / found.front(), location, std::optional(clicked));
        } else if (found.empty()) {
            soundAlert(links->files_);
        } else if (!KeyboardOwner::isSuperseded(clicked.act)) {
            // The switcher goes only for the finder that takes its place, never for one overtaken.
            links->hideSwitcher();
            links->files_.showFinder(suffix, location, clicked);
        }
    };
    files_.projectLookup = UITask(std::move(searching), "find in project");
}

std::optional<WorkspaceFiles::MentionTarget> TerminalLinks::mentionTarget() const {
    const auto& front = sessions_->openSession();
    if (!front || !runner_) return std::nullopt;
    const auto key = sessions_->runningKey(*front);
    if (!key) return std::nullopt;
    const auto record = runner_->runningRecord(*key);
    // A program that has ended can't be typed into, so there is no target.
    if (!record || record->hasEnded()) return std::nullopt;
    // The panel may keep the target for long; held weakly, the runner isn't kept alive by it.
    std::weak_ptr<SessionRunner> weakRunner = runner_;
    const SessionKey into = *key;
    auto type = [weakRunner, into](const std::string& text) {
        auto shared = weakRunner.lock();
        if (!shared) return false;
        // Asked again at each mention, as the program may have ended since the target was made.
        auto record = shared->runningRecord(into);
        if (!record || record->hasEnded()) return false;
        // A mention is pasted for the person to go on typing: never sent.
        auto typing = [shared, into, text](std::stop_token) -> QCoro::Task<> { co_await shared->paste(into, text); };
        detachUITask(UITask(std::move(typing), "mention in session"));
        // The paste has been handed over, not finished.
        return true;
    };
    return WorkspaceFiles::MentionTarget{record->execution.provider, record->execution.workingDirectory,
                                         record->execution.host.machine(), std::move(type)};
}

std::vector<std::optional<std::string>> TerminalLinks::sessionFolders(const MachineID& machine) const {
    // Two fixed places keep the order, and one stays empty when its folder is on another machine.
    // With the front session elsewhere and the panel at /srv/app on this machine, the result is
    // none, then /srv/app.
    std::vector<std::optional<std::string>> folders(2);
    if (const auto& front = sessions_->openSession(); front && front->machine() == machine && front->workingDirectory) {
        folders[0] = machinePathOf(*front->workingDirectory);
    }
    if (const auto& root = files_.rootLocation.get(); root && root->machine == machine) folders[1] = root->path;
    return folders;
}

// One match opens, several show the finder, none beeps.
QCoro::Task<> TerminalLinks::findInMachineProject(std::weak_ptr<TerminalLinks> weak, FileLink link, MachineID machine,
                                                  KeyboardAsk<> clicked, std::stop_token stop) {
    auto links = weak.lock();
    if (!links) co_return;
    const auto suffix = link.projectSuffix();
    // A copy, compared after the wait with the root the panel then has.
    const auto root = links->files_.rootLocation.get();
    const auto fileSystem = links->files_.rootFileSystem();
    // The search covers only the folder in the files panel, so a panel on another machine, or with
    // no file system to read, has nothing to offer.
    if (!suffix || !root || root->machine != machine || !fileSystem) {
        soundAlert(links->files_);
        co_return;
    }
    // Made while the links are held, since it needs their files workspace; only the wait goes on
    // without them.
    auto listing = links->files_.projectFiles(*suffix, *root, fileSystem);
    // Let go for the wait, or a slow machine would keep the links alive after their window. They
    // are locked again before use.
    links.reset();
    const std::vector<std::string> found = co_await std::move(listing);
    links = weak.lock();
    if (!links || stop.stop_requested()) co_return;
    const auto now = links->files_.rootLocation.get();
    // Machine and path must both match, as the same path can exist on two machines.
    if (!now || now->machine != root->machine || now->path != root->path) co_return;
    if (found.size() == 1) {
        links->files_.open(FileLocation{machine, FilePathText::joined(root->path, found.front())}, link.location,
                           std::optional(clicked));
    } else if (found.size() > 1) {
        // Overtaken by what the person did since, the search opens nothing and closes nothing.
        if (KeyboardOwner::isSuperseded(clicked.act)) co_return;
        links->hideSwitcher();
        links->files_.showFinder(*suffix, link.location, clicked);
    } else {
        soundAlert(links->files_);
    }
}

// Resolves the path against a folder, looks at what is there and opens it. It is static and takes
// a weak pointer, so that the links may go during any of its waits.
QCoro::Task<> TerminalLinks::lookUp(std::weak_ptr<TerminalLinks> weak, LookUp asked, std::stop_token stop) {
    auto fileSystem = co_await asked.services->fileSystem(asked.machine);
    // With no file system the machine can't be asked, so the path is copied as the link gives it
    // and the person can still use it.
    if (!fileSystem) {
        if (auto links = weak.lock()) links->copyMachinePath(asked.link.path, asked.machine);
        co_return;
    }
    std::optional<std::string> folder = asked.folder;
    // Where the process is now beats the folder known at the click: with /srv/app recorded and the
    // process in /srv/app/build, out.log is sought in build. An empty answer keeps the recorded
    // folder.
    if (asked.pid) {
        try {
            auto folderOfProcess = [fileSystem, pid = *asked.pid] { return fileSystem->folderOfProcess(pid); };
            auto inProcess = co_await inBackground(stop, folderOfProcess);
            if (inProcess) folder = inProcess;
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception&) {
            // The first candidate folder stands in for the program's own.
        }
    }
    // A stop may have come during a wait that didn't throw, so it is checked before the next read.
    if (stop.stop_requested() || weak.expired()) co_return;
    const auto resolved = FileLink::machinePath(asked.candidate, folder, fileSystem->home());
    // The text gives no full path to look at, so its name is searched for in the project instead.
    if (!resolved) {
        co_await findInMachineProject(weak, asked.link, asked.machine, asked.clicked, stop);
        co_return;
    }
    std::optional<FilePeek> peek;
    // Tells a read that failed from one that answered with nothing. The first copies the path, as
    // nothing is known about it; the second goes on and may turn out as nothing there.
    bool peeked = true;
    try {
        auto peeking = [fileSystem, path = resolved->first] { return fileSystem->peek(path); };
        peek = co_await inBackground(stop, peeking);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception&) {
        peeked = false;
    }
    if (stop.stop_requested()) co_return;
    auto links = weak.lock();
    if (!links) co_return;
    if (!peeked) {
        links->copyMachinePath(resolved->first, asked.machine);
        co_return;
    }
    const auto& root = links->files_.rootLocation.get();
    // The panel's root counts as the project only when it is on the machine asked; a path from
    // another one would match by chance.
    const std::optional<std::string> project =
        root && root->machine == asked.machine ? std::optional(root->path) : std::nullopt;
    const auto destination = FileLink::destinationOnMachine(resolved->first, resolved->second, peek, project);
    if (destination.kind == FileLink::Destination::Case::nothingThere) {
        // Let go before the search, which locks its own pointer and waits without holding the
        // links.
        links.reset();
        co_await findInMachineProject(weak, asked.link, asked.machine, asked.clicked, stop);
        co_return;
    }
    links->files_.go(destination, asked.machine, asked.clicked);
}

void TerminalLinks::copyMachinePath(const std::string& path, const MachineID& machine) {
    if (files_.copyToPasteboard) files_.copyToPasteboard(path);
    machines_->noteCopiedPath(machine);
}

std::optional<std::string> TerminalLinks::remotePath(std::string_view text) {
    // Ordinary link text is settled here, and only what does not parse is tried as a URL.
    if (const auto link = FileLink::parse(text)) return link->path;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed());
    if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

bool TerminalLinks::openRemoteLink(const std::string& text, const MachineID& machine, const SessionKey& fromTerminalOf) {
    const auto record = runner_ ? runner_->runningRecord(fromTerminalOf) : std::nullopt;
    // The first place is kept for the terminal's own folder and stays empty if that is unknown;
    // the window's folders follow it.
    std::vector<std::optional<std::string>> folders{std::nullopt};
    std::optional<ProcessRef> process;
    if (record) {
        // A recorded folder means something only on the machine it belongs to. The process is
        // passed on unchecked, as lookUpOnMachine compares its machine.
        if (record->execution.host.machine() == machine) folders[0] = machinePathOf(record->execution.workingDirectory);
        process = record->execution.process;
    }
    for (auto& each : sessionFolders(machine)) folders.push_back(std::move(each));
    return lookUpOnMachine(text, machine, process, folders);
}

bool TerminalLinks::openRemoteLinkFromShell(const std::string& text, const MachineID& machine, const ExecutionID& shell) {
    std::vector<std::optional<std::string>> folders{std::nullopt};
    std::optional<ProcessRef> process;
    if (runner_) {
        // A shell the runner doesn't know leaves the first place empty and gives no process, so
        // the window's folders decide.
        if (const auto found = runner_->shells.shell(shell)) {
            folders[0] = machinePathOf(found->execution.workingDirectory);
            process = found->execution.process;
        }
    }
    for (auto& each : sessionFolders(machine)) folders.push_back(std::move(each));
    return lookUpOnMachine(text, machine, process, folders);
}

bool TerminalLinks::lookUpOnMachine(const std::string& text, const MachineID& machine,
                                    const std::optional<ProcessRef>& process,
                                    const std::vector<std::optional<std::string>>& folders) {
    const auto path = remotePath(text);
    if (!path) return false;
    // A link's own text keeps its line and column.
    const std::string candidate = FileLink::parse(text) ? text : *path;
    // Parsed again because a URL's decoded path may not be a link. The older look-up is cancelled
    // only after this, so text that names no path leaves it running.
    const auto link = FileLink::parse(candidate);
    if (!link) return false;
    files_.projectLookup.cancel();
    LookUp asked{fileServices_, machine, *link, candidate, std::nullopt, std::nullopt, KeyboardAsk<>::now()};
    // The first folder present wins: none, /srv/app, /home/me gives /srv/app. The later ones are
    // not tried if the path is missing there.
    for (const auto& folder : folders) {
        if (folder) {
            asked.folder = folder;
            break;
        }
    }
    // A process number counts only on its own machine; elsewhere it would name an unrelated
    // program.
    if (process && process->machine() == machine) asked.pid = process->pid();
    files_.projectLookup = UITask(
        [weak = weak_from_this(), asked = std::move(asked)](std::stop_token stop) -> QCoro::Task<> {
            // Passed by value, so the look-up keeps its own copy in its coroutine frame across the
            // waits.
            co_await lookUp(weak, asked, stop);
        },
        "look up a machine's path");
    return true;
}

void TerminalLinks::refuseDrop(const MachineID& machine) {
    soundAlert(files_);
    machines_->notes->note("A file on this computer can't be handed to a session on " +
                           machines_->machineName(machine).value_or("another computer") + " yet.");
}

namespace {

// The terminal's view can keep this closure after the window has gone; a drop then does nothing.
std::function<void()> refusalOf(std::weak_ptr<TerminalLinks> weak, MachineID machine) {
    return [weak = std::move(weak), machine = std::move(machine)] {
        if (auto links = weak.lock()) links->refuseDrop(machine);
    };
}

}  // namespace

std::function<void()> TerminalLinks::dropRefusal(const SessionKey& terminalOf) {
    const auto machine = machines_->terminalMachine(terminalOf);
    if (!machine) return nullptr;
    return refusalOf(weak_from_this(), *machine);
}

std::function<void()> TerminalLinks::dropRefusalForShell(const ExecutionID& shell) {
    // No runner, an unknown shell and a shell on this computer all give no refusal.
    if (!runner_) return nullptr;
    const auto found = runner_->shells.shell(shell);
    const auto machine = found ? found->execution.host.machine() : std::nullopt;
    if (!machine) return nullptr;
    return refusalOf(weak_from_this(), *machine);
}

}  // namespace kestrow
