#include "tests/support/TestRunFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrow::testing {

namespace fs = std::filesystem;

namespace {

// The parent process's start, in clock ticks since boot, when the parent is ctest: a pid alone
// is reused.
std::optional<std::string> ctestParentStart() {
    const std::string parent = "/proc/" + std::to_string(::getppid());
    std::string command;
    std::getline(std::ifstream(parent + "/comm"), command);
    if (command != "ctest") return std::nullopt;
    std::string stat;
    std::getline(std::ifstream(parent + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the command's closing parenthesis: the state is field 3, the start field 22.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) return field;
    }
    return std::nullopt;
}

// Eight hex digits for the run: every socket a test makes lies below this folder (the program's
// ssh control sockets with their 40-digit names among them), and a Unix socket's path has room
// for 107 bytes only.
std::string shortName(const std::string& run) {
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : run) hash = (hash ^ c) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

fs::path systemTemporaryFolder() {
    const char* set = std::getenv("TMPDIR");
    return set && *set ? fs::path(set) : fs::path("/tmp");
}

}  // namespace

std::optional<fs::path> testRunFolder() {
    static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
        const std::optional<std::string> start = ctestParentStart();
        if (!start) return std::nullopt;
        return systemTemporaryFolder() / ("kr-" + shortName(std::to_string(::getppid()) + "-" + *start));
    }();
    return folder;
}

void enterTestRunFolder() {
    const std::optional<fs::path> folder = testRunFolder();
    if (!folder) return;
    ::mkdir(folder->c_str(), 0700);
    struct stat made {};
    if (::lstat(folder->c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) return;
    ::chmod(folder->c_str(), 01777);
    ::setenv("TMPDIR", folder->c_str(), 1);
}

}  // namespace kestrow::testing
