/*
 * Exercises the weekly usage counters from sharing consent through counting, storage and sending,
 * with a clock the tests move by hand. The counters take a settings store, a flag saying whether
 * this copy can send, and a clock. A recorded event lands in the current week, a check moves that
 * week in flight, and the check's outcome either drops it or merges it back. Tests that outlive
 * one run share a settings file between successive counters, so state must reach the disk before
 * the next reader opens it. The others use an in-memory store.
 */
#include "KestrowUI/Usage/UsageCounters.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// A whole number of hours, so a week's start can be compared for equality after it has been
// encoded and decoded again. Being fixed, it also keeps the age limits below exact to the second.
const Date countersStart = Date{} + std::chrono::hours(24 * 365 * 56);
const UsageWeek::Event overview = UsageWeek::Event::used(UsageWeek::Feature::overview);

// Opens its own defaults on the file, so it sees what was written there and not what another live
// instance still holds. A missing key and bytes that do not decode both give nullopt, so a false
// result alone does not tell the two apart.
std::optional<UsageWeek> storedWeek(const std::filesystem::path& file) {
    auto bytes = FileUserDefaults(file).bytes(UsageCounters::weekKey);
    return bytes ? UsageWeek::decoded(*bytes) : std::nullopt;
}

// Events count only while the person shares and the copy can send them; the counted week is
// in the settings file, read back by a later run.
TEST(UsageCounters, CountsOnlyWhileSharingAndKeepsTheWeekInTheSettingsFile) {
    TempDir folder("usage");
    const auto file = folder / "defaults.json";
    Date now = countersStart;
    {
        // The clock captures now by reference, so a test can move time under counters that are
        // already built.
        UsageCounters disabled(std::make_shared<FileUserDefaults>(file), false, [&] { return now; });
        disabled.setSharingFromSettings(true);
        disabled.record(overview);
        EXPECT_FALSE(disabled.sharing.get());
        EXPECT_FALSE(disabled.week.get());
    }
    EXPECT_FALSE(FileUserDefaults(file).value(UsageCounters::shareDetailsKey)) << "a disabled copy writes nothing";
    {
        UsageCounters counters(std::make_shared<FileUserDefaults>(file), true, [&] { return now; });
        counters.record(overview);
        EXPECT_FALSE(counters.week.get()) << "not sharing: nothing is counted";
        counters.setSharingFromSettings(true);
        EXPECT_TRUE(counters.questionAnswered.get());
        counters.record(overview);
        counters.record(overview);
        ASSERT_TRUE(counters.week.get());
        EXPECT_EQ(counters.week.get()->counts.at("feature.overview"), 2);
        EXPECT_EQ(counters.week.get()->counts.at("running"), 1) << "a fresh week counts this run";
    }
    // The block above has ended by now, releasing the counters and their defaults. There was no
    // explicit flush, so this read relies on the settings having reached the file by then.
    const std::optional<UsageWeek> kept = storedWeek(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start, countersStart);
    // Kept in a variable of its own so that it can be flushed below while the counters using it
    // are still alive.
    auto laterDefaults = std::make_shared<FileUserDefaults>(file);
    UsageCounters later(laterDefaults, true, [&] { return now; });
    // Compares the whole week, counts included: building counters over a stored week adds no
    // event, so "running" is still 1 here.
    EXPECT_EQ(later.week.get(), kept);
    later.setSharingFromSettings(false);
    EXPECT_FALSE(later.week.get());
    laterDefaults->flush();
    EXPECT_FALSE(storedWeek(file)) << "turning sharing off drops the week";
}

