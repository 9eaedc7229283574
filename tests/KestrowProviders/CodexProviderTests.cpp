/*
 * Checks what the Codex provider tells about itself before any session is read: where its storage
 * lies, which file patterns it declares there, whether the command is installed and what it is
 * able to do. Settings come from the fake home's environment, so the tests change the variables
 * first and then ask the home for a new provider. A mocked runner answers the version and help
 * calls in place of the command.
 */
#include "KestrowProviders/InstalledProviders.h"
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::codex;
using testing::FakeCommandRunner;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;

TEST(CodexProviderTests, OneRootFromTheVariableOrTheHome) {
    CodexHome home;
    const auto provider = home.provider();
    EXPECT_EQ(provider.id(), ProviderID::codex);
    // Folder paths end in a slash here, and std::filesystem treats "a" and "a/" as different
    // paths, so the slash is part of what is compared.
    EXPECT_EQ(provider.storageRoots(), std::vector<fs::path>{asFolderPath(home.root)});

    home.environment.erase("CODEX_HOME");
    EXPECT_EQ(home.provider().storageRoots(), std::vector<fs::path>{home.temp / "person/.codex/"});
    home.environment["CODEX_HOME"] = "";
    EXPECT_EQ(home.provider().storageRoots(), std::vector<fs::path>{home.temp / "person/.codex/"});

    EXPECT_EQ(provider.storageLayout(),
              (std::vector<StoragePattern>{{".", 1, "session_index.jsonl", StoragePattern::Kind::appendOnly},
                                           {"sessions", 4, "rollout-*.jsonl", StoragePattern::Kind::appendOnly},
                                           {"thread-writer-locks", 1, "*.lock", StoragePattern::Kind::whole}}));

    // Copies share the caches; the registry's provider for Codex is this one.
    EXPECT_EQ(CodexProvider(provider).turnCache(), provider.turnCache());
    const auto installed = InstalledProviders::all(home.context(), {});
    ASSERT_EQ(installed.size(), 2u);
    // The position counts as well: the Codex provider is expected as the second of the two.
    EXPECT_NE(dynamic_cast<const CodexProvider*>(installed[1].get()), nullptr);
}

TEST(CodexProviderTests, AvailabilityGrantsWhatTheHelpMentions) {
    // These two are granted whatever the help says; the last case, whose help mentions none of the
    // other abilities, gets exactly this set.
    const auto asserted = ProviderCapabilities::providerTitles | ProviderCapabilities::descriptorIdentity;
    struct Case {
        const char* help;
        ProviderCapabilities capabilities;
    };
    const Case cases[] = {
        {"Usage: codex [OPTIONS]\n  resume  Resume a session\n  -c, --config <key=value>\n  --no-daemon",
         asserted | ProviderCapabilities::resume | ProviderCapabilities::perLaunchHooks | ProviderCapabilities::embeddedSession},
        {"Usage: codex\n  --no-daemon", asserted | ProviderCapabilities::embeddedSession},
        {"Usage: codex\n  --color", asserted | ProviderCapabilities::perLaunchHooks},
        {"Usage: codex\n  --model <MODEL>", asserted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.help);
        CodexHome home;
        const fs::path codex = home.temp.write("bin/codex", "#!/bin/sh\n");
        // PATH names only this folder, so the lookup finds the file just written and not a command
        // installed on the machine.
        home.environment["PATH"] = (home.temp / "bin").string();
        // One call for the version and one for the help are allowed per check. The answer "codex
        // 0.40.0" with its line end is reduced to "0.40.0".
        EXPECT_CALL(*home.runner, run(Field(&Command::arguments, ElementsAre("--version"))))
            .WillOnce(Return(FakeCommandRunner::result(0, "codex 0.40.0\n")));
        EXPECT_CALL(*home.runner, run(Field(&Command::arguments, ElementsAre("--help"))))
            .WillOnce(Return(FakeCommandRunner::result(0, c.help)));
        EXPECT_EQ(home.provider().availability(), ProviderAvailability::usable(codex, "0.40.0", c.capabilities));
    }

    // No command was written for this home, and the lookup reports it as missing.
    CodexHome missing;
    EXPECT_TRUE(missing.provider().availability().isMissing());
}

TEST(CodexProviderTests, NothingToOfferBeyondTheFiles) {
    CodexHome home;
    const auto provider = home.provider();
    // The provider answers each of these with nothing, so callers have to cope with an absent
    // value or an empty list.
    EXPECT_EQ(provider.planUsageCheck("/w"), std::nullopt);
    EXPECT_EQ(provider.consoleLaunchSpec("/w", ConsoleLaunchOptions{}), std::nullopt);
    EXPECT_EQ(provider.sessionReportFromStatusLine(bytesOf("{}"), at(0)), std::nullopt);
    EXPECT_TRUE(provider.queuedPrompts("x", "/r.jsonl").empty());
}

}  // namespace
}  // namespace kestrow
