#include "KestrowCore/Files/LocalProjectFileSystem.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/InParallel.h"
#include "KestrowCore/Files/CaseSensitivity.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/FreedesktopTrash.h"
#include "KestrowCore/Files/LocalizedStandardKey.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/Tunables/FolderListingTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <span>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// The heavy folders a watch leaves out, under its first two roots.
constexpr const char* skippedSubfolders[] = {".git", "node_modules", ".build", "DerivedData"};
constexpr std::size_t rootsWithExclusions = 2;

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

std::string linkDestination(const std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

FileStat statFrom(const struct stat& status, std::optional<std::string> linkTarget) {
    FileStat stat;
    stat.kind = S_ISREG(status.st_mode)   ? FileStat::Kind::file
                : S_ISDIR(status.st_mode) ? FileStat::Kind::folder
                                          : FileStat::Kind::other;
    stat.linkTarget = std::move(linkTarget);
    stat.inode = status.st_ino;
    stat.size = status.st_size;
    stat.modified = FileTime{status.st_mtim.tv_sec, static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
    stat.permissions = static_cast<std::uint16_t>(status.st_mode & 07777);
    stat.linkCount = static_cast<std::int64_t>(status.st_nlink);
    stat.owner = status.st_uid;
    stat.group = status.st_gid;
    return stat;
}

struct DirectoryEntry {
    std::string name;
    bool isDirectory;
    bool isSymbolicLink;
    bool isHidden;
    // What the listing shows of an entry that is no link, found while the folder is open; none
    // for a link or an entry that could not be looked at, which are looked at again by path.
    std::optional<FileStat> stat;
};

// Looks at one entry through the open folder: one name lookup per look instead of a walk of the
// whole path, and what the listing shows of it kept. A large folder is looked at by several
// threads at once: one thread alone spends most of its listing waiting on these lookups.
void lookAt(int folderDescriptor, DirectoryEntry& entry) {
    struct stat status {};
    const bool known = ::fstatat(folderDescriptor, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    entry.isSymbolicLink = known && S_ISLNK(status.st_mode);
    entry.isDirectory = known && S_ISDIR(status.st_mode);
    if (entry.isSymbolicLink) {
        struct stat destination {};
        entry.isDirectory =
            ::fstatat(folderDescriptor, entry.name.c_str(), &destination, 0) == 0 && S_ISDIR(destination.st_mode);
    } else if (known) {
        entry.stat = statFrom(status, std::nullopt);
        entry.stat->isWritable = ::faccessat(folderDescriptor, entry.name.c_str(), W_OK, 0) == 0;
    }
}

// A folder's names the way project listings show them: ".git", ".DS_Store" and staged copies
// always left out, hidden entries unless asked for. Only the names, read on one thread: a
// large folder's entries in full would cost as much again in copies and fresh pages.
std::vector<std::string> namesIn(DIR* directory, bool showingHidden) {
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            if (errno != 0) {
                throw ProjectFileError::failed(errorText(errno));
            }
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == ".git" || name == ".DS_Store" || RemoteStagingFile::isStagingName(name)) {
            continue;
        }
        if (name.starts_with('.') && !showingHidden) {
            continue;
        }
        names.push_back(std::move(name));
    }
    return names;
}

// The listed entry for one looked-at entry: two paths, and a look by path at a link or at an
// entry that could not be looked at through the folder.
FolderListing::Entry described(const std::string& folder, const std::string& canonical, DirectoryEntry& entry) {
    FolderListing::Entry listed;
    listed.path = FilePathText::joined(folder, entry.name);
    std::optional<FileStat> stat = std::move(entry.stat);
    try {
        if (!stat) stat = LocalProjectFileSystem::statOrRefusal(listed.path);
    } catch (const ProjectFileError&) {
    }
    if (!stat) {
        // Gone between the folder's read and its stat: listed as it was seen.
        stat = FileStat{};
        stat->kind = entry.isDirectory ? FileStat::Kind::folder : FileStat::Kind::file;
        stat->linkCount = 1;
    }
    listed.stat = std::move(*stat);
    if (entry.isSymbolicLink) {
        if (listed.stat.kind != FileStat::Kind::brokenLink) {
            listed.resolvedPath = FilePaths::key(FilePaths::resolved(fs::path(listed.path)));
        }
    } else {
        listed.resolvedPath = FilePathText::joined(canonical, entry.name);
    }
    listed.name = std::move(entry.name);
    listed.isHidden = entry.isHidden;
    return listed;
}

// A folder's entries, looked at and described, folders (and links to folders) first, then by
// name in the file browsers' order. A large folder's entries are looked at, described and sorted
// by several threads, in chunks that each takes as it comes free, and their sorted runs merged:
// one thread alone spends most of the listing waiting on the lookups.
std::vector<FolderListing::Entry> folderEntries(const std::string& folder, bool showingHidden) {
    OpenDirectory directory(::opendir(folder.c_str()));
    if (!directory) {
        throw ProjectFileError::failed(errorText(errno));
    }
    std::vector<std::string> names = namesIn(directory.get(), showingHidden);
    const std::string canonical = FilePaths::key(FilePaths::canonicalDirectory(asFolderPath(fs::path(folder))));
    const std::size_t count = names.size();
    std::vector<FolderListing::Entry> listed(count);
    // Each name is also cut and folded once for the sort, not at each of its some fourteen
    // comparisons.
    std::vector<std::optional<LocalizedStandardKey>> keys(count);
    // Not a vector<bool>, whose neighbours share bytes: chunks on other threads write beside.
    std::vector<char> isFolder(count);
    const auto before = [&](std::size_t a, std::size_t b) {
        if (isFolder[a] != isFolder[b]) {
            return isFolder[a] != 0;
        }
        const int byKey = keys[a]->compare(*keys[b]);
        return byKey != 0 ? byKey < 0 : listed[a].name < listed[b].name;
    };
    const unsigned workers =
        parallelWorkers(count, FolderListingTunables::entriesForHelpers, FolderListingTunables::mostHelpers);
    // The chunks each worker did, and then their entries, sorted by that worker once it has no
    // more. A worker notes chunks, not entries: its neighbours' lists share its cache line.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> chunks(workers);
    std::vector<std::vector<std::size_t>> runs(workers);
    const int folderDescriptor = ::dirfd(directory.get());
    inParallelChunks(
        count, workers, FolderListingTunables::entriesPerChunk, "files",
        [&](unsigned worker, std::size_t first, std::size_t last) {
            for (std::size_t index = first; index < last; ++index) {
                const bool hidden = names[index].starts_with('.');
                DirectoryEntry entry{std::move(names[index]), false, false, hidden, std::nullopt};
                lookAt(folderDescriptor, entry);
                keys[index].emplace(entry.name);
                isFolder[index] = entry.isDirectory ? 1 : 0;
                listed[index] = described(folder, canonical, entry);
            }
            chunks[worker].emplace_back(first, last);
        },
        [&](unsigned worker) {
            std::vector<std::size_t> run;
            for (const auto& [first, last] : chunks[worker]) {
                for (std::size_t index = first; index < last; ++index) run.push_back(index);
            }
            std::sort(run.begin(), run.end(), before);
            runs[worker] = std::move(run);
        });
    // The runs merged pairwise, as a merge sort's last levels, down to two.
    std::vector<std::size_t> order;
    order.reserve(count);
    std::vector<std::size_t> starts;
    for (const std::vector<std::size_t>& run : runs) {
        starts.push_back(order.size());
        order.insert(order.end(), run.begin(), run.end());
    }
    std::size_t width = 1;
    for (; 2 * width < starts.size(); width *= 2) {
        for (std::size_t left = 0; left + width < starts.size(); left += 2 * width) {
            const std::size_t end = left + 2 * width < starts.size() ? starts[left + 2 * width] : count;
            std::inplace_merge(order.begin() + static_cast<std::ptrdiff_t>(starts[left]),
                               order.begin() + static_cast<std::ptrdiff_t>(starts[left + width]),
                               order.begin() + static_cast<std::ptrdiff_t>(end), before);
        }
    }
    // The last merge is the gather's, which the same threads share: on the caller alone each
    // costs a large folder milliseconds, the entries read out of order into fresh pages. A chunk
    // of the sorted entries starts after the first entries of the two runs that come before it,
    // found by halving.
    const std::size_t middle = width < starts.size() ? starts[width] : count;
    const std::span<const std::size_t> left(order.data(), middle);
    const std::span<const std::size_t> right(order.data() + middle, count - middle);
    const auto takenFromLeft = [&](std::size_t taken) {
        std::size_t low = taken > right.size() ? taken - right.size() : 0;
        std::size_t high = std::min(taken, left.size());
        while (low < high) {
            const std::size_t fromLeft = low + (high - low) / 2;
            if (before(left[fromLeft], right[taken - fromLeft - 1])) {
                low = fromLeft + 1;
            } else {
                high = fromLeft;
            }
        }
        return low;
    };
    std::vector<FolderListing::Entry> sorted(count);
    inParallelChunks(
        count, workers, FolderListingTunables::entriesPerChunk, "files",
        [&](unsigned, std::size_t first, std::size_t last) {
            std::size_t inLeft = takenFromLeft(first);
            std::size_t inRight = first - inLeft;
            for (std::size_t at = first; at < last; ++at) {
                const bool fromLeft =
                    inLeft < left.size() && (inRight == right.size() || !before(right[inRight], left[inLeft]));
                sorted[at] = std::move(listed[fromLeft ? left[inLeft++] : right[inRight++]]);
            }
        },
        [](unsigned) {});
    return sorted;
}

// The bytes of an open file up to `limit`; fewer when it ends first.
Bytes readUpTo(int fd, std::size_t limit) {
    Bytes data;
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(limit, 256 * 1024) + 1);
    while (data.size() < limit) {
        const std::size_t wanted = std::min(chunk.size(), limit - data.size());
        const ssize_t count = ::read(fd, chunk.data(), wanted);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw SystemError("read", std::nullopt, errno);
        }
        if (count == 0) {
            break;
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + count);
    }
    return data;
}

}  // namespace

