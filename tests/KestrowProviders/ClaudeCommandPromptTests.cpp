/*
 * Checks that the markup a transcript holds for slash commands and shell input turns back into the
 * words that were typed. ClaudeCommandPrompt is first tried alone on a table of recorded strings,
 * then ClaudeTranscriptReader runs over transcripts copied into a temporary root, so that the
 * prompts, the session title and the skip count of a whole read are checked too.
 */
#include "KestrowProviders/ClaudeCode/ClaudeCommandPrompt.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::fixtureText;
using testing::TempDir;

TEST(ClaudeCommandPrompt, ACommandIsWhatThePersonTyped) {
    // Each pair holds the recorded text and the expected result, where nullopt means no command
    // was found. A name gets its slash if it has none (compact gives /compact), arguments are
    // trimmed and joined by one space, empty arguments leave no trailing space, and shell input
    // gets a leading "!".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        // As Claude Code 2.1.353 writes them.
        {"<command-name>/clear</command-name>\n            <command-message>clear</command-message>\n"
         "            <command-args></command-args>",
         "/clear"},
        {"<command-name>/rename</command-name>\n            <command-message>rename</command-message>\n"
         "            <command-args>Login fix</command-args>",
         "/rename Login fix"},
        {"<bash-input>echo hi</bash-input>", "!echo hi"},
        // Older versions put the message first.
        {"<command-message>review is running\u2026</command-message>\n<command-name>/review</command-name>\n"
         "<command-args>  src/login.ts </command-args>",
         "/review src/login.ts"},
        {"  <command-name>compact</command-name>", "/compact"},
        // Markup that names no command: nothing to show.
        {"<command-name>/clear", std::nullopt},
        {"<command-name></command-name><command-args>x</command-args>", std::nullopt},
        {"<command-name><b>/x</b></command-name>", std::nullopt},
        {"<command-message>clear</command-message>", std::nullopt},
        {"<bash-input>  </bash-input>", std::nullopt},
        {"<bash-input>ls", std::nullopt},
        // Words that only mention markup are no command.
        {"What does <command-name> mean?", std::nullopt},
        {"Fix the login bug", std::nullopt},
    };
    for (const auto& [recorded, typed] : cases) {
        EXPECT_EQ(ClaudeCommandPrompt::typed(recorded), typed) << recorded;
    }
    // typed() gives nullopt for both of these strings, so it cannot tell a broken command from
    // prose that mentions a tag. isMarkup() can: it accepts the unclosed tag and refuses the
    // question.
    EXPECT_TRUE(ClaudeCommandPrompt::isMarkup("<command-name>/clear"));
    EXPECT_FALSE(ClaudeCommandPrompt::isMarkup("What does <command-name> mean?"));
}

std::vector<std::string> promptsOf(const ClaudeTranscriptRead& read) {
    std::vector<std::string> texts;
    // Looks only under the read's own session key. A read without prompts yields an empty list, so
    // the caller's comparison fails with both lists printed.
    const auto found = read.chunk.queries.find(read.session.key);
    if (found == read.chunk.queries.end()) return texts;
    for (const auto& query : found->second) {
        EXPECT_EQ(query.text, query.searchText);
        texts.push_back(query.text);
    }
    return texts;
}

// Transcripts of real runs (Claude Code 2.1.353): a prompt, "/rename Login fix", then "/clear",
// which opened a second session that inherited the name; the first session resumed later, with
// a prompt and "/exit".
TEST(ClaudeCommandPrompt, TheTranscriptReaderStoresCommandsAsTyped) {
    TempDir dir{"claude-root"};
    auto fileSystem = std::make_shared<SystemFileSystem>();
    const ProviderContext context = testing::readerContext(asFolderPath(dir.path()), fileSystem, testing::someMorning(), {});
    // Size and modification time are taken from the copy just written, not from the fixture.
    // value() throws on an empty result, which ends the test there.
    const auto readReal = [&](const std::string& name) {
        const auto path = dir.write("projects/-tmp-agx-proj/" + name, fixtureText("../real/claude-2.1.353/" + name));
        const auto metadata = fileSystem->metadata(path);
        return ClaudeTranscriptReader(context)
            .readTranscript(ClaudeTranscriptFile{.url = path, .modifiedAt = metadata->modified, .size = metadata->size},
                            std::nullopt)
            .value();
    };

    const auto renamed = readReal("renamed-session.jsonl");
    // The rename is expected as the session's title and not among its prompts.
    EXPECT_EQ(promptsOf(renamed), (std::vector<std::string>{"Fix the login bug", "Second prompt from elsewhere", "/exit"}));
    EXPECT_EQ(renamed.session.title, "Login fix");

    const auto cleared = readReal("cleared-session.jsonl");
    // The /clear belongs to the session it opened: the list above, of the session it left, does
    // not have it.
    EXPECT_EQ(promptsOf(cleared), (std::vector<std::string>{"/clear"}));
    EXPECT_EQ(cleared.session.title, std::nullopt) << "a session opened by /clear drops the name it inherited";

    const auto path = dir.write("projects/-tmp-agx-proj/broken.jsonl",
                                R"({"type":"user","message":{"role":"user","content":"<command-name>/clear"}})" "\n"
                                R"({"type":"user","message":{"role":"user","content":"Next"}})" "\n");
    const auto metadata = fileSystem->metadata(path);
    const auto broken = ClaudeTranscriptReader(context).readTranscript(
        ClaudeTranscriptFile{.url = path, .modifiedAt = metadata->modified, .size = metadata->size}, std::nullopt);
    EXPECT_EQ(promptsOf(*broken), (std::vector<std::string>{"Next"})) << "broken markup is no prompt";
    // The dropped record still leaves a trace in the health counts. at() throws if the reason was
    // never counted, so a silent drop fails as well.
    EXPECT_EQ(broken->chunk.health.skippedRecords.at("user:not-a-query"), 1);
}

}  // namespace
}  // namespace kestrow
