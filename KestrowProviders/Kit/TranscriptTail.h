#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Tunables/JSONLFileTunables.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/TurnsPage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// One line's answer to the turn reader: who speaks, what, and when.
struct DecodedTurn {
    ConversationTurn::Role role = ConversationTurn::Role::user;
    std::string text{};
    std::optional<Date> timestamp{};
};

// Reads transcripts backwards from their end, in windows that widen step by step, so that the
// newest lines of a file of hundreds of megabytes cost one small read.
struct TranscriptTail {
    static constexpr std::uint64_t turnsFirstWindow = 1024 * 1024;
    static constexpr std::uint64_t turnsCeiling = 16 * 1024 * 1024;
    static constexpr std::size_t turnTextLimit = 20'000;

    // Hands the file's complete lines to `visit` from the last to the first; `visit` answers true
    // to stop. A line longer than `mostLineBytes` is passed over without being gathered, so no
    // line sets the scan's memory. True when the scan reached the first byte without being
    // stopped; false when `visit` stopped it or `ceiling` was reached first. Throws what the file
    // system or `visit` throws, and CancellationError when the calling task is cancelled.
    static bool scanBackward(const std::filesystem::path& url, std::uint64_t size, const FileSystemReading& fileSystem,
                             std::uint64_t firstWindow, std::optional<std::uint64_t> ceiling,
                             const std::function<bool(const Bytes&)>& visit,
                             std::size_t mostLineBytes = JSONLFileTunables::mostLineBytes);

    // How a scan of lines between two places ended.
    struct Scan {
        bool reachedFloor = false;  // every line down to the floor was handed over
        bool stopped = false;       // `visit` asked to stop
        // Where the lines not handed over end: the next older scan starts there.
        TurnsPage::Place resume{};
    };

    // Hands the complete lines that lie between `floor` and `from` to `visit` from the last to
    // the first, each with the offset of its first byte; `visit` answers true to stop. Reads at
    // most `ceiling` bytes when one is given, leaving the line that read cut for the next scan;
    // a line that no read within the ceiling finds the start of is passed over from there. Lines
    // longer than `mostLineBytes` are passed over without being gathered. Throws what the file
    // system or `visit` throws, and CancellationError when the calling task is cancelled.
    static Scan scanLines(const std::filesystem::path& url, const FileSystemReading& fileSystem, TurnsPage::Place from,
                          std::uint64_t floor, std::uint64_t firstWindow, std::optional<std::uint64_t> ceiling,
                          const std::function<bool(const Bytes&, std::uint64_t)>& visit,
                          std::size_t mostLineBytes = JSONLFileTunables::mostLineBytes);

    // The value of the newest line that holds the bytes of `mentioning` and that `matches`
    // answers for; none when no such line lies within the ceiling or the scan fails.
    template <class T>
    static std::optional<T> lastLine(const std::filesystem::path& url, std::uint64_t size,
                                     const FileSystemReading& fileSystem, std::string_view mentioning,
                                     std::uint64_t firstWindow, std::optional<std::uint64_t> ceiling,
                                     const std::function<std::optional<T>(const Bytes&)>& matches) {
        std::optional<T> found;
        try {
            scanBackward(url, size, fileSystem, firstWindow, ceiling, [&](const Bytes& line) {
                if (!contains(line, mentioning)) return false;
                found = matches(line);
                return found.has_value();
            });
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return found;
    }

    // The newest turns of a transcript, at most `limit` (none: all of them). With a limit no more
    // than the last 16 MiB are read. A missing or empty file gives ConversationTurns::none().
    static ConversationTurns turns(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                                   std::optional<int> limit,
                                   const std::function<std::optional<DecodedTurn>(const Bytes&)>& decode);

    // At most `limit` turns that end at or before `from` (none: the file's end), newest first,
    // and no older than `until` when one is given; no more than the 16 MiB before `from` are
    // read. A missing or empty file, or one now shorter than `from`, gives an empty page with
    // nothing older.
    static TurnsPage page(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                          std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until, int limit,
                          const std::function<std::optional<DecodedTurn>(const Bytes&)>& decode);

    static bool contains(const Bytes& line, std::string_view bytes);
};

// The text trimmed of white space and line breaks at both ends; none when nothing is left; its
// first `limit` characters and "…" when it is longer than that.
std::optional<std::string> asTurnText(std::string_view text, std::optional<std::size_t> limit = std::nullopt);

}  // namespace kestrow
