#include "KestrowModel/ArtifactLink.h"
#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

std::vector<std::string> publishes(const std::string& blocks) {
    const std::string line = R"({"type":"assistant","message":{"content":)" + blocks + "}}";
    return ClaudeArtifactCalls::fromJson(*json::parse(line)).publishes;
}

TEST(PublishedArtifactsTest, OnlyTheExactNameSpellingIsDecodedForCalls) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"name":"Artifact"})", true},
        {R"({"name": "Artifact"})", false},
        {R"("name":"Artifact")", true},
        {R"(A "A" {"text":"An Artifact","name":"Bash"} {"name":"Artifact"})", true},
        {R"(AAA"name":"AArtifact" "name":"Artifac)", false},
        {R"("name":"Artifact" and after it A)", true},
        {"A", false},
        {"", false},
    };
    for (const auto& [line, names] : cases) EXPECT_EQ(ClaudeArtifactCalls::mayName(line), names) << line;
}

TEST(PublishedArtifactsTest, PublishingCallsAreToolUsesOfTheArtifactToolThatPublish) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"([{"type":"tool_use","id":"a","name":"Artifact","input":{}}])", {"a"}},
        {R"([{"type":"tool_use","id":"a","name":"Artifact","input":{"action":"publish","asset":false}}])", {"a"}},
        {R"([{"type":"tool_use","id":"a","name":"Artifact","input":{"asset":true}}])", {}},
        {R"([{"type":"tool_use","id":"a","name":"Artifact","input":{"action":"open"}}])", {}},
        {R"([{"type":"tool_use","id":"a","name":"Artifact"}])", {}},
        {R"([{"type":"tool_use","name":"Artifact","input":{"action":"publish"}}])", {}},
        {R"([{"type":"tool_use","id":"a","name":"Artifact","input":{"action":5,"asset":"yes"}}])", {"a"}},
        {R"([{"type":"tool_use","id":"a","name":"Bash","input":{}},{"type":"tool_use","id":"b","name":"Artifact","input":{}}])", {"b"}},
    };
    for (const auto& [blocks, ids] : cases) EXPECT_EQ(publishes(blocks), ids) << blocks;
    EXPECT_THROW(publishes(R"([{"type":"tool_use","id":7,"name":"Artifact","input":{}}])"), std::exception);
    EXPECT_THROW(publishes(R"("text")"), std::exception);
    EXPECT_THROW(ClaudeArtifactCalls::fromJson(*json::parse("[]")), std::exception);
}

TEST(PublishedArtifactsTest, ToolResultsReportPagesWhenFlaggedAndAddressed) {
    const Date at = dateFromSecondsSince1970(100);
    struct Case {
        const char* result;
        std::optional<PublishedArtifact> page;
    };
    const Case cases[] = {
        {R"({"url":"https://claude.ai/p/1","opened":false})", std::nullopt},
        {R"({"url":"https://claude.ai/p/1","updated":false,"title":"  Plan  "})", PublishedArtifact{"https://claude.ai/p/1", "Plan", at, false}},
        {R"({"url":"https://claude.ai/p/1","opened":true,"title":"   "})", PublishedArtifact{"https://claude.ai/p/1", "Untitled page", at, true}},
        {R"({"url":"https://claude.ai/p/1","created_from_type":true})", PublishedArtifact{"https://claude.ai/p/1", "Untitled page", at, false}},
        {R"({"url":"not a link","updated":true})", std::nullopt},
        {R"({"updated":true})", std::nullopt},
        {R"("plain text from another tool")", std::nullopt},
        {R"({"url":5,"updated":"yes","opened":1})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeToolUseResult::fromJson(*json::parse(c.result)).page(at), c.page) << c.result;
}

TEST(PublishedArtifactsTest, BridgeSessionIdsLoseOneKnownPrefix) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {"  ", std::nullopt},       {"session_", std::nullopt},
        {"cse_cse_x", "cse_x"},       {"  session_abc \n", "abc"}, {"plain", "plain"},
    };
    for (const auto& [id, bare] : cases) EXPECT_EQ(ClaudeBridgeSession::normalize(id), bare) << id.value_or("(none)");
}

TEST(ArtifactLinkTest, PagesAreWebAddressesAndClaudePagesLiveOnTheClaudeSite) {
    EXPECT_EQ(ArtifactLink::page("https://claude.ai/public/artifacts/x"), "https://claude.ai/public/artifacts/x");
    EXPECT_TRUE(ArtifactLink::page("http://example.com:8080/a?b#c"));
    for (const char* refused : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "https://a b", "https:///path"}) {
        EXPECT_FALSE(ArtifactLink::page(refused)) << refused;
    }
    EXPECT_TRUE(ArtifactLink::isClaudePage("https://claude.ai/public/artifacts/x"));
    EXPECT_TRUE(ArtifactLink::isClaudePage("https://www.CLAUDE.ai/x"));
    EXPECT_FALSE(ArtifactLink::isClaudePage("http://claude.ai/x"));
    EXPECT_FALSE(ArtifactLink::isClaudePage("https://notclaude.ai/x"));
    EXPECT_FALSE(ArtifactLink::isClaudePage("https://claude.ai.evil.com/x"));
    EXPECT_FALSE(ArtifactLink::isClaudePage("https://claude.ai@evil.com/x"));
}

}  // namespace
}  // namespace kestrow
