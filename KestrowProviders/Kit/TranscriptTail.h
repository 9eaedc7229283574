#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Tunables/JSONLFileTunables.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/FileSystemReading.h"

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

    static bool contains(const Bytes& line, std::string_view bytes);
};

// The text trimmed of white space and line breaks at both ends; none when nothing is left; its
// first `limit` characters and "…" when it is longer than that.
std::optional<std::string> asTurnText(std::string_view text, std::optional<std::size_t> limit = std::nullopt);

}  // namespace kestrow
