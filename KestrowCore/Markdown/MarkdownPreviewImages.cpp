/*
 * Finds the files behind a preview's image sources and reads those whose stamp differs from the
 * one the caller knows. read takes local files one after another, while look shares a machine's
 * sources among a few tasks that call lookAt. Both give a File without data when the stamp is
 * unchanged, so the caller has to keep the image it already holds. look also tells "no image
 * there" from "no answer", and an unreachable machine leaves the known stamp in place.
 */
#include "KestrowCore/Markdown/MarkdownPreviewImages.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Files/Automounts.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace kestrow::MarkdownPreviewImages {

namespace {

Stamp stampOf(const struct stat& info) {
    return {static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_ino)};
}

// Fills the same four fields from a project file system's stat, so both kinds of file are compared
// by the same rule.
Stamp stampOf(const FileStat& stat) {
    return {stat.size, stat.modified.seconds, stat.modified.nanoseconds, stat.inode};
}

std::optional<Stamp> knownStamp(const Known& known, const std::string& source) {
    const auto found = known.find(source);
    return found == known.end() ? std::nullopt : std::optional(found->second);
}

// Reads up to `limit` bytes; none on a read error.
std::optional<Bytes> readUpTo(int descriptor, std::int64_t limit) {
    Bytes data;
    // The buffer takes the full limit up front and is cut to the bytes really read at the end.
    data.resize(static_cast<std::size_t>(limit));
    std::size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(descriptor, data.data() + filled, data.size() - filled);
        // A signal can interrupt the call before any byte arrives; that is not a read error, so
        // the call is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        // End of file. A short read alone does not end the loop, since read may return fewer bytes
        // than asked for.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    data.resize(filled);
    return data;
}

// Errors that say nothing about the file itself, so lookAt must not take them as "the image is
// gone".
bool isUnreachable(const ProjectFileError& error) {
    using Kind = ProjectFileError::Kind;
    return error.kind() == Kind::notConnected || error.kind() == Kind::noAnswer || error.kind() == Kind::tooManyChannels;
}

struct LookResult {
    std::optional<File> file;
    // False when the machine gave no verdict; file then holds at most the stamp already known.
    bool answered = false;
};

// Asks for the stat first and fetches the bytes only when the stamp differs. A missing, oversized
// or non-regular file counts as answered without a file, and so does any error other than an
// unreachable machine.
LookResult lookAt(const std::string& path, const ProjectFileSystem& fileSystem, const std::optional<Stamp>& known) {
    const auto keptOrNothing = [&] { return LookResult{known ? std::optional(File{*known, std::nullopt}) : std::nullopt, false}; };
    try {
        const auto stat = fileSystem.stat(path);
        if (!stat || stat->kind != FileStat::Kind::file || stat->size > sizeLimit) return {std::nullopt, true};
        const Stamp stamp = stampOf(*stat);
        if (known && *known == stamp) return {File{stamp, std::nullopt}, true};
        auto reading = fileSystem.read(path, sizeLimit);
        if (!reading || !reading->isComplete || reading->stat.kind != FileStat::Kind::file) return {std::nullopt, true};
        // The stamp comes from the read's own stat, not the earlier one, since the file may have
        // changed between the two calls.
        return {File{stampOf(reading->stat), std::move(reading->data)}, true};
    } catch (const ProjectFileError& error) {
        if (isUnreachable(error)) return keptOrNothing();
        return {std::nullopt, true};
    } catch (const std::exception&) {
        return {std::nullopt, true};
    }
}

}  // namespace

std::optional<std::filesystem::path> localURL(std::string_view source, const std::optional<std::filesystem::path>& folder) {
    const auto path = MarkdownPreview::imageSourcePath(source);
    if (!path) return std::nullopt;
    if (path->starts_with('/')) return std::filesystem::path(MarkdownPreview::lexicallySettled(*path));
    if (!folder) return std::nullopt;
    const std::string base = FilePathText::trimmed(folder->string());
    // With folder "/docs", "img/a.png" becomes "/docs/img/a.png". The root is handled apart so
    // that the joined path does not start with two slashes.
    return std::filesystem::path(MarkdownPreview::lexicallySettled(base == "/" ? "/" + *path : base + "/" + *path));
}

std::optional<File> readLocal(const std::filesystem::path& path, const std::optional<Stamp>& known) {
    const auto resolved = Automounts::resolved(path.string());
    if (!resolved) return std::nullopt;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int descriptor = ::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return std::nullopt;
    const UniqueFd owned(descriptor);
    struct stat info {};
    // The check is made on the open descriptor, so it holds for the very file that is read even if
    // the path is replaced meanwhile.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > sizeLimit) return std::nullopt;
    // Taken before the read: if a write during it changes the size or time, the next call sees
    // another stamp and reads again.
    const Stamp stamp = stampOf(info);
    if (known && *known == stamp) return File{stamp, std::nullopt};
    // One byte past the limit tells a file that grew since the check.
    auto data = readUpTo(descriptor, sizeLimit + 1);
    if (!data || static_cast<std::int64_t>(data->size()) > sizeLimit) return std::nullopt;
    return File{stamp, std::move(data)};
}

// A source with no usable file is left out of the result. Cancellation is checked before each
// source, not within a file.
std::map<std::string, File> read(const MarkdownPreview& preview, const std::optional<std::filesystem::path>& folder,
                                 const Known& known) {
    std::map<std::string, File> files;
    for (const std::string& source : preview.imageSources()) {
        Task::checkCancellation();
        const auto url = localURL(source, folder);
        if (!url) continue;
        if (auto file = readLocal(*url, knownStamp(known, source))) files.emplace(source, std::move(*file));
    }
    return files;
}

MachineLook look(const MarkdownPreview& preview, const std::string& folder, const ProjectFileSystem& fileSystem,
                 const Known& known, const std::set<std::string>& fresh) {
    struct Pair {
        std::string source;
        std::string path;
    };
    std::vector<Pair> pairs;
    for (const std::string& source : preview.imageSources()) {
        if (auto path = MarkdownPreview::machineImagePath(source, folder)) pairs.push_back({source, std::move(*path)});
    }
    MachineLook result;
    std::mutex gathering;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        while (!Task::isCancelled()) {
            // Hands each index to exactly one worker, so pairs, which no longer changes, can be
            // read without the lock.
            const std::size_t index = next.fetch_add(1);
            if (index >= pairs.size()) return;
            const Pair& pair = pairs[index];
            const auto stamp = knownStamp(known, pair.source);
            // A fresh source costs no file call and is not marked answered; without a known stamp
            // it gives no file either.
            LookResult one = fresh.contains(pair.source)
                                 ? LookResult{stamp ? std::optional(File{*stamp, std::nullopt}) : std::nullopt, false}
                                 : lookAt(pair.path, fileSystem, stamp);
            // Held only while the result is stored, so slow file calls still run side by side.
            const std::lock_guard lock(gathering);
            if (one.file) result.files.insert_or_assign(pair.source, std::move(*one.file));
            if (one.answered) result.answered.insert(pair.source);
        }
    };
    const std::size_t workers = std::min<std::size_t>(pairs.size(), concurrentLooks);
    {
        std::vector<Task> tasks;
        tasks.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) tasks.emplace_back(work, "image look");
        // The tasks use this function's locals by reference, so they must be finished before it
        // returns.
        for (Task& task : tasks) task.wait();
    }
    // Cancelled workers stop quietly and may leave sources undone; this check keeps such a partial
    // result from being returned.
    Task::checkCancellation();
    return result;
}

}  // namespace kestrow::MarkdownPreviewImages
