/*
 * Decides whether a listed session is one of the conversations found running, and keeps that
 * answer usable when some computers did not reply. Both set lookups and the single-conversation
 * checks go through one matching helper. A new survey takes over what the previous one knew about
 * unanswered instances as unknown, not as running.
 */
#include "KestrowModel/LiveConversation.h"

#include "KestrowModel/ExternalSessionSurvey.h"

#include <algorithm>

namespace kestrow {

namespace {

std::optional<ExternalSession::Match> matchOf(const LiveConversation& conversation, const SessionSummary& summary) {
    // Ids are compared only within the same provider and machine, so an equal id on another
    // computer is no match.
    if (!(conversation.instance == instanceOf(summary))) return std::nullopt;
    return ExternalSession::matching(conversation.sessionID, conversation.conversationID, summary);
}

bool anyMatches(const std::unordered_set<LiveConversation>& conversations, const SessionSummary& summary) {
    return std::any_of(conversations.begin(), conversations.end(),
                       [&](const LiveConversation& conversation) { return conversation.matches(summary); });
}

}  // namespace

std::optional<SessionKey> LiveConversation::sessionKey() const {
    if (!sessionID || sessionID->empty()) return std::nullopt;
    return SessionKey::session(instance.provider, *sessionID).qualified(instance.machine);
}

bool LiveConversation::matches(const SessionSummary& summary) const {
    return matchOf(*this, summary).has_value();
}

bool LiveConversation::isWriting(const SessionSummary& summary) const {
    // No match compares unequal to sessionID, so it gives false, as does a match of another kind.
    return matchOf(*this, summary) == ExternalSession::Match::sessionID;
}

bool RunningElsewhere::contains(const SessionSummary& summary) const {
    return anyMatches(identities, summary);
}

bool RunningElsewhere::isUnknown(const SessionSummary& summary) const {
    // A conversation found running takes precedence: a summary matching both sets is not unknown.
    if (unknown.empty() || contains(summary)) return false;
    return anyMatches(unknown, summary);
}

std::unordered_set<ProviderInstance> LiveSurvey::silentComputers() const {
    std::unordered_set<ProviderInstance> silent;
    for (const auto& instance : unanswered) {
        // An instance that did not answer but has an entry in registers is not silent.
        if (!registers.contains(instance)) silent.insert(instance);
    }
    return silent;
}

RunningElsewhere RunningElsewhere::carrying(const RunningElsewhere& previous,
                                            const std::unordered_set<ProviderInstance>& unanswered) const {
    // Starts from this survey's identities alone; once every instance has answered, nothing
    // unknown is kept.
    RunningElsewhere result{identities, {}};
    if (unanswered.empty()) return result;
    result.unknown = unknown;
    // The earlier unknown set is read too, so a conversation stays unknown through several
    // unanswered surveys in a row: seen in the first, it moves to unknown in the second and is
    // carried from there in the third. It drops out when its instance answers.
    for (const auto* earlier : {&previous.identities, &previous.unknown}) {
        for (const auto& conversation : *earlier) {
            if (unanswered.contains(conversation.instance)) result.unknown.insert(conversation);
        }
    }
    return result;
}

}  // namespace kestrow

// Equal values must hash equally, so add a field here only if equality compares it too.
std::size_t std::hash<kestrow::LiveConversation>::operator()(const kestrow::LiveConversation& conversation) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::hash<kestrow::ProviderInstance>{}(conversation.instance);
    seed = combineHash(seed, std::hash<std::optional<std::string>>{}(conversation.sessionID));
    return combineHash(seed, std::hash<std::optional<std::string>>{}(conversation.conversationID));
}

std::size_t std::hash<kestrow::RemoteControlEntry>::operator()(const kestrow::RemoteControlEntry& entry) const noexcept {
    return kestrow::detail::combineHash(kestrow::detail::hashOfMachine(entry.machine),
                                        std::hash<std::string>{}(entry.bridge));
}
