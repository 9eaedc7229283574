/*
 * Turns plan-usage readings into what the windows show: moods, emoji, titles, percentages, times
 * and help sentences. `shownLimits` drops figures not worth showing and `current` builds on it to
 * drop outdated readings. `mood` places a limit in a band of `runwayCuts`, and `emoji` picks a
 * face for that mood. `valueParts` feeds both the line and the spoken-style value, while `moment`,
 * `span` and `percent` supply the pieces of the longer help texts. Time, zone and locale come in
 * as arguments; the launch seed is the one value kept between calls.
 */
#include "KestrowUI/Usage/PlanUsagePresentation.h"

#include "KestrowUI/Common/RelativeTime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kestrow {

namespace {

// Every provider other than Codex gets the second name, so a provider added to the enum needs its
// own case here.
std::string agentName(ProviderID provider) { return provider == ProviderID::codex ? "Codex" : "Claude Code"; }

long long roundedHalfAway(double value) { return static_cast<long long>(std::llround(value)); }

using Mood = PlanUsagePresentation::Mood;

// A figure beyond this is no share of a limit; such a limit is not shown.
constexpr double absurdPercent = 1e6;

// Infinite, NaN, negative and absurdly large figures fail. The upper bound also keeps the integer
// cast in `percent` within range.
bool isReadable(double percent) { return std::isfinite(percent) && percent >= 0 && percent <= absurdPercent; }

// The views point at string literals, so they outlive the returned vector. Some entries are
// several code points: U+FE0F asks for the emoji form of a character that also has a text form,
// and U+200D joins two into one picture. Treat an entry as a whole string and never cut it by
// character.
std::vector<std::string_view> faces(Mood mood) {
    switch (mood) {
        case Mood::letsGo:
            return {"\U0001F4AA", "\U0001F929", "\U0001F918", "\U0001F94A", "\U0001F3CB\uFE0F",
                    "\U0001F680", "\U0001F3CE\uFE0F", "\u26A1\uFE0F", "\U0001F6EB", "\U0001F684"};
        case Mood::allChill:
            return {"\U0001F60E", "\U0001F6CB\uFE0F", "\u2615\uFE0F", "\U0001F60C", "\U0001F3A7",
                    "\U0001F3C4", "\U0001F6FC", "\U0001F6B4", "\U0001F6F9", "\U0001F919"};
        case Mood::keepingAnEye:
            return {"\U0001F914", "\U0001F9D0", "\U0001F440", "\U0001F610", "\U0001F50D",
                    "\u23F1\uFE0F", "\U0001FAE2", "\U0001F3C3", "\u23E9", "\U0001F4C8"};
        case Mood::worried:
            return {"\U0001F62C", "\U0001F61F", "\U0001F613", "\u23F3", "\U0001FAE3",
                    "\U0001F630", "\U0001F625", "\U0001F640", "\U0001F975", "\U0001F627"};
        case Mood::panic:
            return {"\U0001F623", "\U0001F631", "\U0001F198", "\U0001F6A8",
                    "\U0001F9E8", "\U0001FAE8", "\U0001F635\u200D\U0001F4AB", "\U0001F62B"};
        case Mood::dead:
            return {"\U0001F480", "\u2620\uFE0F", "\u26B0\uFE0F", "\U0001FAA6", "\U0001F6D1", "\U0001FAAB", "\U0001F635"};
        case Mood::refilled:
            return {"\U0001F50B", "\u26FD\uFE0F", "\u267B\uFE0F", "\U0001F504", "\U0001F195"};
    }
    // One element rather than none, because `emoji` takes a remainder by the list's size.
    return {""};
}

// A mood that is not in the table gives the table's size, which is not a valid index; callers must
// rule such moods out before using the result with `thresholdOf`.
std::size_t bandOf(Mood mood) {
    for (std::size_t i = 0; i < PlanUsagePresentation::runwayCuts.size(); ++i) {
        if (PlanUsagePresentation::runwayCuts[i].first == mood) return i;
    }
    return PlanUsagePresentation::runwayCuts.size();
}

// The least share of the limit that must be left to be in this band, scaled by how much of the
// window is left. With 40% of the window left, a cut of 0.5 asks for 20% of the limit. Multiplying
// avoids dividing by a window that has run out. A cut of zero becomes minus infinity, so that band
// accepts whatever is left, and subtracting the margin from it changes nothing.
double thresholdOf(std::size_t band, double windowLeft) {
    const double cut = PlanUsagePresentation::runwayCuts[band].second;
    return cut == 0.0 ? -std::numeric_limits<double>::infinity() : windowLeft * cut;
}

// The cap keeps the cast inside the 64-bit range, where an out-of-range double would be undefined
// behaviour. Negative and non-finite spans count as zero.
std::int64_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 1e15));
}

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

