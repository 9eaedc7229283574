#pragma once

#include "KestrowBase/Task.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The project file system of this computer, over the POSIX calls. It keeps no file open between
// calls and no state that changes: copies may be shared between threads, and every operation runs
// its blocking work on the caller's thread out of reach of the caller's cancellation
// (Task::runShielded), so that a cancelled caller never cuts a write or a copy in half. The
// agents' storage folders are protected roots, looked up again at every check.
//
// Letter case is decided by the file system that holds each path (CaseSensitivity) unless the
// maker fixes a rule.
class LocalProjectFileSystem final : public ProjectFileSystem {
public:
    // Lists a project's files for the Open File finder (the project file lister).
    using Lister = std::function<ProjectFileListing(const std::filesystem::path& folder, bool showingHidden)>;
    // Moves an item to the Trash, or throws.
    using Trash = std::function<void(const std::filesystem::path&)>;

    LocalProjectFileSystem(Lister lister, std::shared_ptr<FileSystemWatching> watcher,
                           std::vector<std::filesystem::path> protectedRoots, const std::filesystem::path& home,
                           std::optional<bool> isCaseSensitive = std::nullopt);

    // Moves items to the Trash; by default the desktop's trash of the item's file system.
    Trash trash;

    std::optional<MachineID> machine() const override { return std::nullopt; }
    std::string home() const override { return home_; }
    bool isCaseSensitive() const override;
    std::vector<std::string> protectedRoots() const override;
    bool isCaseSensitiveAt(const std::string& path) const override;

    FolderListing list(const std::string& folder, bool showingHidden) const override;
    std::optional<FileStat> stat(const std::string& path) const override;
    std::optional<FilePeek> peek(const std::string& path) const override;
    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override;
    std::string resolve(const std::string& path) const override;
    ProjectFileListing listProject(const std::string& folder, bool showingHidden) const override;
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override;
    // The files' folders alone, one level each.
    Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>& files) const override;

    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting,
                     bool splittingHardLinks, bool droppingAccessList) const override;
    FileStat createEmpty(const std::string& path) const override;
    FileStat createFolder(const std::string& path) const override;
    FileMove moveEntry(const std::string& path, const std::string& destination) const override;
    FileRemoval removeEntry(const std::string& path) const override;
    using ProjectFileSystem::copyIn;
    FileCopy copyIn(const std::filesystem::path& source, const std::string& destination, bool replacing,
                    const FileCopyProgressHandler& progress) const override;

    // The stat of a path with links followed; none when nothing is there (or a folder on the way is
    // no folder). Throws ProjectFileError::failed for other failures.
    static std::optional<FileStat> statOrRefusal(const std::string& path);
    // statOrRefusal with every failure as none.
    static std::optional<FileStat> fileStat(const std::string& path);
    // One delivery of the file watcher as a project file event, change for change.
    static ProjectFileEvent event(const FileWatchEvent& event);
    // The watcher's deliveries as project file events, for as long as the consumer reads.
    static Stream<ProjectFileEvent> translated(Stream<FileWatchEvent> deliveries);
    // Renames `from` to `to` only while nothing is at `to`: 0, or -1 with errno set.
    static int renameExclusively(const std::string& from, const std::string& to);

private:
    struct Physical {
        std::string entry;
        std::string folder;
    };
    Physical physical(const std::string& path) const;
    // The real path of the entry a new name would make: its folder resolved, the name kept.
    static std::string newEntryKey(const std::string& path);

    Lister lister_;
    std::shared_ptr<FileSystemWatching> watcher_;
    std::string home_;
    std::optional<bool> caseSensitive_;
    // Each protected root as given and as it resolved when this was made.
    struct Root {
        std::string given;
        std::string resolvedAtStart;
    };
    std::vector<Root> roots_;
};

}  // namespace kestrow
