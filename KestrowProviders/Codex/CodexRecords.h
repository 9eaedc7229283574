#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/SessionOrigin.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The records of Codex's rollout lines and of its thread-name index, each decoded from one JSON
// line with the keys exactly as Codex writes them. Every member is optional; a member is strict
// (a value of another JSON type makes fromJson throw, and the whole line fails) unless its
// comment calls it lenient (another type reads as absent). A line that is no JSON object fails
// as every record.
namespace kestrow {

// The first line of a rollout.
struct CodexSessionMeta {
    // How the thread was started.
    struct Source {
        // A string: "cli", "vscode", "exec"…
        struct Named {
            std::string text{};
            bool operator==(const Named&) const = default;
        };
        // An object with at least one key; `kind` is its smallest key in byte order.
        struct Structured {
            std::string kind{};
            bool operator==(const Structured&) const = default;
        };
        // Anything else: a number, a boolean, an array, an empty object.
        struct Unrecognised {
            bool operator==(const Unrecognised&) const = default;
        };

        std::variant<Named, Structured, Unrecognised> value = Unrecognised{};

        static Source named(std::string text) { return {Named{std::move(text)}}; }
        static Source structured(std::string kind) { return {Structured{std::move(kind)}}; }
        static Source unrecognised() { return {Unrecognised{}}; }

        // Never throws: any JSON value is one of the three cases.
        static Source fromJson(const Json& value);

        bool isStructured(std::string_view kind) const;

        bool operator==(const Source&) const = default;
    };

    struct Payload {
        std::optional<std::string> id{};
        std::optional<std::string> cwd{};
        // Present whenever the key is present and not null.
        std::optional<Source> source{};
        std::optional<std::string> cli_version{};
        std::optional<std::string> timestamp{};
        std::optional<std::string> parent_thread_id{};
    };

    std::optional<std::string> type{};
    std::optional<std::string> timestamp{};
    std::optional<Payload> payload{};

    static CodexSessionMeta fromJson(const Json& line);

    // A sub-agent's thread or the child of another thread: no session of the person's own.
    bool isSubagentThread() const;
};

// A rollout line read for the person's prompts. Only an "event_msg" line has its payload read;
// every other line keeps it absent whatever it holds.
struct CodexEventRecord {
    struct Payload {
        struct Item {
            struct Content {
                std::optional<std::string> type{};
                std::optional<std::string> text{};
                bool operator==(const Content&) const = default;
            };

            std::optional<std::string> type{};                  // lenient
            std::optional<std::vector<Content>> content{};      // lenient: one bad part drops the list

            // The texts of the "text" parts of a "UserMessage" item, joined by line feeds; none
            // for any other item or when that is empty.
            std::optional<std::string> text() const;
            bool operator==(const Item&) const = default;
        };

        std::optional<std::string> type{};
        std::optional<std::string> message{};
        std::optional<Item> item{};  // lenient
        bool operator==(const Payload&) const = default;
    };

    std::optional<std::string> type{};
    std::optional<std::string> timestamp{};
    std::optional<Payload> payload{};

    static CodexEventRecord fromJson(const Json& line);
    // The record of a line read straight from the members the on-demand reading hands over, as
    // fromJson reads it of the line's parse, every text built as its first `mostStringBytes` at
    // most: this runs for every line of every rollout. None where the line is left to the parse
    // and fromJson: it is no object simdjson reads, or a member's type fails the record.
    static std::optional<CodexEventRecord> fromMembers(std::string_view line, std::size_t mostStringBytes);

    bool operator==(const CodexEventRecord&) const = default;
};

// A rollout line read for the conversation preview.
struct CodexPreviewRecord {
    struct Block {
        std::optional<std::string> type{};
        std::optional<std::string> text{};
    };
    struct Payload {
        std::optional<std::string> type{};
        std::optional<std::string> role{};
        std::optional<std::vector<Block>> content{};
    };

    // Openings of texts that Codex itself puts into a user message.
    static constexpr std::string_view injectedEnvelopes[] = {"<recommended_plugins>", "<environment_context>",
                                                             "<turn_aborted>"};

    std::optional<std::string> type{};
    std::optional<std::string> timestamp{};
    std::optional<Payload> payload{};

    static CodexPreviewRecord fromJson(const Json& line);

    // User or assistant for a "response_item" "message" of those roles; none otherwise.
    std::optional<ConversationTurn::Role> role() const;
    // The "input_text" and "output_text" blocks joined by line feeds and trimmed; none when empty.
    std::optional<std::string> text() const;
    // Whether the trimmed text opens with one of the injected envelopes (case matters).
    static bool isInjected(std::string_view text);
};

// A line of "session_index.jsonl": a thread got a name.
struct CodexIndexRecord {
    std::optional<std::string> id{};
    std::optional<std::string> thread_name{};
    std::optional<std::string> updated_at{};  // decoded, never used

    static CodexIndexRecord fromJson(const Json& line);
};

// A rollout line read as a token-count event: the thread's token totals and, often, the
// account's rate limits. Every member is strict: "used_percent" as text or "window_minutes" with
// a fraction fail the line.
struct CodexTokenCount {
    struct Window {
        std::optional<double> usedPercent{};     // "used_percent"
        std::optional<int> windowMinutes{};      // "window_minutes"
        std::optional<double> resetsAt{};        // "resets_at", seconds since 1970
    };
    struct RateLimits {
        std::optional<std::string> limitID{};    // "limit_id"
        std::optional<Window> primary{};
        std::optional<Window> secondary{};
        std::optional<std::string> planType{};   // "plan_type"
    };
    struct Info {
        struct Usage {
            std::optional<std::int64_t> inputTokens{};            // "input_tokens"
            std::optional<std::int64_t> cachedInputTokens{};      // "cached_input_tokens"
            std::optional<std::int64_t> outputTokens{};           // "output_tokens"
            std::optional<std::int64_t> reasoningOutputTokens{};  // "reasoning_output_tokens"
        };
        std::optional<Usage> totalTokenUsage{};  // "total_token_usage"
    };
    struct Payload {
        std::optional<std::string> type{};
        std::optional<RateLimits> rateLimits{};  // "rate_limits"
        std::optional<Info> info{};
    };

    std::optional<std::string> timestamp{};
    std::optional<Payload> payload{};

    static CodexTokenCount fromJson(const Json& line);
};

// Codex's timestamps: ISO 8601 in UTC, with or without fractional seconds.
namespace CodexDates {
std::optional<Date> date(std::string_view iso8601);
}

// How the thread was started, from its source: "cli" and "vscode" are the person at work, "exec"
// is a script; anything else (absent, other names, objects) is unknown.
SessionOrigin sessionOrigin(const std::optional<CodexSessionMeta::Source>& codexSource);

}  // namespace kestrow
