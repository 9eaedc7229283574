#include "KestrowCore/Remote/RemoteWatchLists.h"

#include "KestrowBase/WholeFile.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrow::testing {
namespace {

bool logged(const LogCapture& log, const std::string& message) {
    const auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Lists over a local dash, their waits on a manual clock.
struct Lists {
    TempDir dir{"watch-lists"};
    std::filesystem::path runtime = dir.makeFolder("runtime");
    std::shared_ptr<LocalShellRunner> shell = std::make_shared<LocalShellRunner>(std::vector<std::string>{"dash"});
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<RemoteWatchLists> lists;

    explicit Lists(std::uint64_t first = 1000, std::optional<std::filesystem::path> generationFile = std::nullopt)
        : lists(RemoteWatchLists::make({}, clock, std::move(generationFile), first)) {}
    ~Lists() { lists.reset(); }

    // Lets the write loop's next wait run out.
    void pass(Duration wait = std::chrono::milliseconds(300)) {
        clock->waitForSleepers(1);
        clock->advance(wait);
    }
    bool holds(const std::string& list, const std::string& text) const {
        return eventually([&] { return wholeFile(runtime / list) == text; }, std::chrono::seconds(20));
    }
};

TEST(RemoteWatchListsTests, CountedPathsLandInComposedOrderAndOnlyRealChangesWriteAgain) {
    Lists machine;
    LogCapture log;
    // "e" and a combining acute: before "/w/f" by its bytes, after it once composed (U+00E9).
    const std::string decomposed = "/w/e\xcc\x81";
    EXPECT_EQ(machine.lists->retainFolders({"/w/f/", "relative/x", "/tab\there", decomposed, "/w/e", "/w/e"}),
              (std::vector<std::string>{"/w/f", decomposed, "/w/e", "/w/e"}));
    EXPECT_TRUE(logged(log, "2 paths a watch list cannot carry were left out"));
    machine.lists->setSlow("/w/f", true);
    machine.lists->retainFiles({"/w/f/g"});
    machine.lists->connected(machine.shell, (machine.runtime / "").string());
    machine.pass();
    EXPECT_TRUE(machine.holds("dirs", "1000\n1 /w/e\n5 /w/f\n1 " + decomposed + "\n"));
    EXPECT_TRUE(machine.holds("files", "1001\n/w/f/g\n"));
    ASSERT_TRUE(eventually([&] { return machine.lists->generations(RemoteWatchLists::List::files).written == 1001u; }));

    // A second holder and a release of nothing change no list.
    machine.lists->retainFolders({"/w/e"});
    machine.lists->releaseFolders({"/never"});
    machine.lists->releaseFolders({"/w/e", "/w/e"});
    machine.lists->releaseFolders({"/w/e"});
    machine.pass();
    // The generations show that nothing was written in between.
    EXPECT_TRUE(machine.holds("dirs", "1002\n5 /w/f\n1 " + decomposed + "\n"));
    EXPECT_TRUE(machine.holds("files", "1001\n/w/f/g\n")) << "files did not change";

    // The dirs list carried /w/f from 1000 on: an echo of that or later vouches for it.
    EXPECT_FALSE(machine.lists->isAuthoritative("/w/f", 999));
    EXPECT_TRUE(machine.lists->isAuthoritative("/w/f/", 1002));
    // Two echoes of an older list are let be; the third writes it again.
    ASSERT_TRUE(eventually([&] { return machine.lists->generations(RemoteWatchLists::List::dirs).written == 1002u; }));
    machine.lists->noteEchoed(1000, 1001);
    machine.lists->noteEchoed(1000, 1001);
    machine.lists->noteEchoed(1000, 1001);
    EXPECT_TRUE(logged(log, "a machine's dirs list was read as older than the one written; writing it again"));
    machine.pass();
    EXPECT_TRUE(machine.holds("dirs", "1003\n5 /w/f\n1 " + decomposed + "\n"));
}

TEST(RemoteWatchListsTests, AFailedWriteIsTriedAgainAfterItsBackOffWithNewGenerations) {
    Lists machine;
    LogCapture log;
    std::filesystem::remove(machine.runtime);
    machine.lists->retainFiles({"/f"});
    machine.lists->connected(machine.shell, machine.runtime.string());
    machine.pass();
    ASSERT_TRUE(eventually([&] { return logged(log, "a machine's watch lists could not be written (exit 3)"); }));
    // The first retry waits 2 s and a coalescing pause; the folder is there by then.
    machine.clock->waitForSleepers(1);
    std::filesystem::create_directory(machine.runtime);
    machine.clock->advance(std::chrono::seconds(2));
    machine.pass();
    EXPECT_TRUE(machine.holds("files", "1001\n/f\n")) << "1000 went with the failed write";

    // No runtime folder: nothing is written, and that is said.
    machine.lists->connected(machine.shell, std::nullopt);
    EXPECT_TRUE(logged(log, "a machine's watch lists have no runtime folder there; its files are not watched"));
}

TEST(RemoteWatchListsTests, ARunAfterTheClockWasSetBackStartsAboveTheLastRunsGenerations) {
    TempDir dir{"watch-lists-generation"};
    const std::filesystem::path kept = dir / "watch-lists-generation";
    {
        Lists earlier(5000, kept);
        earlier.lists->retainFolders({"/a"});
        earlier.lists->connected(earlier.shell, earlier.runtime.string());
        earlier.pass();
        ASSERT_TRUE(earlier.holds("dirs", "5000\n1 /a\n"));
    }
    // The wall clock now stands before the earlier run's first generation.
    Lists later(10, kept);
    EXPECT_GT(later.lists->firstGeneration(), 5000u);
    Lists fresh(0);
    EXPECT_EQ(fresh.lists->firstGeneration(), 1u);
}

}  // namespace
}  // namespace kestrow::testing
