#include "KestrowUI/Settings/WelcomePresentation.h"

namespace kestrow {

namespace {

WelcomePresentation::Stage stageOf(const std::vector<SessionSummary>& rows, const std::vector<ProjectGroup>& groups,
                                   bool hasSettled) {
    if (rows.empty()) {
        if (hasSettled) return WelcomePresentation::Empty{};
        return WelcomePresentation::Reading{};
    }
    int folders = 0;
    for (const auto& group : groups) {
        if (!group.worktreeOf) ++folders;
    }
    return WelcomePresentation::Found{static_cast<int>(rows.size()), folders, hasSettled};
}

std::string plural(const QLocale& locale, int count, const char* noun) {
    return locale.toString(count).toStdString() + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

WelcomePresentation::WelcomePresentation(const std::vector<SessionSummary>& rows,
                                         const std::vector<ProjectGroup>& groups, bool hasSettled,
                                         const std::map<ProviderID, Agent>& given)
    : stage(stageOf(rows, groups, hasSettled)) {
    for (ProviderID provider : allProviderIDs) {
        auto found = given.find(provider);
        agents.emplace(provider, found == given.end() ? Agent::checking() : found->second);
    }
    for (const auto& row : rows) {
        listedProviders.insert(row.provider);
        if (listedProviders.size() == allProviderIDs.size()) break;
    }
}

std::optional<std::string> WelcomePresentation::countPhrase(const QLocale& locale) const {
    const auto* found = std::get_if<Found>(&stage);
    if (!found) return std::nullopt;
    return plural(locale, found->sessions, "session") + " in " + plural(locale, found->projects, "folder");
}

std::string WelcomePresentation::sourcesPhrase() const {
    if (!listedProviders.empty()) return names(listedProviders, "and");
    return names(std::set<ProviderID>(allProviderIDs.begin(), allProviderIDs.end()), "and");
}

bool WelcomePresentation::hasNoAgent() const {
    for (ProviderID provider : allProviderIDs) {
        auto found = agents.find(provider);
        if (found == agents.end() || !found->second.isMissing()) return false;
    }
    return true;
}

std::vector<ProviderID> WelcomePresentation::unfoundProviders() const {
    std::vector<ProviderID> unfound;
    for (ProviderID provider : allProviderIDs) {
        if (listedProviders.contains(provider) && agents.at(provider).kind == Agent::Kind::notFound) {
            unfound.push_back(provider);
        }
    }
    return unfound;
}

std::vector<WelcomePresentation::BrokenAgent> WelcomePresentation::brokenProviders() const {
    std::vector<BrokenAgent> broken;
    for (ProviderID provider : allProviderIDs) {
        const Agent& agent = agents.at(provider);
        if (listedProviders.contains(provider) && agent.kind == Agent::Kind::unusable) {
            broken.push_back({provider, agent.text.value_or("")});
        }
    }
    return broken;
}

std::string WelcomePresentation::installPage(ProviderID provider) {
    if (provider == ProviderID::codex) return "https://github.com/openai/codex";
    return "https://docs.anthropic.com/en/docs/claude-code/setup";
}

std::string WelcomePresentation::names(const std::set<ProviderID>& providers, const std::string& joinedBy) {
    std::string text;
    for (ProviderID provider : allProviderIDs) {
        if (!providers.contains(provider)) continue;
        if (!text.empty()) text += " " + joinedBy + " ";
        text += std::string(displayName(provider));
    }
    return text;
}

}  // namespace kestrow
