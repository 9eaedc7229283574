#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <optional>
#include <string>

namespace kestrow {

class AwaitableClock;
class OpenSessions;
class SessionRunner;

// How a click on a tab was meant: Ctrl (the desktop's multiple-selection key) toggles the tab in
// the group selection, Shift extends the selection to it; Ctrl wins when both are held.
enum class TabClick { open, toggle, extend };

// What the tab strip and its tabs need of their window: the open sessions every window shares,
// which is in front and which are selected, the live facts of the runner, and the window's rule
// for clicks on tabs. The window's tabs model (WindowTabs) answers. Main thread only.
class TabsHost {
public:
    virtual ~TabsHost() = default;

    virtual OpenSessions& openSessions() const = 0;
    virtual WindowID windowID() const = 0;
    virtual std::optional<SessionKey> frontKey() const = 0;
    // Whether the tab is in the group selection.
    virtual bool isInTabSelection(const SessionKey& key) const = 0;
    // The tab's tooltip, now.
    virtual std::string tabHelp(const SessionSummary& session) const = 0;
    // Why the tab can be neither closed nor stopped now; none when it can.
    virtual std::optional<std::string> closeRefusal(const SessionSummary&) const { return std::nullopt; }
    // The close-or-stop button's help while the session runs; none gives this computer's wording.
    virtual std::optional<std::string> stopHelp(const SessionSummary&) const { return std::nullopt; }
    // The badge of the computer the session is on; none for this computer.
    virtual std::optional<MachineBadge> machineBadge(const SessionSummary& session) const = 0;
    // The folder as the session list names it, told apart from a folder of the same name.
    virtual std::string folderName(const ProjectRef& project) const { return project.displayName(); }
    // The runner; none in a window without one.
    virtual SessionRunner* runner() const = 0;
    // The window's clocks: the wall clock the tabs' notes are told by, and the awaitable clock
    // their refresh at each minute waits on.
    virtual Date now() const = 0;
    virtual AwaitableClock& timers() const = 0;

    virtual void clickTab(const SessionSummary& session, TabClick click) = 0;
    // The shared order of tabs changed: the window writes it.
    virtual void saveWindowState() = 0;
};

}  // namespace kestrow
