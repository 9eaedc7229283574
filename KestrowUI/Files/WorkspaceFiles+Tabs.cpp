/*
 * Opens, reads, orders and closes the tabs of a root, and moves the workspace from one root to
 * another. An opening goes through openTab, which publishes a tab in the loading state, and load,
 * which reads the file in a detached task and hands the outcome to loaded. Lists in editors are
 * copied, changed and set back whole, so pointers into them must not be used after a set. A tab
 * holds its buffer in the store under its own id, and that hold is given back when the tab goes or
 * its read is no longer wanted. Tabs and trees of a root that is left are kept for a return.
 */
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

#include <algorithm>

namespace kestrow {

namespace {

using Kind = WorkspaceFiles::EditorContent::Kind;

// The tab starts as loading under a new random id, which is also the name it holds its buffer by
// in the store.
WorkspaceFiles::Editor freshTab(const FileLocation& location, const std::filesystem::path& url, FileKey key,
                                bool showsPreview = false) {
    return WorkspaceFiles::Editor{Uuid::random(), location, url, WorkspaceFiles::EditorContent::loading(), showsPreview,
                                  std::move(key)};
}

// Compares the path as spelled, so a renamed file counts as a different one even when its buffer
// is the same.
bool sameFile(const FileLocation& a, const FileLocation& b) { return a.machine == b.machine && a.path == b.path; }

// An opening the person asks for now takes its act here, before the file is read: a click made
// while it reads comes later and keeps the keyboard.
std::optional<KeyboardAsk<>> askedNow(bool focus) { return focus ? std::optional(KeyboardAsk<>::now()) : std::nullopt; }

}  // namespace

// -- Opening

void WorkspaceFiles::open(const std::filesystem::path& url, const std::optional<TextLocation>& at, bool focus) {
    open(url, at, askedNow(focus));
}

void WorkspaceFiles::open(const FileLocation& location, const std::optional<TextLocation>& at, bool focus) {
    open(location, at, askedNow(focus));
}

void WorkspaceFiles::open(const std::filesystem::path& url, const std::optional<TextLocation>& at,
                          std::optional<KeyboardAsk<>> focus) {
    // Without a root there is no list to put a tab in, so the opening is not noted either.
    if (!rootLocation.get()) return;
    if (services_) services_->noteOpened(FileLocation{std::nullopt, url.string()});
    openTab(FileLocation{std::nullopt, url.string()}, url, at, focus);
}

void WorkspaceFiles::open(const FileLocation& location, const std::optional<TextLocation>& at,
                          std::optional<KeyboardAsk<>> focus) {
    // A location without a machine takes the path overload, so local files are noted and opened in
    // one place.
    if (!location.machine) {
        open(std::filesystem::path(location.path), at, focus);
        return;
    }
    if (!rootLocation.get()) return;
    if (services_) services_->noteOpened(location);
    openTab(location, std::filesystem::path(location.path), at, focus);
}

// Takes one of three ways: a tab already showing the file comes forward, a failed one is replaced
// and read again, and otherwise a new tab is added at the end and selected. The file key decides
// whether a tab shows the same file.
void WorkspaceFiles::openTab(const FileLocation& location, const std::filesystem::path& url,
                             const std::optional<TextLocation>& at, const std::optional<KeyboardAsk<>>& focus) {
    const auto root = currentRootKey();
    if (!root) return;
    const FileKey file = fileKey(location, url);
    auto lists = editors.get();
    auto list = lists.find(*root);
    if (list != lists.end()) {
        if (auto index = list->second.index(file)) {
            // Copied, because bringForward below sets editors anew.
            const Editor existing = list->second.files[*index];
            if (!existing.hasFailed()) {
                bringForward(existing.id, *root, true);
                if (at) requestLine(*at, existing.id);
                // Comes after bringForward, which may clear the request or set one of its own; the
                // time of the person's act has to be the one that stands.
                if (focus && existing.content.mayTakeKeyboard()) editorToFocus.set(focus);
                return;
            }
            // Opening a failed file again is the way to retry it: a fresh loading tab takes over
            // from the failed one.
            Editor fresh = freshTab(location, url, file);
            list->second.replace(existing.id, fresh);
            list->second.select(fresh.id);
            editors.set(std::move(lists));
            starting(fresh, at, focus);
            load(fresh, focus);
            return;
        }
    }
    Editor tab = freshTab(location, url, file);
    if (list != lists.end()) {
        list->second.files.push_back(tab);
        list->second.select(tab.id);
    } else {
        // The first tab creates the root's entry, and removeTab erases the entry with the last
        // one, so a root without tabs has no list here.
        lists.emplace(*root, Tabs{{tab}, tab.id, {tab.id}});
    }
    editors.set(std::move(lists));
    // Reached for new tabs alone; bringing one forward or retrying a failed one is not counted.
    if (countUsage) {
        countUsage(UsageWeek::Event::used(UsageWeek::Feature::fileTab));
        if (location.machine) countUsage(UsageWeek::Event::used(UsageWeek::Feature::machine));
    }
    // The tab has to be in editors before its read begins, because loaded looks it up by id and
    // gives the buffer back if it finds no list.
    starting(tab, at, focus);
    load(tab, focus);
}

// Clears what belonged to the tab shown before, so that no old line request, comparison or
// keyboard request acts on the new one.
void WorkspaceFiles::starting(const Editor& tab, const std::optional<TextLocation>& at,
                              const std::optional<KeyboardAsk<>>& focus) {
    isGoToLineVisible.set(false);
    if (const auto& shown = comparing.get(); shown && tab.buffer() != shown) comparing.set(nullptr);
    if (at) {
        requestLine(*at, tab.id);
    } else {
        dropLineRequest();
    }
    // With a focus the request waits until loaded has text to give the keyboard to. Without one,
    // an earlier request is withdrawn so it cannot take the keyboard when this file arrives.
    if (!focus) editorToFocus.set(std::nullopt);
    changed();
}

void WorkspaceFiles::load(const Editor& tab, std::optional<KeyboardAsk<>> focus) {
    // Without services there is nothing to read with, and the tab stays in its loading state.
    if (!services_) return;
    // The task captures its own copies of the tab, store and project, since the root can change or
    // the workspace go away during the read. The weak relay tells whether there is still an owner
    // to answer.
    auto loading = [weak = std::weak_ptr<Relay>(relay_), store = services_->buffers(), tab, focus, project = rootURL_,
                    projectLocation = rootLocation.get()](std::stop_token) -> QCoro::Task<> {
        BufferStore::OpenedFile opened;
        if (!tab.location.machine) {
            opened = co_await store->open(tab.url, tab.id, project);
        } else {
            opened = co_await store->open(tab.location, tab.id, projectLocation);
        }
        auto relay = weak.lock();
        WorkspaceFiles* self = relay ? relay->owner : nullptr;
        const bool isText = opened.kind == BufferStore::OpenedFile::Kind::text && opened.buffer;
        if (!self) {
            // The store has registered the buffer under this tab's id, and with the owner gone no
            // one else would release it.
            if (isText) store->release(opened.buffer, tab.id);
            co_return;
        }
        self->loaded(tab, focus, std::move(opened));
    };
    detachUITask(UITask(std::move(loading), "open a file in a tab"));
}

// Takes in the outcome of a read, on the footing that things may have changed since it began: the
// tab may be closed, renamed or no longer in front. An opened buffer that is not put in the tab is
// released under the tab's id.
void WorkspaceFiles::loaded(const Editor& tab, const std::optional<KeyboardAsk<>>& focus, BufferStore::OpenedFile opened) {
    const auto& store = services_->buffers();
    const bool isText = opened.kind == BufferStore::OpenedFile::Kind::text && opened.buffer;
    const auto key = this->key(tab.id);
    // The tab was closed while its file was being read.
    if (!key) {
        if (isText) store->release(opened.buffer, tab.id);
        return;
    }
    // A copy of the tab as it is now, to compare with the one the read began with.
    const Editor now = *editors.get().at(*key).find(tab.id);
    if (!sameFile(now.location, tab.location)) {
        // After a rename the result still counts if the buffer already carries the new file's key.
        // Otherwise it is released and the file is read again from its new place, with the same
        // focus.
        const bool accepted = isText && opened.buffer->id() == fileKey(now.location, now.url);
        if (!accepted) {
            if (isText) store->release(opened.buffer, tab.id);
            load(now, focus);
            return;
        }
    }
    const auto root = currentRootKey();
    // Both root and tab must be in front; a file that arrives in the background must not touch the
    // keyboard.
    const bool isFront = root == key && editors.get().at(*key).selected == tab.id;
    auto lists = editors.get();
    switch (opened.kind) {
        case BufferStore::OpenedFile::Kind::text:
            // When this returns true, the tab is gone and editors has been set, so the copy in
            // lists is out of date and must not be stored.
            if (dropDuplicate(tab.id, opened.buffer, *key, isFront ? focus : std::nullopt)) return;
            lists.at(*key).setContent(EditorContent::ofText(opened.buffer), tab.id);
            editors.set(std::move(lists));
            // Under the act of the opening: a click elsewhere while the file was read wins.
            if (focus && isFront) editorToFocus.set(focus);
            return;
        case BufferStore::OpenedFile::Kind::card:
            // A card result without a card is shown as a failure, so the tab does not stay
            // loading.
            lists.at(*key).setContent(opened.card ? EditorContent::ofCard(*opened.card)
                                                  : EditorContent::ofFailure(KestrowError::message("The file could not be read.")),
                                      tab.id);
            break;
        case BufferStore::OpenedFile::Kind::failed:
            lists.at(*key).setContent(
                EditorContent::ofFailure(opened.error.value_or(KestrowError::message("The file could not be read."))), tab.id);
            break;
    }
    editors.set(std::move(lists));
    // Reached for cards and failures, which have no text to scroll. The text case returned
    // earlier, so its line request is still waiting.
    if (const auto& request = lineRequest.get(); request && request->editor == tab.id) dropLineRequest();
    if (isFront) editorToFocus.set(std::nullopt);
}

// Selects a tab in any root's list. When that root is the one shown, it also settles the line
// request, comparison and keyboard, which belong to the visible tab.
void WorkspaceFiles::bringForward(const Uuid& id, const FileKey& key, bool keepingKeyboard) {
    auto lists = editors.get();
    auto list = lists.find(key);
    if (list == lists.end() || !list->second.find(id)) return;
    // Selecting the front tab again changes nothing and starts no read, which is why
    // openRestoredTabs handles that case itself.
    if (list->second.selected == id) return;
    const bool shown = currentRootKey() == key;
    // Asked before the selection changes, since afterwards the old editor may no longer have the
    // keyboard.
    const bool held = shown && editorHoldsKeyboard();
    list->second.select(id);
    const Editor tab = *list->second.find(id);
    editors.set(std::move(lists));
    if (shown) {
        isGoToLineVisible.set(false);
        if (const auto& request = lineRequest.get(); request && request->editor != id) dropLineRequest();
        if (const auto& shownBuffer = comparing.get(); shownBuffer && tab.buffer() != shownBuffer) comparing.set(nullptr);
        // Content that cannot take the keyboard must not leave it with a tab that is now hidden,
        // so it goes to the terminal if the editor held it.
        if (!tab.content.mayTakeKeyboard()) {
            editorToFocus.set(std::nullopt);
            if (held && keepingKeyboard && onFocusTerminal) onFocusTerminal();
        } else if (held && keepingKeyboard) {
            // The editor has the keyboard now and keeps it for the tab brought forward.
            editorToFocus.set(KeyboardAsk<>::now());
        }
    }
    readIfUnread(id);
    changed();
}

void WorkspaceFiles::readIfUnread(const Uuid& id) {
    // Testing and removing the mark in one step lets a restored tab start its read once, however
    // often it comes forward.
    if (!unread.erase(id)) return;
    const auto list = key(id);
    if (!list) return;
    if (const Editor* tab = editors.get().at(*list).find(id)) load(*tab, std::nullopt);
}

// Turns the staged record of the current root into tabs, and reads just the one that ends up in
// front. Called after restore and after a change of root, whichever provides the missing half.
void WorkspaceFiles::openRestoredTabs() {
    const auto root = currentRootKey();
    if (!root) return;
    // Tabs already open under this root are not mixed with the staged ones.
    if (editors.get().contains(*root)) return;
    auto staged = restoredFiles_.find(*root);
    if (staged == restoredFiles_.end()) return;
    // The record is used up here, so closing the tabs later does not bring them back on the next
    // visit.
    const RestoredTabs record = std::move(staged->second);
    restoredFiles_.erase(staged);

    const auto& machine = rootLocation.get()->machine;
    auto lists = editors.get();
    for (const std::string& path : record.files) {
        // The root itself or a path under it: a plain prefix would take /p/abc/x into the root /p/ab.
        if (!FilePathText::relative(path, root->path)) continue;
        const FileLocation location{machine, path};
        const std::filesystem::path url(path);
        const FileKey file = fileKey(location, url);
        auto list = lists.find(*root);
        // Two recorded paths with the same file key give one tab.
        if (list != lists.end() && list->second.index(file)) continue;
        const bool preview = std::find(record.previews.begin(), record.previews.end(), path) != record.previews.end();
        Editor tab = freshTab(location, url, file, preview);
        // Marked unread, so the file is opened when the tab first comes forward and not at the
        // start.
        unread.insert(tab.id);
        if (list != lists.end()) {
            list->second.files.push_back(tab);
            list->second.select(tab.id);
        } else {
            lists.emplace(*root, Tabs{{tab}, tab.id, {tab.id}});
        }
    }
    auto list = lists.find(*root);
    // Every recorded path may have been outside the root, in which case no list is stored.
    if (list == lists.end() || !list->second.front()) return;
    Uuid target = list->second.selected;
    // The loop leaves the last tab selected. With files a, b, c and front b, c is selected first,
    // then bringForward picks and reads b, while a and c wait. A front that matches no tab leaves
    // c in front.
    if (record.front) {
        if (auto index = list->second.index(fileKey(FileLocation{machine, *record.front}, std::filesystem::path(*record.front)))) {
            target = list->second.files[*index].id;
        }
    }
    const bool alreadySelected = target == list->second.selected;
    editors.set(std::move(lists));
    // bringForward returns at once for the selected tab, so its read is started directly.
    if (alreadySelected) {
        readIfUnread(target);
    } else {
        bringForward(target, *root, false);
    }
    changed();
}

// -- The root

void WorkspaceFiles::follow(const std::optional<std::filesystem::path>& url, const std::optional<std::string>& problem) {
    std::optional<FileLocation> location;
    if (url) location = FileLocation{std::nullopt, url->string()};
    std::shared_ptr<const ProjectFileSystem> local;
    // The local entry of fileSystems is preferred, with localFiles as the fallback. Without
    // services the pointer stays null, and showTree then shows nothing.
    if (services_) local = services_->fileSystems().local ? services_->fileSystems().local : services_->localFiles;
    followRoot(location, url, std::move(local), problem);
}

bool WorkspaceFiles::isRootGone() const {
    const auto& shown = tree.get();
    return shown && shown->isRootGone();
}

std::optional<std::string> WorkspaceFiles::shownProblem() const {
    // A problem reported with the root goes before the sentence about a moved folder.
    if (const auto& problem = rootProblem.get()) return problem;
    if (isRootGone()) return std::string(movedFolderSentence);
    return std::nullopt;
}

// Makes a location the current root, or clears the root when there is none. The order matters:
// state of the old root is dropped first, then the new location and file system are set, and last
// come showTree and openRestoredTabs, which read them.
void WorkspaceFiles::followRoot(const std::optional<FileLocation>& location, const std::optional<std::filesystem::path>& url,
                                std::shared_ptr<const ProjectFileSystem> fileSystem,
                                const std::optional<std::string>& problem) {
    // Set before the early return, so a problem can appear or go away while the root stays the
    // same.
    rootProblem.set(problem);
    const auto current = currentRootKey();
    const std::optional<FileKey> wanted = location ? std::optional(rootKey(*location)) : std::nullopt;
    if (current == wanted) {
        // A machine's file system can arrive after its root was set. It is taken while none is
        // there; a later one for the same root is ignored.
        if (location && location->machine && fileSystem && !rootFileSystem_) take(std::move(fileSystem));
        return;
    }
    // The old tree stays in trees_ with its open folders and just stops watching.
    if (const auto& shown = tree.get()) shown->stopWatching();
    editorToFocus.set(std::nullopt);
    dropLineRequest();
    isGoToLineVisible.set(false);
    panelSelectionFolder.reset();
    if (!panelSelectedFiles.get().empty()) panelSelectedFiles.set({});
    if (comparing.get()) comparing.set(nullptr);
    rootLocation.set(location);
    rootURL_ = url;
    setRootFileSystem(location ? std::move(fileSystem) : nullptr);
    isAskingForFileSystem.set(false);
    // Remembered beyond the time the root is shown: savedState needs it to write out the tabs of
    // roots left behind.
    if (location) rootsByKey_[*wanted] = *location;
    tree.set(nullptr);
    showTree();
    openRestoredTabs();
}

void WorkspaceFiles::setRootFileSystem(std::shared_ptr<const ProjectFileSystem> fileSystem) {
    // hasRootFileSystem mirrors whether the pointer is set, so both are changed together here.
    rootFileSystem_ = std::move(fileSystem);
    hasRootFileSystem.set(rootFileSystem_ != nullptr);
}

void WorkspaceFiles::take(std::shared_ptr<const ProjectFileSystem> fileSystem) {
    setRootFileSystem(std::move(fileSystem));
    if (const auto& shown = tree.get()) {
        // A tree already shown gets the new file system; otherwise its arrival may be what
        // showTree was waiting for.
        shown->answered(rootFileSystem_);
    } else {
        showTree();
    }
}

void WorkspaceFiles::showTree() {
    const auto& root = rootLocation.get();
    // The panel, a root and its file system are all needed, and they can come in any order; until
    // the last is there, this does nothing.
    if (!isPanelVisible.get() || !root || !rootFileSystem_) return;
    const FileKey key = rootKey(*root);
    const bool hidden = services_ ? services_->showsHiddenFiles.get() : true;
    std::shared_ptr<Tree> shown;
    if (auto kept = trees_.find(key); kept != trees_.end()) {
        shown = kept->second;
        // The setting may have changed while this tree was out of sight.
        if (shown->showsHidden() != hidden) shown->setShowsHidden(hidden);
        if (!root->machine) {
            // A kept tree may have missed changes while it was not watching, so a local one is
            // refreshed; a remote one is handed the current file system.
            shown->refreshEverything();
        } else {
            shown->answered(rootFileSystem_);
        }
    } else {
        if (!makeTree) return;
        shown = makeTree(*root, root->machine ? std::nullopt : rootURL_, hidden, rootFileSystem_);
        if (!shown) return;
        if (!shown->hasReadRoot()) shown->readRoot();
        std::vector<std::string> folders;
        // Staged folders are used once, when the tree is made. From then on the tree itself is
        // what savedState reads them from.
        if (auto staged = restoredExpansion_.find(key); staged != restoredExpansion_.end()) {
            folders = std::move(staged->second.folders);
            restoredExpansion_.erase(staged);
        }
        if (!folders.empty()) shown->expand(folders);
        trees_[key] = shown;
    }
    tree.set(shown);
    shown->startWatching();
}

// -- Tabs

void WorkspaceFiles::selectTab(const Uuid& id, bool focus) {
    const auto root = currentRootKey();
    if (!root) return;
    auto list = editors.get().find(*root);
    if (list == editors.get().end()) return;
    const Editor* tab = list->second.find(id);
    if (!tab) return;
    // Read before bringForward, which sets editors anew and leaves tab pointing into the old
    // lists.
    const bool mayTakeKeyboard = tab->content.mayTakeKeyboard();
    bringForward(id, *root, focus);
    if (focus && mayTakeKeyboard) editorToFocus.set(KeyboardAsk<>::now());
}

void WorkspaceFiles::moveTab(const Uuid& id, const Uuid& toPositionOf) {
    const auto root = currentRootKey();
    if (!root || id == toPositionOf) return;
    auto lists = editors.get();
    auto list = lists.find(*root);
    if (list == lists.end() || !list->second.find(id) || !list->second.find(toPositionOf)) return;
    list->second.move(id, toPositionOf);
    editors.set(std::move(lists));
    changed();
}

// Opens files dropped on a tab and moves them to its position, then selects the last one. Returns
// false if nothing was usable, so no tab changes in that case.
bool WorkspaceFiles::dropFiles(const std::vector<std::filesystem::path>& urls, const Uuid& onTab,
                               const std::set<std::filesystem::path>& folders) {
    const auto root = currentRootKey();
    // Dropped paths are local, so they are refused when the root is on a machine.
    if (!root || root->machine) return false;
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls) {
        if (url.is_absolute() && !folders.contains(url)) files.push_back(url);
    }
    if (files.empty()) return false;
    auto tabOf = [&](const std::filesystem::path& url) -> std::optional<Uuid> {
        const FileKey file = fileKey(FileLocation{std::nullopt, url.string()}, url);
        auto list = editors.get().find(*root);
        if (list == editors.get().end()) return std::nullopt;
        auto index = list->second.index(file);
        return index ? std::optional(list->second.files[*index].id) : std::nullopt;
    };
    for (const auto& url : files) {
        // Opened without focus, as the final selectTab asks for the keyboard once for the whole
        // drop. The id is looked up again after opening, because a new tab has just been given
        // one.
        if (!tabOf(url)) open(url, std::nullopt, false);
        if (auto id = tabOf(url)) moveTab(*id, onTab);
    }
    if (auto last = tabOf(files.back())) selectTab(*last, true);
    return true;
}

