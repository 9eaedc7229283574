/*
 * Moves the keyboard between editor, panel and terminal, goes to a line of the text in front, and
 * follows a link to where it leads. The methods mostly set request values, such as editorToFocus
 * or folderToReveal, and leave the showing to whoever reads them. go picks the action by the kind
 * of destination and by its computer, then hands on to open, copyPath or revealFolder.
 */
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

namespace kestrow {

// The watch's own answer comes first; without a watch, or when it has no answer, the last value
// noted stands in.
bool WorkspaceFiles::editorHoldsKeyboard() const {
    if (keyboard_) {
        if (auto held = keyboard_->editorHasKeyboard()) return *held;
    }
    return editorHasKeyboard.get();
}

KeyboardWatch& WorkspaceFiles::keyboard() {
    if (!keyboard_) {
        // The callback holds the relay weakly and checks its owner, so a report that arrives after
        // the window's files are gone is dropped.
        keyboard_ = std::make_unique<KeyboardWatch>([weak = std::weak_ptr<Relay>(relay_)](bool editorHas, bool panelHas) {
            auto relay = weak.lock();
            if (!relay || !relay->owner) return;
            relay->owner->editorHasKeyboard.set(editorHas);
            relay->owner->panelHasKeyboard.set(panelHas);
        });
    }
    return *keyboard_;
}

void WorkspaceFiles::focusTerminal() {
    if (onFocusTerminal) onFocusTerminal();
}

void WorkspaceFiles::showGoToLine() {
    const auto front = editor();
    if (!front || !front->content.isText()) return;
    showSource(front->id);
    // Shown or shown again, the field takes the keyboard under this act.
    goToLineToFocus.set(KeyboardAsk<>::now());
    // The field has been asked to take the keyboard again, but where the keyboard returns to must
    // not be noted anew: by now it may sit in the field itself.
    if (isGoToLineVisible.get()) return;
    goToLineReturnsToEditor = editorHoldsKeyboard();
    isGoToLineVisible.set(true);
}

void WorkspaceFiles::cancelGoToLine() {
    if (!isGoToLineVisible.get()) return;
    isGoToLineVisible.set(false);
    goToLineToFocus.set(std::nullopt);
    // Only cancelling returns the keyboard to where it came from; dismissGoToLine leaves it alone,
    // and goTo sends it to the editor.
    if (goToLineReturnsToEditor) {
        editorToFocus.set(KeyboardAsk<>::now());
    } else if (onFocusTerminal) {
        onFocusTerminal();
    }
}

void WorkspaceFiles::dismissGoToLine() {
    isGoToLineVisible.set(false);
    goToLineToFocus.set(std::nullopt);
}

void WorkspaceFiles::goTo(const TextLocation& location) {
    isGoToLineVisible.set(false);
    goToLineToFocus.set(std::nullopt);
    const auto front = editor();
    if (!front || !front->content.isText()) return;
    requestLine(location, front->id);
    editorToFocus.set(KeyboardAsk<>::now());
}

void WorkspaceFiles::lineShown(std::int64_t serial) {
    // Only the request that was shown is cleared: once request 5 has replaced request 4, a late
    // report for 4 leaves 5 in place.
    if (const auto& request = lineRequest.get(); request && request->serial == serial) lineRequest.set(std::nullopt);
}

void WorkspaceFiles::dropLineRequest() {
    if (lineRequest.get()) lineRequest.set(std::nullopt);
}

void WorkspaceFiles::copyPath(const std::string& path, const std::optional<MachineID>& machine) {
    copyToPasteboard(path);
    if (onCopiedPath) onCopiedPath(machine);
}

void WorkspaceFiles::revealFolder(const FileLocation& folder, KeyboardAsk<> asked) {
    const auto& root = rootLocation.get();
    const std::string trimmed = FilePathText::trimmed(folder.path);
    // A folder the panel cannot show has its path copied instead. The root itself passes, since
    // its rest is empty but present.
    if (!root || root->machine != folder.machine || !FilePathText::relative(folder.path, root->path)) {
        copyPath(trimmed, folder.machine);
        return;
    }
    // Asked after a link's lookup: the panel opens only while nothing the person did overtook it.
    if (KeyboardOwner::isSuperseded(asked.act)) return;
    setPanelVisible(true);
    // The trailing slash marks a folder: /a/b becomes /a/b/, while / already ends in one and stays
    // as it is.
    folderToReveal.set(std::filesystem::path(trimmed == "/" ? trimmed : trimmed + "/"));
    folderRevealRequest.set(folderRevealRequest.get() + 1);
    panelToFocus.set(asked);
}

// True means the link was dealt with, even if only by copying its path; false is kept for the
// kinds that leave nothing to do.
bool WorkspaceFiles::go(const FileLink::Destination& destination, const std::optional<MachineID>& on, KeyboardAsk<> asked) {
    using Case = FileLink::Destination::Case;
    const auto& root = rootLocation.get();
    if (on) {
        const std::string path = FilePaths::key(destination.url);
        switch (destination.kind) {
            case Case::editor:
                if (root && root->machine == on) {
                    open(FileLocation{on, path}, destination.location, std::optional(asked));
                } else {
                    copyPath(path, on);
                }
                return true;
            // An app or file manager of this computer cannot take a path of another one, so both
            // kinds come down to copying the path.
            case Case::defaultApp:
            case Case::revealInFinder:
                copyPath(path, on);
                return true;
            case Case::revealInPanel:
                revealFolder(FileLocation{on, destination.path}, asked);
                return true;
            case Case::copyPath:
                copyPath(destination.path, on);
                return true;
            case Case::nothingThere:
            case Case::unhandled:
                return false;
        }
        return false;
    }
    const std::optional<MachineID> rootMachine = root ? root->machine : std::nullopt;
    switch (destination.kind) {
        case Case::editor:
            if (!rootURL_) {
                openExternally(destination.url);
            } else {
                open(destination.url, destination.location, std::optional(asked));
            }
            return true;
        case Case::defaultApp:
            openExternally(destination.url);
            return true;
        case Case::revealInFinder:
            revealExternally(destination.url);
            return true;
        case Case::revealInPanel:
            revealFolder(FileLocation{rootMachine, destination.path}, asked);
            return true;
        case Case::copyPath:
            copyPath(destination.path, rootMachine);
            return true;
        case Case::nothingThere:
        case Case::unhandled:
            return false;
    }
    return false;
}

}  // namespace kestrow
