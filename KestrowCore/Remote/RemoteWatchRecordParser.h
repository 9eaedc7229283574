#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteWatchTick.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Reads a watch channel's output as it arrives, in chunks cut anywhere: skips what the login
// printed up to the start mark, gathers each tick's records and hands back a tick for every tick
// line. It never fails: a line that does not read is counted and skipped, and a malformed tick
// line throws away the tick it closes. Owned and fed by one caller at a time.
class RemoteWatchRecordParser {
public:
    explicit RemoteWatchRecordParser(std::string startMark) : startMark_(std::move(startMark)) {}

    std::vector<RemoteWatchTick> feed(const Bytes& chunk);
    // Over the parser's whole life.
    std::int64_t malformedLines() const { return malformedLines_; }
    bool hasStarted() const { return hasStarted_; }

    // The folder of a "+dir"/"-dir" line whose bytes are not UTF-8, so its entry cannot be named.
    static std::optional<std::string> folderOfEntryNamedInBytes(std::string_view line);

private:
    std::optional<RemoteWatchTick> take(const std::string& line);
    std::optional<RemoteWatchTick> tickOf(const std::vector<std::string>& fields);
    bool record(const std::vector<std::string>& fields);
    void resetPending();

    std::string startMark_;
    bool hasStarted_ = false;
    std::int64_t malformedLines_ = 0;
    Bytes buffer_;
    std::vector<RemoteWatchChange> pending_;
    std::vector<std::string> pendingDenied_;
    std::vector<std::string> pendingFolders_;
    std::map<std::string, std::string> pendingResolved_;
    RemoteWatchedTick pendingWatched_;
};

}  // namespace kestrow