void WorkspaceFiles::closeTab(const Uuid& id) {
    const auto root = currentRootKey();
    if (!root) return;
    auto list = editors.get().find(*root);
    if (list == editors.get().end()) return;
    const Editor* tab = list->second.find(id);
    if (!tab) return;
    const auto buffer = tab->buffer();
    // The question is asked just when closing would lose edits. A dirty buffer that another tab
    // still holds, for instance under a second root, keeps them.
    if (buffer && buffer->isDirty.get() && !services_->buffers()->isHeldElsewhere(buffer, id)) {
        // Shows the file the question is about before the alert appears.
        bringForward(id, *root, true);
        alert.set(Alert::closeUnsaved(buffer));
        return;
    }
    removeTab(id, *root, false);
}

void WorkspaceFiles::closeEditor() {
    if (const auto front = editor()) closeTab(front->id);
}

void WorkspaceFiles::closeOtherTabs(const Uuid& keep) {
    const auto root = currentRootKey();
    if (!root) return;
    auto list = editors.get().find(*root);
    if (list == editors.get().end() || !list->second.find(keep)) return;
    // A copy, because removeTab replaces the list while this loop runs.
    const std::vector<Editor> before = list->second.files;
    // With the kept tab in front first, the removals below concern background tabs and move
    // neither selection nor keyboard.
    bringForward(keep, *root, true);
    for (const Editor& tab : before) {
        if (tab.id == keep) continue;
        const auto buffer = tab.buffer();
        // Tabs whose edits would be lost stay open without a question; the rest are closed.
        if (buffer && buffer->isDirty.get() && !services_->buffers()->isHeldElsewhere(buffer, tab.id)) continue;
        removeTab(tab.id, *root, false);
    }
}

