/*
 * Turns one event of a local file watch into the folders whose listings need reading again, or
 * into a request to read everything. Changes outside the root add nothing, and an event that adds
 * nothing gives no hint.
 */
#include "KestrowUI/FileTree/FileTreeHint.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"

namespace kestrow {

namespace {

// "src/ui/a.txt" gives "src/ui"; a name without a slash gives the empty key, which stands for the
// root.
std::string enclosingKeyOf(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string{} : relative.substr(0, slash);
}

}  // namespace

std::optional<FileTreeHint> FileTreeHint::of(const ProjectFileEvent& event, const std::string& root, bool folding) {
    const auto* batch = std::get_if<ProjectFileChanges>(&event);
    if (!batch) return std::nullopt;
    FileTreeHint found;
    for (const auto& change : batch->changes) {
        if (change.flags.contains(FileChangeFlags::mustRescan) || change.flags.contains(FileChangeFlags::rootChanged)) {
            found.everything = true;
            continue;
        }
        const std::string path = ProjectFileSystem::matchKey(change.path, !folding);
        // The slash test keeps root "/a/b" from claiming "/a/bc/x".
        if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
            found.folderKeys.insert(enclosingKeyOf(FilePathText::trimmed(path.substr(root.size() + 1))));
        } else if (path == root) {
            found.everything = true;
        }
    }
    if (!found.everything && found.folderKeys.empty()) return std::nullopt;
    return found;
}

}  // namespace kestrow
