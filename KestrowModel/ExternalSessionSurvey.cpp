/*
 * Ranks live processes by how pressing they are, ties them to a listed session, and picks the one
 * to show. The record's own status decides the urgency first, and reported activity counts only
 * when that status settles nothing.
 */
#include "KestrowModel/ExternalSessionSurvey.h"

namespace kestrow {

ExternalSession::Urgency ExternalSession::urgency(Date now) const {
    using Status = LiveSessionRecord::Status;
    if (record.status == Status::busy || record.status == Status::shell) return Urgency::busy;
    if (record.status == Status::waiting) return Urgency::waiting;
    if (record.status == Status::idle) {
        // The limit is inclusive: idle for exactly ten minutes is still recent. Without an update
        // time the process counts as plainly idle.
        if (record.updatedAt && now - *record.updatedAt <= recentIdleness) return Urgency::recentlyIdle;
        return Urgency::idle;
    }
    if (record.reportedActivity) {
        if (record.reportedActivity->asksThePerson()) return Urgency::waiting;
        return record.reportedActivity->state == SessionState::working ? Urgency::busy : Urgency::idle;
    }
    return Urgency::unreadable;
}

std::optional<ExternalSession::Match> ExternalSession::matching(const std::optional<ProviderSessionID>& sessionID,
                                                                const std::optional<std::string>& conversationID,
                                                                const SessionSummary& summary) {
    // Tested first, so a record that matches by both ids is reported as the closer match.
    if (sessionID && summary.key.namesConversation() && summary.key.identifier() == *sessionID) {
        return Match::sessionID;
    }
    if (conversationID && summary.conversationID && *summary.conversationID == *conversationID) {
        return Match::conversationID;
    }
    return std::nullopt;
}

std::optional<ExternalSession> ExternalSessionSurvey::principal(Date now) const {
    const ExternalSession* best = nullptr;
    for (const auto& session : sessions) {
        if (!best) {
            best = &session;
            continue;
        }
        const auto urgency = session.urgency(now);
        const auto bestUrgency = best->urgency(now);
        // Compares enumerators, so the order in which Urgency declares them is the ranking.
        const bool moreUrgent = urgency > bestUrgency;
        // Closeness only breaks ties. Given idle by session id, waiting by conversation id and
        // waiting by session id, the second replaces the first and the third replaces the second;
        // a full tie keeps the earlier one.
        const bool closer = urgency == bestUrgency && session.match == ExternalSession::Match::sessionID &&
                            best->match == ExternalSession::Match::conversationID;
        if (moreUrgent || closer) best = &session;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace kestrow