QDateTime zoned(Date date, const QTimeZone& zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

// The locale's short time with its hour and minute only (some locales' short form has seconds).
QString hourAndMinute(const QLocale& locale) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    // Removes the seconds together with the separator before them, so "h:mm:ss AP" becomes "h:mm
    // AP" and the day-period mark survives.
    pattern.remove(QRegularExpression(QStringLiteral("[:.]s+")));
    return pattern;
}

std::string timeOfDay(const QDateTime& at, const QLocale& locale) {
    return locale.toString(at.time(), hourAndMinute(locale)).toStdString();
}

// The short weekday, day and month in the locale's order, with the year when it is not now's.
std::string shortDate(const QDateTime& at, const QDateTime& now, const QLocale& locale) {
    // Only a short format that begins with the day counts as day first; year-first locales
    // therefore get the month-first pattern.
    const bool dayFirst = locale.dateFormat(QLocale::ShortFormat).trimmed().startsWith('d');
    const bool otherYear = at.date().year() != now.date().year();
    QString pattern = dayFirst ? QStringLiteral("ddd d. MMM") : QStringLiteral("ddd, MMM d");
    if (otherYear) pattern += dayFirst ? QStringLiteral(" yyyy") : QStringLiteral(", yyyy");
    return locale.toString(at.date(), pattern).toStdString();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

// These names are hashed by `emoji`, so renaming one changes which face is picked for a given
// seed.
std::string_view PlanUsagePresentation::name(Mood mood) {
    switch (mood) {
        case Mood::letsGo: return "letsGo";
        case Mood::allChill: return "allChill";
        case Mood::keepingAnEye: return "keepingAnEye";
        case Mood::worried: return "worried";
        case Mood::panic: return "panic";
        case Mood::dead: return "dead";
        case Mood::refilled: return "refilled";
    }
    return "";
}

// Compares the share of the limit left with the share of the window left: having used 60% halfway
// through leaves 40 against 50. The previous mood, when given, makes a band sticky, so that a
// figure hovering around a threshold does not flip the mood at each reading.
PlanUsagePresentation::Mood PlanUsagePresentation::mood(const PlanUsage::Limit& limit, Date now, std::optional<Mood> previous) {
    // Comes before the test for 100, since the percentage of a window that has started again
    // describes the old one.
    if (hasReset(limit, now)) return Mood::refilled;
    const double used = limit.usedPercent;
    if (used >= 100) return Mood::dead;
    const auto elapsed = limit.elapsedFraction(now);
    // Without an elapsed share there is no pace to judge, so fixed steps of the used percentage
    // decide: 74 is still `keepingAnEye`, 75 is `worried` and 90 is `panic`.
    if (!elapsed) {
        if (used < 25) return Mood::letsGo;
        if (used < 60) return Mood::allChill;
        if (used < 75) return Mood::keepingAnEye;
        if (used < 90) return Mood::worried;
        return Mood::panic;
    }
    const double windowLeft = (1.0 - *elapsed) * 100.0;
    const double left = 100.0 - used;
    std::size_t band = runwayCuts.size() - 1;
    // The first threshold met wins, so the table must run from the largest cut to the smallest,
    // calmest mood first. If none is met, the last band stands.
    for (std::size_t i = 0; i < runwayCuts.size(); ++i) {
        if (left >= thresholdOf(i, windowLeft)) {
            band = i;
            break;
        }
    }
    // `dead` and `refilled` come from other tests than the bands, so they give nothing to hold on
    // to, and `thresholdOf` must not be called with an index from them.
    if (previous && *previous != Mood::dead && *previous != Mood::refilled) {
        const std::size_t held = bandOf(*previous);
        // The first band has no upper neighbour, hence its own case: it is held until what is left
        // falls more than `moodMargin` below its threshold.
        if (held == 0 && band > 0) {
            if (left >= windowLeft * runwayCuts[0].second - moodMargin) band = 0;
        } else if (held > 0 && held != band) {
            // Holds the old band while the figure lies in its range widened by `moodMargin` at
            // both ends. With thresholds of 20 and 40 and a margin of 2, the band would be kept
            // from 18 up to just under 42.
            if (thresholdOf(held, windowLeft) - moodMargin <= left && left < thresholdOf(held - 1, windowLeft) + moodMargin) {
                band = held;
            }
        }
    }
    // Applied last so that neither a nearly finished window nor a held mood can look calm with
    // under 10% left: 92% used gives at least `worried`. Taking the larger index works because
    // later bands are the more alarming ones.
    if (left < 10) band = std::max<std::size_t>(band, bandOf(Mood::worried));
    return runwayCuts[band].first;
}

// The same window, provider, mood and seed give the same face, so redrawing does not change it;
// another mood or seed may.
std::string PlanUsagePresentation::emoji(const PlanUsage::Window& window, ProviderID provider, Mood mood, std::uint64_t seed) {
    const std::string key = std::string(toString(provider)) + " " + window.id() + " " + std::string(name(mood));
    // An FNV-1a hash over the key's bytes, with the seed mixed into its starting value. Unsigned
    // arithmetic wraps by definition, so the overflow is intended.
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
    for (const unsigned char byte : key) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    // A SplitMix64-style finish spreads the high bits into the low ones, on which the remainder by
    // a short list depends most.
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    const auto list = faces(mood);
    return std::string(list[hash % list.size()]);
}

std::uint64_t PlanUsagePresentation::launchSeed() {
    // Drawn once per process and then kept, so faces stay put during a run and can differ in the
    // next. Initialising a local static is thread-safe.
    static const std::uint64_t seed = [] {
        std::random_device source;
        return (static_cast<std::uint64_t>(source()) << 32) ^ source();
    }();
    return seed;
}

std::string PlanUsagePresentation::title(const PlanUsage::Window& window, ProviderID provider) {
    if (std::holds_alternative<PlanUsage::Window::Session>(window.value)) {
        return provider == ProviderID::codex ? "5-hour limit" : "Current session";
    }
    if (std::holds_alternative<PlanUsage::Window::Weekly>(window.value)) {
        return provider == ProviderID::codex ? "Weekly limit" : "Current week (all models)";
    }
    if (const auto* model = std::get_if<PlanUsage::Window::Model>(&window.value)) {
        return "Current week (" + model->name + ")";
    }
    // `std::get` throws if the window holds another alternative, so a kind added to the variant
    // needs a branch above this line.
    const auto& other = std::get<PlanUsage::Window::Other>(window.value);
    if (other.minutes) return duration(*other.minutes) + " limit";
    const QString name = QString::fromStdString(other.name);
    if (name.isEmpty()) return {};
    // The first character, which may be more than one code unit.
    const int first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return (name.left(first).toUpper() + name.mid(first)).toStdString();
}

std::vector<PlanUsage::Limit> PlanUsagePresentation::shownLimits(const PlanUsage& usage) {
    std::vector<PlanUsage::Limit> shown;
    for (const auto& limit : usage.limits) {
        if (!isReadable(limit.usedPercent)) continue;
        // Windows of the `Other` kind appear only from 1% on, while session, weekly and model
        // limits show even at zero.
        if (std::holds_alternative<PlanUsage::Window::Other>(limit.window.value) && limit.usedPercent < 1.0) continue;
        shown.push_back(limit);
    }
    return shown;
}

std::vector<PlanUsage> PlanUsagePresentation::current(const std::vector<PlanUsage>& readings, Date now) {
    std::vector<PlanUsage> kept;
    for (const auto& usage : readings) {
        const auto limits = shownLimits(usage);
        // A reading with no limit to show is kept, as nothing in it is known to be outdated.
        // Otherwise one shown limit that has not reset is enough, and the whole reading is kept,
        // including its limits that have.
        const bool describesNow =
            limits.empty() || std::any_of(limits.begin(), limits.end(), [&](const auto& limit) { return !hasReset(limit, now); });
        if (describesNow) kept.push_back(usage);
    }
    return kept;
}

std::string PlanUsagePresentation::percent(double value) {
    if (!isReadable(value)) return {};
    // Rounding down keeps 99.7 at "99%", so "100%" means the limit is reached. A small use would
    // then read as "0%", hence the separate wording.
    if (value > 0 && value < 1) return "<1%";
    return std::to_string(static_cast<long long>(std::floor(value))) + "%";
}

std::string PlanUsagePresentation::duration(std::int64_t minutes) {
    // Days are tried before hours because every whole day is also a number of whole hours: 10080
    // gives "7-day", 300 "5-hour" and 90 "90-minute". Zero divides evenly by both and is excluded
    // to read "0-minute".
    if (minutes != 0 && minutes % 1440 == 0) return std::to_string(minutes / 1440) + "-day";
    if (minutes != 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + "-hour";
    return std::to_string(minutes) + "-minute";
}

// Shows at most two units and cuts off the rest: 93,600 seconds give "1 d 2 h", 5,400 give "1 h 30
// min", and a day and a half hour gives just "1 d".
std::string PlanUsagePresentation::span(double seconds) {
    const std::int64_t s = wholeSeconds(seconds);
    if (s >= 86'400) {
        const auto days = s / 86'400, hours = (s % 86'400) / 3600;
        return std::to_string(days) + " d" + (hours > 0 ? " " + std::to_string(hours) + " h" : "");
    }
    if (s >= 3600) {
        const auto hours = s / 3600, minutes = (s % 3600) / 60;
        return std::to_string(hours) + " h" + (minutes > 0 ? " " + std::to_string(minutes) + " min" : "");
    }
    if (s >= 60) return std::to_string(s / 60) + " min";
    return "under a minute";
}

std::string PlanUsagePresentation::age(Date date, Date now) { return RelativeTime::age(date, now); }

std::string PlanUsagePresentation::moment(Date date, Date now, const QTimeZone& zone, const QLocale& locale) {
    const QDateTime at = zoned(date, zone), today = zoned(now, zone);
    const std::string time = timeOfDay(at, locale);
    // Calendar days in the given zone are compared, not spans of 24 hours, so ten past midnight is
    // "tomorrow" when seen from ten to twelve.
    if (at.date() == today.date()) return "at " + time;
    if (at.date() == today.date().addDays(1)) return "tomorrow at " + time;
    if (at.date() == today.date().addDays(-1)) return "yesterday at " + time;
    return shortDate(at, today, locale) + " at " + time;
}

std::string PlanUsagePresentation::fullDate(Date date, const QTimeZone& zone, const QLocale& locale) {
    const QDateTime at = zoned(date, zone);
    return (locale.toString(at.date(), QLocale::LongFormat) + QStringLiteral(" ") +
            locale.toString(at.time(), hourAndMinute(locale)))
        .toStdString();
}

std::vector<std::string> PlanUsagePresentation::valueParts(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                                           const QLocale& locale) {
    std::vector<std::string> parts;
    if (hasReset(limit, now)) {
        // The dereference relies on `hasReset` being true only for a limit that has a reset time;
        // `limitHelp` relies on the same.
        parts.push_back("Reset " + moment(*limit.resetsAt, now, zone, locale));
        parts.push_back("no reading since");
    } else {
        std::string use = percent(limit.usedPercent) + " used";
        if (limit.resetsAt) use += ", resets " + moment(*limit.resetsAt, now, zone, locale);
        parts.push_back(std::move(use));
    }
    if (limit.updatedAt && secondsBetween(*limit.updatedAt, now) > staleSeconds) {
        parts.push_back("updated " + age(*limit.updatedAt, now));
    }
    return parts;
}

std::string PlanUsagePresentation::detailLine(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                              const QLocale& locale) {
    return joined(valueParts(limit, now, zone, locale), " \u00B7 ");
}

std::string PlanUsagePresentation::limitValue(const PlanUsage::Limit& limit, Date now, const QTimeZone& zone,
                                              const QLocale& locale) {
    return joined(valueParts(limit, now, zone, locale), ". ");
}

std::string PlanUsagePresentation::limitHelp(const PlanUsage::Limit& limit, ProviderID provider, Date now,
                                             const QTimeZone& zone, const QLocale& locale) {
    const std::string agent = agentName(provider);
    std::vector<std::string> sentences;
    const auto minutes = limit.window.minutes();
    if (hasReset(limit, now)) {
        sentences.push_back(percent(limit.usedPercent) + " was used before this window started again");
        sentences.push_back("It reset " + moment(*limit.resetsAt, now, zone, locale) +
                            ", after this reading; the next reading will say how much is used now");
    } else {
        sentences.push_back(percent(limit.usedPercent) + " used");
        if (limit.resetsAt) {
            const double ahead = secondsBetween(now, *limit.resetsAt);
            sentences.push_back("Resets " + fullDate(*limit.resetsAt, zone, locale) + ", in " + span(ahead));
            // The window sentences need a length; zero or less would make them meaningless.
            if (minutes && *minutes > 0) {
                const double length = *minutes * 60.0;
                if (const auto elapsed = limit.elapsedFraction(now)) {
                    sentences.push_back(span(length - ahead) + " into this " + duration(*minutes) + " window (" +
                                        std::to_string(roundedHalfAway(*elapsed * 100)) + "%)");
                }
                if (limit.usedPercent < 100) {
                    // Taken from the rounded-down use so that the two figures shown add up to 100:
                    // 80.6 reads as 80% used and 20% left. The time below uses the exact figure.
                    const auto left = 100 - static_cast<long long>(std::floor(limit.usedPercent));
                    // An even pace spreads the whole limit over the whole window; it is not the
                    // pace so far. With 80% of a 5-hour limit used, the rest lasts 20% of 5 hours,
                    // or 1 h. If the reset is 2 h ahead, the gap is 1 h and the text says "1 h
                    // short of the reset"; a gap of zero or less says "past the reset".
                    const double last = (100 - limit.usedPercent) / 100 * length;
                    const double gap = ahead - last;
                    sentences.push_back("At an even pace, the " + std::to_string(left) + "% left would last " + span(last) +
                                        ", " + (gap > 0 ? span(gap) + " short of the reset" : "past the reset"));
                }
            }
        }
    }
    if (limit.updatedAt) {
        sentences.push_back("Read " + moment(*limit.updatedAt, now, zone, locale) + " (" + age(*limit.updatedAt, now) +
                            "), when " + agent + " last asked its server for usage: the responses " + agent +
                            "'s sessions relay do not carry this limit");
    }
    return joined(sentences, ". ") + ".";
}

std::string PlanUsagePresentation::sourceHelp(const PlanUsage& usage, Date now, const QTimeZone& zone, const QLocale& locale) {
    const std::string agent = agentName(usage.provider);
    const std::string head = usage.plan ? agent + "'s " + *usage.plan + " plan" : agent + "'s plan";
    const std::string time = moment(usage.observedAt, now, zone, locale) + " (" + age(usage.observedAt, now) + ")";
    // Who fetched the reading decides what can refresh it, so this source is explained before the
    // wording by provider. The interval is written into the text and has to be kept in step with
    // the real schedule by hand.
    if (usage.source == PlanUsage::Source::agentServer) {
        return head + ", as " + agent + " last asked its server, " + time + ". Moorwick has " + agent +
               " ask every 15 minutes, as /usage does; a turn does not.";
    }
    if (usage.provider == ProviderID::codex) {
        return head + ", as of the last response any Codex session received, " + time + ".";
    }
    return head + ", as of the last response a Claude Code session started in Moorwick received, " + time + ".";
}

std::string PlanUsagePresentation::tokens(std::int64_t count) {
    if (count < 1000) {
        return std::to_string(count);
    }
    const long long thousands = roundedHalfAway(static_cast<double>(count) / 1000.0);
    // Tested after rounding, so 999,499 gives "999k" while 999,500 rounds to 1000 and goes on to
    // read "1.0M" instead of "1000k".
    if (thousands < 1000) {
        return std::to_string(thousands) + "k";
    }
    const double millions = static_cast<double>(count) / 1'000'000.0;
    // From 9.95 on, one decimal would round to "10.0M", so larger counts are shown as whole
    // millions.
    if (millions < 9.95) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fM", millions);
        return text;
    }
    return std::to_string(roundedHalfAway(millions)) + "M";
}

