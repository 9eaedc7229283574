#pragma once

#include "KestrowModel/PlanUsage.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionReport.h"

#include <QLocale>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// How plan usage and a session's cost are put into words. Pure functions of their values.
struct PlanUsagePresentation {
    // How a limit stands: what is left of it against what is left of its window.
    enum class Mood { letsGo, allChill, keepingAnEye, worried, panic, dead, refilled };
    static constexpr std::array<Mood, 7> allMoods{Mood::letsGo,  Mood::allChill, Mood::keepingAnEye, Mood::worried,
                                                  Mood::panic,   Mood::dead,     Mood::refilled};
    // The bands of the pace rule, best first: a limit whose share left reaches the cut times the
    // share of its window left is in that band. The last cut sets no threshold.
    static constexpr std::array<std::pair<Mood, double>, 5> runwayCuts{
        {{Mood::letsGo, 1.0}, {Mood::allChill, 0.8}, {Mood::keepingAnEye, 0.6}, {Mood::worried, 0.4}, {Mood::panic, 0.0}}};
    // A mood holds on against a neighbouring band within this many points.
    static constexpr double moodMargin = 2.5;
    // A reading or limit older than this says how old it is.
    static constexpr std::int64_t staleSeconds = 1200;

    // The case's name as written above ("keepingAnEye").
    static std::string_view name(Mood mood);
    // The mood of a limit at `now`, holding on to `previous` within the margin.
    static Mood mood(const PlanUsage::Limit& limit, Date now, std::optional<Mood> previous);
    // One of the mood's faces, the same for the same provider, window, mood and seed.
    static std::string emoji(const PlanUsage::Window& window, ProviderID provider, Mood mood, std::uint64_t seed);
    // Drawn from the system's random source once per run.
    static std::uint64_t launchSeed();
    static std::string title(const PlanUsage::Window& window, ProviderID provider);
    // The limits worth showing: a named window used below 1% is left out, and so is a limit whose
    // figure cannot be a share of anything (not a number, negative, or absurdly large).
    static std::vector<PlanUsage::Limit> shownLimits(const PlanUsage& usage);
    // The readings that still describe the present: those with a shown limit not reset yet, or
    // with no shown limit at all.
    static std::vector<PlanUsage> current(const std::vector<PlanUsage>& readings, Date now);
    // "<1%", else the whole percent rounded down; nothing for a figure that is not a number.
    static std::string percent(double value);
    // "5-hour", "7-day", "90-minute".
    static std::string duration(std::int64_t minutes);
    static std::string span(double seconds);
    static std::string age(Date date, Date now);
    // "at 3:05 PM", "tomorrow at …", "yesterday at …", else the short weekday and date.
    static std::string moment(Date date, Date now, const QTimeZone& zone, const QLocale& locale);
    static std::string fullDate(Date date, const QTimeZone& zone, const QLocale& locale);
    // The parts of a limit's value: use and reset, or the reset and "no reading since"; then how
    // old its reading is when that is old.
    static std::vector<std::string> valueParts(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                               const QLocale& locale);
    static std::string detailLine(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone, const QLocale& locale);
    static std::string limitValue(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone, const QLocale& locale);
    static std::string limitHelp(const PlanUsage::Limit& limit, ProviderID provider, Date now, const QTimeZone& zone,
                                 const QLocale& locale);
    static std::string sourceHelp(const PlanUsage& usage, Date now, const QTimeZone& zone, const QLocale& locale);
    // Whether a limit's window has started again by `now`.
    static bool hasReset(const PlanUsage::Limit& limit, Date now) { return limit.resetsAt && *limit.resetsAt <= now; }

    struct Wording {
        std::string text;
        std::string help;
        bool operator==(const Wording&) const = default;
    };

    // Below 1000 the number; then thousands with "k" (half away from zero) while below 1000k;
    // then millions with one decimal below 9.95 million, whole millions from there, with "M".
    static std::string tokens(std::int64_t count);
    // US dollars in the locale: two decimals below 100, none from 100; above 0 and below a
    // cent, "<" and one cent.
    static std::string cost(double amount, const QLocale& locale);
    // Tokens when the agent puts no price on them; a cost only when the account is known to
    // have no plan; else nothing.
    static std::optional<Wording> sessionCost(const SessionReport& report, ProviderID provider, std::optional<bool> hasPlan,
                                              const QLocale& locale);
};

}  // namespace kestrow
