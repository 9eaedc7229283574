/*
 * Turns the bytes of one status-line object into a SessionReport. The bytes are parsed once, and
 * then the rate limits, the context window and the cost are each read on their own, so an absent
 * group leaves its part of the report unset while the others are still filled. Nothing is kept
 * between calls.
 */
#include "KestrowProviders/ClaudeCode/ClaudeStatusLine.h"

#include "KestrowBase/Json.h"
#include "KestrowProviders/Kit/AgentTimes.h"

namespace kestrow {

namespace {

// One rate-limit window; its "resets_at" is in seconds since 1970, unlike Claude Code's other
// times.
std::optional<PlanUsage::Limit> limit(const Json* window, PlanUsage::Window which) {
    if (!window) return std::nullopt;
    auto used = json::optionalDouble(*window, "used_percentage");
    // The used percentage is what makes a limit: a window with only a reset time gives none, while
    // one with only a percentage gives a limit without a reset time.
    if (!used) return std::nullopt;
    PlanUsage::Limit limit;
    limit.window = std::move(which);
    limit.usedPercent = *used;
    if (auto resetsAt = json::optionalDouble(*window, "resets_at")) {
        limit.resetsAt = dateFromAgentSeconds(*resetsAt);
    }
    return limit;
}

}  // namespace

std::optional<SessionReport> ClaudeStatusLine::report(const Bytes& data, Date observedAt) {
    auto object = json::parse(viewOf(data));
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    SessionReport report;
    report.source = SessionReport::Source::statusLine;
    report.observedAt = observedAt;
    if (const Json* limits = json::optionalObject(*object, "rate_limits")) {
        if (auto fiveHour = limit(json::optionalObject(*limits, "five_hour"), PlanUsage::Window::session())) {
            report.limits.push_back(std::move(*fiveHour));
        }
        if (auto sevenDay = limit(json::optionalObject(*limits, "seven_day"), PlanUsage::Window::weekly())) {
            report.limits.push_back(std::move(*sevenDay));
        }
    }
    if (const Json* context = json::optionalObject(*object, "context_window")) {
        report.contextUsedPercent = json::optionalDouble(*context, "used_percentage");
    }
    if (const Json* cost = json::optionalObject(*object, "cost")) {
        report.costUSD = json::optionalDouble(*cost, "total_cost_usd");
        if (auto milliseconds = json::optionalDouble(*cost, "total_api_duration_ms")) {
            // The object counts in milliseconds and the conversion takes seconds, so 2500 is
            // passed on as 2.5.
            report.apiDuration = durationFromAgentSeconds(*milliseconds / 1000.0);
        }
    }
    return report;
}

}  // namespace kestrow
