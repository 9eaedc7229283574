/*
 * Maps plan windows to lengths and back, and works out how much of a limit's window has passed.
 * The two constants serve both directions, so ofMinutes and minutes agree on the session and
 * weekly lengths.
 */
#include "KestrowModel/PlanUsage.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace kestrow {

namespace {

constexpr int sessionMinutes = 300;
constexpr int weeklyMinutes = 7 * 24 * 60;

// Uses the largest unit that divides evenly: 2880 gives "2-day", 90 gives "90-minute". Zero and
// negative lengths stay in minutes.
std::string lengthName(int minutes) {
    if (minutes > 0 && minutes % (24 * 60) == 0) return fmt::format("{}-day", minutes / (24 * 60));
    if (minutes > 0 && minutes % 60 == 0) return fmt::format("{}-hour", minutes / 60);
    return fmt::format("{}-minute", minutes);
}

}  // namespace

PlanUsage::Window PlanUsage::Window::ofMinutes(int minutes) {
    if (minutes == sessionMinutes) return session();
    if (minutes == weeklyMinutes) return weekly();
    return other(lengthName(minutes), minutes);
}

std::string PlanUsage::Window::id() const {
    if (std::holds_alternative<Session>(value)) return "session";
    if (std::holds_alternative<Weekly>(value)) return "weekly";
    if (const auto* model = std::get_if<Model>(&value)) return "model:" + model->name;
    const auto& other = std::get<Other>(value);
    // The length comes before the name, so a ":" inside the name cannot blur the two; an unknown
    // length leaves its place empty.
    return fmt::format("other:{}:{}", other.minutes ? std::to_string(*other.minutes) : "", other.name);
}

std::optional<int> PlanUsage::Window::minutes() const {
    if (std::holds_alternative<Session>(value)) return sessionMinutes;
    if (std::holds_alternative<Weekly>(value) || std::holds_alternative<Model>(value)) return weeklyMinutes;
    return std::get<Other>(value).minutes;
}

std::optional<double> PlanUsage::Limit::elapsedFraction(Date now) const {
    auto length = window.minutes();
    if (!resetsAt || !length || *length <= 0) {
        return std::nullopt;
    }
    double whole = *length * 60.0;
    double left = std::chrono::duration<double>(*resetsAt - now).count();
    // With 300 minutes and 75 left, 1 - 4500 / 18000 gives 0.75. A reset already past gives 1, one
    // further off than the whole window 0.
    return std::clamp(1.0 - left / whole, 0.0, 1.0);
}

}  // namespace kestrow
