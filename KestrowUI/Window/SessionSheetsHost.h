#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class NewSessionHost;
class ProjectsHost;
class SessionEdits;
class SessionMachines;
class SessionResumes;
class SessionRunner;
class SessionStops;
class ShellsHost;
class WelcomeHost;

// What a main window's sheets and questions need of its window: the property each one follows,
// the hosts of the sheets that have their own, and the answers they hand back. The window's
// model answers. Main thread only.
class SessionSheetsHost {
public:
    virtual ~SessionSheetsHost() = default;

    virtual std::shared_ptr<NewSessionHost> newSessionHost() = 0;
    virtual std::shared_ptr<ProjectsHost> projectsHost() = 0;
    virtual std::shared_ptr<ShellsHost> shellsHost() = 0;
    virtual std::shared_ptr<WelcomeHost> welcomeHost() = 0;
    // Whose launch failures the alert tells of; none without a runner.
    virtual const std::shared_ptr<SessionRunner>& sessionRunner() const = 0;

    virtual Observable<bool>& welcomeSheetShown() = 0;
    // The session the rename sheet is shown for, and the one whose moved folder is being located.
    virtual SessionEdits& sessionEdits() const = 0;

    // The stop question: the session it is about, which the sheet closes.
    virtual SessionStops& sessionStops() const = 0;
    // Names the computer the stopped session runs on.
    virtual SessionMachines& sessionMachines() const = 0;

    // The guard's questions (about a session running outside the program, and after a computer
    // did not answer) and their answers.
    virtual SessionResumes& sessionResumes() const = 0;
    // Opens a web address of the question's in the desktop's browser.
    virtual void openOutside(const std::string& url) = 0;
};

}  // namespace kestrow
