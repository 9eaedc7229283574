/*
 * Checks how single JSON lines from rollouts and from the session index become typed records, and
 * what a value of the wrong kind does to each of them. Most tests send a literal line through one
 * helper that parses and converts it, then look at the record's fields. The event record also has
 * a faster way in, straight from the line's members, which is held against the parsed result. The
 * last tests cover dates, thread names and token counts, which are built on those records.
 */
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "KestrowBase/JsonCutStrings.h"

#include <array>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Text that does not parse and a record that refuses one of its values both come back as nullopt,
// so the callers see a single kind of failure.
template <class Record>
std::optional<Record> decoded(std::string_view text) {
    auto json = json::parse(text);
    if (!json) return std::nullopt;
    try {
        return Record::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

using Source = CodexSessionMeta::Source;

TEST(CodexRecordsTests, SessionSourceDecodesToItsCaseAndOrigin) {
    struct Case {
        const char* source;
        std::optional<Source> expected;
        SessionOrigin origin;
    };
    // A string keeps its spelling, and the origin is matched exactly, so "CLI" is a named source
    // of unknown origin. An object is known by its alphabetically first key, so "alpha" wins over
    // "zeta" although it is written second. Numbers, arrays and an object without keys are
    // unrecognised but do not fail the line, and null is the same as no source.
    const Case cases[] = {
        {R"("exec")", Source::named("exec"), SessionOrigin::automated},
        {R"("cli")", Source::named("cli"), SessionOrigin::interactive},
        {R"("vscode")", Source::named("vscode"), SessionOrigin::interactive},
        {R"("CLI")", Source::named("CLI"), SessionOrigin::unknown},
        {R"({"subagent":{"kind":"helper"}})", Source::structured("subagent"), SessionOrigin::unknown},
        {R"({"zeta":1,"alpha":2})", Source::structured("alpha"), SessionOrigin::unknown},
        {R"({})", Source::unrecognised(), SessionOrigin::unknown},
        {R"(42)", Source::unrecognised(), SessionOrigin::unknown},
        {R"([1])", Source::unrecognised(), SessionOrigin::unknown},
        {R"(null)", std::nullopt, SessionOrigin::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto meta = decoded<CodexSessionMeta>(
            std::string(R"({"type":"session_meta","payload":{"id":"x","source":)") + c.source + "}}");
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->payload->source, c.expected);
        EXPECT_EQ(sessionOrigin(meta->payload->source), c.origin);
    }
    const auto withoutSource = decoded<CodexSessionMeta>(R"({"type":"session_meta","payload":{"id":"x"}})");
    ASSERT_TRUE(withoutSource);
    EXPECT_EQ(withoutSource->payload->source, std::nullopt);
}

TEST(CodexRecordsTests, WrongKindsFailOrDropAsEachRecordDeclares) {
    // A whole-line failure.
    EXPECT_FALSE(decoded<CodexSessionMeta>(R"({"type":"session_meta","payload":{"cwd":7}})"));
    EXPECT_FALSE(decoded<CodexSessionMeta>(R"({"type":"session_meta","payload":"text"})"));
    EXPECT_FALSE(decoded<CodexSessionMeta>(R"(["session_meta"])"));
    EXPECT_FALSE(decoded<CodexEventRecord>(R"({"type":"event_msg","payload":{"type":"user_message","message":{"a":1}}})"));
    EXPECT_FALSE(decoded<CodexEventRecord>(R"({"type":"event_msg","payload":[]})"));
    EXPECT_FALSE(decoded<CodexEventRecord>(R"({"type":"event_msg","timestamp":5,"payload":{}})"));
    // The preview record is strict about its content: one text of the wrong kind fails the whole
    // line, where the event record's item further down only loses what it holds.
    EXPECT_FALSE(decoded<CodexPreviewRecord>(
        R"({"type":"response_item","payload":{"type":"message","content":[{"type":"input_text","text":1}]}})"));
    EXPECT_FALSE(decoded<CodexIndexRecord>(R"({"id":"a","thread_name":"n","updated_at":17}})"));

    // The payload of any other line is never read.
    const auto response = decoded<CodexEventRecord>(R"({"type":"response_item","payload":"not an object"})");
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->payload);

    // A lenient item: another kind, or one bad part, only drops what it holds.
    const auto stringItem = decoded<CodexEventRecord>(R"({"type":"event_msg","payload":{"type":"item_completed","item":"x"}})");
    ASSERT_TRUE(stringItem);
    EXPECT_FALSE(stringItem->payload->item);
    // The first part is well formed, but the content is kept or dropped as a whole, so the bad
    // second part takes the text "a" with it. The item itself stays and has no text.
    const auto badPart = decoded<CodexEventRecord>(
        R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":"a"},{"type":"text","text":2}]}}})");
    ASSERT_TRUE(badPart && badPart->payload->item);
    EXPECT_FALSE(badPart->payload->item->content);
    EXPECT_EQ(badPart->payload->item->text(), std::nullopt);

    // An empty object is every record, with nothing in it.
    EXPECT_TRUE(decoded<CodexSessionMeta>("{}"));
    EXPECT_TRUE(decoded<CodexEventRecord>("{}"));
    EXPECT_TRUE(decoded<CodexPreviewRecord>("{}"));
    EXPECT_TRUE(decoded<CodexIndexRecord>("{}"));
}

// The record read straight from a line's members is the one its parse gives, its texts cut
// alike; where it declines, the parse decides.
TEST(CodexRecordsTests, EventRecordsReadFromTheMembersAreTheParsedOnes) {
    struct MembersCase {
        std::string line;
        // False means that the direct reader declines and leaves the line to the full parse. It
        // does not have to mean that the line is bad.
        bool readFromMembers;
    };
    // Where a member comes twice, the last one counts: the payload with "two" is the one read, and
    // a payload with a type of 7 does no harm once a later type makes the line a response_item.
    // Wrong kinds in an event_msg, a lone surrogate, an array around the object and text after it
    // are all declined.
    const MembersCase cases[] = {
        {R"({"timestamp":"2025-01-01T10:00:00Z","type":"event_msg","payload":{"type":"user_message","message":"a prompt longer than the cut \u00e9"}})", true},
        {R"({"payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":"hi"}]}},"type":"event_msg"})", true},
        {R"({"type":"response_item","payload":{"type":"message","content":[{"type":"output_text","text":"long"}]},"timestamp":null})", true},
        {R"({"type":"event_msg","payload":null,"type":"event_msg","timestamp":"a","timestamp":"b"})", true},
        {R"({"type":"response_item","payload":"text"})", true},
        {R"({"type":"event_msg","payload":{"type":7},"type":"response_item"})", true},
        {R"({"type":"event_msg","payload":{"type":"user_message","message":"one"},"payload":{"type":"user_message","message":"two"}})", true},
        {R"({"type":"event_msg","payload":"text"})", false},
        {R"({"type":"event_msg","payload":[1]})", false},
        {R"({"type":"event_msg","payload":{"type":7}})", false},
        {R"({"type":5,"type":"event_msg"})", false},
        {R"({"type":"event_msg","timestamp":1})", false},
        {R"({"type":"event_msg","payload":{"message":"lone \udc00"}})", false},
        {R"([{"type":"event_msg"}])", false},
        {R"({"type":"event_msg"}])", false},
    };
    // A limit of 12 is shorter than the first prompt, so its text gets cut, while npos is the
    // largest size and leaves each text whole. Both ways of reading must cut at the same place.
    for (const std::size_t most : {std::size_t{12}, std::string::npos}) {
        for (const auto& c : cases) {
            const auto direct = CodexEventRecord::fromMembers(c.line, most);
            EXPECT_EQ(direct.has_value(), c.readFromMembers) << c.line;
            // A declined line has no direct record that could be compared.
            if (!direct) continue;
            // The parse is given the same three members and the same limit, so any difference
            // between the two records comes from the way they were read.
            const auto parsed =
                json::parseMendingMembersCut(c.line, std::array<std::string_view, 3>{"type", "timestamp", "payload"}, most);
            ASSERT_TRUE(parsed) << c.line;
            EXPECT_EQ(CodexEventRecord::fromJson(*parsed), *direct) << c.line;
        }
    }
}

TEST(CodexRecordsTests, UserItemTextJoinsItsTextParts) {
    // The optionals are dereferenced unchecked, so each item passed in must decode.
    auto item = [](const char* json) {
        return decoded<CodexEventRecord>(std::string(R"({"type":"event_msg","payload":{"type":"item_completed","item":)") +
                                         json + "}}")
            ->payload->item->text();
    };
    // Text parts are joined with a line break and the image between them leaves no gap. Spaces at
    // the edges of the prompt stay as typed.
    EXPECT_EQ(item(R"({"type":"UserMessage","content":[{"type":"text","text":" one "},{"type":"image"},{"type":"text","text":"two"}]})"),
              " one \ntwo");
    // Without any text part the result is nullopt and not an empty text. An item of another type
    // gives none either, even when it has text.
    EXPECT_EQ(item(R"({"type":"UserMessage","content":[{"type":"image"}]})"), std::nullopt);
    EXPECT_EQ(item(R"({"type":"AgentMessage","content":[{"type":"text","text":"hi"}]})"), std::nullopt);
}

TEST(CodexRecordsTests, PreviewRoleTextAndInjectedTexts) {
    const auto user = decoded<CodexPreviewRecord>(
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"  first words "},{"type":"output_text","text":"second"},{"type":"input_image"}]}})");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->role(), ConversationTurn::Role::user);
    // Input and output texts both count and the image does not. The spaces at the start are gone,
    // but the one before the line break is kept, unlike in the user item above, which keeps both.
    EXPECT_EQ(user->text(), "first words \nsecond");

    // A role needs three things at once: a response_item line, a payload of type message, and a
    // role of user or assistant. Each of these three lines breaks one of them.
    EXPECT_EQ(decoded<CodexPreviewRecord>(R"({"type":"response_item","payload":{"type":"message","role":"developer"}})")->role(),
              std::nullopt);
    EXPECT_EQ(decoded<CodexPreviewRecord>(R"({"type":"response_item","payload":{"type":"reasoning","role":"assistant"}})")->role(),
              std::nullopt);
    EXPECT_EQ(decoded<CodexPreviewRecord>(R"({"type":"event_msg","payload":{"type":"message","role":"user"}})")->role(),
              std::nullopt);

    // A text is injected when it begins with one of the known tags, after any blanks or line
    // breaks. The match minds upper and lower case, and a tag further inside the text does not
    // count, so a person can write about one.
    EXPECT_TRUE(CodexPreviewRecord::isInjected("<environment_context>\n  <cwd>/x</cwd>"));
    EXPECT_TRUE(CodexPreviewRecord::isInjected(" \n<turn_aborted>"));
    EXPECT_TRUE(CodexPreviewRecord::isInjected("<recommended_plugins>a"));
    EXPECT_FALSE(CodexPreviewRecord::isInjected("<TURN_ABORTED>"));
    EXPECT_FALSE(CodexPreviewRecord::isInjected("see <environment_context>"));
}

