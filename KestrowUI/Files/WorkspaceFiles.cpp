/*
 * Keeps one tab list per root folder in the editors map and answers which tab, buffer and file key
 * are current. The current root's key picks the list that tabs(), editor() and buffer() read,
 * while key() and shownBuffers() search every root. The setters for panel width, editor fraction,
 * placement and visibility return early when nothing changes, otherwise write the observable and
 * then call changed(), so the hook finds the new state in place. Alerts come from factories built
 * on one another and are told apart by a text id. The relay registered at construction points back
 * here until the destructor clears it.
 */
#include "KestrowUI/Files/WorkspaceFiles.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kestrow {

// -- Tabs

void WorkspaceFiles::Tabs::select(const Uuid& id) {
    // The id is erased from the recency list before it goes in front, so selecting a tab again
    // moves it instead of listing it twice. With used at B, A, C, selecting C gives C, B, A.
    // Nothing here checks that the id belongs to a tab in files.
    selected = id;
    std::erase(used, id);
    used.insert(used.begin(), id);
}

// Null when the selected id matches no tab, as in an empty list.
const WorkspaceFiles::Editor* WorkspaceFiles::Tabs::front() const { return find(selected); }

// The pointer leads into the files vector, so adding, removing or moving tabs can leave it
// dangling; look the tab up again after such a change.
WorkspaceFiles::Editor* WorkspaceFiles::Tabs::find(const Uuid& id) {
    auto found = std::find_if(files.begin(), files.end(), [&](const Editor& tab) { return tab.id == id; });
    return found == files.end() ? nullptr : &*found;
}

const WorkspaceFiles::Editor* WorkspaceFiles::Tabs::find(const Uuid& id) const {
    auto found = std::find_if(files.begin(), files.end(), [&](const Editor& tab) { return tab.id == id; });
    return found == files.end() ? nullptr : &*found;
}

// Finds a tab by the file it shows rather than by its id; if two tabs carry the key, the leftmost
// wins.
std::optional<std::size_t> WorkspaceFiles::Tabs::index(const FileKey& showing) const {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].fileKey == showing) return i;
    }
    return std::nullopt;
}

// Puts another editor in a tab's place in the strip. The new id also takes over the old one's rank
// in used and its selection, so neither list is left pointing at an id that is gone.
void WorkspaceFiles::Tabs::replace(const Uuid& id, Editor editor) {
    Editor* tab = find(id);
    if (!tab) return;
    // Read before the move below, after which editor should no longer be relied on.
    const Uuid replacement = editor.id;
    *tab = std::move(editor);
    std::replace(used.begin(), used.end(), id, replacement);
    if (selected == id) selected = replacement;
}

void WorkspaceFiles::Tabs::setPreview(bool flag, const Uuid& id) {
    if (Editor* tab = find(id)) tab->showsPreview = flag;
}

// A tab closed while its file was being read is no longer found, and its content is dropped here.
void WorkspaceFiles::Tabs::setContent(EditorContent content, const Uuid& id) {
    Editor* tab = find(id);
    if (!tab) return;
    tab->content = std::move(content);
    // The buffer's identity is the file's: a machine's buffer found by its resolved path, or a
    // file of this computer reached through a link, whose key the read resolved.
    if (tab->content.isText() && tab->content.buffer && tab->fileKey != tab->content.buffer->id()) {
        tab->fileKey = tab->content.buffer->id();
    }
}

// Closing the selected tab selects the most recently used one left. After the last tab goes,
// selected keeps the old id, which front() then finds nothing for.
void WorkspaceFiles::Tabs::remove(const Uuid& id) {
    std::erase_if(files, [&](const Editor& tab) { return tab.id == id; });
    // Must come before the selection below: the closing tab is usually first in used and would
    // otherwise be selected again.
    std::erase(used, id);
    if (selected == id && !used.empty()) selected = used.front();
}