LocalProjectFileSystem::LocalProjectFileSystem(Lister lister, std::shared_ptr<FileSystemWatching> watcher,
                                               std::vector<fs::path> protectedRoots, const fs::path& home,
                                               std::optional<bool> isCaseSensitive)
    : trash([](const fs::path& item) { FreedesktopTrash::moveToTrash(item); }),
      lister_(std::move(lister)),
      watcher_(std::move(watcher)),
      home_(FilePaths::key(home)),
      caseSensitive_(isCaseSensitive) {
    for (const fs::path& root : protectedRoots) {
        const std::string given = FilePaths::key(root);
        const std::optional<std::string> real = realPath(root.string());
        roots_.push_back(Root{given, real ? FilePaths::key(*real) : given});
    }
}

bool LocalProjectFileSystem::isCaseSensitive() const {
    return caseSensitive_ ? *caseSensitive_ : CaseSensitivity::ofFileSystemAt(home_);
}

bool LocalProjectFileSystem::isCaseSensitiveAt(const std::string& path) const {
    return caseSensitive_ ? *caseSensitive_ : CaseSensitivity::ofFileSystemAt(path);
}

std::vector<std::string> LocalProjectFileSystem::protectedRoots() const {
    // Resolved again at every check, so that a root replaced by a link to somewhere else protects
    // where it now leads, as well as where it was.
    std::vector<std::string> roots;
    const auto add = [&](std::string root) {
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) {
            roots.push_back(std::move(root));
        }
    };
    for (const Root& root : roots_) {
        if (const std::optional<std::string> real = realPath(root.given)) {
            add(FilePaths::key(*real));
        }
        add(root.resolvedAtStart);
        add(root.given);
    }
    return roots;
}

