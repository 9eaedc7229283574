#pragma once

#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/MachineID.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

class FileNode;

// What a row of the file tree shows: an entry (FileNode) or a notice under a folder
// (FileNotice). Rows are told apart and kept by object identity.
class FileTreeItem {
public:
    virtual ~FileTreeItem() = default;
    virtual bool isNotice() const = 0;
};

// One file or folder of a file tree. The root's key is ""; any other node's key is the names from
// the root joined by "/", each in lower case when the tree folds letter case.
class FileNode final : public FileTreeItem, public std::enable_shared_from_this<FileNode> {
public:
    // What a listing says of an entry. Where it is stays the listing's text until url() is asked:
    // cutting a path into its parts costs a large folder's listing more than the rest of its
    // nodes together, and few nodes are ever asked.
    struct Entry {
        // The listed folder's path, "/" and the name; the root's own path for the root.
        std::string listedPath;
        std::string name;
        bool isDirectory = false;
        bool isSymbolicLink = false;
        bool isHidden = false;
    };

    FileNode(Entry entry, std::weak_ptr<FileNode> parent, std::string key, std::optional<MachineID> machine, bool folds);

    bool isNotice() const override { return false; }

    // What the last listing said about it.
    Entry entry;
    // None until the folder was listed once; empty after a failed read.
    std::optional<std::vector<std::shared_ptr<FileNode>>> children;
    std::weak_ptr<FileNode> parent;
    bool isExpanded = false;
    const std::string key;
    const std::optional<MachineID> machine;
    const bool folds;
    // On a machine: the resolved path the listing gave for a link.
    std::optional<std::string> resolvedPath;
    // Where a link on this computer leads, as the listing resolved it (no disk read on the
    // window's thread): what the row shows as the link's target.
    std::optional<std::string> linkDestination;

    // Main thread only, as the node's other uses.
    const std::filesystem::path& url() const;
    const std::string& name() const { return entry.name; }
    bool isDirectory() const { return entry.isDirectory; }
    // The path without trailing "/".
    std::string path() const;
    FileLocation location() const;
    // The identity of the file the node shows: the listing's resolved key when it gave one, else
    // the path (folded when the tree folds).
    FileKey resolvedKey() const;
    void setResolved(std::optional<FileKey> key) { resolved_ = std::move(key); }
    // Kept across a re-read: takes what a node made from the new listing learnt of the entry.
    void takeListing(FileNode&& listed);
    // Folders above it up to the root, nearest first.
    std::vector<std::shared_ptr<FileNode>> ancestors() const;

private:
    mutable std::optional<FileKey> resolved_;
    mutable std::optional<std::filesystem::path> url_;
};

// A row under a folder that says something about its listing instead of an entry.
class FileNotice final : public FileTreeItem {
public:
    struct CantBeRead {
        std::string reason;
        bool operator==(const CantBeRead&) const = default;
    };
    struct NamesCantBeShown {
        std::size_t count = 0;
        bool operator==(const NamesCantBeShown&) const = default;
    };
    struct ListingNotice {
        std::string text;
        bool operator==(const ListingNotice&) const = default;
    };
    struct UnreadWhileAway {
        bool operator==(const UnreadWhileAway&) const = default;
    };
    struct TooManyTerminals {
        bool operator==(const TooManyTerminals&) const = default;
    };
    using Kind = std::variant<CantBeRead, NamesCantBeShown, ListingNotice, UnreadWhileAway, TooManyTerminals>;

    FileNotice(Kind kind, std::weak_ptr<FileNode> folder) : kind(std::move(kind)), folder(std::move(folder)) {}
    bool isNotice() const override { return true; }

    const Kind kind;
    std::weak_ptr<FileNode> folder;

    // Stands in place of the folder's contents (the folder could not be listed), rather than
    // following a listing.
    bool isInPlace() const;
};

}  // namespace kestrow