std::string PlanUsagePresentation::cost(double amount, const QLocale& locale) {
    // The amounts are in dollars whatever the locale, so the symbol is passed in explicitly; the
    // locale decides only its placement and the number format.
    const QString dollar = QLocale(QLocale::English, QLocale::UnitedStates).currencySymbol(QLocale::CurrencySymbol);
    if (amount > 0 && amount < 0.01) {
        return "<" + locale.toCurrencyString(0.01, dollar, 2).toStdString();
    }
    // Cents are dropped from 100 on, where they no longer matter.
    return locale.toCurrencyString(amount, dollar, amount < 100 ? 2 : 0).toStdString();
}

std::optional<PlanUsagePresentation::Wording> PlanUsagePresentation::sessionCost(const SessionReport& report, ProviderID provider,
                                                                                 std::optional<bool> hasPlan, const QLocale& locale) {
    if (!report.costUSD) {
        if (!report.tokens) {
            return std::nullopt;
        }
        const auto& counts = *report.tokens;
        const auto number = [&](std::int64_t value) { return locale.toString(static_cast<qlonglong>(value)).toStdString(); };
        const std::string agent = agentName(provider);
        // The total adds input and output only. Cached and reasoning tokens are worded as parts of
        // those two, so adding them would count them twice.
        return Wording{tokens(counts.input + counts.output) + " tokens",
                       "This session's tokens, as " + agent + " counts them: " + number(counts.input) + " in (" +
                           number(counts.cachedInput) + " from cache), " + number(counts.output) + " out (" +
                           number(counts.reasoningOutput) + " reasoning). " + agent + " puts no price on them."};
    }
    // Compares an optional, so an unknown plan differs from false as well: a cost is shown only
    // when it is known that there is no plan.
    if (hasPlan != false) {
        return std::nullopt;
    }
    std::string help = "What this session has cost at API prices, as Claude Code counts it. The Anthropic Console has the bill.";
    if (report.contextUsedPercent) {
        help += " " + std::to_string(roundedHalfAway(*report.contextUsedPercent)) + "% of the context window is in use.";
    }
    return Wording{cost(*report.costUSD, locale), help};
}

}  // namespace kestrow
