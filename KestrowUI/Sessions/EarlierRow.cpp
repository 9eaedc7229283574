#include "KestrowUI/Sessions/EarlierRow.h"

namespace kestrow::EarlierRow {

namespace {

constexpr int workingDays = 7;

std::string counted(int count, const std::string& one, const std::string& many) {
    return count == 1 ? "1 " + one : std::to_string(count) + " " + many;
}

}  // namespace

std::string help(int count) {
    return counted(count, "session", "sessions") + " you haven\u2019t used in your last " + std::to_string(workingDays) +
           " working days";
}

std::string projectsHelp(int count) {
    return counted(count, "folder", "folders") + " with nothing used in your last " + std::to_string(workingDays) +
           " working days";
}

std::string accessibilityValue(const std::string& help, bool isOpen) {
    return help + ", " + (isOpen ? "expanded" : "collapsed");
}

bool appliesToEvery(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::AltModifier); }

std::optional<ShownState> liveMark(const std::vector<std::optional<ActivityReport>>& liveActivities) {
    if (liveActivities.empty()) return std::nullopt;
    const auto& first = liveActivities.front();
    return first ? first->state : ShownState::of(ShownState::Kind::running);
}

}  // namespace kestrow::EarlierRow
