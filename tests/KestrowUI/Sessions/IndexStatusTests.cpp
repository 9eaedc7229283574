#include "KestrowUI/Sessions/IndexStatus.h"

#include "KestrowUI/Base/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

// How often observers of the latch were told of a change, counted across renders.
int changesSeen(IndexStatus& status, const std::function<void()>& act) {
    int changes = 0;
    std::function<void()> follow = [&] {
        withObservationTracking([&] { status.hasSettled(); }, [&] {
            ++changes;
            follow();
        });
    };
    follow();
    act();
    return changes;
}

TEST(IndexStatusTests, RunsWaitingActionsOnceInOrderWhenItSettles) {
    IndexStatus status(false);
    std::vector<std::string> ran;
    status.whenSettled([&] { ran.push_back("arrange tiers"); });
    status.whenSettled([&] { ran.push_back("select first"); });
    EXPECT_TRUE(ran.empty());

    EXPECT_EQ(changesSeen(status, [&] {
                  status.settled();
                  status.settled();
              }),
              1);
    EXPECT_TRUE(status.hasSettled());
    EXPECT_EQ(ran, (std::vector<std::string>{"arrange tiers", "select first"}));
}

TEST(IndexStatusTests, WorkRegisteredAfterSettlingRunsAtOnce) {
    IndexStatus status(false);
    std::vector<std::string> ran;
    // An action that registers another while it runs: the latch has settled by then.
    status.whenSettled([&] {
        ran.push_back("first");
        status.whenSettled([&] { ran.push_back("registered while settling"); });
    });
    status.settled();
    status.whenSettled([&] { ran.push_back("late"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "registered while settling", "late"}));

    IndexStatus born(true);
    int runs = 0;
    born.whenSettled([&] { ++runs; });
    EXPECT_EQ(changesSeen(born, [&] { born.settled(); }), 0);
    EXPECT_EQ(runs, 1);
}

// The held-back note names where the person looks: the folder whose disk is full or failed, the
// database file another program locks; other reasons, and any before the file is known, as said.
TEST(IndexStatusTests, TheHeldBackNoteNamesTheDatabaseByWhatHeldItBack) {
    const std::string tail = ". New sessions and prompts are listed once a pass can write again.";
    const struct {
        std::string reason;
        std::string said;
    } cases[] = {
        {"the disk is full", "the disk that holds /home/a/.local/share/Kestrow is full"},
        {"the disk could not be read or written", "the disk that holds /home/a/.local/share/Kestrow could not be read or written"},
        {"the database is in use by another program",
         "the database /home/a/.local/share/Kestrow/kestrow.sqlite is in use by another program"},
        {"there is not enough memory", "there is not enough memory"},
    };
    for (const auto& each : cases) {
        IndexStatus status(true);
        status.setHeldBack(each.reason);
        EXPECT_EQ(status.heldBackLine(), "Indexing is held back: " + each.reason + tail) << "before the file is known";
        status.setDatabaseFile("/home/a/.local/share/Kestrow/kestrow.sqlite");
        EXPECT_EQ(status.heldBackLine(), "Indexing is held back: " + each.said + tail);
    }
    IndexStatus going(true);
    going.setDatabaseFile("/home/a/.local/share/Kestrow/kestrow.sqlite");
    EXPECT_EQ(going.heldBackLine(), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
