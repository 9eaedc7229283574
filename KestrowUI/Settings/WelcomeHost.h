#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Settings/WelcomePresentation.h"

#include <optional>
#include <string>

class QUrl;

namespace kestrow {

// What the welcome pane and sheet need of the window they show in: what was found, the facts
// their words depend on, and what their buttons and links do. The window's model answers. Main
// thread only.
class WelcomeHost {
public:
    virtual ~WelcomeHost() = default;

    // Whether the window's workspace shows the welcome pane now (the sheet shows on request).
    virtual bool isWelcomeDue() const = 0;
    virtual WelcomePresentation welcomePresentation() const = 0;
    // False while sessions run without tmux and end with the application.
    virtual bool sessionsOutliveTheApp() const = 0;
    // The session "Resume Last Session" resumes; none when there is none to resume here.
    virtual std::optional<SessionSummary> continueTarget() const = 0;
    // Whether the session list stands beside the pane.
    virtual bool isSidebarVisible() const = 0;
    // Whether the session list beside the pane has yet to draw its first list. With sessions
    // listed, the list is what a person looks at first: the pane is built after it is drawn.
    virtual bool waitsForList() const = 0;
    // The name the phone console goes by while it runs; none otherwise.
    virtual std::optional<std::string> phoneConsoleName() const = 0;
    // Whether any remote computer is known.
    virtual bool knowsMachines() const = 0;

    virtual void resume(const SessionSummary& session) = 0;
    virtual void showNewSession() = 0;
    virtual void openLink(const QUrl& link) = 0;
};

}  // namespace kestrow
