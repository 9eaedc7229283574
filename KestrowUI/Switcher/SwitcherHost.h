#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Files/FolderChoice.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <string>

namespace kestrow {

class SessionRowFacts;
class SessionSwitcherModel;

// What the session switcher's overlay and palette need of the window they show over: its
// switcher model, whether it shows, the live facts its hints read, and what a chosen row does.
// The window's model answers. Main thread only.
class SwitcherHost {
public:
    virtual ~SwitcherHost() = default;

    virtual SessionSwitcherModel& switcher() const = 0;
    // Whether the switcher shows now, and the count that rises at every request to show it
    // (each gives the field the keyboard again).
    virtual bool isSwitcherShown() const = 0;
    virtual int focusToken() const = 0;

    // Whether the window can start sessions at all, whether the session runs now, and whether a
    // machine's folders are within reach (this computer's always are).
    virtual bool hasRunner() const = 0;
    virtual bool isLive(const SessionSummary& session) const = 0;
    virtual bool showsMachine(const std::optional<MachineID>& machine) const = 0;
    // What the session rows read of the window, as its session list reads it: the live facts,
    // the computers' badges (which the folder rows and the chip show too), tooltips and projects.
    virtual const SessionRowFacts& sessionRowFacts() const = 0;
    // The window's wall clock, which the rows' dates are told by.
    virtual Date now() const = 0;

    virtual void hideSwitcher() = 0;
    // Return (`resuming`) and Alt+Return on the selected row.
    virtual void openSelection(bool resuming) = 0;
    // A click on a row: `first` as Return, else as Alt+Return.
    virtual void choose(const SessionSummary& session, bool first) = 0;
    virtual void chooseArtifact(const ArtifactHit& page, bool first) = 0;
    virtual void chooseFolder(const FolderChoice& choice, bool first) = 0;
};

}  // namespace kestrow
