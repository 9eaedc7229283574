#pragma once

#include "KestrowCore/Git/GitCommands.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/ProjectFileListing.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// One entry of a folder listing for the file tree. A symbolic link keeps its own location; its
// isDirectory says whether its target is a folder.
struct FileEntry {
    std::filesystem::path url{};
    std::string name{};
    bool isDirectory = false;
    bool isSymbolicLink = false;
    // The name begins with "." (Linux file systems keep no hidden mark of their own).
    bool isHidden = false;

    bool operator==(const FileEntry&) const = default;
};

// One level of a folder for the file tree, and the name rules every listing shares.
struct ProjectDirectory {
    // The folder's entries without ".git", ".DS_Store" and half-written files, hidden ones only
    // when asked for; folders first, then by name in the file browsers' order. Throws the file
    // system's error (SystemError) only when the folder itself cannot be listed.
    static std::vector<FileEntry> entries(const std::filesystem::path& folder, bool showingHidden);
    // ".git" or ".DS_Store".
    static bool isAlwaysHidden(std::string_view name);
    // A staged save (".kestrow-save-", 32 lower-case hexadecimal digits, ".part") or a temporary
    // copy ("name.tmp.<8 hex>" or "name.tmp.<digits>.<12 hex>", lower-case hexadecimal).
    static bool isTransient(std::string_view name);
};

// Lists every file of a project folder as relative paths for Open File: through git's file list
// in a repository, else by a bounded walk of the folder. Holds no state that changes.
class ProjectFileLister {
public:
    using Listing = ProjectFileListing;

    static constexpr std::size_t walkLimit = 20000;
    static const std::set<std::string>& skippedFolders();

    // `home` defaults to the user's home folder ($HOME).
    ProjectFileLister(std::shared_ptr<CommandRunning> runner, GitCommands git,
                      std::optional<std::filesystem::path> home = std::nullopt);

    // Never fails: every failure ends in a listing (incomplete, with a notice, when the folder
    // cannot be listed at all).
    Listing files(const std::filesystem::path& folder, bool showingHidden) const;

    // Whether any "/"-separated component of a relative path begins with ".".
    static bool isHiddenPath(std::string_view path);

    // The walk on its own (folder, hidden files wanted, most files to list).
    static Listing walk(const std::filesystem::path& folder, bool showingHidden, std::size_t limit);

private:
    std::optional<std::pair<std::vector<std::string>, bool>> gitFiles(const std::filesystem::path& folder) const;
    // The paths of the index that are gone from the work tree (a file removed or renamed and not
    // yet committed so); none when git cannot tell.
    std::optional<std::vector<std::string>> gitDeletedFiles(const std::filesystem::path& folder) const;
    // A listing's git run in the folder; none when it cannot run or does not succeed.
    std::optional<CommandResult> listingRun(const std::vector<std::string>& arguments, const std::filesystem::path& folder) const;
    // The NUL-ended records of a git answer; a partial last record of a cut answer is dropped.
    static std::vector<std::string> gitRecords(const CommandResult& result);

    std::shared_ptr<CommandRunning> runner_;
    GitCommands git_;
    std::filesystem::path home_;
};

}  // namespace kestrow
