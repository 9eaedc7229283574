#include "KestrowCore/Remote/RemoteFileWatcher.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

const Date stamp = dateFromSecondsSince1970(1'700'000'000);
constexpr auto none = FileChangeFlags{};

using PathChanges = std::vector<std::pair<std::string, FileChangeFlags>>;

// The watcher over lists that write nowhere, on a fixed clock.
struct Watcher {
    std::shared_ptr<RemoteWatchLists> lists = RemoteWatchLists::make({}, nullptr, std::nullopt, 100);
    std::shared_ptr<RemoteFileWatcher> watcher = RemoteFileWatcher::make(lists, [] { return stamp; });

    void receive(RemoteWatchedUpdate watched) const {
        RemoteWatchUpdate update;
        update.watched = std::move(watched);
        watcher->receive(update);
    }
};

// The next event of the stream, which must already be there.
PathChanges next(Stream<ProjectFileEvent>& events) {
    const std::optional<ProjectFileEvent> event = events.next();
    if (!event) return {{"(ended)", none}};
    PathChanges changes;
    for (const ProjectFileChange& change : std::get<ProjectFileChanges>(*event).changes) {
        EXPECT_EQ(change.date, stamp);
        changes.emplace_back(change.path, change.flags);
    }
    return changes;
}

RemoteWatchedUpdate changed(std::vector<std::string> entries) {
    RemoteWatchedUpdate watched;
    watched.changedEntries = std::move(entries);
    return watched;
}

TEST(RemoteFileWatcherTests, EachSubscriberGetsOneEventPerTickWithItsOwnPathsAndFlags) {
    Watcher f;
    // Trailing slashes are trimmed; a path the lists cannot carry is left out.
    auto app = f.watcher->events({"/srv/app/", "relative"}, {"/etc/b.conf", "/etc/a.conf"}, true);
    auto root = f.watcher->eventsUnder({"/"});
    auto git = f.watcher->gitEvents({"/srv/app/.git"}, {});
    EXPECT_EQ(f.lists->folders(), (std::set<std::string>{"/", "/srv/app", "/srv/app/.git"}));

    RemoteWatchedUpdate first;
    first.isFirstOfChannel = true;
    f.receive(first);
    EXPECT_EQ(next(app), (PathChanges{{"/srv/app", FileChangeFlags::mustRescan},
                                  {"/etc/a.conf", FileChangeFlags::mustRescan},
                                  {"/etc/b.conf", FileChangeFlags::mustRescan}}));
    EXPECT_EQ(next(root), (PathChanges{{"/", FileChangeFlags::mustRescan}}));
    EXPECT_EQ(next(git), (PathChanges{{"/srv/app/.git", FileChangeFlags::mustRescan}}));

    // Re-listed and changed in one tick; an entry changed and removed is told once; an entry of
    // the root reaches the root's followers; a file nobody follows reaches nobody.
    RemoteWatchedUpdate tick;
    tick.baselines = {{"/srv/app", 3}};
    tick.changedEntries = {"/srv/app/a.txt", "/top", "/srv/app/.git/HEAD"};
    tick.removedEntries = {"/srv/app/a.txt"};
    tick.changedFiles = {"/etc/b.conf", "/etc/other"};
    f.receive(tick);
    EXPECT_EQ(next(app), (PathChanges{{"/srv/app", FileChangeFlags::mustRescan}, {"/srv/app/a.txt", none},
                                  {"/etc/b.conf", none}}));
    EXPECT_EQ(next(root), (PathChanges{{"/top", none}}));
    EXPECT_EQ(next(git), (PathChanges{{"/srv/app/.git/HEAD", none}}));

    // Missing for three ticks tells its followers once; an undecodable folder is read again.
    RemoteWatchedUpdate gone;
    gone.missing = {"/srv/app"};
    for (int repeat = 0; repeat < 3; ++repeat) f.receive(gone);
    EXPECT_EQ(next(app), (PathChanges{{"/srv/app", FileChangeFlags::rootChanged}}));
    EXPECT_TRUE(f.watcher->status("/srv/app")->isMissing);
    RemoteWatchedUpdate unframed;
    unframed.unframed = {"/srv/app"};
    f.receive(unframed);
    EXPECT_EQ(next(app), (PathChanges{{"/srv/app", FileChangeFlags::mustRescan}}));

    // An update without its watched part changes nothing.
    f.watcher->receive(RemoteWatchUpdate{});
    f.receive(changed({"/top"}));
    EXPECT_EQ(next(root), (PathChanges{{"/top", none}}));
}

TEST(RemoteFileWatcherTests, AnEndedSubscriptionLeavesTheListsAndOnlyThenItsFolder) {
    Watcher f;
    auto nothing = f.watcher->events({"relative", "/tab\there", "/lf\nthere"}, {"cr\r"}, true);
    EXPECT_FALSE(nothing.next().has_value());
    EXPECT_FALSE(f.watcher->isWatching());

    std::optional<Stream<ProjectFileEvent>> first = f.watcher->eventsUnder({"/w"});
    auto second = f.watcher->eventsUnder({"/w"});
    EXPECT_TRUE(f.watcher->status("/w").has_value());
    first.reset();
    EXPECT_EQ(f.lists->folders(), (std::set<std::string>{"/w"}));
    f.receive(changed({"/w/x"}));
    EXPECT_EQ(next(second), (PathChanges{{"/w/x", none}}));

    { auto drop = std::move(second); }
    EXPECT_FALSE(f.watcher->isWatching());
    EXPECT_TRUE(f.lists->folders().empty());
    // The folder's record goes once the channel says it no longer watches it.
    EXPECT_TRUE(f.watcher->status("/w").has_value());
    RemoteWatchedUpdate unwatched;
    unwatched.unwatched = {"/w"};
    f.receive(unwatched);
    EXPECT_FALSE(f.watcher->status("/w").has_value());
}

TEST(RemoteFileWatcherTests, BigFoldersAreListedLessOftenAndCountsNearTheLimitFlipNothing) {
    Watcher f;
    auto events = f.watcher->eventsUnder({"/big"});
    struct Step {
        const char* report;
        std::int64_t entries;
        std::int64_t listedEvery;
    };
    const std::vector<Step> steps{
        {"count", 5000, 1}, {"count", 5001, 5}, {"count", 4500, 5}, {"count", 5000, 5}, {"count", 4499, 1},
        {"count", 6000, 5}, {"baseline", 4600, 1},  // a fresh listing ignores the band
        {"baseline", 5001, 5},
    };
    for (const Step& step : steps) {
        RemoteWatchedUpdate watched;
        (std::string(step.report) == "count" ? watched.counts : watched.baselines)["/big"] = step.entries;
        f.receive(watched);
        const auto status = f.watcher->status("/big/");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->entryCount, step.entries) << step.report << " " << step.entries;
        EXPECT_EQ(status->listedEvery, step.listedEvery) << step.report << " " << step.entries;
    }
    // Counts of folders it does not know are ignored.
    RemoteWatchedUpdate stray;
    stray.counts = {{"/elsewhere", 9000}};
    f.receive(stray);
    EXPECT_FALSE(f.watcher->status("/elsewhere").has_value());
    EXPECT_FALSE(f.lists->isSlow("/elsewhere"));
}