bool WorkspaceFiles::canCloseOtherTabs(const Uuid& keep) const {
    for (const Editor& tab : tabs()) {
        if (tab.id == keep) continue;
        const auto buffer = tab.buffer();
        // The opposite of the test in closeOtherTabs, so the answer is true when that call would
        // close at least one tab.
        if (!buffer || !buffer->isDirty.get() || services_->buffers()->isHeldElsewhere(buffer, tab.id)) return true;
    }
    return false;
}

void WorkspaceFiles::closeEditorDiscarding(const std::shared_ptr<EditorBuffer>& buffer) {
    if (!buffer) return;
    if (auto found = tab(*buffer)) removeTab(found->second, found->first, true);
}

// Finds a tab by the identity of its buffer, not by path. The same buffer can be shown under two
// roots, so the current root is searched first and its tab preferred.
std::optional<std::pair<FileKey, Uuid>> WorkspaceFiles::tab(const EditorBuffer& showing) const {
    auto inList = [&](const Tabs& list) -> std::optional<Uuid> {
        for (const Editor& tab : list.files) {
            if (tab.content.isText() && tab.content.buffer.get() == &showing) return tab.id;
        }
        return std::nullopt;
    };
    const auto& lists = editors.get();
    if (const auto root = currentRootKey()) {
        if (auto list = lists.find(*root); list != lists.end()) {
            if (auto id = inList(list->second)) return std::pair(*root, *id);
        }
    }
    for (const auto& [key, list] : lists) {
        if (auto id = inList(list)) return std::pair(key, *id);
    }
    return std::nullopt;
}

