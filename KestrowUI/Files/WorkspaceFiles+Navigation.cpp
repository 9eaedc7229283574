#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Files/WorkspaceRelay.h"

namespace kestrow {

bool WorkspaceFiles::editorHoldsKeyboard() const {
    if (keyboard_) {
        if (auto held = keyboard_->editorHasKeyboard()) return *held;
    }
    return editorHasKeyboard.get();
}

KeyboardWatch& WorkspaceFiles::keyboard() {
    if (!keyboard_) {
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
    if (isGoToLineVisible.get()) {
        goToLineFocusRequest.set(goToLineFocusRequest.get() + 1);
        return;
    }
    goToLineReturnsToEditor = editorHoldsKeyboard();
    isGoToLineVisible.set(true);
}

void WorkspaceFiles::cancelGoToLine() {
    if (!isGoToLineVisible.get()) return;
    isGoToLineVisible.set(false);
    if (goToLineReturnsToEditor) {
        wantsEditorFocus.set(true);
    } else if (onFocusTerminal) {
        onFocusTerminal();
    }
}

void WorkspaceFiles::dismissGoToLine() { isGoToLineVisible.set(false); }

void WorkspaceFiles::goTo(const TextLocation& location) {
    isGoToLineVisible.set(false);
    const auto front = editor();
    if (!front || !front->content.isText()) return;
    requestLine(location, front->id);
    wantsEditorFocus.set(true);
}

void WorkspaceFiles::lineShown(std::int64_t serial) {
    if (const auto& request = lineRequest.get(); request && request->serial == serial) lineRequest.set(std::nullopt);
}

void WorkspaceFiles::dropLineRequest() {
    if (lineRequest.get()) lineRequest.set(std::nullopt);
}

void WorkspaceFiles::copyPath(const std::string& path, const std::optional<MachineID>& machine) {
    copyToPasteboard(path);
    if (onCopiedPath) onCopiedPath(machine);
}

void WorkspaceFiles::revealFolder(const FileLocation& folder) {
    const auto& root = rootLocation.get();
    const std::string trimmed = FilePathText::trimmed(folder.path);
    if (!root || root->machine != folder.machine || !FilePathText::relative(folder.path, root->path)) {
        copyPath(trimmed, folder.machine);
        return;
    }
    setPanelVisible(true);
    folderToReveal.set(std::filesystem::path(trimmed == "/" ? trimmed : trimmed + "/"));
    folderRevealRequest.set(folderRevealRequest.get() + 1);
    wantsPanelFocus.set(true);
}

bool WorkspaceFiles::go(const FileLink::Destination& destination, const std::optional<MachineID>& on) {
    using Case = FileLink::Destination::Case;
    const auto& root = rootLocation.get();
    if (on) {
        const std::string path = FilePaths::key(destination.url);
        switch (destination.kind) {
            case Case::editor:
                if (root && root->machine == on) {
                    open(FileLocation{on, path}, destination.location, true);
                } else {
                    copyPath(path, on);
                }
                return true;
            case Case::defaultApp:
            case Case::revealInFinder:
                copyPath(path, on);
                return true;
            case Case::revealInPanel:
                revealFolder(FileLocation{on, destination.path});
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
                open(destination.url, destination.location, true);
            }
            return true;
        case Case::defaultApp:
            openExternally(destination.url);
            return true;
        case Case::revealInFinder:
            revealExternally(destination.url);
            return true;
        case Case::revealInPanel:
            revealFolder(FileLocation{rootMachine, destination.path});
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
