/*
 * Fills the window's finder with files it can name without searching, the unsaved buffers and the
 * recent files below the root, and opens the one chosen. Paths are handed over relative to the
 * root, and openFinderResult joins them to the root again. A line location may wait in
 * finderLocation_ beside the query it came with; each new showing clears it.
 */
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

namespace kestrow {

namespace {

// The part of a path of this computer below the root, by text: the finder lists what the window
// knows without asking the disk.
std::optional<std::string> below(const std::string& path, const std::filesystem::path& root) {
    auto rest = FilePathText::relative(FilePaths::standardized(path).string(), FilePaths::standardized(root).string());
    // The root itself leaves an empty rest and is dropped like a path outside it: with the root
    // /a/b, /a/b/c.txt gives c.txt and /a/b gives nothing.
    if (!rest || rest->empty()) return std::nullopt;
    return rest;
}

}  // namespace

void WorkspaceFiles::showFinder(KeyboardAsk<> asked) {
    finderLocation_.reset();
    const auto& root = rootLocation.get();
    if (!root || !rootFileSystem_) return;
    std::vector<std::string> unsaved;
    for (const auto& buffer : services_->buffers()->unsavedBuffers()) {
        if (buffer->id().machine != root->machine) continue;
        auto rest = root->machine ? FilePathText::relative(buffer->location.get().path, root->path)
                                  : below(buffer->url.get().string(), rootURL_.value_or(root->path));
        if (rest && !rest->empty()) unsaved.push_back(*rest);
    }
    std::vector<std::string> recent;
    const auto front = editor();
    for (const auto& entry : services_->recent()) {
        if (entry.key.machine != root->machine || (front && front->fileKey == entry.key)) continue;
        auto rest = root->machine ? FilePathText::relative(entry.url.string(), root->path)
                                  : below(entry.url.string(), rootURL_.value_or(root->path));
        // On this computer the path in the entry's key gets a second try, so a file whose URL
        // spells its place differently from the root can still be listed.
        if (!rest && !root->machine) rest = below(entry.key.path, rootURL_.value_or(root->path));
        if (rest && !rest->empty()) recent.push_back(*rest);
    }
    if (finder) {
        // A finder that is already up keeps what was typed in it.
        if (!isFinderVisible.get()) finder->setQuery("");
        std::optional<std::string> name;
        if (root->machine) name = machineName(*root->machine);
        finder->load(Finder::Load{*root, rootFileSystem_, services_->showsHiddenFiles.get(), std::move(unsaved),
                                  std::move(recent), std::move(name)});
    }
    // Shown or shown again, its field takes the keyboard under the act that asked for it.
    finderToFocus.set(asked);
    isFinderVisible.set(true);
}

void WorkspaceFiles::showFinder() { showFinder(KeyboardAsk<>::now()); }

void WorkspaceFiles::showFinder(const std::string& query, const std::optional<TextLocation>& location, KeyboardAsk<> asked) {
    // Asked after a lookup: the person may have moved on meanwhile, and then no finder pops up.
    if (!rootLocation.get() || KeyboardOwner::isSuperseded(asked.act)) return;
    // This must come first: it clears finderLocation_ and may empty the query, so both are set
    // after it.
    showFinder(asked);
    if (finder) finder->setQuery(query);
    if (location) finderLocation_ = std::pair(query, *location);
}

void WorkspaceFiles::hideFinder() {
    isFinderVisible.set(false);
    finderToFocus.set(std::nullopt);
    if (finder) finder->stop();
}

void WorkspaceFiles::openFinderResult(const std::string& path) {
    const auto& root = rootLocation.get();
    if (!root) return;
    std::optional<TextLocation> at;
    // The location counts only while the query is the one it came with; once the person edits the
    // query, a result opens without a line.
    if (finderLocation_ && finder && finderLocation_->first == finder->query()) at = finderLocation_->second;
    finderLocation_.reset();
    hideFinder();
    if (rootURL_ && !root->machine) {
        open(std::filesystem::path(FilePathText::joined(rootURL_->string(), path)), at, true);
    } else {
        open(FileLocation{root->machine, FilePathText::joined(root->path, path)}, at, true);
    }
    // A counter, so that asking for the same file twice still changes the value.
    revealRequest.set(revealRequest.get() + 1);
}

void WorkspaceFiles::openFinderSelection() {
    if (!finder) return;
    if (auto selected = finder->selectedPath()) openFinderResult(*selected);
}

}  // namespace kestrow