std::optional<FileStat> LocalProjectFileSystem::statOrRefusal(const std::string& path) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw ProjectFileError::failed(errorText(errno));
    }
    if (!S_ISLNK(own.st_mode)) {
        FileStat stat = statFrom(own, std::nullopt);
        stat.isWritable = ::access(path.c_str(), W_OK) == 0;
        return stat;
    }
    std::string destination = linkDestination(path);
    struct stat followed {};
    if (::stat(path.c_str(), &followed) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
            FileStat broken = statFrom(own, std::move(destination));
            broken.kind = FileStat::Kind::brokenLink;
            broken.isWritable = false;
            return broken;
        }
        throw ProjectFileError::failed(errorText(errno));
    }
    FileStat stat = statFrom(followed, std::move(destination));
    stat.isWritable = ::access(path.c_str(), W_OK) == 0;
    return stat;
}

std::optional<FileStat> LocalProjectFileSystem::fileStat(const std::string& path) {
    try {
        return statOrRefusal(path);
    } catch (const ProjectFileError&) {
        return std::nullopt;
    }
}

FolderListing LocalProjectFileSystem::list(const std::string& folder, bool showingHidden) const {
    return Task::runShielded([folder, showingHidden] {
        FolderListing listing;
        listing.entries = folderEntries(folder, showingHidden);
        listing.isWritable = ::access(folder.c_str(), W_OK) == 0;
        return listing;
    });
}

std::optional<FileStat> LocalProjectFileSystem::stat(const std::string& path) const {
    return Task::runShielded([path] { return statOrRefusal(path); });
}

std::optional<FilePeek> LocalProjectFileSystem::peek(const std::string& path) const {
    return Task::runShielded([path]() -> std::optional<FilePeek> {
        const std::optional<FileStat> stat = statOrRefusal(path);
        if (!stat) {
            return std::nullopt;
        }
        if (stat->kind != FileStat::Kind::file) {
            return FilePeek{*stat, {}};
        }
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) {
            throw ProjectFileError::failed("it cannot be read");
        }
        try {
            return FilePeek{*stat, readUpTo(fd.get(), FilePeek::headLimit)};
        } catch (const SystemError& failure) {
            // A head that could not be read is no empty text: the caller must not take it for one.
            throw ProjectFileError::failed(errorText(failure.code()));
        }
    });
}

