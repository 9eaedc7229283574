#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionSummary.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrow {

// A page a session published or opened, as the store reads it back.
struct SessionArtifact {
    std::string url{};  // an address ArtifactLink::page accepted
    std::string title{};
    std::optional<Date> publishedAt{};
    bool opened = false;  // the session only opened the page; it did not publish it

    const std::string& id() const { return url; }

    // The pages newest first, each address once. Of the entries of one address the newest
    // publish stands for it (a page is shown where it was published, not where it was merely
    // opened), else the newest open. Undated entries count as older than every dated one; ties
    // keep the order given.
    static std::vector<SessionArtifact> newestFirst(std::vector<SessionArtifact> artifacts);
    // The same for pages paired with a value (the session a page is shown under, say); the
    // chosen entry keeps its value.
    template <class Value>
    static std::vector<std::pair<SessionArtifact, Value>> newestFirst(
        std::vector<std::pair<SessionArtifact, Value>> entries);

    // Whether `first` comes before `second` newest first.
    static bool isNewer(const SessionArtifact& first, const SessionArtifact& second);
    // Whether `candidate` stands for its address rather than `chosen`.
    static bool represents(const SessionArtifact& candidate, const SessionArtifact& chosen);

    friend bool operator==(const SessionArtifact&, const SessionArtifact&) = default;
};

// A page found for the session switcher, with the session it is shown under.
struct ArtifactHit {
    SessionArtifact artifact;
    SessionSummary session;

    const std::string& id() const { return artifact.url; }

    friend bool operator==(const ArtifactHit&, const ArtifactHit&) = default;
};

template <class Value>
std::vector<std::pair<SessionArtifact, Value>> SessionArtifact::newestFirst(
    std::vector<std::pair<SessionArtifact, Value>> entries) {
    std::vector<std::pair<SessionArtifact, Value>> chosen;
    std::unordered_map<std::string, std::size_t> indexOfURL;
    for (auto& entry : entries) {
        const auto [found, inserted] = indexOfURL.try_emplace(entry.first.url, chosen.size());
        if (inserted) {
            chosen.push_back(std::move(entry));
        } else if (represents(entry.first, chosen[found->second].first)) {
            chosen[found->second] = std::move(entry);
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const auto& first, const auto& second) { return isNewer(first.first, second.first); });
    return chosen;
}

}  // namespace kestrow
