/*
 * Decodes single lines of Claude Code's history and transcripts into typed records. A transcript
 * line has two ways in: `fromMembers` works on the raw text and gives up with none, while
 * `fromJson` works on the parsed line and throws with a reason. Both pass the simple members
 * through `MemberDecoding`, so a change to a member's rule there reaches both. The message and the
 * tool result are held back until the line's type is known. The preview and kind records are
 * smaller readings of an already parsed line.
 */
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"

#include "KestrowBase/DateFormat.h"
#include "KestrowBase/JsonOnDemand.h"
#include "KestrowBase/Text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kestrow {

namespace {

void requireObject(const Json& line) {
    if (!line.is_object()) throw json::JsonError("a record is not an object");
}

// A member that is present and not null.
const Json* presentMember(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// A missing date and a text that is no date come out the same, so a bad timestamp does not cost
// the line.
std::optional<Date> lenientDate(const Json& line, std::string_view key) {
    const auto text = json::optionalString(line, key);
    if (!text) return std::nullopt;
    return ClaudeTranscriptRecord::date(*text);
}

// A decimal integer: an optional sign, one or more ASCII digits, within 64 signed bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // "+12" is passed on as "12" and "-12" as it stands. "+-5" has already failed the digit check,
    // since only one sign is removed. `text` cannot be empty here because `digits` is not.
    const std::string_view number = text.front() == '+' ? digits : text;  // from_chars takes "-" only
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // With only digits left, this catches the range: "9223372036854775808" gives none and is not
    // clamped.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Nothing in this file catches what this throws, so one malformed block fails the whole history
// line. `blockFromJson` differs: its errors are caught in `Content::fromJson`.
ClaudeHistoryRecord::Paste pasteFromJson(const Json& value) {
    if (!value.is_object()) throw json::JsonError("a pasted block is not an object");
    return ClaudeHistoryRecord::Paste{.id = json::strictInt(value, "id"),
                                      .type = json::strictString(value, "type"),
                                      .content = json::strictString(value, "content"),
                                      .contentHash = json::strictString(value, "contentHash")};
}

ClaudeTranscriptRecord::Block blockFromJson(const Json& value) {
    if (!value.is_object()) throw json::JsonError("a content block is not an object");
    return ClaudeTranscriptRecord::Block{.type = json::strictString(value, "type"),
                                         .text = json::strictString(value, "text"),
                                         .toolUseID = json::optionalString(value, "tool_use_id"),
                                         .isError = json::optionalBool(value, "is_error")};
}

// Three outcomes must stay apart: a message that is no object throws, missing or null content
// gives none, and content of an unexpected type gives an empty list of blocks.
std::optional<ClaudeTranscriptRecord::Content> contentOfMessage(const Json& message) {
    if (!message.is_object()) throw json::JsonError("\"message\" is not an object");
    const Json* content = presentMember(message, "content");
    if (content == nullptr) return std::nullopt;
    return ClaudeTranscriptRecord::Content::fromJson(*content);
}

enum class Strictness { strict, lenient };

// Two entries lack the closing ">" so that a tag with attributes after its name matches as well.
// The entries are compared with text that is already trimmed, so each must begin with "<".
constexpr std::array<std::string_view, 9> injectedPrefixes{
    "<task-notification>", "<local-command-caveat>", "<local-command-stdout>",
    "<command-name>",      "<command-message>",      "<bash-input>",
    "<bash-stdout>",       "<system-reminder",       "<agent-message",
};

}  // namespace

// MARK: history

ClaudeHistoryRecord ClaudeHistoryRecord::fromJson(const Json& line) {
    requireObject(line);
    ClaudeHistoryRecord record;
    record.display = json::strictString(line, "display");
    record.project = json::strictString(line, "project");
    record.sessionId = json::strictString(line, "sessionId");
    record.timestamp = json::strictDouble(line, "timestamp");
    // An empty object still sets `pastedContents`, to an empty list; only an absent one leaves it
    // unset.
    if (const Json* pasted = json::strictObject(line, "pastedContents")) {
        record.pastedContents.emplace();
        for (const auto& [key, value] : pasted->items()) {
            record.pastedContents->emplace_back(key, pasteFromJson(value));
        }
    }
    return record;
}

std::map<std::int64_t, std::string> ClaudeHistoryRecord::pastes(
    const std::function<std::optional<std::string>(const std::string&)>& resolve) const {
    std::map<std::int64_t, std::string> texts;
    if (!pastedContents) return texts;
    for (const auto& [key, paste] : *pastedContents) {
        // The block's own id wins over its key: key "3" with id 7 is number 7, and without an id
        // it is 3. A key such as "a" without an id leaves the block out.
        const std::optional<std::int64_t> number = paste.id ? paste.id : decimalInteger(key);
        if (!number) continue;
        // Inline content wins, and `resolve` is asked only when there is none. A later block with
        // the same number replaces the earlier text, but a hash that resolves to nothing leaves
        // the earlier text in place.
        if (paste.content) {
            texts.insert_or_assign(*number, *paste.content);
        } else if (paste.contentHash) {
            if (auto text = resolve(*paste.contentHash)) texts.insert_or_assign(*number, std::move(*text));
        }
    }
    return texts;
}

// MARK: transcript

ClaudeTranscriptRecord::Content ClaudeTranscriptRecord::Content::fromJson(const Json& value) {
    if (value.is_string()) return ofText(value.get<std::string>());
    std::vector<Block> blocks;
    if (!value.is_array()) return ofBlocks({});
    blocks.reserve(value.size());
    // One bad element discards the blocks decoded before it: a good text block followed by the
    // number 5 gives no blocks at all, so callers never see part of a list.
    try {
        for (const Json& element : value) blocks.push_back(blockFromJson(element));
    } catch (const json::JsonError&) {
        return ofBlocks({});
    }
    return ofBlocks(std::move(blocks));
}

std::optional<std::string> ClaudeTranscriptRecord::Content::typedText() const {
    // A plain text is returned even when empty, unlike an empty result from blocks.
    if (const std::string* plain = text()) return *plain;
    std::string joined;
    // A flag is used because `joined` may still be empty after a first block: the texts "" and "b"
    // give "\nb". Blocks "a", an image and "b" give "a\nb".
    bool first = true;
    for (const Block& block : *blocks()) {
        if (block.type != "text" || !block.text) continue;
        if (!first) joined += '\n';
        joined += *block.text;
        first = false;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

bool ClaudeTranscriptRecord::Content::isImageOnly() const {
    const std::vector<Block>* list = blocks();
    // Without this test an empty list would pass the loop and count as images, and content that
    // failed to decode is such a list. A block with no type fails the comparison below.
    if (list == nullptr || list->empty()) return false;
    for (const Block& block : *list) {
        if (block.type != "image") return false;
    }
    return true;
}

// Shares `contentOfMessage` with the preview record, so both read content by the same rules.
ClaudeTranscriptRecord::Message ClaudeTranscriptRecord::Message::fromJson(const Json& value) {
    return Message{.content = contentOfMessage(value)};
}

namespace {

// The place of each member in ClaudeTranscriptRecord::members, as fromMembers is handed them.
enum TranscriptMember : std::size_t {
    typeMember, versionMember, sessionIdMember, cwdMember, gitBranchMember, timestampMember, entrypointMember,
    isSidechainMember, isMetaMember, isCompactSummaryMember, aiTitleMember, customTitleMember, bridgeSessionIdMember,
    contentMember, operationMember, reasonMember,
};
// Ties each place to its name at compile time; reordering `members` alone would otherwise put
// values into the wrong fields. A new name is not noticed here: it also needs an enumerator, a
// line in this check and a case in `take`.
static_assert(ClaudeTranscriptRecord::members[typeMember] == "type" &&
              ClaudeTranscriptRecord::members[versionMember] == "version" &&
              ClaudeTranscriptRecord::members[sessionIdMember] == "sessionId" &&
              ClaudeTranscriptRecord::members[cwdMember] == "cwd" &&
              ClaudeTranscriptRecord::members[gitBranchMember] == "gitBranch" &&
              ClaudeTranscriptRecord::members[timestampMember] == "timestamp" &&
              ClaudeTranscriptRecord::members[entrypointMember] == "entrypoint" &&
              ClaudeTranscriptRecord::members[isSidechainMember] == "isSidechain" &&
              ClaudeTranscriptRecord::members[isMetaMember] == "isMeta" &&
              ClaudeTranscriptRecord::members[isCompactSummaryMember] == "isCompactSummary" &&
              ClaudeTranscriptRecord::members[aiTitleMember] == "aiTitle" &&
              ClaudeTranscriptRecord::members[customTitleMember] == "customTitle" &&
              ClaudeTranscriptRecord::members[bridgeSessionIdMember] == "bridgeSessionId" &&
              ClaudeTranscriptRecord::members[contentMember] == "content" &&
              ClaudeTranscriptRecord::members[operationMember] == "operation" &&
              ClaudeTranscriptRecord::members[reasonMember] == "reason");

// Fills a record from its members as they are handed over, each one met replacing what the one
// of its name before set (of a key given twice the last counts, as in a parsed object). A
// member of a type that fails the record marks it untyped.
class MemberDecoding {
public:
    explicit MemberDecoding(ClaudeTranscriptRecord& record) : record_(record) {}

    bool isTyped() const { return typed_; }

    // `value` is a json::MemberValue as the on-demand reading hands it over, or a parsed Json.
    template <class Value>
    void take(std::size_t member, Value& value) {
        // Remembered so that a type error found further down can name the member.
        current_ = member;
        switch (static_cast<TranscriptMember>(member)) {
        case typeMember: record_.type = text(value, Strictness::strict); break;
        case versionMember: record_.version = text(value, Strictness::lenient); break;
        case sessionIdMember: record_.sessionId = text(value, Strictness::strict); break;
        case cwdMember: record_.cwd = text(value, Strictness::strict); break;
        case gitBranchMember: record_.gitBranch = text(value, Strictness::strict); break;
        case timestampMember: {
            const auto iso = text(value, Strictness::lenient);
            // Assigned even when there is no date, so a repeated key with an unreadable time
            // clears the earlier one.
            record_.timestamp = iso ? ClaudeTranscriptRecord::date(*iso) : std::nullopt;
            break;
        }
        case entrypointMember: record_.entrypoint = text(value, Strictness::strict); break;
        case isSidechainMember: record_.isSidechain = truth(value); break;
        case isMetaMember: record_.isMeta = truth(value); break;
        case isCompactSummaryMember: record_.isCompactSummary = truth(value); break;
        case aiTitleMember: record_.aiTitle = text(value, Strictness::strict); break;
        case customTitleMember: record_.customTitle = text(value, Strictness::strict); break;
        case bridgeSessionIdMember: record_.bridgeSessionId = text(value, Strictness::strict); break;
        case contentMember: record_.content = text(value, Strictness::lenient); break;
        case operationMember: record_.operation = text(value, Strictness::lenient); break;
        case reasonMember: record_.reason = text(value, Strictness::lenient); break;
        }
    }

    // Why the record is untyped: the first member of a type that fails it.
    const std::optional<std::string>& untypedBecause() const { return untypedBecause_; }

private:
    // A member's text, absent when null; of another type it fails the record (strict) or reads
    // as absent (lenient), as json::strictString and json::optionalString read it.
    std::optional<std::string> text(json::MemberValue& value, Strictness strictness) {
        if (auto taken = value.takenString()) return taken;
        return untypedUnless(value.isNull() || strictness == Strictness::lenient, "a string");
    }
    std::optional<std::string> text(const Json& value, Strictness strictness) {
        if (value.is_string()) return value.get_ref<const std::string&>();
        return untypedUnless(value.is_null() || strictness == Strictness::lenient, "a string");
    }

    // A strict member's boolean, absent when null.
    std::optional<bool> truth(const json::MemberValue& value) {
        // A value with nothing built cannot be a boolean, so it fails the record just as a number
        // would.
        if (!value.built) return untypedUnless(false, "a boolean");
        return truth(*value.built);
    }
    std::optional<bool> truth(const Json& value) {
        if (value.is_boolean()) return value.get<bool>();
        return untypedUnless(value.is_null(), "a boolean");
    }

    // Returns none whether or not the value fits, so callers can return the result directly. Only
    // the first misfit is recorded, for example "cwd" is not a string; later ones leave the reason
    // alone.
    std::nullopt_t untypedUnless(bool fits, const char* kind) {
        if (!fits && typed_) {
            typed_ = false;
            untypedBecause_ = "\"" + std::string(ClaudeTranscriptRecord::members[current_]) + "\" is not " + kind;
        }
        return std::nullopt;
    }

    ClaudeTranscriptRecord& record_;
    std::size_t current_ = 0;
    // Goes from true to false and never back. A key given first with a bad and then with a good
    // value therefore still makes `fromMembers` give up, and the parsed line, where the last value
    // counts, decides.
    bool typed_ = true;
    std::optional<std::string> untypedBecause_;
};

}  // namespace

ClaudeTranscriptRecord ClaudeTranscriptRecord::fromJson(const Json& line) {
    requireObject(line);
    ClaudeTranscriptRecord record;
    MemberDecoding decoding(record);
    // Only noted during the walk, because "type" may come after them in the line. Both point into
    // `line`, and a null value resets them to absent.
    const Json* message = nullptr;
    const Json* result = nullptr;
    // One walk over the members the line holds, rather than a lookup of every member it may
    // hold: this runs for every line the quick reading declines.
    for (auto member = line.begin(); member != line.end(); ++member) {
        const std::string_view key = member.key();
        const Json& value = member.value();
        if (key == "message") {
            message = value.is_null() ? nullptr : &value;
        } else if (key == "toolUseResult") {
            result = value.is_null() ? nullptr : &value;
        } else if (const auto known = std::ranges::find(members, key); known != members.end()) {
            decoding.take(static_cast<std::size_t>(known - members.begin()), value);
            // Checked after each member, so decoding stops at the first bad one and the exception
            // carries its reason.
            if (!decoding.isTyped()) throw json::JsonError(*decoding.untypedBecause());
        }
    }
    // Only a person's lines carry what the readers take from "message"; an assistant's message
    // (often the bulk of a transcript) is never looked at here.
    if (record.type == "user") {
        // A message that is no object throws here and fails the line; on a line of another type
        // the same value goes unnoticed.
        if (message) record.message = Message::fromJson(*message);
        if (result) record.toolUseResult = ClaudeToolUseResult::fromJson(*result);
    }
    return record;
}

// Tries to decode without a full parse. None means only that this way declined the line, not that
// the line is bad, so the caller must still go through the parse and `fromJson` before treating it
// as failed.
std::optional<ClaudeTranscriptRecord> ClaudeTranscriptRecord::fromMembers(std::string_view line) {
    ClaudeTranscriptRecord record;
    MemberDecoding decoding(record);
    const json::MemberHandler onMember = [&decoding](std::size_t member, json::MemberValue& value) {
        decoding.take(member, value);
    };
    // Claude Code writes a line's type before its message: a person's message is then built as
    // it is met, not noted and read again.
    const json::BuildsLaterNow buildsNow = [&record](std::string_view) { return record.type == "user"; };
    // Scratch space kept per thread, so its storage can serve the next line and threads do not
    // share it.
    thread_local std::vector<json::UnbuiltMember> unbuilt;
    if (json::readMembersOnDemand(line, members, laterMembers, onMember, unbuilt, mostStringBytes, buildsNow) !=
            json::OnDemandVerdict::read ||
        !decoding.isTyped()) {
        return std::nullopt;
    }
    if (record.type == "assistant" && ClaudeArtifactCalls::mayName(line)) return std::nullopt;
    // As fromJson: only a person's lines have their message and tool result read.
    if (record.type != "user") return record;
    for (json::UnbuiltMember& member : unbuilt) {
        Json value;
        // Any failure from here on gives up the whole record, so a record without its message is
        // never passed off as complete.
        if (!json::builtMember(line, member, value, mostStringBytes)) return std::nullopt;
        if (value.is_null()) continue;
        try {
            if (member.name == "message") {
                record.message = Message::fromJson(value);
            } else {
                record.toolUseResult = ClaudeToolUseResult::fromJson(value);
            }
        } catch (const std::exception&) {
            // The reason is dropped because `fromJson` meets the same value after the parse and
            // can report it.
            return std::nullopt;
        }
    }
    return record;
}

bool ClaudeTranscriptRecord::readsLater(const Json& kept, std::string_view line) {
    // Read leniently, so a type that is not a string answers false here and is left for `fromJson`
    // to report. The test for assistant lines has to match the one in `fromMembers`, which
    // declines exactly those lines so that their message can be looked at.
    const std::optional<std::string> type = json::optionalString(kept, "type");
    return type == "user" || (type == "assistant" && ClaudeArtifactCalls::mayName(line));
}

bool ClaudeTranscriptRecord::isTypedUserRecord() const {
    // Comparing with true lets an absent flag count as not set: a line with only the type "user"
    // passes.
    return type == "user" && isSidechain != true && isMeta != true && isCompactSummary != true;
}

bool ClaudeTranscriptRecord::isClearCommand() const {
    if (type != "user" || !message || !message->content) return false;
    const auto typed = message->content->typedText();
    if (!typed) return false;
    // Only the beginning is compared, so whatever follows the tag, such as further tags, does not
    // matter.
    return text::trimmed(*typed).starts_with("<command-name>/clear</command-name>");
}

// Transcript records and previews both get their times through here, so they accept the same
// formats.
std::optional<Date> ClaudeTranscriptRecord::date(std::string_view iso8601) {
    return dateformat::dateFromISO8601(iso8601);
}

// MARK: preview and kind

ClaudePreviewRecord ClaudePreviewRecord::fromJson(const Json& line) {
    requireObject(line);
    ClaudePreviewRecord record;
    record.type = json::strictString(line, "type");
    record.isSidechain = json::strictBool(line, "isSidechain");
    record.isMeta = json::strictBool(line, "isMeta");
    record.isCompactSummary = json::strictBool(line, "isCompactSummary");
    record.timestamp = lenientDate(line, "timestamp");
    // Read whatever the type is. An assistant's line whose message is no object therefore throws
    // here, although `ClaudeTranscriptRecord::fromJson` accepts it.
    if (const Json* message = presentMember(line, "message")) record.message = Message{.content = contentOfMessage(*message)};
    return record;
}

std::optional<ConversationTurn::Role> ClaudePreviewRecord::role() const {
    // The flags are tested before the type, so an assistant's side-chain line has no role either.
    if (isSidechain == true || isMeta == true || isCompactSummary == true) return std::nullopt;
    if (type == "user") return ConversationTurn::Role::user;
    if (type == "assistant") return ConversationTurn::Role::assistant;
    return std::nullopt;
}

bool ClaudePreviewRecord::isInjected(std::string_view text) {
    const std::string trimmed = text::trimmed(text);
    // Spares ordinary text the walk over the prefixes. A tag counts only at the start: "
    // <bash-input>ls" is injected, "see <bash-input>" is not.
    if (!trimmed.starts_with('<')) return false;
    for (std::string_view prefix : injectedPrefixes) {
        if (trimmed.starts_with(prefix)) return true;
    }
    return false;
}

ClaudeRecordKind ClaudeRecordKind::fromJson(const Json& line) {
    requireObject(line);
    // Looks at no other member, so a line with type "user" and the number 5 as "cwd" still gives
    // its type here. It throws when the type itself is not a string.
    return ClaudeRecordKind{.type = json::strictString(line, "type")};
}

SessionOrigin sessionOriginFromClaudeEntrypoint(const std::optional<std::string>& entrypoint) {
    if (!entrypoint) return SessionOrigin::unknown;
    // "cli" must match in full, while "sdk-" is a prefix that includes the dash: "sdk-x" is
    // automated, but "sdk" and "cli-x" are unknown.
    if (*entrypoint == "cli") return SessionOrigin::interactive;
    if (entrypoint->starts_with("sdk-")) return SessionOrigin::automated;
    return SessionOrigin::unknown;
}

}  // namespace kestrow