std::optional<FileReading> LocalProjectFileSystem::read(const std::string& path, std::int64_t limit) const {
    return Task::runShielded([path, limit]() -> std::optional<FileReading> {
        const std::optional<FileStat> stat = statOrRefusal(path);
        if (!stat || stat->kind == FileStat::Kind::brokenLink) {
            return std::nullopt;
        }
        if (stat->kind != FileStat::Kind::file) {
            throw ProjectFileError::notRegularFile();
        }
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) {
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
                return std::nullopt;
            }
            throw ProjectFileError::failed("it cannot be read");
        }
        const std::size_t bound = limit < 0 ? 0 : static_cast<std::size_t>(limit);
        try {
            if (stat->size <= limit) {
                // Read one byte past the limit, no further: a file that grew beyond it since its
                // stat is answered as larger than the limit, never read without end.
                Bytes data = readUpTo(fd.get(), bound + 1);
                if (data.size() <= bound) {
                    return FileReading{*stat, std::move(data), true};
                }
                data.resize(std::min(data.size(), FilePeek::headLimit));
                return FileReading{*stat, std::move(data), false};
            }
            return FileReading{*stat, readUpTo(fd.get(), FilePeek::headLimit), false};
        } catch (const SystemError& failure) {
            throw ProjectFileError::failed(errorText(failure.code()));
        }
    });
}

std::string LocalProjectFileSystem::resolve(const std::string& path) const {
    return Task::runShielded([path] { return FilePaths::key(FilePaths::resolved(fs::path(FilePathText::trimmed(path)))); });
}

ProjectFileListing LocalProjectFileSystem::listProject(const std::string& folder, bool showingHidden) const {
    if (!lister_) {
        return {};
    }
    return lister_(asFolderPath(fs::path(folder)), showingHidden);
}

ProjectFileEvent LocalProjectFileSystem::event(const FileWatchEvent& delivery) {
    if (const auto* failed = std::get_if<FileWatchFailed>(&delivery)) {
        return ProjectFileWatchFailed{failed->reason};
    }
    ProjectFileChanges changes;
    for (const FileChange& change : std::get<FileWatchChanges>(delivery).changes) {
        changes.changes.push_back(ProjectFileChange{change.url.string(), change.date, change.flags});
    }
    return changes;
}

Stream<ProjectFileEvent> LocalProjectFileSystem::eventsUnder(const std::vector<std::string>& folders) const {
    if (!watcher_ || folders.empty()) {
        return Stream<ProjectFileEvent>::finished();
    }
    std::vector<fs::path> roots;
    std::vector<fs::path> excluded;
    for (const std::string& folder : folders) {
        roots.push_back(asFolderPath(fs::path(folder)));
    }
    for (std::size_t index = 0; index < std::min(roots.size(), rootsWithExclusions); ++index) {
        for (const char* name : skippedSubfolders) {
            excluded.push_back(asFolderPath(fs::path(FilePathText::joined(folders[index], name))));
        }
    }
    return translated(watcher_->events(roots, excluded));
}

Stream<ProjectFileEvent> LocalProjectFileSystem::eventsFiles(const std::vector<std::string>& files) const {
    if (!watcher_ || files.empty()) {
        return Stream<ProjectFileEvent>::finished();
    }
    // Only the files' own folders: a file's folder at the top of a large tree must not cost a
    // watch of every folder below it.
    std::vector<fs::path> folders;
    for (const std::string& file : files) {
        fs::path folder = asFolderPath(fs::path(FilePathText::parent(file)));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    return translated(watcher_->folderEvents(folders));
}

Stream<ProjectFileEvent> LocalProjectFileSystem::translated(Stream<FileWatchEvent> deliveries) {
    auto source = std::make_shared<Stream<FileWatchEvent>>(std::move(deliveries));
    auto [stream, continuation] = Stream<ProjectFileEvent>::make();
    auto translation = std::make_shared<Task>(Task::unparented(
        [source, continuation = continuation] {
            while (std::optional<FileWatchEvent> delivery = source->next()) {
                if (Task::isCancelled()) {
                    break;
                }
                continuation.yield(event(*delivery));
            }
            continuation.finish();
        },
        "files events"));
    // The consumer's end stops the translation, which ends the watch.
    continuation.setOnTermination([translation] { translation->cancel(); });
    return std::move(stream);
}

}  // namespace kestrow
