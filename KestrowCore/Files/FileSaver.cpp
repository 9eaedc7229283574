#include "KestrowCore/Files/FileSaver.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kestrow::FileSaver {

namespace {

namespace fs = std::filesystem;

std::mutex hookMutex;
std::function<void(const fs::path&)> beforeSwapHook;

// One lock per real path, held for a whole save, so two saves of one file in this process
// never interleave their checks and swaps.
class PathLocks {
public:
    std::shared_ptr<std::mutex> lockFor(const std::string& key) {
        std::lock_guard lock(mutex_);
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        std::shared_ptr<std::mutex> found = locks_[key].lock();
        if (!found) {
            found = std::make_shared<std::mutex>();
            locks_[key] = found;
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& pathLocks() {
    static PathLocks locks;
    return locks;
}

// What stands at the path before a save, read without blocking on a pipe or a device.
struct Current {
    std::optional<Bytes> bytes;
};

// Reads the whole of a regular file; of anything else at most `otherLimit` bytes, since a device
// or a pipe may never end.
Current readCurrent(const fs::path& path, std::size_t otherLimit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) {
            return {std::nullopt};
        }
        throw SystemError("open", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw SystemError("fstat", path, errno);
    }
    const bool regular = S_ISREG(status.st_mode);
    Bytes bytes;
    if (regular && status.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (regular || bytes.size() < otherLimit) {
        const std::size_t wanted = regular ? chunk.size() : std::min(chunk.size(), otherLimit - bytes.size());
        const ssize_t count = ::read(fd.get(), chunk.data(), wanted);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !regular) {
            break;
        }
        if (count < 0) {
            throw SystemError("read", path, errno);
        }
        if (count == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    }
    return {std::move(bytes)};
}

void writeAll(int fd, const Bytes& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw SystemError("write", std::nullopt, errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

// Copies every extended attribute of `from` (access lists among them) onto the open file;
// false when any could not be carried over.
bool copyAttributes(const fs::path& from, int to) {
    ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size < 0) {
        return errno == ENOTSUP;
    }
    if (size == 0) {
        return true;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::llistxattr(from.c_str(), names.data(), names.size());
    if (size < 0) {
        return false;
    }
    bool kept = true;
    for (std::size_t position = 0; position < static_cast<std::size_t>(size);) {
        const char* name = names.data() + position;
        position += std::char_traits<char>::length(name) + 1;
        const ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0) {
            kept = false;
            continue;
        }
        std::vector<char> value(static_cast<std::size_t>(length));
        const ssize_t got = ::lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
            kept = false;
        }
    }
    return kept;
}

bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A folder beside the file, on its volume, that listings leave out by its name.
std::optional<fs::path> makeReplacementFolder(const fs::path& file, int& error) {
    const fs::path folder = fs::path(FilePathText::parent(file.string()));
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path candidate = folder / (RemoteToken::make(".kestrow-save-") + ".part");
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = errno;
    return std::nullopt;
}

class ReplacementFolder {
public:
    explicit ReplacementFolder(fs::path folder) : folder_(std::move(folder)) {}
    ~ReplacementFolder() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& path() const { return folder_; }

private:
    fs::path folder_;
};

// Why the file system refused a write into the file's folder, in a clause of our own that names
// the folder where the system's words ("Operation not permitted") would name nothing.
std::string whyNotWritten(int code, const fs::path& file) {
    const std::string folder = "\u201C" + FilePathText::name(FilePathText::parent(file.string())) + "\u201D";
    switch (code) {
    case EACCES:
    case EPERM: return "you don\u2019t have permission to write in " + folder;
    case EROFS: return folder + " is on a disk that can only be read";
    case ENOSPC: return "the disk of " + folder + " is full";
    case EDQUOT: return "your disk quota is used up";
    default: return errorText(code);
    }
}

[[noreturn]] void failSave(const fs::path& url, const std::string& reason) {
    throw KestrowError::cannotSave(url, reason);
}

// Writes the new bytes beside the file with its mode, owner group and attributes, checks that
// the file is still what was compared, and swaps. Answers none when the file changed meanwhile.
std::optional<SaveLoss> replace(const fs::path& file, const Bytes& data, const struct stat& before, const fs::path& url) {
    int error = 0;
    const std::optional<fs::path> folderPath = makeReplacementFolder(file, error);
    if (!folderPath) {
        failSave(url, "its new version could not be written beside it: " + whyNotWritten(error, file));
    }
    const ReplacementFolder folder(*folderPath);
    const fs::path temporary = folder.path() / FilePathText::name(file.string());
    SaveLoss loss;
    try {
        // Nobody else may read the new bytes before they carry the file's own mode.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            throw SystemError("open", temporary, errno);
        }
        // The owner and group first: changing them clears set-id bits that the mode then sets.
        const uid_t owner = ::geteuid() == 0 ? before.st_uid : static_cast<uid_t>(-1);
        if (::fchown(fd.get(), owner, before.st_gid) != 0) {
            struct stat made {};
            if (::fstat(fd.get(), &made) != 0 || made.st_gid != before.st_gid) {
                loss |= SaveLoss::group;
            }
        }
        if (!copyAttributes(file, fd.get())) {
            loss |= SaveLoss::attributes;
        }
        if (::fchmod(fd.get(), before.st_mode & 07777) != 0) {
            throw SystemError("fchmod", temporary, errno);
        }
        writeAll(fd.get(), data);
        if (::fsync(fd.get()) != 0) {
            throw SystemError("fsync", temporary, errno);
        }
    } catch (const SystemError& failure) {
        failSave(url, "its new version could not be written beside it: " + whyNotWritten(failure.code(), file));
    }
    {
        std::function<void(const fs::path&)> hook;
        {
            std::lock_guard lock(hookMutex);
            hook = beforeSwapHook;
        }
        if (hook) {
            hook(file);
        }
    }
    struct stat now {};
    if (::lstat(file.c_str(), &now) != 0 || !sameState(before, now)) {
        return std::nullopt;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        failSave(url, "its new version could not take its place: " + whyNotWritten(errno, file));
    }
    return loss;
}

}  // namespace

std::optional<Bytes> read(const fs::path& url) {
    return readCurrent(url, std::numeric_limits<std::size_t>::max()).bytes;
}

SaveOutcome save(const Bytes& data, const fs::path& url, const SaveExpectation& expecting, bool splittingHardLinks) {
    const fs::path file = FilePaths::resolved(url);
    const std::shared_ptr<std::mutex> pathLock = pathLocks().lockFor(FilePaths::key(file));
    std::lock_guard serialised(*pathLock);

    const auto readNow = [&]() -> std::optional<Bytes> {
        // Anything but a regular file is read only as far as the comparison needs.
        const std::size_t otherLimit = expecting.bytes() ? expecting.bytes()->size() + 1 : 8000;
        try {
            return readCurrent(file, otherLimit).bytes;
        } catch (const SystemError& failure) {
            failSave(url, "reading it before the save: " + failure.message().value_or(errorText(failure.code())));
        }
    };

    std::optional<Bytes> current = readNow();
    if (expecting.isNoFile()) {
        if (current) {
            return SaveOutcome::changed(std::move(current));
        }
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd) {
            failSave(url, whyNotWritten(errno, file));
        }
        try {
            writeAll(fd.get(), data);
        } catch (const SystemError& failure) {
            failSave(url, whyNotWritten(failure.code(), file));
        }
        return SaveOutcome::saved();
    }
    if (!current) {
        return SaveOutcome::changed(std::nullopt);
    }
    if (*current != *expecting.bytes()) {
        return SaveOutcome::changed(std::move(current));
    }
    struct stat before {};
    if (::lstat(file.c_str(), &before) != 0) {
        failSave(url, errorText(errno));
    }
    if (!S_ISREG(before.st_mode)) {
        failSave(url, "it is not a regular file");
    }
    if (before.st_nlink >= 2 && !splittingHardLinks) {
        return SaveOutcome::hardLinked(static_cast<std::int64_t>(before.st_nlink));
    }
    const std::optional<SaveLoss> loss = replace(file, data, before, url);
    if (!loss) {
        // Someone wrote the file while the new bytes were being prepared: theirs stays.
        return SaveOutcome::changed(readNow());
    }
    return SaveOutcome::saved(*loss);
}

void createEmpty(const fs::path& url) {
    std::error_code error;
    fs::create_directories(fs::path(FilePathText::parent(url.string())), error);
    if (error) {
        throw KestrowError::cannotCreate(url, error.message());
    }
    UniqueFd fd(::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        throw KestrowError::cannotCreate(url, errorText(errno));
    }
}

namespace testing {

void setBeforeSwap(std::function<void(const fs::path&)> hook) {
    std::lock_guard lock(hookMutex);
    beforeSwapHook = std::move(hook);
}

}  // namespace testing

}  // namespace kestrow::FileSaver
