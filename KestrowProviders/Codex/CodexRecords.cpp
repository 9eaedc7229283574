/*
 * Turns parsed JSON lines of Codex's rollouts and index into typed records, and answers small
 * questions about them, such as whose turn a line is or whether a thread is a sub-agent's. The
 * public fromJson functions for whole lines check that the line is an object, then pass nested
 * values down to the local decoders above them, which throw when a shape is wrong. Event lines
 * have a second way in, fromMembers, which reads the raw text and reports failure as none. Nothing
 * is shared between calls but a per-thread scratch vector.
 */
#include "KestrowProviders/Codex/CodexRecords.h"

#include "KestrowBase/DateFormat.h"
#include "KestrowBase/JsonOnDemand.h"
#include "KestrowBase/Text.h"
#include "KestrowProviders/Kit/TranscriptTail.h"

#include <array>
#include <limits>

namespace kestrow {

namespace {

// Stops decoding with an error that names the part at fault, so that a bare number or array is not
// taken for a record whose members are all missing.
void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) throw json::JsonError(std::string(what) + " is not an object");
}

// A member that is present and not null.
const Json* presentMember(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    // The pointer leads into the object passed in, so it must not outlive that object.
    return &*found;
}

// The range is checked before the cast, because narrowing would silently change the number:
// 3000000000 does not fit a 32-bit int and throws here.
std::optional<int> strictIntWithin(const Json& object, std::string_view key) {
    const auto value = json::strictInt(object, key);
    if (!value) return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        throw json::JsonError(std::string(key) + " is out of range");
    }
    return static_cast<int>(*value);
}

// Decodes each element of a strict list; the first element that fails fails the list.
template <class Element, class Decode>
std::optional<std::vector<Element>> strictList(const Json& object, std::string_view key, Decode decode) {
    // No list gives none, but an empty list gives an empty vector, so the two stay
    // distinguishable.
    const Json* list = json::strictArray(object, key);
    if (!list) return std::nullopt;
    std::vector<Element> elements;
    elements.reserve(list->size());
    for (const auto& element : *list) {
        elements.push_back(decode(element));
    }
    return elements;
}

CodexSessionMeta::Payload sessionMetaPayload(const Json& value) {
    CodexSessionMeta::Payload payload{.id = json::strictString(value, "id"),
                                      .cwd = json::strictString(value, "cwd"),
                                      .source = std::nullopt,
                                      .cli_version = json::strictString(value, "cli_version"),
                                      .timestamp = json::strictString(value, "timestamp"),
                                      .parent_thread_id = json::strictString(value, "parent_thread_id")};
    // The source may be a string or an object, so it is read without demanding a type.
    // Source::fromJson accepts every shape, so an unfamiliar source does not fail the header.
    if (const Json* source = presentMember(value, "source")) {
        payload.source = CodexSessionMeta::Source::fromJson(*source);
    }
    return payload;
}

CodexEventRecord::Payload::Item::Content itemContent(const Json& value) {
    requireObject(value, "an item part");
    return {.type = json::strictString(value, "type"), .text = json::strictString(value, "text")};
}

// Content is decoded leniently here: with [{"type":"text","text":"a"}, 5] the 5 makes itemContent
// throw, the whole content becomes none, and the item and its event survive. The good first part
// is dropped as well, so text() then finds nothing.
CodexEventRecord::Payload::Item eventItem(const Json& value) {
    CodexEventRecord::Payload::Item item{.type = json::optionalString(value, "type"), .content = std::nullopt};
    try {
        item.content = strictList<CodexEventRecord::Payload::Item::Content>(value, "content", itemContent);
    } catch (const std::exception&) {
        item.content.reset();
    }
    return item;
}

CodexEventRecord::Payload eventPayload(const Json& value) {
    CodexEventRecord::Payload payload{.type = json::strictString(value, "type"),
                                      .message = json::strictString(value, "message"),
                                      .item = std::nullopt};
    if (const Json* item = json::optionalObject(value, "item")) {
        payload.item = eventItem(*item);
    }
    return payload;
}

CodexPreviewRecord::Block previewBlock(const Json& value) {
    requireObject(value, "a content block");
    return {.type = json::strictString(value, "type"), .text = json::strictString(value, "text")};
}

// Unlike an event item's content, a bad block here is not caught: its error leaves this function
// and the payload is not built.
CodexPreviewRecord::Payload previewPayload(const Json& value) {
    return {.type = json::strictString(value, "type"),
            .role = json::strictString(value, "role"),
            .content = strictList<CodexPreviewRecord::Block>(value, "content", previewBlock)};
}

CodexTokenCount::Window tokenWindow(const Json& value) {
    return {.usedPercent = json::strictDouble(value, "used_percent"),
            .windowMinutes = strictIntWithin(value, "window_minutes"),
            .resetsAt = json::strictDouble(value, "resets_at")};
}

