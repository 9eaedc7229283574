/*
 * Turns the profile JSON that Claude Code keeps into a PlanUsage in two stages: strict decoding
 * into a ClaudeProfile of optionals, then judging whether its cached usage can be shown. read
 * drives both: it first asks PlanUsageFiles for a reading under the file's current stamp, and
 * decodes and stores a new one when there is none. planUsage holds the rules, checking fetch time
 * and account before it builds limits from the rows, or from the keyed windows when no row gives
 * one. The caller's PlanUsageFiles is the state kept between calls.
 */
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"

#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/Kit/AgentTimes.h"
#include "KestrowProviders/Kit/PlanName.h"
#include "KestrowProviders/Kit/PlanUsageFiles.h"
#include "KestrowProviders/Kit/ProviderContext.h"


namespace kestrow {

namespace {

// Five hours of 60 minutes, and below it 7 * 24 * 60 = 10080 for a week; both serve windows built
// with Window::other, which takes its length from the caller.
constexpr int sessionMinutes = 300;
constexpr int weeklyMinutes = 10080;

ClaudeProfile::KeyedWindow keyedWindow(const Json& value) {
    return {json::strictDouble(value, "utilization"), json::strictString(value, "resets_at")};
}

ClaudeProfile::LimitRow::Scope::Named named(const Json& value) {
    return {json::strictString(value, "display_name")};
}

// Throws on an element that is no object or has a member of the wrong type; utilization catches
// this for each element, so one odd row costs that row alone.
ClaudeProfile::LimitRow limitRow(const Json& value) {
    if (!value.is_object()) throw json::JsonError("a limit row is no object");
    ClaudeProfile::LimitRow row;
    row.kind = json::strictString(value, "kind");
    row.group = json::strictString(value, "group");
    row.percent = json::strictDouble(value, "percent");
    row.scope = json::strictMember<ClaudeProfile::LimitRow::Scope>(value, "scope", [](const Json& scope) {
        return ClaudeProfile::LimitRow::Scope{json::strictMember<ClaudeProfile::LimitRow::Scope::Named>(scope, "model", named),
                                              json::strictMember<ClaudeProfile::LimitRow::Scope::Named>(scope, "surface", named)};
    });
    row.resetsAt = json::strictString(value, "resets_at");
    return row;
}

ClaudeProfile::Utilization utilization(const Json& value) {
    ClaudeProfile::Utilization utilization;
    if (const Json* limits = json::strictArray(value, "limits")) {
        std::vector<std::optional<ClaudeProfile::LimitRow>> rows;
        for (const auto& element : *limits) {
            try {
                rows.emplace_back(limitRow(element));
            } catch (const std::exception&) {
                // The failed element keeps its place as none, which planUsage skips.
                rows.emplace_back(std::nullopt);
            }
        }
        utilization.limits = std::move(rows);
    }
    // The keyed windows are decoded outside the catch above, so a wrong type in one of them leaves
    // through fromJson and costs the whole profile.
    utilization.fiveHour = json::strictMember<ClaudeProfile::KeyedWindow>(value, "five_hour", keyedWindow);
    utilization.sevenDay = json::strictMember<ClaudeProfile::KeyedWindow>(value, "seven_day", keyedWindow);
    utilization.sevenDayOpus = json::strictMember<ClaudeProfile::KeyedWindow>(value, "seven_day_opus", keyedWindow);
    utilization.sevenDaySonnet = json::strictMember<ClaudeProfile::KeyedWindow>(value, "seven_day_sonnet", keyedWindow);
    return utilization;
}

std::optional<Date> resetTime(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return ClaudeTranscriptRecord::date(*text);
}

std::string displayName(const std::optional<ClaudeProfile::LimitRow::Scope::Named>& named) {
    return named && named->displayName ? *named->displayName : std::string();
}

// Tells an absent name from an empty one, which displayName alone cannot, since it gives an empty
// string for both.
bool hasDisplayName(const std::optional<ClaudeProfile::LimitRow::Scope::Named>& named) {
    return named && named->displayName;
}

}  // namespace

ClaudeProfile ClaudeProfile::fromJson(const Json& value) {
    if (!value.is_object()) throw json::JsonError("the profile is no object");
    ClaudeProfile profile;
    profile.oauthAccount = json::strictMember<Account>(value, "oauthAccount", [](const Json& account) {
        return Account{json::strictString(account, "accountUuid"), json::strictString(account, "organizationType")};
    });
    profile.cachedUsageUtilization = json::strictMember<Cache>(value, "cachedUsageUtilization", [](const Json& cache) {
        return Cache{json::strictDouble(cache, "fetchedAtMs"), json::strictString(cache, "accountUuid"),
                     json::strictMember<Utilization>(cache, "utilization", utilization)};
    });
    return profile;
}

std::filesystem::path ClaudePlanUsage::profileURL(const ProviderContext& context) {
    auto folder = context.storageRootOverride(std::string(ClaudeStorage::rootVariable)).value_or(context.homeDirectory);
    return folder / ".claude.json";
}

std::optional<PlanUsage> ClaudePlanUsage::read(const ProviderContext& context, PlanUsageFiles& files) {
    const auto url = profileURL(context);
    std::optional<FileMetadata> stamp;
    try {
        // The stamp is taken before the content is read. If the file changes in between, the newer
        // content is stored under the older stamp, so the next call sees a different stamp and
        // decodes again; the reverse order could keep stale content under a fresh stamp.
        stamp = context.fileSystem->metadata(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!stamp) {
        return std::nullopt;
    }
    // A hit may itself hold none: a profile that decodes but has no usable copy is stored too, and
    // is not decoded again until its stamp changes.
    if (auto hit = files.reading(url, *stamp)) {
        return hit->reading;
    }
    std::optional<ClaudeProfile> profile;
    try {
        if (auto value = json::parse(viewOf(context.fileSystem->read(url)))) {
            profile = ClaudeProfile::fromJson(*value);
        }
    } catch (const std::exception&) {
    }
    // Reached when reading throws, the text is no JSON, or fromJson rejects it. Nothing is stored
    // for this stamp, so a profile caught half-written does not replace the last good reading.
    if (!profile) {
        return files.lastReading(url);
    }
    auto usage = planUsage(*profile);
    files.store(url, {*stamp, usage});
    return usage;
}

std::optional<PlanUsage> ClaudePlanUsage::planUsage(const ClaudeProfile& profile) {
    const auto& cache = profile.cachedUsageUtilization;
    if (!cache || !cache->fetchedAtMs || !cache->utilization) return std::nullopt;
    const auto& account = profile.oauthAccount;
    // Two absent ids do not count as a match: both must be present and equal. After a switch of
    // accounts, a copy still carrying the former account's id is refused here.
    if (!account || !account->accountUuid || !cache->accountUuid || *account->accountUuid != *cache->accountUuid) {
        return std::nullopt;
    }
    auto observedAt = dateFromAgentMilliseconds(*cache->fetchedAtMs);
    if (!observedAt) return std::nullopt;

    std::vector<PlanUsage::Limit> limits;
    if (cache->utilization->limits) {
        for (const auto& row : *cache->utilization->limits) {
            if (!row) continue;
            if (auto made = limit(*row)) limits.push_back(std::move(*made));
        }
    }
    // The keyed windows stand in when "limits" is absent, empty or without a usable row. The two
    // sources are not merged: one usable row is enough to leave the keyed windows out.
    if (limits.empty()) {
        limits = keyedLimits(*cache->utilization);
    }
    if (limits.empty()) return std::nullopt;

    PlanUsage usage;
    usage.provider = ProviderID::claude;
    // The plan's name is optional; a missing or unreadable organization type still leaves the
    // limits to show.
    if (account->organizationType) usage.plan = planName(*account->organizationType);
    usage.limits = std::move(limits);
    usage.observedAt = *observedAt;
    usage.source = PlanUsage::Source::agentServer;
    return usage;
}

// A row needs a kind and a percentage; a missing group, scope or reset time still gives a limit.
std::optional<PlanUsage::Limit> ClaudePlanUsage::limit(const ClaudeProfile::LimitRow& row) {
    if (!row.kind || !row.percent) return std::nullopt;
    const std::string& kind = *row.kind;
    const auto model = row.scope ? row.scope->model : std::nullopt;
    const auto surface = row.scope ? row.scope->surface : std::nullopt;
    PlanUsage::Window window;
    if (kind == "session") {
        window = PlanUsage::Window::session();
    } else if (kind == "weekly_all") {
        window = PlanUsage::Window::weekly();
    } else if (kind == "weekly_scoped") {
        // A model's name comes before a surface's, and the kind itself is the last resort, so the
        // window has a label even without a scope.
        window = hasDisplayName(model)
                     ? PlanUsage::Window::model(displayName(model))
                     : PlanUsage::Window::other(hasDisplayName(surface) ? displayName(surface) : kind, weeklyMinutes);
    } else {
        // An unknown kind is kept rather than dropped. For example, kind "daily" with group
        // "session" and no scope becomes other("daily", 300); without a known group it has no
        // length, because an absent group equals neither text.
        std::string name = hasDisplayName(model) ? displayName(model) : hasDisplayName(surface) ? displayName(surface) : kind;
        std::optional<int> minutes;
        if (row.group == "session") minutes = sessionMinutes;
        if (row.group == "weekly") minutes = weeklyMinutes;
        window = PlanUsage::Window::other(std::move(name), minutes);
    }
    return PlanUsage::Limit{std::move(window), *row.percent, resetTime(row.resetsAt), std::nullopt};
}

std::vector<PlanUsage::Limit> ClaudePlanUsage::keyedLimits(const ClaudeProfile::Utilization& utilization) {
    // Pointers spare copying the windows, and are good only while the argument lives. The order
    // here is the order of the limits returned.
    const std::pair<const std::optional<ClaudeProfile::KeyedWindow>*, PlanUsage::Window> keyed[] = {
        {&utilization.fiveHour, PlanUsage::Window::session()},
        {&utilization.sevenDay, PlanUsage::Window::weekly()},
        {&utilization.sevenDayOpus, PlanUsage::Window::model("Opus")},
        {&utilization.sevenDaySonnet, PlanUsage::Window::model("Sonnet")},
    };
    std::vector<PlanUsage::Limit> limits;
    for (const auto& [window, which] : keyed) {
        // Both levels can be none: the window itself, and the percentage inside a window that is
        // present.
        if (!*window || !(*window)->utilization) continue;
        limits.push_back({which, *(*window)->utilization, resetTime((*window)->resetsAt), std::nullopt});
    }
    return limits;
}

std::optional<std::string> ClaudePlanUsage::planName(std::string_view organizationType) {
    std::string_view rest = organizationType;
    if (rest.starts_with("claude_")) rest.remove_prefix(7);
    // The qualification matters: a bare planName would find this member first and call itself
    // without end. "claude_some_tier" arrives here as "some_tier"; a name without the prefix
    // arrives whole.
    return kestrow::planName(rest);
}

}  // namespace kestrow