// A week older than seven days (checks not automatic) or starting over a day ahead is dropped
// unsent at the next event.
TEST(UsageCounters, AStaleOrFutureWeekBeginsAgainAtTheNextEvent) {
    // after is how far the clock stands from the week's start at the second event; negative values
    // put the start in the future.
    struct Case {
        const char* name;
        std::chrono::seconds after;
        bool automatic;
        bool freshWeek;
    };
    // The cases sit on both sides of each limit. 7 × 86,400 = 604,800 seconds is already too old,
    // while one second less is not. A start exactly 86,400 seconds ahead is kept and one second
    // more is not. Automatic checks lift the age limit only: the last case begins again although
    // they are on.
    for (const Case& c : {Case{"just under a week", 604'799s, false, false}, Case{"a week", 604'800s, false, true},
                          Case{"a week, checks automatic", 604'800s, true, false},
                          Case{"a day ahead", -86'400s, false, false}, Case{"more than a day ahead", -86'401s, true, true}}) {
        SCOPED_TRACE(c.name);
        Date now = countersStart;
        UsageCounters counters(std::make_shared<InMemoryUserDefaults>(), true, [&] { return now; });
        counters.checksAutomatically = [&] { return c.automatic; };
        counters.setSharingFromSettings(true);
        counters.record(overview);
        now = countersStart + c.after;
        counters.record(overview);
        EXPECT_EQ(counters.week.get()->start, c.freshWeek ? now : countersStart);
        // A restarted week holds just the second event, giving 1; a kept week holds both, giving
        // 2.
        EXPECT_EQ(counters.week.get()->counts.at("feature.overview"), c.freshWeek ? 1 : 2);
    }
}

TEST(UsageWeek, AStoredWeekThatIsNotWellFormedReadsAsNone) {
    UsageWeek week(countersStart);
    week.record(UsageWeek::Event::newSession(ProviderID::claude, "1.0.3", false));
    week.record(UsageWeek::Event::hostedBy(UsageWeek::Hosting::pathTmux));
    EXPECT_EQ(UsageWeek::decoded(week.encoded()), week);
    // Apart from the empty input, each entry breaks one thing: an array instead of an object, no
    // counts, a start that is not a number, a negative count, a fractional count. One bad count
    // rejects the whole week instead of being skipped.
    for (const char* bad : {"", "[]", "{\"countersStart\": 1}", "{\"countersStart\": \"x\", \"counts\": {}}",
                            "{\"countersStart\": 1, \"counts\": {\"running\": -1}}", "{\"countersStart\": 1, \"counts\": {\"running\": 1.5}}"}) {
        EXPECT_FALSE(UsageWeek::decoded(bytesOf(bad))) << bad;
    }
    // Starts ten seconds earlier and shares one event with the first week, so the merge has to
    // choose a start and add up counts. The shared session gives 1 + 1 = 2, "running" exists only
    // here and stays 1, and the earlier start wins.
    UsageWeek other(countersStart - 10s);
    other.record(UsageWeek::Event::running());
    other.record(UsageWeek::Event::newSession(ProviderID::claude, "1.0.3", false));
    const UsageWeek both = week.merged(other);
    EXPECT_EQ(both.start, countersStart - 10s);
    EXPECT_EQ(both.counts.at("new.claude.1.0.3.local"), 2);
    EXPECT_EQ(both.counts.at("running"), 1);
}

// Counting a corrupt stored week starts afresh rather than failing.
TEST(UsageCounters, ACorruptStoredWeekStartsAFreshOne) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Consent is already stored when the counters are built, so the constructor itself has to deal
    // with the unreadable week; setSharingFromSettings is not called.
    defaults->set(UsageCounters::shareDetailsKey, true);
    defaults->set(UsageCounters::weekKey, bytesOf("not json"));
    UsageCounters counters(defaults, true, [] { return countersStart; });
    ASSERT_TRUE(counters.week.get());
    EXPECT_EQ(counters.week.get()->start, countersStart);
    // Unlike the week begun by turning sharing on, which holds "running" at once, this replacement
    // starts with no counts.
    EXPECT_TRUE(counters.week.get()->counts.empty());
}

const UsageSystem linuxBox{6, UsageReport::Architecture::x86_64};

// No week and no such event both count as 0, so expectations about absent events need no at(),
// which would throw.
int countOf(const std::optional<UsageWeek>& week, const std::string& event) {
    if (!week) return 0;
    auto found = week->counts.find(event);
    return found == week->counts.end() ? 0 : found->second;
}

// Reads through the caller's own defaults instead of reopening the file, as storedWeek does.
std::optional<UsageWeek> inFlightStored(FileUserDefaults& defaults) {
    auto bytes = defaults.bytes(UsageCounters::weekInFlightKey);
    return bytes ? UsageWeek::decoded(*bytes) : std::nullopt;
}

