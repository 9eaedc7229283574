/*
 * Drives format notices from a watch's readings to the windows that show them, and back again
 * through a dismissal. The runner holds the FormatWatch and the window models read their notices
 * through that runner, so a dismissal made in one model shows in the other. The watch is built
 * over a defaults store, which carries the dismissal into the file. Within each watch's life it is
 * set on the runner first, then told the installed version, then given a reading.
 */
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

namespace kestrow {
namespace {

using namespace testing::appmodel;

const Date started = Date{} + 1000h;
const ProviderInstance claudeHere{std::nullopt, ProviderID::claude};

// Transcripts written after the start that Claude Code's reader could not understand.
FormatWatch::Health unreadAt(Date modified, std::string version) {
    ParseHealth health;
    health.unread.push_back({"/home/a/.claude/projects/x/s.jsonl", modified, std::move(version), "a record type is new"});
    return {{claudeHere, health}};
}

// A dismissal in one window hides the notice in every window and, through the defaults file,
// after a restart; the agent's next version brings a notice of its own.
TEST(AppModelFormatNotices, ADismissalHoldsForTheAgentVersionAcrossWindowsAndRestarts) {
    testing::TempDir folder("format-notices");
    // Both blocks below open this one path, which is how a restart is played: the second pair of
    // defaults and watch shares only the file with the first.
    const auto file = folder / "defaults.json";
    Fixture f;
    {
        auto defaults = std::make_shared<FileUserDefaults>(file);
        auto watch = std::make_shared<FormatWatch>(defaults, started, "build-7");
        f.runner->setFormatWatch(watch);
        watch->installedVersions({{claudeHere, "2.1.0"}}, started);
        watch->observe(unreadAt(started + 5min, "2.1.0"), started + 6min);

        auto primary = f.model();
        auto second = f.model(secondWindow());
        // An ASSERT, because front() is called on this list further down and must not meet an
        // empty one.
        ASSERT_EQ(primary->notices().formatNotices().size(), 1u);
        EXPECT_EQ(second->notices().formatNotices(), primary->notices().formatNotices());

        second->notices().dismiss(primary->notices().formatNotices().front());
        EXPECT_TRUE(primary->notices().formatNotices().empty());
        EXPECT_TRUE(second->notices().formatNotices().empty());
        // The same trouble read again stays dismissed.
        watch->observe(unreadAt(started + 9min, "2.1.0"), started + 10min);
        EXPECT_TRUE(primary->notices().formatNotices().empty());
        // The next block reads the file through a new object, so the dismissal has to be written
        // out before this one ends.
        defaults->flush();
    }
    {
        auto defaults = std::make_shared<FileUserDefaults>(file);
        auto watch = std::make_shared<FormatWatch>(defaults, started + 1h, "build-7");
        f.runner->setFormatWatch(watch);
        watch->installedVersions({{claudeHere, "2.1.0"}}, started + 1h);
        auto model = f.model();
        EXPECT_TRUE(model->notices().formatNotices().empty()) << "the dismissal was kept in the defaults file";

        watch->installedVersions({{claudeHere, "2.2.0"}}, started + 2h);
        // The transcript is dated 2 h 1 min after the first start, which is also later than this
        // second watch's own start at 1 h.
        watch->observe(unreadAt(started + 2h + 1min, "2.2.0"), started + 2h + 2min);
        ASSERT_EQ(model->notices().formatNotices().size(), 1u) << "a new version's notice shows again";
        EXPECT_EQ(model->notices().formatNotices().front().installedVersion, std::optional<std::string>("2.2.0"));
    }
}

TEST(AppModelFormatNotices, WithoutARunnerOrWatchThereIsNothingToShowOrDismiss) {
    Fixture f;
    // The false leaves the runner out, so this model has no way to a watch; the later model has a
    // runner, but one on which no watch was set.
    auto alone = f.model(WindowID::primary(), false);
    EXPECT_TRUE(alone->notices().formatNotices().empty());
    FormatNotice notice{ProviderID::claude, std::nullopt, FormatNotice::Source::transcriptParsing, "2.1.0",
                        std::nullopt, "a record type is new", started, std::nullopt};
    alone->notices().dismiss(notice);
    auto withRunner = f.model();
    EXPECT_TRUE(withRunner->notices().formatNotices().empty());
    withRunner->notices().dismiss(notice);
    // Dismissing must not bring a watch into being as a side effect.
    EXPECT_FALSE(f.runner->formatWatch.get());
}

}  // namespace
}  // namespace kestrow
