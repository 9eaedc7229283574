/*
 * Copies a file, link or folder into a local folder, building the copy beside its target under a
 * temporary name and moving it into place last. copyIn checks both paths, has a plan of the source
 * carried out under the staging name, sends an item it replaces to the trash and renames the copy
 * without overwriting. Folders and links are made on the calling thread, and file contents are
 * then copied by several workers. Failures on the way remove the staged copy and come out as
 * project file errors, so the old item stays in place until a full copy exists.
 */
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Files/LocalProjectFileSystem+Paths.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/InParallel.h"
#include "KestrowCore/Files/FileCopyPlan.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/Tunables/FileCopyTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteScript.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

using localfiles::Split;
using localfiles::realFolder;
using localfiles::split;

// Used while another failure is being reported, so an error here is dropped rather than allowed to
// hide that one.
void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Reads errno itself, so it must directly follow the failed call, before anything else can change
// errno.
[[noreturn]] void failWithErrno(const std::string& operation, const std::string& path) {
    throw SystemError(operation, path, errno);
}

// Copies one regular file into a new one, with its times and permission bits. Throws on failure
// and leaves the partial file for copyIn to remove.
void copyContents(const FileCopyPlan::File& file, const std::string& to) {
    // O_NOFOLLOW refuses a file that was swapped for a link after the plan was made, and
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    UniqueFd from(::open(file.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) {
        failWithErrno("open", file.source);
    }
    // Made for its owner alone; its own mode, without set-id bits, once its bytes are in.
    UniqueFd into(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!into) {
        failWithErrno("open", to);
    }
    std::vector<char> buffer(256 * 1024);
    while (true) {
        const ssize_t count = ::read(from.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            failWithErrno("read", file.source);
        }
        if (count == 0) {
            break;
        }
        // A write may take only part of the buffer. If 262144 bytes were read and the first write
        // takes 100000, the next starts at offset 100000 with 162144 left.
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(into.get(), buffer.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0 && errno == EINTR) {
                continue;
            }
            if (step < 0) {
                failWithErrno("write", to);
            }
            written += step;
        }
    }
    // Set after the last write, which would otherwise move the modification time to now. Times
    // that cannot be read or set do not fail the copy.
    struct stat status {};
    if (::fstat(from.get(), &status) == 0) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        ::futimens(into.get(), times);
    }
    // The mask keeps the nine permission bits, so 04755 becomes 0755. fchmod sets them exactly,
    // while a mode given to open would be cut by the umask.
    if (::fchmod(into.get(), file.mode & 0777) != 0) {
        failWithErrno("fchmod", to);
    }
}

// Copies the files into their folders, which are all made, on a few threads at once: a small
// file's copy is mostly waits inside the kernel (opens, the page cache, the metadata), which
// threads side by side overlap. Each thread takes the next file nobody has taken; after a
// failure none takes another. The failure thrown is that of the earliest failed file in plan
// order, so a folder with one bad file is refused for that file however the threads ran.
void copyFiles(const std::vector<const FileCopyPlan::File*>& files, const std::string& folder) {
    std::atomic<bool> stopping{false};
    std::mutex failureMutex;
    std::optional<std::size_t> failedAt;
    std::exception_ptr failure;
    const auto copying = [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t index = first; index < last && !stopping.load(); ++index) {
            try {
                copyContents(*files[index], FilePathText::joined(folder, files[index]->path));
            } catch (...) {
                // Several workers can fail before they see the stop flag, so the lowest index is
                // kept: if file 7 fails and then file 3, the failure of file 3 replaces the other.
                // The exception is held here and thrown again on the calling thread.
                const std::lock_guard lock(failureMutex);
                if (!failedAt || index < *failedAt) {
                    failedAt = index;
                    failure = std::current_exception();
                }
                stopping.store(true);
            }
        }
    };
    const unsigned copiers = parallelWorkers(files.size(), FileCopyTunables::filesForHelpers, FileCopyTunables::mostHelpers);
    // Chunks of one file, so that no files wait behind a large one in the same chunk while other
    // workers are idle.
    inParallelChunks(files.size(), copiers, 1, "copy", copying, [](unsigned) {});
    // Read without the lock, which relies on inParallelChunks returning after its workers are
    // done.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Makes the plan's items inside `folder`: folders first only for their owner, then the links
// and the files, and the folders' own modes once everything inside them is made, deepest first.
void carryOut(const FileCopyPlan& plan, const std::string& folder) {
    std::vector<const FileCopyPlan::File*> files;
    // mkdir makes a single level, so the plan has to list a folder before what is inside it. Files
    // are set aside until the folders exist, since the workers take them in no fixed order.
    for (const FileCopyPlan::Item& item : plan.items) {
        if (const auto* file = std::get_if<FileCopyPlan::File>(&item)) {
            files.push_back(file);
            continue;
        }
        const std::string to = FilePathText::joined(folder, pathOf(item));
        if (std::holds_alternative<FileCopyPlan::Folder>(item)) {
            // 0700 and not the folder's own mode: a source folder of mode 0555 would otherwise
            // refuse the items still to be made in it.
            if (::mkdir(to.c_str(), 0700) != 0) {
                failWithErrno("mkdir", to);
            }
        } else {
            const auto& link = std::get<FileCopyPlan::Link>(item);
            // The link's text is copied as it stands, so a relative link is read from its new
            // folder.
            if (::symlink(link.target.c_str(), to.c_str()) != 0) {
                failWithErrno("symlink", to);
            }
        }
    }
    copyFiles(files, folder);
    // Deepest first, because a folder that loses its search permission would block the chmod of
    // the folders below it.
    for (const auto& [path, mode] : plan.foldersDeepestFirst()) {
        const std::string to = FilePathText::joined(folder, path);
        if (::chmod(to.c_str(), mode & 0777) != 0) {
            failWithErrno("chmod", to);
        }
    }
}

