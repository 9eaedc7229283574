#pragma once

#include "KestrowBase/Json.h"
#include "KestrowModel/PlanUsage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class ProviderContext;
class PlanUsageFiles;

// Claude Code's profile, as far as its plan usage goes: the signed-in account and the copy of
// the plan usage that Claude Code last fetched from its server. Every member is optional; a
// member of the wrong JSON type anywhere but inside an element of "limits" makes the whole
// profile undecodable, while a "limits" element that does not decode is only left out.
struct ClaudeProfile {
    struct Account {
        std::optional<std::string> accountUuid{};
        std::optional<std::string> organizationType{};
    };
    struct KeyedWindow {
        std::optional<double> utilization{};
        std::optional<std::string> resetsAt{};
    };
    struct LimitRow {
        struct Scope {
            struct Named {
                std::optional<std::string> displayName{};
            };
            std::optional<Named> model{};
            std::optional<Named> surface{};
        };
        std::optional<std::string> kind{};
        std::optional<std::string> group{};
        std::optional<double> percent{};
        std::optional<std::string> resetsAt{};
        std::optional<Scope> scope{};
    };
    struct Utilization {
        // Elements that did not decode are none.
        std::optional<std::vector<std::optional<LimitRow>>> limits{};
        std::optional<KeyedWindow> fiveHour{};
        std::optional<KeyedWindow> sevenDay{};
        std::optional<KeyedWindow> sevenDayOpus{};
        std::optional<KeyedWindow> sevenDaySonnet{};
    };
    struct Cache {
        std::optional<double> fetchedAtMs{};
        std::optional<std::string> accountUuid{};
        std::optional<Utilization> utilization{};
    };

    std::optional<Account> oauthAccount{};
    std::optional<Cache> cachedUsageUtilization{};

    // Throws json::JsonError when the value is not a profile.
    static ClaudeProfile fromJson(const Json& value);
};

// The plan usage of Claude Code, from the copy in its profile.
struct ClaudePlanUsage {
    // The profile's usage, decoded only when the file's stamp changed since the last decoding;
    // the last good reading while the file cannot be read or decoded. None when there is no
    // profile or no usable copy in it. Never throws.
    static std::optional<PlanUsage> read(const ProviderContext& context, PlanUsageFiles& files);

    // The profile file: ".claude.json" in the folder "CLAUDE_CONFIG_DIR" names, else in the home
    // folder (beside Claude Code's root rather than inside it).
    static std::filesystem::path profileURL(const ProviderContext& context);

    // None unless the cached copy has a fetch time and a utilization, belongs to the signed-in
    // account, and gives at least one limit.
    static std::optional<PlanUsage> planUsage(const ClaudeProfile& profile);
    // "claude_some_tier" gives "Some Tier"; none for a name with anything but letters and "_".
    static std::optional<std::string> planName(std::string_view organizationType);

private:
    static std::optional<PlanUsage::Limit> limit(const ClaudeProfile::LimitRow& row);
    static std::vector<PlanUsage::Limit> keyedLimits(const ClaudeProfile::Utilization& utilization);
};

}  // namespace kestrow
