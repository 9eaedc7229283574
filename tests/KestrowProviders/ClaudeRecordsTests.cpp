#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

template <class Record>
std::optional<Record> decoded(std::string_view line) {
    const auto json = json::parse(line);
    if (!json) return std::nullopt;
    try {
        return Record::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct LineCase {
    const char* line;
    bool decodes;
};

TEST(ClaudeRecordsTest, HistoryMembersAndPastesAreStrict) {
    const LineCase cases[] = {
        {R"({"display":"a","timestamp":1740823200000,"project":"/p","sessionId":"s"})", true},
        {R"({"display":"a","timestamp":"2025-03-01"})", false},
        {R"({"display":5})", false},
        {R"({"pastedContents":{"1":{"id":"1","content":"a"}}})", false},
        {R"({"pastedContents":{"1":{"id":1,"content":7}}})", false},
        {R"({"pastedContents":{"1":"inline"}})", false},
        {R"({"pastedContents":[]})", false},
        {R"({"display":null,"pastedContents":null,"unknown":[1]})", true},
        {R"(["display"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded<ClaudeHistoryRecord>(c.line).has_value(), c.decodes) << c.line;
}

TEST(ClaudeRecordsTest, PastesAreNumberedByIdOrKeyAndResolvedByHash) {
    const auto record = decoded<ClaudeHistoryRecord>(
        R"({"pastedContents":{"1":{"content":"a"},"x":{"content":"b"},"7":{"id":2,"contentHash":"h"},"+9":{"type":"text"},"-3":{"content":"minus"}}})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pastes([](const std::string& hash) -> std::optional<std::string> {
        return hash == "h" ? std::optional<std::string>("c") : std::nullopt;
    }),
              (std::map<std::int64_t, std::string>{{-3, "minus"}, {1, "a"}, {2, "c"}}));
    EXPECT_EQ(record->pastes([](const std::string&) { return std::optional<std::string>(); }),
              (std::map<std::int64_t, std::string>{{-3, "minus"}, {1, "a"}}));
}

TEST(ClaudeRecordsTest, TranscriptMembersAreStrictOrLenientAsTheyMatter) {
    const LineCase cases[] = {
        {R"({"type":"assistant","version":3,"timestamp":"not a date","content":1,"operation":[],"reason":{}})", true},
        {R"({"type":"user","cwd":42})", false},
        {R"({"type":"user","isMeta":"true"})", false},
        {R"({"type":"custom-title","customTitle":7})", false},
        {R"({"type":"user","message":"text"})", false},
        {R"({"type":"assistant","message":"text"})", true},
        {R"({"type":"user","message":{"content":5},"toolUseResult":"plain text"})", true},
        {R"({"type":"user","message":{"content":[{"type":"text","text":"a","is_error":"yes"}]}})", true},
        {R"({"type":7})", false},
        {R"("user")", false},
        {R"({"type":"user","cwd":null,"isMeta":null,"aiTitle":null,"message":null,"toolUseResult":null})", true},
        {R"({"isSidechain":1,"type":"assistant"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded<ClaudeTranscriptRecord>(c.line).has_value(), c.decodes) << c.line;

    // A person's message is read wherever the line places it, before its type too.
    const auto messageFirst = decoded<ClaudeTranscriptRecord>(R"({"message":{"content":"hi"},"cwd":"/w","type":"user"})");
    ASSERT_TRUE(messageFirst && messageFirst->message);
    EXPECT_EQ(messageFirst->message->content->typedText(), "hi");
    EXPECT_EQ(messageFirst->cwd, "/w");
    const auto nulls = decoded<ClaudeTranscriptRecord>(R"({"type":"user","cwd":null,"message":null})");
    EXPECT_FALSE(nulls->cwd);
    EXPECT_FALSE(nulls->message);

    const auto assistant = decoded<ClaudeTranscriptRecord>(R"({"type":"assistant","message":"text","version":3})");
    EXPECT_FALSE(assistant->message);
    EXPECT_FALSE(assistant->version);
    const auto lenient = decoded<ClaudeTranscriptRecord>(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":"yes"}]}})");
    EXPECT_FALSE(lenient->message->content->blocks()->front().isError);
    EXPECT_EQ(lenient->message->content->blocks()->front().toolUseID, "t");
}

// The record read straight from a line's members is the one its parse gives, through the reader's
// decoding; where it declines, the parse decides.
TEST(ClaudeRecordsTest, RecordsReadFromTheMembersAreTheParsedOnes) {
    const std::string longText(ClaudeTranscriptRecord::mostStringBytes + 70 * 1024, 'x');
    struct MembersCase {
        std::string line;
        bool readFromMembers;
    };
    const MembersCase cases[] = {
        {R"({"type":"user","cwd":"/w","sessionId":"s","gitBranch":"main","timestamp":"2025-03-01T10:00:00.5Z","entrypoint":"cli","message":{"role":"user","content":"hi \"there\" \u00e9"},"version":"2.1"})", true},
        {R"({"message":{"content":[{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"t","is_error":true}]},"toolUseResult":{"url":"u","title":"T"},"type":"user","isSidechain":false,"isMeta":null})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"long"}]},"timestamp":"not a date","version":3})", true},
        {R"({"type":"user","cwd":"/a","cwd":"/b","timestamp":"2025-03-01T10:00:00Z","timestamp":null})", true},
        {R"({"type":"queue-operation","operation":"remove","reason":"absorbed_mid_turn","content":"queued","unknown":[1,{"a":null}]})", true},
        {R"({"type":"ai-title","aiTitle":"T","customTitle":null,"bridgeSessionId":"b","isCompactSummary":true})", true},
        {R"({"type":"user","message":null,"toolUseResult":null})", true},
        {R"({"type":"user","message":{"content":"not read"},"type":"assistant"})", true},
        {R"({"type":"user","message":"not read","type":"assistant"})", true},
        {R"({"type":"assistant","message":"text"})", true},
        {R"({"type":"user","message":{"content":")" + longText + R"("}})", true},
        {R"({"type":"user","cwd":")" + longText + R"("})", true},
        {R"({"type":"user","message":{"content":5},"toolUseResult":"plain text"})", true},
        {R"({"type":"user","cwd":42})", false},
        {R"({"type":"user","cwd":42,"cwd":"/w"})", false},
        {R"({"type":"user","isMeta":"true"})", false},
        {R"({"type":7})", false},
        {R"({"type":"user","message":"text"})", false},
        {R"({"type":"user","message":[1]})", false},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Artifact"}]}})", false},
        {R"({"type":"user","message":{"content":"lone \ud800"}})", false},
        {"{\"type\":\"user\",\"cwd\":\"\xff\"}", false},
        {R"(["type","user"])", false},
        {R"({"type":"user"} {"type":"user"})", false},
        {R"({"type":"user","n":123456789012345678901234567890})", false},
        {R"({"type":"user",)", false},
        {R"("user")", false},
    };
    for (const auto& c : cases) {
        TolerantDecoder decoder;
        const std::optional<ClaudeTranscriptRecord> parsed = decoder.decode<ClaudeTranscriptRecord>(c.line);
        const std::optional<ClaudeTranscriptRecord> direct = ClaudeTranscriptRecord::fromMembers(c.line);
        EXPECT_EQ(direct.has_value(), c.readFromMembers) << c.line;
        if (direct) {
            EXPECT_EQ(direct, parsed) << c.line;
        }
    }
}

TEST(ClaudeRecordsTest, ContentGivesTypedTextAndImages) {
    struct Case {
        const char* content;
        std::optional<std::string> typedText;
        bool imageOnly;
        std::size_t blocks;  // when it decodes to blocks
    };
    const Case cases[] = {
        {R"("  as typed ")", "  as typed ", false, 0},
        {R"("")", "", false, 0},
        {R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])", "a\nb", false, 3},
        {R"([{"type":"image"},{"type":"image"}])", std::nullopt, true, 2},
        {R"([{"type":"image"},{"text":"no type"}])", std::nullopt, false, 2},
        {R"([{"type":"text","text":""}])", std::nullopt, false, 1},
        {R"([])", std::nullopt, false, 0},
        {R"(12)", std::nullopt, false, 0},
        {R"([{"type":"text","text":3},{"type":"image"}])", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        const auto content = ClaudeTranscriptRecord::Content::fromJson(*json::parse(c.content));
        EXPECT_EQ(content.typedText(), c.typedText) << c.content;
        EXPECT_EQ(content.isImageOnly(), c.imageOnly) << c.content;
        if (content.blocks()) {
            EXPECT_EQ(content.blocks()->size(), c.blocks) << c.content;
        }
    }
}

TEST(ClaudeRecordsTest, TypedUserRecordsAndClearCommands) {
    struct Case {
        const char* line;
        bool typed;
        bool clear;
    };
    const Case cases[] = {
        {R"({"type":"user","message":{"content":"hi"}})", true, false},
        {R"({"type":"user","isMeta":false,"isSidechain":false,"message":{"content":"hi"}})", true, false},
        {R"({"type":"user","isMeta":true,"message":{"content":"hi"}})", false, false},
        {R"({"type":"user","isCompactSummary":true})", false, false},
        {R"({"type":"user","message":{"content":"  <command-name>/clear</command-name><command-args></command-args>"}})", true, true},
        {R"({"type":"user","message":{"content":[{"type":"text","text":"<command-name>/clear</command-name>"}]}})", true, true},
        {R"({"type":"user","message":{"content":"<command-name>/compact</command-name>"}})", true, false},
        {R"({"type":"assistant","message":{"content":"<command-name>/clear</command-name>"}})", false, false},
    };
    for (const auto& c : cases) {
        const auto record = decoded<ClaudeTranscriptRecord>(c.line);
        ASSERT_TRUE(record) << c.line;
        EXPECT_EQ(record->isTypedUserRecord(), c.typed) << c.line;
        EXPECT_EQ(record->isClearCommand(), c.clear) << c.line;
    }
}

TEST(ClaudeRecordsTest, TimestampsWithAndWithoutFractionParse) {
    const auto whole = ClaudeTranscriptRecord::date("2025-03-01T10:00:00Z");
    const auto fraction = ClaudeTranscriptRecord::date("2025-03-01T10:00:00.250Z");
    ASSERT_TRUE(whole);
    ASSERT_TRUE(fraction);
    EXPECT_EQ(*fraction - *whole, std::chrono::milliseconds(250));
    EXPECT_EQ(*whole, dateFromSecondsSince1970(1'740'823'200));
    EXPECT_FALSE(ClaudeTranscriptRecord::date("yesterday"));
    const auto record = decoded<ClaudeTranscriptRecord>(R"({"type":"user","timestamp":"yesterday"})");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->timestamp);
}

TEST(ClaudeRecordsTest, PreviewRecordsReadTheMessageOfEveryTypeAndGiveRoles) {
    EXPECT_FALSE(decoded<ClaudePreviewRecord>(R"({"type":"assistant","message":"text"})"));
    EXPECT_FALSE(decoded<ClaudePreviewRecord>(R"({"type":"user","message":"text"})"));
    struct Case {
        const char* line;
        std::optional<ConversationTurn::Role> role;
    };
    const Case cases[] = {
        {R"({"type":"user"})", ConversationTurn::Role::user},
        {R"({"type":"assistant"})", ConversationTurn::Role::assistant},
        {R"({"type":"assistant","isSidechain":true})", std::nullopt},
        {R"({"type":"user","isMeta":true})", std::nullopt},
        {R"({"type":"user","isCompactSummary":true})", std::nullopt},
        {R"({"type":"system"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded<ClaudePreviewRecord>(c.line)->role(), c.role) << c.line;
}

TEST(ClaudeRecordsTest, InjectedTextsAreTheAgentsTags) {
    EXPECT_TRUE(ClaudePreviewRecord::isInjected("  \n<system-reminder priority=\"high\">x</system-reminder>"));
    EXPECT_TRUE(ClaudePreviewRecord::isInjected("<command-name>/model</command-name>"));
    EXPECT_TRUE(ClaudePreviewRecord::isInjected("<agent-message from=\"a\">"));
    EXPECT_FALSE(ClaudePreviewRecord::isInjected("<div>markup</div>"));
    EXPECT_FALSE(ClaudePreviewRecord::isInjected("see <task-notification>"));
    EXPECT_FALSE(ClaudePreviewRecord::isInjected("<TASK-NOTIFICATION>"));
}

TEST(ClaudeRecordsTest, EntrypointsGiveOrigins) {
    const std::pair<std::optional<std::string>, SessionOrigin> cases[] = {
        {std::nullopt, SessionOrigin::unknown},      {"cli", SessionOrigin::interactive}, {"cli-x", SessionOrigin::unknown},
        {"sdk-ts", SessionOrigin::automated},         {"SDK-ts", SessionOrigin::unknown},  {"", SessionOrigin::unknown},
    };
    for (const auto& [entrypoint, origin] : cases) {
        EXPECT_EQ(sessionOriginFromClaudeEntrypoint(entrypoint), origin) << entrypoint.value_or("(none)");
    }
}

TEST(ClaudeRecordsTest, RecordKindReadsOnlyTheType) {
    const auto kind = decoded<ClaudeRecordKind>(R"({"type":"user","cwd":42})");
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->type, "user");
    EXPECT_FALSE(decoded<ClaudeRecordKind>(R"({"type":1})"));
}

}  // namespace
}  // namespace kestrow
