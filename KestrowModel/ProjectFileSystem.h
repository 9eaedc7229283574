#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Stream.h"
#include "KestrowModel/FileCopy.h"
#include "KestrowModel/FileKey.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/FileMove.h"
#include "KestrowModel/FilePeek.h"
#include "KestrowModel/FileRemoval.h"
#include "KestrowModel/FileStat.h"
#include "KestrowModel/FolderListing.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectFileEvent.h"
#include "KestrowModel/ProjectFileListing.h"
#include "KestrowModel/ReadOnlyCause.h"
#include "KestrowModel/SaveOutcome.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The plan of copying a local item (KestrowCore/Files); a copy may be handed one made earlier.
struct FileCopyPlan;

using FileCopyProgressHandler = std::function<void(const FileCopyProgress&)>;

// The one interface through which the application touches the files of one computer: this one
// (LocalProjectFileSystem) or a machine (RemoteProjectFileSystem). Paths go in and come out as
// plain absolute texts with "/" separators; values are plain. Every operation may be called from
// any thread at the same time; the blocking ones block only their caller (a worker, never the
// interface thread). Operations throw ProjectFileError unless said otherwise.
class ProjectFileSystem {
public:
    virtual ~ProjectFileSystem() = default;

    // None for this computer.
    virtual std::optional<MachineID> machine() const = 0;
    // The user's home folder as a path key (no trailing "/").
    virtual std::string home() const = 0;
    // Whether two paths that differ only in letter case name different files, for the computer as
    // a whole (its home folder's file system).
    virtual bool isCaseSensitive() const = 0;
    // Resolved folder paths (no trailing "/") that hold the agents' own data, in a fixed order:
    // writes refuse to change anything at or under them.
    virtual std::vector<std::string> protectedRoots() const = 0;
    // None when files of this computer can be written.
    virtual std::optional<ReadOnlyCause> readOnlyCause() const { return std::nullopt; }

    virtual FolderListing list(const std::string& folder, bool showingHidden) const = 0;
    // None when nothing is at the path; links are followed.
    virtual std::optional<FileStat> stat(const std::string& path) const = 0;
    // The stat and, for a regular file, its first FilePeek::headLimit bytes; none when nothing is
    // at the path.
    virtual std::optional<FilePeek> peek(const std::string& path) const = 0;
    // The whole file when its size is at most `limit`, else its first FilePeek::headLimit bytes
    // marked incomplete; none when nothing is there. A folder or other entry throws notRegularFile.
    virtual std::optional<FileReading> read(const std::string& path, std::int64_t limit) const = 0;
    // The path with every symbolic link resolved as far as it exists, as a path key.
    virtual std::string resolve(const std::string& path) const = 0;
    // Writes the file only while its state on disk still matches the expectation.
    virtual SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting,
                             bool splittingHardLinks, bool droppingAccessList) const = 0;
    // Makes an empty file (never over anything); the stat of what was made.
    virtual FileStat createEmpty(const std::string& path) const = 0;
    // Makes a folder (never over anything); the stat of what was made.
    virtual FileStat createFolder(const std::string& path) const;
    // Moves or renames an entry to a full destination path; never replaces anything.
    virtual FileMove moveEntry(const std::string& path, const std::string& destination) const;
    // Removes an entry: to the Trash on this computer, for good on a machine.
    virtual FileRemoval removeEntry(const std::string& path) const;
    // Copies a local item to the destination path (folder and name) on this computer, replacing
    // what is there only when asked. May also throw FileCopyFailure.
    virtual FileCopy copyIn(const std::filesystem::path& source, const std::string& destination, bool replacing,
                            const FileCopyProgressHandler& progress) const;
    // The same with a plan made beforehand (none: no plan). The default ignores the plan.
    virtual FileCopy copyIn(const FileCopyPlan* plan, const std::filesystem::path& source,
                            const std::string& destination, bool replacing,
                            const FileCopyProgressHandler& progress) const;
    // All files of a project folder, for the Open File finder. Never throws.
    virtual ProjectFileListing listProject(const std::string& folder, bool showingHidden) const = 0;
    // Changes under the folders, for as long as the consumer reads.
    virtual Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const = 0;
    // Changes that include every change of the given files (and perhaps others of their
    // folders). The default watches the files' parent folders, each once, unfiltered.
    virtual Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>& files) const;
    // The working folder of a process on that computer; none when unknown. Never throws.
    virtual std::optional<std::string> folderOfProcess(std::int32_t pid) const;

    // Whether the file system that holds `path` tells names apart by case. The default answers
    // isCaseSensitive(); a conformer whose paths span file systems of both kinds decides per path.
    virtual bool isCaseSensitiveAt(const std::string& path) const;

    // --- Path arithmetic, the same for every conformer; none touches the disk beyond what
    // isCaseSensitiveAt asks.

    // The path without trailing "/", in lower case unless its file system is case-sensitive.
    std::string matchKey(const std::string& path) const;
    // Whether the path is one of protectedRoots or lies inside one (a root "/" covers every
    // absolute path).
    bool isUnderProtectedRoot(const std::string& path) const;
    // The path moved from the old folder to the new one (keeping the case of the part below the
    // folder); none when it is neither the old folder nor inside it.
    std::optional<std::string> rebased(const std::string& path, const std::string& from, const std::string& to) const;
    // The same under a case rule the caller found once (isCaseSensitiveAt(from)), for many paths
    // moved from one folder: asking per path would touch the disk for each.
    static std::optional<std::string> rebased(const std::string& path, const std::string& from, const std::string& to,
                                              bool caseSensitive);
    bool isAtOrUnder(const std::string& path, const std::string& folder) const;
    // Whether the home folder or a protected root is that path or lies under it: such a folder is
    // never moved, put in the Trash or replaced.
    bool holdsProtected(const std::string& resolvedPath) const;
    // The resolved path is a protected root or lies under one, compared as exact text.
    bool isProtected(const std::string& resolvedPath) const;
    FileKey keyForResolved(const std::string& resolvedPath) const;
    FileLocation location(const std::string& path) const;
    // The path is the home folder or one of its ancestors, compared as exact text.
    bool isHomeOrAbove(const std::string& path) const;
    // The path with the home folder written as "~".
    std::string abbreviated(const std::string& path) const;
    // Renames an entry inside its folder through moveEntry.
    FileMove renameEntry(const std::string& path, const std::string& name) const;

    // The key of a path under a given case rule.
    static std::string matchKey(const std::string& path, bool caseSensitive);
};

// The text in double quotes with backslash escapes, the way names are quoted in refusals.
std::string quotedForRefusal(const std::string& text);

}  // namespace kestrow