bool WorkspaceFiles::isOnRootsFileSystem(const Editor& tab) const {
    const auto& root = rootLocation.get();
    // With no root the comparison is against no machine, so local tabs match.
    return tab.location.machine == (root ? root->machine : std::nullopt);
}

// Takes a tab out of its list, gives back its hold on the buffer and clears what is stored under
// its id. Asks nothing about unsaved edits: callers settle that first and say through discarding
// whether to drop them.
void WorkspaceFiles::removeTab(const Uuid& id, const FileKey& key, bool discarding) {
    auto lists = editors.get();
    auto list = lists.find(key);
    if (list == lists.end()) return;
    const Editor* found = list->second.find(id);
    if (!found) return;
    // Copied, since the entry is removed below while its buffer and content are still needed.
    const Editor tab = *found;
    const bool wasFront = currentRootKey() == key && list->second.selected == id;
    // Recorded before anything changes, to decide at the end who gets the keyboard.
    const bool held = wasFront && editorHoldsKeyboard();
    if (const auto& shown = comparing.get(); shown && shown == tab.buffer()) comparing.set(nullptr);
    if (pages) pages->drop(id);
    if (auto buffer = tab.buffer()) {
        if (discarding) {
            services_->buffers()->discard(buffer, id);
        } else {
            services_->buffers()->release(buffer, id);
        }
    }
    if (const auto& request = lineRequest.get(); request && request->editor == id) dropLineRequest();
    // These maps are keyed by tab id and would otherwise keep entries for a tab that no longer
    // exists.
    places.erase(id);
    previewStarts.erase(id);
    previewScrolls.erase(id);
    unread.erase(id);
    list->second.remove(id);
    if (wasFront) isGoToLineVisible.set(false);
    // The entry is erased with its last tab, since openRestoredTabs takes its presence to mean
    // open tabs. If the tab was in front, the terminal is focused even when the editor did not
    // hold the keyboard.
    if (list->second.files.empty()) {
        lists.erase(list);
        editors.set(std::move(lists));
        changed();
        if (wasFront && onFocusTerminal) onFocusTerminal();
        return;
    }
    // Copied before lists is moved away, so that next points into something that stays alive.
    const Tabs after = list->second;
    editors.set(std::move(lists));
    const Editor* next = after.front();
    if (wasFront && next) {
        // The neighbour that moves to the front may be a restored tab whose file has not been read
        // yet.
        readIfUnread(next->id);
        if (!next->content.mayTakeKeyboard()) editorToFocus.set(std::nullopt);
    }
    changed();
    // The keyboard moves on just if the closed tab held it, so closing a tab while typing in the
    // terminal does not take it away.
    if (held) {
        if (next && next->content.mayTakeKeyboard()) {
            editorToFocus.set(KeyboardAsk<>::now());
        } else if (onFocusTerminal) {
            onFocusTerminal();
        }
    }
}

