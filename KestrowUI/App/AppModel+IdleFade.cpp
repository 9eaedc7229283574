/*
 * Chooses how far an idle session fades from the time since its last use, and words the note that
 * goes with it. The setting, a turn under way or unread, and a place in the visible front each
 * rule a fade out before any time is measured.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Settings/AppSettings.h"

namespace kestrow {

bool AppModel::fadesIdleSessions() const { return settings && settings->fadesIdleOpenSessions(); }

Date AppModel::lastUse(const SessionSummary& session) const {
    Date used = session.lastActivityAt;
    if (!runner) return used;
    if (auto answered = runner->answeredAtOf(session); answered && *answered >= used) used = *answered;
    if (auto key = runner->heldKey(session)) {
        // A process still running counts as use from its start, so an old session resumed just now
        // isn't faded at once.
        if (auto record = runner->runningRecord(*key); record && !record->hasEnded() && record->execution.startedAt >= used) {
            used = record->execution.startedAt;
        }
    }
    return used;
}

bool AppModel::isInVisibleFront(const SessionSummary& session) const {
    const auto live = sessions_->runningKey(session);
    return openSessions->isInVisibleFront([&](const SessionKey& key) {
        if (key == session.key) return true;
        auto other = this->session(key);
        if (!other) return false;
        // Another segment of the same conversation in front keeps this one from fading.
        if (other->conversationID && session.conversationID && *other->conversationID == *session.conversationID &&
            other->machine() == session.machine()) {
            return true;
        }
        // Without the test of live, two sessions that both have no running key would compare equal
        // and pass for one.
        return live && sessions_->runningKey(*other) == live;
    });
}

IdleFade AppModel::idleFade(const SessionSummary& session, Date now) const {
    if (!fadesIdleSessions()) return IdleFade::none;
    if (runner && (runner->isTurnUnderWay(session) || runner->hasUnreadTurn(session))) return IdleFade::none;
    if (isInVisibleFront(session)) return IdleFade::none;
    // The cast drops fractions: 3599.9 seconds count as 3599 and give no fade, 14400 gives
    // fourHours. A last use later than now is negative and gives none.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - lastUse(session)).count();
    if (idle >= 86400) return IdleFade::day;
    if (idle >= 14400) return IdleFade::fourHours;
    if (idle >= 3600) return IdleFade::hour;
    return IdleFade::none;
}

std::optional<std::string> AppModel::idleNote(const SessionSummary& session, Date now) const {
    if (idleFade(session, now) == IdleFade::none) return std::nullopt;
    return "Last activity " + RelativeTime::ago(lastUse(session), now);
}

}  // namespace kestrow
