#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <algorithm>

namespace kestrow {

namespace {

bool atOrUnderEither(const ProjectFileSystem& fs, const std::string& path, const std::string& listed,
                     const std::string& removed) {
    return fs.isAtOrUnder(path, listed) || fs.isAtOrUnder(path, removed);
}

}  // namespace

void WorkspaceFiles::entryRemoved(const FileRemoval& removal, const FileLocation& listed,
                                  const std::vector<std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs) {
    const auto lists = editors.get();
    for (const auto& [key, list] : lists) {
        for (const Editor& tab : list.files) {
            const auto shown = tab.buffer();
            if (shown && std::find(buffers.begin(), buffers.end(), shown) != buffers.end()) {
                removeTab(tab.id, key, true);
            } else if (tab.location.machine == listed.machine &&
                       atOrUnderEither(fs, tab.location.path, listed.path, removal.path)) {
                removeTab(tab.id, key, false);
            }
        }
    }
    for (auto staged = restoredFiles_.begin(); staged != restoredFiles_.end();) {
        RestoredTabs& record = staged->second;
        if (record.root.machine != listed.machine) {
            ++staged;
            continue;
        }
        auto gone = [&](const std::string& path) { return atOrUnderEither(fs, path, listed.path, removal.path); };
        std::erase_if(record.files, gone);
        std::erase_if(record.previews, gone);
        if (record.front && gone(*record.front)) record.front.reset();
        staged = record.files.empty() ? restoredFiles_.erase(staged) : std::next(staged);
    }
    for (const auto& [key, kept] : trees_) {
        if (kept->location().machine == listed.machine) kept->entryChanged(listed.path);
    }
}

void WorkspaceFiles::entryMoved(const FileMove& move, const FileLocation& from, const FileLocation& to,
                                const std::map<FileKey, std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs) {
    // A path at or under the old place, as listed or as the file system resolved it, moves with it.
    // The case rule of each old place is asked once: a folder of many open files would otherwise
    // ask the disk once per tab, on the main thread.
    const bool listedCase = fs.isCaseSensitiveAt(FilePathText::trimmed(from.path));
    const bool resolvedCase = fs.isCaseSensitiveAt(FilePathText::trimmed(move.source));
    auto rebased = [&](const std::string& path) -> std::optional<std::string> {
        if (auto moved = ProjectFileSystem::rebased(path, from.path, to.path, listedCase)) return moved;
        return ProjectFileSystem::rebased(path, move.source, move.destination, resolvedCase);
    };
    // The trees of that computer read the folders the entry left and joined, and open what was
    // open of a moved folder at its new place.
    for (const auto& [key, kept] : trees_) {
        if (kept->location().machine == from.machine) kept->entryMoved(from.path, to.path);
    }
    // The tabs' new places are found first and written into the tab lists where they are: a copy
    // of every window's lists for the change, with many tabs open, would cost most of the fan-out.
    struct MovedTab {
        FileKey list;
        std::size_t index = 0;
        std::string path;
    };
    std::vector<MovedTab> movedTabs;
    for (const auto& [key, list] : editors.get()) {
        for (std::size_t index = 0; index < list.files.size(); ++index) {
            const Editor& tab = list.files[index];
            if (tab.location.machine != from.machine) continue;
            if (auto moved = rebased(tab.location.path)) movedTabs.push_back({key, index, std::move(*moved)});
        }
    }
    bool any = !movedTabs.empty();
    for (auto& [key, staged] : restoredFiles_) {
        if (staged.root.machine != from.machine) continue;
        for (std::string& path : staged.files) path = rebased(path).value_or(path);
        for (std::string& path : staged.previews) path = rebased(path).value_or(path);
        if (staged.front) staged.front = rebased(*staged.front).value_or(*staged.front);
        any = true;
    }
    // The open folders saved for a root not shown yet are named from the root: a folder moved
    // within it is open again at its new place once the root shows; one moved out of it goes.
    for (auto& [key, staged] : restoredExpansion_) {
        // A moved root takes its folders along as they are named.
        if (staged.root.machine != from.machine || rebased(staged.root.path)) continue;
        std::vector<std::string> folders;
        for (const std::string& folder : staged.folders) {
            const std::string path = FilePathText::joined(staged.root.path, folder);
            const std::optional<std::string> moved = rebased(path);
            if (!moved) {
                folders.push_back(folder);
                continue;
            }
            any = true;
            if (auto inside = FilePathText::relative(*moved, staged.root.path); inside && !inside->empty()) {
                folders.push_back(*inside);
            }
        }
        staged.folders = std::move(folders);
    }
    if (!any) return;
    std::vector<Editor> reload;
    editors.modify([&](std::map<FileKey, Tabs>& lists) {
        for (MovedTab& moved : movedTabs) {
            Editor& tab = lists.at(moved.list).files[moved.index];
            const FileKey oldKey = tab.fileKey;
            tab.url = std::filesystem::path(moved.path);
            tab.location.path = std::move(moved.path);
            if (auto buffer = buffers.find(oldKey); buffer != buffers.end() && buffer->second) {
                tab.fileKey = buffer->second->id();
                if (tab.content.isText()) tab.content.buffer = buffer->second;
            } else {
                tab.fileKey = fileKey(tab.location, tab.url);
                // A tab that showed no text (a card, a failure) reads its new place.
                if (!tab.content.isText()) {
                    tab.content = EditorContent::loading();
                    reload.push_back(tab);
                }
            }
        }
    });
    for (const Editor& tab : reload) load(tab, std::nullopt);
    changed();
}

void WorkspaceFiles::stop() {
    if (services_) {
        for (const auto& [key, list] : editors.get()) {
            for (const Editor& tab : list.files) {
                if (auto shown = tab.buffer()) services_->buffers()->release(shown, tab.id);
            }
        }
    }
    if (pages) pages->dropAll();
    editors.set({});
    places.clear();
    previewStarts.clear();
    previewScrolls.clear();
    unread.clear();
    for (const auto& [key, kept] : trees_) kept->stopWatching();
    if (finder) finder->stop();
    stopFollowingMachines();
    // Uploads under way end with the window; what went up so far is removed by their copies.
    for (const auto& [id, stopCopy] : copyStops) {
        if (stopCopy) stopCopy();
    }
}

}  // namespace kestrow