CodexTokenCount::RateLimits rateLimits(const Json& value) {
    return {.limitID = json::strictString(value, "limit_id"),
            .primary = json::strictMember<CodexTokenCount::Window>(value, "primary", tokenWindow),
            .secondary = json::strictMember<CodexTokenCount::Window>(value, "secondary", tokenWindow),
            .planType = json::strictString(value, "plan_type")};
}

CodexTokenCount::Info::Usage tokenUsage(const Json& value) {
    return {.inputTokens = json::strictInt(value, "input_tokens"),
            .cachedInputTokens = json::strictInt(value, "cached_input_tokens"),
            .outputTokens = json::strictInt(value, "output_tokens"),
            .reasoningOutputTokens = json::strictInt(value, "reasoning_output_tokens")};
}

CodexTokenCount::Info tokenInfo(const Json& value) {
    return {.totalTokenUsage = json::strictMember<CodexTokenCount::Info::Usage>(value, "total_token_usage", tokenUsage)};
}

CodexTokenCount::Payload tokenPayload(const Json& value) {
    return {.type = json::strictString(value, "type"),
            .rateLimits = json::strictMember<CodexTokenCount::RateLimits>(value, "rate_limits", rateLimits),
            .info = json::strictMember<CodexTokenCount::Info>(value, "info", tokenInfo)};
}

std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const auto& text : texts) {
        // Compares addresses rather than values, so that equal texts are still separated: "a" and
        // "a" give "a\na". An empty list gives an empty string, and front() is never reached for
        // it.
        if (&text != &texts.front()) result += '\n';
        result += text;
    }
    return result;
}

}  // namespace

// A string such as "cli" becomes named, and {"subagent": {...}} becomes structured with the kind
// "subagent". Null, a number, an array or an empty object is unrecognised rather than an error.
CodexSessionMeta::Source CodexSessionMeta::Source::fromJson(const Json& value) {
    if (value.is_string()) return named(value.get<std::string>());
    // nlohmann keeps an object's members in byte order of their keys: the first is the smallest.
    if (value.is_object() && !value.empty()) return structured(value.begin().key());
    return unrecognised();
}

// True for the object form alone: a source that is the plain string "subagent" is named, not
// structured, and gives false.
bool CodexSessionMeta::Source::isStructured(std::string_view kind) const {
    const auto* structured = std::get_if<Structured>(&value);
    return structured && structured->kind == kind;
}

CodexSessionMeta CodexSessionMeta::fromJson(const Json& line) {
    requireObject(line, "a rollout line");
    return {.type = json::strictString(line, "type"),
            .timestamp = json::strictString(line, "timestamp"),
            .payload = json::strictMember<Payload>(line, "payload", sessionMetaPayload)};
}

bool CodexSessionMeta::isSubagentThread() const {
    if (!payload) return false;
    // A parent thread id settles it whatever the source says, so a thread with the source "cli"
    // and a parent still counts as a sub-agent's.
    if (payload->parent_thread_id) return true;
    return payload->source && payload->source->isStructured("subagent");
}

// Joins the "text" parts of a user's message with line breaks and passes over parts of other
// types. None covers an item of another type, missing content and a joined text that is empty, so
// a caller never receives an empty prompt.
std::optional<std::string> CodexEventRecord::Payload::Item::text() const {
    if (type != "UserMessage") return std::nullopt;
    std::vector<std::string> texts;
    if (content) {
        for (const auto& part : *content) {
            if (part.type == "text" && part.text) texts.push_back(*part.text);
        }
    }
    std::string result = joined(texts);
    if (result.empty()) return std::nullopt;
    return result;
}

CodexEventRecord CodexEventRecord::fromJson(const Json& line) {
    requireObject(line, "a rollout line");
    CodexEventRecord record{.type = json::strictString(line, "type"),
                            .timestamp = json::strictString(line, "timestamp"),
                            .payload = std::nullopt};
    // The payload is decoded for events alone. Other kinds of line carry payloads of other shapes,
    // which could fail the strict readers and lose the line's type and timestamp.
    if (record.type == "event_msg") {
        record.payload = json::strictMember<Payload>(line, "payload", eventPayload);
    }
    return record;
}