TEST(CodexRecordsTests, DatesWithAndWithoutFractions) {
    EXPECT_EQ(CodexDates::date("2025-01-15T10:00:00.250Z"), dateFromSecondsSince1970(1736935200) + std::chrono::milliseconds(250));
    EXPECT_EQ(CodexDates::date("2025-01-15T10:00:00Z"), dateFromSecondsSince1970(1736935200));
    // A day without a time of day is refused and not read as midnight.
    EXPECT_EQ(CodexDates::date("2025-01-15"), std::nullopt);
    EXPECT_EQ(CodexDates::date(""), std::nullopt);
}

TEST(CodexRecordsTests, ThreadNamesKeepTheLastNameOfEachNamedThread) {
    const std::string contents = std::string(R"({"id":"a","thread_name":"First"})") + "\n" +
                                 R"({"id":"a","thread_name":"Second"})" + "\n" +
                                 R"({"id":"b","thread_name":""})" + "\n" + R"({"id":"c"})" + "\n" +
                                 "not json\n\n" + R"({"id":"d","thread_name":"   ","updated_at":3})" + "\n" +
                                 R"({"id":"e","thread_name":"  "})";
    // Thread a is named twice and keeps "Second", and c has no name. The line that is not JSON is
    // passed over, and so is d's, whose updated_at of 3 is the wrong kind and fails the record.
    // The two spaces of e are kept as a name, and its line counts although no line break follows
    // it.
    const CodexProvider::ThreadIndex read{CodexProvider::ThreadIndex::Read{bytesOf(contents), FileMetadata{}}};
    EXPECT_EQ(CodexProvider::names(read), (CodexProvider::ThreadNames{{"a", "Second"}, {"e", "  "}}));
    // An index that is gone means no thread has a name, which is an empty map. An index that could
    // not be read says nothing about names, which is nullopt, and the two must stay apart.
    EXPECT_EQ(CodexProvider::names({CodexProvider::ThreadIndex::Gone{}}), CodexProvider::ThreadNames{});
    EXPECT_EQ(CodexProvider::names({CodexProvider::ThreadIndex::Unknown{}}), std::nullopt);
}

TEST(CodexRecordsTests, TokenCountRejectsWrongNumbers) {
    // 300.0 is a whole number and becomes 300, while 300.5 below fails the record. A percentage
    // may be written as an integer, but not as a string.
    const auto good = decoded<CodexTokenCount>(
        R"({"timestamp":"2025-01-15T10:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":5,"window_minutes":300.0}}}})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->payload->rateLimits->primary->windowMinutes, 300);
    EXPECT_EQ(good->payload->rateLimits->primary->usedPercent, 5.0);
    EXPECT_FALSE(decoded<CodexTokenCount>(
        R"({"payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":5,"window_minutes":300.5}}}})"));
    EXPECT_FALSE(decoded<CodexTokenCount>(
        R"({"payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":"5"}}}})"));
    EXPECT_FALSE(decoded<CodexTokenCount>(R"({"payload":[1]})"));
}

}  // namespace
}  // namespace kestrow
