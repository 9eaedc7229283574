/*
 * Turns a source tree into a flat list of items by an lstat walk with its own stack, and reads the
 * single files in chunks. A folder enters the list before its contents, and the top item comes
 * first; arriving relies on that to find the old name. The plan holds paths and sizes as they were
 * during the walk, so a file may have changed by the time a CopySource opens it.
 */
#include "KestrowCore/Files/FileCopyPlan.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

void refuseUnlessPlainName(const std::string& name) {
    if (!FilePathText::isPlainName(name)) {
        throw ProjectFileError::refused(quotedForRefusal(name) + " can't be used as a name");
    }
}

// The entry names of a folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
    OpenDirectory directory(::opendir(folder.c_str()));
    if (!directory) {
        throw ProjectFileError::failed(errorText(errno));
    }
    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared before each call so an older value isn't taken for a failure.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throw ProjectFileError::failed(errorText(errno));
            }
            return names;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

std::string linkText(const std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without saying so, so a completely full buffer counts as a
    // failure and not as a target that just fits.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        throw ProjectFileError::failed("the link could not be read");
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string& itemPath(FileCopyPlan::Item& item) {
    return std::visit([](auto& value) -> std::string& { return value.path; }, item);
}

// Counts the non-empty components: "a/b" and "a//b" both give 2.
std::size_t depthOf(const std::string& path) {
    std::size_t depth = 0;
    std::size_t position = 0;
    while (position < path.size()) {
        const std::size_t end = std::min(path.find('/', position), path.size());
        if (end > position) {
            ++depth;
        }
        position = end + 1;
    }
    return depth;
}

}  // namespace

std::string pathOf(const FileCopyPlan::Item& item) {
    return std::visit([](const auto& value) { return value.path; }, item);
}

FileCopyPlan FileCopyPlan::of(const std::string& source, const std::string& name) {
    refuseUnlessPlainName(name);
    FileCopyPlan plan;
    std::vector<std::pair<std::string, std::string>> stack{{source, name}};
    bool top = true;
    while (!stack.empty()) {
        // The pair is moved out before the pop, which destroys the stack's element.
        const auto [from, path] = std::move(stack.back());
        stack.pop_back();
        struct stat status {};
        if (::lstat(from.c_str(), &status) != 0) {
            // Only a missing top is refused as gone. An entry below it that vanished after its
            // folder was listed ends the whole plan as failed.
            if (top && errno == ENOENT) {
                throw ProjectFileError::refused("it is no longer there");
            }
            throw ProjectFileError::failed(errorText(errno));
        }
        const auto mode = static_cast<std::uint16_t>(status.st_mode & 0777);
        if (S_ISREG(status.st_mode)) {
            plan.items.emplace_back(File{path, from, static_cast<std::int64_t>(status.st_size), mode});
            plan.bytes += status.st_size;
        } else if (S_ISDIR(status.st_mode)) {
            plan.items.emplace_back(Folder{path, mode});
            std::vector<std::string> names = namesIn(from);
            // Pushed in descending order, so the walk takes them ascending.
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return text::canonicalComposed(a) > text::canonicalComposed(b);
            });
            const std::string folder = FilePathText::trimmed(from);
            for (const std::string& entry : names) {
                // The two paths grow side by side: copying "/home/u/docs" as "notes" pairs the
                // source "/home/u/docs/a.txt" with the destination "notes/a.txt".
                stack.emplace_back(FilePathText::joined(folder, entry), path + "/" + entry);
            }
        } else if (S_ISLNK(status.st_mode)) {
            plan.items.emplace_back(Link{path, linkText(from)});
        } else if (top) {
            throw ProjectFileError::refused("it is not a file, a folder or a link");
        } else {
            // Sockets, pipes and devices below the top are counted and left out, so one of them
            // doesn't stop the copy of a whole tree.
            ++plan.skipped;
        }
        top = false;
    }
    return plan;
}

FileCopyPlan FileCopyPlan::arriving(const std::string& name) const {
    refuseUnlessPlainName(name);
    if (items.empty() || pathOf(items.front()) == name) {
        return *this;
    }
    const std::string root = pathOf(items.front());
    FileCopyPlan plan = *this;
    for (Item& item : plan.items) {
        std::string& path = itemPath(item);
        // With root "docs" and name "notes", "docs/a.txt" keeps "/a.txt" and becomes
        // "notes/a.txt". Link targets and file sources stay as they are.
        path = path == root ? name : name + path.substr(root.size());
    }
    return plan;
}

std::vector<std::pair<std::string, std::uint16_t>> FileCopyPlan::foldersDeepestFirst() const {
    std::vector<std::pair<std::string, std::uint16_t>> folders;
    for (const Item& item : items) {
        if (const auto* folder = std::get_if<Folder>(&item)) {
            folders.emplace_back(folder->path, folder->mode);
        }
    }
    // Puts each folder after the folders inside it, so work done in this order finishes the
    // subfolders before their parent.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return depthOf(a.first) > depthOf(b.first); });
    return folders;
}

CopySource::CopySource(const std::string& path)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) {
    if (!descriptor_) {
        throw ProjectFileError::failed(errorText(errno));
    }
}

Bytes CopySource::read(std::int64_t upTo) {
    if (upTo <= 0) {
        return {};
    }
    // The full count is allocated before the first read, so the caller's chunk size sets the
    // memory used. The buffer is cut to the bytes that arrived, and a result shorter than asked
    // means the end was reached.
    Bytes buffer(static_cast<std::size_t>(upTo));
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t count = ::read(descriptor_.get(), buffer.data() + filled, buffer.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ProjectFileError::failed(errorText(errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    buffer.resize(filled);
    return buffer;
}

}  // namespace kestrow
