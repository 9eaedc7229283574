// What idle hosted sessions cost the application: threads and memory for fifty sessions held in
// the private tmux server, each shown by a viewer, in one process.

#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace testing;

// This process's resident memory in KiB, from /proc.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(ProcessManagerIdleCost, FiftyIdleSessionsWithViewersCostAtMostTwoThreadsEach) {
    constexpr int sessions = 50;
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    auto agent = fixture.script("agent.sh", "echo ready; exec cat");

    const std::size_t threadsBefore = threadCount();
    const long memoryBefore = residentKilobytes();
    std::vector<ExecutionID> ids;
    std::vector<std::unique_ptr<OutputReader>> views;
    // What is measured is the cost once they idle: a launch that a starved machine let time out
    // in tmux is tried again.
    for (int session = 0; session < sessions; ++session) {
        for (int attempt = 1;; ++attempt) {
            ExecutionID id = ExecutionID::random();
            try {
                manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
                ids.push_back(id);
                break;
            } catch (const KestrowError& error) {
                ASSERT_LT(attempt, 3) << error.message();
            }
        }
    }
    // Every viewer has drawn: the sessions are idle from here on.
    for (const ExecutionID& id : ids) {
        views.push_back(std::make_unique<OutputReader>(manager->io(id)));
        ASSERT_TRUE(views.back()->waitFor("ready", std::chrono::seconds(60))) << id.text();
    }
    // The views' own readers are the interface's, not the sessions' cost.
    const std::size_t threads = threadCount() - threadsBefore - views.size();
    const long memory = residentKilobytes() - memoryBefore;
    RecordProperty("threads", static_cast<int>(threads));
    RecordProperty("residentKiB", static_cast<int>(memory));
    std::cout << "idle hosted sessions: " << sessions << ", threads " << threads << " ("
              << static_cast<double>(threads) / sessions << " each), resident memory " << memory << " KiB ("
              << memory / sessions << " KiB each)\n";
    EXPECT_LE(threads, 2u * sessions);
}

}  // namespace
}  // namespace kestrow
