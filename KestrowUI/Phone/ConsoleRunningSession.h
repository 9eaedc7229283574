#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionKey.h"

#include <optional>
#include <set>
#include <string>

namespace kestrow {

// A running agent session as the phone console describes it to the phone.
struct ConsoleRunningSession {
    SessionKey key;
    // The name its launch gave its Remote Control entry, while that entry is the one it shows.
    std::optional<std::string> remoteControlName{};
    std::string displayName{};
    std::optional<ReportedActivity> activity{};
    Date launchedAt{};
    // The Remote Control bridges seen for it: its entries in the Claude app's Code list.
    std::set<std::string> bridges{};
    // The entry its launch took up again, while it shows no other.
    std::optional<std::string> rejoining{};
    bool isLive = true;
    // Started and held by this application (its tmux or its own terminal, here or on a machine).
    bool isKestrows = true;
    // Past its start-up screens: it writes a conversation, shows a bridge or reports activity.
    bool isRegistered = false;

    // What the session is doing as the console judges it: the agent's own report, else what its
    // register entry states. Claude Code never reports an activity, but its entry reads "idle"
    // once it sits at its prompt box and "busy" while it works, which is what lets the console
    // type a first prompt and tell an idle console from a busy one.
    static std::optional<ReportedActivity> activityOf(const std::optional<ReportedActivity>& reported,
                                                      const std::optional<LiveSessionRecord::Status>& status) {
        if (reported || !status) return reported;
        // Made in place: a temporary copied in carries its empty request's unset bytes along,
        // which g++ 12's optimiser takes for a read of an uninitialised value.
        using Made = std::optional<ReportedActivity>;
        switch (*status) {
            case LiveSessionRecord::Status::idle: return Made(std::in_place, SessionState::waitingForInput);
            case LiveSessionRecord::Status::busy: return Made(std::in_place, SessionState::working);
            case LiveSessionRecord::Status::waiting:
                return Made(std::in_place, SessionState::waitingForInput, ReportedActivity::Request::question);
            case LiveSessionRecord::Status::shell: break;
        }
        return std::nullopt;
    }

    // The one bridge, when it shows exactly one.
    std::optional<std::string> bridge() const {
        return bridges.size() == 1 ? std::optional(*bridges.begin()) : std::nullopt;
    }
    bool operator==(const ConsoleRunningSession&) const = default;
};

}  // namespace kestrow
