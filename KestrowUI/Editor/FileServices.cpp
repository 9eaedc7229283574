/*
 * Holds the editors' shared settings and recent list, and carries each removal or move of a file
 * through all who know its path. A recent entry has two paths: the url it was opened under and the
 * key that identifies it, which differ for instance when a local file was reached through a link.
 * Removals and moves likewise come with two, the listed one and the one in the removal or move, so
 * both sides are compared. Panels are held weakly and locked only for the length of a call.
 */
#include "KestrowUI/Editor/FileServices.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

namespace kestrow {

namespace {

bool sameMachine(const FileKey& key, const ProjectFileSystem& fs) { return key.machine == fs.machine(); }

}  // namespace

FileServices::FileServices()
    : FileServices(FileSystems{}, std::make_shared<InMemoryUserDefaults>(), std::make_shared<TimerAwaitableClock>()) {}

// The initializers run in the header's order of declaration: localFiles copies the pointer before
// fileSystems is moved from, and buffers_ reads fileSystems_ and textSize, so both must stay
// declared above it.
FileServices::FileServices(FileSystems fileSystems, std::shared_ptr<UserDefaults> defaults,
                           std::shared_ptr<AwaitableClock> clock)
    : textSize(TerminalViewRegistry::defaultFontSize()),
      localFiles(fileSystems.local),
      fileSystems_(std::move(fileSystems)),
      defaults_(std::move(defaults)),
      buffers_(std::make_shared<BufferStore>(fileSystems_, std::move(clock), textSize.get())),
      documents_(std::make_shared<DocumentDisposal>()) {
    // With nothing stored, hidden files are shown.
    showsHiddenFiles.set(defaults_->boolean(showHiddenFilesKey).value_or(true));
}

// At quit, while the application still has what deleting a document needs: the windows have
// gone, and their editors' documents with them into the disposal.
FileServices::~FileServices() { documents_->finish(); }

QCoro::Task<std::shared_ptr<const ProjectFileSystem>> FileServices::fileSystem(std::optional<MachineID> machine) const {
    // The copy lives in the coroutine's frame, so the lookup awaited below does not lean on this
    // object while it is suspended.
    FileSystems systems = fileSystems_;
    std::shared_ptr<const ProjectFileSystem> found = co_await systems.fileSystem(std::move(machine));
    co_return found;
}

void FileServices::setTextSize(double size) {
    // Setting the same size again stops here, so neither the buffers nor the hook hear of it.
    if (size == textSize.get()) return;
    textSize.set(size);
    buffers_->setFontSize(size);
    if (onTextSizeChange) {
        // Called through a copy: a hook that replaces onTextSizeChange while it runs would
        // otherwise destroy itself.
        auto hook = onTextSizeChange;
        hook();
    }
}

void FileServices::setShowsHiddenFiles(bool shows) {
    showsHiddenFiles.set(shows);
    defaults_->set(showHiddenFilesKey, shows);
}

std::vector<std::filesystem::path> FileServices::recentFiles() const {
    std::vector<std::filesystem::path> local;
    for (const RecentFile& file : recent_) {
        if (!file.key.machine) local.push_back(file.url);
    }
    return local;
}

// Works out the key under which an opened file is remembered, then leaves order and duplicates to
// note().
void FileServices::noteOpened(const FileLocation& location, const std::optional<std::string>& resolvedPath) {
    if (!location.machine) {
        const std::filesystem::path url = FilePaths::standardized(location.path);
        // A file opened as /tmp/link that resolves to /data/a keeps /tmp/link as its url and
        // /data/a as its key. Without a resolved path the key falls back to the standardized one.
        note({url, FileKey{std::nullopt, FilePathText::trimmed(resolvedPath.value_or(url.string()))}});
        return;
    }
    const std::string trimmed = FilePathText::trimmed(location.path);
    FileKey key{location.machine, trimmed};
    // An open buffer may have a key whose path differs from its location's. Taking that key keeps
    // the entry equal to the buffer's, so the file is not listed twice.
    for (const auto& [open, buffer] : buffers_->buffers.get()) {
        if (open.machine == location.machine && buffer->location.get().path == trimmed) {
            key = open;
            break;
        }
    }
    note({std::filesystem::path(trimmed), key});
}

void FileServices::note(RecentFile file) {
    // Opening a file again moves it to the front: its old entry goes first, even if its url was
    // another.
    std::erase_if(recent_, [&](const RecentFile& entry) { return entry.key == file.key; });
    recent_.insert(recent_.begin(), std::move(file));
    // Only shrinks: the 101st entry, the oldest, falls off.
    if (recent_.size() > recentLimit) recent_.resize(recentLimit);
}

void FileServices::registerWorkspace(const std::shared_ptr<Workspace>& workspace) {
    // Clears out panels that have gone and the panel itself, so registering twice does not notify
    // it twice but moves it to the end.
    std::erase_if(workspaces_, [&](const std::weak_ptr<Workspace>& entry) {
        const auto live = entry.lock();
        return !live || live == workspace;
    });
    workspaces_.push_back(workspace);
}

// The strong pointers keep each panel alive until the caller has gone through the list, even if a
// call lets go of one.
std::vector<std::shared_ptr<FileServices::Workspace>> FileServices::liveWorkspaces() const {
    std::vector<std::shared_ptr<Workspace>> live;
    for (const auto& entry : workspaces_) {
        if (auto workspace = entry.lock()) live.push_back(std::move(workspace));
    }
    return live;
}

void FileServices::entryRemoved(const FileRemoval& removal, const FileLocation& listed,
                                const std::shared_ptr<const ProjectFileSystem>& fs) {
    // The list is taken once and the buffers forgotten only after the panels have been told, since
    // they need it to find their tabs.
    const auto gone = buffers_->buffersUnder(removal.path, *fs);
    for (const auto& workspace : liveWorkspaces()) workspace->entryRemoved(removal, listed, gone, *fs);
    for (const auto& buffer : gone) buffers_->forget(buffer);
    // Compared in exact case: the main thread does not ask the disk for its case rule, and a
    // recent entry is never dropped on a guess.
    std::erase_if(recent_, [&](const RecentFile& entry) {
        // Either path is enough to drop the entry: its key under the removed path, or its url
        // under the listed one.
        return sameMachine(entry.key, *fs) && (FilePathText::relative(entry.key.path, removal.path).has_value() ||
                                               FilePathText::relative(entry.url.string(), listed.path).has_value());
    });
}

void FileServices::entryMoved(const FileMove& move, const FileLocation& listedFrom, const FileLocation& listedTo,
                              const std::shared_ptr<const ProjectFileSystem>& fs) {
    // The buffers move first because the panels are handed the resulting map.
    const auto moved = buffers_->move(move, listedFrom.path, listedTo.path, fs);
    for (const auto& workspace : liveWorkspaces()) workspace->entryMoved(move, listedFrom, listedTo, moved, *fs);
    // Moving /a/b to /a/d turns /a/b/c.txt into /a/d/c.txt; the moved entry itself has an empty
    // rest and becomes the target. A path outside gives none.
    auto rebased = [](const std::string& path, const std::string& from, const std::string& to) -> std::optional<std::string> {
        auto rest = FilePathText::relative(path, from);
        if (!rest) return std::nullopt;
        return rest->empty() ? FilePathText::trimmed(to) : FilePathText::joined(to, *rest);
    };
    for (RecentFile& entry : recent_) {
        if (!sameMachine(entry.key, *fs)) continue;
        const std::string urlPath = entry.url.string();
        // The url tries the listed pair first and the key the move's own pair, each falling back
        // on the other.
        auto newURL = rebased(urlPath, listedFrom.path, listedTo.path);
        if (!newURL) newURL = rebased(urlPath, move.source, move.destination);
        auto newKey = rebased(entry.key.path, move.source, move.destination);
        if (!newKey) newKey = rebased(entry.key.path, listedFrom.path, listedTo.path);
        if (!newURL && !newKey) continue;
        // Replaced in place, so the order of the list stands; a half that did not match keeps its
        // old path.
        entry = RecentFile{std::filesystem::path(newURL.value_or(urlPath)), FileKey{entry.key.machine, newKey.value_or(entry.key.path)}};
    }
}

}  // namespace kestrow