bool WorkspaceFiles::dropDuplicate(const Uuid& id, const std::shared_ptr<EditorBuffer>& buffer, const FileKey& key,
                                   const std::optional<KeyboardAsk<>>& focus) {
    // On this computer a tab's key is its path as given, so two spellings of one file (a link and
    // its target) meet here once the read has resolved them, as two paths of a machine do.
    auto list = editors.get().find(key);
    if (list == editors.get().end()) return false;
    const Editor* kept = nullptr;
    for (const Editor& tab : list->second.files) {
        if (tab.id != id && tab.content.isText() && tab.content.buffer == buffer) {
            kept = &tab;
            break;
        }
    }
    if (!kept) return false;
    // The id is copied because bringForward and removeTab replace the list that kept points into.
    const Uuid keptID = kept->id;
    const bool selected = list->second.selected == id;
    // Released here because the buffer has not been put in this tab yet, so removeTab would not
    // find it there. The kept tab has its own hold.
    services_->buffers()->release(buffer, id);
    std::optional<TextLocation> location;
    // Saved now, as the calls below drop a request made for the duplicate; it is then made again
    // for the kept tab.
    if (const auto& request = lineRequest.get(); request && request->editor == id) location = request->location;
    // Done before the removal, so that the kept tab takes the front place and not whichever
    // neighbour removeTab would leave selected.
    if (selected) bringForward(keptID, key, true);
    removeTab(id, key, false);
    if (location) requestLine(*location, keptID);
    if (focus) editorToFocus.set(focus);
    return true;
}

// -- Requests

void WorkspaceFiles::requestLine(const TextLocation& at, const Uuid& tab) {
    // A line can be shown in the source alone, so a preview is switched off first.
    showSource(tab);
    // A new serial makes a second request for the same line of the same tab differ from the first.
    ++lineSerial_;
    lineRequest.set(LineRequest{at, tab, lineSerial_});
}

void WorkspaceFiles::showSource(const Uuid& id) {
    const auto list = key(id);
    if (!list) return;
    const Editor* tab = editors.get().at(*list).find(id);
    if (!tab || !tab->showsPreview) return;
    // Unlike setPreview, this does not carry the preview's position back to the source: the
    // requested line decides where to go.
    previewScrolls.erase(id);
    auto lists = editors.get();
    lists.at(*list).setPreview(false, id);
    editors.set(std::move(lists));
    changed();
}

}  // namespace kestrow