TEST(RemoteFileWatcherTests, TheOwnerHearsOfEachFlipOfTheFastTickOnce) {
    Watcher f;
    int calls = 0;
    f.watcher->setWatchingChanged([&] { ++calls; });
    auto git = f.watcher->gitEvents({"/r/.git"}, {});
    EXPECT_EQ(calls, 0) << "git's watch does not ask for the fast tick";
    std::optional<Stream<ProjectFileEvent>> tree = f.watcher->eventsUnder({"/r"});
    std::optional<Stream<ProjectFileEvent>> editor = f.watcher->eventsFiles({"/r/a"});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(f.watcher->keepsFastTick());
    tree.reset();
    EXPECT_EQ(calls, 1);
    editor.reset();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(f.watcher->keepsFastTick());
    f.watcher->setChannelTicksFast(true);
    EXPECT_TRUE(f.watcher->isAtFastTick());
}

TEST(RemoteFileWatcherTests, AListedFolderCountsOnlyOnceTheChannelReadTheListHoldingIt) {
    TempDir dir{"file-watcher"};
    const std::filesystem::path runtime = dir.makeFolder("runtime");
    auto clock = std::make_shared<ManualContinuousClock>();
    auto lists = RemoteWatchLists::make({}, clock, std::nullopt, 500);
    auto watcher = RemoteFileWatcher::make(lists, [] { return stamp; });
    auto events = watcher->eventsUnder({"/p"});
    EXPECT_EQ(watcher->status("/p"), (RemoteFileWatcher::FolderStatus{std::nullopt, 1, false, false}));

    watcher->connected(std::make_shared<LocalShellRunner>(std::vector<std::string>{"dash"}), runtime.string());
    clock->waitForSleepers(1);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return lists->generations(RemoteWatchLists::List::dirs).written == 500u; },
                           std::chrono::seconds(20)));
    RemoteWatchedUpdate older;
    older.dirsGeneration = 499;
    older.baselines = {{"/p", 2}};
    RemoteWatchUpdate update;
    update.watched = older;
    watcher->receive(update);
    EXPECT_EQ(watcher->status("/p"), (RemoteFileWatcher::FolderStatus{2, 1, false, false}));
    update.watched->dirsGeneration = 500;
    update.watched->baselines.clear();
    watcher->receive(update);
    EXPECT_EQ(watcher->status("/p"), (RemoteFileWatcher::FolderStatus{2, 1, false, true}));
    watcher->disconnected();
}

}  // namespace
}  // namespace kestrow::testing
