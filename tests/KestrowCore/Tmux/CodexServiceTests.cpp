/*
 * Checks which processes count as the Codex service, first from command lines and executable paths
 * alone, then through a table that stands in for the process list. Arguments decide where they can
 * be read; the executable's path decides for the rest.
 */
#include "KestrowCore/Tmux/CodexService.h"
#include "tests/support/TableInspector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace kestrow {
namespace {

TEST(CodexService, CommandLinesOfTheService) {
    // The word "app-server" must come directly after codex, or after a codex.js run by node, so
    // "codex exec app-server" and a command wrapped in env do not match.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{"codex", "app-server"}, true},
        {{"/usr/local/bin/codex", "app-server", "--port"}, true},
        {{"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js", "app-server"}, true},
        {{"node", "/x/codex.js/", "app-server"}, true},
        {{"codex"}, false},
        {{"codex", "exec", "app-server"}, false},
        {{"env", "node", "codex.js", "app-server"}, false},
        {{"codex", "app-server-x"}, false},
        {{"codex.jsx", "app-server"}, false},
        {{}, false},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(CodexService::isService(arguments), expected) << ::testing::PrintToString(arguments);
    }
    EXPECT_TRUE(CodexService::isServiceExecutablePath("/home/u/.codex/app-server-daemon/bin/codex"));
    EXPECT_FALSE(CodexService::isServiceExecutablePath("/home/u/.codex/app-server-daemon2/bin/codex"));
    EXPECT_FALSE(CodexService::isServiceExecutablePath("/opt/codex"));
}

TEST(CodexService, UnreadableArgumentsAreResolvedByTheExecutableOfTheCodexProcesses) {
    // Other people's processes cannot be made here; the table's answers stand for them.
    testing::TableInspector inspector;
    inspector.argv = {{10, {"codex", "app-server"}}, {11, {"codex", "resume"}}};
    inspector.named = {{12, 1, "/u/.codex/app-server-daemon/codex", std::nullopt, std::nullopt},
                        {13, 1, "/usr/bin/codex", std::nullopt, std::nullopt},
                        {14, 1, "/u/app-server-daemon/codex", std::nullopt, std::nullopt}};

    // 10 and 11 are settled by their arguments; 12 and 13 have none, so one listing by name serves
    // both, and only 12 runs from the daemon's folder.
    EXPECT_EQ(CodexService::services({10, 11, 12, 13}, inspector), (std::set<std::int32_t>{10, 12}));
    ASSERT_EQ(inspector.listings().size(), 1u);
    EXPECT_EQ(inspector.listings()[0], (std::set<std::string>{"codex"}));

    inspector.forgetListings();
    // Both processes have readable arguments here, so no listing is needed.
    EXPECT_EQ(CodexService::services({10, 11}, inspector), (std::set<std::int32_t>{10}));
    EXPECT_TRUE(inspector.listings().empty());

    inspector.listingFails = true;
    // A failed listing leaves 12 out but does not lose 10, whose arguments suffice.
    EXPECT_EQ(CodexService::services({10, 12}, inspector), (std::set<std::int32_t>{10}));
    EXPECT_FALSE(CodexService::isService(12, inspector));
    inspector.listingFails = false;
    EXPECT_TRUE(CodexService::isService(12, inspector));
}

}  // namespace
}  // namespace kestrow
