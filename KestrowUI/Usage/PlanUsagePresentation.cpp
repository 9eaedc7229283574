#include "KestrowUI/Usage/PlanUsagePresentation.h"

#include <cmath>

namespace kestrow {

namespace {

std::string agentName(ProviderID provider) { return provider == ProviderID::codex ? "Codex" : "Claude Code"; }

long long roundedHalfAway(double value) { return static_cast<long long>(std::llround(value)); }

}  // namespace

std::string PlanUsagePresentation::tokens(std::int64_t count) {
    if (count < 1000) {
        return std::to_string(count);
    }
    const long long thousands = roundedHalfAway(static_cast<double>(count) / 1000.0);
    if (thousands < 1000) {
        return std::to_string(thousands) + "k";
    }
    const double millions = static_cast<double>(count) / 1'000'000.0;
    if (millions < 9.95) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fM", millions);
        return text;
    }
    return std::to_string(roundedHalfAway(millions)) + "M";
}

std::string PlanUsagePresentation::cost(double amount, const QLocale& locale) {
    const QString dollar = QLocale(QLocale::English, QLocale::UnitedStates).currencySymbol(QLocale::CurrencySymbol);
    if (amount > 0 && amount < 0.01) {
        return "<" + locale.toCurrencyString(0.01, dollar, 2).toStdString();
    }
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
        return Wording{tokens(counts.input + counts.output) + " tokens",
                       "This session's tokens, as " + agent + " counts them: " + number(counts.input) + " in (" +
                           number(counts.cachedInput) + " from cache), " + number(counts.output) + " out (" +
                           number(counts.reasoningOutput) + " reasoning). " + agent + " puts no price on them."};
    }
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
