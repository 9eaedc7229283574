#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrow::testing {

// This computer's file system as the tests watch it: single paths can be made to fail the way a
// broken disk (EIO) or a refused permission (EACCES) does, every read is counted with its bytes,
// every metadata question is noted, and a hook runs before each read (to block it, say).
//
// A folder path names the same thing with or without its trailing separator.
class InstrumentedFileSystem final : public FileSystemReading {
public:
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override {
        failIfAsked(Operation::listing, folder, "opendir");
        return real_.contentsOfDirectory(folder);
    }
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override {
        state_.withLock([&](State& state) { state.metadataAsked.push_back(path); });
        failIfAsked(Operation::metadata, path, "stat");
        return real_.metadata(path);
    }
    Bytes read(const std::filesystem::path& path) const override {
        beginRead(path, true);
        return counted(path, real_.read(path));
    }
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override {
        beginRead(path, false);
        return counted(path, real_.read(path, from, upTo));
    }

    // Switches a failure of one path on (with `error`) or off.
    void failListing(const std::filesystem::path& folder, bool fail = true, int error = EIO) {
        setFailure(Operation::listing, folder, fail, error);
    }
    void failMetadata(const std::filesystem::path& path, bool fail = true, int error = EIO) {
        setFailure(Operation::metadata, path, fail, error);
    }
    void failReading(const std::filesystem::path& path, bool fail = true, int error = EIO) {
        setFailure(Operation::reading, path, fail, error);
    }

    // Reads of the path (whole or in part), and the bytes they returned.
    int reads(const std::filesystem::path& path) const { return countOf(path).reads; }
    std::uint64_t bytesRead(const std::filesystem::path& path) const { return countOf(path).bytes; }
    // Reads of any path, and of whole files of any path.
    int reads() const {
        return state_.withLock([](const State& state) { return state.allReads; });
    }
    int wholeReads() const {
        return state_.withLock([](const State& state) { return state.wholeReads; });
    }
    std::vector<std::filesystem::path> metadataAsked() const {
        return state_.withLock([](const State& state) { return state.metadataAsked; });
    }
    void resetCounts() {
        state_.withLock([](State& state) {
            state.counts.clear();
            state.allReads = 0;
            state.wholeReads = 0;
        });
    }

    // Runs at the start of every read, on the reading thread.
    std::function<void(const std::filesystem::path&)> beforeRead;

private:
    enum class Operation { listing, metadata, reading };
    struct Count {
        int reads = 0;
        std::uint64_t bytes = 0;
    };
    struct State {
        std::map<std::pair<Operation, std::string>, int> failures;  // the errno each failure gives
        std::map<std::string, Count> counts;
        std::vector<std::filesystem::path> metadataAsked;
        int allReads = 0;
        int wholeReads = 0;
    };

    static std::string key(const std::filesystem::path& path) { return FilePathText::trimmed(path.native()); }
    void setFailure(Operation operation, const std::filesystem::path& path, bool fail, int error) {
        state_.withLock([&](State& state) {
            if (fail) {
                state.failures[{operation, key(path)}] = error;
            } else {
                state.failures.erase({operation, key(path)});
            }
        });
    }
    void failIfAsked(Operation operation, const std::filesystem::path& path, const char* call) const {
        const int error = state_.withLock([&](const State& state) {
            const auto found = state.failures.find({operation, key(path)});
            return found == state.failures.end() ? 0 : found->second;
        });
        if (error != 0) throw SystemError(call, path.string(), error);
    }
    void beginRead(const std::filesystem::path& path, bool whole) const {
        state_.withLock([&](State& state) {
            ++state.counts[key(path)].reads;
            ++state.allReads;
            if (whole) ++state.wholeReads;
        });
        if (beforeRead) beforeRead(path);
        failIfAsked(Operation::reading, path, whole ? "read" : "pread");
    }
    Bytes counted(const std::filesystem::path& path, Bytes bytes) const {
        state_.withLock([&](State& state) { state.counts[key(path)].bytes += bytes.size(); });
        return bytes;
    }
    Count countOf(const std::filesystem::path& path) const {
        return state_.withLock([&](const State& state) {
            const auto found = state.counts.find(key(path));
            return found == state.counts.end() ? Count{} : found->second;
        });
    }

    SystemFileSystem real_;
    mutable Locked<State> state_;
};

}  // namespace kestrow::testing
