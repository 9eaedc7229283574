#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Shared by the tests of the Claude Code readers: a context over a file system, and files
// with chosen modification times.
namespace kestrow::testing {

inline Date someMorning() {
    return dateFromSecondsSince1970(1'740'823'200);  // 2025-03-01 10:00:00 UTC
}

// A context over `fileSystem` whose clock stands at `now` and whose Claude Code root is `root`.
inline ProviderContext readerContext(const std::filesystem::path& root, std::shared_ptr<const FileSystemReading> fileSystem,
                                     Date now = someMorning(), std::vector<std::filesystem::path> ownFolders = {}) {
    ProviderContext context({{"CLAUDE_CONFIG_DIR", root.string()}}, root.parent_path(), std::nullopt, std::move(fileSystem),
                            nullptr, nullptr, nullptr, std::make_shared<FixedClock>(now), ProcessDomain::thisComputer());
    context.ownFolders = std::move(ownFolders);
    return context;
}

inline void setModified(const std::filesystem::path& path, Date when) {
    const auto since = when.time_since_epoch();
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(since);
    const timespec times[2] = {
        {.tv_sec = static_cast<time_t>(wholeSeconds.count()),
         .tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - wholeSeconds).count())},
        {.tv_sec = static_cast<time_t>(wholeSeconds.count()),
         .tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - wholeSeconds).count())},
    };
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw SystemError("utimensat", path, errno);
}

inline void append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

inline std::string fixtureText(const std::filesystem::path& relative) {
    std::ifstream in(fixturesDirectory() / "claude" / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kestrow::testing
