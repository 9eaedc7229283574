#pragma once

#include "KestrowModel/MachineStatus.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// A mirror's whole bookkeeping: the roots it follows, one entry per mirrored remote file, the
// folders that exist or cannot be entered, and the first sync's flags. Kept in the mirror's
// table and saved as "mirror-state.json" (MirrorStateFile). Paths are remote paths in normal form
// (MirrorPath); times are seconds since 1970.
struct MirrorState {
    struct Pattern {
        // Relative to the root; "" or "." is the root itself.
        std::string folder{};
        int depth = 1;
        // An fnmatch pattern of file names.
        std::string name{};
        // "appendOnly", "small" or "whole".
        std::string kind{};

        // `folder` split at "/", empty and "." pieces left out.
        std::vector<std::string> folderComponents() const;
        bool operator==(const Pattern&) const = default;
    };

    struct Root {
        // "claude" or "codex".
        std::string provider{};
        std::string path{};
        std::vector<Pattern> patterns{};
        bool operator==(const Root&) const = default;
    };

    // A file as the machine lists it.
    struct Stat {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        double modified = 0;
        bool operator==(const Stat&) const = default;
    };

    // The local copy: the first `bytes` bytes of the remote file of inode `remoteInode`.
    struct Copy {
        std::int64_t bytes = 0;
        std::uint64_t remoteInode = 0;
        // The time the mirror gave the copy file.
        double modified = 0;
        std::uint64_t localInode = 0;
        // The remote time the copy last reflected; readers take `modified` where it is none.
        std::optional<double> remoteModified{};
        bool operator==(const Copy&) const = default;
    };

    // A whole-file fetch in progress, in ".incoming" of the mirror folder.
    struct Incoming {
        std::string name{};
        std::uint64_t remoteInode = 0;
        std::int64_t bytes = 0;
        double listedModified = 0;
        bool operator==(const Incoming&) const = default;
    };

    struct Entry {
        std::string kind{};
        std::optional<Stat> listed{};
        std::optional<Copy> copy{};
        std::optional<Incoming> incoming{};
        // A "small" file's whole text as the watch channel carried it.
        std::optional<std::string> small{};
        bool needsWhole = false;
        bool awaitedByFirstSync = false;
        // Unusable fetches of the same listing; at 3 it is not asked for until the listing changes.
        int failures = 0;

        // The copy holds what the listing says.
        bool isCaughtUp() const;
        bool operator==(const Entry&) const = default;
    };

    int version = 1;
    std::string machine{};
    bool hasCompleteListing = false;
    bool isFirstSyncDone = false;
    std::vector<Root> roots{};
    std::map<std::string, Stat> executables{};
    std::map<std::string, Entry> files{};
    std::set<std::string> deniedFolders{};
    std::set<std::string> existingFolders{};
    std::vector<Root> retiredRoots{};
    // In memory only: the first complete listing since the load was taken in.
    bool listedSinceLoad = false;

    static MirrorState fresh(const std::string& machine);

    // The path is a denied folder or lies inside one.
    bool isDenied(const std::string& path) const;
    // The path lies in a root no longer followed and in none still followed.
    bool isRetired(const std::string& path) const;
    // Bytes of every copy and incoming file; the counts over listed entries that are not "small"
    // and not under a retired root.
    MirrorProgress progress() const;

    bool operator==(const MirrorState&) const = default;
};

}  // namespace kestrow
