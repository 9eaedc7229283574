/*
 * Tests the pure functions that turn plan usage readings into moods, faces and English wording.
 * Time, time zone and locale are passed in, so results do not depend on the machine, and most
 * cases are reckoned from one fixed moment. A helper builds five-hour limits from the share used
 * and the share of the window gone; the mood, line and help tests share it. The cases lean on
 * edges: band margins, a reset falling exactly now, values that are not finite, and ages just
 * short of the next unit.
 */
#include "KestrowUI/Usage/PlanUsagePresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace kestrow {
namespace {

using Mood = PlanUsagePresentation::Mood;
using namespace std::chrono_literals;

// 2026-03-10 14:00:00 UTC, a Tuesday.
const Date noon = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 14h;
// A fixed zone, so the clock times expected below equal the UTC hours in `noon`, which is 14:00.
const QTimeZone utc = QTimeZone::utc();

// A five-hour limit used `used`% with `elapsed` of its window gone at noon.
PlanUsage::Limit sessionLimit(double used, double elapsed) {
    // 18'000 seconds are five hours. With 0.5 elapsed the reset lies 9'000 seconds ahead, at
    // 16:30; with 0.95 it lies 900 seconds ahead, at 14:15.
    const auto ahead = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>((1 - elapsed) * 18'000));
    return {PlanUsage::Window::session(), used, noon + ahead, std::nullopt};
}

TEST(PlanUsageMood, BandsFollowThePaceAndHoldWithinTheMargin) {
    struct Case {
        // `used` is a percentage, 0 to 100, while `elapsed` is a fraction, 0 to 1.
        double used, elapsed;
        std::optional<Mood> previous;
        Mood expected;
    };
    // L is the percentage of the limit left and R that of the window left. Halfway through, R is
    // 50, so the band edges lie at L 50, 40 and 30. A previous allChill stretches its lower edge
    // by 2.5, from 40 to 37.5: 38.5 stays inside, 37.4 falls out, and without a previous mood 38.5
    // is already keepingAnEye.
    const Case cases[] = {
        {30, 0.5, std::nullopt, Mood::letsGo},            // L 70 against R 50
        {62, 0.5, std::nullopt, Mood::keepingAnEye},      // L 38: at least 0.6 R, below 0.8 R
        {61.5, 0.5, Mood::allChill, Mood::allChill},      // L 38.5 is within 2.5 of 0.8 R
        {61.5, 0.5, std::nullopt, Mood::keepingAnEye},
        {62.6, 0.5, Mood::allChill, Mood::keepingAnEye},  // L 37.4 leaves it
        {52, 0.5, Mood::letsGo, Mood::letsGo},            // L 48 ≥ R − 2.5
        {92, 0.95, std::nullopt, Mood::worried},          // L 8 < 10 with R 5: raised to worried
        {92, 0.10, std::nullopt, Mood::panic},            // L 8 with R 90
        {100, 0.5, std::nullopt, Mood::dead},
        {61.5, 0.5, Mood::dead, Mood::keepingAnEye},      // no holding after dead
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlanUsagePresentation::mood(sessionLimit(c.used, c.elapsed), noon, c.previous), c.expected)
            << c.used << "% used, " << c.elapsed << " gone";
    }
    PlanUsage::Limit reset = sessionLimit(95, 0.5);
    // A reset at exactly the current moment counts as past, and it overrides both the 95% used and
    // the previous panic.
    reset.resetsAt = noon;
    EXPECT_EQ(PlanUsagePresentation::mood(reset, noon, Mood::panic), Mood::refilled);
    // Without a known window, by the use alone.
    const PlanUsage::Limit named{PlanUsage::Window::other("burst", std::nullopt), 74.9, std::nullopt, std::nullopt};
    // With neither a window length nor a reset time there is no R to compare with, so the mood has
    // to come from the 74.9% alone.
    EXPECT_EQ(PlanUsagePresentation::mood(named, noon, std::nullopt), Mood::keepingAnEye);
}

TEST(PlanUsageMood, FacesAreStablePerSeedAndComeFromTheirMood) {
    const auto window = PlanUsage::Window::weekly();
    for (const Mood mood : PlanUsagePresentation::allMoods) {
        const std::string face = PlanUsagePresentation::emoji(window, ProviderID::claude, mood, 42);
        EXPECT_FALSE(face.empty());
        EXPECT_EQ(face, PlanUsagePresentation::emoji(window, ProviderID::claude, mood, 42));
    }
    // Two calls in one process must agree, or faces picked with this seed would change between
    // redraws.
    EXPECT_EQ(PlanUsagePresentation::launchSeed(), PlanUsagePresentation::launchSeed());
    std::set<std::string> seen;
    // The seeds are fixed, so the outcome is the same on every run; the set folds repeated faces
    // together.
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        seen.insert(PlanUsagePresentation::emoji(window, ProviderID::codex, Mood::refilled, seed));
    }
    EXPECT_EQ(seen.size(), 5u);  // every refilled face turns up across seeds, and nothing else
}

