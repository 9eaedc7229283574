/*
 * Grades how long an open session has gone unused. idleFade first rules out sessions that must
 * stay fully drawn, then measures the time since lastUse against three thresholds; idleNote builds
 * on both, so a note appears exactly when a session fades.
 */
#include "KestrowUI/WindowSessions/IdleFading.h"

#include "KestrowUI/Common/RelativeTime.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

namespace kestrow {

IdleFading::IdleFading(std::shared_ptr<AppSettings> settings, std::shared_ptr<SessionRunner> runner,
                       std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<WindowSessions> sessions)
    : settings_(std::move(settings)), runner_(std::move(runner)), openSessions_(std::move(openSessions)),
      sessions_(std::move(sessions)) {}

bool IdleFading::fadesIdleSessions() const { return settings_ && settings_->fadesIdleOpenSessions(); }

// Takes the latest of up to three times. With activity at 10:00, an answer at 10:05 and a live
// program started at 11:00, the result is 11:00; once that program has ended, its start no longer
// counts and the result is 10:05.
Date IdleFading::lastUse(const SessionSummary& session) const {
    Date used = session.lastActivityAt;
    if (!runner_) return used;
    if (auto answered = runner_->answeredAtOf(session); answered && *answered >= used) used = *answered;
    if (auto key = runner_->heldKey(session)) {
        if (auto record = runner_->runningRecord(*key); record && !record->hasEnded() && record->execution.startedAt >= used) {
            used = record->execution.startedAt;
        }
    }
    return used;
}

bool IdleFading::isInVisibleFront(const SessionSummary& session) const {
    const auto live = sessions_->runningKey(session);
    return openSessions_->isInVisibleFront([&](const SessionKey& key) {
        if (key == session.key) return true;
        auto other = window.lookup(key);
        if (!other) return false;
        // Another segment of the same conversation in front keeps this one from fading.
        if (other->conversationID && session.conversationID && *other->conversationID == *session.conversationID &&
            other->machine() == session.machine()) {
            // The machine must match too: equal conversation IDs on two computers do not make
            // their sessions one.
            return true;
        }
        // Without a running key of its own the session matches nothing here; otherwise two
        // sessions that both have none would compare equal.
        return live && sessions_->runningKey(*other) == live;
    });
}

IdleFade IdleFading::idleFade(const SessionSummary& session, Date now) const {
    if (!fadesIdleSessions()) return IdleFade::none;
    if (runner_ && (runner_->isTurnUnderWay(session) || runner_->hasUnreadTurn(session))) return IdleFade::none;
    if (isInVisibleFront(session)) return IdleFade::none;
    // Whole seconds, rounded toward zero, tested from the longest threshold down: 5 hours are
    // 18000 seconds, which miss 86400 but reach 14400, so the result is fourHours. A last use
    // later than now gives a negative number and no fade.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - lastUse(session)).count();
    if (idle >= 86400) return IdleFade::day;
    if (idle >= 14400) return IdleFade::fourHours;
    if (idle >= 3600) return IdleFade::hour;
    return IdleFade::none;
}

std::optional<std::string> IdleFading::idleNote(const SessionSummary& session, Date now) const {
    if (idleFade(session, now) == IdleFade::none) return std::nullopt;
    return "Last activity " + RelativeTime::ago(lastUse(session), now);
}

}  // namespace kestrow
