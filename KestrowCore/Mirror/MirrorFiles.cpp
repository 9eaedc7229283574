#include "KestrowCore/Mirror/MirrorFiles.h"

#include "KestrowBase/Uuid.h"
#include "KestrowCore/System/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

namespace kestrow::MirrorFiles {

Check check(const std::filesystem::path& file, std::int64_t bytes, std::optional<std::uint64_t> inode) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    if (inode && *inode != status.st_ino) return {};
    if (status.st_size < bytes) return {};
    if (status.st_size == bytes) return {Check::Kind::intact, 0};
    if (::truncate(file.c_str(), bytes) != 0) return {};
    return {Check::Kind::trimmed, static_cast<std::uint64_t>(status.st_ino)};
}

void removeEverything(const std::filesystem::path& folder, const std::set<std::string>& keep) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return;
    std::vector<std::filesystem::path> others;
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        const std::filesystem::path path = walk->path();
        std::error_code kindError;
        if (walk->is_regular_file(kindError) && !walk->is_symlink(kindError)) {
            const auto resolved = std::filesystem::canonical(path, kindError);
            const bool kept = keep.contains(path.string()) || (!kindError && keep.contains(resolved.string()));
            if (!kept) std::filesystem::remove(path, kindError);
        } else {
            others.push_back(path);
        }
    }
    for (auto item = others.rbegin(); item != others.rend(); ++item) {
        std::error_code ignored;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(*item, ignored)) &&
            std::filesystem::is_empty(*item, ignored)) {
            std::filesystem::remove(*item, ignored);
        }
    }
}

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

void makeParent(const std::filesystem::path& file) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
}

}  // namespace

void write(const Bytes& data, const std::filesystem::path& file, std::int64_t offset, bool creating) {
    if (creating) makeParent(file);
    const int flags = O_WRONLY | O_CLOEXEC | (creating ? O_CREAT : 0);
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) throw SystemError("open", file, errno);
    Descriptor descriptor{fd};
    if (::ftruncate(fd, offset) != 0) throw SystemError("ftruncate", file, errno);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::pwrite(fd, data.data() + written, data.size() - written,
                                       static_cast<off_t>(offset) + static_cast<off_t>(written));
        if (count < 0) {
            if (errno == EINTR) continue;
            throw SystemError("pwrite", file, errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

void move(const std::filesystem::path& source, const std::filesystem::path& destination) {
    makeParent(destination);
    if (::rename(source.c_str(), destination.c_str()) != 0) throw SystemError("rename", destination, errno);
}

void replace(const std::filesystem::path& file, const Bytes& data) {
    makeParent(file);
    const std::filesystem::path temporary = file.parent_path() / ("." + Uuid::random().text() + ".part");
    write(data, temporary, 0, true);
    move(temporary, file);
}

void setModified(const std::filesystem::path& file, double time) {
    if (!std::isfinite(time) || std::fabs(time) > 9.2e18) return;
    double whole = std::floor(time);
    long nanoseconds = std::lround((time - whole) * 1e9);
    if (nanoseconds >= 1'000'000'000L) {
        whole += 1;
        nanoseconds = 0;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(whole), nanoseconds}};
    (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace kestrow::MirrorFiles
