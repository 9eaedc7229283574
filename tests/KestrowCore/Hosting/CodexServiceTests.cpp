/*
 * Checks how processes are recognised as the Codex app server. The command line decides where it
 * can be read; for the remaining processes the executable path from a process listing is used.
 * FakeInspector supplies both answers from plain fields and records each listing request, so the
 * tests can also prove when no listing was needed.
 */
#include "KestrowCore/Hosting/CodexService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace kestrow {
namespace {

// Other people's processes cannot be made here; the inspector's answers stand for them.
class FakeInspector final : public ProcessInspecting {
public:
    std::map<std::int32_t, std::vector<std::string>> arguments_;
    std::vector<RunningProcess> named_;
    bool listingFails = false;
    // Mutable because processes() is const in the interface but has to record its calls.
    mutable std::vector<std::set<std::string>> listings;

    std::vector<RunningProcess> processes(const std::set<std::string>& names) const override {
        // Recorded before the failure, so a listing that throws is counted as well.
        listings.push_back(names);
        if (listingFails) {
            throw std::runtime_error("no process table");
        }
        return named_;
    }
    std::vector<std::filesystem::path> openFiles(std::int32_t, bool) const override { return {}; }
    std::vector<std::int32_t> descendants(std::int32_t) const override { return {}; }
    std::vector<std::int32_t> descendantsOfAny(const std::set<std::int32_t>&) const override { return {}; }
    std::optional<Date> startTime(std::int32_t) const override { return std::nullopt; }
    std::optional<std::int32_t> parent(std::int32_t) const override { return std::nullopt; }
    std::optional<std::uint64_t> startTicks(std::int32_t) const override { return std::nullopt; }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override {
        if (auto found = arguments_.find(pid); found != arguments_.end()) {
            return found->second;
        }
        // No value means the arguments could not be read, which is different from an empty list of
        // arguments.
        return std::nullopt;
    }
    bool isAnswering() const override { return true; }
};

TEST(CodexService, CommandLinesOfTheService) {
    // The argument app-server must come directly after the program, either codex itself or
    // codex.js run by node. The program is judged by the last part of its path, where a trailing
    // slash does not matter. An exec in between or an env in front breaks the match.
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
    // The folder name has to match as a whole; sharing its beginning is not enough.
    EXPECT_FALSE(CodexService::isServiceExecutablePath("/home/u/.codex/app-server-daemon2/bin/codex"));
    EXPECT_FALSE(CodexService::isServiceExecutablePath("/opt/codex"));
}

TEST(CodexService, UnreadableArgumentsAreResolvedByTheExecutableOfTheCodexProcesses) {
    FakeInspector inspector;
    inspector.arguments_ = {{10, {"codex", "app-server"}}, {11, {"codex", "resume"}}};
    inspector.named_ = {{12, 1, "/u/.codex/app-server-daemon/codex", std::nullopt, std::nullopt},
                        {13, 1, "/usr/bin/codex", std::nullopt, std::nullopt},
                        {14, 1, "/u/app-server-daemon/codex", std::nullopt, std::nullopt}};

    // 10 is accepted and 11 rejected by their arguments. 12 and 13 have none to read, so their
    // paths decide, and only 12 runs from the daemon folder. 14 was not asked about and must not
    // appear. One listing serves both open cases.
    EXPECT_EQ(CodexService::services({10, 11, 12, 13}, inspector), (std::set<std::int32_t>{10, 12}));
    ASSERT_EQ(inspector.listings.size(), 1u);
    EXPECT_EQ(inspector.listings[0], (std::set<std::string>{"codex"}));

    inspector.listings.clear();
    // Both argument lists are readable, so the process table is left alone.
    EXPECT_EQ(CodexService::services({10, 11}, inspector), (std::set<std::int32_t>{10}));
    EXPECT_TRUE(inspector.listings.empty());

    inspector.listingFails = true;
    // A failing listing does not escape as an exception: 12 stays undecided and is left out, and
    // the answer for 10 still stands.
    EXPECT_EQ(CodexService::services({10, 12}, inspector), (std::set<std::int32_t>{10}));
    EXPECT_FALSE(CodexService::isService(12, inspector));
    inspector.listingFails = false;
    EXPECT_TRUE(CodexService::isService(12, inspector));
}

}  // namespace
}  // namespace kestrow