// Builds the same kind of record as fromJson, but from the raw line and without building members
// it does not need. A line that will not read or has a wrongly typed member gives none, where
// fromJson would throw.
std::optional<CodexEventRecord> CodexEventRecord::fromMembers(std::string_view line, std::size_t mostStringBytes) {
    static constexpr std::array<std::string_view, 2> members{"type", "timestamp"};
    // Most of a rollout's bytes: built only for the kind of line that reads it.
    static constexpr std::array<std::string_view, 1> later{"payload"};
    CodexEventRecord record;
    bool typed = true;
    // Each member met replaces what one of its name set before: of a key given twice the last counts.
    const json::MemberHandler onMember = [&](std::size_t member, json::MemberValue& value) {
        // The index follows the order of the members array, 0 for "type" and 1 for "timestamp", so
        // a change to that array must be matched here.
        std::optional<std::string>& text = member == 0 ? record.type : record.timestamp;
        text = value.takenString();
        // Null counts as absent, but any other value that is not a string marks the line as
        // failed. The mark stays even if a later duplicate of the key holds a string.
        if (!text && !value.isNull()) typed = false;
    };
    // Codex writes a line's type before its payload: an event's payload is then built as it is met.
    const json::BuildsLaterNow buildsNow = [&record](std::string_view) { return record.type == "event_msg"; };
    thread_local std::vector<json::UnbuiltMember> unbuilt;
    if (json::readMembersOnDemand(line, members, later, onMember, unbuilt, mostStringBytes, buildsNow) !=
            json::OnDemandVerdict::read ||
        !typed) {
        return std::nullopt;
    }
    // The type is tested again now that the whole line has been read: it may have come after the
    // payload, or a second "type" may have replaced the first. A line that is not an event, or has
    // no payload, is complete as it stands.
    if (record.type != "event_msg" || unbuilt.empty()) return record;
    Json value;
    if (!json::builtMember(line, unbuilt.front(), value, mostStringBytes)) return std::nullopt;
    // A null payload is the same as none and keeps the record, while a payload of any other
    // non-object type fails the line.
    if (value.is_null()) return record;
    if (!value.is_object()) return std::nullopt;
    try {
        record.payload = eventPayload(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return record;
}

CodexPreviewRecord CodexPreviewRecord::fromJson(const Json& line) {
    requireObject(line, "a rollout line");
    return {.type = json::strictString(line, "type"),
            .timestamp = json::strictString(line, "timestamp"),
            .payload = json::strictMember<Payload>(line, "payload", previewPayload)};
}

// Needs a "response_item" line whose payload is a "message" by "user" or "assistant". Any other
// role gives none, so such a message is not shown as either side's turn.
std::optional<ConversationTurn::Role> CodexPreviewRecord::role() const {
    if (type != "response_item" || !payload || payload->type != "message") return std::nullopt;
    if (payload->role == "user") return ConversationTurn::Role::user;
    if (payload->role == "assistant") return ConversationTurn::Role::assistant;
    return std::nullopt;
}

std::optional<std::string> CodexPreviewRecord::text() const {
    std::vector<std::string> texts;
    if (payload && payload->content) {
        for (const auto& block : *payload->content) {
            // Both block types are taken whatever the role, so text() does not tell who spoke;
            // role() does.
            if ((block.type == "input_text" || block.type == "output_text") && block.text) {
                texts.push_back(*block.text);
            }
        }
    }
    return asTurnText(joined(texts));
}

bool CodexPreviewRecord::isInjected(std::string_view text) {
    const std::string trimmed = text::trimmed(text);
    // A quick way out for ordinary text, made after trimming so that leading blanks do not hide an
    // envelope. It also means that an entry of injectedEnvelopes must begin with "<" to ever
    // match. "is a < b" is not injected, since its "<" is not first.
    if (!trimmed.starts_with('<')) return false;
    for (std::string_view envelope : injectedEnvelopes) {
        if (trimmed.starts_with(envelope)) return true;
    }
    return false;
}

// Succeeds even when members are missing, so a caller must check the id and the name before using
// them.
CodexIndexRecord CodexIndexRecord::fromJson(const Json& line) {
    requireObject(line, "an index line");
    return {.id = json::strictString(line, "id"),
            .thread_name = json::strictString(line, "thread_name"),
            .updated_at = json::strictString(line, "updated_at")};
}

// The line's own type is not kept and the payload is decoded whatever it is, so the payload's type
// is what tells a token count from another event.
CodexTokenCount CodexTokenCount::fromJson(const Json& line) {
    requireObject(line, "a rollout line");
    return {.timestamp = json::strictString(line, "timestamp"),
            .payload = json::strictMember<Payload>(line, "payload", tokenPayload)};
}

std::optional<Date> CodexDates::date(std::string_view iso8601) {
    return dateformat::dateFromISO8601(iso8601);
}

// Judges by the named form alone, with exact spelling: "cli" and "vscode" are interactive and
// "exec" is automated. A structured source such as {"subagent": {...}} gives unknown, as does a
// missing one, so sub-agents have to be told by isSubagentThread().
SessionOrigin sessionOrigin(const std::optional<CodexSessionMeta::Source>& codexSource) {
    if (!codexSource) return SessionOrigin::unknown;
    const auto* named = std::get_if<CodexSessionMeta::Source::Named>(&codexSource->value);
    if (!named) return SessionOrigin::unknown;
    if (named->text == "cli" || named->text == "vscode") return SessionOrigin::interactive;
    if (named->text == "exec") return SessionOrigin::automated;
    return SessionOrigin::unknown;
}

}  // namespace kestrow
