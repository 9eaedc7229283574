#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/SessionOrigin.h"
#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The records of Claude Code's JSON Lines files, decoded from one line each. Every member is
// optional; a strict member of the wrong JSON type fails the whole line (fromJson throws), a
// lenient one reads as absent.
namespace kestrow {

// A line of "history.jsonl": one prompt the person submitted. Every member is strict.
struct ClaudeHistoryRecord {
    struct Paste {
        std::optional<std::int64_t> id{};
        std::optional<std::string> type{};  // decoded, never consulted
        std::optional<std::string> content{};
        std::optional<std::string> contentHash{};
    };

    std::optional<std::string> display{};
    std::optional<std::string> project{};
    std::optional<std::string> sessionId{};
    std::optional<double> timestamp{};  // milliseconds since 1970
    // In the order the line gives them.
    std::optional<std::vector<std::pair<std::string, Paste>>> pastedContents{};

    static ClaudeHistoryRecord fromJson(const Json& line);
    static constexpr std::array<std::string_view, 5> members{"display", "project", "sessionId", "timestamp", "pastedContents"};
    // Of a text only as much is built as reaches what the store keeps of a prompt.
    static constexpr std::size_t mostStringBytes = PromptStoreTunables::mostReadTextBytes;

    // The texts of the pasted blocks by number. `resolve` answers the stored text of a content
    // hash, or none.
    std::map<std::int64_t, std::string> pastes(const std::function<std::optional<std::string>(const std::string&)>& resolve) const;
};

// A line of a session transcript.
struct ClaudeTranscriptRecord {
    struct Block {
        std::optional<std::string> type{};       // strict
        std::optional<std::string> text{};       // strict
        std::optional<std::string> toolUseID{};  // "tool_use_id", lenient
        std::optional<bool> isError{};           // "is_error", lenient
        bool operator==(const Block&) const = default;
    };

    // A message's content: one text, or a list of blocks. Decoding never fails: anything that is
    // neither a text nor a list of blocks that all decode is an empty list of blocks.
    class Content {
    public:
        static Content fromJson(const Json& value);
        static Content ofText(std::string text) { return Content(std::move(text)); }
        static Content ofBlocks(std::vector<Block> blocks) { return Content(std::move(blocks)); }

        const std::string* text() const { return std::get_if<std::string>(&value_); }
        const std::vector<Block>* blocks() const { return std::get_if<std::vector<Block>>(&value_); }

        // A text as it is; for blocks the texts of the "text" blocks joined by "\n", none when
        // that is empty.
        std::optional<std::string> typedText() const;
        // A non-empty list of blocks that are all images.
        bool isImageOnly() const;

        bool operator==(const Content&) const = default;

    private:
        explicit Content(std::string text) : value_(std::move(text)) {}
        explicit Content(std::vector<Block> blocks) : value_(std::move(blocks)) {}
        std::variant<std::string, std::vector<Block>> value_;
    };

    struct Message {
        std::optional<Content> content{};
        // Throws when the value is no object.
        static Message fromJson(const Json& value);
        bool operator==(const Message&) const = default;
    };

    std::optional<std::string> type{};             // strict
    std::optional<std::string> version{};          // lenient
    std::optional<std::string> sessionId{};        // strict
    std::optional<std::string> cwd{};              // strict
    std::optional<std::string> gitBranch{};        // strict
    std::optional<Date> timestamp{};               // lenient, ISO 8601 text
    std::optional<std::string> entrypoint{};       // strict
    std::optional<bool> isSidechain{};             // strict
    std::optional<bool> isMeta{};                  // strict
    std::optional<bool> isCompactSummary{};        // strict
    std::optional<std::string> aiTitle{};          // strict
    std::optional<std::string> customTitle{};      // strict
    std::optional<std::string> bridgeSessionId{};  // strict
    std::optional<std::string> content{};          // lenient: a queue operation's prompt
    std::optional<std::string> operation{};        // lenient
    std::optional<std::string> reason{};           // lenient
    std::optional<Message> message{};              // strict, read only for "user" lines
    std::optional<ClaudeToolUseResult> toolUseResult{};  // lenient, read only for "user" lines

    static ClaudeTranscriptRecord fromJson(const Json& line);
    // The record of a line read straight from the members the on-demand reading hands over, as
    // fromJson reads it of the line's parse, without building them as JSON first: this runs for
    // every line of every transcript. None where the line is left to the parse and fromJson: it is
    // no object simdjson reads, a member's type fails the record, or it is an assistant's line
    // that may name an artifact call (the reader then looks at its message).
    static std::optional<ClaudeTranscriptRecord> fromMembers(std::string_view line);
    // The members fromJson reads, with "type" for a failed line's kind.
    static constexpr std::array<std::string_view, 16> members{
        "type",      "version",         "sessionId",   "cwd",         "gitBranch",       "timestamp",
        "entrypoint", "isSidechain",    "isMeta",      "isCompactSummary", "aiTitle",   "customTitle",
        "bridgeSessionId", "content",   "operation",   "reason"};
    // The members it reads of a person's lines alone, built only where readsLater says: an
    // assistant's message is most of a transcript's bytes.
    static constexpr std::array<std::string_view, 2> laterMembers{"message", "toolUseResult"};
    // Of a text (a prompt, a reply, a tool's output) only as much is built as reaches what the
    // store keeps of a prompt: a prompt of a pasted log is not built whole beside its line.
    static constexpr std::size_t mostStringBytes = PromptStoreTunables::mostReadTextBytes;
    // A "user" line, and an assistant's line that may hold the artifact calls the transcript
    // reader looks for in its message (ClaudeArtifactCalls).
    static bool readsLater(const Json& kept, std::string_view line);

    // A person's own prompt line: "user", and neither side chain, meta nor compact summary.
    bool isTypedUserRecord() const;
    // A "user" line whose trimmed typed text begins with "<command-name>/clear</command-name>".
    bool isClearCommand() const;

    // ISO 8601 with or without fractional seconds; none for any other text.
    static std::optional<Date> date(std::string_view iso8601);

    bool operator==(const ClaudeTranscriptRecord&) const = default;
};

// A smaller reading of a transcript line, for conversation turns. "message" is read for every
// type, strictly.
struct ClaudePreviewRecord {
    struct Message {
        std::optional<ClaudeTranscriptRecord::Content> content{};
    };

    std::optional<std::string> type{};
    std::optional<bool> isSidechain{};
    std::optional<bool> isMeta{};
    std::optional<bool> isCompactSummary{};
    std::optional<Date> timestamp{};
    std::optional<Message> message{};

    static ClaudePreviewRecord fromJson(const Json& line);

    // None for side-chain, meta and compact-summary lines and for types other than the two.
    std::optional<ConversationTurn::Role> role() const;

    // Whether a turn's text was written by the agent's machinery rather than typed: after
    // trimming it starts with one of the known tags.
    static bool isInjected(std::string_view text);
};

// The type of a line alone, for a transcript line that failed as a record.
struct ClaudeRecordKind {
    std::optional<std::string> type{};  // strict
    static ClaudeRecordKind fromJson(const Json& line);
};

// How Claude Code's "entrypoint" names the way a session was started: "cli" is interactive,
// "sdk-…" automated, anything else (or nothing) unknown.
SessionOrigin sessionOriginFromClaudeEntrypoint(const std::optional<std::string>& entrypoint);

}  // namespace kestrow
