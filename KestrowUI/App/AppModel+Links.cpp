#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"

#include <QDir>

namespace kestrow {

namespace {

std::filesystem::path homeFolder() { return QDir::homePath().toStdString(); }

}  // namespace

std::function<bool(const std::string&)> AppModel::linkOpener(const SessionKey& key) {
    std::weak_ptr<AppModel> weak = weak_from_this();
    return [weak, key](const std::string& text) {
        auto model = weak.lock();
        return model && model->openTerminalLink(text, key);
    };
}

std::function<bool(const std::string&)> AppModel::linkOpenerForShell(const ExecutionID& shell) {
    std::weak_ptr<AppModel> weak = weak_from_this();
    return [weak, shell](const std::string& text) {
        auto model = weak.lock();
        return model && model->openTerminalLinkFromShell(text, shell);
    };
}

std::optional<std::filesystem::path> AppModel::linkFolderFallback() const {
    if (const auto& front = openSession(); front && front->workingDirectory) return front->workingDirectory;
    return files.root();
}

bool AppModel::openTerminalLink(const std::string& text, const SessionKey& key) {
    // A path printed by a program on a machine is looked up there, never on this computer.
    if (const auto machine = sessionMachines_->terminalMachine(key)) return openRemoteLink(text, *machine, key);
    std::optional<std::filesystem::path> folder;
    if (runner) {
        if (auto record = runner->runningRecord(key)) folder = record->execution.workingDirectory;
    }
    return openTerminalLink(text, folder ? folder : linkFolderFallback());
}

bool AppModel::openTerminalLinkFromShell(const std::string& text, const ExecutionID& shell) {
    std::optional<std::filesystem::path> folder;
    if (runner) {
        for (const auto& [owner, list] : runner->shells.shells.get()) {
            for (const auto& entry : list) {
                if (entry.execution.id != shell) continue;
                if (const auto machine = entry.execution.host.machine()) return openRemoteLinkFromShell(text, *machine, shell);
                if (owner.machine()) return false;
                folder = entry.execution.workingDirectory;
            }
        }
    }
    return openTerminalLink(text, folder ? folder : linkFolderFallback());
}

bool AppModel::openTerminalLink(const std::string& text, const std::optional<std::filesystem::path>& folder) {
    files.projectLookup.cancel();  // a newer click always supersedes an older search
    files.projectLookup = UITask();
    const std::optional<FileLink> link = FileLink::parse(text);
    if (!link) return false;
    // The click is the person's act: what it opens takes the keyboard under it once the lookup
    // is done, unless the person acted elsewhere meanwhile.
    const auto clicked = KeyboardAsk<>::now();
    // Where a link leads is read from the disk (kinds, folders, a file's first bytes), which may
    // hang on a network mount: never on the window's thread.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto following = [weak, text, folder, link, clicked, project = files.root(), home = homeFolder(),
                      handler = files.fileHandler](std::stop_token stop) -> QCoro::Task<> {
        auto decide = [text, folder, project, home, handler] {
            return FileLink::destination(text, folder, project, home, handler);
        };
        FileLink::Destination destination;
        try {
            destination = co_await inBackground(stop, decide);
        } catch (const CancellationError&) {
            co_return;
        }
        auto model = weak.lock();
        // An answer for a panel that has since moved to another folder is dropped, as a search's is.
        if (!model || stop.stop_requested() || model->files.root() != project) co_return;
        if (model->files.go(destination, std::nullopt, clicked)) co_return;
        if (destination.kind == FileLink::Destination::Case::nothingThere) model->findInProject(link, clicked);
    };
    files.projectLookup = UITask(std::move(following), "follow a terminal link");
    return true;
}

void AppModel::findInProject(const std::optional<FileLink>& link, KeyboardAsk<> clicked) {
    const auto suffix = link ? link->projectSuffix() : std::nullopt;
    const auto root = files.root();
    if (!suffix || !root) {
        if (files.beep) files.beep();
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto searching = [weak, suffix = *suffix, root = *root, location = link->location, clicked,
                      list = files.listProjectFiles](std::stop_token stop) -> QCoro::Task<> {
        auto listing = [list, root, suffix] { return FileLink::paths(list(root), suffix); };
        std::vector<std::string> found;
        try {
            found = co_await inBackground(stop, listing);
        } catch (const CancellationError&) {
            co_return;
        }
        auto model = weak.lock();
        if (!model || stop.stop_requested() || model->files.root() != root) co_return;
        if (found.size() == 1) {
            model->files.open(root / found.front(), location, std::optional(clicked));
        } else if (found.empty()) {
            if (model->files.beep) model->files.beep();
        } else if (!KeyboardOwner::isSuperseded(clicked.act)) {
            // The switcher goes only for the finder that takes its place, never for one overtaken.
            if (model->switcher().switcherVisible.get()) model->switcher().hideSwitcher();
            model->files.showFinder(suffix, location, clicked);
        }
    };
    files.projectLookup = UITask(std::move(searching), "find in project");
}

std::optional<WorkspaceFiles::MentionTarget> AppModel::mentionTarget() const {
    const auto& front = openSession();
    if (!front || !runner) return std::nullopt;
    const auto key = sessions_->runningKey(*front);
    if (!key) return std::nullopt;
    const auto record = runner->runningRecord(*key);
    if (!record || record->hasEnded()) return std::nullopt;
    std::weak_ptr<SessionRunner> weakRunner = runner;
    const SessionKey into = *key;
    auto type = [weakRunner, into](const std::string& text) {
        auto shared = weakRunner.lock();
        if (!shared) return false;
        auto record = shared->runningRecord(into);
        if (!record || record->hasEnded()) return false;
        // A mention is pasted for the person to go on typing: never sent.
        auto typing = [shared, into, text](std::stop_token) -> QCoro::Task<> { co_await shared->paste(into, text); };
        detachUITask(UITask(std::move(typing), "mention in session"));
        return true;
    };
    return WorkspaceFiles::MentionTarget{record->execution.provider, record->execution.workingDirectory,
                                         record->execution.host.machine(), std::move(type)};
}

}  // namespace kestrow
