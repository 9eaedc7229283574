#pragma once

#include <filesystem>
#include <string>

namespace kestrow::testing {

// A fresh folder under the system's temp folder (or under `parent`), removed with everything in it
// when the value goes, after every process that still names it (see LeftProcesses.h) has been
// ended. Its path is canonical (no symbolic links), so tests can compare paths exactly.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kestrow-test");
    TempDir(const std::string& prefix, const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes a file (making its folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& contents) const;
    std::filesystem::path makeFolder(const std::filesystem::path& relative) const;
    // The bytes of a file in the folder (see fileText).
    std::string read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

// The bytes of a file, or an empty text when it cannot be read (a test compares it with what it
// expected, which then names the file that is missing).
std::string fileText(const std::filesystem::path& file);

// The permission bits of an entry, links not followed; the test fails when nothing is there.
unsigned modeOf(const std::filesystem::path& path);

// The folder of the committed test fixtures.
std::filesystem::path fixturesDirectory();

}  // namespace kestrow::testing