// Picks the most specific text an error carries: an underlying cause before the general message, a
// system error's own message before the text for its code.
std::string reasonOf(const std::exception& error) {
    if (const auto* kestrow = dynamic_cast<const KestrowError*>(&error)) {
        return kestrow->underlying().value_or(kestrow->message());
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) {
        return system->message().value_or(errorText(system->code()));
    }
    if (const auto* project = dynamic_cast<const ProjectFileError*>(&error)) {
        return project->text().empty() ? std::string(project->what()) : project->text();
    }
    return error.what();
}

}  // namespace

// The order matters: refusals that need no copying come first, then the staged copy, then the
// trashing of the old item, then the rename. The answer holds the resolved target and, if
// something was replaced, its removal.
FileCopy LocalProjectFileSystem::copyIn(const fs::path& source, const std::string& destination, bool replacing,
                                        const FileCopyProgressHandler& progress) const {
    return Task::runShielded([this, source, destination, replacing, progress] {
        const Split to = split(destination);
        if (!FilePathText::isPlainName(to.name)) {
            throw ProjectFileError::refused(quotedForRefusal(to.name) + " can't be used as a name");
        }
        const Split from = split(source.string());
        // Links in the folder part are resolved but the last name is kept, so a source that is a
        // link is itself the item to copy.
        const std::string sourcePath = FilePathText::joined(realFolder(from.folder), from.name);
        const std::string folderKey = realFolder(to.folder);
        const std::string target = FilePathText::joined(folderKey, to.name);
        if (isUnderProtectedRoot(target)) {
            throw ProjectFileError::protectedData();
        }
        struct stat sourceStatus {};
        if (::lstat(sourcePath.c_str(), &sourceStatus) != 0) {
            throw ProjectFileError::refused("it is no longer there");
        }
        struct stat folderStatus {};
        if (::stat(folderKey.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
            throw ProjectFileError::refused("the folder it would go into is not there");
        }
        // Copying /w/a to /w/a/b is refused here, before the staging item is made inside the very
        // folder being copied.
        if (S_ISDIR(sourceStatus.st_mode) && rebased(target, sourcePath, sourcePath)) {
            throw ProjectFileError::refused("a folder can't be copied into itself");
        }
        // Run twice: before the copying, so that a refusal comes early, and again just before the
        // trashing, since the target may have appeared or changed meanwhile.
        const auto mayReplace = [&] {
            if (!replacing) {
                throw ProjectFileError::exists();
            }
            if (holdsProtected(target)) {
                throw ProjectFileError::protectedData();
            }
            // Replacing /w/a with its own /w/a/b would send the source to the trash along with the
            // old item.
            if (rebased(sourcePath, target, target)) {
                throw ProjectFileError::refused("it is inside the item it would replace");
            }
        };
        struct stat targetStatus {};
        if (::lstat(target.c_str(), &targetStatus) == 0) {
            mayReplace();
        }

        // Staged in the target's own folder, so that the last step is a rename within one folder
        // and not a second copy.
        const std::string stagingName = RemoteToken::make(".kestrow-save-") + ".part";
        const std::string staging = FilePathText::joined(folderKey, stagingName);
        try {
            // The plan is rooted at the staging name, so carrying it out in the target's folder
            // creates just the item that is renamed later.
            carryOut(FileCopyPlan::of(sourcePath, stagingName), folderKey);
        } catch (const std::exception& error) {
            removeQuietly(staging);
            throw ProjectFileError::failed(reasonOf(error));
        }

        std::optional<FileRemoval> replaced;
        if (::lstat(target.c_str(), &targetStatus) == 0) {
            try {
                mayReplace();
                // The target has to be gone before the rename below, which does not overwrite. By
                // now the copy is complete, so a failed copy has not cost the user the old item.
                trash(fs::path(target));
                replaced = FileRemoval{FileRemoval::Way::trashed, target};
            } catch (const ProjectFileError&) {
                // Passed on unchanged, so that "exists" or "protected" keeps its meaning; the
                // handler below turns other errors into a general failure.
                removeQuietly(staging);
                throw;
            } catch (const std::exception& error) {
                removeQuietly(staging);
                throw ProjectFileError::failed(reasonOf(error));
            }
        }
        if (renameExclusively(staging, target) != 0) {
            // Saved before the cleanup, which may change errno.
            const int code = errno;
            removeQuietly(staging);
            const ProjectFileError error =
                code == EEXIST ? ProjectFileError::exists() : ProjectFileError::failed(errorText(code));
            // The old item is already in the trash, so the failure carries that removal along for
            // the caller.
            if (replaced) {
                throw FileCopyFailure(*replaced, error);
            }
            throw error;
        }
        if (progress) {
            // Reported once, at the end, with both numbers equal: the size of a regular file as it
            // was at the start, or 0 for a folder or a link.
            const std::int64_t size = S_ISREG(sourceStatus.st_mode) ? sourceStatus.st_size : 0;
            progress(FileCopyProgress{size, size});
        }
        return FileCopy{target, replaced};
    });
}

}  // namespace kestrow
