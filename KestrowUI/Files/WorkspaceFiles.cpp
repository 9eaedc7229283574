#include "KestrowUI/Files/WorkspaceFiles.h"

#include "KestrowCore/Git/ProjectFileLister.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <system_error>

namespace kestrow {

namespace {

// Every file under the root but hidden ones and the folders a project listing skips.
std::vector<std::string> walkProject(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        const bool skipped = name.starts_with(".") || ProjectFileLister::skippedFolders().contains(name);
        if (walk->is_directory(error)) {
            if (skipped) walk.disable_recursion_pending();
            continue;
        }
        if (!skipped && walk->is_regular_file(error)) paths.push_back(walk->path().lexically_relative(root).string());
    }
    return paths;
}

}  // namespace

WorkspaceFiles::WorkspaceFiles(std::shared_ptr<FileServices> services) : services_(std::move(services)) {
    openExternally = [this](const std::filesystem::path& file) {
        desktop.open(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    revealExternally = [this](const std::filesystem::path& file) {
        desktop.showInFileManager(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    copyToPasteboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    listProjectFiles = walkProject;
}

void WorkspaceFiles::follow(const std::optional<std::filesystem::path>& root, const std::optional<std::string>& problem) {
    rootURL.set(root);
    rootProblem.set(problem);
}

bool WorkspaceFiles::go(const FileLink::Destination& destination) {
    using Case = FileLink::Destination::Case;
    switch (destination.kind) {
        case Case::editor:
            if (openInEditor && rootURL.get()) {
                openInEditor(destination.url, destination.location, true);
            } else {
                openExternally(destination.url);
            }
            return true;
        case Case::defaultApp:
            openExternally(destination.url);
            return true;
        case Case::revealInFinder:
            revealExternally(destination.url);
            return true;
        case Case::revealInPanel:
            if (revealInPanel) revealInPanel(destination.path);
            return true;
        case Case::copyPath:
            copyToPasteboard(destination.path);
            if (onCopiedPath) onCopiedPath();
            return true;
        case Case::nothingThere:
        case Case::unhandled:
            break;
    }
    return false;
}

void WorkspaceFiles::open(const std::filesystem::path& file, const std::optional<TextLocation>& location, bool focus) {
    if (openInEditor) {
        openInEditor(file, location, focus);
    } else {
        openExternally(file);
    }
}

std::shared_ptr<EditorBuffer> WorkspaceFiles::frontBuffer() const {
    const auto& tab = editor.get();
    if (!tab || tab->content.kind != EditorContent::Kind::text) return nullptr;
    return tab->content.buffer;
}

QCoro::Task<bool> WorkspaceFiles::save(bool overwriting, bool splittingHardLink) {
    // The buffer, not the panel, is what the save needs from here on: the tab may close meanwhile.
    std::shared_ptr<EditorBuffer> buffer = frontBuffer();
    if (!buffer) co_return false;
    co_await buffer->saveSettled();
    const EditorBuffer::SaveResult result = co_await buffer->save(overwriting, splittingHardLink, false);
    co_return result.kind == EditorBuffer::SaveResult::Kind::saved;
}

std::string_view WorkspaceFiles::toString(Placement placement) {
    return placement == Placement::beside ? "beside" : "below";
}

std::optional<WorkspaceFiles::Placement> WorkspaceFiles::placementFromString(std::string_view text) {
    if (text == "below") return Placement::below;
    if (text == "beside") return Placement::beside;
    return std::nullopt;
}

std::optional<WorkspaceFiles::SavedState> WorkspaceFiles::SavedState::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    return SavedState{json};
}

void WorkspaceFiles::restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>&) {
    if (!state) {
        return;
    }
    saved_ = *state;
}

void WorkspaceFiles::systemBeep() { QApplication::beep(); }

}  // namespace kestrow