TEST(PlanUsageWording, NumbersSpansAndAges) {
    EXPECT_EQ(PlanUsagePresentation::percent(0.4), "<1%");
    EXPECT_EQ(PlanUsagePresentation::percent(0), "0%");
    // Rounded down, so a limit that is not quite spent never reads as 100%; a use above zero but
    // below one gets its own "<1%" instead of "0%".
    EXPECT_EQ(PlanUsagePresentation::percent(99.99), "99%");
    // Values that are not finite have no sensible number, so the text is empty.
    EXPECT_EQ(PlanUsagePresentation::percent(std::nan("")), "");
    EXPECT_EQ(PlanUsagePresentation::percent(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(PlanUsagePresentation::span(59), "under a minute");
    // Spans are in seconds, and a negative one reads like a very short one.
    EXPECT_EQ(PlanUsagePresentation::span(-5), "under a minute");
    EXPECT_EQ(PlanUsagePresentation::span(3600), "1 h");
    EXPECT_EQ(PlanUsagePresentation::span(3660), "1 h 1 min");
    EXPECT_EQ(PlanUsagePresentation::span(86'400), "1 d");
    EXPECT_EQ(PlanUsagePresentation::span(90'000), "1 d 1 h");
    // Huge spans must end at a common cap, since 1e300 seconds fits no integer type.
    EXPECT_EQ(PlanUsagePresentation::span(1e300), PlanUsagePresentation::span(1e15));
    EXPECT_EQ(PlanUsagePresentation::age(noon - 59s, noon), "just now");
    // A reading stamped later than now gets no negative age.
    EXPECT_EQ(PlanUsagePresentation::age(noon + 3h, noon), "just now");
    // Ages round down to one unit: 3599 seconds are 59 min 59 s, and 86'399 seconds are still 23
    // hours.
    EXPECT_EQ(PlanUsagePresentation::age(noon - 3599s, noon), "59 min ago");
    EXPECT_EQ(PlanUsagePresentation::age(noon - 86'399s, noon), "23 h ago");
    EXPECT_EQ(PlanUsagePresentation::age(noon - 86'400s, noon), "1 d ago");
    EXPECT_EQ(PlanUsagePresentation::duration(1440), "1-day");
    // Minutes go in, and the largest unit that divides them evenly comes out: 300 is 5 hours and
    // 1440 is 1 day, but 90 is no whole number of hours and stays in minutes.
    EXPECT_EQ(PlanUsagePresentation::duration(90), "90-minute");
    EXPECT_EQ(PlanUsagePresentation::duration(300), "5-hour");
    EXPECT_EQ(PlanUsagePresentation::title(PlanUsage::Window::session(), ProviderID::claude), "Current session");
    EXPECT_EQ(PlanUsagePresentation::title(PlanUsage::Window::session(), ProviderID::codex), "5-hour limit");
    EXPECT_EQ(PlanUsagePresentation::title(PlanUsage::Window::model("Opus"), ProviderID::codex), "Current week (Opus)");
    // The first letter takes two bytes in UTF-8, so raising a single byte to upper case would not
    // do.
    EXPECT_EQ(PlanUsagePresentation::title(PlanUsage::Window::other("über", std::nullopt), ProviderID::claude), "Über");
    // A known length wins over the window's name: 10'080 minutes are 7 days, doubled 14.
    EXPECT_EQ(PlanUsagePresentation::title(PlanUsage::Window::other("x", 10'080 * 2), ProviderID::claude), "14-day limit");
}

TEST(PlanUsageWording, LimitsShownAndReadingsCurrent) {
    PlanUsage usage{ProviderID::codex, std::nullopt, {}, noon, PlanUsage::Source::agentServer};
    // Only "b" survives: 0.5 is too little to show, 1.0 is just enough, and the NaN and 1e300
    // readings are dropped as unusable.
    usage.limits = {{PlanUsage::Window::other("a", 60), 0.5, std::nullopt, std::nullopt},
                    {PlanUsage::Window::other("b", 60), 1.0, std::nullopt, std::nullopt},
                    {PlanUsage::Window::weekly(), std::nan(""), std::nullopt, std::nullopt},
                    {PlanUsage::Window::session(), 1e300, std::nullopt, std::nullopt}};
    const auto shown = PlanUsagePresentation::shownLimits(usage);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].window.id(), PlanUsage::Window::other("b", 60).id());

    PlanUsage reset{ProviderID::claude, std::nullopt, {sessionLimit(40, 0.5)}, noon, PlanUsage::Source::agentServer};
    reset.limits[0].resetsAt = noon - 24h;
    PlanUsage empty{ProviderID::codex, std::nullopt, {}, noon, PlanUsage::Source::agentServer};
    // The first reading goes because its one limit reset a day ago. The second has no limits at
    // all and must stay: "all limits have reset" may not be taken as true of an empty list.
    const auto current = PlanUsagePresentation::current({reset, empty}, noon);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].provider, ProviderID::codex);
}

// Times and dates follow the locale given; the words stay English.
TEST(PlanUsageWording, MomentsAndLinesInTwoLocales) {
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 65min, noon, utc, us), "at 3:05 PM");
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 65min, noon, utc, de), "at 15:05");
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 65min, noon, utc, QLocale::c()), "at 15:05");  // no seconds
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 24h, noon, utc, de), "tomorrow at 14:00");
    // rfind with position 0 tests the beginning of the text; the time after it is left unchecked.
    EXPECT_EQ(PlanUsagePresentation::moment(noon - 24h, noon, utc, us).rfind("yesterday at ", 0), 0u);
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 72h, noon, utc, us), "Fri, Mar 13 at 2:00 PM");
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 72h, noon, utc, de), "Fr. 13. März at 14:00");
    // 365 days on is the same date in another year, so the year is added; 72 hours on, within the
    // same year, it is left out.
    EXPECT_EQ(PlanUsagePresentation::moment(noon + 365 * 24h, noon, utc, us), "Wed, Mar 10, 2027 at 2:00 PM");

    PlanUsage::Limit limit = sessionLimit(42.7, 0.5);
    limit.updatedAt = noon - 25min;
    // 42.7 is cut to 42, and the reading's age is added because 25 minutes is over the 20-minute
    // mark.
    EXPECT_EQ(PlanUsagePresentation::detailLine(limit, noon, utc, de),
              "42% used, resets at 16:30 \u00B7 updated 25 min ago");
    // The same facts as the detail line, but split by a full stop instead of a middle dot.
    EXPECT_EQ(PlanUsagePresentation::limitValue(limit, noon, utc, de), "42% used, resets at 16:30. updated 25 min ago");
    limit.updatedAt = noon - 20min;  // exactly 20 minutes is not old
    EXPECT_EQ(PlanUsagePresentation::detailLine(limit, noon, utc, de), "42% used, resets at 16:30");
    limit.resetsAt = noon - 1h;
    // Once the reset time has passed, neither the percentage nor the age of the reading appears.
    EXPECT_EQ(PlanUsagePresentation::detailLine(limit, noon, utc, de), "Reset at 13:00 \u00B7 no reading since");

    const std::string help = PlanUsagePresentation::limitHelp(sessionLimit(40, 0.5), ProviderID::claude, noon, utc, de);
    // The two searches leave out the wording of the reset moment between them; the whole text is
    // printed if either fails.
    EXPECT_NE(help.find("40% used. Resets "), std::string::npos) << help;
    EXPECT_NE(help.find(", in 2 h 30 min. 2 h 30 min into this 5-hour window (50%). At an even pace, the 60% left "
                        "would last 3 h, past the reset."),
              std::string::npos)
        << help;

    const PlanUsage usage{ProviderID::claude, "Max", {}, noon - 2h, PlanUsage::Source::agentServer};
    // The reading was taken two hours before 14:00, hence 12:00, and the sentence needs no limits.
    EXPECT_EQ(PlanUsagePresentation::sourceHelp(usage, noon, utc, de),
              "Claude Code's Max plan, as Claude Code last asked its server, at 12:00 (2 h ago). Moorwick has Claude Code "
              "ask every 15 minutes, as /usage does; a turn does not.");
}

}  // namespace
}  // namespace kestrow
