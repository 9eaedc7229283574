#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/IdleFade.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class AppSettings;
class OpenSessions;
class WindowSessions;

// How faint the window draws an open session for having been idle, and the note that says since
// when: a session counts as used when it last did something, when its last answer came and when
// its program started; one mid-turn, with an unseen answer or in front of a shown window does not
// fade. Made by the window's model. Main thread only.
class IdleFading {
public:
    // What the fading asks of its window; set once by the window's model.
    struct Window {
        // The summary the window knows for a key: the front's, a tab's or a listed row's.
        std::function<std::optional<SessionSummary>(const SessionKey&)> lookup =
            [](const SessionKey&) -> std::optional<SessionSummary> { return std::nullopt; };
    };

    // Without settings nothing fades; without a runner only the session's own activity counts.
    IdleFading(std::shared_ptr<AppSettings> settings, std::shared_ptr<SessionRunner> runner,
               std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<WindowSessions> sessions);
    IdleFading(const IdleFading&) = delete;
    IdleFading& operator=(const IdleFading&) = delete;

    Window window;

    bool fadesIdleSessions() const;
    Date lastUse(const SessionSummary& session) const;
    // Whether the session, another segment of its conversation or what runs under the same key is
    // in front of a shown window.
    bool isInVisibleFront(const SessionSummary& session) const;
    IdleFade idleFade(const SessionSummary& session, Date now) const;
    std::optional<std::string> idleNote(const SessionSummary& session, Date now) const;

private:
    const std::shared_ptr<AppSettings> settings_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<WindowSessions> sessions_;
};

}  // namespace kestrow
