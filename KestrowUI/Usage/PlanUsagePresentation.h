#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionReport.h"

#include <QLocale>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// How plan usage and a session's cost are put into words. Pure functions of their values.
struct PlanUsagePresentation {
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
