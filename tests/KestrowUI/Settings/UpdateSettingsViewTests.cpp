/*
 * Drives the update settings pane, the sheet listing what a check sends, and the usage question as
 * real Qt widgets, against an in-process AppUpdates. The pane is given no updater: it picks up
 * whichever one is shared process-wide, so the pane tests publish one and withdraw it again. The
 * sheet and the question get theirs directly. Changes made in the updater reach the widgets
 * through the event loop, which is why many expectations are polled with settles instead of being
 * read at once.
 */
#include "KestrowUI/Settings/UpdateSettingsView.h"

#include "KestrowUI/Settings/UsageQuestionSheet.h"
#include "KestrowUI/Settings/UsageQuestionView.h"
#include "KestrowUI/Settings/UsageSharingView.h"
#include "KestrowUI/Settings/WhatIsSentView.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Updates/UsageQuestion.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "tests/KestrowUI/Settings/SettingsTestSupport.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow {
namespace {

using testing::save;
using testing::settles;
using testing::text;

// Closing sentence of every explanation, whichever case is chosen, so the expected strings append
// it instead of repeating it.
const std::string quits =
    "An update quits Moorwick as you would, and asks first if that would end a session or lose unsaved changes.";

// Builds an updater at version 1.3 with a fixed feed address. Passing false fills in the reason
// that makes it unavailable, and the pane shows that same text. Without defaults, Keeping's own
// initial store stays in place; a test that must seed or read stored settings passes its own.
std::shared_ptr<AppUpdates> updater(bool available, std::shared_ptr<UserDefaults> defaults = nullptr) {
    AppUpdates::Keeping keeping;
    if (defaults) keeping.defaults = std::move(defaults);
    AppUpdates::Copy copy;
    copy.feed = "https://updates.example/feed.json";
    copy.version = "1.3";
    AppUpdates::Availability availability;
    if (!available) availability.unavailableBecause = "Moorwick can’t update itself while it runs from a folder it can’t write to.";
    return std::make_shared<AppUpdates>(copy, availability, AppUpdates::Connection{}, std::move(keeping));
}

// Publishes the updater for the length of a scope. The destructor also runs when a failed ASSERT
// returns early, so a later test doesn't inherit this updater.
struct Shared {
    explicit Shared(std::shared_ptr<AppUpdates> updates) { AppUpdates::share(std::move(updates)); }
    ~Shared() { AppUpdates::share(nullptr); }
};

TEST(UpdateSettingsView, TheExplanationSaysWhatWillHappen) {
    struct Case {
        std::optional<std::string> waiting;
        bool checks;
        bool installs;
        std::string says;
    };
    // The rows pin the order of precedence. Checks being off wins over everything: row two has 2.4
    // waiting and row three has installs on, yet both get the Check Now sentence. With checks on,
    // installs decides next, so the last row asks before downloading and doesn't name the waiting
    // 2.4. Only with both on does a waiting version change the text.
    const std::vector<Case> cases{
        {"2.4", true, true, "Moorwick 2.4 is downloaded, and installs the next time you quit. " + quits},
        {"2.4", false, false, "Moorwick looks for an update only when you click Check Now. " + quits},
        {std::nullopt, false, true, "Moorwick looks for an update only when you click Check Now. " + quits},
        {std::nullopt, true, true, "An update installs when you quit Moorwick. " + quits},
        {"2.4", true, false, "Moorwick asks before downloading an update it finds. " + quits},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(UpdateSettingsView::explanation(each.waiting, each.checks, each.installs), each.says);
    }
}

// A copy that cannot update itself shows its reason and nothing else; one that can shows the
// controls, which write to the updater and follow it; the sharing box answers the question.
TEST(UpdateSettingsView, ShowsTheReasonOrTheControlsAndFollowsTheUpdater) {
    UpdateSettingsView view([] { return std::chrono::system_clock::now(); });
    view.resize(520, 400);
    view.show();
    // Qt reports a child as visible only when its ancestors are too, so the count means something
    // only after the pane itself has been shown.
    const auto shownParts = [&] {
        const QList<QWidget*> parts = view.findChildren<QWidget*>();
        return std::count_if(parts.begin(), parts.end(), [](QWidget* part) { return part->isVisible(); });
    };
    EXPECT_EQ(shownParts(), 0) << "nothing before start-up made the updater, not even the row's title";
    {
        Shared shared(updater(false));
        ASSERT_TRUE(settles([&] { return view.reasonText()->isVisible(); }));
        EXPECT_TRUE(view.findChild<QLabel*>()->isVisible()) << "the row's title";
        EXPECT_EQ(text(view.reasonText()), "Moorwick can’t update itself while it runs from a folder it can’t write to.");
        EXPECT_FALSE(view.checksBox()->isVisible());
        EXPECT_FALSE(view.explanationText()->isVisible());
        EXPECT_FALSE(view.sharing()->isVisible());
    }
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    auto updates = updater(true, defaults);
    // This second updater arrives in a pane that is already open and has shown the reason, so the
    // controls must replace the reason without the pane being rebuilt.
    Shared shared(updates);
    ASSERT_TRUE(settles([&] { return view.checksBox()->isVisible(); }));
    EXPECT_FALSE(view.reasonText()->isVisible());
    EXPECT_TRUE(view.checksBox()->isChecked());
    EXPECT_FALSE(view.lastCheckedText()->isVisible()) << "no check yet";
    EXPECT_EQ(text(view.explanationText()), "Moorwick asks before downloading an update it finds. " + quits);
    save(view, "settings-updates.png");

    view.installsBox()->click();
    EXPECT_TRUE(updates->installsAutomatically());
    view.checksBox()->click();
    // Comparing with an optional tells a stored false from a key that was never written, which
    // would be empty.
    EXPECT_EQ(defaults->boolean(AppUpdates::checksAutomaticallyKey), std::optional<bool>(false));
    ASSERT_TRUE(settles([&] { return !view.installsBox()->isEnabled(); }));
    EXPECT_TRUE(view.installsBox()->isChecked()) << "kept, though it waits on the daily check";
    EXPECT_EQ(text(view.explanationText()), "Moorwick looks for an update only when you click Check Now. " + quits);
    EXPECT_TRUE(view.sharing()->checksOffNote()->isVisible());

    EXPECT_FALSE(view.sharing()->shareBox()->isChecked());
    view.sharing()->shareBox()->click();
    EXPECT_TRUE(updates->usage()->sharing.get());
    EXPECT_TRUE(updates->usage()->questionAnswered.get());
    // The change comes from outside the pane this time, so the box has to follow the updater and
    // not just its own clicks.
    updates->usage()->setSharingFromSettings(false);
    ASSERT_TRUE(settles([&] { return !view.sharing()->shareBox()->isChecked(); }));
}

// The time of the last check counts on while the pane shows, as the rows' times do: each second
// in its first minute, then each minute.
TEST(UpdateSettingsView, TheLastCheckAgesWhileShown) {
    using namespace std::chrono;
    // A whole number of seconds, so the time survives being stored as a double and the ages below
    // come out exact.
    const Date checked = Date{} + hours(24 * 365 * 56);
    Date now = checked + seconds(24);
    ManualAwaitableClock timers;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Stored before the updater is built, so the last check is already there when the updater
    // starts.
    defaults->set(AppUpdates::lastCheckKey,
                  duration<double>(checked.time_since_epoch()).count());
    Shared shared(updater(true, defaults));
    UpdateSettingsView view([&] { return now; }, nullptr, 0, &timers);
    view.resize(520, 400);
    view.show();
    ASSERT_TRUE(settles([&] { return text(view.lastCheckedText()) == "Last checked 24 sec. ago"; }))
        << text(view.lastCheckedText());
    // Advancing before the pane has gone to sleep on the clock would wake nothing, and the label
    // would stay at 24 seconds.
    ASSERT_TRUE(timers.waitForSleepers(1));
    // The pane reads its time from now and its wake-ups from timers, two separate sources. Now
    // moves first, so that the refresh caused by the advance already sees the new time.
    now += seconds(1);
    timers.advance(seconds(1));
    EXPECT_EQ(text(view.lastCheckedText()), "Last checked 25 sec. ago");
    now += seconds(40);
    // Now is already 65 seconds past the check, which reads as 1 minute. The clock catches up in
    // single seconds, because the label is refreshed by a chain of short sleeps at this age.
    for (int second = 0; second < 40; ++second) timers.advance(seconds(1));
    EXPECT_EQ(text(view.lastCheckedText()), "Last checked 1 min. ago");
    // The age becomes 125 seconds, shown as 2 minutes: whole minutes, rounded down.
    now += minutes(1);
    timers.advance(minutes(1));
    EXPECT_EQ(text(view.lastCheckedText()), "Last checked 2 min. ago");
    view.hide();
    EXPECT_TRUE(settles([&] { return timers.sleepers() == 0; })) << "a hidden pane keeps no timer";
}

// The sheet of what is sent shows the address a check asks for: the bare feed while sharing is
// off, the report as its query while it is on; and says what the check shows the server.
TEST(WhatIsSentView, ShowsTheAddressACheckAsksFor) {
    auto updates = updater(true);
    WhatIsSentView sheet(updates);
    // The sheet lives on the stack, so Qt must not delete it when it closes.
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    const auto request = [&] { return text(sheet.findChild<QLabel*>("whatIsSentRequest")); };
    EXPECT_EQ(request(), "GET https://updates.example/feed.json");
    updates->usage()->setSharingFromSettings(true);
    ASSERT_TRUE(settles([&] { return request().find("?osVersion=") != std::string::npos; })) << request();
    // A zero-width space follows the ampersand in the displayed text, giving the long address a
    // place to wrap. A search for the plain "&weekId=" would not match.
    EXPECT_NE(request().find("&\u200bweekId="), std::string::npos);
    save(sheet, "what-is-sent.png");

    UsageReport report;
    report.everyCheck = {{"firstCheck", "1", "", ""}};
    const std::string shows = " Like any connection, the check also shows the server the network address it comes from.";
    EXPECT_EQ(WhatIsSentView::everyCheckNote(report, true, true),
              "About once a day, and whenever you choose Check Now or Check for Updates…. First check is sent until a "
              "check succeeds, and never after." + shows);
    EXPECT_EQ(WhatIsSentView::everyCheckNote(report, false, false),
              "Only when you choose Check Now or Check for Updates…, while update checks are off. While Share usage "
              "details is off, a check sends only this address and the user agent." + shows);
    EXPECT_EQ(WhatIsSentView::weeklyNote(true, false), "This week’s values so far. They aren’t sent while update checks are off.");
    // The sent form uses the key weekId, not the readable label beside it.
    EXPECT_EQ(WhatIsSentView::sentForm({"weekId", "17", "Week’s mark", "17"}), "weekId=17");
}

// The question comes up over the first window shown; Return answers nothing, Escape is
// "Don’t Share", and the answer takes it down for good.
TEST(UsageQuestionView, ComesUpOverTheFirstWindowAndOnlyAnAnswerEndsIt) {
    auto updates = updater(true);
    auto question = std::make_shared<UsageQuestion>(updates);
    UsageQuestion::share(question);
    QWidget window;
    window.resize(600, 400);
    auto* sheet = new UsageQuestionSheet(&window, WindowID{Uuid::random()});
    window.show();
    // The shown view is null until the question goes up, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(settles([&] { return sheet->shown() && sheet->shown()->isVisible(); }));
    EXPECT_TRUE(question->hasGoneUp());
    save(*sheet->shown(), "usage-question.png");
    QTest::keyClick(sheet->shown(), Qt::Key_Return);
    // Lets anything the key press queued run first, so that a late dismissal would be caught by
    // the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(question->isUp(*question->window())) << "Return answers nothing";
    sheet->shown()->close();
    EXPECT_TRUE(sheet->shown()->isVisible()) << "only an answer closes it";
    QTest::keyClick(sheet->shown(), Qt::Key_Escape);
    ASSERT_TRUE(settles([&] { return !sheet->shown(); }));
    // Declining still counts as an answer: the question is marked answered while sharing stays
    // off.
    EXPECT_TRUE(updates->usage()->questionAnswered.get());
    EXPECT_FALSE(updates->usage()->sharing.get());
    UsageQuestion::share(nullptr);
}

}  // namespace
}  // namespace kestrow
