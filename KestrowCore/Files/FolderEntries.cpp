/*
 * Folds names once, at construction, so lookups compare ready-made text.
 */
#include "KestrowCore/Files/FolderEntries.h"

#include "KestrowModel/SearchText.h"

namespace kestrow {

// Members initialise in declaration order, so folded reads the filled this->name; the parameter
// has been moved from by then.
FolderEntries::Folder::Folder(std::string name, std::optional<std::string> target)
    : name(std::move(name)), target(std::move(target)), folded(SearchText::fold(this->name)) {}

FolderEntries::FolderEntries(std::vector<Folder> folders, std::vector<std::string> others, std::string realPath)
    : folders(std::move(folders)), others(std::move(others)), realPath(std::move(realPath)) {
    for (const std::string& other : this->others) {
        foldedOthers.insert(SearchText::fold(other));
    }
}

}  // namespace kestrow