// The moved tab ends at the index the target had before the move. In A B C D, moving A to C gives
// B C A D, after the target, while moving D to B gives A D B C, before it.
void WorkspaceFiles::Tabs::move(const Uuid& id, const Uuid& toPositionOf) {
    if (id == toPositionOf) return;
    auto position = [&](const Uuid& wanted) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].id == wanted) return i;
        }
        return std::nullopt;
    };
    const auto from = position(id);
    const auto to = position(toPositionOf);
    if (!from || !to) return;
    Editor moving = std::move(files[*from]);
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(*from));
    // The target index was taken before the erase, yet still fits: it is at most the shortened
    // list's size, where insert appends.
    files.insert(files.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moving));
}

// -- Records

namespace {

// A file on this computer has nothing before the colon, as in ":/home/a.txt", which keeps it apart
// from the same path on a named machine.
std::string keyText(const FileKey& key) { return (key.machine ? key.machine->rawValue() : std::string()) + ":" + key.path; }

std::string locationText(const std::optional<MachineID>& machine, const std::string& path) {
    return (machine ? machine->rawValue() : std::string()) + ":" + path;
}

// One name is quoted, three give "3 items", and an empty list gives "0 items".
std::string quotedOrCounted(const std::vector<std::string>& names) {
    if (names.size() == 1) return "\u201C" + names.front() + "\u201D";
    return std::to_string(names.size()) + " items";
}

template <class List, class Text>
std::string joinedByNul(const List& list, Text text) {
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A path cannot contain NUL, so different lists of paths cannot join to the same text, as
        // they could with a space or comma.
        if (i > 0) joined.push_back('\0');
        joined += text(list[i]);
    }
    return joined;
}

}  // namespace

std::string WorkspaceFiles::Removal::subject() const {
    std::vector<std::string> names;
    for (const FileLocation& entry : entries) names.push_back(FilePathText::name(entry.path));
    return quotedOrCounted(names);
}

std::string WorkspaceFiles::DropClash::subject() const { return quotedOrCounted(taken); }

namespace {

using Alert = WorkspaceFiles::Alert;

// An alert of `kind` carrying one value.
template <class Member, class Value>
Alert carrying(Alert::Kind kind, Member Alert::*member, Value value) {
    // Everything but the kind and the one member keeps its default. The member pointer lets one
    // template fill the buffer, error, folder, removal or clash.
    Alert alert;
    alert.kind = kind;
    alert.*member = std::move(value);
    return alert;
}

// The same alert asking another question.
Alert asKind(Alert alert, Alert::Kind kind) {
    alert.kind = kind;
    return alert;
}

}  // namespace

Alert Alert::closeUnsaved(std::shared_ptr<EditorBuffer> buffer) {
    return carrying(Kind::closeUnsaved, &Alert::buffer, std::move(buffer));
}

Alert Alert::overwrite(std::shared_ptr<EditorBuffer> buffer, bool thenClose, SaveAnswers answers) {
    // Borrows closeUnsaved() to fill in the buffer, then changes the kind; the two alerts below
    // build on this one in the same way.
    Alert alert = asKind(closeUnsaved(std::move(buffer)), Kind::overwrite);
    alert.thenClose = thenClose;
    alert.answers = answers;
    return alert;
}

Alert Alert::splitHardLink(std::shared_ptr<EditorBuffer> buffer, std::int64_t linkCount, bool thenClose, SaveAnswers answers) {
    Alert alert = asKind(overwrite(std::move(buffer), thenClose, answers), Kind::splitHardLink);
    alert.linkCount = linkCount;
    return alert;
}

Alert Alert::dropAccessList(std::shared_ptr<EditorBuffer> buffer, bool thenClose, SaveAnswers answers) {
    return asKind(overwrite(std::move(buffer), thenClose, answers), Kind::dropAccessList);
}

Alert Alert::failure(KestrowError error, std::optional<FileLocation> folder) {
    Alert alert = carrying(Kind::failed, &Alert::error, std::move(error));
    alert.folder = std::move(folder);
    return alert;
}