// A check carries the week and a fresh one counts on; the week is forgotten when the check
// loads its feed and counts again when it does not, or when the run ended before hearing back.
TEST(UsageCounters, ACheckTakesTheWeekInFlightUntilItLoadsOrEnds) {
    enum class Outcome { loaded, failed, failedAfterSharingOff, secondCheck, quitMeanwhile };
    for (Outcome outcome : {Outcome::loaded, Outcome::failed, Outcome::failedAfterSharingOff, Outcome::secondCheck,
                            Outcome::quitMeanwhile}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        TempDir folder("usage-check");
        const auto file = folder / "defaults.json";
        Date now = countersStart;
        auto defaults = std::make_shared<FileUserDefaults>(file);
        // Held by pointer because the last outcome has to destroy the counters in the middle of
        // the iteration.
        auto counters = std::make_unique<UsageCounters>(defaults, true, [&] { return now; });
        counters->setSharingFromSettings(true);
        counters->record(overview);
        now = countersStart + 1h;
        const UsageReport report = counters->reportForCheck(false, linuxBox);
        ASSERT_TRUE(report.weekly);
        ASSERT_TRUE(counters->inFlight());
        EXPECT_EQ(countOf(counters->inFlight(), "feature.overview"), 1);
        // Turning sharing on began the week with 1, and taking it for the check added 1.
        EXPECT_EQ(countOf(counters->inFlight(), "running"), 2) << "the week taken counts the running copy again";
        EXPECT_EQ(counters->week.get()->start, now) << "a fresh week counts on";
        // Lands in the fresh week, leaving one overview event in flight and one in the current
        // week. The outcomes below differ in what becomes of the first: dropped it leaves 1,
        // merged back it gives 1 + 1 = 2.
        counters->record(overview);
        defaults->flush();
        EXPECT_EQ(inFlightStored(*defaults), counters->inFlight());

        switch (outcome) {
        case Outcome::loaded:
            // checkEnded follows a successful load too. checkLoaded has already let the week go by
            // then, so ending the check merges nothing back.
            counters->checkLoaded();
            counters->checkEnded();
            EXPECT_FALSE(counters->inFlight());
            EXPECT_EQ(countOf(counters->week.get(), "feature.overview"), 1);
            EXPECT_FALSE(counters->firstCheck.get());
            EXPECT_EQ(defaults->boolean(UsageCounters::firstCheckCountedKey), std::optional<bool>(true));
            break;
        case Outcome::failed:
            counters->checkEnded();
            EXPECT_FALSE(counters->inFlight());
            EXPECT_EQ(countOf(counters->week.get(), "feature.overview"), 2) << "nothing is lost";
            // The merged week takes the earlier start, so a failed check does not make old counts
            // look an hour younger.
            EXPECT_EQ(counters->week.get()->start, countersStart);
            EXPECT_TRUE(counters->firstCheck.get());
            break;
        case Outcome::failedAfterSharingOff:
            // The week in flight must go as well; otherwise ending the check would bring counts
            // back after consent was withdrawn.
            counters->setSharingFromSettings(false);
            counters->checkEnded();
            EXPECT_FALSE(counters->inFlight());
            EXPECT_FALSE(counters->week.get());
            break;
        case Outcome::secondCheck: {
            // Asks again without ending the first check, so the week still in flight (1) joins the
            // current one (1) and both leave together.
            const UsageReport again = counters->reportForCheck(false, linuxBox);
            EXPECT_EQ(countOf(counters->inFlight(), "feature.overview"), 2) << "the unsettled week travels again";
            bool carried = false;
            for (const auto& parameter : again.parameters()) {
                if (parameter.key == "count.feature.overview") carried = parameter.value == "2";
            }
            EXPECT_TRUE(carried);
            break;
        }
        case Outcome::quitMeanwhile: {
            counters->quitting();
            // The counters and then the defaults are released, so that no earlier instance still
            // holds the file's settings when the next run opens it.
            counters.reset();
            defaults->flush();
            defaults.reset();
            auto later = std::make_shared<FileUserDefaults>(file);
            UsageCounters next(later, true, [&] { return now; });
            EXPECT_FALSE(next.inFlight());
            EXPECT_EQ(countOf(next.week.get(), "feature.overview"), 2) << "the unanswered week is merged back";
            later->flush();
            EXPECT_FALSE(FileUserDefaults(file).value(UsageCounters::weekInFlightKey));
            // Skips the comparison after the switch, because counters and defaults are both null
            // here.
            continue;
        }
        }
        defaults->flush();
        EXPECT_EQ(inFlightStored(*defaults), counters->inFlight());
    }
}

