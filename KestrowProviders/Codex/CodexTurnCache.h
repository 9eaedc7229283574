#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/Tunables/JSONLFileTunables.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowProviders/Kit/LongLineBudget.h"
#include "KestrowProviders/Codex/CodexTurn.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace kestrow {

// The turn state of every live rollout, followed incrementally: the first look at a rollout reads
// its head (is it a sub-agent's thread?) and enough of its tail to find the latest turn event;
// every later look reads only what was appended. One per provider, shared by its copies, usable
// from any thread.
//
// A line longer than `mostLineBytes` (a tool's output kept whole) is passed over as its bytes
// come, so no line sets what an entry holds. A long line is gathered on the allowance the readers
// of agents' files share (`budget`), and an unfinished one is not kept between looks past what a
// reader's cursor keeps: its bytes are let go and only where it starts is kept; the next looks
// read on from where the last stopped, and once its line feed has come the line is read again in
// one piece.
class CodexTurnCache {
public:
    explicit CodexTurnCache(std::size_t mostLineBytes = JSONLFileTunables::mostLineBytes,
                            LongLineBudget& budget = LongLineBudget::shared())
        : mostLineBytes_(mostLineBytes), budget_(&budget) {}

    // A read of the file's first bytes decides whether it is a primary thread.
    static constexpr std::uint64_t headWindow = 256 * 1024;
    // The tail is searched for the latest turn event in windows of 1, 4 and 16 MiB.
    static constexpr std::uint64_t firstTailWindow = 1024 * 1024;
    static constexpr std::uint64_t widestTailWindow = 16 * 1024 * 1024;
    // Appended bytes are read in steps of at most this many.
    static constexpr std::uint64_t followStep = 4 * 1024 * 1024;

    struct Entry {
        // The file's inode at its first read: another inode is another file.
        std::uint64_t inode = 0;
        // Bytes consumed so far.
        std::uint64_t offset = 0;
        // The consumed bytes after the last line feed: the start of an unfinished line.
        Bytes partial{};
        // The unfinished line is longer than the bound: its bytes are dropped up to its line feed.
        bool passingOverLine = false;
        // Where an unfinished line starts whose bytes were let go (it was longer than an entry
        // keeps): `offset` is past them, and the line is read again once it is finished.
        std::optional<std::uint64_t> unkeptLineStart{};
        // False for a sub-agent's thread or the child of another thread.
        bool isPrimary = true;
        CodexTurn turn{};
        // Which store put the entry there, so that a caller that read without the lock knows
        // whether another caller stored in the meantime.
        std::uint64_t generation = 0;
    };

    struct Reading {
        CodexTurn turn{};
        bool isPrimary = true;
        bool operator==(const Reading&) const = default;
    };

    // The rollout's turn state and whether it is a primary thread; none when it cannot be known
    // now (the file is gone, or could not be looked up or read). A failed read leaves the entry
    // as it was, so the next call tries the same bytes again. The file is read without the lock.
    std::optional<Reading> turn(const std::filesystem::path& url, const FileSystemReading& fileSystem);

    // Drops every entry whose rollout is not in the set.
    void retain(const std::set<std::filesystem::path>& urls);

    // The rollouts followed now (for tests and diagnostics).
    std::set<std::filesystem::path> followed() const;
    // The bytes of unfinished lines the entries keep between looks (for tests and diagnostics).
    std::size_t unfinishedLineBytes() const;

private:
    struct State {
        std::map<std::filesystem::path, Entry> entries{};
        std::uint64_t generations = 0;
    };

    // Reads what was appended from the entry's offset up to `size`; throws the file system's
    // errors, leaving the entry half advanced (the caller drops the copy).
    void follow(Entry& entry, const std::filesystem::path& url, std::uint64_t size,
                const FileSystemReading& fileSystem) const;
    // A new entry that starts following at the file's current end.
    Entry firstRead(const std::filesystem::path& url, const FileMetadata& metadata,
                    const FileSystemReading& fileSystem) const;
    // Lets go of the entry's unfinished line once it is longer than the bound.
    void passOverIfTooLong(Entry& entry) const;
    // Keeps no more of an unfinished line than a cursor keeps: of a longer one only its start.
    static void keepNoLongLine(Entry& entry);
    // Looks for the line feed of the unkept line in `bytes` (read from `readFrom`); once it is
    // there, reads the line again and applies it. Where the bytes after the line start.
    Bytes::const_iterator finishUnkeptLine(Entry& entry, const Bytes& bytes, std::uint64_t readFrom,
                                           const std::filesystem::path& url, const FileSystemReading& fileSystem) const;

    std::size_t mostLineBytes_;
    LongLineBudget* budget_;
    Locked<State> state_;
};

}  // namespace kestrow
