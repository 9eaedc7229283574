#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrow {

// One folder as a subfolder reader answers it: the entries that can be entered, the names of
// every other entry, and the folder's own real path. Names are folded with SearchText::fold when
// the value is made, so every comparison of the folder completion folds alike.
struct FolderEntries {
    struct Folder {
        Folder(std::string name, std::optional<std::string> target);

        // As listed.
        std::string name;
        // For a symbolic link that leads to a folder, that folder's resolved path; none for a
        // plain folder.
        std::optional<std::string> target;
        std::string folded;

        bool isLink() const { return target.has_value(); }
        bool operator==(const Folder& other) const { return name == other.name && target == other.target; }
    };

    FolderEntries(std::vector<Folder> folders, std::vector<std::string> others, std::string realPath);

    // In listing order.
    std::vector<Folder> folders;
    // Files, packages and links that lead to no folder, in listing order.
    std::vector<std::string> others;
    // The folder's path with links resolved; a plain subfolder's real path is this joined with
    // its name.
    std::string realPath;
    std::unordered_set<std::string> foldedOthers;

    bool operator==(const FolderEntries& other) const {
        return folders == other.folders && others == other.others && realPath == other.realPath;
    }
};

}  // namespace kestrow