// While a week waits on its check it is never restarted, however old it grows.
TEST(UsageCounters, AWeekInFlightHoldsTheCurrentWeekFromBeginningAgain) {
    Date now = countersStart;
    UsageCounters counters(std::make_shared<InMemoryUserDefaults>(), true, [&] { return now; });
    counters.setSharingFromSettings(true);
    // The report itself is not needed; the call is made for its side effect of putting a week in
    // flight. No checkLoaded or checkEnded follows until the clock has moved thirty days.
    counters.reportForCheck(false, linuxBox);
    const Date current = counters.week.get()->start;
    now = countersStart + 30 * 24h;
    counters.record(overview);
    EXPECT_EQ(counters.week.get()->start, current);
    counters.checkLoaded();
    counters.record(overview);
    EXPECT_EQ(counters.week.get()->start, now) << "once settled, the stale week begins again";
}

// Each launch counts the run and how it holds sessions; a run that ended without quitting counts
// one unclean exit at the next launch.
TEST(UsageCounters, LaunchesCountTheRunAndAnUncleanEndBefore) {
    TempDir folder("usage-launch");
    const auto file = folder / "defaults.json";
    // One call is one launch over the same file. The week is copied out before the counters go,
    // and the flush makes it available to the next launch.
    auto run = [&](bool quits) {
        auto defaults = std::make_shared<FileUserDefaults>(file);
        UsageCounters counters(defaults, true, [] { return countersStart; });
        counters.setSharingFromSettings(true);
        counters.launched(UsageWeek::Hosting::pathTmux);
        EXPECT_EQ(defaults->boolean(UsageCounters::runningKey), std::optional<bool>(true));
        // Without this call the running mark stays true in the file, even though the counters are
        // destroyed normally. That leftover mark is what the next launch counts as an unclean
        // exit.
        if (quits) counters.quitting();
        std::optional<UsageWeek> week = counters.week.get();
        defaults->flush();
        return week;
    };
    std::optional<UsageWeek> first = run(false);
    EXPECT_EQ(countOf(first, "hosting.path-tmux"), 1);
    EXPECT_EQ(countOf(first, "unclean-exit"), 0);
    std::optional<UsageWeek> second = run(true);
    EXPECT_EQ(countOf(second, "unclean-exit"), 1) << "the first run never quit";
    // The fresh week's own 1, plus 1 for each of the two launches.
    EXPECT_EQ(countOf(second, "running"), 3);
    EXPECT_EQ(FileUserDefaults(file).boolean(UsageCounters::runningKey), std::optional<bool>(false));
    // The week carries over from the second run, so its one unclean exit is still there; a wrongly
    // counted one would make 2.
    EXPECT_EQ(countOf(run(true), "unclean-exit"), 1) << "a clean quit adds none";

    UsageCounters toggled(std::make_shared<InMemoryUserDefaults>(), true, [] { return countersStart; });
    toggled.setSharingFromSettings(true);
    toggled.launched(UsageWeek::Hosting::inProcess);
    // Drops the week along with its hosting count. launched is not called again, so the hosting in
    // the next week has to come from what the counters remember of this run.
    toggled.setSharingFromSettings(false);
    toggled.setSharingFromSettings(true);
    EXPECT_EQ(toggled.week.get()->counts, (std::map<std::string, int>{{"running", 1}, {"hosting.in-process", 1}}))
        << "a fresh week carries the run's hosting";
}

