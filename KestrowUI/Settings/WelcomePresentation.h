#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/ProjectGroup.h"

#include <QLocale>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// What the welcome draws of what the application found on this computer: how far the search
// for existing sessions has come, each agent's state, and the sentences made of them. A plain
// value, made afresh from the window's rows, groups, index and agents on every read.
struct WelcomePresentation {
    struct Found {
        int sessions = 0;
        // Folders, not counting worktree groups under another folder.
        int projects = 0;
        // The first index pass has settled; before that more may come.
        bool isComplete = false;
        bool operator==(const Found&) const = default;
    };
    struct Reading {
        bool operator==(const Reading&) const = default;
    };
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    using Stage = std::variant<Found, Reading, Empty>;

    // The state of one agent's program on this computer.
    struct Agent {
        enum class Kind { installed, unusable, checking, updating, notFound };
        Kind kind = Kind::checking;
        // The reported version (installed) or the reason it does not start (unusable).
        std::optional<std::string> text{};

        static Agent installed(std::optional<std::string> version) { return {Kind::installed, std::move(version)}; }
        static Agent unusable(std::string reason) { return {Kind::unusable, std::move(reason)}; }
        static Agent checking() { return {Kind::checking, std::nullopt}; }
        static Agent updating() { return {Kind::updating, std::nullopt}; }
        static Agent notFound() { return {Kind::notFound, std::nullopt}; }
        bool isInstalled() const { return kind == Kind::installed; }
        bool isMissing() const { return kind == Kind::unusable || kind == Kind::notFound; }
        bool operator==(const Agent&) const = default;
    };

    struct BrokenAgent {
        ProviderID provider;
        std::string reason;
        bool operator==(const BrokenAgent&) const = default;
    };

    WelcomePresentation(const std::vector<SessionSummary>& rows, const std::vector<ProjectGroup>& groups,
                        bool hasSettled, const std::map<ProviderID, Agent>& agents);
    // The same from what the rows and groups come to, so that a list of thousands need not be
    // copied for it: how many sessions, in how many folders (worktree groups not counted), and
    // their providers.
    WelcomePresentation(int sessions, int folders, std::set<ProviderID> listedProviders, bool hasSettled,
                        const std::map<ProviderID, Agent>& agents);

    Stage stage;
    // An entry for every provider; those not given are checking.
    std::map<ProviderID, Agent> agents;
    // The providers of at least one row.
    std::set<ProviderID> listedProviders;

    // "12 sessions in 3 folders", counts grouped as the locale groups them; none unless found.
    std::optional<std::string> countPhrase(const QLocale& locale = QLocale()) const;
    // The listed providers joined by "and"; every provider when none is listed.
    std::string sourcesPhrase() const;
    // Every agent is missing (unusable or not found).
    bool hasNoAgent() const;
    // Listed providers whose program is not found, in provider order.
    std::vector<ProviderID> unfoundProviders() const;
    // Listed providers whose program does not start, with the reason, in provider order.
    std::vector<BrokenAgent> brokenProviders() const;

    static std::string installPage(ProviderID provider);
    // The providers' names in provider order, "A or B" / "A and B"; empty for none.
    static std::string names(const std::set<ProviderID>& providers, const std::string& joinedBy);

    bool operator==(const WelcomePresentation&) const = default;
};

}  // namespace kestrow
