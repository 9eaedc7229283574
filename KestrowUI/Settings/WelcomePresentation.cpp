/*
 * Boils the window's rows and groups down to two counts and a set of providers, then derives one
 * stage and one agent entry per provider from them. The first constructor only does that counting
 * and hands over to the second, which sets every field. The query methods compute from these
 * fields on each call and store nothing, and the phrases share names() for their provider lists.
 */
#include "KestrowUI/Settings/WelcomePresentation.h"

#include <algorithm>

namespace kestrow {

namespace {

// The folder count matters only once there is a session: 0 sessions give Empty when settled and
// Reading before, while 12 sessions in 3 folders give Found at once, with isComplete telling
// whether the search is over.
WelcomePresentation::Stage stageOf(int sessions, int folders, bool hasSettled) {
    if (sessions == 0) {
        if (hasSettled) return WelcomePresentation::Empty{};
        return WelcomePresentation::Reading{};
    }
    return WelcomePresentation::Found{sessions, folders, hasSettled};
}

int foldersOf(const std::vector<ProjectGroup>& groups) {
    return static_cast<int>(std::count_if(groups.begin(), groups.end(), [](const ProjectGroup& group) {
        return !group.worktreeOf;
    }));
}

std::set<ProviderID> providersOf(const std::vector<SessionSummary>& rows) {
    std::set<ProviderID> providers;
    for (const auto& row : rows) {
        providers.insert(row.provider);
        // Once every provider has been seen no further row can add one, so a long list is rarely
        // read to its end.
        if (providers.size() == allProviderIDs.size()) break;
    }
    return providers;
}

std::string plural(const QLocale& locale, int count, const char* noun) {
    return locale.toString(count).toStdString() + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

WelcomePresentation::WelcomePresentation(const std::vector<SessionSummary>& rows,
                                         const std::vector<ProjectGroup>& groups, bool hasSettled,
                                         const std::map<ProviderID, Agent>& given)
    : WelcomePresentation(static_cast<int>(rows.size()), foldersOf(groups), providersOf(rows), hasSettled, given) {}

WelcomePresentation::WelcomePresentation(int sessions, int folders, std::set<ProviderID> providers, bool hasSettled,
                                         const std::map<ProviderID, Agent>& given)
    : stage(stageOf(sessions, folders, hasSettled)), listedProviders(std::move(providers)) {
    // Filling by allProviderIDs gives each provider an entry, which the agents.at() calls below
    // rely on: at() throws for a missing key.
    for (ProviderID provider : allProviderIDs) {
        auto found = given.find(provider);
        agents.emplace(provider, found == given.end() ? Agent::checking() : found->second);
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
        // An agent still checking or updating is not missing, so this stays false until every
        // check has ended badly.
        if (found == agents.end() || !found->second.isMissing()) return false;
    }
    return true;
}

std::vector<ProviderID> WelcomePresentation::unfoundProviders() const {
    std::vector<ProviderID> unfound;
    for (ProviderID provider : allProviderIDs) {
        // A provider that is not found but has no sessions listed is left out, as there is nothing
        // to resume with it.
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
    // Walking allProviderIDs rather than the set fixes the order. The spaces around joinedBy are
    // added here, so pass "and", not " and ".
    for (ProviderID provider : allProviderIDs) {
        if (!providers.contains(provider)) continue;
        if (!text.empty()) text += " " + joinedBy + " ";
        text += std::string(displayName(provider));
    }
    return text;
}

}  // namespace kestrow
