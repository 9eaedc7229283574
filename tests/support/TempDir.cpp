/*
 * Creates a uniquely named folder for a test, writes and reads files below it, and clears it away
 * at the end of its life. The path is settled once in the constructor, and everything else
 * resolves names against it. Processes go before files on destruction, since a live one could
 * still be writing there.
 */
#include "tests/support/TempDir.h"

#include "KestrowBase/WholeFile.h"
#include "tests/support/LeftProcesses.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kestrow::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, fs::temp_directory_path()) {}

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; pattern
    // stays whole for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("temp dir: mkdtemp failed for " + pattern);
    }
    path_ = fs::canonical(buffer.data());
}

TempDir::~TempDir() {
    // What the test started there and left running goes with the folder: a program that ignored
    // the hang-up of its pane, a tmux server of the folder's socket, a daemon working in it.
    endProcesses(processesNaming(path_));
    std::error_code ignored;
    // Tests may leave folders without permissions; give them back so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so links are left out: permissions would otherwise change a
        // target outside the folder. The bits are added before increment() tries to open the
        // folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, const std::string& contents) const {
    fs::path target = path_ / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("temp dir: cannot write " + target.string());
    }
    return target;
}

fs::path TempDir::makeFolder(const fs::path& relative) const {
    fs::path target = path_ / relative;
    fs::create_directories(target);
    return target;
}

std::string TempDir::read(const fs::path& relative) const { return fileText(path_ / relative); }

std::string fileText(const fs::path& file) { return wholeFile(file).value_or(std::string()); }

unsigned modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // The mask drops the file type and keeps setuid, setgid and sticky: 0100644 gives 0644.
    return status.st_mode & 07777;
}

fs::path fixturesDirectory() {
    if (const char* fromEnvironment = std::getenv("KESTROW_FIXTURES")) {
        return fromEnvironment;
    }
    return KESTROW_FIXTURES_DIR;
}

}  // namespace kestrow::testing
