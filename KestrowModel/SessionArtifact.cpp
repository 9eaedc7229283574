/*
 * Orders pages by publish date and picks which entry stands for an address.
 */
#include "KestrowModel/SessionArtifact.h"

namespace kestrow {

bool SessionArtifact::isNewer(const SessionArtifact& first, const SessionArtifact& second) {
    // Two undated entries are not newer than each other, so the stable sort leaves them in order.
    if (!first.publishedAt) return false;
    if (!second.publishedAt) return true;
    return *first.publishedAt > *second.publishedAt;
}

bool SessionArtifact::represents(const SessionArtifact& candidate, const SessionArtifact& chosen) {
    // A published entry wins even when undated or older than the opened one.
    if (candidate.opened != chosen.opened) return !candidate.opened;
    return isNewer(candidate, chosen);
}

std::vector<SessionArtifact> SessionArtifact::newestFirst(std::vector<SessionArtifact> artifacts) {
    // An empty value lets the paired template do the choosing and sorting.
    struct Nothing {};
    std::vector<std::pair<SessionArtifact, Nothing>> entries;
    entries.reserve(artifacts.size());
    for (auto& artifact : artifacts) entries.emplace_back(std::move(artifact), Nothing{});
    std::vector<SessionArtifact> result;
    for (auto& entry : newestFirst(std::move(entries))) result.push_back(std::move(entry.first));
    return result;
}

}  // namespace kestrow