Alert Alert::failureOnMachine(KestrowError error, std::optional<std::string> recovery, std::optional<FileLocation> folder) {
    Alert alert = asKind(failure(std::move(error), std::move(folder)), Kind::failedOnMachine);
    alert.recovery = std::move(recovery);
    return alert;
}

Alert Alert::newFile(FileLocation folder) { return carrying(Kind::newFile, &Alert::folder, std::move(folder)); }

Alert Alert::newFolder(FileLocation folder) { return asKind(newFile(std::move(folder)), Kind::newFolder); }

Alert Alert::removing(Removal removal) { return carrying(Kind::remove, &Alert::removal, std::move(removal)); }

Alert Alert::replaceOnDrop(DropClash clash) { return carrying(Kind::replaceOnDrop, &Alert::clash, std::move(clash)); }

// Only the kind and its subject enter the id. The answers given so far, thenClose and the link
// count do not, so two overwrite questions about one buffer share an id even when those differ.
std::string WorkspaceFiles::Alert::id() const {
    const std::string bufferKey = buffer ? keyText(buffer->id()) : std::string(":");
    switch (kind) {
        case Kind::closeUnsaved:
            return "close:" + bufferKey;
        case Kind::overwrite:
            return "overwrite:" + bufferKey;
        case Kind::splitHardLink:
            return "link:" + bufferKey;
        case Kind::dropAccessList:
            return "acl:" + bufferKey;
        case Kind::failed:
        case Kind::failedOnMachine:
            // Both failure kinds share this prefix, so the same message has one id whether or not
            // it came from a machine.
            return "failed:" + (error ? error->message() : std::string());
        case Kind::newFile:
            return "new:" + (folder ? locationText(folder->machine, folder->path) : std::string(":"));
        case Kind::newFolder:
            return "folder:" + (folder ? locationText(folder->machine, folder->path) : std::string(":"));
        case Kind::remove: {
            if (!removal) return "remove::";
            const auto paths = joinedByNul(removal->entries, [](const FileLocation& entry) { return entry.path; });
            return "remove:" + locationText(removal->machine, paths);
        }
        case Kind::replaceOnDrop: {
            if (!clash) return "drop:::";
            const auto sources = joinedByNul(clash->sources, [](const std::filesystem::path& url) { return url.string(); });
            return "drop:" + locationText(clash->folder.machine, clash->folder.path) + ":" + sources;
        }
    }
    return {};
}

// -- The workspace

namespace {

// The project's files as Open File lists them: git's list of the folder, else a bounded walk
// that leaves the home folder and the folders above it alone. Hidden files stay out, as in the
// finder's default.
std::function<std::vector<std::string>(const std::filesystem::path&)> listProject(const std::shared_ptr<FileServices>& services) {
    // Taken once, when the function is made, and captured by value. The listing therefore holds no
    // pointer to the workspace and can run off the main thread, but it does not notice a file
    // system handed over later.
    std::shared_ptr<const ProjectFileSystem> local = services ? services->fileSystems().local : nullptr;
    return [local](const std::filesystem::path& root) -> std::vector<std::string> {
        // A window made before start-up handed the file systems over walks the folder.
        if (!local) return ProjectFileLister::walk(root, false, ProjectFileLister::walkLimit).paths;
        return local->listProject(FilePathText::trimmed(root.string()), false).paths;
    };
}

}  // namespace

