#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowBase/Time.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// What a watcher's report says beyond the changed path. An option set over eight bits.
struct FileChangeFlags {
    std::uint8_t rawValue = 0;

    // The report is not exact (events were coalesced into a folder or dropped by the system): the
    // consumer must look at the whole tree under the path again.
    static const FileChangeFlags mustRescan;
    // One of the watched roots itself, or a folder on the way to it, was created, moved or removed.
    static const FileChangeFlags rootChanged;
    // The system finished replaying past events.
    static const FileChangeFlags historyDone;
    // The writer says the change is whole (a mirror's copy written and recorded in one step):
    // no more of it follows at once, so a consumer need not wait for the writes to settle.
    static const FileChangeFlags whole;

    constexpr bool contains(FileChangeFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr FileChangeFlags operator|(FileChangeFlags other) const {
        return FileChangeFlags{static_cast<std::uint8_t>(rawValue | other.rawValue)};
    }
    constexpr FileChangeFlags operator&(FileChangeFlags other) const {
        return FileChangeFlags{static_cast<std::uint8_t>(rawValue & other.rawValue)};
    }
    constexpr FileChangeFlags& operator|=(FileChangeFlags other) { return *this = *this | other; }
    constexpr bool operator==(const FileChangeFlags&) const = default;
};

inline constexpr FileChangeFlags FileChangeFlags::mustRescan{1 << 0};
inline constexpr FileChangeFlags FileChangeFlags::rootChanged{1 << 1};
inline constexpr FileChangeFlags FileChangeFlags::historyDone{1 << 2};
inline constexpr FileChangeFlags FileChangeFlags::whole{1 << 3};

// One changed path reported by a watcher.
struct FileChange {
    // The changed path as the operating system reported it.
    std::filesystem::path url{};
    // When the watcher received the report; every change of one delivery carries the same date.
    Date date{};
    FileChangeFlags flags{};

    bool operator==(const FileChange&) const = default;
};

// One delivery: every change of it, in the order reported.
struct FileWatchChanges {
    std::vector<FileChange> changes{};
    bool operator==(const FileWatchChanges&) const = default;
};

// The watch could not start; always the last element of its stream.
struct FileWatchFailed {
    std::string reason{};
    bool operator==(const FileWatchFailed&) const = default;
};

using FileWatchEvent = std::variant<FileWatchChanges, FileWatchFailed>;

// Streams of changes under folders. Both streams buffer without limit; an empty root list (or a
// conformer with nothing to watch) gives a stream that ends at once. Ending the consumer's side
// (cancelling its task or dropping the stream) stops the watch and frees what it holds; two calls
// give two independent watches. Failures never throw: they end the stream.
class FileSystemWatching {
public:
    virtual ~FileSystemWatching() = default;

    // One element per changed path under any of the roots, at any depth, in the order reported;
    // the roots' own renames are not followed.
    virtual Stream<FileChange> changes(const std::vector<std::filesystem::path>& roots) = 0;

    // One batch per delivery. Changes under the excluded folders are left out where the platform
    // accepts the exclusions (otherwise the watch goes on without them). The roots themselves are
    // watched: a root that is created, moved or removed yields a change flagged rootChanged. A watch
    // that cannot start yields one FileWatchFailed and ends.
    virtual Stream<FileWatchEvent> events(const std::vector<std::filesystem::path>& roots,
                                          const std::vector<std::filesystem::path>& excluding) = 0;

    // As events, for the folders' own entries only: nothing deeper is watched or reported. The
    // default watches the whole trees, a conformer that can watch one level watches less.
    virtual Stream<FileWatchEvent> folderEvents(const std::vector<std::filesystem::path>& folders) {
        return events(folders, {});
    }
};

}  // namespace kestrow