// The first check, the install month and the preview; a disabled copy sends no week and keeps
// nothing.
TEST(UsageCounters, TheFactsOfEveryCheckAndThePreviewChangeNothingStored) {
    // counted is what the settings already hold under the first-check key, if anything, and
    // checkedBefore stores a time of an earlier update check. firstCheck is the answer expected
    // from them.
    struct Case {
        const char* name;
        std::optional<DefaultsValue> counted;
        bool checkedBefore;
        bool firstCheck;
    };
    for (const Case& c : {Case{"new", std::nullopt, false, true}, Case{"updater checked before", std::nullopt, true, false},
                          Case{"not a boolean", DefaultsValue("yes"), false, true},
                          Case{"counted", DefaultsValue(true), false, false}}) {
        SCOPED_TRACE(c.name);
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        if (c.counted) defaults->set(UsageCounters::firstCheckCountedKey, *c.counted);
        if (c.checkedBefore) defaults->set(UsageCounters::lastUpdateCheckKey, 100.0);
        UsageCounters counters(defaults, true, [] { return countersStart; });
        EXPECT_EQ(counters.firstCheck.get(), c.firstCheck);
        // The constructor settles the answer in the settings, stored inverted: a first check still
        // to come is written as false, which also replaces the "yes" that is not a boolean.
        EXPECT_EQ(defaults->boolean(UsageCounters::firstCheckCountedKey), std::optional<bool>(!c.firstCheck));
    }

    TempDir folder("usage-install");
    const auto database = folder / "kestrow.sqlite";
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Read once and then held, so the month stored and the month expected cannot differ if the
    // test runs across the end of a month.
    const Date now = std::chrono::system_clock::now();
    UsageCounters counters(defaults, true, [&] { return now; });
    counters.noteInstallation(UsageCounters::creationOf(database));
    EXPECT_EQ(counters.installMonth(), std::optional<std::string>(UsageWeek::month(now))) << "no file yet: this month";
    // Plants a month that differs from the clock's, so the next counters pass only if
    // noteInstallation leaves a stored month alone.
    defaults->set(UsageCounters::installMonthKey, "2020-01");
    UsageCounters next(defaults, true, [&] { return now; });
    next.noteInstallation(UsageCounters::creationOf(database));
    EXPECT_EQ(next.installMonth(), std::optional<std::string>("2020-01")) << "set once for good";

    next.setSharingFromSettings(true);
    next.phoneConsoleOn = [] { return true; };
    // Taken after sharing is on, so there is a stored week for the preview to leave untouched.
    const auto stored = defaults->value(UsageCounters::weekKey);
    const UsageReport preview = next.preview(true, linuxBox);
    EXPECT_EQ(defaults->value(UsageCounters::weekKey), stored);
    EXPECT_FALSE(next.inFlight());
    ASSERT_TRUE(preview.weekly);
    std::map<std::string, std::string> sent;
    for (const auto& parameter : preview.parameters()) sent[parameter.key] = parameter.value;
    EXPECT_EQ(sent.at("osVersion"), "6");
    EXPECT_EQ(sent.at("autoChecks"), "1");
    EXPECT_EQ(sent.at("installMonth"), "2020-01");
    EXPECT_EQ(sent.at("phoneConsole"), "1");
    // The fresh week's 1 plus the 1 a check would add. The preview adds it to its report only, as
    // the unchanged stored bytes above show.
    EXPECT_EQ(sent.at("count.running"), "2") << "the running copy is counted in the week a check takes";
    // Looked up in the report's own list, since the map above sorts by key and loses the order of
    // sending.
    EXPECT_EQ(preview.parameters().front().key, "osVersion");

    TempDir disabledFolder("usage-disabled");
    auto fileDefaults = std::make_shared<FileUserDefaults>(disabledFolder / "defaults.json");
    UsageCounters disabled(fileDefaults, false, [&] { return now; });
    // Runs through a whole life of a copy that cannot send: launch, installation, check, quit. The
    // flush below would put any setting made on the way into the file, so a file that does not
    // exist shows there was none.
    disabled.launched(UsageWeek::Hosting::bundledTmux);
    disabled.noteInstallation(UsageCounters::creationOf(database));
    const UsageReport report = disabled.reportForCheck(false, linuxBox);
    disabled.checkLoaded();
    disabled.quitting();
    EXPECT_FALSE(report.weekly) << "no counts without sharing";
    EXPECT_FALSE(disabled.inFlight());
    fileDefaults->flush();
    EXPECT_FALSE(std::filesystem::exists(disabledFolder / "defaults.json")) << "a disabled copy writes nothing";
}

}  // namespace
}  // namespace kestrow::testing