WorkspaceFiles::WorkspaceFiles(std::shared_ptr<FileServices> services)
    : services_(std::move(services)), relay_(std::make_shared<Relay>(this)) {
    // The desktop is looked up at each call, so replacing that member later takes effect here as
    // well.
    openExternally = [this](const std::filesystem::path& file) {
        desktop.open(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    revealExternally = [this](const std::filesystem::path& file) {
        desktop.showInFileManager(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    copyToPasteboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    listProjectFiles = listProject(services_);
    // Comes last, so the hooks are already in place when the services learn of this workspace.
    if (services_) services_->registerWorkspace(relay_);
}

// The relay is shared and may outlive the workspace; clearing its owner keeps it from holding a
// dangling pointer.
WorkspaceFiles::~WorkspaceFiles() { relay_->owner = nullptr; }

void WorkspaceFiles::systemBeep() { QApplication::beep(); }

void WorkspaceFiles::changed() const {
    if (onStateChange) onStateChange();
}

FileKey WorkspaceFiles::rootKey(const FileLocation& location) {
    return FileKey{location.machine, FilePathText::trimmed(location.path)};
}

// None while no root is followed, which makes tabs() and editor() come back empty.
std::optional<FileKey> WorkspaceFiles::currentRootKey() const {
    const auto& root = rootLocation.get();
    if (!root) return std::nullopt;
    return rootKey(*root);
}

std::vector<WorkspaceFiles::Editor> WorkspaceFiles::tabs() const {
    const auto key = currentRootKey();
    if (!key) return {};
    const auto& lists = editors.get();
    auto found = lists.find(*key);
    return found == lists.end() ? std::vector<Editor>() : found->second.files;
}

// A copy of the front tab: changing it does not change the list in editors.
std::optional<WorkspaceFiles::Editor> WorkspaceFiles::editor() const {
    const auto key = currentRootKey();
    if (!key) return std::nullopt;
    const auto& lists = editors.get();
    auto found = lists.find(*key);
    if (found == lists.end()) return std::nullopt;
    const Editor* front = found->second.front();
    return front ? std::optional(*front) : std::nullopt;
}

std::shared_ptr<EditorBuffer> WorkspaceFiles::buffer() const {
    const auto front = editor();
    return front ? front->buffer() : nullptr;
}

std::vector<std::shared_ptr<EditorBuffer>> WorkspaceFiles::shownBuffers() const {
    std::vector<std::shared_ptr<EditorBuffer>> shown;
    for (const auto& [key, list] : editors.get()) {
        for (const Editor& tab : list.files) {
            // One file can be open under two roots with the same buffer; the search keeps the
            // first and skips the rest.
            if (auto buffer = tab.buffer(); buffer && std::find(shown.begin(), shown.end(), buffer) == shown.end()) {
                shown.push_back(std::move(buffer));
            }
        }
    }
    return shown;
}

// Returns the key of the root whose list holds the tab, not the key of the tab's file. The root
// need not be the current one.
std::optional<FileKey> WorkspaceFiles::key(const Uuid& holding) const {
    for (const auto& [key, list] : editors.get()) {
        if (list.find(holding)) return key;
    }
    return std::nullopt;
}

FileKey WorkspaceFiles::fileKey(const FileLocation& location, const std::optional<std::filesystem::path>& url) const {
    if (!location.machine) {
        return FileKey{std::nullopt, FilePaths::key(FilePaths::standardized(url.value_or(location.path)))};
    }
    const std::string trimmed = FilePathText::trimmed(location.path);
    if (services_) {
        // An open buffer answers to the path it was opened by and to its resolved path. If
        // /srv/link/a.txt resolved to /srv/app/a.txt, asking for either returns that buffer's id,
        // so the file is recognised as already open.
        for (const auto& [id, buffer] : services_->buffers()->buffers.get()) {
            if (id.machine != location.machine) continue;
            if (buffer->location.get().path == trimmed || buffer->resolvedLocation.get().path == trimmed) return id;
        }
    }
    return FileKey{location.machine, trimmed};
}

// -- Geometry and the panel

double WorkspaceFiles::reserve() const {
    // The width kept free of the panel: 480 + 280 = 760 when an editor is open beside the
    // terminal, else 480.
    return placement.get() == Placement::beside && editor() ? maximumPanelWidth + editorMinimumWidth : maximumPanelWidth;
}

// Fits the stored width to the window without changing it, so a widened window gets the chosen
// width back. With 300 stored, an editor beside and a total of 1000, the panel gets 1000 - 760 =
// 240; at a total of 800 it gets the minimum, 160.
double WorkspaceFiles::panelWidthIn(double total) const {
    return std::min(panelWidth.get(), std::max(total - reserve(), minimumPanelWidth));
}

void WorkspaceFiles::setPanelWidth(double width, double total) {
    // The window's limit is applied before the minimum, so the minimum wins in a narrow window.
    // With 480 reserved, a total of 600 leaves 120, which is raised to 160, and asking for 700 in
    // a total of 1000 is cut to 520, then to 480.
    double w = std::min(total - reserve(), width);
    w = std::max(minimumPanelWidth, w);
    w = std::min(maximumPanelWidth, w);
    if (w == panelWidth.get()) return;
    panelWidth.set(w);
    changed();
}

void WorkspaceFiles::setEditorFraction(double fraction) {
    const double f = std::min(maximumFraction, std::max(minimumFraction, fraction));
    // Tiny steps are ignored, as from 0.45 to 0.4505. The comparison is with the stored value, so
    // a slow drag still registers once it has gone further than 0.001.
    if (std::abs(f - editorFraction.get()) <= 0.001) return;
    editorFraction.set(f);
    changed();
}

void WorkspaceFiles::togglePanel() { setPanelVisible(!isPanelVisible.get()); }

void WorkspaceFiles::togglePlacement() {
    setPlacement(placement.get() == Placement::below ? Placement::beside : Placement::below);
}

void WorkspaceFiles::setPanelVisible(bool visible) {
    // Also keeps a repeated request to show the panel from being counted as another use.
    if (visible == isPanelVisible.get()) return;
    isPanelVisible.set(visible);
    if (!visible) {
        // The tree is shared, so dropping the pointer below need not destroy it; its watch has to
        // be ended explicitly.
        if (const auto& shown = tree.get()) shown->stopWatching();
        tree.set(nullptr);
        panelSelectionFolder.reset();
        if (!panelSelectedFiles.get().empty()) panelSelectedFiles.set({});
    } else {
        if (countUsage) countUsage(UsageWeek::Event::used(UsageWeek::Feature::filesPanel));
        showTree();
    }
    changed();
}

void WorkspaceFiles::setPlacement(Placement value) {
    if (value == placement.get()) return;
    placement.set(value);
    changed();
}

void WorkspaceFiles::setShowsHiddenFiles(bool shows) {
    // The services hear of the setting first. If that already reached the shown tree, the
    // comparison below skips it and its folders are not read twice.
    if (services_) services_->setShowsHiddenFiles(shows);
    // A tree that takes a new setting reads its folders again itself.
    if (const auto& shown = tree.get(); shown && shown->showsHidden() != shows) shown->setShowsHidden(shows);
}

void WorkspaceFiles::stopCopying(const Uuid& id) {
    const auto found = copyStops.find(id);
    if (found == copyStops.end()) return;
    // Copied out of the map because stopping may make the copy drop its entry, which would destroy
    // the function while it runs.
    const auto stop = found->second;
    if (stop) stop();
}

// Does not call changed(): a new selection in the panel is not reported through onStateChange.
void WorkspaceFiles::panelSelectionChanged(const std::optional<std::filesystem::path>& folder,
                                           const std::vector<std::filesystem::path>& files) {
    panelSelectionFolder = folder;
    panelSelectedFiles.set(files);
}

void WorkspaceFiles::remember(const EditorPlace& where, const Uuid& tab) {
    // A page may be let go after its tab has closed; without this test, places would gain an entry
    // for a tab no root holds.
    if (key(tab)) places[tab] = where;
}

// Leaves an ask for the view to pick up rather than moving the focus here.
void WorkspaceFiles::focusEditor() { editorToFocus.set(KeyboardAsk<>::now()); }

}  // namespace kestrow
