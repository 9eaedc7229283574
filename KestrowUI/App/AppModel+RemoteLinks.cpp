// Paths clicked in a terminal whose program runs on another computer, copies of a machine's
// paths, and files of this computer dropped onto such a terminal. What a remote program prints
// is outside input: a clicked path is looked up on its machine and opened in the editor,
// revealed in the files panel, copied or left alone; nothing of this computer is opened or run.
#include "KestrowUI/App/AppModel.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Machines/RemoteNotes.h"

#include <QApplication>
#include <QUrl>

namespace kestrow {

namespace {

void soundAlert(AppModel& model) {
    // The beep is an optional hook, and without it the alert is silent.
    if (model.files.beep) model.files.beep();
}

std::string machinePathOf(const std::filesystem::path& folder) { return FilePaths::key(folder); }

// The window's folders on the machine: the front session's folder, then the files panel's root.
std::vector<std::optional<std::string>> sessionFolders(const AppModel& model, const MachineID& machine) {
    // Both slots exist even when empty, so the position keeps its meaning and the front session's
    // folder comes before the panel's root.
    std::vector<std::optional<std::string>> folders(2);
    if (const auto& front = model.openSession(); front && front->machine() == machine && front->workingDirectory) {
        folders[0] = machinePathOf(*front->workingDirectory);
    }
    if (const auto& root = model.files.rootLocation.get(); root && root->machine == machine) folders[1] = root->path;
    return folders;
}

// The project search when the path leads nowhere from the program's folder: one match opens,
// several show the finder, none beeps.
QCoro::Task<> findInMachineProject(std::weak_ptr<AppModel> weak, FileLink link, MachineID machine, KeyboardAsk<> clicked,
                                   std::stop_token stop) {
    auto model = weak.lock();
    if (!model) co_return;
    const auto suffix = link.projectSuffix();
    const auto root = model->files.rootLocation.get();
    const auto fileSystem = model->files.rootFileSystem();
    // The search runs only inside the files panel's root, so it needs a root on the very machine
    // the link came from. A root elsewhere would offer files of the wrong computer.
    if (!suffix || !root || root->machine != machine || !fileSystem) {
        soundAlert(*model);
        co_return;
    }
    auto listing = model->files.projectFiles(*suffix, *root, fileSystem);
    // The search has been started, so the model is let go while it runs and locked again
    // afterwards. A window closed in between isn't kept alive by it.
    model.reset();
    const std::vector<std::string> found = co_await std::move(listing);
    model = weak.lock();
    if (!model || stop.stop_requested()) co_return;
    const auto now = model->files.rootLocation.get();
    // The matches are relative to the root that was searched. If the panel has moved to another
    // folder or machine meanwhile, joining them to the new root would name other files, so they
    // are dropped without a beep.
    if (!now || now->machine != root->machine || now->path != root->path) co_return;
    if (found.size() == 1) {
        model->files.open(FileLocation{machine, FilePathText::joined(root->path, found.front())}, link.location, std::optional(clicked));
    } else if (found.size() > 1) {
        // Overtaken by what the person did since, the search opens nothing and closes nothing.
        if (KeyboardOwner::isSuperseded(clicked.act)) co_return;
        if (model->switcher().switcherVisible.get()) model->switcher().hideSwitcher();
        model->files.showFinder(*suffix, link.location, clicked);
    } else {
        soundAlert(*model);
    }
}

// Everything a lookup needs, carried by value, so that it can run across its waits without holding
// the model. The services are shared and stay alive with it.
struct LookUp {
    std::shared_ptr<FileServices> services;
    MachineID machine;
    FileLink link;
    std::string candidate;
    // The best folder known at the click; the program's current one replaces it if the machine can
    // tell.
    std::optional<std::string> folder;
    std::optional<std::int32_t> pid;
    // The click that asked: what the lookup opens takes the keyboard under it.
    KeyboardAsk<> clicked;
};

QCoro::Task<> lookUp(std::weak_ptr<AppModel> weak, LookUp asked, std::stop_token stop) {
    auto fileSystem = co_await asked.services->fileSystem(asked.machine);
    // With no file system for the machine the path can't be looked at, so the text is copied for
    // the person to use.
    if (!fileSystem) {
        if (auto model = weak.lock()) model->copyMachinePath(asked.link.path, asked.machine);
        co_return;
    }
    std::optional<std::string> folder = asked.folder;
    // A relative path belongs to the folder the program is in now, which may differ from where it
    // was started. The process is therefore asked first, and the known folder stays if it gives no
    // answer.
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
    if (stop.stop_requested() || weak.expired()) co_return;
    const auto resolved = FileLink::machinePath(asked.candidate, folder, fileSystem->home());
    // No absolute path could be made of the candidate, so only the project search is left.
    if (!resolved) {
        co_await findInMachineProject(weak, asked.link, asked.machine, asked.clicked, stop);
        co_return;
    }
    std::optional<FilePeek> peek;
    // Tells a failed look from an empty one. An empty peek is an answer and goes on to
    // destinationOnMachine; a thrown error says nothing about the path, which is then copied
    // instead of being treated as missing.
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
    auto model = weak.lock();
    if (!model) co_return;
    if (!peeked) {
        model->copyMachinePath(resolved->first, asked.machine);
        co_return;
    }
    const auto& root = model->files.rootLocation.get();
    const std::optional<std::string> project =
        root && root->machine == asked.machine ? std::optional(root->path) : std::nullopt;
    const auto destination = FileLink::destinationOnMachine(resolved->first, resolved->second, peek, project);
    if (destination.kind == FileLink::Destination::Case::nothingThere) {
        // findInMachineProject takes its own lock, so this one is released before the wait.
        model.reset();
        co_await findInMachineProject(weak, asked.link, asked.machine, asked.clicked, stop);
        co_return;
    }
    model->files.go(destination, asked.machine, asked.clicked);
}

}  // namespace

void AppModel::copyMachinePath(const std::string& path, const MachineID& machine) {
    if (files.copyToPasteboard) files.copyToPasteboard(path);
    sessionMachines_->noteCopiedPath(machine);
}

std::optional<std::string> AppModel::remotePath(std::string_view text) {
    if (const auto link = FileLink::parse(text)) return link->path;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed());
    if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

bool AppModel::openRemoteLink(const std::string& text, const MachineID& machine, const SessionKey& fromTerminalOf) {
    const auto record = runner ? runner->runningRecord(fromTerminalOf) : std::nullopt;
    // The first slot is for the program's own folder and stays empty if the program runs on
    // another machine than the link names. The front session's folder and the files panel's root
    // follow, and lookUpOnMachine takes the first slot that is filled.
    std::vector<std::optional<std::string>> folders{std::nullopt};
    std::optional<ProcessRef> process;
    if (record) {
        if (record->execution.host.machine() == machine) folders[0] = machinePathOf(record->execution.workingDirectory);
        process = record->execution.process;
    }
    for (auto& each : sessionFolders(*this, machine)) folders.push_back(std::move(each));
    return lookUpOnMachine(text, machine, process, folders);
}

bool AppModel::openRemoteLinkFromShell(const std::string& text, const MachineID& machine, const ExecutionID& shell) {
    std::vector<std::optional<std::string>> folders{std::nullopt};
    std::optional<ProcessRef> process;
    if (runner) {
        if (const auto found = runner->shells.shell(shell)) {
            folders[0] = machinePathOf(found->execution.workingDirectory);
            process = found->execution.process;
        }
    }
    for (auto& each : sessionFolders(*this, machine)) folders.push_back(std::move(each));
    return lookUpOnMachine(text, machine, process, folders);
}

// True means that a lookup has begun, not that the path was found; the outcome shows later as an
// opened file, a copied path or a beep. False means the text holds no path, and nothing has been
// started or cancelled.
bool AppModel::lookUpOnMachine(const std::string& text, const MachineID& machine, const std::optional<ProcessRef>& process,
                               const std::vector<std::optional<std::string>>& folders) {
    const auto path = remotePath(text);
    if (!path) return false;
    // A link's own text keeps its line and column.
    const std::string candidate = FileLink::parse(text) ? text : *path;
    // For a URL the candidate is the bare decoded path, and it has to read as a link in its own
    // right.
    const auto link = FileLink::parse(candidate);
    if (!link) return false;
    // One slot holds the running lookup, so a new click ends the one before it.
    files.projectLookup.cancel();
    // The keyboard claim is taken at the click and not when the answer comes, which lets
    // findInMachineProject see that the person has since moved on.
    LookUp asked{fileServices, machine, *link, candidate, std::nullopt, std::nullopt, KeyboardAsk<>::now()};
    for (const auto& folder : folders) {
        if (folder) {
            asked.folder = folder;
            break;
        }
    }
    // A process number means something only on its own machine; elsewhere it could name an
    // unrelated process.
    if (process && process->machine() == machine) asked.pid = process->pid();
    std::weak_ptr<AppModel> weak = weak_from_this();
    files.projectLookup = UITask(
        [weak, asked = std::move(asked)](std::stop_token stop) -> QCoro::Task<> { co_await lookUp(weak, asked, stop); },
        "look up a machine's path");
    return true;
}

void AppModel::refuseDrop(const MachineID& machine) {
    soundAlert(*this);
    sessionMachines_->notes->note("A file on this computer can't be handed to a session on " +
                                  sessionMachines_->machineName(machine).value_or("another computer") + " yet.");
}

namespace {

// The returned function may be kept longer than the window, so it holds the model weakly and does
// nothing once that is gone.
std::function<void()> refusalFor(std::weak_ptr<AppModel> weak, MachineID machine) {
    return [weak = std::move(weak), machine = std::move(machine)] {
        if (auto model = weak.lock()) model->refuseDrop(machine);
    };
}

}  // namespace

std::function<void()> AppModel::dropRefusal(const SessionKey& terminalOf) {
    const auto machine = sessionMachines_->terminalMachine(terminalOf);
    // An empty function tells the caller there is nothing to refuse, because the terminal has no
    // other machine.
    if (!machine) return nullptr;
    return refusalFor(weak_from_this(), *machine);
}

std::function<void()> AppModel::dropRefusalForShell(const ExecutionID& shell) {
    if (!runner) return nullptr;
    const auto found = runner->shells.shell(shell);
    const auto machine = found ? found->execution.host.machine() : std::nullopt;
    if (!machine) return nullptr;
    return refusalFor(weak_from_this(), *machine);
}

}  // namespace kestrow
