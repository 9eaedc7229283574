#pragma once

#include <filesystem>
#include <string>

namespace kestrow {

// Where the running copy lives, as far as staying in one place goes: sessions outlive the window
// and need the program where they left it. A copy in a temporary folder (an archive unpacked there
// by the tool that opened it, or a program mounted there) may be gone after a restart, since the
// system empties those folders.
class LaunchLocation {
public:
    enum class Kind {
        // Neither of the two below.
        settled,
        // The copy lies in a temporary folder ("/tmp", "/var/tmp" or $TMPDIR), wherever below it.
        translocated,
        // The copy lies on a file system mounted read-only.
        readOnlyVolume,
    };

    constexpr LaunchLocation(Kind kind) : kind_(kind) {}

    // Reads whether the location's file system is mounted read-only (a failed query counts as
    // writable) and classifies. Never fails.
    static LaunchLocation of(const std::filesystem::path& location);
    // A location inside a temporary folder is translocated whatever the volume; otherwise the
    // read-only answer decides.
    static LaunchLocation of(const std::filesystem::path& location, bool isOnReadOnlyVolume);

    Kind kind() const { return kind_; }
    // The phrase that completes "This copy, from …": "where it is", "a temporary folder", "a disk
    // it can’t write to".
    std::string place() const;
    // "settled", "translocated", "readOnlyVolume", as log lines name it.
    std::string caseName() const;

    bool operator==(const LaunchLocation&) const = default;

private:
    Kind kind_;
};

}  // namespace kestrow
