/*
 * Checks how the Claude Code provider finds out what the installed program can do, where it looks
 * for its files, and how the providers of all agents are made. Availability takes two runs of the
 * program, one for the version and one for the help text. Storage paths follow from the home
 * folder or from an environment variable that replaces it. Commands go to a mock runner, so no
 * agent has to be installed.
 */
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/InstalledProviders.h"

#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;
using testing::FakeCommandRunner;
using testing::TempDir;

TEST(ClaudeCodeProvider, findsItsFeaturesInTheHelpText) {
    TempDir dir;
    // An empty file is enough to be found through PATH, because the mock runner answers in place
    // of the program.
    auto program = dir.write("bin/claude", "");
    // The strict mock fails on any command not expected below, and WillOnce allows each of the two
    // a single run. A further probe of the program would therefore break this test.
    auto runner = std::make_shared<::testing::StrictMock<FakeCommandRunner>>();
    EXPECT_CALL(*runner, run(Field(&Command::arguments, ElementsAre("--version"))))
        .WillOnce(Return(FakeCommandRunner::result(0, "2.1.3 (Claude Code)")));
    EXPECT_CALL(*runner, run(Field(&Command::arguments, ElementsAre("--help"))))
        .WillOnce(Return(FakeCommandRunner::result(
            0, "--resume --session-id --settings <file> --no-chrome\n  --permission-mode (\"acceptEdits\", \"dontAsk\")")));
    ClaudeCodeProvider provider(testing::providerContext(dir.path(), {{"PATH", (dir / "bin").string()}}, runner));
    // The version is the leading part of what the program printed: "2.1.3 (Claude Code)" gives
    // "2.1.3".
    EXPECT_EQ(provider.availability(),
              ProviderAvailability::usable(program, "2.1.3",
                                           ProviderCapabilities::providerTitles | ProviderCapabilities::resume |
                                               ProviderCapabilities::presetSessionID | ProviderCapabilities::perLaunchHooks |
                                               ProviderCapabilities::chromeSwitch | ProviderCapabilities::denyUnapproved));
}

TEST(ClaudeCodeProvider, keepsItsFilesUnderItsRoot) {
    ClaudeCodeProvider provider(testing::providerContext("/home/me"));
    EXPECT_EQ(provider.id(), ProviderID::claude);
    // The slash at the end matters: std::filesystem compares paths by their elements, and
    // "/home/me/.claude" without it would not be equal.
    EXPECT_THAT(provider.storageRoots(), ElementsAre(fs::path("/home/me/.claude/")));
    // ElementsAre compares in order, so the sequence of the patterns is checked along with their
    // contents.
    EXPECT_THAT(provider.storageLayout(),
                ElementsAre(StoragePattern{".", 1, "history.jsonl", StoragePattern::Kind::appendOnly},
                            StoragePattern{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly},
                            StoragePattern{"sessions", 1, "*.json", StoragePattern::Kind::small},
                            StoragePattern{"paste-cache", 1, "*.txt", StoragePattern::Kind::whole}));
    EXPECT_EQ(provider.installationUpdate(), std::nullopt);
    EXPECT_EQ(provider.sessionReportOf("x", "/home/me/app/"), std::nullopt);

    // The variable names the root itself, so no ".claude" folder is added under it.
    ClaudeCodeProvider elsewhere(testing::providerContext("/home/me", {{"CLAUDE_CONFIG_DIR", "/data/claude"}}));
    EXPECT_THAT(elsewhere.storageRoots(), ElementsAre(fs::path("/data/claude/")));
}

TEST(InstalledProviders, giveEveryAgentItsProviderWithTheOverridesGiven) {
    auto context = testing::providerContext("/home/me");
    // An override in the context belongs to a single program. all() must not hand it to each
    // provider: it takes overrides from its map, which names just Codex here, so Claude ends up
    // with none. make() builds one provider and keeps the override.
    context.executableOverride = "/carried/claude";
    auto providers = InstalledProviders::all(context, {{ProviderID::codex, "/opt/codex"}});
    // Stops the test on a wrong count, since the lines after it index into the list.
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0]->id(), ProviderID::claude);
    EXPECT_EQ(providers[1]->id(), ProviderID::codex);
    // The cast gives access to context(). It yields null for another type, which the next line
    // catches before the pointer is used.
    auto claude = std::dynamic_pointer_cast<const ClaudeCodeProvider>(providers[0]);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->context().executableOverride, std::nullopt);

    auto made = std::dynamic_pointer_cast<const ClaudeCodeProvider>(InstalledProviders::make(ProviderID::claude, context));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->context().executableOverride, fs::path("/carried/claude"));
    EXPECT_EQ(InstalledProviders::make(ProviderID::codex, context)->id(), ProviderID::codex);
}

}  // namespace
}  // namespace kestrow
